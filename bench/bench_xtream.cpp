// Mapping of a large Xtream Codes live stream answer (50,000 streams, about 15 MB of JSON).
// Run: bench_xtream --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include "playlists/xtream.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray make_streams(int count)
{
    QByteArray out = "[";
    // One allocation up front: 50,000 streams reserve 15.5 MB.
    out.reserve(qsizetype(count) * 310);
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i > 1)
            out += ',';
        out += "{\"num\":" + n + ",\"name\":\"VN: K\\u00eanh Truy\\u1ec1n H\\u00ecnh " + n
               + " FHD\",\"stream_type\":\"live\",\"stream_id\":" + n
               + ",\"stream_icon\":\"http:\\/\\/logo.example.com\\/picons\\/channel_" + n
               + ".png\",\"epg_channel_id\":\"channel" + n + ".vn\",\"is_adult\":0,"
               "\"category_id\":\"" + QByteArray::number(i % 60 + 1) + "\",\"tv_archive\":0,\"direct_source\":\"\",\"tv_archive_duration\":0}";
    }
    out += ']';
    return out;
}

xtream::CategoryMap make_categories()
{
    xtream::CategoryMap map;
    for (int i = 1; i <= 60; ++i)
        map.insert(QString::number(i), QStringLiteral("Nhóm %1").arg(i));
    return map;
}

void BM_MapStreams(benchmark::State& state)
{
    // Static, because the library may call this function several times; the input is built once,
    // outside the timed loop.
    static const QByteArray json = make_streams(50000);
    static const xtream::CategoryMap categories = make_categories();
    const xtream::Account account{QStringLiteral("http://xtream.example.com:8080"), QStringLiteral("user123"),
                                  QStringLiteral("pass456")};
    qsizetype channels = 0;
    for (auto _ : state) {
        // `r` dies at the end of each pass, so freeing the mapped channels is timed too.
        const xtream::StreamResult r = xtream::map_streams(json, account, categories);
        channels = r.channels.size();
        benchmark::DoNotOptimize(channels);
    }
    state.counters["channels"] = double(channels);
    state.counters["json_MB"] = double(json.size()) / 1e6;
    // Total over all passes, from which the library derives bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}
BENCHMARK(BM_MapStreams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
