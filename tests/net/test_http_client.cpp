/*
 * Tests the net HTTP client end to end by running real requests against local TestHttpServer
 * instances. A typical test sets up routes on a server, builds an HttpRequest, calls one of the
 * net::http_* functions, then checks the HttpResponse and often what the server recorded. Qt Test
 * runs the private slots; a slot with the suffix _data fills a table first, and the test of the
 * same base name then runs once per row, reading its columns with QFETCH. Servers, requests and
 * handlers are locals of each test, so nothing carries over from one test or row to the next. A
 * failed QVERIFY or QCOMPARE returns from the function at once, which leaves cleanup to
 * destructors.
 */
#include "http_server.h"
#include "scoped_thread.h"
#include "net/http_client.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TestHttpServer;
using testsupport::TestResponse;

class TestHttpClient : public QObject {
    Q_OBJECT

private:
    // Passes one value to set_timeouts, which is enough for most tests here. Tests that need the
    // read limit apart from the connect limit, or a value of their own, build the HttpRequest
    // themselves.
    static net::HttpRequest request(const QString& url, int timeout_ms = 5000)
    {
        net::HttpRequest req(url);
        req.set_timeouts(timeout_ms);
        return req;
    }

private Q_SLOTS:
    // The route is registered as /a while the request asks for /a?x=1: the server matches on the
    // path and records the query separately, and final_url must still hold the query.
    void get_returns_body_status_and_headers()
    {
        TestHttpServer server;
        QVERIFY(server.is_listening());
        TestResponse resp;
        resp.body = "hello";
        resp.content_type = "text/plain; charset=utf-8";
        resp.headers.emplace_back("X-Custom", "yes");
        server.route("/a", resp);

        net::HttpRequest req = request(server.url("/a?x=1"));
        req.set_header("User-Agent", "VLC/3.0.18 LibVLC/3.0.18");
        req.set_header("Referer", "http://example.invalid/");
        const net::HttpResponse r = net::http_get(req);

        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("hello"));
        // Both lookups use a different case from the names the headers are known by, which pins
        // down that response header names match without regard to case.
        QCOMPARE(r.header("x-custom"), QByteArray("yes"));
        QCOMPARE(r.header("CONTENT-TYPE"), QByteArray("text/plain; charset=utf-8"));
        QVERIFY(!r.has_header("X-Missing"));
        QCOMPARE(r.final_url, server.url("/a?x=1"));

