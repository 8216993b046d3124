// Runs one guide import in a process of its own, so that a test can kill it mid-way.
// Usage: epg_import_child <program dir>

#include "app/paths.h"
#include "epg/epg_manager.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    app::set_program_dir(QString::fromLocal8Bit(argv[1]));
    return epg_manager::load_epg_cache() ? 0 : 1;
}
