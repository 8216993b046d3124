// Processes killed with SIGKILL at random moments of a configuration save or of a guide
// import. After every kill the next reader finds a whole config.json (the old document or
// the new one, never a mix) and a sound guide database that answers queries, and the next
// import that runs to its end leaves the complete guide.
#include "app/config_manager.h"
#include "app/paths.h"
#include "epg_fixtures.h"
#include "stdout_capture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace epgtest;

namespace {

// Kills that must land inside the operation, per operation.
constexpr int kKillsInside = 50;

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void sleep_us(qint64 us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// A document of the size and shape the program keeps: accounts with passwords, a few
// hundred favourites with Vietnamese names, a full history, settings and a session.
// `version` changes enough of it that two versions never share a prefix of any length.
AppConfig realistic_config(int version)
{
    AppConfig doc = config_manager::default_config();
    const std::string v = std::to_string(version);
    for (int i = 0; i < 8; ++i) {
        AppConfig p = AppConfig::object();
        p["name"] = "Danh sách " + std::to_string(i) + " v" + v;
        p["url"] = "http://iptv" + std::to_string(i) + ".example.test:8080/get.php?username=user" + std::to_string(i)
            + "&password=pa55-" + v + "&type=m3u_plus";
        p["is_local"] = false;
        if (i % 2 == 0)
            p["xtream"] = {{"host", "http://iptv" + std::to_string(i) + ".example.test:8080"},
                           {"username", "user" + std::to_string(i)},
                           {"password", "pa55-" + v}};
        doc["playlists"].push_back(p);
    }
    for (int i = 0; i < 400 + version % 2 * 37; ++i)
        doc["favorites"].push_back({{"name", "Kênh Thời Sự " + std::to_string(i) + " HD"},
                                    {"url", "http://stream.example.test/live/u/p/" + std::to_string(i * 7 + version) + ".ts"}});
    for (int i = 0; i < 20; ++i)
        doc["history"].push_back({{"name", "Lịch sử " + std::to_string(i) + " v" + v},
                                  {"url", "http://stream.example.test/live/u/p/" + std::to_string(i) + ".ts"}});
    doc["active_playlist_url"] = doc["playlists"][1]["url"];
    doc["language"] = version % 2 ? "en" : "vi";
    doc["hwdec_enabled"] = version % 2 == 0;
    doc["buffer_size_preset"] = 2;
    doc["buffer_size_bytes"] = 67108864;
    doc["last_session"] = {{"active_res_filter", "all"}, {"sort_mode", "Mặc định"}, {"volume", 40 + version},
                           {"is_app_muted", false}, {"screen_count", 4}, {"active_screen", 2},
                           {"screens", AppConfig::array({"http://stream.example.test/live/u/p/1.ts", nullptr,
                                                         "http://stream.example.test/live/u/p/3.ts", nullptr})}};
    return doc;
}

// Files in the program folder besides config.json: temporary files of killed saves.
QStringList stray_files(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files);
    names.removeAll(QStringLiteral("config.json"));
    return names;
}

// A child process that signals on one pipe when its save starts and on another when it
// has ended, then waits to be killed. Killed at the latest when the object goes, so a
// failing check never leaves it behind.
class SaveChild {
public:
    explicit SaveChild(const AppConfig& doc)
    {
        int a[2], b[2];
        if (::pipe(a) != 0 || ::pipe(b) != 0)
            qFatal("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(a[0]);
            ::close(b[0]);
            (void)::write(a[1], "s", 1);
            config_manager::save_config(doc);
            (void)::write(b[1], "f", 1);
            for (;;)
                ::pause();
        }
        ::close(a[1]);
        ::close(b[1]);
        started_ = a[0];
        finished_ = b[0];
    }
    ~SaveChild() { kill_and_reap(); }
    SaveChild(const SaveChild&) = delete;
    SaveChild& operator=(const SaveChild&) = delete;

