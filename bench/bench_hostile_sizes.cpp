// Hostile sizes, each at two sizes ten times apart: the work grows at most linearly with
// the input (a tenfold input takes about tenfold time or less), and the close waits for
// none of it. One round per size; figures in the counters.
// Run: bench_hostile_sizes --benchmark_counters_tabular=true

#include "app/config_manager.h"
#include "app/paths.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"
#include "http_server.h"
#include "playlists/m3u_parser.h"
#include "playlists/playlist_download_worker.h"
#include "proc_memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using benchmem::peak_extra_mb;
using benchmem::reset_peak;
using benchmem::status_kb;
using testsupport::TestHttpServer;

QByteArray many_headers_line(qint64 count)
{
    QByteArray line = "#EXTHTTP:{";
    for (qint64 i = 0; i < count; ++i)
        line += (i ? ",\"X-H" : "\"X-H") + QByteArray::number(i) + "\":\"v\"";
    return line + "}\n";
}

// One #EXTHTTP line with N header names, and an address with N headers after "|", for 1,000
// channels: load time, then the time from a stop request to the end of the loader.
void BM_ManyHeaderNames(benchmark::State& state)
{
    const qint64 names = state.range(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("headers.m3u"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#EXTM3U\n");
        const QByteArray line = many_headers_line(names);
        QByteArray suffix;
        for (qint64 i = 0; i < names; ++i)
            suffix += "&X-S" + QByteArray::number(i) + "=v";
        for (int c = 0; c < 50; ++c) {
            f.write("#EXTINF:-1,C" + QByteArray::number(c) + "\n");
            f.write(line);
            f.write("http://s/" + QByteArray::number(c) + "|User-Agent=a" + suffix + "\n");
        }
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto result = m3u_parser::parse_m3u(path);
        state.counters["load_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["headers_kept"] = result.channels.isEmpty() ? -1 : double(result.channels[0].details().http_headers.size());
        PlaylistDownloadWorker worker(path);
        worker.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock.restart();
        worker.request_stop();
        worker.wait();
        state.counters["close_ms"] = double(clock.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_ManyHeaderNames)->Arg(6000)->Arg(60000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A guide channel with N display names: import time, and the guide read back at a later
// start (the snapshot that matching uses).
void BM_GuideChannelWithManyNames(benchmark::State& state)
{
    const qint64 names = state.range(0);
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    QDir().mkpath(epg_manager::cache_dir_path());
    {
        QFile f(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml")));
        f.open(QIODevice::WriteOnly);
        f.write("<tv><channel id=\"c\">");
        for (qint64 i = 0; i < names; ++i)
            f.write("<display-name>Name " + QByteArray::number(i) + "</display-name>");
        f.write("</channel><programme start=\"20300101120000\" stop=\"20300101130000\" channel=\"c\">"
                "<title>T</title></programme></tv>");
    }
    epg_manager::init_db();
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        epg_manager::load_epg_cache();
        state.counters["import_s"] = double(clock.elapsed()) / 1000.0;
        clock.restart();
        epg_manager::detail::publish_snapshot();
        state.counters["read_back_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
    }
}
BENCHMARK(BM_GuideChannelWithManyNames)->Arg(20000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A remote playlist whose one channel name is N MB: time and memory of the load.
void BM_RemoteHugeChannelName(benchmark::State& state)
{
    const qint64 mb = state.range(0);
    QByteArray body = "#EXTM3U\n#EXTINF:-1,";
    body += QByteArray(mb << 20, 'n');
    body += "\nhttp://s/1\n#EXTINF:-1,After\nhttp://s/2\n";
    TestHttpServer server;
    server.serve_bytes("/huge.m3u", body, "audio/x-mpegurl");
    body = QByteArray();
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const auto result = m3u_parser::parse_m3u(server.url(QStringLiteral("/huge.m3u")));
        state.counters["load_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        state.counters["name_bytes"] = result.channels.isEmpty() ? -1 : double(result.channels[0].name.toUtf8().size());
    }
}
BENCHMARK(BM_RemoteHugeChannelName)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// A Latin-1 playlist of N MB (long accented names, one channel per 64 KB, so that the
// channel list itself stays small): memory of the decode beyond the body.
void BM_RemoteLatin1Playlist(benchmark::State& state)
{
    const qint64 mb = state.range(0);
    QByteArray body = "#EXTM3U\n";
    const QByteArray one = "#EXTINF:-1 group-title=\"D\xe9j\xe0 vu\",Cha\xeene " + QByteArray(64 * 1024, '\xe9')
                           + "\nhttp://s/x.ts\n";
    while (body.size() < (mb << 20))
        body += one;
    const qint64 channels = body.count("#EXTINF");
    TestHttpServer server;
    server.serve_bytes("/latin1.m3u", body, "audio/x-mpegurl; charset=iso-8859-1");
    body = QByteArray();
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const auto result = m3u_parser::parse_m3u(server.url(QStringLiteral("/latin1.m3u")));
        state.counters["load_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        state.counters["channels_ok"] = result.channels.size() == channels ? 1 : 0;
    }
}
BENCHMARK(BM_RemoteLatin1Playlist)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// A config.json with N favourites (about 64 bytes each on disk): the first read, which the
// start does before the window exists (the newest 10,000 are parsed, the others only
// passed over), and a favourite added, which writes every entry back.
void BM_BigConfig(benchmark::State& state)
{
    const qint64 favourites = state.range(0);
    QTemporaryDir dir;  // a folder of its own: an earlier benchmark's folder is gone
    app::set_program_dir(dir.path());
    const QString path = config_manager::config_path();
    QFile::remove(path);
    {
        AppConfig doc = config_manager::default_config();
        for (qint64 i = 0; i < favourites; ++i) {
            AppConfig item = AppConfig::object();
            item["name"] = "Channel " + std::to_string(i);
            item["url"] = "http://127.0.0.1:9/live/" + std::to_string(i) + ".ts";
            doc["favorites"].push_back(std::move(item));
        }
        config_manager::save_config(doc);
    }
    // A different file, so the cached document is not used.
    QFile::rename(path, path + QStringLiteral(".big"));
    for (auto _ : state) {
        QFile::remove(path);
        QFile::copy(path + QStringLiteral(".big"), path);
        state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const AppConfig doc = config_manager::load_config();
        state.counters["read_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        state.counters["in_memory"] = double(doc["favorites"].size());
        clock.restart();
        config_manager::add_favorite(QStringLiteral("New"), QStringLiteral("http://127.0.0.1:9/new.ts"));
        state.counters["add_favourite_s"] = double(clock.elapsed()) / 1000.0;
        QFile saved(path);
        saved.open(QIODevice::ReadOnly);
        const AppConfig on_disk = AppConfig::parse(saved.readAll().toStdString());
        state.counters["all_kept"] = qint64(on_disk["favorites"].size()) == favourites + 1 ? 1 : 0;
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".big"));
}
BENCHMARK(BM_BigConfig)->Arg(50000)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
