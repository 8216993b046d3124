#pragma once

// Local HTTP/1.1 server for tests. It listens on 127.0.0.1 on a free port, runs on threads
// of its own (one accept thread, one thread per connection), so tests may block on
// requests from the test thread or from worker threads alike. Every answer closes the
// connection ("Connection: close").
//
//     testsupport::TestHttpServer server;           // listening once constructed
//     server.serve_bytes("/list.m3u", data, "audio/x-mpegurl");
//     server.redirect("/old", "/list.m3u");
//     const QString url = server.url("/old");       // "http://127.0.0.1:PORT/old"
//     ... run the code under test ...
//     QCOMPARE(server.request_count("/list.m3u"), 1);
//     QCOMPARE(server.requests("/list.m3u").front().header("User-Agent"), "Mozilla/5.0");
//
// Routes match the request path exactly (query excluded); a route whose path ends with '*'
// matches every path with that prefix (the longest prefix wins). Unknown paths get 404.
// Routes may be changed at any time, also while requests are running.
//
// Behaviours: throttled ("slow") bodies, stalls before or after the headers or after some
// body bytes, dropped connections, per-route status and headers, gzip/deflate
// Content-Encoding, HEAD answered with headers only (or another status, or dropped), large
// files streamed from disk, and kill_route()/revive_route() to make a route die while it
// is streaming. A stall lasts until the client hangs up, the route is killed or the server
// is destroyed. The destructor closes every connection and joins every thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace testsupport {

using TestHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;   // "GET", "HEAD", ...
    QByteArray target;   // as sent: path plus "?query"
    QByteArray path;     // without the query
    QByteArray query;    // without the '?', still percent-encoded
    TestHeaders headers;
    QByteArray body;

    // First value of a header, name compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // Percent-decoded value of a query key ("+" reads as a blank); null when absent.
    QString query_value(const QString& key) const;
};

enum class Encoding { Identity, Gzip, Deflate };

// The answer of a route.
struct TestResponse {
    int status = 200;
    QByteArray reason;               // default: the usual phrase for the status
    QByteArray content_type = "application/octet-stream";
    TestHeaders headers;             // extra headers
    QByteArray body;
    QString file_path;               // when set, the body is streamed from this file instead
    Encoding encoding = Encoding::Identity;  // compresses `body` and sets Content-Encoding
    bool send_content_length = true; // false: body delimited by closing the connection

    // Timing and failure behaviour.
    int header_delay_ms = 0;         // wait before sending anything
    int chunk_size = 64 * 1024;      // body sent in pieces of this size...
    int chunk_delay_ms = 0;          // ...with this pause after each piece
    bool stall_before_headers = false;   // accept, read the request, never answer
    qint64 stall_after_bytes = -1;   // >= 0: send headers and this many body bytes, then stall
    bool drop_before_headers = false;    // close the connection without answering
    qint64 drop_after_bytes = -1;    // >= 0: send headers and this many body bytes, then close

    // HEAD requests: by default the GET headers without a body.
    int head_status = 0;             // non-zero: answer HEAD with this status, empty body
    bool head_drop = false;          // close HEAD connections without answering
};

class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    // Starts listening at once; QVERIFY(server.is_listening()) if in doubt.
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool is_listening() const;
    quint16 port() const;
    // "http://127.0.0.1:{port}" + path (path should start with '/').
    QString url(const QString& path = QStringLiteral("/")) const;

    // Routes.
    void route(const QByteArray& path, const TestResponse& response);
    // The handler runs on the connection's thread, once per request.
    void route(const QByteArray& path, Handler handler);
    void remove_route(const QByteArray& path);

    // Shorthands for route().
    void serve_bytes(const QByteArray& path, const QByteArray& body,
                     const QByteArray& content_type = "application/octet-stream");
    void serve_text(const QByteArray& path, const QString& text,
                    const QByteArray& content_type = "text/plain; charset=utf-8");
    void serve_json(const QByteArray& path, const QByteArray& json);
    void serve_file(const QByteArray& path, const QString& file_path,
                    const QByteArray& content_type = "application/octet-stream");
    // Body compressed on the fly with Content-Encoding gzip.
    void serve_gzip(const QByteArray& path, const QByteArray& body,
                    const QByteArray& content_type = "text/plain; charset=utf-8");
    void redirect(const QByteArray& path, const QByteArray& location, int status = 302);
    void serve_status(const QByteArray& path, int status, const QByteArray& body = {});
    // Headers, then `body` in pieces of `chunk_size` bytes every `delay_ms`.
    void serve_slow(const QByteArray& path, const QByteArray& body, int chunk_size, int delay_ms,
                    const QByteArray& content_type = "application/octet-stream");
    // Accepts and reads the request, then never answers.
    void stall(const QByteArray& path);
    // Sends status line and headers (with a Content-Length of 1 MiB), then nothing.
    void stall_after_headers(const QByteArray& path);
    // Closes the connection without answering.
    void drop(const QByteArray& path);

    // A killed route closes its open connections at once (mid-stream) and drops new
    // requests until revived.
    void kill_route(const QByteArray& path);
    void revive_route(const QByteArray& path);

    // Recorded requests (all, or those of one exact path), in arrival order.
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QByteArray& path) const;
    int request_count() const;
    int request_count(const QByteArray& path) const;
    void clear_requests();
    // Connections of one route that are still open on the server's side: a client that
    // gave up shows as a drop to zero.
    int open_connections(const QByteArray& path) const;

    // Utilities for building fixtures.
    static QByteArray gzip(const QByteArray& data);     // gzip file format (.gz)
    static QByteArray deflate(const QByteArray& data);  // zlib format (HTTP "deflate")

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace testsupport
