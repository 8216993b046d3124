// The local test server that every network test relies on.
#include "http_server.h"
#include "scoped_thread.h"
#include "net/http_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

net::HttpRequest request(const QString& url, int timeout_ms = 10000)
{
    net::HttpRequest req(url);
    req.set_timeouts(timeout_ms);
    return req;
}

}  // namespace

class TestHttpServerFixture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routes_and_recording()
    {
        TestHttpServer server;
        QVERIFY(server.is_listening());
        QVERIFY(server.url("/x").startsWith(QLatin1String("http://127.0.0.1:")));
        server.serve_text("/text", QStringLiteral("Kênh"));
        server.serve_json("/api", "[1]");
        server.serve_bytes("/files/*", "prefix");
        server.serve_bytes("/files/special/*", "longer prefix");
        server.route("/echo", [](const RecordedRequest& req) {
            TestResponse r;
            r.body = req.query_value(QStringLiteral("q")).toUtf8() + '|' + req.header("X-Test");
            return r;
        });

        net::HttpRequest req = request(server.url("/echo?q=a%20b+c&z=1"));
        req.set_header("X-Test", "hello");
        QCOMPARE(net::http_get(req).body, QByteArray("a b c|hello"));
        net::HttpResponse r = net::http_get(request(server.url("/text")));
        QCOMPARE(r.body, QStringLiteral("Kênh").toUtf8());
        QCOMPARE(r.content_type(), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(net::http_get(request(server.url("/api"))).content_type(), QByteArray("application/json"));
        QCOMPARE(net::http_get(request(server.url("/files/a/b.png"))).body, QByteArray("prefix"));
        QCOMPARE(net::http_get(request(server.url("/files/special/c"))).body, QByteArray("longer prefix"));
        QCOMPARE(net::http_get(request(server.url("/unknown"))).status, 404);

        const QList<RecordedRequest> all = server.requests();
        QCOMPARE(all.size(), 6);
        QCOMPARE(all[0].path, QByteArray("/echo"));
        QCOMPARE(all[0].query, QByteArray("q=a%20b+c&z=1"));
        QCOMPARE(all[0].target, QByteArray("/echo?q=a%20b+c&z=1"));
        QCOMPARE(all[0].query_value(QStringLiteral("z")), QStringLiteral("1"));
        QVERIFY(all[0].query_value(QStringLiteral("absent")).isNull());
        QCOMPARE(server.request_count("/files/a/b.png"), 1);
        server.clear_requests();
        QCOMPARE(server.request_count(), 0);

        server.remove_route("/api");
        QCOMPARE(net::http_get(request(server.url("/api"))).status, 404);
    }

    void streams_large_files_from_disk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.ts"));
        QByteArray content;
        for (int i = 0; i < (12 << 20) / 188; ++i)
            content += QByteArray(1, 0x47) + QByteArray(187, char(i % 251));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        TestHttpServer server;
        server.serve_file("/big.ts", path, "video/mp2t");
        server.serve_file("/missing.ts", dir.filePath(QStringLiteral("nope.ts")));
        const net::HttpResponse r = net::http_get(request(server.url("/big.ts")));
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body.size(), content.size());
        QVERIFY(r.body == content);
        QCOMPARE(r.header("Content-Type"), QByteArray("video/mp2t"));
        QCOMPARE(net::http_get(request(server.url("/missing.ts"))).status, 404);
    }

    // A killed route ends its running transfers at once and refuses new ones until revived.
    void kill_and_revive_route()
    {
        TestHttpServer server;
        TestResponse endless;
        endless.body = QByteArray(50 << 20, 'k');
        endless.chunk_size = 4096;
        endless.chunk_delay_ms = 20;
        server.route("/live.ts", endless);

        std::atomic<qint64> received{0};
        net::HttpResponse result;
        std::atomic<bool> done{false};
        ScopedThread client([&] {
            net::StreamHandlers handlers;
            handlers.on_data = [&](const char*, std::size_t n) {
                received += qint64(n);
                return true;
            };
            result = net::http_get_stream(request(server.url("/live.ts"), 20000), handlers);
            done = true;
        }, [&] { server.kill_route("/live.ts"); });
        QTRY_VERIFY_WITH_TIMEOUT(received.load() > 20000, 15000);
        QElapsedTimer clock;
        clock.start();
        server.kill_route("/live.ts");
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        client.join();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(result.error, net::HttpError::Transport);
        QCOMPARE(result.status, 200);

        net::HttpResponse dead = net::http_get(request(server.url("/live.ts")));
        QVERIFY(!dead.completed());
        QCOMPARE(dead.status, 0);

        server.revive_route("/live.ts");
        server.serve_bytes("/live.ts", "back");
        QCOMPARE(net::http_get(request(server.url("/live.ts"))).body, QByteArray("back"));
    }

    void head_handling()
    {
        TestHttpServer server;
        TestResponse r;
        r.body = "abc";
        r.head_drop = true;
        server.route("/drop-head", r);
        net::HttpResponse head = net::http_head(request(server.url("/drop-head")));
        QVERIFY(!head.completed());
        QCOMPARE(net::http_get(request(server.url("/drop-head"))).body, QByteArray("abc"));
        QCOMPARE(server.requests("/drop-head").front().method, QByteArray("HEAD"));
    }

    void header_delay_and_custom_reason()
    {
        TestHttpServer server;
        TestResponse r;
        r.status = 451;
        r.reason = "Unavailable For Legal Reasons";
        r.header_delay_ms = 300;
        server.route("/late", r);
        QElapsedTimer clock;
        clock.start();
        const net::HttpResponse resp = net::http_get(request(server.url("/late")));
        QVERIFY(clock.elapsed() >= 250);
        QCOMPARE(resp.status, 451);
        QCOMPARE(resp.reason, QByteArray("Unavailable For Legal Reasons"));
    }

    void body_without_length_ends_at_close()
    {
        TestHttpServer server;
        TestResponse r;
        r.body = QByteArray(100000, 'n');
        r.send_content_length = false;
        server.route("/nolen", r);
        const net::HttpResponse resp = net::http_get(request(server.url("/nolen")));
        QVERIFY(resp.ok());
        QVERIFY(!resp.has_header("Content-Length"));
        QCOMPARE(resp.body.size(), 100000);
    }

    // Destroying the server ends stalled and streaming connections instead of hanging.
    void destruction_ends_open_connections()
    {
        auto server = std::make_unique<TestHttpServer>();
        server->stall("/stall");
        server->stall_after_headers("/half");
        std::atomic<int> ended{0};
        std::vector<std::jthread> clients;
        for (const char* path : {"/stall", "/half"}) {
            const QString url = server->url(QString::fromLatin1(path));
            clients.emplace_back([url, &ended] {
                net::http_get(request(url, 60000));
                ++ended;
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(server->request_count() == 2, 10000);
        QElapsedTimer clock;
        clock.start();
        server.reset();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 2, 10000);
        for (auto& c : clients)
            c.join();
    }

    void gzip_helpers_round_trip()
    {
        const QByteArray data = QByteArray("<tv>") + QByteArray(5000, 'x') + "</tv>";
        const QByteArray gz = TestHttpServer::gzip(data);
        QVERIFY(gz.startsWith("\x1f\x8b"));
        QVERIFY(gz.size() < data.size());
        TestHttpServer server;
        TestResponse r;
        r.body = gz;
        r.headers.emplace_back("Content-Encoding", "gzip");
        server.route("/g", r);
        QCOMPARE(net::http_get(request(server.url("/g"))).body, data);
    }
};

QTEST_GUILESS_MAIN(TestHttpServerFixture)
#include "test_http_server.moc"
