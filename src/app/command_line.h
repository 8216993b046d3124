#pragma once

#include "app/config_manager.h"

#include <QString>
#include <QStringList>

namespace app {

// What the arguments ask for: v9x-iptv-player [--help | --version | FILE-OR-URL].
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The playlist to open: an absolute file path or an address; empty for none.
    QString target;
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

// A playlist named on the command line, stored in config.json as the active playlist (an
// address, or a file that exists; a missing file is not stored). Returns what to load.
QString store_playlist_argument(const QString& target);

}  // namespace app
