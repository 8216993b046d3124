#pragma once

#include <QString>

class QProcessEnvironment;

namespace app {

// Where the program keeps its files. A portable copy (the executable's folder is writable and
// not an installed layout) keeps everything beside the executable, as it always did; an
// installed copy follows the XDG folders of the user.
struct Folders {
    bool portable = true;
    QString config;      // config.json
    QString cache;       // logo_cache, epg_cache
    QString data;        // what a user would miss: the films and series store (vod.db)
    QString recordings;  // default recordings folder
    QString snapshots;   // default snapshots folder
    QString resources;   // fa-solid-900.ttf and other shipped files
};

// What the folder choice depends on, gathered from the file system and the environment.
struct FolderInputs {
    QString exe_dir;
    bool exe_dir_writable = true;
    // ../share/v9x-iptv-player/ exists beside the executable's bin/ folder.
    bool installed_layout = false;
    // config.json or the marker file "portable" beside the executable: the user already
    // runs this copy from its folder.
    bool portable_files = false;
    QString home;
    QString xdg_config_home;
    QString xdg_cache_home;
    QString xdg_data_home;
    QString xdg_videos_dir;    // from the environment or user-dirs.dirs; empty when unknown
    QString xdg_pictures_dir;
};

// The folder choice itself; no file system access.
Folders choose_folders(const FolderInputs& in);

// Gathers the inputs for an executable in `exe_dir` from the file system and `env`.
FolderInputs probe_folder_inputs(const QString& exe_dir, const QProcessEnvironment& env);

// Directory that holds the executable. Resolved from /proc/self/exe, so it is valid before
// the application object exists.
QString program_dir();

// Chooses the folders for this process from the executable's folder and the environment,
// creates the configuration and cache folders and prints one line per folder.
// Recordings and snapshots go to the XDG videos and pictures folders, ~/Videos and
// ~/Pictures when none is named (created when the first file is written there).
void init_folders();

// Overrides the program directory and makes it the one portable folder (tests).
void set_program_dir(const QString& dir);

// The folders in use (chosen on first use when init_folders has not run).
Folders folders();

// Path of a file or folder inside the program directory.
QString program_path(const QString& name);
// Paths inside the configuration, cache and resource folders.
QString config_path(const QString& name);
QString cache_path(const QString& name);
QString resource_path(const QString& name);

// The recordings and snapshots folders: the user's choice (`recordings_dir`,
// `snapshots_dir` in the configuration) when set, otherwise the defaults above.
QString recordings_dir(const QString& chosen);
QString snapshots_dir(const QString& chosen);

}  // namespace app
