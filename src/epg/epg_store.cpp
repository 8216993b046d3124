#include "epg/epg_manager.h"
#include "epg/epg_schema.h"

#include "app/console.h"
#include "app/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace epg_manager {

QString cache_dir_path()
{
    return app::cache_path(QStringLiteral("epg_cache"));
}

QString db_path()
{
    return QDir(cache_dir_path()).filePath(QStringLiteral("epg_cache.db"));
}

DbConnection get_db_conn(QString* error)
{
    QDir().mkpath(cache_dir_path());
    return open_connection(db_path(), error);
}

namespace {

std::atomic<int> g_retention_days{1};

bool create_schema(QString* error, bool* not_a_database)
{
    DbConnection db = get_db_conn(error);
    bool ok = bool(db);
    // WAL keeps the file sound when the process dies mid-import and lets the GUI read the
    // last committed guide while an import holds the write lock. The mode is stored in the
    // file, so setting it once here covers every later connection.
    // Larger pages make the bulk import cheaper; they take effect only for a new file.
    ok = ok && exec(db.get(), "PRAGMA page_size = 8192", error);
    ok = ok && exec(db.get(), "PRAGMA journal_mode = WAL", error);
    ok = ok && exec(db.get(), schema::create_table, error);
    ok = ok && exec(db.get(), schema::create_channels_table, error);
    ok = ok && exec(db.get(), schema::create_sources_table, error);
    for (const char* index : schema::create_indexes) {
        if (!ok)
            break;
        ok = exec(db.get(), index, error);
    }
    *not_a_database = !ok && db && sqlite3_errcode(db.get()) == SQLITE_NOTADB;
    return ok;
}

}  // namespace

bool init_db()
{
    QString error;
    bool not_a_database = false;
    if (create_schema(&error, &not_a_database))
        return true;
    app::console_line(QStringLiteral("[-] Error initializing EPG database: %1").arg(error));
    if (!not_a_database)
        return false;
    // The file holds no guide SQLite can read, and every later start and update would fail
    // on it until it is removed by hand: it is kept aside and an empty guide started.
    const QString path = db_path();
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(path, aside))
        return false;
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    app::console_line(QStringLiteral("[*] Kept the unreadable EPG database as %1 and started a new one.")
                          .arg(QFileInfo(aside).fileName()));
    if (create_schema(&error, &not_a_database))
        return true;
    app::console_line(QStringLiteral("[-] Error initializing EPG database: %1").arg(error));
    return false;
}

void set_retention_days(int days)
{
    g_retention_days.store(std::clamp(days, 1, 14));
}

int retention_days()
{
    return g_retention_days.load();
}

void cleanup_old_epg()
{
    QString error;
    DbConnection db = get_db_conn(&error);
    bool ok = bool(db);
    int deleted = 0;
    if (ok) {
        Statement del(db.get(), "DELETE FROM programmes WHERE stop_time < ?", &error);
        ok = bool(del);
        if (ok) {
            const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - qint64(retention_days()) * 86400;
            sqlite3_bind_int64(del.get(), 1, cutoff);
            ok = sqlite3_step(del.get()) == SQLITE_DONE;
            if (ok)
                deleted = sqlite3_changes(db.get());
            else
                error = last_error(db.get());
        }
    }
    // Guide channels go with their last programme.
    ok = ok
        && exec(db.get(),
                "DELETE FROM guide_channels WHERE NOT EXISTS "
                "(SELECT 1 FROM programmes WHERE programmes.channel_id = guide_channels.channel_id)",
                &error);
    if (!ok) {
        app::console_line(QStringLiteral("[-] Error cleaning up old EPG: %1").arg(error));
        return;
    }
    app::console_line(QStringLiteral("[+] EPG Auto-cleanup: deleted %1 outdated programmes.").arg(deleted));
}

}  // namespace epg_manager
