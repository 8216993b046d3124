// Channel browser with 100,000 channels: filtering without rows, building one batch of
// 150 rows in the real window (favourite test and programme on air from a guide of 2,000
// channels), and the resident memory of the program with the list shown.
// Runs under X (bench/run starts an Xvfb); console lines of the program are discarded.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "browser/channel_filter.h"
#include "browser/channel_row_pool.h"
#include "browser/logo_manager.h"
#include "browser/search_text.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"

#include "quiet_report.h"
#include "window_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kChannels = 100000;
constexpr int kGuideChannels = 2000;

// A playlist like a large Xtream Codes account: mixed Vietnamese and Latin names with
// quality marks, one address and one logo per channel, a few dozen groups.
ChannelList make_channels()
{
    static const char* const stems[] = {"VTV", "HTV", "Thời Sự", "Thể Thao", "Phim Truyện", "Ca Nhạc",
                                         "Sport", "News", "Movies", "Kids", "Đà Nẵng", "Hà Nội", "Cine",
                                         "Discovery", "Du Lịch", "Hoạt Hình"};
    static const char* const marks[] = {"", " HD", " FHD", " 4K", " 1080p", " 720", " UHD 60fps", " SD", " FHD 50FPS", ""};
    QRandomGenerator rng(42);
    ChannelList list;
    list.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        ChannelRecord r;
        const char* stem = stems[rng.bounded(int(std::size(stems)))];
        const char* mark = marks[rng.bounded(int(std::size(marks)))];
        r.name = QString::fromUtf8(stem) + u' ' + QString::number(i) + QString::fromUtf8(mark);
        r.url = QStringLiteral("http://provider.example.com:8080/live/user12345/pass67890/%1.ts").arg(100000 + i);
        r.logo = QStringLiteral("http://127.0.0.1:9/images/%1.png").arg(100000 + i);
        r.group = QStringLiteral("Group %1").arg(i % 40);
        r.tvg_id = QStringLiteral("ch%1.vn").arg(i);
        r.search_name = browser::clean_search_string(r.name);
        list.append(std::move(r));
    }
    return list;
}

QString xmltv_time(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(" +0000");
}

