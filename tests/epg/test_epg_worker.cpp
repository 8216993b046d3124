// The guide update worker: its end signal, its stop request, and updates that overlap.

#include "epg_fixtures.h"
#include "http_server.h"
#include "stdout_capture.h"

#include "app/background.h"
#include "epg/epg_download_worker.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace epgtest;
using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

// Drives real EPGDownloadWorker threads against a local HTTP server that can drop, delay or record
// requests, then checks three places: the finished signal, the guide database and the cache file.
// Each download test creates its own GuideDir and server before the worker. Signals are counted
// through QSignalSpy, and the later checks wait on a state the test can observe, such as a request
// count or a file size, before going on. The last test uses no worker object and looks only at
// thread priorities.
class TestEpgWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void finished_reports_download_data();
    void finished_reports_download();
    void stop_ends_without_finished();
    void updates_never_overlap();
    void waiting_update_honours_stop();
    void only_the_background_threads_yield();
};

void TestEpgWorker::finished_reports_download_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("rows");
    // One reachable address is enough for success: /closed is dropped, and the 4 programmes of
    // /a.xml still have to be loaded.
    QTest::newRow("one of two unreachable") << QStringList{"/closed", "/a.xml"} << true << 4;
    QTest::newRow("nothing downloaded") << QStringList{"/missing.xml"} << false << 0;
    // Downloaded, but no guide in it: a failure, not a success with nothing loaded.
    QTest::newRow("downloaded, import failed") << QStringList{"/bad.xml"} << false << 0;
}

void TestEpgWorker::finished_reports_download()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, success);
    QFETCH(int, rows);
    GuideDir g;
    TestHttpServer server;
    // The first of the four programmes starts ten minutes in the past.
    server.serve_bytes("/a.xml", xmltv(run_of("a", now_s() - 600, 4)), "text/xml");
    server.drop("/closed");
    server.serve_bytes("/bad.xml", "<tv><programme", "text/xml");
    QStringList urls;
    for (const QString& p : paths)
        urls.append(server.url(p));

    // The worker takes its addresses as one comma-separated string.
    EPGDownloadWorker worker(urls.join(','));
    QSignalSpy spy(&worker, &EPGDownloadWorker::finished);
    worker.start();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toBool(), success);
    QVERIFY(worker.wait(30000));
    Db db(g.db_file());
    QCOMPARE(db.count(), rows);
    // The displays read what was loaded.
    QCOMPARE(epg_manager::get_schedule("a", "A").size(), rows);
}

void TestEpgWorker::stop_ends_without_finished()
{
    GuideDir g;
    TestHttpServer server;
    const QByteArray xml = xmltv(run_of("slow", now_s(), 3000));
    // Pieces of 1/300 of the body, 100 ms apart, stretch the download to about 30 seconds, so the
    // stop below lands in the middle of it.
    server.serve_slow("/slow.xml", xml, int(xml.size() / 300), 100);

    EPGDownloadWorker worker(server.url("/slow.xml"));
    QSignalSpy spy(&worker, &EPGDownloadWorker::finished);
    worker.start();
    // Stopping only once bytes are on disk makes the check for a removed cache file meaningful;
    // before that there would be nothing to remove.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(g.cache_file("cache_0.xml")).size() > 0, 30000);
    worker.stop();
    QVERIFY(worker.wait(30000));
    // Lets events still queued for this thread run, so that a late finished would be counted
    // before the check for zero.
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 0);
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_0.xml")));
}

void TestEpgWorker::updates_never_overlap()
{
    GuideDir g;
    TestHttpServer server;
    const QByteArray slow = xmltv(run_of("first", now_s(), 400));
    server.serve_slow("/first.xml", slow, int(slow.size() / 10), 100);  // about a second

    auto first = std::make_unique<EPGDownloadWorker>(server.url("/first.xml"));
    // Atomic because the worker thread writes it through the direct connection below.
    std::atomic<bool> first_done{false};
    // Direct: set on the worker thread at the moment the first update reports its end.
    connect(first.get(), &EPGDownloadWorker::finished, this, [&] { first_done = true; }, Qt::DirectConnection);
    std::atomic<bool> overlapped{false};
    const QByteArray second_xml = xmltv(run_of("second", now_s(), 4));
    server.route("/second.xml", [&](const RecordedRequest&) {
        // Runs when the second update asks for its file; if the first has not reported its end by
        // then, the two overlapped.
        if (!first_done)
            overlapped = true;
        TestResponse r;
        r.content_type = "text/xml";
        r.body = second_xml;
        return r;
    });
    auto second = std::make_unique<EPGDownloadWorker>(server.url("/second.xml"));

    QSignalSpy first_spy(first.get(), &EPGDownloadWorker::finished);
    QSignalSpy second_spy(second.get(), &EPGDownloadWorker::finished);
    first->start();
    // The first update must already be downloading before the second starts, otherwise the second
    // could take the first turn.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/first.xml") == 1, 30000);
    second->start();
    QTRY_VERIFY_WITH_TIMEOUT(first_spy.size() == 1 && second_spy.size() == 1, 60000);
    QVERIFY(!overlapped);
    QCOMPARE(first_spy.first().first().toBool(), true);
    QCOMPARE(second_spy.first().first().toBool(), true);
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    // The second update's download removed the first's file; both imports happened.
    Db db(g.db_file());
    QCOMPARE(db.count("channel_id = 'first'"), 400);
    QCOMPARE(db.count("channel_id = 'second'"), 4);
}

void TestEpgWorker::waiting_update_honours_stop()
{
    GuideDir g;
    TestHttpServer server;
    const QByteArray slow = xmltv(run_of("first", now_s(), 400));
    server.serve_slow("/first.xml", slow, int(slow.size() / 20), 100);  // about two seconds
    server.serve_bytes("/second.xml", xmltv(run_of("second", now_s(), 4)), "text/xml");

    EPGDownloadWorker first(server.url("/first.xml"));
    EPGDownloadWorker second(server.url("/second.xml"));
    QSignalSpy first_spy(&first, &EPGDownloadWorker::finished);
    QSignalSpy second_spy(&second, &EPGDownloadWorker::finished);
    first.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/first.xml") == 1, 30000);
    second.start();
    // Stopped while the first update still has most of its two-second download ahead, so the
    // second ends without having had its turn.
    second.stop();
    QVERIFY(second.wait(30000));
    QVERIFY(first_spy.isEmpty() || first_spy.size() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(first_spy.size(), 1, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(second_spy.size(), 0);
    // No request at all shows that the stopped update never reached its download.
    QCOMPARE(server.request_count("/second.xml"), 0);
}

void TestEpgWorker::only_the_background_threads_yield()
{
    // The import's own threads give way to the GUI thread; the GUI thread keeps its priority
    // (lowering the whole process would slow the window down just the same).
    const int gui_before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    int worker = 0;
    int started_by_worker = 0;
    std::thread([&] {
        app::lower_thread_priority();
        worker = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        // A new thread inherits the nice value of its creator, so threads started by a lowered
        // worker are lowered too. Both joins finish before the plain ints are read.
        std::thread([&] { started_by_worker = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }).join();
    }).join();
    // Nice values end at 19: starting from 0 the worker gets 10, starting from 12 it gets 19
    // rather than 22.
    QCOMPARE(worker, std::min(gui_before + 10, 19));
    QCOMPARE(started_by_worker, worker);
    QCOMPARE(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), gui_before);
}

QTEST_GUILESS_MAIN(TestEpgWorker)
#include "test_epg_worker.moc"
