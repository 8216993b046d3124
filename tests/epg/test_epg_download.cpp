// Download of guide sources into the cache directory, against a local HTTP server, and the
// import of what was downloaded.

#include "epg_fixtures.h"
#include "http_server.h"
#include "scoped_thread.h"
#include "stdout_capture.h"

#include "epg/epg_manager.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

using namespace epgtest;
using testsupport::Encoding;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

// Each test has its own GuideDir, so cache files and database start out empty. The downloader
// reports each source on standard output, and StdoutCapture collects those lines; the tests
// compare them with the files in the cache directory, with the server's request log and with the
// rows that load_epg_cache() stores.
class TestEpgDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void no_sources_leaves_directory_alone_data();
    void no_sources_leaves_directory_alone();
    void second_of_three_fails();
    void body_kinds_data();
    void body_kinds();
    void bad_bodies_data();
    void bad_bodies();
    void stop_while_writing_data();
    void stop_while_writing();
    void four_sources_at_once();
    void hostile_sources_are_bounded_data();
    void hostile_sources_are_bounded();
    void full_disk_leaves_no_partial_guide();
    void credentials_are_masked();
    void eleven_sources_load_in_file_name_order();
    void downloaded_guide_loads_once();

private:
    static QByteArray read(const QString& path)
    {
        // A missing file reads as empty, the same as an empty one, so tests of absence ask
        // QFileInfo::exists() instead.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The index of the one failure line of `url`, -1 when there is none or several.
    static qsizetype failure_line(const QStringList& lines, const QString& url)
    {
        qsizetype found = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The colon and blank close the address, so a line about "/g.xml.gz" is not taken for
            // one about "/g.xml".
            if (!lines[i].startsWith("[-] Failed downloading EPG from " + url + ": "))
                continue;
            if (found >= 0)
                return -1;
            found = i;
        }
        return found;
    }
    // Programmes last half an hour and the first began ten minutes ago, so it is on air for twenty
    // more minutes; the default three reach 80 minutes ahead.
    static QByteArray guide(const QString& channel, int count = 3)
    {
        return xmltv(run_of(channel, now_s() - 600, count));
    }
};

void TestEpgDownload::no_sources_leaves_directory_alone_data()
{
    // Neither text holds an address once it is split at the commas and the blanks are trimmed.
    QTest::addColumn<QString>("addresses");
    QTest::newRow("empty") << "";
    QTest::newRow("commas and blanks") << " , ,\t, ";
}

void TestEpgDownload::no_sources_leaves_directory_alone()
{
    QFETCH(QString, addresses);
    GuideDir g;
    // A download with sources clears old cache files, as second_of_three_fails() shows. This file
    // proves that the clearing does not happen when there is nothing to fetch.
    QVERIFY(g.write_cache("cache_0.xml", "<tv/>"));
    StdoutCapture out;
    QVERIFY(!epg_manager::download_epg(addresses));
    QVERIFY(QFileInfo::exists(g.cache_file("cache_0.xml")));
    QVERIFY(out.text().isEmpty());
}

