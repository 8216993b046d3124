#include "epg/epg_download_worker.h"

#include "app/background.h"
#include "epg/epg_manager.h"

#include <chrono>
#include <mutex>

namespace {

// Held by the running guide update: two updates would delete and write the same cache
// files and load them into the same database.
std::timed_mutex& update_lock()
{
    static std::timed_mutex lock;
    return lock;
}

}  // namespace

EPGDownloadWorker::EPGDownloadWorker(const QString& address, QObject* parent)
    : QThread(parent), address_(address)
{
}

EPGDownloadWorker::~EPGDownloadWorker()
{
    stop();
    wait();
}

void EPGDownloadWorker::stop()
{
    stop_.store(true);
}

void EPGDownloadWorker::run()
{
    app::lower_thread_priority();
    std::unique_lock lock(update_lock(), std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(100))) {
        if (stop_.load())
            return;
    }
    bool loaded = false;
    app::run_guarded("Guide download", [&] {
        const bool downloaded = epg_manager::download_epg(address_, &stop_);
        // A download whose import failed is a failure too: the previous guide stays.
        loaded = downloaded && !stop_.load() && epg_manager::load_epg_cache(&stop_);
    });
    if (stop_.load())
        return;
    Q_EMIT finished(loaded);
}
