#pragma once

// Cookies a stream's servers set while it plays through the relay (a playlist answer that
// sets the cookie its segments need, as a player keeps them). Each is sent back only to the
// origin that set it. Safe from any thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <utility>

namespace net {
struct HttpResponse;
}

namespace player {

class RelayCookies {
public:
    // Far above what real servers set; a server that sets more cannot fill the memory.
    static constexpr qsizetype kMaxPerOrigin = 32;
    static constexpr qsizetype kMaxOrigins = 64;
    static constexpr qsizetype kMaxCookieBytes = 4096;

    // Takes the Set-Cookie headers of a response from `origin`.
    void take(const QString& origin, const net::HttpResponse& response);
    // "a=1; b=2" for a request to `origin`; empty when it set none.
    QByteArray for_origin(const QString& origin) const;

private:
    mutable std::mutex lock_;
    QHash<QString, QList<std::pair<QByteArray, QByteArray>>> cookies_;
};

}  // namespace player
