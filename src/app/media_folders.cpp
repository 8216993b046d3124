/*
 * Looks up the user's chosen folder through load_config on every call, leaving blank choices to
 * recordings_dir and snapshots_dir.
 */
#include "app/media_folders.h"

#include "app/config_manager.h"
#include "app/paths.h"

namespace app {

QString recordings_folder()
{
    return recordings_dir(config_manager::json_text(config_manager::load_config(), "recordings_dir"));
}

QString snapshots_folder()
{
    return snapshots_dir(config_manager::json_text(config_manager::load_config(), "snapshots_dir"));
}

}  // namespace app
