#pragma once

// A loopback HTTP relay that keeps a channel's own request headers (cookies, keys) with the
// channel's origin. libmpv would send the headers it is given to every host a stream leads
// to: the target of a redirect, the segments and variant playlists of an HLS stream on other
// servers. A channel that names such headers is therefore played through this relay: libmpv
// opens http://127.0.0.1:<port>/<token> without them, and the relay fetches the stream
// through the program's own HTTP layer, which sends them only to the channel address's
// origin. User-Agent and Referer go everywhere, as players send them.
//
// The relay listens on 127.0.0.1 only, answers GET and HEAD for the tokens it handed out
// (random, one set per stream) and nothing else. An HLS playlist is read whole (up to
// kMaxPlaylistBytes) and every address in it becomes a token of its own; any other body
// streams through with its status, type, length and range, so files stay seekable.
//
// Owned by one player screen; every function may be called from the GUI thread, the
// serving happens on threads of the relay (one per connection, at most kMaxConnections).

#include "playlists/stream_headers.h"

#include <QString>

#include <memory>

namespace player {

// True when `channel` names request headers beyond User-Agent and Referer and its address
// is one the relay can fetch (http or https): such a channel plays through a relay.
bool needs_stream_relay(const ChannelRecord& channel);

class StreamRelay {
public:
    static constexpr int kMaxConnections = 16;
    static constexpr qsizetype kMaxPlaylistBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxRequestBytes = 8 * 1024;

    StreamRelay();
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // The address libmpv opens for the stream at `url` with the channel's `headers`; the
    // tokens of the previous stream stop working. Starts listening on first use; empty when
    // that fails.
    QString open(const QString& url, const stream_headers::HeaderList& headers);
    // Forgets every token (a later request for one gets 404).
    void revoke();
    // Stops listening, ends every transfer and joins every thread. open() starts again.
    void stop();

    // The port listened on, 0 while not listening.
    quint16 port() const;
    // Connections being served right now.
    int active_connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace player
