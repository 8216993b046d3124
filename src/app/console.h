#pragma once

#include <QString>

namespace app {

// Writes one diagnostic line to standard output and flushes it. Safe from any thread;
// lines from different threads never interleave.
void console_line(const QString& line);

}  // namespace app
