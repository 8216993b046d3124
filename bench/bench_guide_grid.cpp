// The TV guide grid over a list of 100,000 channels and a stored guide of 1,000,000
// programmes (2,000 guide channels, three days): opening the view, one frame, one scroll
// step with its reads, the GUI thread's longest gap while scrolling through every channel,
// and the memory the view adds. Runs under X (bench/run starts an Xvfb). The view is built
// while the window is idle, as the program does; V9X_BENCH_OPEN_COLD=1 opens it before that.
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_grid_canvas.h"
#include "epg/guide_grid_view.h"

#include "gap_probe.h"
#include "proc_memory.h"
#include "quiet_report.h"
#include "window_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <sqlite3.h>

#include <memory>

#include <time.h>

namespace {

constexpr int kChannels = 100000;
constexpr int kGuideChannels = 2000;
constexpr int kProgrammesPerChannel = 500;  // 1,000,000 programmes over three days
constexpr qint64 kSpan = 3 * 86400;

ChannelList make_channels()
{
    static const char* const stems[] = {"VTV", "HTV", "Thời Sự", "Thể Thao", "Phim Truyện", "Ca Nhạc",
                                         "Sport", "News", "Movies", "Kids", "Đà Nẵng", "Hà Nội"};
    ChannelList list;
    list.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        ChannelRecord r;
        r.name = QString::fromUtf8(stems[i % std::size(stems)]) + u' ' + QString::number(i);
        r.url = QStringLiteral("http://127.0.0.1:9/live/u/p/%1.ts").arg(i);
        r.group = QStringLiteral("Group %1").arg(i % 40);
        // Half of the channels have a guide channel.
        r.tvg_id = QStringLiteral("ch%1.vn").arg(i % (kGuideChannels * 2));
        list.append(std::move(r));
    }
    return list;
}

