// The reachability probe and the bulk and single checkers against a local server.
#include "browser/channel_checker.h"
#include "http_server.h"

#include <QSignalSpy>
#include <QTest>

using namespace browser;
using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// The name is the part after the last slash, "1.ts" for ".../1.ts". A null address gives an empty
// name.
ChannelRecord rec(const QString& url)
{
    ChannelRecord r;
    r.name = url.section('/', -1);
    r.url = url;
    return r;
}

}  // namespace

// Checks the reachability probe directly and through the two thread classes that use it. Each test
// starts its own local server, scripts how an address answers, and compares the reported result
// with the requests the server recorded. The probe sends HEAD first and turns to GET only when
// HEAD brings no answer. The bulk checker is waited for by its test, while the single checker
// deletes itself.
class TestChannelChecker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void probe_data();
    void probe();
    void get_latency_counts_from_its_own_start();
    void head_sends_vlc_agent();
    void bulk_probes_each_address_once();
    void bulk_stop_ends_before_next();
    void bulk_stop_aborts_hanging_probe();
    void single_reports_once();
};

// An answer of any status gives a latency, while reachable depends on the status: a 405 to HEAD is
// measured but not reachable. Without any answer the latency is -1.
void TestChannelChecker::probe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<int>("gets");  // GET requests expected after the HEAD
    QTest::newRow("head 200") << "ok" << true << true << 0;
    QTest::newRow("head 405") << "405" << false << true << 0;
    QTest::newRow("head 500") << "500" << false << true << 0;
    QTest::newRow("redirect to 200") << "redirect" << true << true << 0;
    QTest::newRow("head dropped, get 200") << "headdrop" << true << true << 1;
    QTest::newRow("head dropped, get 404") << "headdrop404" << false << true << 1;
    QTest::newRow("get never sends body") << "bodystall" << true << true << 1;
    QTest::newRow("connection reset") << "drop" << false << false << 1;
    QTest::newRow("hang") << "stall" << false << false << 1;
    // With -1 the requests are not looked at. A loop has no fixed number of them, and the two
    // unusable addresses never reach the server, so there would be no first request to read.
    QTest::newRow("redirect loop") << "loop" << false << false << -1;
    QTest::newRow("unusable address") << "bad" << false << false << -1;
    QTest::newRow("empty address") << "empty" << false << false << -1;
}

void TestChannelChecker::probe()
{
    QFETCH(QString, kind);
    QFETCH(bool, reachable);
    QFETCH(bool, measured);
    QFETCH(int, gets);

    // A new server for each data row, so its list of requests holds this probe's alone.
    TestHttpServer server;
    QString url = server.url("/live.ts");
    TestResponse r;
    r.body = "stream";
    if (kind == "ok") {
        server.route("/live.ts", r);
    } else if (kind == "405" || kind == "500") {
        r.head_status = kind.toInt();
        server.route("/live.ts", r);
    } else if (kind == "redirect") {
        server.route("/real.ts", r);
        server.redirect("/live.ts", "/real.ts");
    } else if (kind == "headdrop" || kind == "headdrop404") {
        // The server cuts the connection on HEAD, which forces the GET; the status set next is
        // then the one that decides.
        r.head_drop = true;
        r.status = kind == "headdrop" ? 200 : 404;
        server.route("/live.ts", r);
    } else if (kind == "bodystall") {
        r.head_drop = true;
        // One MiB is announced and 10 bytes are sent. A probe that waited for the body would run
        // into its time-out, so success here means that the headers were enough.
        r.body = QByteArray(1 << 20, 'x');
        r.stall_after_bytes = 10;
        server.route("/live.ts", r);
    } else if (kind == "drop") {
        server.drop("/live.ts");
    } else if (kind == "stall") {
        server.stall("/live.ts");
    } else if (kind == "loop") {
        // The two addresses point at each other, so following the redirects never reaches a final
        // answer.
        server.redirect("/live.ts", "/b.ts");
        server.redirect("/b.ts", "/live.ts");
    } else if (kind == "bad") {
        // A multicast address with the udp scheme, which an HTTP probe cannot ask.
        url = "udp://@239.0.0.1:1234";
    } else {
        url = QString();
    }

    const ProbeResult result = probe_channel(url, kBulkProbeTimeoutMs);
    QCOMPARE(result.reachable, reachable);
    if (measured)
        QVERIFY2(result.latency_ms >= 0, qPrintable(QString::number(result.latency_ms)));
    else
        QCOMPARE(result.latency_ms, -1);
    if (gets >= 0) {
        int get_count = 0;
        for (const RecordedRequest& req : server.requests())
            get_count += req.method == "GET";
        QCOMPARE(get_count, gets);
        // Whatever came later, HEAD was tried first.
        QCOMPARE(server.requests().front().method, QByteArray("HEAD"));
    }
}

