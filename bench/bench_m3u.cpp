// M3U reading speed on a large, realistic playlist (100,000 channels, about 23 MB).
// Run: bench_m3u --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include "playlists/m3u_parser.h"
#include "proc_memory.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

namespace {

using benchmem::peak_extra_mb;
using benchmem::reset_peak;
using benchmem::status_kb;

QByteArray make_playlist(int count)
{
    const QStringList groups = {"Việt Nam | Thời Sự", "Thể Thao", "Phim Truyện", "Âm Nhạc", "Thiếu Nhi",
                                "Khoa Học - Khám Phá", "Tin Tức Quốc Tế", "Giải Trí Tổng Hợp"};
    const QStringList names = {"Kênh Truyền Hình Việt Nam", "Thời Sự Đặc Biệt", "Bóng Đá Trực Tiếp",
                               "Phim Hành Động Hấp Dẫn", "Ca Nhạc Tổng Hợp", "Hoạt Hình Thiếu Nhi",
                               "Khám Phá Thế Giới", "Truyền Hình Địa Phương"};
    QByteArray out = "#EXTM3U url-tvg=\"https://epg.example.com/guide.xml.gz,https://epg.example.com/backup.xml\" "
                     "x-tvg-url=\"https://epg.example.com/guide.xml.gz\" refresh=\"3600\"\n";
    out.reserve(qsizetype(count) * 240);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray name = names[i % names.size()].toUtf8() + ' ' + n + (i % 3 == 0 ? " FHD" : " HD");
        out += "#EXTINF:-1 tvg-id=\"channel" + n + ".vn\" tvg-logo=\"https://logo.example.com/img/ch/"
               + n + ".png\" group-title=\"" + groups[i % groups.size()].toUtf8() + "\"," + name + "\r\n";
        if (i % 10 == 0)
            out += "#EXTVLCOPT:http-user-agent=Mozilla/5.0\r\n";
        out += "http://stream.example.com:8080/live/user123/pass456/" + n + ".ts\r\n";
    }
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    QString text;
    Fixture()
    {
        bytes = make_playlist(100000);
        path = dir.filePath(QStringLiteral("big.m3u"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        text = QString::fromUtf8(bytes);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// cold: every load starts on a heap that has given its free memory back, as the first load
// in the program does, so the result's ~67 MB are fresh pages (page faults are expensive on
// virtual machines). warm: later rounds reuse the pages of earlier ones, as a reload does.
void parse_file(benchmark::State& state, bool cold)
{
    Fixture& f = fixture();
    malloc_trim(0);
    reset_peak();
    const long rss_before = status_kb("VmRSS");
    qsizetype channels = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        auto result = m3u_parser::parse_m3u(f.path);
        channels = result.channels.size();
        benchmark::DoNotOptimize(channels);
        state.PauseTiming();
        result = {};
        state.ResumeTiming();
    }
    state.counters["channels"] = double(channels);
    state.counters["file_MB"] = double(f.bytes.size()) / 1e6;
    // Memory the parse needs on top of what the process held before: result plus work.
    state.counters["peak_extra_MB"] = peak_extra_mb(rss_before);
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes.size());
}

void BM_ParseM3uFileCold(benchmark::State& state) { parse_file(state, true); }
void BM_ParseM3uFileWarm(benchmark::State& state) { parse_file(state, false); }
BENCHMARK(BM_ParseM3uFileCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseM3uFileWarm)->Unit(benchmark::kMillisecond);

void BM_ParseM3uText(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        const auto result = m3u_parser::parse_m3u_text(f.text);
        benchmark::DoNotOptimize(result.channels.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes.size());
}
BENCHMARK(BM_ParseM3uText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process unless a round asks otherwise (malloc_trim), so
    // "warm" rounds really reuse their pages and "cold" ones really start fresh.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
