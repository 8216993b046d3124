// Playback: four screens playing four 720p streams at once (CPU use, frames dropped per
// minute per screen, how long the GUI thread is ever kept busy) and the time from
// loadfile to the first frame of one 720p stream. Streams come from a local HTTP server
// at real-time pace; video goes through libmpv's "gpu" output with software OpenGL.
// Runs under X (bench/run starts an Xvfb). V9X_BENCH_SECONDS sets the measured playing
// time of the four-screen run (default 60).
#include "app/i18n.h"
#include "app/paths.h"
#include "http_server.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <memory>

namespace {

constexpr int kStreamSeconds = 90;
constexpr int kDeferredStartMs = 600;  // play() waits this long before loadfile

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<testsupport::TestHttpServer> server;
    QString file;
};
Fixture* g_fixture = nullptr;

void serve_streams()
{
    const testsupport::Pacing pacing = testsupport::real_time_pacing(g_fixture->file, kStreamSeconds, 1.2);
    for (int i = 0; i < 4; ++i) {
        testsupport::TestResponse r;
        r.file_path = g_fixture->file;
        r.content_type = "video/mp2t";
        r.chunk_size = pacing.chunk_size;
        r.chunk_delay_ms = pacing.delay_ms;
        g_fixture->server->route(QByteArray("/live/") + QByteArray::number(i) + ".ts", r);
    }
    // The same stream as fast as the connection goes: libmpv's probing of a paced live stream
    // waits for about a second of it to arrive, which says nothing about the program.
    testsupport::TestResponse fast;
    fast.file_path = g_fixture->file;
    fast.content_type = "video/mp2t";
    g_fixture->server->route("/fast/0.ts", fast);
}

QString stream_url(int i) { return g_fixture->server->url(QStringLiteral("/live/%1.ts").arg(i)); }

// Runs the event loop until `done` holds (checked every 5 ms) or `limit_ms` passed;
// false on time-out. The loop sleeps between events, as the program's own does.
template <typename Pred>
bool spin_until(Pred done, int limit_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    bool finished = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            finished = true;
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return finished || done();
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the X server this process draws on (the parent shell's Xvfb child):
// with software OpenGL part of the drawing cost lands there. -1 when not found.
double xserver_cpu_seconds()
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(getppid()));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& pid : children.readAll().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        if (pid.trimmed().isEmpty() || !comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("Xvfb"))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        // utime and stime are fields 14 and 15 of the whole line.
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

qint64 dropped(const MpvWidget* w)
{
    return w->client()->get("frame-drop-count").toLongLong() + w->client()->get("decoder-frame-drop-count").toLongLong();
}

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Time this thread has spent ready to run but waiting for a core (from the scheduler's
// statistics; -1 where the kernel keeps none).
double thread_cpu_wait_ms()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toDouble() / 1e6 : -1;
}

// Watches the GUI thread. A 10 ms timer notes the longest gap between its ticks; the
// event dispatcher's wake-ups tell how long one pass of the loop kept the thread busy, and
// the thread's own CPU time in that pass tells work apart from waiting (for a lock, the X
// server, or a core the scheduler gave to another process).
class StallProbe {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            const double waited = thread_cpu_wait_ms();
            if (gap > longest_) {
                longest_ = gap;
                longest_waiting_ = waited - last_wait_;
            }
            last_wait_ = waited;
            over_50_ += gap > 60 ? 1 : 0;  // more than 50 ms late
        });
        auto* dispatcher = QAbstractEventDispatcher::instance();
        awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (!busy_) {
                busy_ = true;
                pass_.start();
                pass_cpu_ = thread_cpu_ms();
            }
        });
        block_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (!busy_)
                return;
            busy_ = false;
            const double wall = double(pass_.nsecsElapsed()) / 1e6;
            if (wall > longest_pass_) {
                longest_pass_ = wall;
                longest_pass_cpu_ = thread_cpu_ms() - pass_cpu_;
            }
        });
        clock_.start();
        timer_.start();
    }
    ~StallProbe()
    {
        QObject::disconnect(awake_);
        QObject::disconnect(block_);
    }
    double longest_block_ms() const { return double(std::max<qint64>(0, longest_ - 10)); }
    // Of the longest gap, the part the thread spent waiting for a core rather than busy or blocked.
    double longest_block_cpu_wait_ms() const { return longest_waiting_; }
    int blocks_over_50ms() const { return over_50_; }
    double longest_pass_ms() const { return longest_pass_; }
    double longest_pass_cpu_ms() const { return longest_pass_cpu_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    double last_wait_ = thread_cpu_wait_ms();
    double longest_waiting_ = 0;
    int over_50_ = 0;
    QMetaObject::Connection awake_, block_;
    bool busy_ = false;
    QElapsedTimer pass_;
    double pass_cpu_ = 0;
    double longest_pass_ = 0;
    double longest_pass_cpu_ = 0;
};

