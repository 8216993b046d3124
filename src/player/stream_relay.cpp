/*
 * Runs a small HTTP server on the loopback address that fetches streams for the player and hands
 * out random tokens in place of the real addresses. open() starts the server, makes a new Session
 * and returns the address of its first token. The acceptor thread gives an accepted connection its
 * own thread, where serve() turns the token back into a Target and builds the upstream request.
 * relay_get() then streams the body through or rewrites a playlist, which calls issue() for
 * further tokens. The token tables and the current session are shared under Impl::lock.
 */
#include "player/stream_relay.h"

#include "net/http_client.h"
#include "player/player_text.h"
#include "player/relay_connection.h"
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

using namespace relay_io;

// The limit is declared in the class and again in relay_io; a change to one must be made to the
// other.
static_assert(StreamRelay::kMaxRequestBytes == relay_io::kMaxRequestBytes);

namespace {

// Tokens kept per stream: a live HLS stream names new segments all the time; the oldest
// have long been played when they are forgotten.
constexpr qsizetype kMaxTokens = 20000;

bool is_http(const QString& url)
{
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Each 32-bit word becomes 8 hex digits, so a kTokenChars of 32 would take 4 words. The system
// generator is used because knowing a token is all a request needs.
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
    // Kept apart from the two fields above because serve() puts them into the request's
    // origin_headers instead of using set_header().
    net::HeaderList origin_headers;
    // issue() is asked for a token with headers when a playlist address has this same origin.
    QString origin;
    // What the stream's servers set while it plays (shared by every request of the stream).
    std::shared_ptr<RelayCookies> cookies = std::make_shared<RelayCookies>();
};

// What a token stands for. The shared session keeps a running transfer's headers and cookies alive
// after open() or revoke() has dropped the session from Impl.
struct Target {
    QString url;
    bool with_headers = false;
    std::shared_ptr<const Session> session;
};

}  // namespace

// A header with an empty value does not count, just as open() leaves it out.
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
    // tokens, token_of and order describe the same set of tokens and must change together under
    // lock.
    QHash<QByteArray, Target> tokens;
    QHash<QString, QByteArray> token_of;  // "1"/"0" (headers or not) + address -> token
    // Oldest token first, which is the one issue() forgets when there are too many.
    std::deque<QByteArray> order;
    // The server.
    int listen_fd = -1;
    // A pipe that interrupts the acceptor's poll(): [0] is read by accept_loop(), [1] is written
    // by wake_up().
    int wake[2] = {-1, -1};
    std::atomic<quint16> port{0};
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::list<std::unique_ptr<Connection>> connections;  // changed by the acceptor thread only while it runs

    bool start();
    // The pipe does not block. When it is full the write fails, which does no harm: the bytes
    // already in it wake the acceptor just as well.
    void wake_up() const
    {
        if (wake[1] >= 0) {
            const char byte = 1;
            (void)!::write(wake[1], &byte, 1);
        }
    }
    // The name after the token is there for the reader of the address; serve() looks up the token
    // alone.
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

// The threads use Impl and must be joined before it goes; destroying a std::thread that is still
// joinable would end the process.
StreamRelay::~StreamRelay() { stop(); }

// Does nothing when already listening. On failure everything opened so far is closed and the
// fields are back at their idle values, so a later open() can try again.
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
    // Port 0 lets the system pick a free port; getsockname() below reads back which one it was.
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
    // Must be cleared before the thread starts: after an earlier stop() it is still true, and
    // accept_loop() would return at once.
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

// One pass waits for a new connection, a wake-up or a player hanging up, then joins finished
// connections and accepts at most one new one. This thread alone changes the list while it runs,
// so it reads the list without the lock and takes the lock just to change it, because
// active_connections() reads from other threads.
void StreamRelay::Impl::accept_loop()
{
    std::vector<pollfd> fds;
    std::vector<Connection*> watched;
    while (!stopping.load()) {
        // The two fixed entries come first, so watched[i] belongs to fds[i + 2].
        fds.assign({{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}});
        watched.clear();
        for (const auto& c : connections) {
            // A connection already told to stop is left out: its closed socket would make every
            // poll() return at once until its thread ends.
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
        // Empties the pipe, or the next poll() would return immediately for old wake-ups.
        while (::read(wake[0], drain, sizeof(drain)) > 0) {
        }
        // A player that closed its connection ends the upstream transfer, even while the
        // upstream sends nothing.
        for (size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 2].revents & (POLLRDHUP | POLLHUP | POLLERR))
                watched[i]->stop = true;
        }
        // done is set at the end of the connection's thread, so the join hardly waits. The socket
        // is closed after it, so that its number cannot be reused while the thread may still use
        // it.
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
        // Over the limit the player gets a 503 from this thread. The send must not wait, since a
        // slow peer would hold up all other connections, and must not raise SIGPIPE.
        if (connections.size() >= size_t(kMaxConnections)) {
            static const QByteArray busy = head_text(503, {{"Content-Length", "0"}});
            (void)!::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // Stays valid for the thread's whole life: the list owns the object through a pointer and
        // drops it after the join.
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
                // Set before the wake-up, so that the pass it causes finds the connection finished
                // and removes it.
                raw->done = true;
                wake_up();
            });
        } catch (...) {
            ::close(fd);
            std::lock_guard guard(lock);
            // The last entry is still the one added above, since no other thread adds any.
            connections.pop_back();
        }
    }
}

