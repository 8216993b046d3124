// Loading a 100,000-channel M3U file in the running window: the longest time the GUI
// thread goes without serving a 10 ms timer, from the load's start until the channel list
// shows the playlist's first rows. Runs under X (bench/run starts an Xvfb).
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"

#include "gap_probe.h"
#include "quiet_report.h"
#include "window_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kChannels = 100000;

// Realistic lines: Vietnamese names with quality marks, logos, groups, some options. The
// header's guide address is a closed local port, so the guide update fails at once.
QByteArray make_playlist()
{
    const QStringList groups = {"Việt Nam | Thời Sự", "Thể Thao", "Phim Truyện", "Âm Nhạc", "Thiếu Nhi",
                                "Khoa Học - Khám Phá", "Tin Tức Quốc Tế", "Giải Trí Tổng Hợp"};
    const QStringList names = {"Kênh Truyền Hình Việt Nam", "Thời Sự Đặc Biệt", "Bóng Đá Trực Tiếp",
                               "Phim Hành Động Hấp Dẫn", "Ca Nhạc Tổng Hợp", "Hoạt Hình Thiếu Nhi",
                               "Khám Phá Thế Giới", "Truyền Hình Địa Phương"};
    QByteArray out = "#EXTM3U url-tvg=\"http://127.0.0.1:9/guide.xml\"\n";
    out.reserve(qsizetype(kChannels) * 240);
    for (int i = 0; i < kChannels; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray name = names[i % names.size()].toUtf8() + ' ' + n + (i % 3 == 0 ? " FHD" : " HD");
        out += "#EXTINF:-1 tvg-id=\"channel" + n + ".vn\" tvg-logo=\"http://127.0.0.1:9/logo/" + n
               + ".png\" group-title=\"" + groups[i % groups.size()].toUtf8() + "\"," + name + "\n";
        if (i % 10 == 0)
            out += "#EXTVLCOPT:http-user-agent=Mozilla/5.0\n";
        out += "http://127.0.0.1:9/live/user123/pass456/" + n + ".ts\n";
    }
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    QString playlist;
    std::unique_ptr<V9XIPTVPlayer> window;
};

Fixture* g_fixture = nullptr;

void BM_GuiGapDuringPlaylistLoad(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    bench::GapProbe probe;
    double worst_ms = 0;
    double load_ms = 0;
    for (auto _ : state) {
        probe.start();
        // The window's own load: worker thread, then the list, the groups and the first rows.
        window->load_playlist(g_fixture->playlist);
        while (window->playlist_loading() || window->channel_browser()->channel_list()->count() < 150)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        probe.stop();
        state.SetIterationTime(probe.longest_s());
        worst_ms = std::max(worst_ms, probe.longest_s() * 1e3);
        load_ms = probe.elapsed_s() * 1e3;
    }
    state.counters["worst_gap_ms"] = worst_ms;
    state.counters["last_load_ms"] = load_ms;
    state.counters["channels"] = double(window->channel_browser()->channels().size());
}
// The reported time is the longest gap between ticks in each load.
BENCHMARK(BM_GuiGapDuringPlaylistLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    bench::QuietStdout quiet;

    QApplication app(argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    bench::prepare_program(fixture.dir.path());
    fixture.playlist = fixture.dir.filePath(QStringLiteral("big.m3u"));
    {
        QFile file(fixture.playlist);
        if (!file.open(QIODevice::WriteOnly) || file.write(make_playlist()) < 0)
            return 1;
    }

    fixture.window = bench::show_window();

    if (!quiet.restore(bench::run_benchmarks(&argc, argv)))
        return 1;

    fixture.window->close();
    fixture.window.reset();
    return 0;
}
