#pragma once

// Blocking HTTP client on libcurl. Every call runs on the caller's thread (worker threads
// only, never the GUI thread) and owns its own curl handles, so calls from different
// threads never share state.
//
// Only http:// and https:// addresses are accepted, also for redirect targets. TLS peers
// are verified. A request can be aborted from another thread through `HttpRequest::stop`;
// the call then returns within about 100 ms with `HttpError::Aborted`.
//
// Typical use:
//     net::HttpRequest req(url);
//     req.set_header("User-Agent", "Mozilla/5.0");
//     req.set_timeouts(12000);
//     req.stop = &stop_flag;
//     const net::HttpResponse r = net::http_get(req);
//     if (!r.ok()) { ...r.error_text()... }

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace net {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Body limit of a request that sets none: far above the largest real playlists and API
// answers, yet a server that never stops sending cannot fill the memory.
inline constexpr qint64 kDefaultMaxBodyBytes = qint64(512) * 1024 * 1024;

enum class HttpError {
    None,              // a complete response arrived (whatever its status)
    InvalidUrl,        // the address cannot be parsed
    UnsupportedScheme, // not http/https (also a redirect to another scheme)
    Connect,           // name resolution or connection failed
    Timeout,           // connect time-out, no data within the read time-out, or the
                       // overall deadline passed
    TooManyRedirects,
    Aborted,           // the stop flag was raised
    Cancelled,         // the stream receiver asked to stop (see StreamHandlers)
    BodyTooLarge,      // more than max_body_bytes arrived
    Transport,         // any other transfer failure (TLS, protocol, dropped connection...)
};

struct HttpRequest {
    HttpRequest() = default;
    explicit HttpRequest(QString address) : url(std::move(address)) {}

    QString url;
    HeaderList headers;            // sent as given; later entries for the same name win
    // Sent as `headers` are, but only to the origin (scheme, host, port) of `url`: the first
    // redirect to another origin drops them for the rest of the chain.
    HeaderList origin_headers;
    int connect_timeout_ms = 15000;
    int read_timeout_ms = 15000;   // longest wait for the next data (inactivity), not a total limit
    bool follow_redirects = true;
    int max_redirects = 10;        // a redirect loop ends with HttpError::TooManyRedirects
    // false: Accept-Encoding "gzip, deflate" is sent and such bodies arrive decoded.
    // true: the body bytes arrive exactly as received, Content-Encoding untouched;
    //       Accept-Encoding "gzip" is sent, so a body is either plain or gzip (check the
    //       Content-Encoding header, e.g. in StreamHandlers::on_head).
    bool raw_body = false;
    // Larger bodies end with HttpError::BodyTooLarge (counted after content decoding
    // unless raw_body; a Content-Length above it fails before the body is read).
    // 0: unlimited.
    qint64 max_body_bytes = kDefaultMaxBodyBytes;
    // Longest time for the whole request, from the start of the call to the last body
    // byte, redirects included (HttpError::Timeout). It catches servers that dribble
    // bytes just fast enough to beat the read time-out. 0: none.
    int deadline_ms = 0;
    // Raised by another thread to abort the request; read often while the call runs.
    const std::atomic<bool>* stop = nullptr;

    void set_header(QByteArrayView name, QByteArrayView value);
    // Same value for the connect and the read time-out.
    void set_timeouts(int ms) { connect_timeout_ms = read_timeout_ms = ms; }
};

struct HttpResponse {
    HttpError error = HttpError::None;
    QString error_message;   // empty when error == None
    int status = 0;          // final status; set as soon as a final status line arrived,
                             // even when the transfer failed afterwards
    QByteArray reason;       // reason phrase of the final status line (may be empty)
    QString final_url;       // address after redirects
    HeaderList headers;      // headers of the final response, in arrival order
    QByteArray body;         // empty for HEAD, header-only GET and streamed GET
    int redirect_count = 0;

    // A response arrived completely (any status).
    bool completed() const { return error == HttpError::None; }
    // Completed with a status below 400.
    bool ok() const { return completed() && status > 0 && status < 400; }
    // First value of a header, name compared without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool has_header(QByteArrayView name) const;
    QByteArray content_type() const { return header("Content-Type"); }
    // Text for a failed request: the transfer error, or for a status of 400 or above
    // "{status} {reason} for url: {final_url}". Empty when ok(). May contain the address:
    // pass it through mask_credentials() before printing.
    QString error_text() const;
};

// Receives a streamed body. Both callbacks may be empty.
struct StreamHandlers {
    // Called once, when the final response's status line and headers have arrived and
    // before the first body byte. `head` has everything but the body. Return false to stop
    // (the call then returns HttpError::Cancelled).
    std::function<bool(const HttpResponse& head)> on_head;
    // Called for every piece of body as it arrives (decoded unless raw_body). Return false
    // to stop the transfer (HttpError::Cancelled).
    std::function<bool(const char* data, std::size_t size)> on_data;
    // Called before each on_data with the body bytes received so far as they came over the
    // wire, before any content decoding (it may lag one network read behind): what a
    // receiver weighs decoded output against.
    std::function<void(qint64 wire_bytes)> on_wire_bytes;
};

// GET, whole body in memory.
HttpResponse http_get(const HttpRequest& request);
// GET with the body handed to `handlers` piece by piece; the returned body stays empty.
HttpResponse http_get_stream(const HttpRequest& request, const StreamHandlers& handlers);
// HEAD.
HttpResponse http_head(const HttpRequest& request);
// GET that ends the transfer once the final status line and headers are in: the body is
// never read. Completes (HttpError::None) as soon as the headers are there.
HttpResponse http_get_headers(const HttpRequest& request);

// Turns a body into text. Charset from the Content-Type "charset" parameter when given
// and known; a text/* type without charset is UTF-8 when its bytes are valid UTF-8, else
// ISO-8859-1; otherwise detection (byte-order mark, valid UTF-8, else ISO-8859-1). Bytes
// that cannot be decoded become U+FFFD.
QString decode_text(const QByteArray& body, QByteArrayView content_type);
// The same text as UTF-8. A body that decode_text would read as valid UTF-8 comes back
// as it is (shared, not copied, an initial byte-order mark kept), so a large body is
// never held three times over.
QByteArray decode_text_utf8(const QByteArray& body, QByteArrayView content_type);
// The same text handed to `sink` in pieces (the whole body at once where it is UTF-8
// already), so that a large body in another encoding is never decoded whole. A piece may
// end anywhere between two characters. Returns false when `sink` asked to stop.
bool decode_text_utf8_pieces(const QByteArray& body, QByteArrayView content_type,
                             const std::function<bool(QByteArrayView utf8)>& sink);

// Initialises libcurl once per process (thread-safe); called by every request as well.
void ensure_curl_initialised();

}  // namespace net
