#pragma once
// For benchmarks that drive the program's window: the program set up in a folder of its
// own as start-up sets it up, and the window shown with no playlist loading behind it.

#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

namespace bench {

inline void prepare_program(const QString& dir)
{
    app::set_program_dir(dir);
    epg_manager::init_db();
    player::load_libmpv();
    i18n::load_app_language();
    browser::init_logo_manager();
}

// The window, shown, its start-up playlist load stopped so the benchmark decides the list;
// `stop_guide_update` stops the start-up guide update too.
inline std::unique_ptr<V9XIPTVPlayer> show_window(bool stop_guide_update = false)
{
    auto window = std::make_unique<V9XIPTVPlayer>();
    window->_stop_playlist_worker_and_wait();
    if (stop_guide_update)
        window->_stop_epg_workers_and_wait();
    window->show();
    QCoreApplication::processEvents();
    return window;
}

}  // namespace bench