void first_frame(benchmark::State& state, const QString& url)
{
    MpvWidget screen;
    screen.resize(960, 540);
    screen.show();
    for (auto _ : state) {
        bool loaded = false;
        auto c = QObject::connect(screen.events(), &MpvSignals::file_loaded, [&] { loaded = true; });
        QElapsedTimer clock;
        clock.start();
        screen.play(url);
        if (!spin_until([&] { return loaded; }, 30000)) {
            state.SkipWithError("no first frame within 30 s");
            break;
        }
        state.SetIterationTime(double(clock.elapsed() - kDeferredStartMs) / 1000.0);
        QObject::disconnect(c);
        screen.stop();
        spin_until([&] { return screen.client()->get(player::prop::idle_active).toBool(); }, 10000);
    }
}
void BM_FirstFrame720p(benchmark::State& state) { first_frame(state, stream_url(0)); }
void BM_FirstFrame720pUnpaced(benchmark::State& state)
{
    first_frame(state, g_fixture->server->url(QStringLiteral("/fast/0.ts")));
}
BENCHMARK(BM_FirstFrame720p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstFrame720pUnpaced)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FourScreens720p(benchmark::State& state)
{
    const int configured = qEnvironmentVariableIntValue("V9X_BENCH_SECONDS");
    const int seconds = configured > 0 ? std::max(5, configured) : 60;
    for (auto _ : state) {
        QWidget window;
        window.resize(1400, 800);
        auto* grid = new QGridLayout(&window);
        grid->setContentsMargins(4, 4, 4, 4);
        grid->setSpacing(4);
        std::array<MpvWidget*, 4> screens{};
        std::array<qint64, 4> first_frame_ms{};
        QElapsedTimer since_play;
        QElapsedTimer creation;
        creation.start();
        const double create_cpu_before = thread_cpu_ms();
        for (int i = 0; i < 4; ++i) {
            auto* frame = new PlayerFrame(i, &window);
            screens[i] = new MpvWidget(frame);
            frame->set_player(screens[i]);
            grid->addWidget(frame, i / 2, i % 2);
            first_frame_ms[i] = -1;
            QObject::connect(screens[i]->events(), &MpvSignals::file_loaded, [&, i] {
                if (first_frame_ms[i] < 0)
                    first_frame_ms[i] = since_play.elapsed() - kDeferredStartMs;
            });
        }
        const double create_ms = double(creation.nsecsElapsed()) / 1e6 / 4.0;
        const double create_cpu_ms = (thread_cpu_ms() - create_cpu_before) / 4.0;
        window.show();
        const double start_cpu_before = thread_cpu_ms();
        StallProbe probe_start;
        since_play.start();
        for (int i = 0; i < 4; ++i)
            screens[i]->play(stream_url(i));
        if (!spin_until([&] { return std::all_of(first_frame_ms.begin(), first_frame_ms.end(), [](qint64 t) { return t >= 0; }); },
                        60000)) {
            state.SkipWithError("not every screen showed video within 60 s");
            break;
        }
        const double start_cpu_ms = thread_cpu_ms() - start_cpu_before;
        // Settle, then measure a steady stretch.
        spin_until([] { return false; }, 3000);
        std::array<qint64, 4> drops_before{};
        for (int i = 0; i < 4; ++i)
            drops_before[i] = dropped(screens[i]);
        StallProbe probe;
        const double cpu_before = cpu_seconds();
        const double x_before = xserver_cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        spin_until([] { return false; }, seconds * 1000);
        const double cpu = cpu_seconds() - cpu_before;
        const double x_cpu = x_before < 0 ? -1 : xserver_cpu_seconds() - x_before;
        const double minutes = double(wall.elapsed()) / 60000.0;

        double drops_sum = 0, drops_max = 0;
        for (int i = 0; i < 4; ++i) {
            const double per_min = double(dropped(screens[i]) - drops_before[i]) / minutes;
            drops_sum += per_min;
            drops_max = std::max(drops_max, per_min);
        }
        state.counters["cpu_pct_of_one_core"] = 100.0 * cpu / (minutes * 60.0);
        state.counters["xvfb_cpu_pct_of_one_core"] = x_cpu < 0 ? -1 : 100.0 * x_cpu / (minutes * 60.0);
        state.counters["create_ms_per_screen"] = create_ms;
        // The GUI thread's own CPU time: a figure that a busy machine does not blur.
        state.counters["create_cpu_ms_per_screen"] = create_cpu_ms;
        state.counters["gui_cpu_ms_until_all_playing"] = start_cpu_ms;
        state.counters["drops_per_min_avg"] = drops_sum / 4.0;
        state.counters["drops_per_min_max"] = drops_max;
        state.counters["first_frame_ms_max"] = double(*std::max_element(first_frame_ms.begin(), first_frame_ms.end()));
        state.counters["gui_block_ms_max"] = probe.longest_block_ms();
        state.counters["gui_blocks_over_50ms"] = probe.blocks_over_50ms();
        state.counters["gui_pass_ms_max"] = probe.longest_pass_ms();
        state.counters["gui_pass_cpu_ms"] = probe.longest_pass_cpu_ms();
        state.counters["gui_block_ms_max_at_start"] = probe_start.longest_block_ms();
        state.counters["gui_block_at_start_cpu_wait_ms"] = probe_start.longest_block_cpu_wait_ms();
        for (MpvWidget* s : screens)
            s->stop();
    }
}
BENCHMARK(BM_FourScreens720p)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Fixture fixture;
    g_fixture = &fixture;
    app::set_program_dir(fixture.dir.path());
    i18n::CURRENT_LANG = QStringLiteral("en");
    QString error;
    if (!player::load_libmpv(&error)) {
        std::fprintf(stderr, "libmpv: %s\n", qPrintable(error));
        return 1;
    }
    fixture.file = testsupport::media_file(testsupport::Media::Video720Ts, kStreamSeconds);
    if (fixture.file.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(testsupport::media_error()));
        return 1;
    }
    fixture.server = std::make_unique<testsupport::TestHttpServer>();
    serve_streams();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