// A failed source must not stop the others or shift their numbers: the file number is the position
// in the address list, so the failure of the second leaves a gap at cache_1.
void TestEpgDownload::second_of_three_fails()
{
    GuideDir g;
    TestHttpServer server;
    const QByteArray a = guide("a"), c = guide("c");
    server.serve_bytes("/a.xml", a, "application/xml");
    server.serve_status("/b.xml", 404, "gone");
    server.serve_bytes("/c.xml", c, "text/xml");
    // Leftovers of the last download go; the database and other files stay.
    QVERIFY(epg_manager::init_db());
    QVERIFY(g.write_cache("cache_7.xml", "old"));
    QVERIFY(g.write_cache("old.gz", "old"));
    QVERIFY(g.write_cache("cache_7.source", "http://127.0.0.1:1/old.xml"));
    QVERIFY(g.write_cache("keep.txt", "keep"));

    StdoutCapture out;
    const QString b_url = server.url("/b.xml");
    // Blanks around the commas are trimmed and the empty piece after the last comma is not a
    // source, which is why the messages below count to 3.
    QVERIFY(epg_manager::download_epg(server.url("/a.xml") + " , " + b_url + "," + server.url("/c.xml") + ","));
    QCOMPARE(read(g.cache_file("cache_0.xml")), a);
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_1.xml")));
    QCOMPARE(read(g.cache_file("cache_2.xml")), c);
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_7.xml")));
    QVERIFY(!QFileInfo::exists(g.cache_file("old.gz")));
    QVERIFY(QFileInfo::exists(g.cache_file("keep.txt")));
    QVERIFY(QFileInfo::exists(g.db_file()));
    // Each stored guide names its address beside it, for that address's time offset.
    QCOMPARE(read(g.cache_file("cache_0.source")), server.url("/a.xml").toUtf8());
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_1.source")));
    QCOMPARE(read(g.cache_file("cache_2.source")), server.url("/c.xml").toUtf8());
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_7.source")));

    // The sources download side by side: each one's start comes before its own result,
    // whatever the order between them.
    const QStringList lines = out.lines();
    // Three starts, two stored sources and one failure.
    QCOMPARE(lines.size(), 6);
    const auto at = [&](const QString& line) { return lines.indexOf(line); };
    const qsizetype started_a = at("[*] Downloading EPG (1/3) from " + server.url("/a.xml") + "...");
    const qsizetype started_b = at("[*] Downloading EPG (2/3) from " + b_url + "...");
    const qsizetype started_c = at("[*] Downloading EPG (3/3) from " + server.url("/c.xml") + "...");
    const qsizetype stored_a = at(QStringLiteral("[+] Downloaded and cached EPG source 1"));
    const qsizetype stored_c = at(QStringLiteral("[+] Downloaded and cached EPG source 3"));
    const qsizetype failed_b = failure_line(lines, b_url);
    QVERIFY2(started_a >= 0 && started_b >= 0 && started_c >= 0 && failed_b >= 0, qPrintable(lines.join('\n')));
    // Also proves that the stored lines exist: a missing one has index -1, which no start can be
    // below.
    QVERIFY2(started_a < stored_a && started_b < failed_b && started_c < stored_c, qPrintable(lines.join('\n')));
    QVERIFY2(lines[failed_b].contains("404"), qPrintable(lines[failed_b]));
    QVERIFY(!lines.contains(QStringLiteral("[+] Downloaded and cached EPG source 2")));

    // front() needs at least one logged request; the stored cache_0.xml has already shown that
    // there was one.
    QCOMPARE(server.requests("/a.xml").front().header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));

    // What was stored loads.
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    // Three programmes from each of the two stored guides.
    QCOMPARE(db.count(), 6);
}

// Whatever way the guide is packed, the stored file has to be the plain XML. Compression can sit
// in two places: in the body itself, when a .gz file is served, or in the Content-Encoding that
// the server adds on top. The encoding column sets only the second.
void TestEpgDownload::body_kinds_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");  // as sent, before any Content-Encoding
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("expected");  // the file to be stored

    // Two hundred programmes make the plain body much longer than the 1000-byte pieces it is sent
    // in.
    const QByteArray xml = guide("kind", 200);
    const QByteArray gz = TestHttpServer::gzip(xml);
    const int none = int(Encoding::Identity);
    QTest::newRow("plain") << QByteArray("/guide.xml") << QByteArray("application/xml") << xml << none << xml;
    // Here only the path tells that the body is gzip, since the content type is a general one; the
    // "content type" row below is the reverse, with a path that has no suffix.
    QTest::newRow("gzip by suffix, no declared encoding") << QByteArray("/guide.xml.gz")
                                                          << QByteArray("application/octet-stream") << gz << none << xml;
    QTest::newRow("gzip by suffix in capitals") << QByteArray("/GUIDE.XML.GZ") << QByteArray("text/plain") << gz
                                                << none << xml;
    QTest::newRow("gzip by content type") << QByteArray("/guide") << QByteArray("application/x-gzip") << gz << none << xml;
    QTest::newRow("gzip content encoding") << QByteArray("/guide.xml") << QByteArray("application/xml") << xml
                                           << int(Encoding::Gzip) << xml;
    QTest::newRow("deflate content encoding") << QByteArray("/guide.xml") << QByteArray("application/xml") << xml
                                              << int(Encoding::Deflate) << xml;
    // gzip itself reads members one after the other.
    const QByteArray half = xml.left(xml.size() / 2);
    // The cut is made at a byte count, without regard to elements, so the file is right only if
    // the output of the second member follows the first directly. A reader that stops after one
    // member would store half a guide.
    QTest::newRow("two gzip members") << QByteArray("/two.gz") << QByteArray("application/gzip")
                                      << TestHttpServer::gzip(half) + TestHttpServer::gzip(xml.mid(half.size()))
                                      << none << xml;
}

