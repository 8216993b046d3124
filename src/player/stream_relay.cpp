#include "player/stream_relay.h"

#include "net/http_client.h"
#include "player/player_text.h"
#include "player/relay_cookies.h"
#include "player/relay_playlist.h"

#include <QHash>
#include <QRandomGenerator>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace player {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting connection looks at its stop flag.
constexpr int kPollMs = 100;
// A client that has not sent its request within this time is dropped.
constexpr int kRequestTimeoutMs = 10000;
// Tokens kept per stream: a live HLS stream names new segments all the time; the oldest
// have long been played when they are forgotten.
constexpr qsizetype kMaxTokens = 20000;
constexpr qsizetype kTokenChars = 32;
constexpr qsizetype kMaxForwardedValue = 1024;

bool is_http(const QString& url)
{
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The last segment of an address's path when it is a plain file name ("index.m3u8"):
// relay addresses end with it, so that libmpv and its demuxers, which go by the file name's
// extension as much as by the content type, take the stream for what it is.
QByteArray file_name_of(const QString& url)
{
    const QByteArray name = QUrl(url, QUrl::TolerantMode).fileName().toUtf8();
    if (name.isEmpty() || name.size() > 100 || name.startsWith('.'))
        return {};
    for (const char ch : name) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.'
              || ch == '_' || ch == '-'))
            return {};
    }
    return name;
}

bool is_token(QByteArrayView text)
{
    if (text.size() != kTokenChars)
        return false;
    for (const char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    }
    return true;
}

