// Films of an Xtream account with 100,000 entries: reading the list, filtering it, and in a
// real window the time until the grid's first placeholders show, the longest stall of the
// GUI thread while the grid scrolls from top to bottom, and the resident memory the
// catalogue and its grid add. Runs under X (bench/run starts an Xvfb).
#include "app/i18n.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "vod/vod_catalog.h"
#include "vod/vod_filter.h"
#include "vod/vod_grid.h"
#include "vod/vod_panel.h"

#include "gap_probe.h"
#include "http_server.h"
#include "proc_memory.h"
#include "quiet_report.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <iostream>
#include <thread>

namespace {

constexpr int kFilms = 100000;

QByteArray film_list()
{
    static const char* const words[] = {"Bão", "Tố", "Người", "Mùa", "Hè", "Night", "Shift", "Storm", "Dark",
                                        "Love", "Thành Phố", "Biển", "Last", "Run", "Ánh Sáng", "Home"};
    QByteArray out = "[";
    out.reserve(kFilms * 420);
    for (int i = 0; i < kFilms; ++i) {
        if (i)
            out += ',';
        const QString name = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(words[i % 16]),
                                                              QString::fromUtf8(words[(i / 16) % 16]))
                                 .arg(i);
        out += QStringLiteral("{\"num\":%1,\"name\":\"%2\",\"stream_type\":\"movie\",\"stream_id\":%3,"
                              "\"stream_icon\":\"http://127.0.0.1:9/posters/%3.jpg\",\"rating\":\"%4\","
                              "\"rating_5based\":%5,\"added\":\"%6\",\"is_adult\":\"0\",\"category_id\":\"%7\","
                              "\"container_extension\":\"mkv\",\"custom_sid\":\"\",\"direct_source\":\"\"}")
                   .arg(i)
                   .arg(name)
                   .arg(200000 + i)
                   .arg(double(i % 100) / 10.0)
                   .arg(double(i % 100) / 20.0)
                   .arg(1500000000 + i * 37)
                   .arg(i % 60)
                   .toUtf8();
    }
    return out + ']';
}

const QByteArray& list_body()
{
    static const QByteArray body = film_list();
    return body;
}

