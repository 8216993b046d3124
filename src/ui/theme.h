#pragma once

#include <QString>

class QWidget;

namespace theme {

// The main window's style sheet: every object name and dynamic property of the window.
QString main_style_sheet();

// Re-applies the style of a widget after one of its dynamic properties or its object
// name changed; without it a shown widget keeps its old look.
void repolish(QWidget* widget);

}  // namespace theme