void TestEpgDownload::body_kinds()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(int, encoding);
    QFETCH(QByteArray, expected);

    GuideDir g;
    TestHttpServer server;
    TestResponse r;
    r.content_type = content_type;
    r.body = body;
    r.encoding = Encoding(encoding);
    r.chunk_size = 1000;  // many small pieces: the chunking must not matter
    server.route(path, r);

    StdoutCapture out;
    // The captured log is the failure message, as it holds the reason the downloader gave.
    QVERIFY2(epg_manager::download_epg(server.url(QString::fromLatin1(path))), qPrintable(out.text()));
    const QByteArray stored = read(g.cache_file("cache_0.xml"));
    // Sizes first, because a mismatch then prints two numbers; the contents are compared without
    // printing a whole guide.
    QCOMPARE(stored.size(), expected.size());
    QVERIFY(stored == expected);
}

void TestEpgDownload::bad_bodies_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<int>("rows_loaded");  // from the part written before the failure

    const QByteArray gz = TestHttpServer::gzip(guide("bad", 500));
    // Half of the data ends before the gzip trailer, so the end of the stream is never reached and
    // the source counts as failed.
    QTest::newRow("truncated gzip") << QByteArray("/g.xml.gz") << gz.left(gz.size() / 2)
                                    << QByteArray("application/gzip") << 0;
    // This body and the next are not gzip at all. The .gz in the path decides how they are read,
    // even though the content type says text.
    QTest::newRow("plain body behind .gz") << QByteArray("/g.xml.gz") << guide("bad") << QByteArray("text/xml") << 0;
    QTest::newRow("HTML page behind .gz") << QByteArray("/g.gz") << QByteArray("<html><body>Login</body></html>")
                                          << QByteArray("text/html") << 0;
    // The whole guide was written before the garbage: the failed source still loads.
    QTest::newRow("gzip with trailing garbage") << QByteArray("/g.gz") << gz + "garbage"
                                                << QByteArray("application/gzip") << 500;
}

// The bad source comes first and a good one second, so each row also shows that a failure does not
// keep the next source from being stored and loaded.
void TestEpgDownload::bad_bodies()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, content_type);
    QFETCH(int, rows_loaded);

    GuideDir g;
    TestHttpServer server;
    server.serve_bytes(path, body, content_type);
    server.serve_bytes("/ok.xml", guide("ok"), "text/xml");
    StdoutCapture out;
    const QString url = server.url(QString::fromLatin1(path));
    QVERIFY(epg_manager::download_epg(url + "," + server.url("/ok.xml")));
    const QStringList lines = out.lines();
    const qsizetype failed = failure_line(lines, url);
    // Two starts, one failure and one stored source.
    QVERIFY2(lines.size() == 4 && failed >= 0, qPrintable(lines.join('\n')));
    // The line must go on after the address, so that a failure is never reported without a reason.
    QVERIFY(lines[failed].size() > QString("[-] Failed downloading EPG from " + url + ": ").size());
    QVERIFY(lines.contains(QStringLiteral("[+] Downloaded and cached EPG source 2")));
    QVERIFY(!lines.contains(QStringLiteral("[+] Downloaded and cached EPG source 1")));
    // Whatever part was written is loaded as a bad file, and the good source still loads.
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.count("channel_id = 'bad'"), rows_loaded);
    QCOMPARE(db.count("channel_id = 'ok'"), 3);
}

void TestEpgDownload::stop_while_writing_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

