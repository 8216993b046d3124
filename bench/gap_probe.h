#pragma once
// Watches the GUI thread from inside: a 10 ms timer notes the longest gap between its
// ticks, that is the longest time the thread served no event.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace bench {

class GapProbe {
public:
    GapProbe()
    {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(10);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { note(); });
    }

    void start()
    {
        longest_ = 0;
        over_100_ = 0;
        last_tick_ = 0;
        clock_.start();
        ticker_.start();
    }
    // Ends a round; the time since the last tick counts as a gap too.
    void stop()
    {
        ticker_.stop();
        note();
    }

    double longest_s() const { return double(longest_) / 1e9; }
    int gaps_over_100ms() const { return over_100_; }
    double elapsed_s() const { return double(clock_.nsecsElapsed()) / 1e9; }

private:
    void note()
    {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - last_tick_;
        longest_ = std::max(longest_, gap);
        over_100_ += gap > 110'000'000 ? 1 : 0;  // a tick more than 100 ms late
        last_tick_ = now;
    }

    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 last_tick_ = 0;
    qint64 longest_ = 0;
    int over_100_ = 0;
};

}  // namespace bench
