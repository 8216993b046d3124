/*
 * Classifies why a stream failed to open, tells which reasons are final and maps each to a message
 * key. The probe sends its own HTTP request and turns a connection error or status code into a
 * reason. Whatever it cannot pin down becomes None, which does not count as permanent, so a
 * doubtful answer never rules out another attempt.
 */
#include "player/stream_failure.h"

#include "net/http_client.h"


namespace player {

bool is_permanent(StreamFailure failure)
{
    switch (failure) {
    case StreamFailure::Refused:
    case StreamFailure::NoHost:
    case StreamFailure::Unauthorized:
    case StreamFailure::Forbidden:
    case StreamFailure::NotFound:
        return true;
    // None, TimedOut and Lost end up here, as would a newly added reason until it is listed above.
    default:
        return false;
    }
}

StreamFailure probe_stream_failure(const QString& url, const QString& user_agent)
{
    // Other schemes, such as rtsp or udp, cannot be asked over HTTP and return None without any
    // request.
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return StreamFailure::None;
    net::HttpRequest request(url);
    request.set_header("User-Agent", user_agent.toUtf8());
    request.set_timeouts(3000);
    const net::HttpResponse r = net::http_get_headers(request);
    // The error kind is the same for both cases, so only the message text separates an unknown
    // host from a refused connection.
    if (r.error == net::HttpError::Connect) {
        // curl names a failed name lookup "resolve"; anything else is a refused connection.
        return r.error_message.contains(QLatin1String("resolve"), Qt::CaseInsensitive) ? StreamFailure::NoHost
                                                                                          : StreamFailure::Refused;
    }
    // Must come before the switch: a request that did not complete, for instance by timing out,
    // has no status to judge.
    if (!r.completed())
        return StreamFailure::None;
    switch (r.status) {
    case 401: return StreamFailure::Unauthorized;
    case 403: return StreamFailure::Forbidden;
    case 404: return StreamFailure::NotFound;
    // A 503 lands here, and so does a 200, where the server answers normally and the cause lies
    // elsewhere.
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
    // There is no default label, so compilers that check enum switches can warn when a new reason
    // lacks a key.
    case StreamFailure::None: break;
    }
    return {};
}

}  // namespace player
