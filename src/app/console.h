#pragma once

#include <QString>

namespace app {

// Writes one diagnostic line to standard output and flushes it. Safe from any thread;
// lines from different threads never interleave. Account credentials in the line are
// masked (net::mask_credentials).
void console_line(const QString& line);

}  // namespace app
