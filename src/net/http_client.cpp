#include "net/http_client.h"

#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <new>
#include <chrono>
#include <memory>
#include <utility>
#include <mutex>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop wakes up to look at the stop flag and the read time-out.
constexpr int kPollIntervalMs = 40;

enum class Mode { Get, Stream, Head, HeadersOnly };

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_redirect_status(int status) { return status >= 300 && status < 400; }

// The body of a whole-body GET, gathered in blocks. One array grown by appending is copied at
// every enlargement and needs about twice the body's size at its peak; blocks are joined
// once at the end, freeing each as it is copied.
class BodyBlocks {
public:
    // A declared length sizes the first block, so a body that keeps to it is never copied.
    void expect(qint64 length) { expected_ = length; }

    void append(const char* data, qsizetype size)
    {
        while (size > 0) {
            if (current_.size() == current_.capacity()) {
                if (!current_.isEmpty())
                    full_.append(std::move(current_));
                qsizetype next = qBound<qsizetype>(kFirstBlock, 2 * current_size_, kLargestBlock);
                if (full_.isEmpty() && expected_ > 0 && expected_ <= kLargestExpected)
                    next = qsizetype(expected_);
                current_ = QByteArray();
                current_.reserve(qMax(next, size));
                current_size_ = current_.capacity();
            }
            const qsizetype n = qMin(size, current_.capacity() - current_.size());
            current_.append(data, n);
            data += n;
            size -= n;
            total_ += n;
        }
    }

    QByteArray take()
    {
        if (full_.isEmpty())
            return std::exchange(current_, QByteArray());
        QByteArray out;
        out.reserve(total_);
        for (QByteArray& block : full_)
            out.append(std::exchange(block, QByteArray()));
        out.append(std::exchange(current_, QByteArray()));
        full_.clear();
        return out;
    }

private:
    static constexpr qsizetype kFirstBlock = 64 * 1024;
    static constexpr qsizetype kLargestBlock = 8 * 1024 * 1024;
    static constexpr qint64 kLargestExpected = qint64(1) << 30;
    QList<QByteArray> full_;
    QByteArray current_;
    qsizetype current_size_ = 0;
    qint64 total_ = 0;
    qint64 expected_ = 0;
};

// State shared with the libcurl callbacks of one transfer.
struct Transfer {
    const HttpRequest& request;
    Mode mode;
    const StreamHandlers* handlers = nullptr;
    CURL* easy = nullptr;
    HttpResponse response;

    // The response whose headers are currently arriving (there may be several: 1xx,
    // redirects, the final one).
    int current_status = 0;
    QByteArray current_reason;
    HeaderList current_headers;

    bool final_headers_done = false;
    bool headers_only_done = false;
    bool cancelled = false;
    bool too_large = false;
    bool connecting = true;  // read time-out does not run while a connection is being made
    bool stop_at_redirect = false;  // the caller follows redirects itself
    bool redirect_seen = false;
    QString receive_failure;  // what ended a callback with an exception (out of memory...)
    Clock::time_point last_activity = Clock::now();
    qint64 body_bytes = 0;
    BodyBlocks body;  // Mode::Get only

    Transfer(const HttpRequest& r, Mode m) : request(r), mode(m) {}

    bool stop_requested() const
    {
        return request.stop && request.stop->load(std::memory_order_relaxed);
    }
};

QByteArray trimmed_line(const char* data, size_t size)
{
    return QByteArray(data, qsizetype(size)).trimmed();
}

// libcurl calls back through C frames, which an exception must never cross: a failure in
// a callback (out of memory above all, for a body that outgrows the memory left) ends the
// transfer with that reason instead.
template <typename Callback>
size_t guarded(Transfer* t, Callback&& callback) noexcept
{
    try {
        return callback();
    } catch (const std::bad_alloc&) {
        t->receive_failure = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
        try {
            t->receive_failure = QString::fromUtf8(e.what());
        } catch (...) {
            t->receive_failure = QStringLiteral("out of memory");
        }
    } catch (...) {
        t->receive_failure = QStringLiteral("unknown error");
    }
    return 0;
}

size_t receive_header(Transfer* t, char* data, size_t total);
size_t receive_body(Transfer* t, char* data, size_t total);

size_t header_callback(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return receive_header(t, data, size * count); });
}

size_t write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return receive_body(t, data, size * count); });
}

