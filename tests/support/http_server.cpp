/*
 * Answers HTTP requests on a loopback socket with canned or computed responses, and can delay,
 * stall or cut them on request. An accept thread hands each new socket to a thread of its own,
 * which reads one request, looks up its route, records it and sends the answer. The public methods
 * edit the routes and read the records under the same mutex those threads take, so both sides can
 * run at once. Waits are cut into short slices and sockets are shut down from outside, which is
 * how a killed route or the destructor ends a thread that is blocked.
 */
#include "http_server.h"

#include <QFile>
#include <QUrlQuery>

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace testsupport {

namespace {

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// window_bits picks the container as zlib defines it: 15 gives a zlib stream, 15 + 16 a gzip one.
// The result is empty when zlib reports an error.
QByteArray compress(const QByteArray& data, int window_bits)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // deflateBound() covers the worst case, so a single deflate() call with Z_FINISH can end the
    // stream and no output loop is needed.
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size())) + 64));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// '+' must be replaced before the percent-decoding: "a%2Bb+c" becomes "a+b c", while the other
// order would also turn the encoded plus into a blank.
QByteArray percent_decode_form(QByteArray value)
{
    value.replace('+', ' ');
    return QByteArray::fromPercentEncoding(value);
}

struct Route {
    std::variant<TestResponse, TestHttpServer::Handler> answer;
};

}  // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The query is split before it is decoded, so %26 and %3D inside a value do not break it apart.
// Only the first '=' separates, so "k=a=b" gives "a=b" for k, and the first pair wins when a key
// repeats.
QString RecordedRequest::query_value(const QString& key) const
{
    const QList<QByteArray> pairs = query.split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray k = percent_decode_form(eq >= 0 ? pair.left(eq) : pair);
        if (QString::fromUtf8(k) == key)
            return QString::fromUtf8(eq >= 0 ? percent_decode_form(pair.mid(eq + 1)) : QByteArray(""));
    }
    return {};
}

// State shared by the accept thread, the connection threads and the test's own threads. The
// descriptors and the port are set before the accept thread starts; the maps and lists change
// later and need the mutex.
struct TestHttpServer::Impl {
    struct Connection {
        std::thread thread;
        // Stays open until the thread has been joined, so a shutdown() from another thread cannot
        // hit a descriptor number that was reused meanwhile.
        int fd = -1;
        std::atomic<bool> done{false};
        QByteArray route_key;  // guarded by mutex
    };

    int listen_fd = -1;
    quint16 port = 0;
    // stop() writes a byte here to end the poll() in accept_loop() at once.
    int wake_pipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread accept_thread;

    // Not recursive: route_killed(), should_end(), find_route() and pause() lock it themselves and
    // must not be called with it held.
    mutable std::mutex mutex;
    std::map<QByteArray, Route> routes;
    // Kept apart from the routes, so registering a killed path again does not revive it.
    std::map<QByteArray, bool> killed;  // route key -> killed
    QList<RecordedRequest> recorded;
    std::list<std::unique_ptr<Connection>> connections;

    bool start();
    void stop();
    void accept_loop();
    void serve(Connection* conn);
    // The caller must hold the mutex.
    void reap_finished_locked();

    bool route_killed(const QByteArray& key) const
    {
        std::lock_guard lock(mutex);
        const auto it = killed.find(key);
        return it != killed.end() && it->second;
    }
    bool should_end(const QByteArray& key) const { return stopping.load() || route_killed(key); }

    // Finds the route for a path: exact first, then the longest '*' prefix.
    bool find_route(const QByteArray& path, QByteArray* key, Route* route) const
    {
        std::lock_guard lock(mutex);
        if (const auto it = routes.find(path); it != routes.end()) {
            *key = it->first;
            *route = it->second;
            return true;
        }
        qsizetype best = -1;
        for (const auto& [k, r] : routes) {
            if (k.endsWith('*') && path.startsWith(k.chopped(1)) && k.size() > best) {
                best = k.size();
                *key = k;
                *route = r;
            }
        }
        return best >= 0;
    }

    bool send_all(int fd, const char* data, qsizetype size) const
    {
        // send() may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return instead of a SIGPIPE that
        // would end the test process.
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    // Waits up to `ms` or until the route ends; false when the connection should end.
    bool pause(int fd, const QByteArray& key, int ms) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (should_end(key))
                return false;
            // Slices of 20 ms bound how long a killed route or a stopping server goes unnoticed.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 20) > 0) {
                if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
                    return false;
                char scratch[512];
                // Bytes the client still sends are read and thrown away; left in the socket, they
                // would make every poll() return at once and the loop spin. A result of 0 means
                // the client has closed.
                if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) == 0)
                    return false;
            }
        }
        return !should_end(key);
    }

    // Holds the connection open without sending until the client leaves or the route ends.
    void stall_forever(int fd, const QByteArray& key) const
    {
        // The 1000 ms only sets how often pause() is called anew; the end of the route is noticed
        // inside it.
        while (pause(fd, key, 1000)) {
        }
    }
};

