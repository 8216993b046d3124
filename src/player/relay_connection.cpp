#include "player/relay_connection.h"

#include <QUrl>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace player::relay_io {

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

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
        if (buffer.size() >= kMaxRequestBytes)
            return 431;
        pollfd p{c.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        char chunk[2048];
        const qsizetype room = qMin<qsizetype>(sizeof(chunk), kMaxRequestBytes - buffer.size());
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

}  // namespace player::relay_io