size_t receive_header(Transfer* t, char* data, size_t total)
{
    t->last_activity = Clock::now();
    const QByteArray line = trimmed_line(data, total);

    if (line.startsWith("HTTP/")) {
        // A new response starts: "HTTP/1.1 200 OK", "HTTP/2 204".
        t->current_headers.clear();
        t->current_reason.clear();
        t->current_status = 0;
        const qsizetype sp1 = line.indexOf(' ');
        if (sp1 > 0) {
            const qsizetype sp2 = line.indexOf(' ', sp1 + 1);
            const QByteArray code = sp2 > 0 ? line.mid(sp1 + 1, sp2 - sp1 - 1) : line.mid(sp1 + 1);
            t->current_status = code.toInt();
            if (sp2 > 0)
                t->current_reason = line.mid(sp2 + 1);
        }
        return total;
    }

    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            t->current_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return total;
    }

    // Blank line: the headers of the current response are complete.
    if (t->current_status >= 100 && t->current_status < 200)
        return total;  // interim response; the real one follows

    HttpResponse probe;
    probe.headers = t->current_headers;
    if (t->request.follow_redirects && is_redirect_status(t->current_status)
        && !probe.header("Location").isEmpty()) {
        // libcurl follows this one; the next request needs a (possibly new) connection.
        t->connecting = true;
        return total;
    }
    if (t->stop_at_redirect && is_redirect_status(t->current_status) && !probe.header("Location").isEmpty()) {
        t->redirect_seen = true;
        t->response.status = t->current_status;
        t->response.reason = t->current_reason;
        t->response.headers = t->current_headers;
        return 0;  // its body is not wanted
    }

    t->final_headers_done = true;
    t->response.status = t->current_status;
    // A declared length above the limit fails at once instead of after the limit's worth
    // of body (a compressed length is a lower bound of the decoded one).
    if (t->mode != Mode::Head && t->mode != Mode::HeadersOnly) {
        bool ok = false;
        const qint64 length = probe.header("Content-Length").toLongLong(&ok);
        if (ok && t->request.max_body_bytes > 0 && length > t->request.max_body_bytes) {
            t->too_large = true;
            return 0;
        }
        // A compressed length says little about the decoded body.
        if (ok && probe.header("Content-Encoding").isEmpty())
            t->body.expect(length);
    }
    t->response.reason = t->current_reason;
    t->response.headers = t->current_headers;
    char* effective = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        t->response.final_url = QString::fromUtf8(effective);
    long redirects = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK)
        t->response.redirect_count = int(redirects);

    if (t->mode == Mode::HeadersOnly) {
        t->headers_only_done = true;
        return 0;  // ends the transfer before any body is read
    }
    if (t->mode == Mode::Stream && t->handlers && t->handlers->on_head) {
        if (!t->handlers->on_head(t->response)) {
            t->cancelled = true;
            return 0;
        }
    }
    return total;
}

size_t receive_body(Transfer* t, char* data, size_t total)
{
    t->last_activity = Clock::now();
    if (t->stop_requested())
        return 0;
    if (t->mode == Mode::HeadersOnly || t->mode == Mode::Head) {
        t->headers_only_done = t->mode == Mode::HeadersOnly;
        return 0;
    }
    t->body_bytes += qint64(total);
    if (t->request.max_body_bytes > 0 && t->body_bytes > t->request.max_body_bytes) {
        t->too_large = true;
        return 0;
    }
    if (t->mode == Mode::Stream) {
        if (t->handlers && t->handlers->on_wire_bytes) {
            curl_off_t wire = 0;
            curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &wire);
            t->handlers->on_wire_bytes(qint64(wire));
        }
        if (t->handlers && t->handlers->on_data && !t->handlers->on_data(data, total)) {
            t->cancelled = true;
            return 0;
        }
        return total;
    }
    t->body.append(data, qsizetype(total));
    return total;
}

int xferinfo_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<const Transfer*>(user);
    return t->stop_requested() ? 1 : 0;
}

// Called once a connection is ready, just before each request is sent.
int prereq_callback(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    t->connecting = false;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl refuses spaces, controls and raw non-ASCII bytes; escape only those so the rest
// of the address reaches the server exactly as written.
QByteArray encode_url(const QString& url)
{
    const QByteArray raw = url.trimmed().toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xf]);
        } else {
            out.append(c);
        }
    }
    return out;
}

HttpResponse failure(HttpError kind, const QString& message)
{
    HttpResponse r;
    r.error = kind;
    r.error_message = message;
    return r;
}

