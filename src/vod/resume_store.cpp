#include "vod/resume_store.h"

#include "app/console.h"
#include "epg/epg_db.h"
#include "epg/epg_manager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace vod {

namespace {

using epg_manager::column_text;
using epg_manager::DbConnection;
using epg_manager::Statement;
using epg_manager::Transaction;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS vod_resume ("
    " account TEXT NOT NULL, kind TEXT NOT NULL, id TEXT NOT NULL, series_id TEXT,"
    " title TEXT, poster TEXT, extension TEXT, position REAL NOT NULL DEFAULT 0,"
    " duration REAL NOT NULL DEFAULT 0, watched INTEGER NOT NULL DEFAULT 0,"
    " updated INTEGER NOT NULL, PRIMARY KEY (account, kind, id));"
    "CREATE TABLE IF NOT EXISTS vod_series_resume ("
    " account TEXT NOT NULL, series_id TEXT NOT NULL, episode_id TEXT NOT NULL,"
    " title TEXT, poster TEXT, extension TEXT, updated INTEGER NOT NULL,"
    " PRIMARY KEY (account, series_id));"
    "CREATE TABLE IF NOT EXISTS vod_favourites ("
    " account TEXT NOT NULL, kind TEXT NOT NULL, id TEXT NOT NULL,"
    " PRIMARY KEY (account, kind, id));";

void report(const QString& what, const QString& error)
{
    app::console_line(QStringLiteral("[-] Resume store %1 failed: %2").arg(what, error));
}

void bind(sqlite3_stmt* s, int i, const QString& text)
{
    const QByteArray b = text.toUtf8();
    sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

ResumePoint point_from(sqlite3_stmt* s)
{
    ResumePoint p;
    p.kind = column_text(s, 0);
    p.id = column_text(s, 1);
    p.series_id = column_text(s, 2);
    p.title = column_text(s, 3);
    p.poster = column_text(s, 4);
    p.extension = column_text(s, 5);
    p.position = sqlite3_column_double(s, 6);
    p.duration = sqlite3_column_double(s, 7);
    p.watched = sqlite3_column_int(s, 8) != 0;
    return p;
}

SeriesPoint series_from(sqlite3_stmt* s)
{
    return {column_text(s, 0), column_text(s, 1), column_text(s, 2), column_text(s, 3), column_text(s, 4)};
}

}  // namespace

Progress judge_progress(double position, double duration)
{
    if (!(position > 0))
        return Progress::Ignore;
    if (duration > 0 && position >= duration * kWatchedShare)
        return Progress::Watched;
    return position > kMinResumeSeconds ? Progress::Keep : Progress::Ignore;
}

ResumeStore::ResumeStore(QString db_path, QString account_key)
    : path_(std::move(db_path)), account_(std::move(account_key))
{
}

QString ResumeStore::account_key(const QString& host, const QString& username)
{
    const QByteArray digest = QCryptographicHash::hash((host + u'\n' + username).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(16));
}

QString ResumeStore::default_path()
{
    return QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("vod.db"));
}

bool ResumeStore::ensure_schema() const
{
    if (schema_ready_)
        return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!epg_manager::exec(db.get(), "PRAGMA journal_mode=WAL;", &error)
        || !epg_manager::exec(db.get(), kSchema, &error)) {
        report(QStringLiteral("set-up"), error);
        return false;
    }
    schema_ready_ = true;
    return true;
}

bool ResumeStore::record_progress(const ResumePoint& item)
{
    const Progress verdict = judge_progress(item.position, item.duration);
    if (verdict == Progress::Ignore || item.id.isEmpty() || !ensure_schema())
        return false;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("write"), error);
        return false;
    }
    Transaction tx(db.get(), true, &error);
    Statement up(db.get(),
                 "INSERT INTO vod_resume (account, kind, id, series_id, title, poster, extension,"
                 " position, duration, watched, updated) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
                 " ON CONFLICT (account, kind, id) DO UPDATE SET series_id=excluded.series_id,"
                 " title=excluded.title, poster=excluded.poster, extension=excluded.extension,"
                 " position=excluded.position, duration=excluded.duration,"
                 " watched=MAX(watched, excluded.watched), updated=excluded.updated",
                 &error);
    if (!tx.active() || !up) {
        report(QStringLiteral("write"), error);
        return false;
    }
    sqlite3_stmt* s = up.get();
    bind(s, 1, account_);
    bind(s, 2, item.kind);
    bind(s, 3, item.id);
    bind(s, 4, item.series_id);
    bind(s, 5, item.title);
    bind(s, 6, item.poster);
    bind(s, 7, item.extension);
    // Watched to the end, it starts from the beginning next time.
    sqlite3_bind_double(s, 8, verdict == Progress::Watched ? 0.0 : item.position);
    sqlite3_bind_double(s, 9, item.duration);
    sqlite3_bind_int(s, 10, verdict == Progress::Watched ? 1 : 0);
    sqlite3_bind_int64(s, 11, now_ms());
    if (sqlite3_step(s) != SQLITE_DONE || !tx.commit(&error)) {
        report(QStringLiteral("write"), error.isEmpty() ? epg_manager::last_error(db.get()) : error);
        return false;
    }
    return true;
}

