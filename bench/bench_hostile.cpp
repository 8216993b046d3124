// Hostile input at full size: what each attack costs in memory and time now that every
// download has a size and a deadline and every text a length. One round per case (each is
// seconds long); figures in the counters.
// Run: bench_hostile --benchmark_counters_tabular=true

#include "app/config_manager.h"
#include "app/paths.h"
#include "epg/epg_manager.h"
#include "http_server.h"
#include "playlists/m3u_parser.h"
#include "proc_memory.h"
#include "playlists/playlist_download_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <zlib.h>

#include <string>
#include <thread>

namespace {

using benchmem::peak_extra_mb;
using benchmem::reset_peak;
using benchmem::status_kb;

using testsupport::TestHttpServer;

bool write_sized(const QString& path, qint64 size, const QByteArray& head, char fill)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(head);
    const QByteArray block(1 << 20, fill);
    for (qint64 left = size - head.size(); left > 0; left -= block.size())
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    return true;
}

// A server that would send 5 GB as a playlist: the fetch ends at the 512 MB limit.
void BM_RemotePlaylistOf5GB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.m3u"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(qint64(5) << 30);  // sparse: costs no disk
    }
    TestHttpServer server;
    testsupport::TestResponse r;
    r.file_path = path;
    r.content_type = "audio/x-mpegurl";
    r.send_content_length = false;  // no early refusal: the body is read up to the limit
    server.route("/huge.m3u", r);
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const auto result = m3u_parser::parse_m3u(server.url(QStringLiteral("/huge.m3u")));
        state.counters["give_up_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        benchmark::DoNotOptimize(result.channels.size());
    }
}
BENCHMARK(BM_RemotePlaylistOf5GB)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 MB without a line break: every byte is looked at a bounded number of times.
void BM_LocalPlaylistWithoutLineBreaks(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one-line.m3u"));
    write_sized(path, qint64(200) << 20, "#EXTM3U ", 'x');
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        const auto result = m3u_parser::parse_m3u(path);
        state.counters["parse_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        benchmark::DoNotOptimize(result.channels.size());
    }
}
BENCHMARK(BM_LocalPlaylistWithoutLineBreaks)->Iterations(1)->Unit(benchmark::kMillisecond);