// Sets the stop flag while all download slots are busy and one source is still waiting. The call
// has to return false, remove the partial files, close its connections and leave the waiting
// source alone.
void TestEpgDownload::stop_while_writing()
{
    QFETCH(bool, gzip);
    GuideDir g;
    TestHttpServer server;
    const QByteArray xml = guide("slow", 5000);
    // About 40 s to send each: the stop comes long before. Four fill every download slot;
    // the fifth address waits for one.
    const QByteArray body = gzip ? TestHttpServer::gzip(xml) : xml;
    QStringList addresses;
    QList<QByteArray> slow_paths;
    for (int i = 0; i < epg_manager::kParallelDownloads; ++i) {
        const QByteArray path = "/slow" + QByteArray::number(i) + (gzip ? ".xml.gz" : ".xml");
        // A 400th of the body per piece makes about 400 pieces, and at 100 ms each that gives the
        // 40 seconds. Deriving the size from the body keeps the time alike for the plain and the
        // much smaller gzip form.
        server.serve_slow(path, body, int(body.size() / 400), 100);
        slow_paths.append(path);
        addresses.append(server.url(QString::fromLatin1(path)));
    }
    server.serve_bytes("/next.xml", guide("next"), "text/xml");
    addresses.append(server.url("/next.xml"));

    // The flag, the result and the capture are declared before the worker, so they are destroyed
    // after it and its references stay valid if a check returns early.
    std::atomic<bool> stop{false};
    // Starts as true, so the check for false passes only if the call really returned false.
    bool result = true;
    StdoutCapture out;
    // A failed check returns from the test at once; the second function raises the flag so that
    // the worker can end then too, without sending out the slow bodies.
    ScopedThread worker([&] { result = epg_manager::download_epg(addresses.join(','), &stop); },
                        [&] { stop = true; });
    // Some of the body is on disk, and every slow source is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(g.cache_file("cache_0.xml")).size() > 8192, 30000);
    for (const QByteArray& path : slow_paths)
        QTRY_COMPARE_WITH_TIMEOUT(server.open_connections(path), 1, 30000);
    stop = true;
    worker.join();
    QVERIFY(!result);
    // Every download in flight ended, leaving nothing behind, and none was started.
    for (int i = 0; i < slow_paths.size(); ++i) {
        QVERIFY(!QFileInfo::exists(g.cache_file(QStringLiteral("cache_%1.xml").arg(i))));
        // The server may notice a closed connection a little later than the client closes it,
        // hence the retry.
        QTRY_COMPARE_WITH_TIMEOUT(server.open_connections(slow_paths[i]), 0, 10000);
    }
    // The fifth address was still waiting for a slot when the stop came, so it must not have been
    // requested.
    QCOMPARE(server.request_count("/next.xml"), 0);
    const QStringList lines = out.lines();
    // A stopped source prints neither a stored nor a failed line.
    QCOMPARE(lines.size(), epg_manager::kParallelDownloads);  // only the starts of the slow sources
    for (const QString& line : lines)
        QVERIFY2(line.startsWith("[*] Downloading EPG ("), qPrintable(line));

    // A stop before a source fetches nothing.
    QVERIFY(!epg_manager::download_epg(server.url("/next.xml"), &stop));
    QCOMPARE(server.request_count("/next.xml"), 0);
}

// At most four sources download at once: a fifth starts only when one of them has ended.
void TestEpgDownload::four_sources_at_once()
{
    GuideDir g;
    TestHttpServer server;
    QStringList addresses;
    QList<QByteArray> paths;
    for (int i = 0; i < 5; ++i) {
        paths.append("/s" + QByteArray::number(i) + ".xml");
        // The stalled responses hold their slots until the test ends them, so the result does not
        // depend on how fast a body is sent.
        server.stall_after_headers(paths.last());
        addresses.append(server.url(QString::fromLatin1(paths.last())));
    }
    bool result = true;
    StdoutCapture out;
    ScopedThread worker([&] { result = epg_manager::download_epg(addresses.join(',')); },
                        [&] {
                            // Without this the stalled downloads would keep the worker busy after
                            // a failed check.
                            for (const QByteArray& path : paths)
                                server.kill_route(path);
                        });
    for (int i = 0; i < 4; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(server.open_connections(paths[i]), 1, 30000);
    // All four slots are taken at this point, so the fifth address has not been asked for.
    QCOMPARE(server.request_count(paths[4]), 0);
    // One of the four fails: its slot goes to the fifth.
    server.kill_route(paths[1]);
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(paths[4]), 1, 30000);
    // Ends the remaining stalled sources, the fifth included, so that the worker can be joined.
    for (const QByteArray& path : paths)
        server.kill_route(path);
    worker.join();
    QVERIFY(!result);  // nothing was stored

    const QStringList lines = out.lines();
    const QString all = lines.join('\n');
    // Five starts and five failures, since no source delivers a body.
    QCOMPARE(lines.size(), 10);
    const qsizetype fifth = lines.indexOf("[*] Downloading EPG (5/5) from " + addresses[4] + "...");
    const qsizetype second_failed = failure_line(lines, addresses[1]);
    // The failure of the second source must be printed before the start of the fifth; the reverse
    // order would mean five downloads at once.
    QVERIFY2(fifth >= 0 && second_failed >= 0 && second_failed < fifth, qPrintable(all));
    for (int i = 0; i < 4; ++i) {
        const QString started = QStringLiteral("[*] Downloading EPG (%1/5) from %2...").arg(i + 1).arg(addresses[i]);
        QVERIFY2(lines.indexOf(started) >= 0 && lines.indexOf(started) < second_failed, qPrintable(all));
    }
}

