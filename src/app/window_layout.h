#pragma once

#include "app/config_manager.h"

class QSplitter;
class QWidget;

namespace app {

// The window's size, place and panel widths: written into `doc` at close ("window_layout"),
// put back at the program's start before the window shows. What cannot be used is left
// alone and the window keeps its own.
void save_window_layout(const QWidget* window, const QSplitter* panels, AppConfig& doc);
void restore_window_layout(QWidget* window, QSplitter* panels);

}  // namespace app
