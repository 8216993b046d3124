#pragma once

#include "playlists/channel_record.h"

#include <QString>
#include <QThread>

#include <atomic>

namespace browser {

// Reachability and response time of one stream address.
struct ProbeResult {
    bool reachable = false;
    int latency_ms = -1;   // -1 when no answer came
    bool aborted = false;  // `stop` was raised: the outcome is unknown
};

// HEAD first; only when it gets no response at all, a GET that reads the status line and
// headers but no body. Any response decides: reachable when its status is below 400, with
// the time of the answering request in whole milliseconds on a monotonic clock.
// `timeout_ms` bounds the connection and each wait for data. `stop` (may be null) aborts.
ProbeResult probe_channel(const QString& url, int timeout_ms, const std::atomic<bool>* stop = nullptr);

inline constexpr int kBulkProbeTimeoutMs = 2000;
inline constexpr int kSingleProbeTimeoutMs = 3000;

}  // namespace browser

// Probes the channels one after another (the first occurrence of each address only), with
// a 100 ms pause after each probe, reporting every result.
class ChannelChecker : public QThread {
    Q_OBJECT

public:
    explicit ChannelChecker(const ChannelList& channels, QObject* parent = nullptr);
    // Stops and waits, so that the object can never be destroyed under its thread.
    ~ChannelChecker() override;

    ChannelList channels;
    std::atomic<bool> running{true};

    // Asks the run to end. A probe under way is aborted and not reported, so that whoever
    // waits for the thread (a new check, the window's close) never waits on a slow server.
    void stop();

private:
    std::atomic<bool> _abort_probe{false};

Q_SIGNALS:
    void status_updated(const QString& url, bool is_alive, int latency_ms);

protected:
    void run() override;
};

// Probes one address on a thread of its own and reports once. Deletes itself when its
// thread has ended. Checks still running when the application object goes away are
// aborted and waited for then.
class SingleChecker : public QThread {
    Q_OBJECT

public:
    explicit SingleChecker(const QString& url, QObject* parent = nullptr);

    const QString url;

    // Starts the thread; the object deletes itself after the thread has ended.
    void start();

Q_SIGNALS:
    void result(bool is_alive, int latency_ms);

protected:
    void run() override;
};

namespace browser {
// Aborts every running single check and waits for its thread (shutdown).
void shutdown_single_checkers();
// Number of single checks whose threads have not ended.
int running_single_checkers();
}  // namespace browser
