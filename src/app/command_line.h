#pragma once

#include "app/config_manager.h"

#include <QString>
#include <QStringList>

namespace app {

// What the arguments ask for: v9x-iptv-player [--help | --version | FILE-OR-URL...].
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The playlist to open: an absolute file path or an address; empty for none.
    QString target;
    // Further playlists (a desktop opening several files at once): added to the playlist
    // manager without being opened.
    QStringList more;
    // For Error: what was wrong, printed before the usage.
    QString error;
};

// `args` without the program name. A relative file path is made absolute against the
// working directory and a file:// address becomes its path.
CommandLine parse_command_line(const QStringList& args);

QString usage_text();
QString version_text();

// Makes `target` the active playlist of `config`, adding a record for it when no playlist
// has that address (an Xtream get.php address gets its account fields). Returns true when
// a record was added.
bool activate_playlist(AppConfig& config, const QString& target);

// Why a local file among the playlists of `command` cannot be opened ("cannot open
// playlist PATH: no such file"); empty when every local file is a readable file.
QString unreadable_playlist(const CommandLine& command);

// The further playlists of the command line, added to config.json without becoming active
// (addresses, and files that exist).
void store_more_playlists(const QStringList& more);

// A playlist named on the command line, stored in config.json as the active playlist (an
// address, or a file that exists; a missing file is not stored). Returns what to load.
QString store_playlist_argument(const QString& target);

}  // namespace app
