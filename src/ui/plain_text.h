#pragma once

// Text from playlists, Xtream answers and guides is never markup: a channel named
// `<img src="/dev/zero">` must show those characters, not make Qt open the file.

class QObject;

namespace ui {

// Shows every widget tooltip as plain text. Qt renders a tooltip as rich text when it
// merely looks like markup, and tooltips carry channel names; installed once on the
// application, it covers every widget of the program.
void install_plain_tooltips();

}  // namespace ui