    bool wait_started() const
    {
        char byte;
        return ::read(started_, &byte, 1) == 1;
    }
    // True when the save ended within `ms` (0: only looks).
    bool has_finished(int ms) const
    {
        pollfd p{finished_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
    }
    void kill_and_reap()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(started_);
        ::close(finished_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int started_ = -1;
    int finished_ = -1;
};

}  // namespace

class TstCrashSafety : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killed_config_saves();
    void killed_guide_imports();

private:
    // Runs epg_import_child on the program folder until its import has started. Returns
    // false when it could not be started or ended before announcing the import.
    static bool start_import(QProcess& child, const QString& program_dir);
};

void TstCrashSafety::killed_config_saves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
    const AppConfig docs[2] = {realistic_config(0), realistic_config(1)};
    QVERIFY(docs[0] != docs[1]);
    QVERIFY(docs[0].dump(4).size() > 40000);

    // The span to aim at: from the child's start signal to its end signal, as this process
    // sees it (scheduling delays included), for saves that are left alone.
    config_manager::save_config(docs[0]);
    int current = 0;
    QList<qint64> spans;
    for (int i = 0; i < 9; ++i) {
        SaveChild c(docs[1 - current]);
        QVERIFY(c.wait_started());
        QElapsedTimer t;
        t.start();
        QVERIFY(c.has_finished(30000));
        spans.append(t.nsecsElapsed() / 1000);
        c.kill_and_reap();
        current = 1 - current;
    }
    const qint64 span_us = std::max<qint64>(median(spans), 200);
    qInfo("a save takes about %lld us", span_us);

    int inside = 0, after = 0;
    for (int trial = 0; inside < kKillsInside && trial < 1000; ++trial) {
        const int next = 1 - current;
        SaveChild c(docs[next]);
        QVERIFY(c.wait_started());
        sleep_us(QRandomGenerator::global()->bounded(span_us));
        const bool done_before = c.has_finished(0);
        c.kill_and_reap();
        done_before ? ++after : ++inside;

        // The next reading finds a whole document: the old one or, when the save reached
        // its rename, the new one.
        const QByteArray bytes = read_file(config_manager::config_path());
        AppConfig doc;
        try {
            doc = AppConfig::parse(bytes.toStdString());
        } catch (const std::exception& e) {
            QFAIL(qPrintable(QStringLiteral("trial %1: damaged config.json: %2").arg(trial).arg(e.what())));
        }
        QVERIFY2(doc == docs[current] || doc == docs[next],
                 qPrintable(QStringLiteral("trial %1: neither the old nor the new document").arg(trial)));
        if (done_before)
            QVERIFY2(doc == docs[next], qPrintable(QStringLiteral("trial %1: a finished save was lost").arg(trial)));
        {
            StdoutCapture out;
            QVERIFY(config_manager::load_config() == doc);
            QVERIFY2(out.text().isEmpty(), qPrintable(out.text()));
        }
        if (doc == docs[next])
            current = next;
    }
    qInfo("%d kills inside a save, %d after it ended", inside, after);
    QVERIFY2(inside >= kKillsInside, qPrintable(QStringLiteral("only %1 kills landed inside a save").arg(inside)));

    // Killed saves leave their temporary files behind. Once they are old, the next save
    // that runs to its end removes them; a fresh one may belong to a save under way in
    // another process and stays.
    const QStringList stray = stray_files(dir.path());
    qInfo("%lld temporary files left by killed saves", qint64(stray.size()));
    const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    for (const QString& name : stray)
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(name)).constData(), two_minutes_ago, 0), 0);
    QFile fresh(dir.filePath(QStringLiteral("config.json.FrEsHa")));
    QVERIFY(fresh.open(QIODevice::WriteOnly));
    fresh.close();
    // Where the file system has no unnamed files, a killed save leaves a named one; a copy
    // kept by hand is no temporary file, however old.
    for (const char* name : {"config.json.OlDtMp", "config.json.backup"}) {
        QFile old(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(old.fileName()).constData(), two_minutes_ago, 0), 0);
    }
    // The random part of a leftover's name is all one case once in 32 kills; such a name
    // cannot be told from one given by hand and stays too.
    QStringList kept{QStringLiteral("config.json.backup"), QStringLiteral("config.json.FrEsHa")};
    for (const QString& name : stray) {
        const QString random = name.mid(QStringLiteral("config.json.").size());
        if (random == random.toLower() || random == random.toUpper())
            kept << name;
    }
    kept.sort(Qt::CaseInsensitive);
    QVERIFY(config_manager::save_config(docs[1 - current]));
    QVERIFY(config_manager::load_config() == docs[1 - current]);
    QCOMPARE(stray_files(dir.path()), kept);
}