bool TestHttpServer::Impl::start()
{
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0)
        return false;
    int one = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel test processes do not collide;
    // getsockname() below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listen_fd, 64) != 0) {
        ::close(listen_fd);
        // is_listening() tells a failed start by this value.
        listen_fd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0)
        return false;
    // Started last, because accept_loop() reads the listening socket and the pipe without a lock.
    accept_thread = std::thread([this] { accept_loop(); });
    return true;
}

// The order matters: the accept thread is joined first so that no connection can be added, then
// the sockets are shut down, then their threads are joined, and only then are the descriptors
// closed.
void TestHttpServer::Impl::stop()
{
    stopping = true;
    if (wake_pipe[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] const auto n = ::write(wake_pipe[1], &c, 1);
    }
    if (accept_thread.joinable())
        accept_thread.join();
    std::list<std::unique_ptr<Connection>> all;
    {
        // shutdown() wakes threads blocked in recv() or send(). The list is moved out so that the
        // joins below run without the mutex, which a serving thread may still need before it can
        // finish.
        std::lock_guard lock(mutex);
        for (const auto& c : connections)
            ::shutdown(c->fd, SHUT_RDWR);
        all.swap(connections);
    }
    for (auto& c : all) {
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
    if (listen_fd >= 0)
        ::close(listen_fd);
    for (int fd : wake_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Joining under the mutex cannot deadlock here: done is the last thing a connection thread sets,
// so it takes no lock afterwards.
void TestHttpServer::Impl::reap_finished_locked()
{
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void TestHttpServer::Impl::accept_loop()
{
    while (!stopping) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        // The timeout makes the loop look at stopping again even when nothing arrives.
        if (::poll(fds, 2, 500) <= 0)
            continue;
        if (fds[1].revents)
            break;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Without TCP_NODELAY the kernel could hold back and merge small pieces, which would blur
        // the timing of throttled bodies.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held until the thread member is assigned, so that whoever walks the list under the mutex
        // finds a complete entry. Finished connections are collected here, on the next accept, or
        // else in stop().
        std::lock_guard lock(mutex);
        reap_finished_locked();
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        Connection* raw = conn.get();
        connections.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] {
            // serve() returns from many places without closing anything; the shutdown() after it
            // is what ends the connection for the client in each case.
            serve(raw);
            ::shutdown(raw->fd, SHUT_RDWR);
            raw->done = true;
        });
    }
}

// Handles one request from first byte to last. Every early return means that the connection is
// closed at that point, with whatever was sent until then.
void TestHttpServer::Impl::serve(Connection* conn)
{
    const int fd = conn->fd;

    // Read the request head.
    QByteArray buffer;
    qsizetype head_end = -1;
    char chunk[8192];
    // A single recv() may bring the head together with the start of the body; what follows the
    // blank line stays in the buffer and is picked up below. A head that grows past 256 KiB ends
    // the connection unanswered.
    while ((head_end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > 256 * 1024)
            return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, n);
    }
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> request_line = lines.front().trimmed().split(' ');
    if (request_line.size() < 2)
        return;

    RecordedRequest req;
    req.method = request_line[0];
    req.target = request_line[1];
    // "/a?x=1" gives the path "/a" and the query "x=1"; routes are matched against the path alone.
    const qsizetype q = req.target.indexOf('?');
    req.path = q >= 0 ? req.target.left(q) : req.target;
    req.query = q >= 0 ? req.target.mid(q + 1) : QByteArray();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // A missing or unreadable length counts as 0, and then no further body is waited for.
    const qint64 content_length = req.header("Content-Length").toLongLong();
    req.body = buffer.mid(head_end + 4);
    // Stops once 16 MiB or more are held. A client that hangs up early still gets its partial body
    // recorded.
    while (req.body.size() < content_length && req.body.size() < 16 * 1024 * 1024) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        req.body.append(chunk, n);
    }

    QByteArray key;
    Route route;
    const bool found = find_route(req.path, &key, &route);
    {
        // Recorded before anything is sent, so a client that has seen an answer can rely on its
        // request being counted. Unknown and killed paths are recorded too.
        std::lock_guard lock(mutex);
        recorded.append(req);
        conn->route_key = key;
    }

    TestResponse resp;
    if (!found) {
        resp.status = 404;
        resp.content_type = "text/plain";
        resp.body = "Not Found";
    } else if (const auto* fixed = std::get_if<TestResponse>(&route.answer)) {
        resp = *fixed;
    } else {
        // Runs without the mutex and on a copy of the route, so a handler may itself call route()
        // or requests() on the server.
        resp = std::get<Handler>(route.answer)(req);
    }
    // Catches a kill that came before route_key was set, when kill_route() could not find this
    // connection.
    if (found && route_killed(key))
        return;

    const bool is_head = req.method == "HEAD";
    if (is_head && resp.head_drop)
        return;
    // The delay comes before the drop and the stall, so a response can combine them, for example
    // to close without an answer after 500 ms.
    if (resp.header_delay_ms > 0 && !pause(fd, key, resp.header_delay_ms))
        return;
    if (resp.drop_before_headers)
        return;
    if (resp.stall_before_headers) {
        stall_forever(fd, key);
        return;
    }

    int status = resp.status;
    if (is_head && resp.head_status != 0)
        status = resp.head_status;

    // Body source.
    QByteArray body = resp.body;
    if (resp.encoding == Encoding::Gzip)
        body = compress(body, 15 + 16);
    else if (resp.encoding == Encoding::Deflate)
        body = compress(body, 15);
    std::unique_ptr<QFile> file;
    // Taken after compression, because Content-Length has to count the bytes that are really sent.
    qint64 body_size = body.size();
    if (!resp.file_path.isEmpty()) {
        file = std::make_unique<QFile>(resp.file_path);
        // A file that cannot be opened turns into a 404 with a short text body; a file that opens
        // replaces the body completely.
        if (!file->open(QIODevice::ReadOnly)) {
            status = 404;
            file.reset();
            body = "Not Found";
            body_size = body.size();
        } else {
            body_size = file->size();
        }
    }
    // Without this, a HEAD answered with its own status would still announce the length of the GET
    // body.
    if (is_head && resp.head_status != 0) {
        file.reset();
        body.clear();
        body_size = 0;
    }

    // A custom reason belongs to the status it was set with; once a missing file or head_status
    // has changed the status, the usual phrase is used.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' '
                      + (resp.reason.isEmpty() || status != resp.status ? reason_phrase(status) : resp.reason)
                      + "\r\n";
    if (!resp.content_type.isEmpty())
        head += "Content-Type: " + resp.content_type + "\r\n";
    if (resp.encoding == Encoding::Gzip)
        head += "Content-Encoding: gzip\r\n";
    else if (resp.encoding == Encoding::Deflate)
        head += "Content-Encoding: deflate\r\n";
    if (resp.send_content_length)
        head += "Content-Length: " + QByteArray::number(body_size) + "\r\n";
    for (const auto& [name, value] : resp.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!send_all(fd, head.constData(), head.size()))
        return;
    // The headers of a HEAD answer keep the length of the GET body, but none of the body follows.
    if (is_head)
        return;

    const qint64 stall_at = resp.stall_after_bytes;
    const qint64 drop_at = resp.drop_after_bytes;
    // At least one byte per piece, or the loop would never advance.
    const qint64 piece = qMax(1, resp.chunk_size);
    qint64 sent = 0;
    QByteArray file_buffer;
    while (sent < body_size) {
        if (should_end(key))
            return;
        // Each piece is cut at the nearest limit. With 100 bytes, pieces of 64 and a drop after
        // 80, it sends 64, then 16, and returns. A limit of 0 makes n zero, so nothing is sent
        // before the drop or stall.
        qint64 n = qMin(piece, body_size - sent);
        if (stall_at >= 0)
            n = qMin(n, stall_at - sent);
        if (drop_at >= 0)
            n = qMin(n, drop_at - sent);
        if (n > 0) {
            const char* data = nullptr;
            if (file) {
                file_buffer.resize(qsizetype(n));
                const qint64 got = file->read(file_buffer.data(), n);
                // The file became shorter or failed to read; the client sees a body that ends
                // before its announced length.
                if (got <= 0)
                    return;
                n = got;
                data = file_buffer.constData();
            } else {
                data = body.constData() + sent;
            }
            if (!send_all(fd, data, qsizetype(n)))
                return;
            sent += n;
        }
        if (drop_at >= 0 && sent >= drop_at)
            return;
        if (stall_at >= 0 && sent >= stall_at) {
            stall_forever(fd, key);
            return;
        }
        // No pause after the last piece, so the end of the body is not held back.
        if (resp.chunk_delay_ms > 0 && sent < body_size && !pause(fd, key, resp.chunk_delay_ms))
            return;
    }
    // Reached when the body is empty or shorter than the stall point: everything has been sent,
    // yet the connection stays open.
    if (stall_at >= 0)
        stall_forever(fd, key);
}

