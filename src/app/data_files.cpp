/*
 * Moves an SQLite database from the cache folder to the data folder and settles which of the two
 * paths the program uses. vod_database_path runs move_database once per target path and remembers
 * the answer. The move checks the old file, copies it through SQLite into a ".part" file, checks
 * the copy, renames it, and only then deletes the old one. Until that rename succeeds the old file
 * stays in place, so a failed or interrupted copy can be tried again at a later start.
 */
#include "app/data_files.h"

#include "app/console.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <sqlite3.h>

#include <memory>

namespace app {
namespace {

struct Closer {
    // sqlite3_close_v2 also rolls back a transaction that is still open.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// SQLite's write-ahead log, shared memory and rollback journal. They belong to the database by
// name, so they are renamed or removed along with it.
const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

// Without the CREATE flag a missing file is an error and no empty database appears. SQLite reads
// the content later, so a damaged file can still open here.
Connection open_existing(const QString& path, int busy_ms, QString* error)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually gives a handle even when opening fails, and it must be closed as well. The
    // error text is read from it before `db` goes out of scope.
    Connection db(raw);
    if (rc != SQLITE_OK) {
        *error = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        return {};
    }
    // Later calls on this connection wait up to this long for a lock before they report busy.
    sqlite3_busy_timeout(raw, busy_ms);
    return db;
}

bool is_busy(int rc)
{
    // The low byte holds the primary code. The extended code 517 (SQLITE_BUSY_SNAPSHOT) gives 517
    // & 0xff = 5, which is SQLITE_BUSY.
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// Runs `sql` and gives its first text column; `rc` receives the last result code.
QString single_text(sqlite3* db, const char* sql, int* rc)
{
    sqlite3_stmt* raw = nullptr;
    *rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    if (*rc != SQLITE_OK)
        return {};
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    *rc = sqlite3_step(raw);
    // A statement without rows leaves SQLITE_DONE in `rc`, so callers see it as not OK.
    if (*rc != SQLITE_ROW)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    // The text belongs to the statement and is gone once that is finalized, so it is copied into
    // the QString first.
    const QString value = QString::fromUtf8(text ? text : "");
    *rc = SQLITE_OK;
    return value;
}

// Copies the whole of `source` into a new file `target` through SQLite.
bool copy_database(sqlite3* source, const QString& target, QString* error)
{
    // An interrupted earlier run may have left this file behind.
    QFile::remove(target);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(target).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection dest(raw);
    if (rc != SQLITE_OK) {
        *error = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest.get(), "main", source, "main");
    if (!backup) {
        *error = QString::fromUtf8(sqlite3_errmsg(dest.get()));
        return false;
    }
    // -1 copies all pages in one step, and success is SQLITE_DONE, not SQLITE_OK. The backup is
    // finished before the codes are tested, so it is released after a failure too.
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errstr(step != SQLITE_DONE ? step : finish));
        return false;
    }
    // The copy keeps no log of its own beside it: one file to rename into place.
    int check = SQLITE_OK;
    single_text(dest.get(), "PRAGMA journal_mode=DELETE", &check);
    // A sound database gives the single row "ok"; otherwise the first row describes a problem and
    // becomes the error text.
    const QString verdict = single_text(dest.get(), "PRAGMA quick_check", &check);
    if (verdict != QLatin1String("ok")) {
        *error = verdict.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(dest.get())) : verdict;
        return false;
    }
    return true;
}

void remove_with_companions(const QString& path)
{
    // Missing files are no problem here: the results of the removals are ignored.
    QFile::remove(path);
    for (const char* suffix : kCompanions)
        QFile::remove(path + QLatin1String(suffix));
}

// A free name for a set-aside file: "<base>", then "<base>.1", "<base>.2" ...
QString free_name(const QString& base)
{
    QString name = base;
    for (int i = 1; QFileInfo::exists(name); ++i)
        name = base + QLatin1Char('.') + QString::number(i);
    return name;
}

// Renames (or copies across file systems) the file and its companions to `aside`.
bool set_aside(const QString& from, const QString& aside)
{
    // QFile::rename does not overwrite an existing file. The companions follow only after the
    // database itself has moved, so a failure here leaves the set together.
    if (!QFile::rename(from, aside))
        return false;
    for (const char* suffix : kCompanions) {
        const QString companion = from + QLatin1String(suffix);
        if (QFileInfo::exists(companion))
            QFile::rename(companion, aside + QLatin1String(suffix));
    }
    return true;
}

DatabaseMove result(DatabaseMove::Outcome outcome, const QString& use, const QString& message = {})
{
    return DatabaseMove{outcome, use, message};
}

}  // namespace

