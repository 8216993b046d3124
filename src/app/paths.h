#pragma once

#include <QString>

namespace app {

// Directory that holds the executable; config.json and every cache live here.
// Resolved from /proc/self/exe, so it is valid before the application object exists.
QString program_dir();

// Overrides the program directory (tests, and start-up once it is known).
void set_program_dir(const QString& dir);

// Path of a file or folder inside the program directory.
QString program_path(const QString& name);

}  // namespace app
