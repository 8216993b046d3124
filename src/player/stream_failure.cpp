#include "player/stream_failure.h"

#include "net/http_client.h"

#include <QRegularExpression>

namespace player {

StreamFailure classify_stream_log(QStringView module, QStringView text)
{
    // FFmpeg's network layer reports what went wrong; libmpv's own modules only say that
    // opening failed. The HTTP status comes as "HTTP error 404 Not Found"; a 401 is told
    // by the error text that libmpv's stream layer passes on.
    if (module != u"ffmpeg" && module != u"stream" && !module.startsWith(u"ffmpeg/"))
        return StreamFailure::None;
    if (text.contains(u"Connection refused"))
        return StreamFailure::Refused;
    if (text.contains(u"Failed to resolve hostname") || text.contains(u"Name or service not known")
        || text.contains(u"No address associated with hostname"))
        return StreamFailure::NoHost;
    static const QRegularExpression status(QStringLiteral("(?:HTTP error|Server returned) (\\d{3})\\b"));
    const QRegularExpressionMatch m = status.match(text.toString());
    if (!m.hasMatch())
        return StreamFailure::None;
    switch (m.capturedView(1).toInt()) {
    case 401: return StreamFailure::Unauthorized;
    case 403: return StreamFailure::Forbidden;
    case 404: return StreamFailure::NotFound;
    default: return StreamFailure::None;
    }
}

bool is_permanent(StreamFailure failure)
{
    switch (failure) {
    case StreamFailure::Refused:
    case StreamFailure::NoHost:
    case StreamFailure::Unauthorized:
    case StreamFailure::Forbidden:
    case StreamFailure::NotFound:
        return true;
    default:
        return false;
    }
}

StreamFailure probe_stream_failure(const QString& url, const QString& user_agent)
{
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return StreamFailure::None;
    net::HttpRequest request(url);
    request.set_header("User-Agent", user_agent.toUtf8());
    request.set_timeouts(3000);
    const net::HttpResponse r = net::http_get_headers(request);
    if (r.error == net::HttpError::Connect) {
        // curl names a failed name lookup "resolve"; anything else is a refused connection.
        return r.error_message.contains(QLatin1String("resolve"), Qt::CaseInsensitive) ? StreamFailure::NoHost
                                                                                          : StreamFailure::Refused;
    }
    if (!r.completed())
        return StreamFailure::None;
    switch (r.status) {
    case 401: return StreamFailure::Unauthorized;
    case 403: return StreamFailure::Forbidden;
    case 404: return StreamFailure::NotFound;
    default: return StreamFailure::None;
    }
}

QString failure_key(StreamFailure failure)
{
    switch (failure) {
    case StreamFailure::Refused: return QStringLiteral("tile_fail_refused");
    case StreamFailure::NoHost: return QStringLiteral("tile_fail_no_host");
    case StreamFailure::Unauthorized: return QStringLiteral("tile_fail_401");
    case StreamFailure::Forbidden: return QStringLiteral("tile_fail_403");
    case StreamFailure::NotFound: return QStringLiteral("tile_fail_404");
    case StreamFailure::TimedOut: return QStringLiteral("tile_fail_timeout");
    case StreamFailure::Lost: return QStringLiteral("tile_fail_lost");
    case StreamFailure::None: break;
    }
    return {};
}

}  // namespace player