HttpError classify(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return HttpError::None;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::UnsupportedScheme;
    case CURLE_URL_MALFORMAT: return HttpError::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
    case CURLE_TOO_MANY_REDIRECTS: return HttpError::TooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::Aborted;
    default: return HttpError::Transport;
    }
}

HttpResponse perform(const HttpRequest& request, Mode mode, const StreamHandlers* handlers, bool stop_at_redirect)
{
    ensure_curl_initialised();

    const QByteArray url = encode_url(request.url);
    const QByteArray lower = url.toLower();
    if (!lower.startsWith("http://") && !lower.startsWith("https://")) {
        const bool has_scheme = lower.contains("://");
        return failure(has_scheme ? HttpError::UnsupportedScheme : HttpError::InvalidUrl,
                       has_scheme ? QStringLiteral("Unsupported URL scheme: %1").arg(request.url)
                                  : QStringLiteral("Invalid URL: %1").arg(request.url));
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        return failure(HttpError::Transport, QStringLiteral("Could not create HTTP handle"));

    Transfer t(request, mode);
    t.handlers = handlers;
    t.stop_at_redirect = stop_at_redirect;
    t.easy = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};

    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(request.max_redirects));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, request.connect_timeout_ms)));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &xferinfo_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &prereq_callback);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    if (mode == Mode::Head)
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (request.raw_body) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A line break or NUL would end the line and start another header of its own.
        if (name.contains('\r') || name.contains('\n') || name.contains('\0') || value.contains('\r')
            || value.contains('\n') || value.contains('\0'))
            continue;
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        curl_slist* next = curl_slist_append(list, line.constData());
        if (!next)
            break;
        list = next;
    }
    std::unique_ptr<curl_slist, SlistDeleter> header_list(list);
    if (list)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    curl_multi_add_handle(multi.get(), h);

    const Clock::time_point started = Clock::now();
    HttpError forced = HttpError::None;
    QString forced_message;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            forced = HttpError::Transport;
            forced_message = QString::fromUtf8(curl_multi_strerror(mc));
            break;
        }
        if (running == 0)
            break;
        if (t.stop_requested()) {
            forced = HttpError::Aborted;
            forced_message = QStringLiteral("Request aborted");
            break;
        }
        if (request.deadline_ms > 0 && Clock::now() - started >= std::chrono::milliseconds(request.deadline_ms)) {
            forced = HttpError::Timeout;
            forced_message = QStringLiteral("Gave up after %1 ms: the server is too slow").arg(request.deadline_ms);
            break;
        }
        if (!t.connecting) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - t.last_activity);
            if (idle.count() >= request.read_timeout_ms) {
                forced = HttpError::Timeout;
                forced_message = QStringLiteral("Read timed out after %1 ms").arg(request.read_timeout_ms);
                break;
            }
        }
        curl_multi_poll(multi.get(), nullptr, 0, kPollIntervalMs, nullptr);
    }

    CURLcode code = CURLE_OK;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &pending)) {
        if (msg->msg == CURLMSG_DONE)
            code = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), h);

    HttpResponse& r = t.response;
    if (r.final_url.isEmpty()) {
        char* effective = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            r.final_url = QString::fromUtf8(effective);
    }

    if (forced != HttpError::None) {
        r.error = forced;
        r.error_message = forced_message;
    } else if (!t.receive_failure.isEmpty()) {
        r.error = HttpError::Transport;
        r.error_message = QStringLiteral("Receiving the response failed: %1").arg(t.receive_failure);
    } else if (t.headers_only_done || t.redirect_seen) {
        r.error = HttpError::None;
    } else if (t.cancelled) {
        r.error = HttpError::Cancelled;
        r.error_message = QStringLiteral("Transfer stopped by receiver");
    } else if (t.too_large) {
        r.error = HttpError::BodyTooLarge;
        r.error_message = QStringLiteral("Response too large: more than %1 bytes").arg(request.max_body_bytes);
    } else if (code == CURLE_WRITE_ERROR && t.stop_requested()) {
        r.error = HttpError::Aborted;
        r.error_message = QStringLiteral("Request aborted");
    } else if (code != CURLE_OK) {
        r.error = classify(code);
        r.error_message = errbuf[0] ? QString::fromUtf8(errbuf).trimmed()
                                    : QString::fromUtf8(curl_easy_strerror(code));
        if (r.error == HttpError::Aborted)
            r.error_message = QStringLiteral("Request aborted");
    } else if (!t.final_headers_done) {
        // Completed without a final response we could read (should not happen over HTTP).
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        r.status = int(status);
    }
    // A failed transfer's blocks are dropped with `t`, never joined.
    if (r.error == HttpError::None && mode == Mode::Get) {
        try {
            r.body = t.body.take();
        } catch (const std::bad_alloc&) {
            r.error = HttpError::Transport;
            r.error_message = QStringLiteral("Receiving the response failed: out of memory");
        }
    }
    return r;
}

