#pragma once

#include <QString>
#include <QtGlobal>

namespace testenv {

// Root of the source tree (fixtures), from V9X_TEST_SOURCE_DIR.
QString source_dir();
// The built player executable, from V9X_PLAYER_EXE.
QString player_exe();
// The icon font fetched by the set-up step (the build copies it too); empty when missing.
QString icon_font();
// Polls (xdotool) until process `pid` shows a mapped window; its signal handlers are in
// place by then.
bool wait_for_window_of(qint64 pid, int timeout_ms = 90000);

}  // namespace testenv