// The window closes while a large local playlist is being read: time from the stop
// request to the end of the loader's thread.
void BM_StopDuringLocalParse(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.m3u"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block;
        for (int i = 0; i < 1000; ++i)
            block += "#EXTINF:-1 tvg-id=\"c" + QByteArray::number(i) + "\" group-title=\"G\",Channel "
                     + QByteArray::number(i) + "\nhttp://stream.example.test/live/u/p/" + QByteArray::number(i) + ".ts\n";
        while (f.size() < (qint64(300) << 20))
            f.write(block);
    }
    for (auto _ : state) {
        PlaylistDownloadWorker worker(path);
        worker.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the parse
        QElapsedTimer clock;
        clock.start();
        worker.request_stop();
        worker.wait();
        state.counters["exit_ms"] = double(clock.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_StopDuringLocalParse)->Iterations(1)->Unit(benchmark::kMillisecond);

// A guide whose one title is 100 MB long: the import keeps 1 KB of it.
void BM_GuideWithHugeTitle(benchmark::State& state)
{
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    QDir().mkpath(epg_manager::cache_dir_path());
    {
        QFile f(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml")));
        f.open(QIODevice::WriteOnly);
        f.write("<tv><programme start=\"20300101120000\" stop=\"20300101130000\" channel=\"c\"><title>");
        const QByteArray block(1 << 20, 't');
        for (int i = 0; i < 100; ++i)
            f.write(block);
        f.write("</title><desc>d</desc></programme></tv>");
    }
    epg_manager::init_db();
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS");
        QElapsedTimer clock;
        clock.start();
        epg_manager::load_epg_cache();
        state.counters["import_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["peak_extra_MB"] = peak_extra_mb(before);
        const auto schedule = epg_manager::get_schedule(QStringLiteral("c"), QStringLiteral("C"));
        state.counters["title_bytes"] = schedule.isEmpty() ? -1.0 : double(schedule.front().title.toUtf8().size());
    }
}
BENCHMARK(BM_GuideWithHugeTitle)->Iterations(1)->Unit(benchmark::kMillisecond);

// gzip of head + `count` times `block` + tail, without the whole text in memory.
QByteArray gzip_stream(const QByteArray& head, const QByteArray& block, int count, const QByteArray& tail)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    char buf[1 << 16];
    auto feed = [&](const QByteArray& data, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (int i = 0; i < count; ++i)
        feed(block, Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A 1 MB gzip guide that would expand to 1 GB, as a .gz file and as Content-Encoding.
void gzip_bomb(benchmark::State& state, bool as_encoding)
{
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    const QByteArray programme = "<programme start=\"20300101120000\" stop=\"20300101130000\" channel=\"c\">"
                                 "<title>Bomb</title></programme>";
    const QByteArray block = programme.repeated((1 << 20) / programme.size());
    const QByteArray gz = gzip_stream(QByteArray("<tv>"), block, 1024, QByteArray("</tv>"));
    TestHttpServer server;
    testsupport::TestResponse r;
    if (as_encoding) {
        // The server compresses on the fly; its copy of the body is what it sends.
        r.body = gz;
        r.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        server.route("/guide.xml", r);
    } else {
        server.serve_bytes("/guide.xml.gz", gz, "application/gzip");
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        epg_manager::download_epg(server.url(as_encoding ? QStringLiteral("/guide.xml") : QStringLiteral("/guide.xml.gz")));
        state.counters["give_up_s"] = double(clock.elapsed()) / 1000.0;
        state.counters["gz_MB"] = double(gz.size()) / 1e6;
        state.counters["cache_left_MB"] =
            double(QFileInfo(QDir(epg_manager::cache_dir_path()).filePath(QStringLiteral("cache_0.xml"))).size()) / 1e6;
    }
}
void BM_GzipBombFile(benchmark::State& state) { gzip_bomb(state, false); }
void BM_GzipBombEncoding(benchmark::State& state) { gzip_bomb(state, true); }
BENCHMARK(BM_GzipBombFile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipBombEncoding)->Iterations(1)->Unit(benchmark::kMillisecond);

// config.json with 200,000 favourites (about 26 MB): one row's favourite check, and one
// click on a star (add, then remove).
void BM_ConfigWith200kFavourites(benchmark::State& state)
{
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    AppConfig doc = config_manager::default_config();
    for (int i = 0; i < 200000; ++i)
        doc["favorites"].push_back({{"name", "Kênh Truyền Hình Việt Nam " + std::to_string(i) + " HD"},
                                    {"url", "http://stream.example.test:8080/live/user123/pass456/" + std::to_string(i)
                                                + ".ts"}});
    config_manager::save_config(doc);
    doc = AppConfig();
    state.counters["file_MB"] = double(QFileInfo(config_manager::config_path()).size()) / 1e6;
    config_manager::is_favorite(QStringLiteral("warm-up"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the file's clock tick
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        int found = 0;
        for (int i = 0; i < 1000; ++i)
            found += config_manager::is_favorite(
                QStringLiteral("http://stream.example.test:8080/live/user123/pass456/%1.ts").arg(i * 199));
        state.counters["is_favorite_us"] = double(clock.nsecsElapsed()) / 1000.0 / 1000.0;
        benchmark::DoNotOptimize(found);
        clock.restart();
        config_manager::add_favorite(QStringLiteral("New"), QStringLiteral("http://new"));
        config_manager::remove_favorite(QStringLiteral("http://new"));
        state.counters["star_click_ms"] = double(clock.nsecsElapsed()) / 2e6;
        clock.restart();
        const AppConfig copy = config_manager::load_config();
        state.counters["load_config_ms"] = double(clock.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_ConfigWith200kFavourites)->Iterations(1)->Unit(benchmark::kMillisecond);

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