// Each row breaks one limit: the expansion ratio, the size of the body, the size of the unpacked
// file or the total time. The error column holds the start of the reason, which tells the limits
// apart.
void TestEpgDownload::hostile_sources_are_bounded_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<int>("delay_ms");  // per 16-byte piece; 0: at once
    QTest::addColumn<QString>("error");  // start of the error text

    // 8 MB of one repeated programme compress about 500 times: a small bomb. The limits
    // of the test: ratio 50 past 1 MB, 4 MB at most, 1.5 s in all.
    QByteArray bomb = "<tv>";
    const QByteArray one = programme_xml({"b", now_s(), now_s() + 60, "Bomb", std::nullopt});
    while (bomb.size() < 8 * 1024 * 1024)
        bomb += one;
    bomb += "</tv>";
    // At about 500 to 1 the 8 MB shrink to some 17 KB. Fifty times that is about 840 KB, less than
    // the 1 MB from which the ratio counts, so the download is cut off soon after 1 MB and well
    // before 4 MB.
    const QByteArray gz = TestHttpServer::gzip(bomb);
    const int none = int(Encoding::Identity);
    const QString ratio = QStringLiteral("Guide too large: ");
    QTest::newRow("gzip file bomb") << QByteArray("/g.xml.gz") << gz << none << 0 << ratio;
    QTest::newRow("gzip content encoding bomb") << QByteArray("/g.xml") << bomb << int(Encoding::Gzip) << 0 << ratio;
    QTest::newRow("deflate content encoding bomb") << QByteArray("/g.xml") << bomb << int(Encoding::Deflate) << 0
                                                   << ratio;
    // Random texts compress a few times only: under the ratio, over the absolute limit.
    QByteArray varied = "<tv>";
    // A constant seed gives the same titles and descriptions on each run, so the compression
    // hardly changes between runs.
    QRandomGenerator rng(7);
    for (int i = 0; varied.size() < 5 * 1024 * 1024; ++i)
        varied += programme_xml({QStringLiteral("c%1").arg(i), now_s(), now_s() + 60,
                                 QString::number(rng.generate64(), 36), QString::number(rng.generate64(), 36)});
    // 4194304 is 4 * 1024 * 1024. A plain guide breaks the limit on the received body
    // ("Response"), while the gzip one in the next row passes that and breaks the limit on the
    // unpacked file ("Guide").
    QTest::newRow("plain guide above the limit") << QByteArray("/big.xml") << varied << none << 0
                                                 << "Response too large: more than 4194304 bytes";
    QTest::newRow("gzip guide above the limit") << QByteArray("/big.xml.gz") << TestHttpServer::gzip(varied) << none
                                                << 0 << "Guide too large: more than 4194304 bytes";
    // At 16 bytes per 100 ms only about 240 bytes arrive within 1500 ms, a small part of a guide
    // of 100 programmes. Data keeps coming all the time, so this tests the limit on the whole
    // transfer and not one on silence.
    QTest::newRow("dribbling server") << QByteArray("/slow.xml") << guide("slow", 100) << none << 100
                                      << "Gave up after 1500 ms: the server is too slow";
}

