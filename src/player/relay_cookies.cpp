/*
 * Keeps cookies per origin in memory: take() cuts Set-Cookie headers into name and value pairs,
 * and for_origin() joins the pairs for the next request. Both lock the same mutex around the
 * shared map. Max-Age is the one attribute acted on.
 */
#include "player/relay_cookies.h"

#include "net/http_client.h"

namespace player {

void RelayCookies::take(const QString& origin, const net::HttpResponse& response)
{
    if (origin.isEmpty())
        return;
    std::lock_guard guard(lock_);
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0 || value.size() > kMaxCookieBytes)
            continue;
        const QList<QByteArray> attributes = value.split(';');
        const QByteArray pair = attributes.front().trimmed();
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = pair.left(equals).trimmed();
        const QByteArray content = pair.mid(equals + 1).trimmed();
        bool expired = false;
        for (qsizetype i = 1; i < attributes.size(); ++i) {
            const QByteArray attribute = attributes[i].trimmed().toLower();
            expired = expired || (attribute.startsWith("max-age=") && attribute.mid(8).toLongLong() <= 0);
        }
        // Tested before cookies_[origin], which would insert the origin. A known origin can still
        // replace or expire cookies when the table is full.
        if (!cookies_.contains(origin) && cookies_.size() >= kMaxOrigins)
            continue;
        auto& list = cookies_[origin];
        // The old pair goes first, so a replacement still fits at the limit.
        list.removeIf([&](const auto& item) { return item.first == key; });
        if (!expired && list.size() < kMaxPerOrigin)
            list.append({key, content});
    }
}

QByteArray RelayCookies::for_origin(const QString& origin) const
{
    std::lock_guard guard(lock_);
    QByteArray out;
    for (const auto& [key, content] : cookies_.value(origin)) {
        if (!out.isEmpty())
            out += "; ";
        out += key + '=' + content;
    }
    return out;
}

}  // namespace player
