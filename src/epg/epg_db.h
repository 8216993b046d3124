#pragma once

// Small RAII layer over the SQLite C API used by the guide module: an owned connection,
// an owned prepared statement and a transaction that rolls back unless committed.

#include <QByteArray>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace epg_manager {

struct ConnectionCloser {
    void operator()(sqlite3* db) const;
};
using DbConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens `path` read-write (created when missing) with a 5 s busy time-out. Every operation
// opens its own connection and closes it when done.
DbConnection open_connection(const QString& path, QString* error);

// Connections opened by this process so far: lets tests see that a lookup stayed in memory.
unsigned long long connections_opened();

// Text of the connection's last error.
QString last_error(sqlite3* db);

// Text of a result column: null for SQL NULL, empty (not null) for an empty text.
QString column_text(sqlite3_stmt* stmt, int column);

// Runs one or more statements without results. On failure `error` gets the reason.
bool exec(sqlite3* db, const char* sql, QString* error);

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql, QString* error);
    ~Statement();
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded.
class Transaction {
public:
    // `immediate` takes the write lock at once (BEGIN IMMEDIATE).
    Transaction(sqlite3* db, bool immediate, QString* error);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool active() const { return active_; }
    bool commit(QString* error);
    void rollback();

private:
    sqlite3* db_;
    bool active_ = false;
};

}  // namespace epg_manager