// "scheme://host:port" in lower case, the port filled in for the scheme's default.
QString origin_of(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return QStringLiteral("%1://%2:%3")
        .arg(scheme, url.host().toLower())
        .arg(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

// Headers meant for one server only (a channel's cookies or keys) are sent while the
// address has the first one's origin: the redirects are followed here, one request each,
// and the first that leaves the origin drops them for the rest of the chain.
HttpResponse perform_with_origin(const HttpRequest& request, Mode mode, const StreamHandlers* handlers)
{
    if (request.origin_headers.isEmpty())
        return perform(request, mode, handlers, false);
    HttpRequest step = request;
    step.origin_headers.clear();
    if (!request.follow_redirects) {
        for (const auto& [name, value] : request.origin_headers)
            step.set_header(name, value);
        return perform(step, mode, handlers, false);
    }
    const QString origin = origin_of(QUrl(request.url));
    bool at_origin = true;
    const Clock::time_point started = Clock::now();
    for (int redirects = 0;; ++redirects) {
        HttpRequest current = step;
        current.follow_redirects = false;
        if (at_origin) {
            for (const auto& [name, value] : request.origin_headers)
                current.set_header(name, value);
        }
        if (request.deadline_ms > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            if (spent >= request.deadline_ms)
                return failure(HttpError::Timeout,
                               QStringLiteral("Gave up after %1 ms: the server is too slow").arg(request.deadline_ms));
            current.deadline_ms = int(request.deadline_ms - spent);
        }
        HttpResponse r = perform(current, mode, handlers, true);
        r.redirect_count = redirects;
        if (r.error != HttpError::None || !is_redirect_status(r.status) || r.header("Location").isEmpty())
            return r;
        if (redirects >= request.max_redirects)
            return failure(HttpError::TooManyRedirects,
                           QStringLiteral("Maximum (%1) redirects followed").arg(request.max_redirects));
        const QUrl next = QUrl(step.url).resolved(QUrl::fromEncoded(r.header("Location")));
        step.url = next.toString(QUrl::FullyEncoded);
        at_origin = at_origin && origin_of(next) == origin;
    }
}

}  // namespace

void ensure_curl_initialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void HttpRequest::set_header(QByteArrayView name, QByteArrayView value)
{
    // A later value for the same name replaces the earlier one: one line per name.
    for (auto& [key, current] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            current = value.toByteArray();
            return;
        }
    }
    headers.append({name.toByteArray(), value.toByteArray()});
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpResponse::has_header(QByteArrayView name) const
{
    for (const auto& entry : headers) {
        if (QByteArrayView(entry.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString HttpResponse::error_text() const
{
    if (error != HttpError::None)
        return error_message;
    if (status >= 400 || status <= 0) {
        QString text = QString::number(status);
        if (!reason.isEmpty())
            text += u' ' + QString::fromLatin1(reason);
        return text + QStringLiteral(" for url: ") + final_url;
    }
    return {};
}

HttpResponse http_get(const HttpRequest& request) { return perform_with_origin(request, Mode::Get, nullptr); }

HttpResponse http_get_stream(const HttpRequest& request, const StreamHandlers& handlers)
{
    return perform_with_origin(request, Mode::Stream, &handlers);
}

HttpResponse http_head(const HttpRequest& request) { return perform_with_origin(request, Mode::Head, nullptr); }

HttpResponse http_get_headers(const HttpRequest& request)
{
    return perform_with_origin(request, Mode::HeadersOnly, nullptr);
}

namespace {

QByteArray charset_of(QByteArrayView content_type)
{
    const QList<QByteArray> parts = content_type.toByteArray().split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        if (p.size() > 8 && p.left(8).toLower() == "charset=") {
            QByteArray value = p.mid(8).trimmed();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.mid(1, value.size() - 2);
            return value.trimmed();
        }
    }
    return {};
}

// Stateless: an incomplete sequence at the end becomes U+FFFD instead of being held back.
constexpr auto kWhole = QStringConverter::Flag::Stateless;

// The decoder decode_text chooses, made to take the body in pieces.
QStringDecoder decoder_for(const QByteArray& body, QByteArrayView content_type)
{
    const QByteArray charset = charset_of(content_type);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder;
    }
    const QByteArray mime = content_type.toByteArray().split(';').front().trimmed().toLower();
    if (charset.isEmpty() && mime.startsWith("text/"))
        return QStringDecoder(QByteArrayView(body).isValidUtf8() ? QStringConverter::Utf8 : QStringConverter::Latin1);
    if (const auto bom = QStringConverter::encodingForData(body))
        return QStringDecoder(*bom);
    return QStringDecoder(QByteArrayView(body).isValidUtf8() ? QStringConverter::Utf8 : QStringConverter::Latin1);
}

}  // namespace

QString decode_text(const QByteArray& body, QByteArrayView content_type)
{
    const QByteArray charset = charset_of(content_type);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), kWhole);
        if (decoder.isValid())
            return decoder.decode(body);
    }
    // A text type without a charset defaults to ISO-8859-1, except where the bytes are
    // valid UTF-8: playlists are nearly always UTF-8 served as plain "text/plain", and
    // Latin-1 would garble every non-ASCII name. Real Latin-1 text with accented letters
    // is practically never valid UTF-8, so it still decodes as Latin-1.
    const QByteArray mime = content_type.toByteArray().split(';').front().trimmed().toLower();
    if (charset.isEmpty() && mime.startsWith("text/")) {
        QStringDecoder utf8(QStringConverter::Utf8, kWhole);
        const QString text = utf8.decode(body);
        return utf8.hasError() ? QString::fromLatin1(body) : text;
    }

    // Detection: byte-order mark, then UTF-8 validity, else ISO-8859-1.
    if (const auto bom = QStringConverter::encodingForData(body)) {
        QStringDecoder decoder(*bom, kWhole);
        return decoder.decode(body);
    }
    QStringDecoder utf8(QStringConverter::Utf8, kWhole);
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(body);
}

