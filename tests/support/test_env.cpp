#include "test_env.h"

namespace testenv {

QString source_dir() { return qEnvironmentVariable("V9X_TEST_SOURCE_DIR"); }
QString player_exe() { return qEnvironmentVariable("V9X_PLAYER_EXE"); }

}  // namespace testenv
