/*
 * Wraps SQLite connections, prepared statements and transactions in owners that release them on
 * every path out of a scope. Failures are reported by a return value or an empty object, with the
 * reason in an optional error string. Statements and transactions hold plain pointers into a
 * connection, so it should outlive them. Connections are opened without SQLite's own mutex, so one
 * must not be used by two threads at once.
 */
#include "epg/epg_db.h"

#include <sqlite3.h>

#include <atomic>

namespace epg_manager {
namespace {

// Atomic because connections may be opened on several threads; it is a mere count that orders no
// other data, so relaxed access is enough.
std::atomic<unsigned long long> g_opened{0};

}  // namespace

void ConnectionCloser::operator()(sqlite3* db) const
{
    // close_v2 stays safe should a statement still be alive somewhere.
    sqlite3_close_v2(db);
}

unsigned long long connections_opened()
{
    return g_opened.load(std::memory_order_relaxed);
}

DbConnection open_connection(const QString& path, QString* error)
{
    sqlite3* raw = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Counted before the result is checked, so failed attempts are included.
    g_opened.fetch_add(1, std::memory_order_relaxed);
    // Ownership is taken before the check because SQLite usually hands back a handle even when
    // opening fails, and that handle must be closed too.
    DbConnection db(raw);
    if (rc != SQLITE_OK) {
        // The handle is null when SQLite could not allocate it; then only the result code can give
        // a reason.
        if (error)
            *error = raw ? last_error(raw) : QString::fromUtf8(sqlite3_errstr(rc));
        return {};
    }
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

QString column_text(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return {};
    // The text is fetched before its length: this call may convert the value to UTF-8, and the
    // byte count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    QString s = QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
    if (s.isNull())
        s = QStringLiteral("");  // an empty title stays distinct from a null one
    return s;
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
    // SQLite allocates the message, so its own function must free it; null is accepted.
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
    // Without this test, a self-assignment would finalize the statement and then keep the dead
    // pointer.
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
    // Cleared first, so the destructor does nothing more after an explicit rollback.
    active_ = false;
    // A failed statement may already have ended the transaction; that is fine.
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace epg_manager
