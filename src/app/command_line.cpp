/*
 * Turns program arguments into playlist targets and records those targets in the configuration
 * document. Parsing touches neither the stored configuration nor the file system's contents; it
 * only sorts arguments into an action, a first target and further ones. The storing functions then
 * load the document, add records through one shared helper that skips addresses already listed,
 * and save it. Whether a target is a web address or a local path decides its name, its checks and
 * its record at each step.
 */
#include "app/command_line.h"

#include "app/console.h"
#include "playlists/xtream.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace app {
namespace {

bool is_web_address(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString record_name(const QString& target)
{
    // Only the last suffix is dropped: "/tv/my.list.m3u" gives "my.list". A file called ".m3u" has
    // nothing before its suffix, so the whole path serves as the name.
    if (!is_web_address(target))
        return QFileInfo(target).completeBaseName().isEmpty() ? target : QFileInfo(target).completeBaseName();
    const QUrl url(target);
    const QString file = QFileInfo(url.path()).completeBaseName();
    if (url.path().endsWith(QLatin1String("/get.php")) || file.isEmpty())
        return url.host();
    return file;
}

}  // namespace

CommandLine parse_command_line(const QStringList& args)
{
    CommandLine result;
    // Set by the first "--"; from then on a leading dash is part of a file name, so "-- -v" opens
    // a file called "-v".
    bool options_done = false;
    for (const QString& arg : args) {
        if (!options_done && arg == QLatin1String("--")) {
            options_done = true;
            continue;
        }
        // The first deciding argument wins: "-h --bad" shows the help, while "--bad -h" is an
        // error.
        if (!options_done && (arg == QLatin1String("--help") || arg == QLatin1String("-h"))) {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (!options_done && (arg == QLatin1String("--version") || arg == QLatin1String("-v"))) {
            result.action = CommandLine::Action::Version;
            return result;
        }
        // A lone "-" is too short to be an option and goes on as a relative file name.
        if (!options_done && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            result.action = CommandLine::Action::Error;
            result.error = QStringLiteral("unknown option: %1").arg(arg);
            return result;
        }
        // Refused even after "--", because an empty target means that no playlist was given.
        if (arg.isEmpty()) {
            result.action = CommandLine::Action::Error;
            result.error = QStringLiteral("empty playlist argument");
            return result;
        }
        QString target;
        if (is_web_address(arg))
            target = arg;
        else if (arg.startsWith(QLatin1String("file://")))
            target = QUrl(arg).toLocalFile();
        else
            target = QFileInfo(arg).absoluteFilePath();
        if (result.target.isEmpty())
            result.target = target;
        else
            result.more.append(target);
    }
    return result;
}

QString usage_text()
{
    return QStringLiteral(
        "Usage: v9x-iptv-player [OPTION] [FILE-OR-URL...]\n"
        "Plays IPTV channels from M3U playlists and Xtream Codes accounts.\n"
        "\n"
        "  FILE-OR-URL   an M3U file, an M3U address, or an Xtream get.php address;\n"
        "                the first becomes the active playlist (a running window takes\n"
        "                it over), the others are added to the playlist manager\n"
        "  -h, --help    show this help and exit\n"
        "  -v, --version show the version and exit\n");
}

QString version_text()
{
    return QStringLiteral("V9X IPTV Player %1\n").arg(QLatin1String(V9X_VERSION));
}

namespace {

// Adds a record for `target` unless a playlist has that address; true when added.
bool add_playlist_record(AppConfig& config, const QString& target)
{
    const std::string url = config_manager::to_std(target);
    AppConfig& list = config["playlists"];
    if (!list.is_array())
        list = AppConfig::array();
    // The address is compared as exact text, so two spellings of one address count as two
    // playlists. Entries that are not objects or have no "url" are passed over; the key must be
    // known to exist before a const record is indexed with it.
    for (const AppConfig& record : list) {
        if (record.is_object() && record.contains("url") && record["url"] == url)
            return false;
    }
    AppConfig record = AppConfig::object();
    record["name"] = config_manager::to_std(record_name(target));
    record["url"] = url;
    record["is_local"] = !is_web_address(target);
    // QUrl::path() leaves out the query, so "/get.php?username=u" still matches. When no account
    // is detected, the record is kept without the "xtream" part.
    if (is_web_address(target) && QUrl(target).path().endsWith(QLatin1String("/get.php"))) {
        if (const auto account = xtream::detect_account(target).account) {
            AppConfig xtream = AppConfig::object();
            xtream["host"] = config_manager::to_std(account->host);
            xtream["username"] = config_manager::to_std(account->username);
            xtream["password"] = config_manager::to_std(account->password);
            record["xtream"] = xtream;
        }
    }
    list.push_back(record);
    return true;
}

}  // namespace

bool activate_playlist(AppConfig& config, const QString& target)
{
    // The result tells only whether a record is new; the target becomes active even when it was
    // listed before.
    const bool added = add_playlist_record(config, target);
    config["active_playlist_url"] = config_manager::to_std(target);
    return added;
}

QString unreadable_playlist(const CommandLine& command)
{
    // The active target goes first, so the problem reported is the earliest one in command-line
    // order.
    QStringList all = command.more;
    if (!command.target.isEmpty())
        all.prepend(command.target);
    for (const QString& target : std::as_const(all)) {
        if (is_web_address(target))
            continue;
        const QFileInfo file(target);
        // Existence is tested first, since isFile() is also false for a missing path and would
        // give the wrong reason. A directory gets as far as "not a file".
        if (!file.exists())
            return QStringLiteral("cannot open playlist %1: no such file").arg(target);
        if (!file.isFile())
            return QStringLiteral("cannot open playlist %1: not a file").arg(target);
        if (!file.isReadable())
            return QStringLiteral("cannot open playlist %1: permission denied").arg(target);
    }
    return {};
}

void store_more_playlists(const QStringList& more)
{
    if (more.isEmpty())
        return;
    // One load and at most one save serve the whole list. Each new record is in the document
    // before the next target is compared, so a file named twice is added once.
    AppConfig stored = config_manager::load_config();
    bool changed = false;
    for (const QString& target : more) {
        if (!is_web_address(target) && !QFileInfo(target).isFile())
            continue;
        if (add_playlist_record(stored, target)) {
            console_line(QStringLiteral("[+] Added playlist from the command line: %1").arg(target));
            changed = true;
        }
    }
    if (changed)
        config_manager::save_config(stored);
}

QString store_playlist_argument(const QString& target)
{
    // Nothing is stored for a file that is not there; its load reports it as usual.
    if (!is_web_address(target) && !QFileInfo(target).isFile())
        return target;
    AppConfig stored = config_manager::load_config();
    if (activate_playlist(stored, target))
        console_line(QStringLiteral("[+] Added playlist from the command line: %1").arg(target));
    // Saved even when no record was added, because the active address may have changed.
    config_manager::save_config(stored);
    return target;
}

}  // namespace app
