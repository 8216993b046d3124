#pragma once

class QApplication;

namespace app {

// The whole process: preparation before any window, the application object, the main
// window and the event loop. Returns the loop's exit code.
int run(int argc, char* argv[]);

// Fusion style and the dark palette on the application.
void apply_app_style(QApplication& application);

// Registers the icon font beside the executable and prints the outcome.
void register_icon_font();

}  // namespace app
