#include "app/config_manager.h"

#include "app/config_overflow.h"
#include "app/console.h"
#include "app/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace config_manager {
namespace {

// QSaveFile names its temporary file after the target plus six random letters (where the
// file system cannot create an unnamed one). A save killed before its rename leaves it
// behind: a copy of the accounts that nothing else would ever remove. A save under way is
// done within seconds, so such a file older than a minute is a leftover. The random part
// mixes upper and lower case, which a name given by hand ("backup") rarely does; the
// one leftover in 32 whose letters all share a case is left alone like a hand-made copy.
bool is_save_temporary(const QString& name, const QString& target)
{
    if (name.size() != target.size() + 7 || !name.startsWith(target + u'.'))
        return false;
    bool upper = false, lower = false;
    for (const QChar c : QStringView(name).sliced(target.size() + 1)) {
        if (c >= u'A' && c <= u'Z')
            upper = true;
        else if (c >= u'a' && c <= u'z')
            lower = true;
        else
            return false;
    }
    return upper && lower;
}

void remove_stale_temporaries(const QString& path)
{
    const QFileInfo target(path);
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files = target.dir().entryInfoList({target.fileName() + QStringLiteral(".??????")},
                                                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        if (is_save_temporary(file.fileName(), target.fileName()) && file.lastModified() < limit)
            QFile::remove(file.filePath());
    }
}

// Writes `bytes` to `path` so that a reader only ever sees the old or the new content:
// QSaveFile writes beside the target and renames over it. Owner-only permissions, because
// the document holds account passwords.
bool write_atomically(const QString& path, const std::string& bytes, std::string* error, ino_t* written = nullptr)
{
    QSaveFile file(path);
    const auto fail = [&](const std::string& what) {
        *error = what + file.errorString().toStdString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail("cannot create " + QFile::encodeName(path).toStdString() + ": ");
    // QSaveFile gives the new file the old one's permissions, or the default ones.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail("cannot restrict permissions: ");
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.flush())
        return fail("write failed: ");
    struct stat st{};
    if (written && ::fstat(file.handle(), &st) == 0)
        *written = st.st_ino;
    // On disk before the rename, or a power cut could leave the new name with no content.
    // QSaveFile does not promise that sync (where it syncs too, its own finds nothing left).
    if (::fsync(file.handle()) != 0) {
        *error = std::string("flush failed: ") + std::strerror(errno);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = "cannot replace " + QFile::encodeName(path).toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    remove_stale_temporaries(path);
    return true;
}

bool is_list(const AppConfig& doc, const char* key)
{
    return doc.is_object() && doc.contains(key) && doc[key].is_array();
}

}  // namespace

QString config_path()
{
    return app::config_path(QStringLiteral("config.json"));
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

// The parsed document is kept while config.json stays the same file with the same
// content, so a large favourites list is not read and parsed again at every call. A change
// by anyone (another process, a test, an editor) shows in the file's identity, size or
// time stamps; what the time stamps cannot show is a rewrite of the same size within one
// tick of the file system's clock, so until the file is older than a tick its content is
// compared as well.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

qint64 to_ns(const struct timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

qint64 now_ns()
{
    struct timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return to_ns(t);
}

bool stamp_of(const QString& path, FileStamp* stamp)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *stamp = {st.st_dev, st.st_ino, st.st_size, to_ns(st.st_mtim), to_ns(st.st_ctim)};
    return true;
}

std::size_t content_hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// While the file is younger than one clock tick, a rewrite may keep its time stamps.
bool is_racy(const FileStamp& stamp, qint64 checked_ns)
{
    // Second or millisecond stamps come from coarse file systems; others tick in
    // a few milliseconds.
    const qint64 tick = stamp.mtime_ns % 1000000 == 0 ? 2000000000 : 100000000;
    return checked_ns - stamp.mtime_ns < tick;
}

struct Cache {
    bool valid = false;
    QString path;
    FileStamp stamp;
    std::size_t hash = 0;
    qint64 checked_ns = 0;  // when the content was last known to match `doc`
    AppConfig doc;          // as load_config returns it (defaults filled in)
    // Addresses of the favourites, built on first use; what is_favorite asks for every row.
    std::optional<std::unordered_set<std::string>> favourite_urls;
    // Entries kept in the file but not in `doc`, put back at every save; the check of the
    // file's overflow runs on a worker until its answer is taken.
    detail::Overflow more_favourites;
    detail::Overflow more_history;
    std::future<detail::OverflowCheck> overflow_check;
    std::unordered_set<std::string> overflow_urls;

    bool racy() const { return is_racy(stamp, checked_ns); }
    void drop()
    {
        valid = false;
        doc = AppConfig();
        favourite_urls.reset();
        drop_overflow();
    }
    void drop_overflow()
    {
        more_favourites = {};
        more_history = {};
        overflow_check = {};
        overflow_urls = {};
    }
};

std::mutex g_mutex;
Cache g_cache;

void fill_defaults(AppConfig& doc)
{
    const AppConfig defaults = default_config();
    for (const auto& [key, value] : defaults.items()) {
        if (!doc.contains(key))
            doc[key] = value;
    }
}

enum class FileState { Read, Missing, Damaged };

// Brings the cache up to date with the file (g_mutex held). Damaged: the error line was
// printed and the cache is empty.
FileState refresh_cache()
{
    const QString path = config_path();
    const qint64 checked = now_ns();
    FileStamp stamp;
    if (!stamp_of(path, &stamp)) {
        g_cache.drop();
        return FileState::Missing;
    }
    const bool same_file = g_cache.valid && g_cache.path == path && g_cache.stamp == stamp;
    if (same_file && !g_cache.racy())
        return FileState::Read;

    QByteArray bytes;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        bytes = file.readAll();
        // The content is compared only while the file's time stamps cannot tell a rewrite.
        const bool compare = same_file || is_racy(stamp, checked);
        const std::size_t hash = compare ? content_hash(std::string_view(bytes.constData(), size_t(bytes.size()))) : 0;
        if (same_file && hash == g_cache.hash) {
            g_cache.checked_ns = checked;
            return FileState::Read;
        }
        detail::SplitDocument split = detail::split_document(bytes);
        AppConfig doc = split.split ? AppConfig::parse(std::exchange(split.listed, {}))
                                    : AppConfig::parse(bytes.constBegin(), bytes.constEnd());
        if (!doc.is_object())
            throw std::runtime_error("top level of the document is not an object");
        fill_defaults(doc);
        g_cache.drop();
        g_cache.doc = std::move(doc);
        if (split.split) {
            app::console_line(QStringLiteral("[*] config.json: %1 older favourites and %2 older history entries "
                                             "are kept in the file but not listed.")
                                  .arg(split.favourites.count)
                                  .arg(split.history.count));
            g_cache.more_favourites = std::move(split.favourites);
            g_cache.more_history = std::move(split.history);
            g_cache.overflow_check =
                detail::start_overflow_check(bytes, g_cache.more_favourites, g_cache.more_history);
        }
        g_cache.path = path;
        g_cache.stamp = stamp;
        g_cache.hash = hash;
        g_cache.checked_ns = checked;
        g_cache.valid = true;
        return FileState::Read;
    } catch (const std::exception& e) {
        g_cache.drop();
        app::console_line(QStringLiteral("Error loading config: %1").arg(QString::fromUtf8(e.what())));
        keep_damaged_copy(path, bytes);
        return FileState::Damaged;
    }
}

// Takes the answer of the overflow's check (g_mutex held), waiting for it when `wait`;
// false while it is not there yet. An overflow that is not valid JSON is left out of later
// saves, and the file as read is kept beside it, as a damaged file is.
bool settle_overflow(bool wait)
{
    if (!g_cache.overflow_check.valid())
        return true;
    if (!wait && g_cache.overflow_check.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    detail::OverflowCheck check = g_cache.overflow_check.get();
    if (!check.ok) {
        app::console_line(QStringLiteral("Error loading config: %1").arg(QString::fromStdString(check.error)));
        keep_damaged_copy(config_path(), check.damaged);
        g_cache.more_favourites = {};
        g_cache.more_history = {};
    }
    g_cache.overflow_urls = std::move(check.favourite_urls);
    return true;
}

// Writes `config` (g_mutex held). When it is not the cached document itself, the cache
// takes a copy; a failed write of the cached document empties the cache, as the file
// then no longer holds it.
bool save_locked(const AppConfig& config)
{
    const bool is_cached = &config == &g_cache.doc;
    std::string error;
    try {
        const QString path = config_path();
        // The overflow belongs to the file last read or written here: one replaced or
        // removed by someone else since then does not hold it.
        if (!g_cache.more_favourites.empty() || !g_cache.more_history.empty()) {
            FileStamp now;
            if (!stamp_of(path, &now) || !(now == g_cache.stamp))
                g_cache.drop_overflow();
        }
        // Written back as read, checked or not: the check only tells whether to keep it.
        settle_overflow(false);
        // Indent 4, non-ASCII kept as UTF-8; invalid UTF-8 is replaced rather than failing.
        const std::string text = detail::dump_document(config, g_cache.more_favourites, g_cache.more_history);
        ino_t written = 0;
        if (write_atomically(path, text, &error, &written)) {
            const qint64 checked = now_ns();
            FileStamp stamp;
            // Someone else may have replaced the file since the rename: then it is read anew.
            if (!stamp_of(path, &stamp) || stamp.ino != written || stamp.size != off_t(text.size())) {
                g_cache.drop();
                return true;
            }
            if (!is_cached) {
                // The overflow stays: the file holds it still.
                g_cache.favourite_urls.reset();
                g_cache.doc = config;
                fill_defaults(g_cache.doc);
            }
            g_cache.path = path;
            g_cache.stamp = stamp;
            g_cache.hash = content_hash(text);
            g_cache.checked_ns = checked;
            g_cache.valid = true;
            return true;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (is_cached)
        g_cache.drop();
    app::console_line(QStringLiteral("Error saving config: %1").arg(QString::fromStdString(error)));
    return false;
}

// The document to change (g_mutex held): the cached one, or, as load_config would give,
// the defaults (written first when the file is missing).
AppConfig& document_for_change(AppConfig& scratch)
{
    const FileState state = refresh_cache();
    if (state == FileState::Missing) {
        AppConfig defaults = default_config();
        save_locked(defaults);
        if (g_cache.valid)
            return g_cache.doc;
    } else if (state == FileState::Read) {
        return g_cache.doc;
    }
    scratch = default_config();
    return scratch;
}

const std::unordered_set<std::string>& favourite_urls()
{
    if (!g_cache.favourite_urls) {
        std::unordered_set<std::string> urls;
        if (is_list(g_cache.doc, "favorites")) {
            for (const auto& entry : g_cache.doc["favorites"]) {
                if (!entry.is_object())
                    continue;
                const auto it = entry.find("url");
                if (it != entry.end() && it->is_string())
                    urls.insert(it->get<std::string>());
            }
        }
        g_cache.favourite_urls = std::move(urls);
    }
    return *g_cache.favourite_urls;
}

}  // namespace

AppConfig load_config()
{
    std::lock_guard lock(g_mutex);
    switch (refresh_cache()) {
    case FileState::Read:
        return g_cache.doc;
    case FileState::Missing: {
        AppConfig defaults = default_config();
        save_locked(defaults);
        return defaults;
    }
    case FileState::Damaged:
        break;
    }
    return default_config();
}

bool save_config(const AppConfig& config)
{
    std::lock_guard lock(g_mutex);
    return save_locked(config);
}

bool add_favorite(const QString& name, const QString& url)
{
    std::lock_guard lock(g_mutex);
    AppConfig scratch;
    AppConfig& doc = document_for_change(scratch);
    const std::string n = name.toStdString();
    const std::string u = url.toStdString();
    if (!is_list(doc, "favorites"))
        doc["favorites"] = AppConfig::array();
    // Only an address already among the favourites can be a repeat.
    const bool cached = &doc == &g_cache.doc;
    if (!cached || favourite_urls().contains(u)) {
        for (const auto& entry : doc["favorites"]) {
            if (entry.is_object() && entry.value("name", AppConfig()) == n && entry.value("url", AppConfig()) == u)
                return false;
        }
    }
    if (cached && !g_cache.more_favourites.empty() && settle_overflow(true) && g_cache.overflow_urls.contains(u)
        && detail::overflow_has_favourite(g_cache.more_favourites, n, u))
        return false;
    AppConfig item = AppConfig::object();
    item["name"] = n;
    item["url"] = u;
    doc["favorites"].push_back(item);
    if (&doc == &g_cache.doc && g_cache.favourite_urls)
        g_cache.favourite_urls->insert(u);
    save_locked(doc);
    return true;
}

bool remove_favorite(const QString& url)
{
    std::lock_guard lock(g_mutex);
    AppConfig scratch;
    AppConfig& doc = document_for_change(scratch);
    if (!is_list(doc, "favorites"))
        return false;
    const std::string u = url.toStdString();
    const bool cached = &doc == &g_cache.doc;
    const bool in_overflow = cached && !g_cache.more_favourites.empty() && settle_overflow(true)
                             && g_cache.overflow_urls.contains(u);
    if (cached && !favourite_urls().contains(u) && !in_overflow)
        return false;
    AppConfig kept = AppConfig::array();
    for (const auto& entry : doc["favorites"]) {
        if (!(entry.is_object() && entry.value("url", AppConfig()) == u))
            kept.push_back(entry);
    }
    if (kept.size() == doc["favorites"].size() && !in_overflow)
        return false;
    doc["favorites"] = std::move(kept);
    if (cached && g_cache.favourite_urls)
        g_cache.favourite_urls->erase(u);
    if (in_overflow) {
        g_cache.more_favourites = detail::overflow_without(g_cache.more_favourites, u);
        g_cache.overflow_urls.erase(u);
    }
    save_locked(doc);
    return true;
}

bool is_favorite(const QString& url)
{
    std::lock_guard lock(g_mutex);
    switch (refresh_cache()) {
    case FileState::Read: {
        const std::string u = url.toStdString();
        // The overflow's addresses count once its check is done; till then only the listed.
        return favourite_urls().contains(u) || (settle_overflow(false) && g_cache.overflow_urls.contains(u));
    }
    case FileState::Missing: {
        AppConfig defaults = default_config();
        save_locked(defaults);
        return false;
    }
    case FileState::Damaged:
        break;
    }
    return false;
}

void add_history(const QString& name, const QString& url)
{
    std::lock_guard lock(g_mutex);
    AppConfig scratch;
    AppConfig& doc = document_for_change(scratch);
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
    doc["history"] = std::move(history);
    // The history holds the newest 20: older entries kept in the file go as well.
    if (&doc == &g_cache.doc)
        g_cache.more_history = {};
    save_locked(doc);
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
