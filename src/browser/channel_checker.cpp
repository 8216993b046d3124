#include "browser/channel_checker.h"

#include "app/background.h"
#include "net/http_client.h"
#include "player/player_text.h"
#include "playlists/stream_headers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>

namespace browser {
namespace {

const QByteArray kUserAgent = QByteArray(player::kDefaultUserAgent);

net::HttpRequest probe_request(const QString& url, int timeout_ms, const std::atomic<bool>* stop)
{
    net::HttpRequest request(url);
    request.set_header("User-Agent", kUserAgent);
    // A stream that wants its playlist's headers answers the probe only with them.
    stream_headers::set_on(request, stream_headers::headers_for(url));
    request.set_timeouts(timeout_ms);
    request.deadline_ms = timeout_ms;  // also for a server that dribbles its headers
    request.follow_redirects = true;
    request.stop = stop;
    return request;
}

int elapsed_ms(const QElapsedTimer& timer)
{
    return int(timer.nsecsElapsed() / 1000000);  // whole milliseconds, fractions dropped
}

// Single checks that run now, and the flag that aborts them at shutdown.
std::atomic<bool> g_abort_single{false};
QMutex g_single_mutex;
QSet<SingleChecker*>& running_singles()
{
    static auto* set = new QSet<SingleChecker*>();  // never destroyed: used at exit
    return *set;
}

}  // namespace

ProbeResult probe_channel(const QString& url, int timeout_ms, const std::atomic<bool>* stop)
{
    QElapsedTimer timer;  // monotonic
    timer.start();
    const net::HttpResponse head = net::http_head(probe_request(url, timeout_ms, stop));
    if (head.completed())
        return {head.status > 0 && head.status < 400, elapsed_ms(timer)};
    if (head.error == net::HttpError::Aborted)
        return {false, -1, true};

    timer.restart();
    const net::HttpResponse get = net::http_get_headers(probe_request(url, timeout_ms, stop));
    if (get.completed())
        return {get.status > 0 && get.status < 400, elapsed_ms(timer)};
    return {false, -1, get.error == net::HttpError::Aborted};
}

void shutdown_single_checkers()
{
    g_abort_single.store(true);
    QSet<SingleChecker*> running;
    {
        QMutexLocker lock(&g_single_mutex);
        running = running_singles();
    }
    // An aborted probe returns within about 100 ms; the objects delete themselves later
    // (or are reclaimed with the process).
    for (SingleChecker* checker : std::as_const(running))
        checker->wait(5000);
}

int running_single_checkers()
{
    QMutexLocker lock(&g_single_mutex);
    return int(running_singles().size());
}

}  // namespace browser

// ---- ChannelChecker ----

ChannelChecker::ChannelChecker(const ChannelList& list, QObject* parent)
    : QThread(parent), channels(list)
{
}

ChannelChecker::~ChannelChecker()
{
    stop();
    wait();
}

void ChannelChecker::stop()
{
    running.store(false);
    _abort_probe.store(true);
}

void ChannelChecker::run()
{
    app::run_guarded("Channel check", [&] {
        QSet<QString> probed;
        for (const ChannelRecord& channel : std::as_const(channels)) {
            if (!running.load())
                return;
            if (channel.url.isEmpty() || probed.contains(channel.url))
                continue;
            probed.insert(channel.url);
            const browser::ProbeResult r =
                browser::probe_channel(channel.url, browser::kBulkProbeTimeoutMs, &_abort_probe);
            if (r.aborted)
                return;
            Q_EMIT status_updated(channel.url, r.reachable, r.latency_ms);
            // The pause between probes, cut short by stop().
            for (int waited = 0; waited < 100 && running.load(); waited += 10)
                QThread::msleep(10);
        }
    });
}

// ---- SingleChecker ----

SingleChecker::SingleChecker(const QString& address, QObject* parent)
    : QThread(parent), url(address)
{
}

void SingleChecker::start()
{
    static const bool hooked = [] {
        // Runs while the application object is destroyed: no probe outlives it.
        qAddPostRoutine(browser::shutdown_single_checkers);
        return true;
    }();
    Q_UNUSED(hooked);
    {
        QMutexLocker lock(&browser::g_single_mutex);
        browser::running_singles().insert(this);
    }
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    QThread::start();
}

void SingleChecker::run()
{
    app::run_guarded("Channel check", [&] {
        const browser::ProbeResult r =
            browser::probe_channel(url, browser::kSingleProbeTimeoutMs, &browser::g_abort_single);
        if (!r.aborted)
            Q_EMIT result(r.reachable, r.latency_ms);
    });
    QMutexLocker lock(&browser::g_single_mutex);
    browser::running_singles().remove(this);
}