void BM_ReadFilmList(benchmark::State& state)
{
    for (auto _ : state) {
        auto list = vod::parse_items(list_body(), vod::Kind::Films);
        auto catalogue = vod::build_catalogue(vod::Kind::Films, std::move(list.items), {});
        benchmark::DoNotOptimize(catalogue);
    }
    state.counters["MB"] = double(list_body().size()) / 1e6;
}
BENCHMARK(BM_ReadFilmList)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FilterFilms(benchmark::State& state)
{
    auto list = vod::parse_items(list_body(), vod::Kind::Films);
    const auto catalogue = vod::build_catalogue(vod::Kind::Films, std::move(list.items), {});
    vod::FilterSpec spec;
    spec.search = state.range(0) == 0 ? QStringLiteral("bao to") : QStringLiteral("thanh pho 9");
    spec.category_id = state.range(0) == 2 ? QStringLiteral("7") : QString();
    spec.order = vod::SortOrder::Added;
    std::size_t found = 0;
    for (auto _ : state) {
        found = vod::filter_items(*catalogue, spec).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["listed"] = double(found);
}
BENCHMARK(BM_FilterFilms)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// What the catalogue alone holds once read (read on this thread, the answer freed).
double catalogue_mb()
{
    malloc_trim(0);
    const long before = benchmem::status_kb("VmRSS");
    vod::CatalogueSnapshot catalogue;
    std::thread reader([&] {
        const QByteArray body = film_list();
        auto list = vod::parse_items(body, vod::Kind::Films);
        catalogue = vod::build_catalogue(vod::Kind::Films, std::move(list.items), {});
    });
    reader.join();
    malloc_trim(0);
    const double mb = double(benchmem::status_kb("VmRSS") - before) / 1024.0;
    benchmark::DoNotOptimize(catalogue);
    return mb;
}

// The window part: a films view against a local server that answers with the list.
std::string window_figures()
{
    (void)list_body();  // the server's copy of the answer is not the program's memory
    testsupport::TestHttpServer server;
    server.route("/player_api.php", [](const testsupport::RecordedRequest& req) {
        testsupport::TestResponse r;
        r.content_type = "application/json";
        r.body = req.query_value(QStringLiteral("action")) == QLatin1String("get_vod_streams") ? list_body()
                                                                                                 : QByteArray("[]");
        return r;
    });
    VodPanel panel(vod::Kind::Films);
    panel.resize(560, 760);
    panel.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    benchmem::reset_peak();
    const long rss_before = benchmem::status_kb("VmRSS");

    panel.set_account({server.url(QString()), QStringLiteral("user"), QStringLiteral("pass")}, nullptr);
    QElapsedTimer clock;
    qint64 arrived_ms = -1, painted_ms = -1;
    long rss_arrived = 0;
    QObject::connect(&panel, &VodPanel::catalogue_shown, [&] {
        arrived_ms = clock.elapsed();
        malloc_trim(0);
        rss_arrived = benchmem::status_kb("VmRSS");
    });
    struct PaintWatch : QObject {
        qint64* painted;
        qint64* arrived;
        QElapsedTimer* clock;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && *arrived >= 0 && *painted < 0)
                *painted = clock->elapsed();
            return false;
        }
    } watch;
    watch.painted = &painted_ms;
    watch.arrived = &arrived_ms;
    watch.clock = &clock;
    qint64 arrived_at = 0;
    panel.grid()->viewport()->installEventFilter(&watch);
    clock.start();
    panel.open();
    while (painted_ms < 0 && clock.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (arrived_ms >= 0 && arrived_at == 0)
            arrived_at = arrived_ms;
    }
    // The worker ends (and lets go of the answer) soon after it has handed the list over.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    malloc_trim(0);
    const long rss_after = benchmem::status_kb("VmRSS");

    // The grid lays its items out in batches between events; scrolling starts once the
    // whole range is known. The GUI thread is watched meanwhile as well.
    bench::GapProbe probe;
    QScrollBar* bar = panel.grid()->verticalScrollBar();
    probe.start();
    QElapsedTimer layout_clock;
    layout_clock.start();
    int last_max = -1;
    QElapsedTimer stable;
    stable.start();
    while (layout_clock.elapsed() < 60000 && stable.elapsed() < 500) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (bar->maximum() != last_max) {
            last_max = bar->maximum();
            stable.restart();
        }
    }
    const qint64 layout_ms = layout_clock.elapsed() - 500;
    // Scrolling from top to bottom in 1,000 jumps, as a user dragging the bar.
    int steps = 0;
    const int step = std::max(bar->pageStep(), bar->maximum() / 1000);
    for (int v = 0; v <= bar->maximum() && steps < 2000; v += step, ++steps) {
        bar->setValue(v);
        QApplication::processEvents();
    }
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    probe.stop();

    std::ostringstream out;
    out << "films view, " << kFilms << " films (list " << list_body().size() / 1000 << " kB):\n"
        << "  open -> catalogue on the GUI thread (fetch + read on the worker): " << arrived_ms << " ms\n"
        << "  catalogue on the GUI thread -> first placeholders painted: " << (painted_ms - arrived_ms) << " ms\n"
        << "  whole grid laid out after " << layout_ms << " ms; then scrolling " << steps
        << " jumps to the bottom; longest GUI-thread gap over both " << probe.longest_s() * 1000 << " ms\n"
        << "  resident memory added by the catalogue and grid: " << double(rss_after - rss_before) / 1024.0
        << " MB (peak while reading " << benchmem::peak_extra_mb(rss_before) << " MB; "
        << double(rss_arrived - rss_before) / 1024.0 << " MB when the catalogue reached the GUI thread)\n"
        << "  rows in the grid: " << panel.model()->rowCount() << " (posters point at a closed local port: placeholders)\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    i18n::CURRENT_LANG = QStringLiteral("en");
    browser::init_logo_manager();
    bench::QuietStdout quiet;
    // The window first: nothing read before it has moved the allocator's thresholds.
    std::string figures = window_figures();
    figures += "  the catalogue alone, read on a thread of its own: " + std::to_string(catalogue_mb()) + " MB\n";
    const std::string report = bench::run_benchmarks(&argc, argv);
    quiet.restore(report + figures);
    browser::shutdown_logo_manager();
    return 0;
}
