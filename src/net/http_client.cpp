#include "net/http_client.h"

// Placeholder so dependants link; the libcurl implementation follows.
namespace net {

void HttpRequest::set_header(QByteArrayView name, QByteArrayView value)
{
    headers.append({name.toByteArray(), value.toByteArray()});
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [k, v] : headers)
        if (QByteArrayView(k).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool HttpResponse::has_header(QByteArrayView name) const
{
    for (const auto& h : headers)
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString HttpResponse::error_text() const { return error_message; }

static HttpResponse unavailable()
{
    HttpResponse r;
    r.error = HttpError::Transport;
    r.error_message = QStringLiteral("not implemented");
    return r;
}

HttpResponse http_get(const HttpRequest&) { return unavailable(); }
HttpResponse http_get_stream(const HttpRequest&, const StreamHandlers&) { return unavailable(); }
HttpResponse http_head(const HttpRequest&) { return unavailable(); }
HttpResponse http_get_headers(const HttpRequest&) { return unavailable(); }
QString decode_text(const QByteArray& body, QByteArrayView) { return QString::fromUtf8(body); }
void ensure_curl_initialised() {}

}  // namespace net