// A guide of 2,000 channels with three programmes each, one of them on air now.
void make_guide()
{
    epg_manager::init_db();
    QFile file(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml")));
    file.open(QIODevice::WriteOnly);
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
    const QDateTime now = QDateTime::currentDateTime();
    for (int c = 0; c < kGuideChannels; ++c) {
        // Every other channel of the playlist's first rows has a guide entry.
        const QByteArray id = "ch" + QByteArray::number(c * 2) + ".vn";
        xml += "<channel id=\"" + id + "\"><display-name>Channel " + QByteArray::number(c * 2) + "</display-name></channel>\n";
        for (int p = -1; p <= 1; ++p) {
            const QDateTime start = now.addSecs(p * 3600 - 1800);
            xml += "<programme start=\"" + xmltv_time(start).toUtf8() + "\" stop=\"" + xmltv_time(start.addSecs(3600)).toUtf8()
                   + "\" channel=\"" + id + "\"><title>Programme " + QByteArray::number(p + 1) + "</title></programme>\n";
        }
    }
    xml += "</tv>\n";
    file.write(xml);
    file.close();
    epg_manager::load_epg_cache();
}

void make_config()
{
    AppConfig cfg = config_manager::load_config();
    for (int i = 0; i < 20; ++i) {
        AppConfig ref;
        ref["name"] = "Favourite " + std::to_string(i);
        ref["url"] = "http://provider.example.com:8080/live/user12345/pass67890/" + std::to_string(100000 + i * 7) + ".ts";
        cfg["favorites"].push_back(ref);
        cfg["history"].push_back(ref);
    }
    config_manager::save_config(cfg);
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<V9XIPTVPlayer> window;
};

Fixture* g_fixture = nullptr;
long g_rss_window_kib = -1;  // the window shown, no channels yet
long g_rss_loaded_kib = -1;  // the 100,000 channels held by the window, not yet listed
long g_rss_listed_kib = -1;  // the list filtered and its first batch shown, before any benchmark

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

void BM_FilterChannels(benchmark::State& state)
{
    ChannelList channels = make_channels();
    browser::FilterCriteria criteria;
    criteria.query = QStringLiteral("vtv");
    criteria.group = criteria.all_groups_text = QStringLiteral("All");
    criteria.res_filter = QStringLiteral("fhd");
    criteria.sort_index = 1;
    const QHash<QString, bool> statuses;
    const QHash<QString, int> latencies;
    qsizetype found = 0;
    for (auto _ : state) {
        const ChannelList out = browser::filter_channel_list(channels, criteria, statuses, latencies);
        found = out.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["listed"] = double(found);
}
BENCHMARK(BM_FilterChannels)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_FilterChannelsNoSearchLatencySort(benchmark::State& state)
{
    ChannelList channels = make_channels();
    browser::FilterCriteria criteria;
    criteria.group = criteria.all_groups_text = QStringLiteral("All");
    criteria.sort_index = 2;
    QHash<QString, bool> statuses;
    QHash<QString, int> latencies;
    for (int i = 0; i < 300; ++i) {
        statuses.insert(channels[i].url, i % 3 != 0);
        latencies.insert(channels[i].url, 50 + i);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(browser::filter_channel_list(channels, criteria, statuses, latencies));
}
BENCHMARK(BM_FilterChannelsNoSearchLatencySort)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Lists of 150 channels as different filterings give them: every round shows other
// channels than the round before, with their own mix of badges, guide entries and stars.
QList<ChannelList> batch_lists(const ChannelList& channels)
{
    QList<ChannelList> lists;
    for (int k = 0; k < 8; ++k) {
        ChannelList list;
        // Slices from all over the playlist, some inside the guide's channels, some not.
        const qsizetype from = k % 2 == 0 ? k * 150 : 50000 + k * 1700;
        for (qsizetype i = from; i < from + 150; ++i)
            list.append(channels.at(i));
        lists.append(std::move(list));
    }
    return lists;
}

// Clears the list as a filtering clears it and gives it `records` to show. `fresh_rows`
// drops the rows the list keeps for reuse, so that every row is built anew.
void reset_list(V9XIPTVPlayer* window, const ChannelList& records, bool fresh_rows)
{
    window->channel_browser()->show_records_unfiltered(records);
    if (fresh_rows)
        window->channel_browser()->row_pool()->clear();
    // Rows of the last round go away now, not inside the timed part.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One round: the list cleared, then the next batch built.
void build_batches(benchmark::State& state, bool fresh_rows)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    const QList<ChannelList> lists = batch_lists(window->channel_browser()->channels());
    qsizetype round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_list(window, lists.at(round++ % lists.size()), fresh_rows);
        state.ResumeTiming();
        window->load_more_channels();
    }
    state.counters["rows"] = double(window->channel_browser()->channel_list()->count());
}

// The usual case: a filtering or a scroll after the first one, with released rows to fill.
void BM_BuildBatchOf150Rows(benchmark::State& state)
{
    build_batches(state, false);
}
BENCHMARK(BM_BuildBatchOf150Rows)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(10)->ReportAggregatesOnly(true);

// Scrolling on: the second batch of a list, asked for after the window idled once the
// first batch was shown (the rows it fills were built meanwhile).
void BM_NextBatchAfterIdle(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    const QList<ChannelList> lists = batch_lists(window->channel_browser()->channels());
    qsizetype round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_list(window, lists.at(round % lists.size()) + lists.at((round + 1) % lists.size()), true);
        ++round;
        window->load_more_channels();
        while (window->channel_browser()->row_pool()->size() < 150)
            QCoreApplication::processEvents();
        state.ResumeTiming();
        window->load_more_channels();
    }
    state.counters["rows"] = double(window->channel_browser()->channel_list()->count());
}
BENCHMARK(BM_NextBatchAfterIdle)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);

// The first batch of a session, or rows beyond those kept: every row built anew.
void BM_BuildBatchOf150NewRows(benchmark::State& state)
{
    build_batches(state, true);
}
BENCHMARK(BM_BuildBatchOf150NewRows)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ResidentMemoryWithList(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    for (auto _ : state) {
        window->filter_channels();
        QCoreApplication::processEvents();
    }
    state.counters["window_MiB"] = double(g_rss_window_kib) / 1024.0;
    state.counters["loaded_MiB"] = double(g_rss_loaded_kib) / 1024.0;
    state.counters["rss_MiB"] = double(g_rss_listed_kib) / 1024.0;
    state.counters["rss_now_MiB"] = double(rss_kib()) / 1024.0;
    state.counters["channels"] = double(window->channel_browser()->channels().size());
    state.counters["rows_kept"] = double(window->channel_browser()->row_pool()->size());
    state.counters["rows"] = double(window->channel_browser()->channel_list()->count());
}
BENCHMARK(BM_ResidentMemoryWithList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    bench::QuietStdout quiet;

    QApplication app(argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    bench::prepare_program(fixture.dir.path());
    make_config();
    make_guide();

    fixture.window = bench::show_window();
    g_rss_window_kib = rss_kib();
    fixture.window->channel_browser()->set_channels(make_channels());
    g_rss_loaded_kib = rss_kib();
    fixture.window->filter_channels();
    // The window idles: the rows of the next batch are built ahead and count too.
    QElapsedTimer idle;
    idle.start();
    while (fixture.window->channel_browser()->row_pool()->size() < 150 && idle.elapsed() < 30000)
        QCoreApplication::processEvents();
    g_rss_listed_kib = rss_kib();

    if (!quiet.restore(bench::run_benchmarks(&argc, argv)))
        return 1;

    fixture.window->close();
    fixture.window.reset();
    return 0;
}
