#pragma once

#include <QString>

namespace app {

// The folders recordings and snapshots go to now: the user's choice from the settings
// (`recordings_dir`, `snapshots_dir`) when set, else the default of app::folders().
QString recordings_folder();
QString snapshots_folder();

}  // namespace app