        const auto seen = server.requests("/a");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].method, QByteArray("GET"));
        QCOMPARE(seen[0].query, QByteArray("x=1"));
        QCOMPARE(seen[0].header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
        QCOMPARE(seen[0].header("referer"), QByteArray("http://example.invalid/"));
        // The test sets no Accept-Encoding, so the value seen by the server comes from the client
        // itself.
        QVERIFY(seen[0].header("Accept-Encoding").contains("gzip"));
    }

    // The rows 399 and 400 sit on either side of the border: a status below 400 counts as ok, one
    // from 400 up does not.
    void error_status_is_completed_but_not_ok_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("204") << 204 << true;
        QTest::newRow("399") << 399 << true;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("503") << 503 << false;
    }
    void error_status_is_completed_but_not_ok()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        TestHttpServer server;
        server.serve_status("/s", status, "body of error");
        const net::HttpResponse r = net::http_get(request(server.url("/s")));
        // completed() says that a whole answer arrived, whatever its status, so it holds for the
        // 503 row as well; ok() also takes the status into account.
        QVERIFY(r.completed());
        QCOMPARE(r.status, status);
        QCOMPARE(r.ok(), ok);
        if (!ok) {
            // For a status error the text begins with the number and names the address, for
            // example "404..." with the /s URL somewhere in it. For an ok status it must be empty.
            QVERIFY(r.error_text().startsWith(QString::number(status)));
            QVERIFY(r.error_text().contains(server.url("/s")));
            QCOMPARE(r.body, QByteArray("body of error"));  // error pages are still readable
        } else {
            QVERIFY(r.error_text().isEmpty());
        }
    }

    void redirects()
    {
        TestHttpServer server;
        // The chain mixes both forms of Location: /r1 points to a relative path and /r2 to an
        // absolute URL. Following it takes two hops, hence redirect_count 2 and a final_url at
        // /final.
        server.redirect("/r1", "/r2", 301);
        server.redirect("/r2", server.url("/final").toUtf8(), 307);
        server.serve_bytes("/final", "done", "text/plain");
        server.redirect("/loop-a", "/loop-b");
        server.redirect("/loop-b", "/loop-a");
        server.redirect("/to-file", "file:///etc/passwd");
        server.redirect("/to-ftp", "ftp://127.0.0.1/x");

        net::HttpResponse r = net::http_get(request(server.url("/r1")));
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, QByteArray("done"));
        QCOMPARE(r.final_url, server.url("/final"));
        QCOMPARE(r.redirect_count, 2);

        // With following turned off, the 301 itself is the result: completed, with its Location
        // header left for the caller to read.
        net::HttpRequest no_follow = request(server.url("/r1"));
        no_follow.follow_redirects = false;
        r = net::http_get(no_follow);
        QVERIFY(r.completed());
        QCOMPARE(r.status, 301);
        QCOMPARE(r.header("Location"), QByteArray("/r2"));

        // The count below covers all paths, so the four requests made so far (/r1, /r2, /final,
        // then /r1 again) have to be forgotten first.
        server.clear_requests();
        net::HttpRequest loop = request(server.url("/loop-a"));
        // Five redirects may be followed, so the server sees the first request plus five more, six
        // in all. The sixth answer is again a redirect, and that one ends the request with
        // TooManyRedirects.
        loop.max_redirects = 5;
        r = net::http_get(loop);
        QCOMPARE(r.error, net::HttpError::TooManyRedirects);
        QVERIFY(!r.ok());
        QVERIFY(!r.error_text().isEmpty());
        QCOMPARE(server.request_count(), 6);

        // The scheme rule applies to redirect targets too, not just to the address asked for: an
        // http server must not be able to send the client to a local file or to ftp.
        for (const char* path : {"/to-file", "/to-ftp"}) {
            r = net::http_get(request(server.url(QString::fromLatin1(path))));
            QVERIFY2(!r.ok(), path);
            QCOMPARE(r.error, net::HttpError::UnsupportedScheme);
        }
    }

    // Headers meant for one server (a channel's cookie or key) reach only the origin of the
    // address asked for; two ports of 127.0.0.1 are two origins. User-Agent and Referer
    // travel along the whole chain, as players send them.
    void origin_headers_stay_with_their_origin_data()
    {
        QTest::addColumn<QByteArray>("start");      // path on the first server
        QTest::addColumn<QByteArray>("with");       // "a:/path" requests that carry the cookie
        QTest::addColumn<QByteArray>("without");    // ... and those that must not
        QTest::addColumn<bool>("stream");
        QTest::newRow("no redirect") << QByteArray("/final") << QByteArray("a:/final") << QByteArray() << false;
        QTest::newRow("redirect to another origin")
            << QByteArray("/to-b") << QByteArray("a:/to-b") << QByteArray("b:/final") << false;
        QTest::newRow("redirect within the origin, then out")
            << QByteArray("/r1") << QByteArray("a:/r1 a:/to-b") << QByteArray("b:/final") << false;
        // The last request goes to the first server again but is listed under "without": once the
        // chain has left the origin, the headers stay off even when it comes back.
        QTest::newRow("out and back again")
            << QByteArray("/to-b-back") << QByteArray("a:/to-b-back") << QByteArray("b:/back a:/final") << false;
        QTest::newRow("streamed, redirect to another origin")
            << QByteArray("/to-b") << QByteArray("a:/to-b") << QByteArray("b:/final") << true;
    }

    void origin_headers_stay_with_their_origin()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, with);
        QFETCH(QByteArray, without);
        QFETCH(bool, stream);
        TestHttpServer a;
        TestHttpServer b;
        // Both servers offer /final, so a path alone does not tell where a request ended up. That
        // is why the table prefixes each path with "a:" or "b:".
        for (TestHttpServer* server : {&a, &b})
            server->serve_bytes("/final", "done", "text/plain");
        a.redirect("/r1", "/to-b");
        a.redirect("/to-b", b.url("/final").toUtf8());
        a.redirect("/to-b-back", b.url("/back").toUtf8());
        b.redirect("/back", a.url("/final").toUtf8());

        net::HttpRequest req = request(a.url(QString::fromLatin1(start)));
        req.set_header("User-Agent", "Agent/1");
        req.set_header("Referer", "http://ref/");
        req.origin_headers = {{"Cookie", "session=secret"}, {"X-Api-Key", "k3y"}, {"Authorization", "Bearer t"}};
        QByteArray body;
        net::StreamHandlers handlers;
        // Collects the streamed body so that both forms can be compared with the same text;
        // returning true asks for more data. In the rows that are not streamed the handlers go
        // unused.
        handlers.on_data = [&body](const char* data, std::size_t size) {
            body.append(data, qsizetype(size));
            return true;
        };
        const net::HttpResponse r = stream ? net::http_get_stream(req, handlers) : net::http_get(req);
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(stream ? body : r.body, QByteArray("done"));
        // The redirects are one fewer than the requests listed in both columns. For "a:/r1
        // a:/to-b" and "b:/final" the sum is 1 + 0 + 1 = 2 redirects for three requests; with an
        // empty second column and a single first entry it is 0.
        QCOMPARE(r.redirect_count, int(with.count(' ') + without.count(' ') + (without.isEmpty() ? 0 : 1)));

        // Turns an entry such as "b:/final" into the last request that server b recorded for
        // /final. When there was none, it returns a default record, so the comparisons below fail
        // on empty values instead of reading past an empty list.
        const auto seen = [&](const QByteArray& where) {
            TestHttpServer& server = where.startsWith("a:") ? a : b;
            const auto requests = server.requests(where.mid(2));
            return requests.isEmpty() ? testsupport::RecordedRequest() : requests.constLast();
        };
        for (const QByteArray& where : with.split(' ')) {
            const testsupport::RecordedRequest got = seen(where);
            QCOMPARE(got.header("Cookie"), QByteArray("session=secret"));
            QCOMPARE(got.header("X-Api-Key"), QByteArray("k3y"));
            QCOMPARE(got.header("User-Agent"), QByteArray("Agent/1"));
        }
        for (const QByteArray& where : without.split(' ')) {
            // Splitting an empty QByteArray yields one empty item rather than an empty list, which
            // is what the "no redirect" row produces here.
            if (where.isEmpty())
                continue;
            const testsupport::RecordedRequest got = seen(where);
            // Proves that the request really took place. A default record has no headers at all,
            // so without this check the tests for absent headers would pass on a request that was
            // never made.
            QCOMPARE(got.path, where.mid(2));
            QVERIFY2(got.header("Cookie").isEmpty() && got.header("X-Api-Key").isEmpty()
                         && got.header("Authorization").isEmpty(),
                     where.constData());
            QCOMPARE(got.header("User-Agent"), QByteArray("Agent/1"));
            QCOMPARE(got.header("Referer"), QByteArray("http://ref/"));
        }
    }

    void refuses_other_schemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("error");
        QTest::newRow("file") << "file:///etc/passwd" << int(net::HttpError::UnsupportedScheme);
        QTest::newRow("ftp") << "ftp://127.0.0.1/list.m3u" << int(net::HttpError::UnsupportedScheme);
        QTest::newRow("dict") << "dict://127.0.0.1:1/x" << int(net::HttpError::UnsupportedScheme);
        QTest::newRow("no scheme") << "127.0.0.1/list.m3u" << int(net::HttpError::InvalidUrl);
        QTest::newRow("empty") << "" << int(net::HttpError::InvalidUrl);
    }
    void refuses_other_schemes()
    {
        QFETCH(QString, url);
        QFETCH(int, error);
        const net::HttpResponse r = net::http_get(request(url));
        QCOMPARE(int(r.error), error);
        QVERIFY(!r.ok());
        QVERIFY(!r.error_text().isEmpty());
    }

    void connection_refused()
    {
        // The inner scope ends the server before the request is made. What remains is a port
        // number that was in use a moment ago and on which nothing should be listening now, so the
        // connection is refused.
        quint16 port = 0;
        {
            TestHttpServer server;
            port = server.port();
        }
        const net::HttpResponse r =
            net::http_get(request(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
        QCOMPARE(r.error, net::HttpError::Connect);
        // Status 0 stands for "no status line was received", which separates a failed connection
        // from any answer by a server.
        QCOMPARE(r.status, 0);
    }

    void compressed_bodies()
    {
        TestHttpServer server;
        // The text is long and repetitive, and it contains non-ASCII characters, so the
        // comparisons check that decoding gives back every byte of a body of many lines.
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "#EXTINF:-1,Kênh " + QByteArray::number(i) + "\nhttp://127.0.0.1/" + QByteArray::number(i) + "\n";
        server.serve_gzip("/gz", text);
        TestResponse deflated;
        deflated.body = text;
        deflated.encoding = testsupport::Encoding::Deflate;
        server.route("/deflate", deflated);
        // This body is compressed beforehand and served as a plain file. It carries no
        // Content-Encoding, so the compression belongs to the content and not to the transfer.
        const QByteArray gz_file = TestHttpServer::gzip(text);
        server.serve_bytes("/guide.xml.gz", gz_file, "application/gzip");

        net::HttpResponse r = net::http_get(request(server.url("/gz")));
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, text);
        // The body has been decoded, yet the header still shows what the server sent. Callers must
        // not take Content-Encoding as a sign that the body still needs unpacking.
        QCOMPARE(r.header("Content-Encoding"), QByteArray("gzip"));

        r = net::http_get(request(server.url("/deflate")));
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, text);

        net::HttpRequest raw = request(server.url("/gz"));
        // With raw_body the compressed bytes are handed over as they came. The request still
        // offers gzip, and exactly gzip, so the default list of encodings is not used in this
        // mode.
        raw.raw_body = true;
        r = net::http_get(raw);
        QVERIFY(r.ok());
        QCOMPARE(r.body, TestHttpServer::gzip(text));
        QCOMPARE(server.requests("/gz").last().header("Accept-Encoding"), QByteArray("gzip"));

        // A .gz file without Content-Encoding stays as it is in both modes.
        r = net::http_get(request(server.url("/guide.xml.gz")));
        QCOMPARE(r.body, gz_file);
    }

    void read_timeout_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("no answer") << QByteArray("stall");
        QTest::newRow("headers then nothing") << QByteArray("after-headers");
        QTest::newRow("some body then nothing") << QByteArray("after-body");
    }
    // The server goes silent at three different points: before the headers, after them, and in the
    // middle of the body. The same read time-out has to end all three.
    void read_timeout()
    {
        QFETCH(QByteArray, kind);
        TestHttpServer server;
        if (kind == "stall") {
            server.stall("/x");
        } else if (kind == "after-headers") {
            server.stall_after_headers("/x");
        } else {
            TestResponse r;
            r.body = QByteArray(100000, 'a');
            // The server sends 5000 of the 100000 bytes and then falls silent, so the time-out
            // hits a transfer that has already delivered data.
            r.stall_after_bytes = 5000;
            server.route("/x", r);
        }
        net::HttpRequest req(server.url("/x"));
        // The two limits are set far apart so that the elapsed time shows which one ended the
        // request. About 600 ms is expected; the lower bound of 500 leaves some slack, and the
        // upper bound of 5000 rules out the connect time-out.
        req.connect_timeout_ms = 5000;
        req.read_timeout_ms = 600;
        QElapsedTimer clock;
        clock.start();
        const net::HttpResponse r = net::http_get(req);
        QCOMPARE(r.error, net::HttpError::Timeout);
        QVERIFY(!r.ok());
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // Data received before the time-out is not handed out: a failed request has an empty body,
        // even in the row where 5000 bytes were sent.
        QVERIFY(r.body.isEmpty());
        // The status survives the failure when the headers had arrived. Only in the "stall" row is
        // there none to report.
        if (kind != "stall")
            QCOMPARE(r.status, 200);
    }

    // The read time-out limits each wait, not the whole transfer.
    void slow_body_within_read_timeout_completes()
    {
        TestHttpServer server;
        const QByteArray body(4000, 'z');
        server.serve_slow("/slow", body, 500, 150);  // ~1.2 s in total
        net::HttpRequest req(server.url("/slow"));
        // Each pause of 150 ms is well below 700 ms, but the eight pieces together take longer
        // than that. A limit on the whole transfer would make this request fail.
        req.set_timeouts(700);
        const net::HttpResponse r = net::http_get(req);
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, body);
    }

    void stop_flag_aborts_promptly_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("stalled before headers") << QByteArray("stall");
        QTest::newRow("slow body") << QByteArray("slow");
    }
    // The request runs in a worker thread while the test thread sets the flag, once with no answer
    // at all and once in the middle of a body. The slow body has 1000 pieces at 100 ms each, about
    // 100 s, so it cannot finish by itself during the test.
    void stop_flag_aborts_promptly()
    {
        QFETCH(QByteArray, kind);
        TestHttpServer server;
        if (kind == "stall")
            server.stall("/x");
        else
            server.serve_slow("/x", QByteArray(100000, 'q'), 100, 100);

        // Written by the test thread and read by the client in the worker, hence atomic. The
        // request holds just a pointer to it, so the flag must outlive the call; it and the other
        // captured locals are declared before the worker and are therefore destroyed after it.
        std::atomic<bool> stop{false};
        net::HttpRequest req = request(server.url("/x"), 30000);
        req.stop = &stop;
        net::HttpResponse result;
        std::atomic<bool> returned{false};
        // The second callable sets the flag too. If a check below fails and the test returns
        // early, the worker needs that to get out of its request, which could otherwise last 30 s.
        ScopedThread worker(
            [&] {
                result = net::http_get(req);
                returned = true;
            },
            [&] { stop = true; });
        // Waiting until the server has seen the request makes sure that the flag interrupts a
        // transfer under way. The pause and the check of returned then show that the request did
        // not end by itself.
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/x") == 1, 10000);
        QTest::qWait(300);
        QVERIFY(!returned);
        stop = true;
        // Without the stop the request would run into its 30 s time-out.
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        // result is a plain object written by the worker, so it may be read only after the join.
        worker.join();
        QCOMPARE(result.error, net::HttpError::Aborted);
        QVERIFY(result.body.isEmpty());
    }

    // A flag that is set before the call must end the request as well, even though this server
    // would answer without delay.
    void stop_flag_already_set()
    {
        TestHttpServer server;
        server.serve_bytes("/x", "data");
        std::atomic<bool> stop{true};
        net::HttpRequest req = request(server.url("/x"));
        req.stop = &stop;
        const net::HttpResponse r = net::http_get(req);
        QCOMPARE(r.error, net::HttpError::Aborted);
    }

    void head_requests()
    {
        TestHttpServer server;
        TestResponse plain;
        plain.body = "0123456789";
        plain.content_type = "video/mp2t";
        server.route("/ok", plain);
        TestResponse refuse = plain;
        // This server refuses HEAD with 405 but has a normal answer for GET. The client has to
        // report the 405 as it is, leaving it to the caller to try GET.
        refuse.head_status = 405;
        server.route("/no-head", refuse);
        server.redirect("/moved", "/ok");

        net::HttpResponse r = net::http_head(request(server.url("/ok")));
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, QByteArray());
        // Content-Length tells the size a GET would deliver, here the ten digits, although the
        // body of the answer to HEAD is empty.
        QCOMPARE(r.header("Content-Length"), QByteArray("10"));
        QCOMPARE(server.requests("/ok").last().method, QByteArray("HEAD"));

        r = net::http_head(request(server.url("/no-head")));
        QVERIFY(r.completed());
        QCOMPARE(r.status, 405);
        QVERIFY(!r.ok());

        r = net::http_head(request(server.url("/moved")));
        QVERIFY(r.ok());
        QCOMPARE(r.final_url, server.url("/ok"));
        // The method must stay HEAD across the redirect; a switch to GET would fetch the body of
        // /ok.
        QCOMPARE(server.requests("/ok").last().method, QByteArray("HEAD"));
    }

    // Header-only GET returns once the headers are in, even when the body never comes.
    void get_headers_does_not_read_body()
    {
        TestHttpServer server;
        server.stall_after_headers("/live");
        server.redirect("/go", "/live");
        for (const char* path : {"/live", "/go"}) {
            net::HttpRequest req = request(server.url(QString::fromLatin1(path)), 10000);
            QElapsedTimer clock;
            clock.start();
            const net::HttpResponse r = net::http_get_headers(req);
            QVERIFY2(r.ok(), qPrintable(r.error_text()));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.header("Content-Length"), QByteArray::number(1024 * 1024));
            QVERIFY(r.body.isEmpty());
            // The bound lies below the 10 s time-out of the request, so a call that waited for the
            // body until it timed out would not pass.
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(r.final_url, server.url("/live"));
        }
        // An error status is an ordinary result for the header-only form too: completed, with the
        // 404 available.
        server.serve_status("/missing", 404);
        const net::HttpResponse r = net::http_get_headers(request(server.url("/missing")));
        QVERIFY(r.completed());
        QCOMPARE(r.status, 404);
    }

    void streamed_get()
    {
        TestHttpServer server;
        // The letters repeat with a period of 26, so a lost, doubled or swapped piece of the
        // stream would normally show up in the comparison with what was received.
        QByteArray body;
        for (int i = 0; i < 300000; ++i)
            body += char('a' + i % 26);
        server.serve_slow("/big", body, 64 * 1024, 10);
        server.redirect("/to-big", "/big");

        int heads = 0;
        QByteArray received;
        bool data_before_head = false;
        net::StreamHandlers handlers;
        // Returning false here refuses the transfer, so the status and address checks double as
        // test conditions. The count must end at 1: the handler sees the head of the final answer
        // and not that of the redirect before it.
        handlers.on_head = [&](const net::HttpResponse& head) {
            ++heads;
            return head.status == 200 && head.final_url.endsWith(QLatin1String("/big"));
        };
        handlers.on_data = [&](const char* data, std::size_t size) {
            // Remembers whether any data came before the head. Once true it stays true, so a
            // single early piece is enough to fail the check below.
            data_before_head = data_before_head || heads == 0;
            received.append(data, qsizetype(size));
            return true;
        };
        net::HttpResponse r = net::http_get_stream(request(server.url("/to-big")), handlers);
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(heads, 1);
        QVERIFY(!data_before_head);
        QCOMPARE(received, body);
        QVERIFY(r.body.isEmpty());

        // The receiver may stop the transfer.
        qint64 seen = 0;
        // An empty handler means that there is no say on the head, and the transfer goes on to the
        // data.
        handlers.on_head = {};
        handlers.on_data = [&](const char*, std::size_t size) {
            seen += qint64(size);
            // Returns false as soon as 1000 bytes have been counted, which ends the request with
            // Cancelled. That seen stays below the body size shows that the rest was not
            // delivered.
            return seen < 1000;
        };
        r = net::http_get_stream(request(server.url("/big")), handlers);
        QCOMPARE(r.error, net::HttpError::Cancelled);
        QVERIFY(seen < body.size());

        // ...or refuse the head.
        handlers.on_head = [](const net::HttpResponse&) { return false; };
        seen = 0;
        r = net::http_get_stream(request(server.url("/big")), handlers);
        QCOMPARE(r.error, net::HttpError::Cancelled);
        // The on_data handler from the previous part is still installed and counts into seen, so 0
        // proves that no data is delivered after the head was refused.
        QCOMPARE(seen, 0);
    }

    void body_limit()
    {
        TestHttpServer server;
        server.serve_bytes("/big", QByteArray(200000, 'x'));
        net::HttpRequest req = request(server.url("/big"));
        // The limit is far below the 200000 bytes served. The request fails as a whole, with an
        // empty body and not with the first 1000 bytes.
        req.max_body_bytes = 1000;
        net::HttpResponse r = net::http_get(req);
        QCOMPARE(r.error, net::HttpError::BodyTooLarge);
        QVERIFY(r.body.isEmpty());
        // The limit is inclusive: a body of exactly max_body_bytes is accepted.
        req.max_body_bytes = 200000;
        r = net::http_get(req);
        QVERIFY(r.ok());
    }

    // Hostile servers: one that dribbles forever (each wait for data is short, so only the
    // overall deadline ends it) and ones that send more than the limit, declared or not.
    void hostile_servers_are_given_up_on_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        const int timeout = int(net::HttpError::Timeout);
        const int too_large = int(net::HttpError::BodyTooLarge);
        QTest::newRow("body dribbled a byte at a time") << QByteArray("dribble") << timeout << "Gave up after 1500 ms: the server is too slow";
        QTest::newRow("no answer, long read time-out") << QByteArray("stall") << timeout << "Gave up after 1500 ms: the server is too slow";
        QTest::newRow("redirects to a dribbling body") << QByteArray("redirect") << timeout << "Gave up after 1500 ms: the server is too slow";
        // Fails on the header alone: the body after it never comes.
        QTest::newRow("declared length above the limit")
            << QByteArray("declared") << too_large << "Response too large: more than 100000 bytes";
        QTest::newRow("undeclared length above the limit")
            << QByteArray("undeclared") << too_large << "Response too large: more than 100000 bytes";
        // Counted after decoding: 20 MB of zeros arrive as about 20 KB.
        QTest::newRow("gzip bomb") << QByteArray("bomb") << too_large << "Response too large: more than 100000 bytes";
    }
    void hostile_servers_are_given_up_on()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, error);
        QFETCH(QString, message);
        TestHttpServer server;
        TestResponse r;
        if (kind == "dribble" || kind == "redirect") {
            // One byte every 100 ms would take 10000 s for the whole body, yet no single wait
            // comes near the read time-out. The redirect row reaches the same body through /r, so
            // following a redirect must not lift the deadline.
            server.serve_slow("/x", QByteArray(100000, 'd'), 1, 100);
            server.redirect("/r", "/x");
        } else if (kind == "stall") {
            server.stall("/x");
        } else if (kind == "declared") {
            r.body = QByteArray(200000, 'a');
            // The headers announce 200000 bytes and then nothing follows. With no body to count,
            // BodyTooLarge can come only from the announced length; otherwise the row would end in
            // a time-out.
            r.stall_after_bytes = 0;
            server.route("/x", r);
        } else if (kind == "undeclared") {
            r.body = QByteArray(200000, 'a');
            // Without a Content-Length the client cannot know the size in advance and has to
            // notice the excess while it counts what arrives.
            r.send_content_length = false;
            server.route("/x", r);
        } else {
            // The compressed form is well below the limit of 100000 bytes, so a count of the bytes
            // on the wire would let this body through.
            r.body = QByteArray(20 * 1024 * 1024, '\0');
            r.encoding = testsupport::Encoding::Gzip;
            server.route("/x", r);
        }
        // The 60 s time-outs are out of the way on purpose: in the rows that expect a time-out,
        // the 1500 ms deadline has to be what ends the request, and the message names that number.
        net::HttpRequest req = request(server.url(kind == "redirect" ? "/r" : "/x"), 60000);
        req.deadline_ms = 1500;
        req.max_body_bytes = 100000;
        net::HttpResponse got = net::http_get(req);
        QCOMPARE(int(got.error), error);
        QCOMPARE(got.error_text(), message);
        QVERIFY(got.body.isEmpty());

        // The streamed form obeys the same limits.
        qint64 seen = 0;
        net::StreamHandlers handlers;
        handlers.on_data = [&](const char*, std::size_t size) {
            seen += qint64(size);
            return true;
        };
        got = net::http_get_stream(req, handlers);
        QCOMPARE(int(got.error), error);
        // A receiver must not be handed more than the limit before the error is raised, so the
        // piece that would cross it is held back.
        QVERIFY(seen <= req.max_body_bytes);
    }

    // A deadline longer than the transfer changes nothing; the default limit is 512 MB.
    void deadline_and_limit_leave_normal_answers_alone()
    {
        TestHttpServer server;
        const QByteArray body(4000, 'z');
        server.serve_slow("/slow", body, 500, 100);
        net::HttpRequest req = request(server.url("/slow"));
        QCOMPARE(req.max_body_bytes, qint64(512) * 1024 * 1024);
        req.deadline_ms = 30000;
        // The limit is set to the exact size of the body, and the transfer of eight pieces at 100
        // ms stays far below the 30 s deadline, so neither may interfere.
        req.max_body_bytes = body.size();
        const net::HttpResponse r = net::http_get(req);
        QVERIFY2(r.ok(), qPrintable(r.error_text()));
        QCOMPARE(r.body, body);
    }

    void dropped_connection_is_transport_error()
    {
        TestHttpServer server;
        // Two ways of losing the connection: /drop closes it before any answer, /cut after 1000 of
        // 50000 bytes.
        server.drop("/drop");
        TestResponse cut;
        cut.body = QByteArray(50000, 'c');
        cut.drop_after_bytes = 1000;
        server.route("/cut", cut);
        net::HttpResponse r = net::http_get(request(server.url("/drop")));
        QVERIFY(!r.completed());
        QCOMPARE(r.status, 0);
        r = net::http_get(request(server.url("/cut")));
        QVERIFY(!r.completed());
        QCOMPARE(r.error, net::HttpError::Transport);
        // The headers of /cut had arrived, so the status is 200 although the request failed.
        // Callers must check ok() or completed(), as the status alone does not prove success.
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.isEmpty());
    }

    // An allocation that fails while a response arrives (a body that outgrows the memory
    // left, a receiver out of memory) ends that request with a reason, never the process:
    // an exception crossing libcurl's C frames used to end it. Run in a child process whose
    // address space is capped a little above what it uses.
    void allocation_failure_while_receiving_ends_the_request_data()
    {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole body, more than the memory left") << false;
        QTest::newRow("streamed, the receiver out of memory") << true;
    }
    void allocation_failure_while_receiving_ends_the_request()
    {
        QFETCH(bool, streamed);
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.bin"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The 400 MB are more than the 64 MB of headroom the child gets, but less than the
            // default body limit of 512 MB. The request therefore runs out of memory and does not
            // stop with BodyTooLarge.
            QVERIFY(file.resize(qint64(400) * 1024 * 1024));  // sparse: takes no disk space
        }
        TestHttpServer server;
        server.serve_file("/big", big);
        const QString url = server.url("/big");
        int result[2];
        QCOMPARE(::pipe(result), 0);
        // The child makes the request and sends its result through the pipe, while the server
        // stays with the parent. The memory cap thus affects neither the server nor the tests that
        // follow.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(result[0]);
            ::alarm(60);  // a child stuck in a broken transfer ends all the same
            long size_kb = 0;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : status.readAll().split('\n')) {
                    // A line such as "VmSize:   200000 kB" is cut after its seven-character label,
                    // trimmed and split at the blank, which leaves 200000.
                    if (line.startsWith("VmSize:"))
                        size_kb = line.mid(7).trimmed().split(' ').value(0).toLong();
                }
            }
            struct rlimit limit{};
            // Adds 64 MB to the present size and converts from kB to bytes: for 200000 kB that is
            // (200000 + 65536) * 1024 = 271908864. The cap counts address space in use already, so
            // a fixed number could fall below what the process has.
            limit.rlim_cur = limit.rlim_max = rlim_t(size_kb + 64 * 1024) * 1024;
            ::setrlimit(RLIMIT_AS, &limit);
            net::HttpResponse r;
            if (streamed) {
                net::StreamHandlers handlers;
                // Stands in for a receiver that runs out of memory at its first piece of data. The
                // exception has to be caught before it reaches the C code that calls back into the
                // client.
                handlers.on_data = [](const char*, std::size_t) -> bool { throw std::bad_alloc(); };
                r = net::http_get_stream(request(url), handlers);
            } else {
                r = net::http_get(request(url));
            }
            // Reports the error code and the message as one line. The child then leaves through
            // _exit, which runs no destructors: its copies of the server and the temporary
            // directory must not clean up what the parent still uses.
            const QByteArray line = QByteArray::number(int(r.error)) + ' ' + r.error_message.toUtf8();
            (void)::write(result[1], line.constData(), size_t(line.size()));
            ::_exit(0);
        }
        ::close(result[1]);
        // The parent has closed its own write end, so read returns 0 once the child is gone. With
        // that end still open the loop would wait forever.
        QByteArray answer;
        char buffer[512];
        for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, qsizetype(n));
        ::close(result[0]);
        int wstatus = 0;
        QCOMPARE(::waitpid(child, &wstatus, 0), child);
        // A child killed by a signal fails here with the signal's number, for example when an
        // uncaught exception aborts it or the alarm goes off.
        QVERIFY2(WIFEXITED(wstatus), qPrintable(QStringLiteral("child ended by signal %1").arg(WTERMSIG(wstatus))));
        QCOMPARE(answer, QByteArray::number(int(net::HttpError::Transport))
                             + " Receiving the response failed: out of memory");
    }

    void concurrent_requests_from_threads()
    {
        TestHttpServer server;
        // Ten pieces at 20 ms make each transfer last about 200 ms, long enough for the six
        // requests to overlap.
        server.serve_slow("/s", QByteArray(2000, 's'), 200, 20);
        std::atomic<int> good{0};
        std::vector<std::jthread> threads;
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&] {
                // The threads count successes in an atomic and leave the check to the test thread,
                // since a failed QVERIFY inside the lambda would return from the lambda and not
                // from the test.
                if (net::http_get(request(server.url("/s"))).body.size() == 2000)
                    ++good;
            });
        }
        for (auto& t : threads)
            t.join();
        QCOMPARE(good.load(), 6);
    }

    void decode_text_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QString>("expected");
        const QString viet = QStringLiteral("Kênh Việt");
        QTest::newRow("utf-8 charset") << viet.toUtf8() << QByteArray("text/plain; charset=utf-8") << viet;
        QTest::newRow("quoted charset") << viet.toUtf8() << QByteArray("audio/x-mpegurl; charset=\"UTF-8\"") << viet;
        // Byte 0x80 is the euro sign in windows-1252 but a control character in Latin-1, so this
        // row fails if the declared charset is treated as Latin-1.
        QTest::newRow("windows-1252") << QByteArray("caf\xe9 \x80") << QByteArray("text/plain;charset=windows-1252")
                                      << QStringLiteral("café €");
        QTest::newRow("text without charset, valid UTF-8")
            << QByteArray("K\xc3\xaanh") << QByteArray("text/plain") << QStringLiteral("Kênh");
        // A lone 0xE9 at the end is not valid UTF-8, so with no charset declared the bytes are
        // read one character each, and 0xE9 becomes é.
        QTest::newRow("text without charset, Latin-1 bytes")
            << QByteArray("caf\xe9") << QByteArray("text/plain") << QStringLiteral("café");
        QTest::newRow("other type, valid utf-8") << viet.toUtf8() << QByteArray("application/x-mpegurl") << viet;
        QTest::newRow("no type, valid utf-8") << viet.toUtf8() << QByteArray() << viet;
        QTest::newRow("other type, not utf-8") << QByteArray("caf\xe9") << QByteArray("application/octet-stream")
                                               << QStringLiteral("café");
        // The length is passed explicitly because the literal contains zero bytes, at which the
        // text would otherwise end. FF FE marks little-endian UTF-16, 4B 00 is K and EA 00 is ê;
        // the mark itself does not appear in the result.
        QTest::newRow("utf-16 bom") << QByteArray("\xff\xfeK\0\xea\0", 6) << QByteArray("application/octet-stream")
                                    << QStringLiteral("Kê");
        // The literal is split because b is a hex digit and would become part of the escape. Since
        // UTF-8 is declared, the bad byte turns into U+FFFD and the text is not read as Latin-1
        // instead.
        QTest::newRow("invalid bytes replaced") << QByteArray("a\xff" "b") << QByteArray("text/plain; charset=utf-8")
                                                << QStringLiteral("a\uFFFDb");
        // 0xC3 opens a two-byte sequence that never gets its second byte. The decoder must give
        // out a replacement character for it and not drop it silently.
        QTest::newRow("truncated sequence at the end") << QByteArray("ab\xc3") << QByteArray("text/plain; charset=utf-8")
                                                       << QStringLiteral("ab\uFFFD");
        QTest::newRow("unknown charset falls back") << viet.toUtf8() << QByteArray("application/json; charset=bogus")
                                                    << viet;
    }
    void decode_text()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content_type);
        QFETCH(QString, expected);
        QCOMPARE(net::decode_text(body, content_type), expected);
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The .moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