void TestEpgDownload::hostile_sources_are_bounded()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, encoding);
    QFETCH(int, delay_ms);
    QFETCH(QString, error);

    GuideDir g;
    TestHttpServer server;
    TestResponse r;
    r.body = body;
    r.encoding = Encoding(encoding);
    if (delay_ms > 0) {
        r.chunk_size = 16;
        r.chunk_delay_ms = delay_ms;
    }
    server.route(path, r);
    server.serve_bytes("/ok.xml", guide("ok"), "text/xml");

    // Far lower limits than a real guide needs, so that bodies of a few megabytes and a wait of
    // 1.5 seconds are enough to reach them.
    epg_manager::DownloadLimits limits;
    limits.max_body_bytes = limits.max_file_bytes = 4 * 1024 * 1024;
    limits.max_ratio = 50;
    limits.ratio_floor_bytes = 1024 * 1024;
    limits.deadline_ms = 1500;
    StdoutCapture out;
    const QString url = server.url(QString::fromLatin1(path));
    // True because the second source is stored; the limits apply to it as well, and its three
    // programmes stay far below them.
    QVERIFY(epg_manager::download_epg(url + "," + server.url("/ok.xml"), nullptr, limits));
    const QStringList lines = out.lines();
    const qsizetype failed = failure_line(lines, url);
    QVERIFY2(lines.size() == 4 && failed >= 0
                 && lines[failed].startsWith("[-] Failed downloading EPG from " + url + ": " + error),
             qPrintable(lines.join('\n')));
    // A bomb is stopped by its ratio, long before the absolute limit.
    if (QByteArray(QTest::currentDataTag()).contains("bomb"))
        QVERIFY2(lines[failed].contains(" bytes expand to more than "), qPrintable(lines[failed]));
    // Nothing of the failed source stays (the slow one keeps what came, as any failed
    // source does); what was written stayed within the limits.
    const QFileInfo first(g.cache_file("cache_0.xml"));
    // A file that does not exist has size 0, so this holds for removed files too.
    QVERIFY(first.size() <= limits.max_file_bytes);
    if (delay_ms == 0)
        QVERIFY(!first.exists());
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(Db(g.db_file()).count("channel_id = 'ok'"), 3);
}