std::optional<ResumePoint> ResumeStore::point(const QString& kind, const QString& id) const
{
    if (!ensure_schema())
        return std::nullopt;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement q(db.get(),
                "SELECT kind, id, series_id, title, poster, extension, position, duration, watched"
                " FROM vod_resume WHERE account=? AND kind=? AND id=?",
                &error);
    if (!q) {
        report(QStringLiteral("read"), error);
        return std::nullopt;
    }
    bind(q.get(), 1, account_);
    bind(q.get(), 2, kind);
    bind(q.get(), 3, id);
    if (sqlite3_step(q.get()) != SQLITE_ROW)
        return std::nullopt;
    return point_from(q.get());
}

QSet<QString> ResumeStore::id_set(const char* sql, const QString& kind) const
{
    QSet<QString> ids;
    if (!ensure_schema())
        return ids;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement q(db.get(), sql, &error);
    if (!q) {
        report(QStringLiteral("read"), error);
        return ids;
    }
    bind(q.get(), 1, account_);
    bind(q.get(), 2, kind);
    while (sqlite3_step(q.get()) == SQLITE_ROW)
        ids.insert(column_text(q.get(), 0));
    return ids;
}

QSet<QString> ResumeStore::watched(const QString& kind) const
{
    return id_set("SELECT id FROM vod_resume WHERE account=? AND kind=? AND watched=1", kind);
}

QList<ResumePoint> ResumeStore::unfinished(const QString& kind, int limit) const
{
    QList<ResumePoint> list;
    if (!ensure_schema())
        return list;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement q(db.get(),
                "SELECT kind, id, series_id, title, poster, extension, position, duration, watched"
                " FROM vod_resume WHERE account=? AND kind=? AND position>0"
                " ORDER BY updated DESC LIMIT ?",
                &error);
    if (!q) {
        report(QStringLiteral("read"), error);
        return list;
    }
    bind(q.get(), 1, account_);
    bind(q.get(), 2, kind);
    sqlite3_bind_int(q.get(), 3, limit);
    while (sqlite3_step(q.get()) == SQLITE_ROW)
        list.append(point_from(q.get()));
    return list;
}

bool ResumeStore::set_series_point(const SeriesPoint& p)
{
    if (p.series_id.isEmpty() || p.episode_id.isEmpty() || !ensure_schema())
        return false;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement up(db.get(),
                 "INSERT OR REPLACE INTO vod_series_resume (account, series_id, episode_id, title,"
                 " poster, extension, updated) VALUES (?,?,?,?,?,?,?)",
                 &error);
    if (!up) {
        report(QStringLiteral("write"), error);
        return false;
    }
    bind(up.get(), 1, account_);
    bind(up.get(), 2, p.series_id);
    bind(up.get(), 3, p.episode_id);
    bind(up.get(), 4, p.title);
    bind(up.get(), 5, p.poster);
    bind(up.get(), 6, p.extension);
    sqlite3_bind_int64(up.get(), 7, now_ms());
    if (sqlite3_step(up.get()) != SQLITE_DONE) {
        report(QStringLiteral("write"), epg_manager::last_error(db.get()));
        return false;
    }
    return true;
}

std::optional<SeriesPoint> ResumeStore::series_point(const QString& series_id) const
{
    if (!ensure_schema())
        return std::nullopt;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement q(db.get(),
                "SELECT series_id, episode_id, title, poster, extension FROM vod_series_resume"
                " WHERE account=? AND series_id=?",
                &error);
    if (!q) {
        report(QStringLiteral("read"), error);
        return std::nullopt;
    }
    bind(q.get(), 1, account_);
    bind(q.get(), 2, series_id);
    if (sqlite3_step(q.get()) != SQLITE_ROW)
        return std::nullopt;
    return series_from(q.get());
}

QList<SeriesPoint> ResumeStore::series_points(int limit) const
{
    QList<SeriesPoint> list;
    if (!ensure_schema())
        return list;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement q(db.get(),
                "SELECT series_id, episode_id, title, poster, extension FROM vod_series_resume"
                " WHERE account=? ORDER BY updated DESC LIMIT ?",
                &error);
    if (!q) {
        report(QStringLiteral("read"), error);
        return list;
    }
    bind(q.get(), 1, account_);
    sqlite3_bind_int(q.get(), 2, limit);
    while (sqlite3_step(q.get()) == SQLITE_ROW)
        list.append(series_from(q.get()));
    return list;
}

bool ResumeStore::set_favourite(const QString& kind, const QString& id, bool on)
{
    if (id.isEmpty() || !ensure_schema())
        return false;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return {};
    }
    Statement s(db.get(),
                on ? "INSERT OR IGNORE INTO vod_favourites (account, kind, id) VALUES (?,?,?)"
                   : "DELETE FROM vod_favourites WHERE account=? AND kind=? AND id=?",
                &error);
    if (!s) {
        report(QStringLiteral("write"), error);
        return false;
    }
    bind(s.get(), 1, account_);
    bind(s.get(), 2, kind);
    bind(s.get(), 3, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        report(QStringLiteral("write"), epg_manager::last_error(db.get()));
        return false;
    }
    return true;
}

QSet<QString> ResumeStore::favourites(const QString& kind) const
{
    return id_set("SELECT id FROM vod_favourites WHERE account=? AND kind=?", kind);
}

}  // namespace vod