void TestChannelChecker::get_latency_counts_from_its_own_start()
{
    // HEAD hangs until the time-out; the GET answers after 300 ms. The latency is the GET's
    // alone, not the time-out plus the GET.
    TestHttpServer server;
    // One address answers the two methods differently, which takes a handler instead of a fixed
    // response.
    server.route("/live.ts", [](const RecordedRequest& req) {
        TestResponse r;
        if (req.method == "HEAD")
            r.stall_before_headers = true;
        else
            r.header_delay_ms = 300;
        return r;
    });
    const ProbeResult result = probe_channel(server.url("/live.ts"), kBulkProbeTimeoutMs);
    QVERIFY(result.reachable);
    // The GET alone takes at least 300 ms. Counted from the start of HEAD, the value would be at
    // least the time-out plus 300 and break the upper limit.
    QVERIFY2(result.latency_ms >= 300 && result.latency_ms < kBulkProbeTimeoutMs,
             qPrintable(QString::number(result.latency_ms)));
}

// Dropping HEAD makes the probe send a GET too, so one call shows the agent of both requests.
void TestChannelChecker::head_sends_vlc_agent()
{
    TestHttpServer server;
    TestResponse r;
    r.head_drop = true;
    server.route("/a.ts", r);
    probe_channel(server.url("/a.ts"), kBulkProbeTimeoutMs);
    QCOMPARE(server.request_count("/a.ts"), 2);
    for (const RecordedRequest& req : server.requests("/a.ts"))
        QCOMPARE(req.header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
}

// Six entries hold three different addresses and an empty one. The empty one is skipped, repeats
// are probed once, and results come in the order of first appearance.
void TestChannelChecker::bulk_probes_each_address_once()
{
    TestHttpServer server;
    server.serve_bytes("/1.ts", "x");
    server.serve_status("/2.ts", 404);
    server.serve_bytes("/3.ts", "x");
    ChannelList list = {rec(server.url("/1.ts")), rec(server.url("/2.ts")), rec(QString()),
                        rec(server.url("/1.ts")), rec(server.url("/3.ts")), rec(server.url("/2.ts"))};
    ChannelChecker checker(list);
    QSignalSpy spy(&checker, &ChannelChecker::status_updated);
    checker.start();
    QVERIFY(checker.wait(30000));
    // The thread has ended by now; the polling lets the event loop deliver results that may still
    // be queued.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 30000);
    QCOMPARE(spy[0][0].toString(), server.url("/1.ts"));
    QCOMPARE(spy[0][1].toBool(), true);
    QCOMPARE(spy[1][0].toString(), server.url("/2.ts"));
    QCOMPARE(spy[1][1].toBool(), false);
    // The 404 channel is unreachable but was measured, unlike one that never answers.
    QVERIFY(spy[1][2].toInt() >= 0);
    QCOMPARE(spy[2][0].toString(), server.url("/3.ts"));
    QCOMPARE(server.request_count("/1.ts"), 1);
    QCOMPARE(server.request_count("/2.ts"), 1);
}

// Twenty channels at 400 ms each would take 8 s. After a stop during the first probe, the checker
// has to end with hardly any of them tried.
void TestChannelChecker::bulk_stop_ends_before_next()
{
    TestHttpServer server;
    TestResponse slow;
    slow.header_delay_ms = 400;
    server.route("/*", slow);
    ChannelList list;
    for (int i = 0; i < 20; ++i)
        list << rec(server.url(QStringLiteral("/%1.ts").arg(i)));
    ChannelChecker checker(list);
    QSignalSpy spy(&checker, &ChannelChecker::status_updated);
    checker.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 30000);
    checker.stop();
    QVERIFY(checker.wait(30000));
    // Nothing after the stop: the probe under way is dropped, no further address is tried.
    const int requests = server.request_count();
    QCoreApplication::processEvents();
    QVERIFY(spy.size() <= requests);
    // Usually one request. A second is allowed, as the first probe may finish just before the stop
    // is seen.
    QVERIFY(requests <= 2);
}

void TestChannelChecker::bulk_stop_aborts_hanging_probe()
{
    // Without the abort, HEAD and GET would each run into the 2 s time-out and report the
    // channel unreachable; aborted, the unknown outcome is not reported at all.
    TestHttpServer server;
    server.stall("/hang.ts");
    ChannelChecker checker({rec(server.url("/hang.ts")), rec(server.url("/next.ts"))});
    QSignalSpy spy(&checker, &ChannelChecker::status_updated);
    checker.start();
    // The HEAD has arrived and hangs, so the stop below meets a probe that is waiting for its
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 30000);
    checker.stop();
    QVERIFY(checker.wait(30000));
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 0);
    QCOMPARE(server.request_count("/next.ts"), 0);
}

// The checker must be created with new and not deleted here, since it deletes itself. Both spies
// are attached before start(), or a quick result could be missed.
void TestChannelChecker::single_reports_once()
{
    TestHttpServer server;
    server.serve_bytes("/one.ts", "x");
    auto* checker = new SingleChecker(server.url("/one.ts"));
    QSignalSpy spy(checker, &SingleChecker::result);
    QSignalSpy destroyed(checker, &QObject::destroyed);
    checker->start();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toBool(), true);
    QVERIFY(spy[0][1].toInt() >= 0);
    // The checker deletes itself once its thread has ended.
    QVERIFY(destroyed.wait(30000));
    // The count of running checkers is back to zero, so the finished one has left no trace in it.
    QCOMPARE(running_single_checkers(), 0);
}

// Nothing here needs a widget or a display, so the test runs with a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestChannelChecker)
#include "tst_channel_checker.moc"
