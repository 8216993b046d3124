#include "app/background.h"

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

void release_in_background(std::shared_ptr<const void> doomed)
{
    if (doomed.use_count() != 1)
        return;  // still shared (or empty): dropping it here frees nothing
    QThreadPool::globalInstance()->start([doomed = std::move(doomed)]() mutable { doomed.reset(); });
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

}  // namespace app
