#pragma once

#include <QString>

class QWidget;

namespace theme {

// The main window's style sheet: every object name and dynamic property of the window.
QString main_style_sheet();

// Re-applies the style of a widget after one of its dynamic properties or its object
// name changed; without it a shown widget keeps its old look.
void repolish(QWidget* widget);

// Keeps the colour emoji font for the widgets although an outline emoji font is installed
// for libmpv's messages (its renderer cannot draw colour glyphs). Call before the
// application object exists.
void keep_colour_emoji_for_widgets();

}  // namespace theme
