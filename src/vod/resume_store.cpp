/*
 * Keeps playback positions, watched marks, series positions and favourites in three SQLite tables,
 * with the account as the first part of their keys. The public methods only choose the SQL and the
 * values; run() does the work of setting up the tables, opening a connection, binding, stepping
 * and reporting. Because run() binds the account itself, a statement's first placeholder must be
 * the account, and the other values must follow in the order of their placeholders.
 */
#include "vod/resume_store.h"

#include "app/console.h"
#include "app/data_files.h"
#include "epg/epg_db.h"
#include "epg/epg_manager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

namespace vod {

namespace {

using epg_manager::column_text;
using epg_manager::DbConnection;
using epg_manager::Statement;

// Tables that already exist are left as they are, so a column added here does not reach a database
// made earlier.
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
    // Both arguments go into one arg() call, so a percent sign within the first text is not taken
    // for a placeholder.
    app::console_line(QStringLiteral("[-] Resume store %1 failed: %2").arg(what, error));
}

// Placeholders count from 1. The type held by the variant picks the SQLite type.
void bind(sqlite3_stmt* s, int i, const ResumeStore::Value& value)
{
    if (const auto* text = std::get_if<QString>(&value)) {
        const QByteArray b = text->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the buffer is gone
        // at the end of this block, before the statement is stepped.
        sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    } else if (const auto* real = std::get_if<double>(&value)) {
        sqlite3_bind_double(s, i, *real);
    } else {
        sqlite3_bind_int64(s, i, std::get<qint64>(value));
    }
}

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Reads by column number, so the SELECT lists in point() and unfinished() must keep this order.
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

// Fills the struct in the order of its fields, which is also the column order of both series
// queries.
SeriesPoint series_from(sqlite3_stmt* s)
{
    return {column_text(s, 0), column_text(s, 1), column_text(s, 2), column_text(s, 3), column_text(s, 4)};
}

}  // namespace

Progress judge_progress(double position, double duration)
{
    // Written as a negation so that NaN is ignored too.
    if (!(position > 0))
        return Progress::Ignore;
    // Tested before the minimum time, so a clip of 40 seconds left at 39 counts as watched. With
    // 6000 seconds the limit is 5700: 5800 is watched, 300 is kept and 60 is ignored. An unknown
    // duration of 0 can never give watched.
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
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" hash differently.
    // The key is stored in each row, so a change to this formula would cut accounts off from their
    // existing records.
    const QByteArray digest = QCryptographicHash::hash((host + u'\n' + username).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(16));
}

QString ResumeStore::default_path()
{
    return app::vod_database_path();
}

// Runs on first use rather than in the constructor, and is const because reads need it as well.
// After a failure the flag stays false, so the next operation tries again.
bool ResumeStore::ensure_schema() const
{
    if (schema_ready_)
        return true;
    // SQLite creates a missing database file but not its folder.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    // The chain stops at the first failure, so the reported error belongs to the step that failed.
    // WAL mode is stored in the database file, so later connections need not set it.
    if (!db || !epg_manager::exec(db.get(), "PRAGMA journal_mode=WAL;", &error)
        || !epg_manager::exec(db.get(), kSchema, &error)) {
        report(QStringLiteral("set-up"), error);
        return false;
    }
    schema_ready_ = true;
    return true;
}

bool ResumeStore::run(const char* sql, std::initializer_list<Value> values, const RowReader& row) const
{
    // The presence of a row reader is what tells a read from a write, for the message only.
    const QString what = row ? QStringLiteral("read") : QStringLiteral("write");
    if (!ensure_schema())
        return false;
    QString error;
    DbConnection db = epg_manager::open_connection(path_, &error);
    if (!db) {
        report(QStringLiteral("open"), error);
        return false;
    }
    // Declared after the connection and so destroyed before it: a statement has to be finalized
    // before its connection closes.
    Statement statement(db.get(), sql, &error);
    if (!statement) {
        report(what, error);
        return false;
    }
    sqlite3_stmt* s = statement.get();
    // Every record belongs to an account: it is always the first value.
    bind(s, 1, account_);
    int i = 2;
    for (const Value& value : values)
        bind(s, i++, value);
    // A read can fail after some rows were already handed to the reader, so callers that collect
    // lists throw them away when this returns false.
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        if (row)
            row(s);
    }
    // One statement is one transaction of its own: a write lands whole or not at all.
    if (step != SQLITE_DONE) {
        report(what, epg_manager::last_error(db.get()));
        return false;
    }
    return true;
}

bool ResumeStore::record_progress(const ResumePoint& item)
{
    // An ignored position writes nothing, so an earlier resume point survives a short look at the
    // start of the item.
    const Progress verdict = judge_progress(item.position, item.duration);
    if (verdict == Progress::Ignore || item.id.isEmpty())
        return false;
    // Left at 5800 of 6000 seconds, the row gets position 0 and watched 1. Played again up to 300,
    // it gets position 300 while MAX keeps watched at 1, so an item can be watched and unfinished
    // at once.
    const bool watched = verdict == Progress::Watched;
    // Watched to the end, it starts from the beginning next time.
    return run("INSERT INTO vod_resume (account, kind, id, series_id, title, poster, extension,"
               " position, duration, watched, updated) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
               " ON CONFLICT (account, kind, id) DO UPDATE SET series_id=excluded.series_id,"
               " title=excluded.title, poster=excluded.poster, extension=excluded.extension,"
               " position=excluded.position, duration=excluded.duration,"
               " watched=MAX(watched, excluded.watched), updated=excluded.updated",
               {item.kind, item.id, item.series_id, item.title, item.poster, item.extension,
                watched ? 0.0 : item.position, item.duration, qint64(watched ? 1 : 0), now_ms()});
}