QByteArray new_token()
{
    quint32 words[kTokenChars / 8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

// What a stream's requests carry: User-Agent and Referer everywhere, the rest only to the
// origin of the channel's address.
struct Session {
    QByteArray user_agent;
    QByteArray referer;
    net::HeaderList origin_headers;
    QString origin;
    // What the stream's servers set while it plays (shared by every request of the stream).
    std::shared_ptr<RelayCookies> cookies = std::make_shared<RelayCookies>();
};

struct Target {
    QString url;
    bool with_headers = false;
    std::shared_ptr<const Session> session;
};

struct Connection {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> watch{false};  // request read: a hang-up of the client ends the transfer
    std::atomic<bool> done{false};
    std::thread thread;
};

struct ClientRequest {
    bool head = false;
    QByteArray token;
    QByteArray range;
};

const char* reason_of(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Writes all of `data`, waiting for the socket in short steps so that a stop is seen.
bool send_all(Connection& c, QByteArrayView data)
{
    while (!data.isEmpty()) {
        if (c.stop.load())
            return false;
        pollfd p{c.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t sent = ::send(c.fd, data.data(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        data = data.sliced(sent);
    }
    return true;
}

QByteArray head_text(int status, const net::HeaderList& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_of(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

bool send_status(Connection& c, int status)
{
    net::HeaderList headers{{"Content-Length", "0"}};
    if (status == 405)
        headers.append({QByteArray("Allow"), QByteArray("GET, HEAD")});
    return send_all(c, head_text(status, headers));
}

// The upstream headers a player needs to read and seek the body; values with line breaks
// or of absurd length are left out.
net::HeaderList forwarded_headers(const net::HttpResponse& head, bool keep_length)
{
    net::HeaderList out;
    const bool decoded = !head.header("Content-Encoding").isEmpty();
    for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges"}) {
        const bool about_length = qstrcmp(name, "Content-Type") != 0;
        // A body the HTTP layer decoded, or a playlist that was rewritten, has another length.
        if (about_length && (decoded || !keep_length))
            continue;
        const QByteArray value = head.header(name);
        if (value.isEmpty() || value.size() > kMaxForwardedValue || value.contains('\r') || value.contains('\n')
            || value.contains('\0'))
            continue;
        out.append({QByteArray(name), value});
    }
    return out;
}

// Reads the request head. Returns 0 when a usable request arrived, else the status to answer
// (-1: the client went away or the relay stops).
int read_request(Connection& c, ClientRequest* out)
{
    QByteArray buffer;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    qsizetype end = -1;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (c.stop.load())
            return -1;
        if (Clock::now() >= until)
            return 408;
        if (buffer.size() >= StreamRelay::kMaxRequestBytes)
            return 431;
        pollfd p{c.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        char chunk[2048];
        const qsizetype room = qMin<qsizetype>(sizeof(chunk), StreamRelay::kMaxRequestBytes - buffer.size());
        const ssize_t got = ::recv(c.fd, chunk, size_t(room), MSG_DONTWAIT);
        if (got == 0)
            return -1;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return -1;
        }
        buffer.append(chunk, got);
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> parts = lines.front().trimmed().split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
        return 400;
    if (parts[0] != "GET" && parts[0] != "HEAD")
        return 405;
    out->head = parts[0] == "HEAD";
    // "/{token}", or "/{token}/{file name}" as the relay writes it; nothing else.
    const QByteArrayView target(parts[1]);
    if (!target.startsWith('/') || target.size() < 1 + kTokenChars || !is_token(target.sliced(1, kTokenChars)))
        return 404;
    const QByteArrayView name = target.sliced(1 + kTokenChars);
    if (!name.isEmpty() && (!name.startsWith('/') || file_name_of(QStringLiteral("http://h/") + QString::fromLatin1(name.sliced(1))) != name.sliced(1)))
        return 404;
    out->token = target.sliced(1, kTokenChars).toByteArray();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "range")
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool plain = value.startsWith("bytes=") && value.size() <= 256;
        for (qsizetype k = 6; plain && k < value.size(); ++k) {
            const char ch = value[k];
            plain = (ch >= '0' && ch <= '9') || ch == '-' || ch == ',' || ch == ' ';
        }
        if (plain)
            out->range = value;
    }
    return 0;
}

}  // namespace

bool needs_stream_relay(const ChannelRecord& channel)
{
    if (!is_http(channel.url))
        return false;
    for (const auto& [name, value] : channel.details().http_headers) {
        if (!value.isEmpty() && name.compare(u"User-Agent", Qt::CaseInsensitive) != 0
            && name.compare(u"Referer", Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

struct StreamRelay::Impl {
    mutable std::mutex lock;
    // Tokens of the current stream (guarded by lock).
    std::shared_ptr<const Session> session;
    QHash<QByteArray, Target> tokens;
    QHash<QString, QByteArray> token_of;  // "1"/"0" (headers or not) + address -> token
    std::deque<QByteArray> order;
    // The server.
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::atomic<quint16> port{0};
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::list<std::unique_ptr<Connection>> connections;  // changed by the acceptor thread only while it runs

    bool start();
    void wake_up() const
    {
        if (wake[1] >= 0) {
            const char byte = 1;
            (void)!::write(wake[1], &byte, 1);
        }
    }
    QString address(const QByteArray& token, const QByteArray& name = {}) const
    {
        QString out = QStringLiteral("http://127.0.0.1:%1/%2").arg(port.load()).arg(QString::fromLatin1(token));
        if (!name.isEmpty())
            out += QLatin1Char('/') + QString::fromLatin1(name);
        return out;
    }
    // An address of the relay for `url`, with the session's headers when `with_headers`.
    QString issue(const QString& url, bool with_headers, const std::shared_ptr<const Session>& from);
    void accept_loop();
    void serve(Connection& c);
    void relay_get(Connection& c, const Target& target, net::HttpRequest& request);
};

StreamRelay::StreamRelay() : d(std::make_unique<Impl>()) {}

StreamRelay::~StreamRelay() { stop(); }

bool StreamRelay::Impl::start()
{
    if (listen_fd >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only: the tokens stand for the channel's cookies and keys.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0
        || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        wake[0] = wake[1] = -1;
        return false;
    }
    listen_fd = fd;
    port = ntohs(addr.sin_port);
    stopping = false;
    try {
        acceptor = std::thread([this] { accept_loop(); });
    } catch (...) {
        ::close(fd);
        ::close(wake[0]);
        ::close(wake[1]);
        listen_fd = wake[0] = wake[1] = -1;
        port = 0;
        return false;
    }
    return true;
}

void StreamRelay::Impl::accept_loop()
{
    std::vector<pollfd> fds;
    std::vector<Connection*> watched;
    while (!stopping.load()) {
        fds.assign({{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
        watched.clear();
        for (const auto& c : connections) {
            if (c->watch.load() && !c->stop.load() && !c->done.load()) {
                fds.push_back({c->fd, POLLRDHUP, 0});
                watched.push_back(c.get());
            }
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 1000) < 0 && errno != EINTR)
            break;
        if (stopping.load())
            break;
        char drain[64];
        while (::read(wake[0], drain, sizeof(drain)) > 0) {
        }
        // A player that closed its connection ends the upstream transfer, even while the
        // upstream sends nothing.
        for (size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 2].revents & (POLLRDHUP | POLLHUP | POLLERR))
                watched[i]->stop = true;
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (!(*it)->done.load()) {
                ++it;
                continue;
            }
            (*it)->thread.join();
            ::close((*it)->fd);
            std::lock_guard guard(lock);
            it = connections.erase(it);
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (connections.size() >= size_t(kMaxConnections)) {
            static const QByteArray busy = head_text(503, {{"Content-Length", "0"}});
            (void)!::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Connection* raw = c.get();
        {
            std::lock_guard guard(lock);
            connections.push_back(std::move(c));
        }
        // Nothing a connection meets (an allocation failure on a hostile playlist, no thread
        // left) may end the process: the connection just closes.
        try {
            raw->thread = std::thread([this, raw] {
                try {
                    serve(*raw);
                } catch (...) {
                }
                raw->done = true;
                wake_up();
            });
        } catch (...) {
            ::close(fd);
            std::lock_guard guard(lock);
            connections.pop_back();
        }
    }
}

QString StreamRelay::Impl::issue(const QString& url, bool with_headers, const std::shared_ptr<const Session>& from)
{
    std::lock_guard guard(lock);
    // A playlist read for a stream that has been replaced names nothing that still plays.
    if (from != session)
        return address("0");
    const QString key = QLatin1Char(with_headers ? '1' : '0') + url;
    if (const auto it = token_of.constFind(key); it != token_of.cend())
        return address(*it, file_name_of(url));
    const QByteArray token = new_token();
    tokens.insert(token, Target{url, with_headers, session});
    token_of.insert(key, token);
    order.push_back(token);
    while (qsizetype(order.size()) > kMaxTokens) {
        const Target gone = tokens.take(order.front());
        token_of.remove(QLatin1Char(gone.with_headers ? '1' : '0') + gone.url);
        order.pop_front();
    }
    return address(token, file_name_of(url));
}

void StreamRelay::Impl::serve(Connection& c)
{
    ClientRequest request;
    if (const int status = read_request(c, &request); status != 0) {
        if (status > 0)
            send_status(c, status);
        return;
    }
    Target target;
    {
        std::lock_guard guard(lock);
        const auto it = tokens.constFind(request.token);
        if (it == tokens.cend()) {
            send_status(c, 404);
            return;
        }
        target = *it;
    }
    c.watch = true;
    wake_up();

    net::HttpRequest upstream(target.url);
    upstream.set_header("User-Agent", target.session->user_agent);
    if (!target.session->referer.isEmpty())
        upstream.set_header("Referer", target.session->referer);
    if (target.with_headers)
        upstream.origin_headers = target.session->origin_headers;
    // Cookies a server set go back to its origin only, after the channel's own.
    if (const QByteArray set = target.session->cookies->for_origin(relay_origin(target.url)); !set.isEmpty()) {
        bool merged = false;
        for (auto& [name, value] : upstream.origin_headers) {
            if (name.compare("Cookie", Qt::CaseInsensitive) == 0) {
                value += "; " + set;
                merged = true;
            }
        }
        if (!merged)
            upstream.origin_headers.append({QByteArray("Cookie"), set});
    }
    if (!request.range.isEmpty())
        upstream.set_header("Range", request.range);
    // Bodies as they are stored, so lengths and ranges stay true.
    upstream.set_header("Accept-Encoding", "identity");
    upstream.connect_timeout_ms = 15000;
    upstream.read_timeout_ms = 30000;
    // A live stream has no end; memory is bounded by the playlist cap below instead.
    upstream.max_body_bytes = 0;
    upstream.stop = &c.stop;

    if (request.head) {
        const net::HttpResponse r = net::http_head(upstream);
        target.session->cookies->take(relay_origin(r.final_url.isEmpty() ? target.url : r.final_url), r);
        if (r.status > 0)
            send_all(c, head_text(r.status, forwarded_headers(r, !is_playlist_type(r.content_type()))));
        else if (!c.stop.load())
            send_status(c, r.error == net::HttpError::Timeout ? 504 : 502);
        return;
    }
    relay_get(c, target, upstream);
}

void StreamRelay::Impl::relay_get(Connection& c, const Target& target, net::HttpRequest& request)
{
    enum class Mode { Undecided, Playlist, Pass };
    Mode mode = Mode::Undecided;
    net::HttpResponse head;
    bool head_seen = false;
    bool head_sent = false;
    bool too_large = false;
    QByteArray held;

    const auto pass_on = [&]() -> bool {
        mode = Mode::Pass;
        head_sent = true;
        const bool ok = send_all(c, head_text(head.status, forwarded_headers(head, true)) + held);
        held.clear();
        return ok;
    };
    net::StreamHandlers handlers;
    handlers.on_head = [&](const net::HttpResponse& h) {
        head = h;
        head_seen = true;
        target.session->cookies->take(relay_origin(h.final_url.isEmpty() ? target.url : h.final_url), h);
        const bool success = h.status >= 200 && h.status < 300;
        mode = !success ? Mode::Pass : is_playlist_type(h.content_type()) ? Mode::Playlist : Mode::Undecided;
        if (mode == Mode::Pass)
            return pass_on();
        return true;
    };
    handlers.on_data = [&](const char* data, std::size_t size) {
        if (mode == Mode::Pass)
            return send_all(c, QByteArrayView(data, qsizetype(size)));
        held.append(data, qsizetype(size));
        if (held.size() > kMaxPlaylistBytes) {
            too_large = true;
            return false;
        }
        // The first bytes tell a playlist served with a generic type from media.
        if (mode == Mode::Undecided && held.size() >= 16) {
            if (starts_like_playlist(held))
                mode = Mode::Playlist;
            else
                return pass_on();
        }
        return true;
    };
    const net::HttpResponse r = net::http_get_stream(request, handlers);
    if (c.stop.load() || head_sent)
        return;
    if (!head_seen || too_large || r.error != net::HttpError::None) {
        send_status(c, r.error == net::HttpError::Timeout ? 504 : 502);
        return;
    }
    if (mode == Mode::Undecided && !starts_like_playlist(held)) {
        pass_on();
        return;
    }
    const QString base = head.final_url.isEmpty() ? target.url : head.final_url;
    const std::shared_ptr<const Session> session = target.session;
    const QByteArray body = rewrite_playlist(held, base, [&](const QString& absolute) {
        if (!is_http(absolute))
            return address("0");
        return issue(absolute, relay_origin(absolute) == session->origin, session);
    }, &c.stop);
    if (c.stop.load())
        return;
    net::HeaderList headers = forwarded_headers(head, false);
    headers.append({QByteArray("Content-Length"), QByteArray::number(body.size())});
    send_all(c, head_text(head.status, headers) + body);
}

QString StreamRelay::open(const QString& url, const stream_headers::HeaderList& headers)
{
    if (!d->start())
        return {};
    auto session = std::make_shared<Session>();
    session->user_agent = QByteArray(kDefaultUserAgent);
    session->origin = relay_origin(url);
    for (const auto& [name, value] : headers) {
        if (value.isEmpty() || !stream_headers::is_token(name) || !stream_headers::is_safe_value(value))
            continue;
        if (name.compare(u"User-Agent", Qt::CaseInsensitive) == 0)
            session->user_agent = value.toUtf8();
        else if (name.compare(u"Referer", Qt::CaseInsensitive) == 0)
            session->referer = value.toUtf8();
        else
            session->origin_headers.append({name.toUtf8(), value.toUtf8()});
    }
    {
        std::lock_guard guard(d->lock);
        d->tokens.clear();
        d->token_of.clear();
        d->order.clear();
        d->session = session;
    }
    return d->issue(url, true, session);
}

void StreamRelay::revoke()
{
    std::lock_guard guard(d->lock);
    d->tokens.clear();
    d->token_of.clear();
    d->order.clear();
    d->session.reset();
}

void StreamRelay::stop()
{
    revoke();
    if (d->listen_fd < 0)
        return;
    d->stopping = true;
    d->wake_up();
    d->acceptor.join();
    for (const auto& c : d->connections) {
        c->stop = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
    for (const auto& c : d->connections) {
        c->thread.join();
        ::close(c->fd);
    }
    {
        std::lock_guard guard(d->lock);
        d->connections.clear();
    }
    ::close(d->listen_fd);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
    d->listen_fd = -1;
    d->wake[0] = d->wake[1] = -1;
    d->port = 0;
}

quint16 StreamRelay::port() const { return d->port.load(); }

int StreamRelay::active_connections() const
{
    std::lock_guard guard(d->lock);
    int n = 0;
    for (const auto& c : d->connections)
        n += !c->done.load();
    return n;
}

}  // namespace player
