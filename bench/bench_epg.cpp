// Programme guide at full size: a guide of 1,000,000 programmes over 2,000 channels (about
// 480 MB of XMLTV, +0700 offsets, also gzipped), generated into a temporary directory.
//
//   bench_epg --benchmark_filter=Load       import of the cached guide into an empty database
//   bench_epg --benchmark_filter=Download   download from a local server, plain and gzip
//   bench_epg --benchmark_filter=Query      programme on air for 150 channels
//   bench_epg --benchmark_filter=Snapshot   the in-memory guide: build time and memory
//   bench_epg --benchmark_filter=Match      a 100,000-channel playlist against 10,000 guide channels
//                                           (MatchAhead: the same through the background matching;
//                                           MatchMixed: the shapes of several guides together)
//
// Peak memory (peak_rss_MB) is the process's high-water mark during the measured runs only.

#include "app/paths.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_match.h"
#include "epg/guide_settings.h"
#include "proc_memory.h"
#include "http_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <zlib.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Generates one large XMLTV guide and times how epg_manager imports, downloads, snapshots, queries
// and matches it. The guide and the directory whose database holds it are built on first use and
// shared by the benchmarks that need them, so a load that ran earlier saves the later ones from
// importing again. The program directory is a setting of the whole process, so a benchmark that
// works on stored data has to select its own directory before it calls epg_manager. Two of the
// matching benchmarks need none of this: they build a guide index from lists in memory.
// Preparation stays outside the timed parts, or is paused around.
constexpr int kChannels = 2000;
constexpr int kPerChannel = 500;

// Reads the peak resident size in kB from the process status. It returns 0 when the line is
// absent, which the std::max calls of the benchmarks then ignore.
long vm_hwm_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with start position 0 tests for a prefix without searching the rest of the line.
        // The label is six characters long; stol then skips the blanks and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// CPU seconds of the whole process (all threads), user and system.
