// One guide file of any content imported into a fresh database in a temporary program
// folder: no crash, and the database still opens and answers afterwards.
#include "app/paths.h"
#include "epg/epg_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    app::set_program_dir(dir.path());
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    if (!epg_manager::init_db())
        std::abort();
    QFile file(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml")));
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    (void)epg_manager::load_epg_cache();
    epg_manager::clear_epg_channels_cache();
    (void)epg_manager::get_schedule(QStringLiteral("a"), QStringLiteral("A"));
    QString error;
    if (!epg_manager::get_db_conn(&error))
        std::abort();
    return 0;
}