bool ResumeStore::set_watched(const QString& kind, const QStringList& ids, bool watched)
{
    if (ids.isEmpty())
        return false;
    // The ids travel as one JSON array, so that the whole list is one statement.
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    // Deletes the whole record, so a resume position goes along with the mark.
    if (!watched)
        return run("DELETE FROM vod_resume WHERE account=? AND kind=? AND id IN (SELECT value FROM json_each(?))",
                   {kind, list});
    // SQLite needs the WHERE true: without it the parser could take ON CONFLICT for the ON of a
    // join. An item that already has a row keeps its title, poster and duration; a new row has
    // none of these texts.
    return run("INSERT INTO vod_resume (account, kind, id, position, duration, watched, updated)"
               " SELECT ?, ?, value, 0, 0, 1, ? FROM json_each(?) WHERE true"
               " ON CONFLICT (account, kind, id) DO UPDATE SET position=0, watched=1, updated=excluded.updated",
               {kind, now_ms(), list});
}

// Empty both when there is no record and when the read failed. A record found may have position 0,
// which is how watched items are stored, so callers check the position before they resume.
std::optional<ResumePoint> ResumeStore::point(const QString& kind, const QString& id) const
{
    std::optional<ResumePoint> found;
    run("SELECT kind, id, series_id, title, poster, extension, position, duration, watched"
        " FROM vod_resume WHERE account=? AND kind=? AND id=?",
        {kind, id}, [&](sqlite3_stmt* s) { found = point_from(s); });
    return found;
}

// The query must return the id as its first column and take just the account and the kind. On a
// failure the ids read so far are dropped.
QSet<QString> ResumeStore::id_set(const char* sql, const QString& kind) const
{
    QSet<QString> ids;
    if (!run(sql, {kind}, [&](sqlite3_stmt* s) { ids.insert(column_text(s, 0)); }))
        return {};
    return ids;
}

QSet<QString> ResumeStore::watched(const QString& kind) const
{
    return id_set("SELECT id FROM vod_resume WHERE account=? AND kind=? AND watched=1", kind);
}

// Finishing an item sets its position to 0, which takes it off this list; playing it again brings
// it back. The limit is cast because the variant holds qint64, and SQLite reads a negative limit
// as none.
QList<ResumePoint> ResumeStore::unfinished(const QString& kind, int limit) const
{
    QList<ResumePoint> list;
    if (!run("SELECT kind, id, series_id, title, poster, extension, position, duration, watched"
             " FROM vod_resume WHERE account=? AND kind=? AND position>0"
             " ORDER BY updated DESC LIMIT ?",
             {kind, qint64(limit)}, [&](sqlite3_stmt* s) { list.append(point_from(s)); }))
        return {};
    return list;
}

bool ResumeStore::set_series_point(const SeriesPoint& p)
{
    if (p.series_id.isEmpty() || p.episode_id.isEmpty())
        return false;
    // The key is account and series, so a series has one row, and moving on to another episode
    // replaces it.
    return run("INSERT OR REPLACE INTO vod_series_resume (account, series_id, episode_id, title,"
               " poster, extension, updated) VALUES (?,?,?,?,?,?,?)",
               {p.series_id, p.episode_id, p.title, p.poster, p.extension, now_ms()});
}

std::optional<SeriesPoint> ResumeStore::series_point(const QString& series_id) const
{
    std::optional<SeriesPoint> found;
    run("SELECT series_id, episode_id, title, poster, extension FROM vod_series_resume"
        " WHERE account=? AND series_id=?",
        {series_id}, [&](sqlite3_stmt* s) { found = series_from(s); });
    return found;
}

QList<SeriesPoint> ResumeStore::series_points(int limit) const
{
    QList<SeriesPoint> list;
    if (!run("SELECT series_id, episode_id, title, poster, extension FROM vod_series_resume"
             " WHERE account=? ORDER BY updated DESC LIMIT ?",
             {qint64(limit)}, [&](sqlite3_stmt* s) { list.append(series_from(s)); }))
        return {};
    return list;
}

// Also true when the series had no row, since deleting nothing is no error.
bool ResumeStore::remove_series_point(const QString& series_id)
{
    return run("DELETE FROM vod_series_resume WHERE account=? AND series_id=?", {series_id});
}

bool ResumeStore::set_favourite(const QString& kind, const QString& id, bool on)
{
    if (id.isEmpty())
        return false;
    // Both statements take the same placeholders, so one value list serves them. Setting a
    // favourite twice or removing one that is not there changes nothing and still returns true.
    return run(on ? "INSERT OR IGNORE INTO vod_favourites (account, kind, id) VALUES (?,?,?)"
                  : "DELETE FROM vod_favourites WHERE account=? AND kind=? AND id=?",
               {kind, id});
}

QSet<QString> ResumeStore::favourites(const QString& kind) const
{
    return id_set("SELECT id FROM vod_favourites WHERE account=? AND kind=?", kind);
}

}  // namespace vod
