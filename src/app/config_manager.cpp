#include "app/config_manager.h"

#include "app/console.h"
#include "app/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace config_manager {
namespace {

// A save killed before its rename leaves its temporary file behind: a copy of the accounts
// that nothing else would ever remove. A save under way is done within seconds, so such a
// file older than a minute is a leftover.
void remove_stale_temporaries(const QString& path)
{
    const QFileInfo target(path);
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files = target.dir().entryInfoList({target.fileName() + QStringLiteral(".tmp-??????")},
                                                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        if (file.lastModified() < limit)
            QFile::remove(file.filePath());
    }
}

// Writes `bytes` to `path` so that a reader only ever sees the old or the new content:
// a private temporary file beside it, flushed to disk, then renamed over the target.
// Owner-only permissions, because the document holds account passwords.
bool write_atomically(const QString& path, const std::string& bytes, std::string* error)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray tmp = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        *error = std::string("cannot create ") + tmp.constData() + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = std::string("write failed: ") + std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.constData());
            return false;
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *error = std::string("flush failed: ") + std::strerror(errno);
        ::unlink(tmp.constData());
        return false;
    }
    if (::rename(tmp.constData(), target.constData()) != 0) {
        *error = std::string("cannot replace ") + target.constData() + ": " + std::strerror(errno);
        ::unlink(tmp.constData());
        return false;
    }
    remove_stale_temporaries(path);
    return true;
}

// Far deeper than any document of the program; copying, comparing and writing a document
// recurse once per level, so a file nested thousands of levels deep would exhaust the stack.
constexpr int kMaxDepth = 100;

AppConfig parse_document(const QByteArray& bytes)
{
    const AppConfig::parser_callback_t limit_depth = [](int depth, nlohmann::json::parse_event_t, AppConfig&) {
        if (depth > kMaxDepth)
            throw std::runtime_error("the document is nested more than 100 levels deep");
        return true;
    };
    return AppConfig::parse(bytes.constBegin(), bytes.constEnd(), limit_depth);
}

bool is_list(const AppConfig& doc, const char* key)
{
    return doc.is_object() && doc.contains(key) && doc[key].is_array();
}

}  // namespace

QString config_path()
{
    return app::program_path(QStringLiteral("config.json"));
}

AppConfig default_config()
{
    AppConfig doc = AppConfig::object();
    AppConfig playlist = AppConfig::object();
    playlist["name"] = "Default Playlist";
    playlist["url"] = "playlist.m3u";
    playlist["is_local"] = true;
    doc["playlists"] = AppConfig::array({playlist});
    doc["favorites"] = AppConfig::array();
    doc["history"] = AppConfig::array();
    doc["active_playlist_url"] = "playlist.m3u";
    return doc;
}

namespace {

// The next save replaces a damaged file with the defaults, and the playlists and accounts
// it held would be gone for good: its bytes are kept beside it (owner-only, as they may hold
// passwords) for a repair by hand. An earlier, different copy is never overwritten.
void keep_damaged_copy(const QString& path, const QByteArray& bytes)
{
    if (bytes.trimmed().isEmpty())
        return;
    QString copy = path + QStringLiteral(".damaged");
    if (QFile existing(copy); existing.exists()) {
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            return;
        copy += QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss"));
        if (QFile::exists(copy))
            return;
    }
    std::string error;
    if (!write_atomically(copy, bytes.toStdString(), &error))
        app::console_line(QStringLiteral("Error saving config: %1").arg(QString::fromStdString(error)));
}

}  // namespace

AppConfig load_config()
{
    const QString path = config_path();
    if (!QFile::exists(path)) {
        AppConfig defaults = default_config();
        save_config(defaults);
        return defaults;
    }
    QByteArray bytes;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        bytes = file.readAll();
        AppConfig doc = parse_document(bytes);
        if (!doc.is_object())
            throw std::runtime_error("top level of the document is not an object");
        const AppConfig defaults = default_config();
        for (const auto& [key, value] : defaults.items()) {
            if (!doc.contains(key))
                doc[key] = value;
        }
        return doc;
    } catch (const std::exception& e) {
        app::console_line(QStringLiteral("Error loading config: %1").arg(QString::fromUtf8(e.what())));
        keep_damaged_copy(path, bytes);
        return default_config();
    }
}

bool save_config(const AppConfig& config)
{
    std::string error;
    try {
        // Indent 4, non-ASCII kept as UTF-8; invalid UTF-8 is replaced rather than failing.
        const std::string text = config.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
        if (write_atomically(config_path(), text, &error))
            return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    app::console_line(QStringLiteral("Error saving config: %1").arg(QString::fromStdString(error)));
    return false;
}

bool add_favorite(const QString& name, const QString& url)
{
    AppConfig doc = load_config();
    const std::string n = name.toStdString();
    const std::string u = url.toStdString();
    if (!is_list(doc, "favorites"))
        doc["favorites"] = AppConfig::array();
    for (const auto& entry : doc["favorites"]) {
        if (entry.is_object() && entry.value("name", AppConfig()) == n && entry.value("url", AppConfig()) == u)
            return false;
    }
    AppConfig item = AppConfig::object();
    item["name"] = n;
    item["url"] = u;
    doc["favorites"].push_back(item);
    save_config(doc);
    return true;
}

bool remove_favorite(const QString& url)
{
    AppConfig doc = load_config();
    if (!is_list(doc, "favorites"))
        return false;
    const std::string u = url.toStdString();
    AppConfig kept = AppConfig::array();
    for (const auto& entry : doc["favorites"]) {
        if (!(entry.is_object() && entry.value("url", AppConfig()) == u))
            kept.push_back(entry);
    }
    if (kept.size() == doc["favorites"].size())
        return false;
    doc["favorites"] = kept;
    save_config(doc);
    return true;
}

bool is_favorite(const QString& url)
{
    const AppConfig doc = load_config();
    if (!is_list(doc, "favorites"))
        return false;
    const std::string u = url.toStdString();
    for (const auto& entry : doc["favorites"]) {
        if (entry.is_object() && entry.value("url", AppConfig()) == u)
            return true;
    }
    return false;
}

void add_history(const QString& name, const QString& url)
{
    AppConfig doc = load_config();
    const std::string u = url.toStdString();
    AppConfig history = AppConfig::array();
    AppConfig item = AppConfig::object();
    item["name"] = name.toStdString();
    item["url"] = u;
    history.push_back(item);
    if (is_list(doc, "history")) {
        for (const auto& entry : doc["history"]) {
            if (history.size() >= 20)
                break;
            if (!(entry.is_object() && entry.value("url", AppConfig()) == u))
                history.push_back(entry);
        }
    }
    doc["history"] = history;
    save_config(doc);
}

QString json_text(const AppConfig& obj, const char* key, const QString& def)
{
    if (!obj.is_object())
        return def;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return def;
    return QString::fromStdString(it->get<std::string>());
}

bool json_bool(const AppConfig& obj, const char* key, bool def)
{
    if (!obj.is_object())
        return def;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean())
        return def;
    return it->get<bool>();
}

qint64 json_int(const AppConfig& obj, const char* key, qint64 def)
{
    if (!obj.is_object())
        return def;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return def;
    if (it->is_number_float()) {
        // A number outside the integer range has no integer value (converting it is undefined).
        const double d = it->get<double>();
        return d >= -9.2e18 && d <= 9.2e18 ? qint64(d) : def;
    }
    if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return def;
    return it->get<qint64>();
}

}  // namespace config_manager