double process_cpu_s()
{
    // RUSAGE_SELF counts since the process started, so a caller takes one reading before and one
    // after and uses the difference.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts a new high-water mark at the current resident size.
void reset_peak_rss()
{
    // Writing 5 here makes Linux set VmHWM back to the present VmRSS. The temporary stream is
    // closed at the end of the statement, so the reset has been written out before the measured
    // work begins.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Civil date of a day count since 1970-01-01.
void civil_from_days(long long z, int* y, int* m, int* d)
{
    // Counts days from 1 March of year 0 instead of 1970. With years starting in March the leap
    // day is the last day of a year, so month lengths no longer depend on it. Day 0 becomes
    // 719468, which gives era 4, day 135080 of the era, year 369 and day 306 of that year, and
    // ends as 1970-01-01.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so negative values are
    // shifted first to round down: -1 gives era -1, not 0.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365: one per 1460 days, put back per century of
    // 36524 days, and one for the last day of the era. Without this, days near the end of a year
    // would fall into the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March as 0, and five of them in a row make 153 days. Day 306 gives
    // month 10, which the lines below turn into January; January and February belong to the next
    // civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2));
}

// XMLTV stamp of a Unix time in UTC+7.
void stamp(long long t, char* out)
{
    // Shifts the time itself by seven hours, so that the UTC calendar arithmetic below yields
    // local clock fields. Time 0 is written as 19700101070000 +0700.
    t += 7 * 3600;
    long long days = t / 86400;
    long long secs = t % 86400;
    // The remainder of a negative time is negative, so a day is borrowed. For t = -30000 the
    // shifted value is -4800, which becomes 81600 seconds of day -1, or 22:40 on 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int y, m, d;
    civil_from_days(days, &y, &m, &d);
    // The limit of 48 is the size of the callers' arrays, and must change together with them. A
    // stamp with a four-digit year takes 20 characters and the terminator.
    std::snprintf(out, 48, "%04d%02d%02d%02lld%02lld%02lld +0700", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

// Paths, sizes and names of the generated guide. The temporary directory lives as long as this
// object, so files placed in it vanish when the object is destroyed.
struct Guide {
    QTemporaryDir tmp;
    QDir dir;
    QString xml_path;
    QString gz_path;
    // Size of the plain file on disk, also used to check that a download arrived complete.
    qint64 xml_bytes = 0;
    qint64 gz_bytes = 0;
    // Runs parallel to channel_ids: the same index in both lists means the same channel.
    QStringList channel_names;  // display names, one per channel
    QStringList channel_ids;
};

// Writes the guide as plain XML and, in the same pass, gzipped.
std::unique_ptr<Guide> make_guide()
{
    auto g = std::make_unique<Guide>();
    // V9X_BENCH_EPG_DIR keeps the generated guide between runs (it is deterministic apart
    // from its dates, which start half a day before the run that wrote it).
    const QString keep = qEnvironmentVariable("V9X_BENCH_EPG_DIR");
    // A kept directory replaces the temporary one for both files, and so outlives the process.
    g->dir = QDir(keep.isEmpty() ? g->tmp.path() : keep);
    g->dir.mkpath(".");
    g->xml_path = g->dir.filePath("guide.xml");
    g->gz_path = g->dir.filePath("guide.xml.gz");
    // Reuse needs both files and a plain file written less than six hours ago. The schedules start
    // twelve to thirteen hours before they were written and run for days, so a guide of that age
    // still has programmes on air.
    const bool reuse = !keep.isEmpty() && QFileInfo::exists(g->xml_path) && QFileInfo::exists(g->gz_path)
        && QFileInfo(g->xml_path).lastModified().secsTo(QDateTime::currentDateTime()) < 6 * 3600;
    // When the files are reused the loops below still run, because they fill the name and id
    // lists. The handles then point to /dev/null, so the closing calls need no second path.
    std::FILE* xml = reuse ? std::fopen("/dev/null", "wb") : std::fopen(QFile::encodeName(g->xml_path).constData(), "wb");
    // Level 1 is the fastest compression, which matters for a text of this size.
    gzFile gz = gzopen(reuse ? "/dev/null" : QFile::encodeName(g->gz_path).constData(), "wb1");
    std::string buf;
    buf.reserve(1 << 20);
    // Collects text and writes it in blocks of about 1 MiB. The 4096 bytes of slack leave room for
    // the next channel or programme, so the buffer does not have to grow past its reserve; the
    // last, partly filled block needs force.
    auto flush = [&](bool force) {
        if (!force && buf.size() < (1u << 20) - 4096)
            return;
        if (!reuse) {
            std::fwrite(buf.data(), 1, buf.size(), xml);
            gzwrite(gz, buf.data(), unsigned(buf.size()));
        }
        buf.clear();
    };

    static const char* const prefixes[] = {"VTV", "HTV", "VTC", "THVL", "SCTV", "K+", "FOX", "HBO", "CNN", "BBC"};
    static const char* const suffixes[] = {"vn", "us", "uk", "fr", "de", "jp", "kr", "th"};
    static const char* const titles[] = {
        "Thời sự", "Bản tin thể thao", "Phim truyện: Hương đất phương Nam", "Ca nhạc tổng hợp", "Chào buổi sáng",
        "Thế giới động vật", "Khám phá khoa học", "Hoạt hình thiếu nhi", "Bóng đá: Ngoại hạng Anh",
        "Tài chính - Kinh doanh", "Du lịch Việt Nam", "Chuyện đêm muộn", "Ẩm thực ba miền", "Phim tài liệu"};
    static const char* const categories[] = {"News", "Sports", "Movie", "Music", "Kids", "Documentary", "Series"};
    static const char* const sentences[] = {
        "Chương trình mang đến cho khán giả những thông tin nóng hổi nhất trong ngày. ",
        "Cùng theo dõi các diễn biến mới nhất từ khắp các tỉnh thành trên cả nước. ",
        "An episode full of surprises, interviews with guests and live music from the studio. ",
        "Những câu chuyện cảm động về cuộc sống đời thường của người dân miền Tây. ",
        "Phân tích chuyên sâu cùng các bình luận viên giàu kinh nghiệm. "};
    // The seven lengths average about 41 minutes, so 500 programmes in a row cover roughly two
    // weeks. 1800 appears twice and is therefore drawn twice as often.
    static const int durations[] = {900, 1200, 1800, 1800, 2700, 3600, 5400};

    buf += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
           "<tv generator-info-name=\"bench\" generator-info-url=\"http://example.com/\">\n";
    for (int c = 0; c < kChannels; ++c) {
        // The running number keeps names and ids unique although prefixes and suffixes repeat.
        // Channel 13 is named "THVL 13 HD" and has the id "THVL13.jp".
        const std::string name = std::string(prefixes[c % 10]) + " " + std::to_string(c) + " HD";
        const std::string id = std::string(prefixes[c % 10]) + std::to_string(c) + "." + suffixes[c % 8];
        g->channel_names.append(QString::fromStdString(name));
        g->channel_ids.append(QString::fromStdString(id));
        buf += "  <channel id=\"" + id + "\">\n    <display-name lang=\"vi\">" + name
            + "</display-name>\n    <icon src=\"http://logo.example.com/" + id + ".png\" />\n  </channel>\n";
        flush(false);
    }
    // Goes back twelve hours and then down to a full hour: a run at 12:34 UTC starts the guide at
    // 00:00 UTC. The present moment thus lies inside the schedules, which the on-air queries
    // depend on.
    const long long base = (QDateTime::currentSecsSinceEpoch() - 43200) / 3600 * 3600;
    // The fixed seed makes each generation draw the same sequence, so guides differ only in their
    // dates. One programme takes five draws: length, title, two sentences and category. Adding or
    // moving a draw changes all the programmes after it.
    unsigned rnd = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. It returns bits 16 to
    // 30, a value from 0 to 32767, since the low bits of such a generator have short periods.
    auto next = [&] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 16) & 0x7fff; };
    char start[48], stop[48];
    // Channels in the file are not in id order, as in real guides.
    for (int k = 0; k < kChannels; ++k) {
        // 7919 shares no factor with 2000, so k runs through each channel exactly once, in the
        // order 0, 1919, 1838 and so on. A channel count that is a multiple of 7919 would break
        // this.
        const int c = int((long long)(k) * 7919 % kChannels);
        const std::string& id = g->channel_ids.at(c).toStdString();
        // Staggers the channels by 0 to 55 minutes in steps of five, so that their programmes do
        // not all change at the same moment.
        long long t = base + (c % 12) * 300;
        for (int p = 0; p < kPerChannel; ++p) {
            const long long d = durations[next() % 7];
            stamp(t, start);
            stamp(t + d, stop);
            buf += "  <programme start=\"";
            buf += start;
            buf += "\" stop=\"";
            buf += stop;
            buf += "\" channel=\"" + id + "\">\n    <title lang=\"vi\">";
            buf += titles[next() % 14];
            buf += " - Tập " + std::to_string(p + 1) + "</title>\n    <desc lang=\"vi\">";
            for (int s = 0; s < 2; ++s)
                buf += sentences[next() % 5];
            buf += "</desc>\n    <category lang=\"en\">";
            buf += categories[next() % 7];
            // The xmltv_ns scheme counts from zero while the title counts from one: the first
            // programme has "0.0." here and number 1 in its title.
            buf += "</category>\n    <episode-num system=\"xmltv_ns\">0." + std::to_string(p) + ".</episode-num>\n";
            if (p % 4 == 0)
                buf += "    <rating system=\"VN\"><value>T13</value></rating>\n";
            buf += "  </programme>\n";
            flush(false);
            // The next programme starts exactly where this one stops, so a schedule has neither
            // gaps nor overlaps.
            t += d;
        }
    }
    buf += "</tv>\n";
    // Has to come before the files are closed, or the text still in the buffer would be lost.
    flush(true);
    std::fclose(xml);
    gzclose(gz);
    // Sizes are read only after both files are closed, when buffered data and the gzip trailer are
    // on disk. With reused files these are the sizes of the kept ones, as nothing was written.
    g->xml_bytes = QFileInfo(g->xml_path).size();
    g->gz_bytes = QFileInfo(g->gz_path).size();
    return g;
}

// Generated at the first call, so a filter that selects only benchmarks without this guide does
// not pay for it. Callers fetch it before their timed loop.
Guide& guide()
{
    static std::unique_ptr<Guide> g = make_guide();
    return *g;
}

// A program directory whose cache holds the plain guide.
struct ProgramDir {
    QTemporaryDir dir;
    QString cache() const { return dir.filePath("epg_cache"); }
    QString db() const { return dir.filePath("epg_cache/epg_cache.db"); }
    // Directs the following epg_manager calls to this directory until another object's use() is
    // called.
    void use() const { app::set_program_dir(dir.path()); }
    void remove_db() const
    {
        // The write-ahead log and its shared-memory index belong to the database file and must go
        // with it, so that the next one starts empty. Removing a file that does not exist merely
        // returns false.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db() + suffix);
    }
};

ProgramDir& loaded_dir()
{
    // One directory for the whole process: the database that a load leaves here is what the
    // reload, query and snapshot benchmarks look for.
    static ProgramDir* d = [] {
        auto* p = new ProgramDir;
        QDir().mkpath(p->cache());
        // The import reads the cache file only, so a link to the generated guide does.
        QFile::link(guide().xml_path, p->cache() + "/cache_0.xml");
        return p;
    }();
    return *d;
}

void BM_LoadEpgCache(benchmark::State& state)
{
    // Fetched before the loop, so that generating the guide counts neither as time nor as memory
    // peak of the import.
    Guide& g = guide();
    ProgramDir& d = loaded_dir();
    d.use();
    long peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        // Each iteration needs an empty database with its tables in place. Creating it is not
        // timed, and the memory mark is reset only afterwards, just before the import.
        state.PauseTiming();
        d.remove_db();
        epg_manager::init_db();
        reset_peak_rss();
        const double cpu_before = process_cpu_s();
        state.ResumeTiming();
        const bool ok = epg_manager::load_epg_cache();
        state.PauseTiming();
        // Adds up CPU time over the iterations; the counter below divides by their number. It can
        // exceed the elapsed time when several threads work at once.
        cpu += process_cpu_s() - cpu_before;
        peak = std::max(peak, vm_hwm_kb());
        if (!ok)
            state.SkipWithError("load failed");
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = double(peak) / 1024.0;
    state.counters["cpu_all_threads_s"] = cpu / double(state.iterations());
    state.counters["xml_MB"] = double(g.xml_bytes) / 1e6;
    state.counters["programmes"] = double(kChannels) * kPerChannel;
}
BENCHMARK(BM_LoadEpgCache)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same guide loaded again over the full table: every programme is already stored.
void BM_ReloadSameGuide(benchmark::State& state)
{
    ProgramDir& d = loaded_dir();
    d.use();
    // When this benchmark is run alone there is no database yet, so a first, unmeasured load fills
    // the table.
    if (!QFileInfo::exists(d.db()))
        epg_manager::load_epg_cache();
    long peak = 0;
    for (auto _ : state) {
        reset_peak_rss();
        if (!epg_manager::load_epg_cache())
            state.SkipWithError("load failed");
        peak = std::max(peak, vm_hwm_kb());
    }
    state.counters["peak_rss_MB"] = double(peak) / 1024.0;
}
BENCHMARK(BM_ReloadSameGuide)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();

void BM_DownloadEpg(benchmark::State& state)
{
    // The argument selects the form: 0 serves the plain file, 1 the gzipped one.
    const bool gzip = state.range(0) != 0;
    Guide& g = guide();
    testsupport::TestHttpServer server;
    server.serve_file(gzip ? "/guide.xml.gz" : "/guide.xml", gzip ? g.gz_path : g.xml_path,
                      gzip ? "application/gzip" : "application/xml");
    // A new directory for each run, so no earlier cache file can pass for the download. It is
    // deleted on return, which is why later benchmarks must select their own directory again.
    ProgramDir d;
    d.use();
    long peak = 0;
    for (auto _ : state) {
        reset_peak_rss();
        const bool ok = epg_manager::download_epg(server.url(gzip ? "/guide.xml.gz" : "/guide.xml"));
        peak = std::max(peak, vm_hwm_kb());
        // The cache file must have the size of the plain guide in both cases, so the gzip run also
        // fails if the body was stored without being unpacked.
        if (!ok || QFileInfo(d.cache() + "/cache_0.xml").size() != g.xml_bytes)
            state.SkipWithError("download failed");
    }
    state.counters["peak_rss_MB"] = double(peak) / 1024.0;
    state.counters["body_MB"] = double(gzip ? g.gz_bytes : g.xml_bytes) / 1e6;
    state.SetLabel(gzip ? "gzip" : "plain");
}
BENCHMARK(BM_DownloadEpg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();

// The loaded database of BM_LoadEpgCache, or a fresh load when that did not run.
void ensure_loaded()
{
    ProgramDir& d = loaded_dir();
    d.use();
    // With a database present, publishing again makes the guide in memory match this directory,
    // since a benchmark in between may have worked on another one.
    if (!QFileInfo::exists(d.db()))
        epg_manager::load_epg_cache();
    else
        epg_manager::detail::publish_snapshot();
}

QStringList query_names()
{
    QStringList names;
    const Guide& g = guide();
    // The largest index is 149 * 13 = 1937, below the channel count, so the 150 names are distinct
    // and spread over nearly the whole guide.
    for (int i = 0; i < 150; ++i)
        names.append(g.channel_names.at((i * 13) % kChannels));
    return names;
}

// A write to the database, as an import makes: every connection's page cache goes cold.
void touch_database()
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(loaded_dir().db()).constData(), &db);
    // Inserts a row and removes it again, so the file changes while its contents stay the same.
    // The id '~' matches none of the generated ids, and the delete therefore touches no real
    // programme.
    sqlite3_exec(db,
                 "INSERT INTO programmes (channel_id, start_time, stop_time) VALUES ('~', 0, 0);"
                 "DELETE FROM programmes WHERE channel_id = '~'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// 150 channels with distinct names and no tvg-id, right after an import has published its
// snapshot: every call matches by name once.
void BM_QueryCurrentProgramAfterImport(benchmark::State& state)
{
    ensure_loaded();
    const QStringList names = query_names();
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        touch_database();
        epg_manager::detail::publish_snapshot();
        state.ResumeTiming();
        // Reset in each iteration, so the counter shows the channels on air in a single pass, at
        // most 150.
        found = 0;
        for (const QString& n : names)
            found += epg_manager::get_current_program(QString(), n).has_value();
    }
    state.counters["on_air"] = found;
}
BENCHMARK(BM_QueryCurrentProgramAfterImport)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Building the snapshot from the full database, as the guide worker does after an import:
// its time off the GUI thread and the memory it holds.
void BM_PublishSnapshot(benchmark::State& state)
{
    ensure_loaded();
    long rss_delta = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Drops the old guide, waits for a running build and returns freed heap pages to the
        // system, in that order. Otherwise the new snapshot would fill memory still counted as
        // resident, and the measured growth would come out too small.
        epg_manager::clear_epg_channels_cache();
        epg_manager::detail::wait_for_snapshot_build();
        malloc_trim(0);
        const long before = benchmem::status_kb("VmRSS");
        state.ResumeTiming();
        epg_manager::detail::publish_snapshot();
        state.PauseTiming();
        rss_delta = benchmem::status_kb("VmRSS") - before;
        state.ResumeTiming();
    }
    const auto snap = epg_manager::detail::current_snapshot();
    std::size_t programmes = 0;
    for (const auto& list : snap->programmes)
        programmes += list.size();
    // This figure is in units of 1,000,000 bytes, the one below in units of 1024 kB, so equal
    // amounts of memory give slightly different numbers.
    state.counters["snapshot_MB"] = double(snap->memory_bytes()) / 1e6;
    state.counters["rss_delta_MB"] = double(rss_delta) / 1024.0;
    state.counters["programmes"] = double(programmes);
    state.counters["channels"] = double(snap->index.channels().size());
}
BENCHMARK(BM_PublishSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// A whole playlist of 100,000 channels matched against a guide of 10,000 channels with
// 20,000 display names: building the indexes and matching every channel, on one thread.
void BM_MatchWholePlaylist(benchmark::State& state)
{
    static const char* const words[] = {"Sport", "News", "Movies", "Kids", "Music", "Cinema", "Life", "World",
                                        "Family", "Drama", "Comedy", "Action", "Nature", "History", "Food", "Travel"};
    static const char* const countries[] = {"uk", "us", "fr", "de", "it", "es", "ru", "vn", "tr", "pl"};
    QList<epg_manager::GuideChannel> guide;
    guide.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        // The three parts act like digits of i, which makes each name unique. For i = 300 they are
        // "Nature", "Movies" and 1, the id is "Nature300.uk", and the second display name is
        // "Nature Movies 1 UK".
        const QString name = QStringLiteral("%1 %2 %3").arg(words[i % 16], words[(i / 16) % 16]).arg(i / 256);
        guide.append({QStringLiteral("%1%2.%3").arg(words[i % 16]).arg(i).arg(countries[i % 10]),
                      {name, name + QStringLiteral(" ") + QString::fromLatin1(countries[i % 10]).toUpper()}});
    }
    QList<QPair<QString, QString>> playlist;
    playlist.reserve(100000);
    static const char* const marks[] = {"", " HD", " FHD", " (720p)", " [Geo-blocked]", " 4K"};
    for (int i = 0; i < 100000; ++i) {
        // 7919 shares no factor with 13000, so all values below 13000 occur, seven or eight times
        // each. Those from 10000 up, about 23 percent, name channels the guide does not have. The
        // largest product, about 792 million, still fits an int.
        const int g = (i * 7919) % 13000;  // some without a guide channel
        const QString name = QStringLiteral("%1 %2 %3").arg(words[g % 16], words[(g / 16) % 16]).arg(g / 256)
            + QString::fromLatin1(marks[i % 6]);
        playlist.append({i % 3 == 0 ? QStringLiteral("%1%2.%3").arg(words[g % 16]).arg(g).arg(countries[g % 10])
                                    : QString(),
                         i % 5 == 0 ? QStringLiteral("UK: ") + name : name});
    }
    int matched = 0;
    for (auto _ : state) {
        // Built inside the timed loop because index construction is part of the measured cost. A
        // negative result of match means that no guide channel was found.
        const epg_manager::GuideIndex index(guide);
        matched = 0;
        for (const auto& [id, name] : playlist)
            matched += index.match(id, QString(), name) >= 0;
    }
    state.counters["matched"] = matched;
}
BENCHMARK(BM_MatchWholePlaylist)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same size with the shapes of several guides loaded together: listings with channel
// numbers and call signs, short numeric ids, country suffixes, notes for feeds; and a
// playlist of other countries' ids, call signs, number words, joined words and notes.
void BM_MatchMixedGuides(benchmark::State& state)
{
    static const char* const words[] = {"Sport", "News", "Movies", "Kids", "Music", "Cinema", "Life", "World",
                                        "Family", "Drama", "Comedy", "Action", "Nature", "History", "Food", "Travel"};
    static const char* const countries[] = {"uk", "us", "fr", "de", "it", "es", "ru", "vn", "tr", "pl"};
    static const char* const regions[] = {"Americas", "Europe", "Asia", "English", "Africa"};
    static const char* const numbers[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
    // Makes W for even or K for odd numbers, followed by three letters that are the base-26 digits
    // of i, lowest first: 27 gives "KBBA". Three letters allow 17576 combinations, enough to keep
    // all numbers used here distinct.
    auto call_sign = [](int i) {
        QString s(QLatin1Char(i % 2 ? 'K' : 'W'));
        for (int k = 0; k < 3; ++k, i /= 26)
            s.append(QLatin1Char(char('A' + i % 26)));
        return s;
    };
    auto base = [&](int i) { return QStringLiteral("%1 %2 %3").arg(words[i % 16], words[(i / 16) % 16]).arg(i / 256); };
    QList<epg_manager::GuideChannel> guide;
    guide.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const QString name = base(i);
        const QString joined = QString(name).remove(u' ');
        switch (i % 5) {
        case 0:
            // For i = 5 the names are "7 KFAA", a channel number with a call sign, and "Cinema
            // Sport 0 (KFAA)".
            guide.append({QStringLiteral("I%1.json.schedulesdirect.org").arg(10000 + i),
                          {QStringLiteral("%1 %2").arg(i % 900 + 2).arg(call_sign(i)), name + " (" + call_sign(i) + ")"}});
            break;
        case 1: guide.append({QString::number(i), {name}}); break;
        case 2:
            guide.append({joined + "." + countries[i % 10], {name + " (" + regions[i % 5] + ")", name}});
            break;
        case 3: guide.append({joined.toLower() + "-feed", {name, name + " HD"}}); break;
        default:
            // Spells the number as a word and leaves out i / 256, so names repeat every 1280
            // channels while the ids stay distinct: 4 and 1284 are both "Music Sport Five".
            guide.append({joined + "." + countries[i % 10],
                          {QStringLiteral("%1 %2 %3").arg(words[i % 16], words[(i / 16) % 16], numbers[i % 10])}});
        }
    }
    QList<QPair<QString, QString>> playlist;
    playlist.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const int g = (i * 7919) % 13000;
        const QString name = base(g);
        switch (i % 7) {
        // These short ids may belong to another guide channel than the name does: g = 301 yields
        // id "1", which in the guide is a different channel.
        case 0: playlist.append({QString::number(g % 300), name}); break;
        // No guide channel is called "Local", so only the call sign in the id can lead to a match.
        case 1: playlist.append({call_sign(g) + ".us", QStringLiteral("Local %1").arg(g)}); break;
        // The country is three places further on than the guide's: "MoviesSport0.es" here stands
        // against "MoviesSport0.fr" there, so the ids are never equal as text.
        case 2: playlist.append({QString(name).remove(u' ') + "." + countries[(g + 3) % 10], name + " HD"}); break;
        case 3: playlist.append({QString(), QString(name).remove(u' ') + " (" + regions[g % 5] + ")"}); break;
        // Counterpart of the spelled-out numbers in the guide: "MusicSport 5" against "Music Sport
        // Five".
        case 4: playlist.append({QString(), QStringLiteral("%1%2 %3").arg(words[g % 16], words[(g / 16) % 16]).arg(g % 10 + 1)}); break;
        case 5: playlist.append({QString(), QStringLiteral("UK: ") + name + " [Geo-blocked]"}); break;
        default: playlist.append({QString(), name + " Europe"});
        }
    }
    int matched = 0;
    for (auto _ : state) {
        const epg_manager::GuideIndex index(guide);
        matched = 0;
        for (const auto& [id, name] : playlist)
            matched += index.match(id, QString(), name) >= 0;
    }
    state.counters["matched"] = matched;
}
BENCHMARK(BM_MatchMixedGuides)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The matching of the whole list as the program runs it: a 100,000-channel playlist handed
// over (set_playlist_channels), matched on the background thread against a stored guide of
// 10,000 channels with 20,000 display names, until its coverage is known. The caller's
// thread only hands the list over (handover_ms).
void BM_MatchAheadWholeList(benchmark::State& state)
{
    static const char* const words[] = {"Sport", "News", "Movies", "Kids", "Music", "Cinema", "Life", "World",
                                        "Family", "Drama", "Comedy", "Action", "Nature", "History", "Food", "Travel"};
    static const char* const countries[] = {"uk", "us", "fr", "de", "it", "es", "ru", "vn", "tr", "pl"};
    // Static, so the directory lasts through all repetitions; the database in it is rebuilt for
    // each one.
    static ProgramDir d;
    d.use();
    d.remove_db();
    epg_manager::init_db();
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(d.db()).constData(), &db);
        // One transaction for all 30,000 rows, since a commit per row would make this preparation
        // far slower.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* prog = nullptr;
        sqlite3_stmt* name = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO programmes (channel_id, start_time, stop_time, title) VALUES (?,?,?,'T')", -1,
                           &prog, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO guide_channels (channel_id, display_name) VALUES (?,?)", -1, &name, nullptr);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 10000; ++i) {
            const QByteArray id = QStringLiteral("%1%2.%3").arg(words[i % 16]).arg(i).arg(countries[i % 10]).toUtf8();
            const QString n = QStringLiteral("%1 %2 %3").arg(words[i % 16], words[(i / 16) % 16]).arg(i / 256);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on
            // the lifetime of the local byte array.
            sqlite3_bind_text(prog, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            // The single programme runs from ten minutes ago to ten minutes ahead, so it is on air
            // during the run.
            sqlite3_bind_int64(prog, 2, now - 600);
            sqlite3_bind_int64(prog, 3, now + 600);
            sqlite3_step(prog);
            sqlite3_reset(prog);
            for (const QString& display : {n, n + QStringLiteral(" ") + QString::fromLatin1(countries[i % 10]).toUpper()}) {
                const QByteArray text = display.toUtf8();
                sqlite3_bind_text(name, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(name, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                sqlite3_step(name);
                sqlite3_reset(name);
            }
        }
        // Statements are finalized first because sqlite3_close refuses to close a connection that
        // still has some.
        sqlite3_finalize(prog);
        sqlite3_finalize(name);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    epg_manager::reload_guide_settings();
    // The rows were written through a separate connection, so they are published explicitly before
    // any matching. Without a snapshot there is nothing to match against, and the benchmark ends
    // before its loop.
    if (!epg_manager::detail::publish_snapshot()) {
        state.SkipWithError("no snapshot");
        return;
    }
    epg_manager::detail::wait_for_matching();
    static const char* const marks[] = {"", " HD", " FHD", " (720p)", " [Geo-blocked]", " 4K"};
    ChannelList playlist;
    playlist.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const int g = (i * 7919) % 13000;
        const QString n = QStringLiteral("%1 %2 %3").arg(words[g % 16], words[(g / 16) % 16]).arg(g / 256)
            + QString::fromLatin1(marks[i % 6]);
        ChannelRecord c;
        c.tvg_id = i % 3 == 0 ? QStringLiteral("%1%2.%3").arg(words[g % 16]).arg(g).arg(countries[g % 10]) : QString();
        c.name = i % 5 == 0 ? QStringLiteral("UK: ") + n : n;
        playlist.append(c);
    }
    double handover_ms = 0;
    int matched = 0;
    for (auto _ : state) {
        // A new snapshot each time, so that no match is remembered from the run before.
        state.PauseTiming();
        // The list is emptied before the new snapshot is published, so publishing cannot start
        // matching the old playlist. Both waits keep leftover background work out of the timed
        // part.
        epg_manager::set_playlist_channels({});
        epg_manager::detail::wait_for_matching();
        epg_manager::detail::publish_snapshot();
        epg_manager::detail::wait_for_matching();
        state.ResumeTiming();
        // Measures only the call on this thread, while the iteration's own time runs on until the
        // background matching has finished.
        QElapsedTimer handover;
        handover.start();
        epg_manager::set_playlist_channels(playlist);
        handover_ms = double(handover.nsecsElapsed()) / 1e6;
        epg_manager::detail::wait_for_matching();
        matched = epg_manager::guide_coverage().matched;
    }
    state.counters["handover_ms"] = handover_ms;
    state.counters["matched"] = matched;
    // Confirms that the coverage refers to the whole playlist; otherwise the time measured would
    // be that of an incomplete run.
    if (epg_manager::guide_coverage().total != 100000)
        state.SkipWithError("coverage not known");
}
BENCHMARK(BM_MatchAheadWholeList)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same with every match remembered.
void BM_QueryCurrentProgramRemembered(benchmark::State& state)
{
    ensure_loaded();
    const QStringList names = query_names();
    // An untimed first pass, so that the name matching is already done when the loop starts.
    for (const QString& n : names)
        epg_manager::get_current_program(QString(), n);
    for (auto _ : state) {
        for (const QString& n : names)
            benchmark::DoNotOptimize(epg_manager::get_current_program(QString(), n));
    }
}
BENCHMARK(BM_QueryCurrentProgramRemembered)->Unit(benchmark::kMillisecond)->Repetitions(5);

// One channel's full schedule (500 programmes), as the EPG panel asks for it.
void BM_QuerySchedule(benchmark::State& state)
{
    ensure_loaded();
    const QString name = guide().channel_names.at(17);
    for (auto _ : state)
        benchmark::DoNotOptimize(epg_manager::get_schedule(QString(), name));
}
BENCHMARK(BM_QuerySchedule)->Unit(benchmark::kMillisecond);

}  // namespace

// Benchmarks run in the order of their registration, so the import comes first and the later ones
// find its database.
BENCHMARK_MAIN();