namespace {

// The body itself when decode_text would read it as the UTF-8 it validly is; else null.
QByteArray decode_text_utf8_if_unchanged(const QByteArray& body, QByteArrayView content_type)
{
    // Mirrors the choice of decode_text: where it would take the bytes as UTF-8 and they
    // are valid, the text is the bytes themselves.
    bool as_utf8 = false;
    const QByteArray charset = charset_of(content_type);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), kWhole);
        if (decoder.isValid())
            as_utf8 = decoder.name() == QLatin1String("UTF-8");
        else
            as_utf8 = !QStringConverter::encodingForData(body) || body.startsWith("\xef\xbb\xbf");
    } else {
        const QByteArray mime = content_type.toByteArray().split(';').front().trimmed().toLower();
        as_utf8 = mime.startsWith("text/") || !QStringConverter::encodingForData(body)
            || body.startsWith("\xef\xbb\xbf");
    }
    if (as_utf8 && QByteArrayView(body).isValidUtf8())
        return body.isNull() ? QByteArray("") : body;
    return {};
}

}  // namespace

QByteArray decode_text_utf8(const QByteArray& body, QByteArrayView content_type)
{
    const QByteArray whole = decode_text_utf8_if_unchanged(body, content_type);
    if (!whole.isNull())
        return whole;
    QByteArray out;
    decode_text_utf8_pieces(body, content_type, [&out](QByteArrayView piece) {
        out.append(piece);
        return true;
    });
    return out;
}

bool decode_text_utf8_pieces(const QByteArray& body, QByteArrayView content_type,
                             const std::function<bool(QByteArrayView utf8)>& sink)
{
    const QByteArray whole = decode_text_utf8_if_unchanged(body, content_type);
    if (!whole.isNull())
        return sink(whole);
    // One piece at a time: the text is never held whole as UTF-16 (twice the body) and
    // again as UTF-8.
    constexpr qsizetype kPiece = 1 << 20;
    if (body.size() <= kPiece)
        return sink(decode_text(body, content_type).toUtf8());
    // (A sequence cut off by the body's end is dropped here, where a whole decode would
    // show U+FFFD for it.)
    QStringDecoder decoder = decoder_for(body, content_type);
    for (qsizetype at = 0; at < body.size(); at += kPiece) {
        const QString text = decoder.decode(QByteArrayView(body).sliced(at, std::min(kPiece, body.size() - at)));
        if (!sink(text.toUtf8()))
            return false;
    }
    return true;
}

}  // namespace net