bool TstCrashSafety::start_import(QProcess& child, const QString& program_dir)
{
    child.setProgram(QStringLiteral(EPG_IMPORT_CHILD));
    child.setArguments({program_dir});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    child.start();
    if (!child.waitForStarted(30000))
        return false;
    // The first console line of the file's import tells that its transaction is starting.
    QByteArray out;
    while (!out.contains("[*] Parsing EPG Cache file")) {
        if (!child.waitForReadyRead(30000))
            return false;
        out += child.readAllStandardOutput();
    }
    return true;
}

namespace {

struct Guide {
    QByteArray xml;
    int channels = 0;
    int per_channel = 0;
    qint64 rows() const { return qint64(channels) * per_channel; }
};

// `channels` x `per_channel` half-hour programmes "big{c}" around now, so each channel has
// one on air. `padding` bytes of channel descriptions make the file large enough for the
// import to rebuild its indexes, without more rows to insert.
Guide big_guide(int channels, int per_channel, qint64 first, qint64 padding)
{
    Guide g{"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n", channels, per_channel};
    g.xml.reserve(qsizetype(padding) + qsizetype(channels) * per_channel * 260);
    const QByteArray icon = "<icon src=\"http://logo.example.test/" + QByteArray(200, 'l') + ".png\"/>";
    for (qint64 i = 0; qint64(g.xml.size()) < padding; ++i)
        g.xml += "<channel id=\"pad" + QByteArray::number(i) + "\"><display-name>Kênh " + QByteArray::number(i)
            + "</display-name>" + icon + "</channel>\n";
    const QByteArray desc(150, 'd');
    for (int c = 0; c < channels; ++c) {
        const QByteArray ch = "big" + QByteArray::number(c);
        for (int p = 0; p < per_channel; ++p) {
            const qint64 s = first + p * 1800;
            g.xml += "<programme start=\"" + stamp(s, 420).toUtf8() + "\" stop=\"" + stamp(s + 1800, 420).toUtf8()
                + "\" channel=\"" + ch + "\"><title lang=\"vi\">Show " + QByteArray::number(p)
                + "</title><desc lang=\"vi\">" + desc + "</desc></programme>\n";
        }
    }
    g.xml += "</tv>\n";
    return g;
}

}  // namespace