// Returns the same address for the same url and header choice while its token is kept, so a live
// playlist that is read again names its old segments as before. Takes the lock itself; the caller
// must not hold it.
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
    // The 20001st token pushes out the first. Its key in token_of is rebuilt from the Target, so
    // it has to be composed exactly as above.
    while (qsizetype(order.size()) > kMaxTokens) {
        const Target gone = tokens.take(order.front());
        token_of.remove(QLatin1Char(gone.with_headers ? '1' : '0') + gone.url);
        order.pop_front();
    }
    return address(token, file_name_of(url));
}

// Answers one request on the connection's own thread. A positive status from read_request() is
// sent as an error; a negative one closes the connection without an answer.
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
        // Copied so that the transfer, which may last for hours, runs without the lock and
        // outlives the token.
        target = *it;
    }
    // From here on a hang-up of the player should end the transfer. The acceptor may be waiting on
    // a list without this socket, so it is woken to build a new one.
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
        // An existing Cookie header is extended, "a=1" and "b=2" becoming "a=1; b=2", so that the
        // request does not carry two of them.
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
    // The acceptor sets this flag when the player hangs up, and stop() sets it for every
    // connection.
    upstream.stop = &c.stop;

    if (request.head) {
        const net::HttpResponse r = net::http_head(upstream);
        // After a redirect the cookies belong to the server that answered, not to the one first
        // asked.
        target.session->cookies->take(relay_origin(r.final_url.isEmpty() ? target.url : r.final_url), r);
        if (r.status > 0)
            send_all(c, head_text(r.status, forwarded_headers(r, !is_playlist_type(r.content_type()))));
        else if (!c.stop.load())
            send_status(c, r.error == net::HttpError::Timeout ? 504 : 502);
        return;
    }
    relay_get(c, target, upstream);
}

// Decides from the status, the type and the first bytes whether the body streams through or is a
// playlist to rewrite. Until that is settled the bytes gather in held and nothing has been sent,
// so an error can still be answered with a status of its own.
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
        // Set before sending: even when the send fails, no second answer may follow on this
        // connection.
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
        // An error answer passes through with its own status. A successful one that is not typed
        // as a playlist stays undecided until its bytes are seen.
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
    // Once the head is out, a broken transfer can just end with the connection closing.
    if (c.stop.load() || head_sent)
        return;
    if (!head_seen || too_large || r.error != net::HttpError::None) {
        send_status(c, r.error == net::HttpError::Timeout ? 504 : 502);
        return;
    }
    // The body ended before 16 bytes had come, so on_data never decided; an empty file ends up
    // here too.
    if (mode == Mode::Undecided && !starts_like_playlist(held)) {
        pass_on();
        return;
    }
    // Relative addresses in a playlist count from where it was finally found, after redirects.
    const QString base = head.final_url.isEmpty() ? target.url : head.final_url;
    const std::shared_ptr<const Session> session = target.session;
    const QByteArray body = rewrite_playlist(held, base, [&](const QString& absolute) {
        if (!is_http(absolute))
            return address("0");
        return issue(absolute, relay_origin(absolute) == session->origin, session);
    }, &c.stop);
    if (c.stop.load())
        return;
    // The rewritten body has another size than the upstream's, so its length is stated anew.
    net::HeaderList headers = forwarded_headers(head, false);
    headers.append({QByteArray("Content-Length"), QByteArray::number(body.size())});
    send_all(c, head_text(head.status, headers) + body);
}

// The new session is complete before it is published, and is not changed afterwards except through
// its cookies.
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
        // Tables and session change under one lock. A transfer of the previous stream that calls
        // issue() later holds a different session and gets the address "0", which stands for no
        // token.
        std::lock_guard guard(d->lock);
        d->tokens.clear();
        d->token_of.clear();
        d->order.clear();
        d->session = session;
    }
    // Called after the lock is released, because issue() locks the same non-recursive mutex.
    return d->issue(url, true, session);
}

// Transfers already running hold their own Target and go on; stop() is what ends them.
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
    // Joined first: from then on nobody adds or removes connections, and the list can be walked
    // here without the lock.
    d->acceptor.join();
    // All are told to stop before the first join, so they wind down together. The shutdown wakes a
    // thread that is blocked on its socket.
    for (const auto& c : d->connections) {
        c->stop = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
    // The wake pipe may be closed only after these joins, since a connection's thread writes to it
    // as its last act.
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
    // Finished connections stay in the list until the acceptor's next pass, so they are left out
    // of the count.
    for (const auto& c : d->connections)
        n += !c->done.load();
    return n;
}

}  // namespace player