// The path to use is `to` after Nothing, Kept, Damaged and Moved, and `from` after InUse and
// Failed.
DatabaseMove move_database(const QString& from, const QString& to, int busy_ms)
{
    using Outcome = DatabaseMove::Outcome;
    if (!QFileInfo::exists(from))
        return result(Outcome::Nothing, to);
    // A database already at the target wins; the old file is neither merged nor deleted.
    if (QFileInfo::exists(to))
        return result(Outcome::Kept, to);
    const QString name = QFileInfo(to).fileName();
    const QString folder = QFileInfo(to).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        return result(Outcome::Failed, from,
                      QStringLiteral("[-] Could not create the data folder %1; %2 stays in %3").arg(folder, name, from));
    }

    QString error;
    Connection source = open_existing(from, busy_ms, &error);
    int rc = source ? SQLITE_OK : SQLITE_CANTOPEN;
    // A write lock that cannot be had means another copy of the program (an older version)
    // is using the file: it is left to that copy and moved at a later start.
    if (source)
        rc = sqlite3_exec(source.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (source && is_busy(rc)) {
        return result(Outcome::InUse, from,
                      QStringLiteral("[-] %1 is in use by another program; it stays in %2 and moves to %3 at a later start")
                          .arg(name, from, to));
    }
    QString verdict;
    if (source && rc == SQLITE_OK) {
        // This runs inside the transaction opened above, so no other program can write during the
        // check.
        verdict = single_text(source.get(), "PRAGMA quick_check", &rc);
        if (is_busy(rc)) {
            return result(Outcome::InUse, from,
                          QStringLiteral("[-] %1 is in use by another program; it stays in %2 and moves to %3 at a later start")
                              .arg(name, from, to));
        }
        if (rc != SQLITE_OK)
            error = QString::fromUtf8(sqlite3_errmsg(source.get()));
        else if (verdict != QLatin1String("ok"))
            error = verdict;
    }
    if (!source || rc != SQLITE_OK || verdict != QLatin1String("ok")) {
        // Still empty when BEGIN IMMEDIATE failed for a reason other than a lock. `source` is set
        // in that case, since a failed open has already filled `error`.
        if (error.isEmpty())
            error = QString::fromUtf8(sqlite3_errmsg(source.get()));
        // The connection has to close first: Windows does not rename a file that SQLite holds
        // open.
        source.reset();
        const QString aside = free_name(to + QStringLiteral(".damaged"));
        if (!set_aside(from, aside)) {
            return result(Outcome::Failed, from,
                          QStringLiteral("[-] %1 cannot be read (%2) nor set aside; it stays in %3").arg(name, error, from));
        }
        return result(Outcome::Damaged, to,
                      QStringLiteral("[-] %1 cannot be read (%2); kept as %3, a new one is started in %4")
                          .arg(name, error, aside, to));
    }

    // SQLite copies only from a connection that is not writing: the lock has done its part
    // (nobody else was writing) and goes before the copy.
    sqlite3_exec(source.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    // Beside the target, so the rename stays within one file system and `to` never shows a
    // half-written copy.
    const QString part = to + QStringLiteral(".part");
    if (!copy_database(source.get(), part, &error) || !QFile::rename(part, to)) {
        remove_with_companions(part);
        return result(Outcome::Failed, from,
                      QStringLiteral("[-] Could not move %1 to %2 (%3); it stays in %4")
                          .arg(name, to, error.isEmpty() ? QStringLiteral("rename failed") : error, from));
    }
    // Closed before the deletion for the same reason. If the old file cannot be deleted, the next
    // start finds `to` and returns Kept.
    source.reset();
    remove_with_companions(from);
    return result(Outcome::Moved, to, QStringLiteral("[+] Moved %1 from the cache folder to %2").arg(name, to));
}

QString vod_database_path()
{
    static QMutex mutex;
    static QString decided_for;
    static QString decided;
    const QString to = QDir(folders().data).filePath(QStringLiteral("vod.db"));
    // Held during the whole move, so a second thread waits for the decision and does not start
    // another move.
    QMutexLocker lock(&mutex);
    // The answer holds for the rest of the run, even when it is the old path, so callers do not
    // switch files midway. Only a changed data folder leads to a new decision.
    if (decided_for != to) {
        const DatabaseMove move = move_database(cache_path(QStringLiteral("epg_cache/vod.db")), to);
        if (!move.message.isEmpty())
            console_line(move.message);
        decided_for = to;
        decided = move.use;
    }
    return decided;
}

}  // namespace app