void TstCrashSafety::killed_guide_imports()
{
    GuideDir g;
    const qint64 now = now_s();
    // The committed guide every killed import must leave untouched.
    // Programme 24 of each channel is on air for a quarter of an hour either side of now.
    QList<Prog> kept = run_of(QStringLiteral("keep"), now - 12 * 3600 - 900, 48);
    QVERIFY(g.write_cache("cache_0.xml", xmltv(kept)));
    {
        StdoutCapture out;
        QVERIFY(epg_manager::load_epg_cache());
    }
    Db db(g.db_file());
    QVERIFY(db.db);
    QCOMPARE(db.count(), 48);

    // Two shapes: one small enough that rows go into the indexes one by one, and one whose
    // size makes the import drop and rebuild the indexes inside its transaction.
    const qint64 first = now - 40 * 1800 - 900;
    const Guide guides[2] = {big_guide(200, 80, first, 0), big_guide(200, 80, first, 16 * 1000 * 1000)};
    QVERIFY(guides[0].xml.size() / 400 < 50000);
    QVERIFY(guides[1].xml.size() / 400 > 50000);
    const QString big_rows = QStringLiteral("channel_id LIKE 'big%'");

    auto forget_big = [&] {
        return db.exec("DELETE FROM programmes WHERE " + big_rows) && db.exec("PRAGMA wal_checkpoint(TRUNCATE)")
            && db.count() == 48;
    };

    // Span of an import left alone, from its start line to its end, per shape.
    qint64 span_us[2] = {};
    for (int kind = 0; kind < 2; ++kind) {
        QVERIFY(g.write_cache("cache_0.xml", guides[kind].xml));
        QList<qint64> spans;
        for (int i = 0; i < 3; ++i) {
            QProcess child;
            QVERIFY(start_import(child, g.dir.path()));
            QElapsedTimer t;
            t.start();
            QVERIFY(child.waitForFinished(60000));
            spans.append(t.nsecsElapsed() / 1000);
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            QCOMPARE(db.count(big_rows), guides[kind].rows());
            QVERIFY(forget_big());
        }
        // The shortest run: a kill then lands inside the import more often than after it.
        span_us[kind] = *std::min_element(spans.cbegin(), spans.cend());
        qInfo("import of %lld rows from %lld bytes takes about %lld ms", guides[kind].rows(),
              qint64(guides[kind].xml.size()), span_us[kind] / 1000);
    }

    // Every third trial kills a large import until 15 have been killed inside; the quicker
    // small import takes the rest.
    int inside[2] = {}, after = 0;
    for (int trial = 0; (inside[0] + inside[1] < kKillsInside || inside[1] < 15) && trial < 300; ++trial) {
        const int kind = inside[1] < 15 && (trial % 3 == 2 || inside[0] >= kKillsInside - 15) ? 1 : 0;
        const Guide& guide = guides[kind];
        QVERIFY(g.write_cache("cache_0.xml", guide.xml));

        QProcess child;
        QVERIFY(start_import(child, g.dir.path()));
        sleep_us(QRandomGenerator::global()->bounded(span_us[kind]));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        // An import that ended before the signal exits normally.
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        if (!killed)
            QCOMPARE(child.exitCode(), 0);
        killed ? ++inside[kind] : ++after;
        const QString where = QStringLiteral("trial %1 (%2 import)").arg(trial).arg(kind ? "large" : "small");

        // The database opens and is sound, with the committed guide and its indexes, and
        // either none of the killed import's rows or all of them.
        QCOMPARE(db.scalar("PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
                 QStringLiteral("3"));
        QCOMPARE(db.count("channel_id = 'keep'"), 48);
        const qint64 got = db.count(big_rows);
        QVERIFY2(got == 0 || got == guide.rows(), qPrintable(QStringLiteral("%1: %2 rows").arg(where).arg(got)));
        if (!killed)
            QCOMPARE(got, guide.rows());
        QString error;
        QVERIFY2(epg_manager::get_db_conn(&error), qPrintable(error));
        // The guide read anew from the file, as at the next start.
        QVERIFY2(epg_manager::detail::publish_snapshot(), qPrintable(where));
        const auto on_air = epg_manager::get_current_program(QStringLiteral("keep"), QStringLiteral("Keep"));
        QVERIFY2(on_air, qPrintable(where));
        QCOMPARE(on_air->title, QStringLiteral("Show 24"));

        // An import that runs to its end completes the data.
        {
            StdoutCapture out;
            QVERIFY2(epg_manager::load_epg_cache(), qPrintable(out.text()));
        }
        QCOMPARE(db.count(big_rows), guide.rows());
        QCOMPARE(db.scalar("SELECT count(DISTINCT channel_id) FROM programmes WHERE " + big_rows),
                 QString::number(guide.channels));
        QCOMPARE(db.scalar("SELECT sum(stop_time - start_time) FROM programmes WHERE " + big_rows),
                 QString::number(guide.rows() * 1800));
        const auto big_on_air = epg_manager::get_current_program(QStringLiteral("big199"), QStringLiteral("Big 199"));
        QVERIFY2(big_on_air, qPrintable(where));
        QCOMPARE(big_on_air->title, QStringLiteral("Show 40"));
        QVERIFY(forget_big());
    }
    qInfo("%d kills inside small imports, %d inside large ones, %d after an import ended", inside[0], inside[1], after);
    QVERIFY(inside[0] + inside[1] >= kKillsInside && inside[1] >= 15);
}

QTEST_GUILESS_MAIN(TstCrashSafety)
#include "tst_crash_safety.moc"