// A disk that takes no more (here: the file size limit of the process, which fails a
// write as a full disk does) leaves no cut-off guide behind to be read as a short one.
void TestEpgDownload::full_disk_leaves_no_partial_guide()
{
    GuideDir g;
    TestHttpServer server;
    // Two megabytes against a file size limit of 256 KB, so the write fails part of the way
    // through; the small second guide fits.
    QByteArray big = "<tv>";
    for (int i = 0; big.size() < 2 * 1024 * 1024; ++i)
        big += programme_xml({QStringLiteral("d%1").arg(i), now_s(), now_s() + 60, "Filler", std::nullopt});
    big += "</tv>";
    server.serve_bytes("/big.xml", big, "text/xml");
    server.serve_bytes("/ok.xml", guide("ok"), "text/xml");
    const QString url = server.url("/big.xml");

    struct rlimit old_limit {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit returns an error instead, which the downloader can handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 256 * 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    StdoutCapture out;
    // The result is kept and checked later: a failed check here would return from the test with
    // the small limit still in force for the whole process. The limit must also be back before
    // load_epg_cache() writes the database.
    const bool any = epg_manager::download_epg(url + "," + server.url("/ok.xml"));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    QVERIFY(any);
    const QStringList lines = out.lines();
    QVERIFY2(failure_line(lines, url) >= 0, qPrintable(lines.join('\n')));
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_0.xml")));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(Db(g.db_file()).count("channel_id = 'ok'"), 3);
}

// The address appears both in the start line and in the failure line, and both must hide the
// account.
void TestEpgDownload::credentials_are_masked()
{
    GuideDir g;
    TestHttpServer server;
    server.serve_status("/xmltv.php", 401, "denied");
    StdoutCapture out;
    const QString url = server.url("/xmltv.php?username=bob&password=s3cret");
    QVERIFY(!epg_manager::download_epg(url));
    const QString text = out.text();
    // Searches the whole output, so the reason given for the failure may not repeat the name or
    // the password either.
    QVERIFY2(!text.contains("s3cret") && !text.contains("bob"), qPrintable(text));
    // The parameter names stay readable; only their values are replaced.
    QVERIFY(text.contains("username=******&password=******"));
    QCOMPARE(out.lines().size(), 2);
}

// Eleven sources are the fewest that give a two-digit file number, which sorts as text between
// cache_1 and cache_2. The load order decides which source wins when several describe the same
// programme.
void TestEpgDownload::eleven_sources_load_in_file_name_order()
{
    GuideDir g;
    TestHttpServer server;
    // Taken once, so that the "shared" programme has the same channel and start in all eleven
    // guides and only the first one loaded is kept.
    const qint64 t0 = now_s();
    QStringList urls;
    for (int i = 0; i < 11; ++i) {
        const QList<Prog> progs = {{"shared", t0, t0 + 900, QStringLiteral("source %1").arg(i), std::nullopt},
                                   {QStringLiteral("own%1").arg(i), t0, t0 + 900, "own", std::nullopt}};
        const QByteArray path = "/s" + QByteArray::number(i) + ".xml";
        server.serve_bytes(path, xmltv(progs), "text/xml");
        urls.append(server.url(QString::fromLatin1(path)));
    }
    QVERIFY(epg_manager::download_epg(urls.join(',')));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    // One shared programme and eleven of the sources' own.
    QCOMPARE(db.count(), 12);
    // cache_0 comes first, and cache_10 before cache_2.
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'shared'"), QStringLiteral("source 0"));
    // Ids grow in the order of insertion, so sorting by id shows the order in which the files were
    // loaded.
    QCOMPARE(db.scalar("SELECT group_concat(channel_id, ' ') FROM (SELECT channel_id FROM programmes WHERE channel_id "
                       "LIKE 'own%' ORDER BY id)"),
             QStringLiteral("own0 own1 own10 own2 own3 own4 own5 own6 own7 own8 own9"));
}

// Loads a guide, then a newer version of it with the same times, and checks that no programme is
// stored twice. The first load also covers the elements that are skipped or completed on the way
// in.
void TestEpgDownload::downloaded_guide_loads_once()
{
    GuideDir g;
    TestHttpServer server;
    // Both versions use this one start, so show number i falls at the same second in each.
    const qint64 t0 = now_s() - 600;
    auto version = [&](const QString& prefix, int shows) {
        QList<Prog> progs = run_of("vtv1.vn", t0, shows, prefix);
        // A null channel writes no channel attribute, and such a programme is not stored. The
        // untitled one below is stored, with "No Title" in place of the missing text.
        progs.append({QString(), t0, t0 + 600, "no channel", std::nullopt});
        progs.append({"untitled", t0, t0 + 600, std::nullopt, std::nullopt});
        // The three elements added below have, in turn, a start of only ten digits, no stop at all
        // and a month 13.
        QByteArray doc = xmltv(progs);
        // Programmes with bad or missing times are skipped.
        doc.replace("</tv>", "<programme start=\"2030010112\" stop=\"20300101130000\" channel=\"bad\"/>"
                             "<programme start=\"20300101120000\" channel=\"bad\"/>"
                             "<programme start=\"20301301120000\" stop=\"20300101130000\" channel=\"bad\"/></tv>");
        return doc;
    };
    server.serve_gzip("/guide.xml", version("Old", 5), "application/xml");
    StdoutCapture out;
    QVERIFY(epg_manager::download_epg(server.url("/guide.xml")));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    // Five shows and the untitled programme; the one without a channel and the three with bad
    // times are left out.
    QCOMPARE(db.count(), 6);
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'untitled'"), QStringLiteral("No Title"));
    QCOMPARE(db.count("channel_id = 'bad'"), 0);
    QVERIFY(out.lines().contains("Error parsing time 20301301120000: month must be in 1..12"));

    // Upstream renamed its shows and added one: the stored rows stay, the new one is added.
    server.serve_gzip("/guide.xml", version("New", 6), "application/xml");
    QVERIFY(epg_manager::download_epg(server.url("/guide.xml")));
    QVERIFY(epg_manager::load_epg_cache());
    // "New 0" to "New 4" and the untitled programme meet stored rows with the same channel and
    // start, so only "New 5" is added: 6 + 1. The connection opened before the second load sees
    // it, as each query reads the current state.
    QCOMPARE(db.count(), 7);
    QCOMPARE(db.count("title LIKE 'Old%'"), 5);
    // The added show starts 5 * 1800 seconds after the first and is therefore last in the
    // schedule. Finding it here shows that the new load also reaches what get_schedule() returns.
    QCOMPARE(epg_manager::get_schedule("vtv1.vn", "VTV1").last().title, QStringLiteral("New 5"));
}

QTEST_GUILESS_MAIN(TestEpgDownload)
#include "test_epg_download.moc"
