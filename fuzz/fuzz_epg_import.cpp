// One guide file of any content imported into a temporary database: no crash, and the
// database still opens, answers, and holds only whole rows afterwards.
#include "app/paths.h"
#include "epg/epg_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One database for the whole run, emptied after every input: creating a new file for
    // each input made the database set-up most of the work.
    static QTemporaryDir dir;
    static const bool ready = [] {
        app::set_program_dir(dir.path());
        return epg_manager::init_db();
    }();
    if (!ready)
        std::abort();
    QFile file(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    (void)epg_manager::load_epg_cache();
    (void)epg_manager::get_schedule(QStringLiteral("a"), QStringLiteral("A"));
    (void)epg_manager::get_current_program(QStringLiteral("vtv1"), QStringLiteral("VTV1"));

    QString error;
    epg_manager::DbConnection db = epg_manager::get_db_conn(&error);
    if (!db)
        std::abort();
    // Every stored row is complete: a channel and both times.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT count(*) FROM programmes WHERE channel_id IS NULL OR channel_id = '' "
                           "OR start_time IS NULL OR stop_time IS NULL",
                           -1, &st, nullptr) != SQLITE_OK
        || sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int64(st, 0) != 0)
        std::abort();
    sqlite3_finalize(st);
    if (!epg_manager::exec(db.get(), "DELETE FROM programmes", &error))
        std::abort();
    epg_manager::clear_epg_channels_cache();
    return 0;
}
