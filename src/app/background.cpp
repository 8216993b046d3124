#include "app/background.h"

#include "app/console.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QThread>
#else
#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// One thread of low priority: freeing a playlist's structures is never urgent, and at the
// normal priority it takes a core from the GUI thread just when that one takes the new
// playlist in.
QThreadPool& release_pool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(10000);
        // Whatever is still being freed is finished with the application object, as the
        // global pool is.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { release_pool().waitForDone(); });
        return p;
    }();
    return *pool;
}

}  // namespace

void release_in_background(std::shared_ptr<const void> doomed)
{
    if (doomed.use_count() != 1)
        return;  // still shared (or empty): dropping it here frees nothing
    release_pool().start([doomed = std::move(doomed)]() mutable {
        static thread_local bool lowered = false;
        if (!lowered) {
            lower_thread_priority();
            lowered = true;
        }
        doomed.reset();
    });
}

void lower_thread_priority()
{
#ifdef Q_OS_WIN
    QThread::currentThread()->setPriority(QThread::LowPriority);
#else
    // On Linux the nice value belongs to the thread, and new threads inherit it. Failing is
    // harmless: the work then simply runs at the normal priority.
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, self, std::min(current + 10, 19));
#endif
}

void report_worker_failure(const char* what, const char* reason) noexcept
{
    try {
        console_line(QStringLiteral("[-] %1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(reason)));
    } catch (...) {
        // Not even the line could be made: the work has ended all the same.
    }
}

}  // namespace app