TestHttpServer::TestHttpServer() : d(std::make_unique<Impl>())
{
    d->start();
}

// The threads use the Impl object through raw pointers, so they must all be joined before it is
// freed.
TestHttpServer::~TestHttpServer()
{
    d->stop();
}

bool TestHttpServer::is_listening() const { return d->listen_fd >= 0 && d->port != 0; }
quint16 TestHttpServer::port() const { return d->port; }

QString TestHttpServer::url(const QString& path) const
{
    // The path is inserted last, so escapes such as "%20" in it are not mistaken for placeholders.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(d->port).arg(path);
}

// Replaces an earlier answer for the same path. Requests already being served keep their copy of
// the old one.
void TestHttpServer::route(const QByteArray& path, const TestResponse& response)
{
    std::lock_guard lock(d->mutex);
    d->routes[path] = Route{response};
}

void TestHttpServer::route(const QByteArray& path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->routes[path] = Route{std::move(handler)};
}

// Running answers go on; later requests fall back to a matching '*' route or to 404.
void TestHttpServer::remove_route(const QByteArray& path)
{
    std::lock_guard lock(d->mutex);
    d->routes.erase(path);
}

void TestHttpServer::serve_bytes(const QByteArray& path, const QByteArray& body, const QByteArray& content_type)
{
    TestResponse r;
    r.body = body;
    r.content_type = content_type;
    route(path, r);
}