// The guide written straight into the database, as an import leaves it.
bool fill_guide()
{
    QString error;
    epg_manager::DbConnection db = epg_manager::get_db_conn(&error);
    if (!db)
        return false;
    epg_manager::exec(db.get(), "BEGIN", &error);
    epg_manager::Statement p(db.get(),
                             "INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)",
                             &error);
    epg_manager::Statement c(db.get(), "INSERT INTO guide_channels (channel_id, display_name) VALUES (?1, ?2)",
                             &error);
    if (!p || !c)
        return false;
    const qint64 first = QDateTime::currentSecsSinceEpoch() - 86400;
    const qint64 length = kSpan / kProgrammesPerChannel;
    const QByteArray desc = QByteArray("Bản tin thời sự, thể thao và thời tiết trong ngày, phát lại các sự kiện nổi bật.");
    for (int ch = 0; ch < kGuideChannels; ++ch) {
        const QByteArray id = "ch" + QByteArray::number(ch * 2) + ".vn";
        const QByteArray name = "Kênh " + QByteArray::number(ch * 2);
        sqlite3_reset(c.get());
        sqlite3_bind_text(c.get(), 1, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(c.get(), 2, name.constData(), int(name.size()), SQLITE_STATIC);
        sqlite3_step(c.get());
        for (int i = 0; i < kProgrammesPerChannel; ++i) {
            const QByteArray title = "Chương trình " + QByteArray::number(i) + " của kênh " + QByteArray::number(ch);
            const qint64 start = first + qint64(i) * length + (ch % 7) * 60;
            sqlite3_reset(p.get());
            sqlite3_bind_text(p.get(), 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(p.get(), 2, start);
            sqlite3_bind_int64(p.get(), 3, start + length);
            sqlite3_bind_text(p.get(), 4, title.constData(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(p.get(), 5, desc.constData(), int(desc.size()), SQLITE_STATIC);
            if (sqlite3_step(p.get()) != SQLITE_DONE)
                return false;
        }
    }
    return epg_manager::exec(db.get(), "COMMIT", &error);
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<V9XIPTVPlayer> window;
    long rss_without_view_kb = 0;
    // The GUI thread's longest stop while the window built the view ahead (0 when cold).
    double prepare_gap_s = 0;
};

Fixture* g_fixture = nullptr;

GuideGridCanvas* canvas() { return g_fixture->window->guide_grid()->canvas(); }

void press(QWidget* target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// CPU seconds the calling (GUI) thread has used: the machine may be busy with other work.
double thread_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Opening the view until its first frame is painted: the first opening (with the view built
// while the window was idle, unless V9X_BENCH_OPEN_COLD is set) and the later ones.
void BM_OpenView(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    state.counters["built_ahead"] = window->guide_grid() != nullptr && window->guide_grid()->prepared() ? 1 : 0;
    int n = 0;
    double later_wall = 0;
    double later_cpu = 0;
    for (auto _ : state) {
        window->close_guide_grid();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        const double cpu_before = thread_cpu_s();
        window->toggle_guide_grid();
        canvas()->viewport()->repaint();
        const double s = double(t.nsecsElapsed()) / 1e9;
        const double cpu = thread_cpu_s() - cpu_before;
        state.SetIterationTime(s);
        if (n++ == 0) {
            state.counters["first_ms"] = s * 1000;
            state.counters["first_cpu_ms"] = cpu * 1000;
        } else {
            later_wall += s;
            later_cpu += cpu;
        }
    }
    if (n > 1) {
        state.counters["later_ms"] = later_wall * 1000 / (n - 1);
        state.counters["later_cpu_ms"] = later_cpu * 1000 / (n - 1);
    }
    state.counters["prepare_gap_ms"] = g_fixture->prepare_gap_s * 1000;
}
BENCHMARK(BM_OpenView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PaintFrame(benchmark::State& state)
{
    if (!g_fixture->window->guide_grid_open())
        g_fixture->window->toggle_guide_grid();
    for (auto _ : state)
        canvas()->viewport()->repaint();
}
BENCHMARK(BM_PaintFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One step (a key or the wheel) to rows not seen before, until its frame is painted,
// reads included.
void BM_ScrollStep(benchmark::State& state)
{
    const bool wheel = state.range(0) == 1;
    if (!g_fixture->window->guide_grid_open())
        g_fixture->window->toggle_guide_grid();
    GuideGridCanvas* grid = canvas();
    grid->verticalScrollBar()->setValue(0);
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (wheel) {
            const QPoint at(400, 300);
            QWheelEvent e(at, grid->viewport()->mapToGlobal(at), {}, {0, -120 * 4}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid->viewport(), &e);
        } else {
            press(grid, (++n % 8) == 0 ? Qt::Key_Right : Qt::Key_PageDown);
        }
        grid->viewport()->repaint();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (grid->verticalScrollBar()->value() >= grid->verticalScrollBar()->maximum())
            grid->verticalScrollBar()->setValue(0);
    }
    state.counters["chunks_read"] = double(grid->source().chunks_read());
    state.counters["chunks_held"] = grid->source().cached_chunks();
}
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// Scrolling quickly from the first channel to the last: a jump of a few screens every turn
// of the event loop, painted as the window paints; the longest time without serving a
// 10 ms timer, and the memory above the window without the view.
void BM_GapScrollingThroughAll(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    if (!window->guide_grid_open())
        window->toggle_guide_grid();
    GuideGridCanvas* grid = canvas();
    QScrollBar* bar = grid->verticalScrollBar();
    bench::GapProbe probe;
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        probe.start();
        const int step = std::max(1, bar->maximum() / 2000);
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + step);
            ++steps;
            QCoreApplication::processEvents();
        }
        probe.stop();
        state.SetIterationTime(probe.longest_s());
    }
    state.counters["steps"] = steps;
    state.counters["extra_peak_MB"] = benchmem::peak_extra_mb(g_fixture->rss_without_view_kb);
    state.counters["extra_rss_MB"] =
        double(benchmem::status_kb("VmRSS") - g_fixture->rss_without_view_kb) / 1024.0;
}
BENCHMARK(BM_GapScrollingThroughAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    bench::QuietStdout quiet;

    QApplication app(argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    bench::prepare_program(fixture.dir.path());
    if (!fill_guide() || !epg_manager::detail::publish_snapshot())
        return 1;

    fixture.window = bench::show_window(true);
    fixture.window->resize(1920, 1080);
    fixture.window->channel_browser()->set_channels(make_channels());
    fixture.window->filter_channels();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (qEnvironmentVariableIsEmpty("V9X_BENCH_OPEN_COLD")) {
        // The window builds the view once it has been idle after its start.
        bench::GapProbe probe;
        probe.start();
        QElapsedTimer waited;
        waited.start();
        while ((fixture.window->guide_grid() == nullptr || !fixture.window->guide_grid()->prepared())
               && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);  // the probe ticks
        probe.stop();
        fixture.prepare_gap_s = probe.longest_s();
    }
    benchmem::reset_peak();
    fixture.rss_without_view_kb = benchmem::status_kb("VmRSS");

    if (!quiet.restore(bench::run_benchmarks(&argc, argv)))
        return 1;

    fixture.window->close();
    fixture.window.reset();
    return 0;
}
