#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace theme {

// The main window's style sheet: every object name and dynamic property of the window.
QString main_style_sheet();

// Colours of the views that paint themselves, matching the style sheet.
struct Palette {
    QColor background{0x0A, 0x0A, 0x0F};
    QColor panel{0x12, 0x12, 0x18};
    QColor panel_alt{0x16, 0x16, 0x1D};
    QColor line{0x24, 0x24, 0x2C};
    QColor block{0x1C, 0x1C, 0x25};
    QColor block_past{0x14, 0x14, 0x1A};
    QColor on_air{0x2A, 0x21, 0x4A};
    QColor text{0xE0, 0xE0, 0xE6};
    QColor text_dim{0x88, 0x88, 0x96};
    QColor accent{0x00, 0xE5, 0xFF};
    QColor accent_alt{0x7C, 0x4D, 0xFF};
    QColor now_line{0xFF, 0x3D, 0x71};
};
const Palette& palette();

// Re-applies the style of a widget after one of its dynamic properties or its object
// name changed; without it a shown widget keeps its old look.
void repolish(QWidget* widget);

// Keeps the colour emoji font for the widgets although an outline emoji font is installed
// for libmpv's messages (its renderer cannot draw colour glyphs). Call before the
// application object exists.
void keep_colour_emoji_for_widgets();

}  // namespace theme
