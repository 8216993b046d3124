#include "epg/epg_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

namespace epg_manager {
namespace {

// Identity of a file (device and inode), 0 when it cannot be read.
unsigned long long file_identity(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return 0;
    return (static_cast<unsigned long long>(st.st_dev) << 40) ^ static_cast<unsigned long long>(st.st_ino);
}

// The idle connection of this thread, closed when the thread ends.
struct IdleConnection {
    sqlite3* db = nullptr;
    QByteArray path;
    unsigned long long file_id = 0;

    void close()
    {
        sqlite3_close_v2(db);
        db = nullptr;
    }
    ~IdleConnection() { close(); }
};

thread_local IdleConnection t_idle;

}  // namespace

void ConnectionRelease::operator()(sqlite3* db) const
{
    if (reusable && file_id != 0 && sqlite3_get_autocommit(db) && !sqlite3_next_stmt(db, nullptr)) {
        t_idle.close();
        t_idle.db = db;
        t_idle.path = path;
        t_idle.file_id = file_id;
        return;
    }
    // close_v2 stays safe should a statement still be alive somewhere.
    sqlite3_close_v2(db);
}

DbConnection lease_connection(const QString& path, QString* error)
{
    const QByteArray file = QFile::encodeName(path);
    const unsigned long long id = file_identity(file);
    if (t_idle.db && id != 0 && t_idle.path == file && t_idle.file_id == id) {
        sqlite3* db = t_idle.db;
        t_idle.db = nullptr;
        return DbConnection(db, ConnectionRelease{true, file, id});
    }
    t_idle.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    DbConnection db = open_connection(path, error);
    if (db) {
        db.get_deleter().reusable = true;
        db.get_deleter().path = file;
        db.get_deleter().file_id = id != 0 ? id : file_identity(file);
    }
    return db;
}

DbConnection open_connection(const QString& path, QString* error)
{
    sqlite3* raw = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbConnection db(raw);
    if (rc != SQLITE_OK) {
        if (error)
            *error = raw ? last_error(raw) : QString::fromUtf8(sqlite3_errstr(rc));
        return {};
    }
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

QString last_error(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

bool exec(sqlite3* db, const char* sql, QString* error)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = message ? QString::fromUtf8(message) : last_error(db);
    sqlite3_free(message);
    return false;
}

Statement::Statement(sqlite3* db, const char* sql, QString* error)
{
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        if (error)
            *error = last_error(db);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Transaction::Transaction(sqlite3* db, bool immediate, QString* error) : db_(db)
{
    active_ = exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN", error);
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit(QString* error)
{
    if (!active_)
        return false;
    if (!exec(db_, "COMMIT", error))
        return false;  // still open: the destructor rolls it back
    active_ = false;
    return true;
}

void Transaction::rollback()
{
    if (!active_)
        return;
    active_ = false;
    // A failed statement may already have ended the transaction; that is fine.
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace epg_manager
