#pragma once

#include <QString>

namespace testenv {

// Root of the source tree (fixtures), from V9X_TEST_SOURCE_DIR.
QString source_dir();
// The built player executable, from V9X_PLAYER_EXE.
QString player_exe();
// The icon font fetched by the set-up step (the build copies it too); empty when missing.
QString icon_font();

}  // namespace testenv