void TestHttpServer::serve_text(const QByteArray& path, const QString& text, const QByteArray& content_type)
{
    serve_bytes(path, text.toUtf8(), content_type);
}

void TestHttpServer::serve_json(const QByteArray& path, const QByteArray& json)
{
    serve_bytes(path, json, "application/json");
}

void TestHttpServer::serve_file(const QByteArray& path, const QString& file_path, const QByteArray& content_type)
{
    TestResponse r;
    r.file_path = file_path;
    r.content_type = content_type;
    route(path, r);
}

void TestHttpServer::serve_gzip(const QByteArray& path, const QByteArray& body, const QByteArray& content_type)
{
    TestResponse r;
    r.body = body;
    r.content_type = content_type;
    r.encoding = Encoding::Gzip;
    route(path, r);
}

void TestHttpServer::redirect(const QByteArray& path, const QByteArray& location, int status)
{
    TestResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.headers.append({"Location", location});
    route(path, r);
}

void TestHttpServer::serve_status(const QByteArray& path, int status, const QByteArray& body)
{
    TestResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.body = body;
    route(path, r);
}

void TestHttpServer::serve_slow(const QByteArray& path, const QByteArray& body, int chunk_size, int delay_ms,
                                const QByteArray& content_type)
{
    TestResponse r;
    r.body = body;
    r.content_type = content_type;
    r.chunk_size = chunk_size;
    r.chunk_delay_ms = delay_ms;
    route(path, r);
}

void TestHttpServer::stall(const QByteArray& path)
{
    TestResponse r;
    r.stall_before_headers = true;
    route(path, r);
}

void TestHttpServer::stall_after_headers(const QByteArray& path)
{
    TestResponse r;
    r.body = QByteArray(1024 * 1024, 'x');
    // Stalling at 0 sends no body byte, while the headers still announce the full 1 MiB.
    r.stall_after_bytes = 0;
    route(path, r);
}

void TestHttpServer::drop(const QByteArray& path)
{
    TestResponse r;
    r.drop_before_headers = true;
    route(path, r);
}

// Takes the path as registered, including a final '*'. The flag stops threads between two sends or
// in a pause, and the shutdown() reaches those blocked in a socket call.
void TestHttpServer::kill_route(const QByteArray& path)
{
    std::lock_guard lock(d->mutex);
    d->killed[path] = true;
    for (const auto& c : d->connections) {
        if (c->route_key == path && !c->done)
            ::shutdown(c->fd, SHUT_RDWR);
    }
}

void TestHttpServer::revive_route(const QByteArray& path)
{
    std::lock_guard lock(d->mutex);
    d->killed[path] = false;
}

int TestHttpServer::open_connections(const QByteArray& path) const
{
    std::lock_guard lock(d->mutex);
    int open = 0;
    for (const auto& c : d->connections)
        open += c->route_key == path && !c->done ? 1 : 0;
    return open;
}

QList<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->recorded;
}

// Compares the path the client asked for, unlike open_connections(); a '*' has no special meaning
// here.
QList<RecordedRequest> TestHttpServer::requests(const QByteArray& path) const
{
    std::lock_guard lock(d->mutex);
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : d->recorded) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int TestHttpServer::request_count() const
{
    std::lock_guard lock(d->mutex);
    return int(d->recorded.size());
}

int TestHttpServer::request_count(const QByteArray& path) const
{
    return int(requests(path).size());
}

void TestHttpServer::clear_requests()
{
    std::lock_guard lock(d->mutex);
    d->recorded.clear();
}

QByteArray TestHttpServer::gzip(const QByteArray& data) { return compress(data, 15 + 16); }
QByteArray TestHttpServer::deflate(const QByteArray& data) { return compress(data, 15); }

}  // namespace testsupport
