#pragma once

// The pieces of the stream relay that need no sockets: which origin an address belongs to,
// whether a body is an HLS playlist, and the playlist with every address it names turned
// into one of the relay's.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>

namespace player {

// Lower-case "scheme://host:port" with the scheme's default port filled in, so that
// "http://h/" and "http://H:80/" are one origin; empty for an address without a host.
QString relay_origin(const QString& url);

// True for the content types HLS playlists are served with.
bool is_playlist_type(QByteArrayView content_type);
// True when a body begins like an HLS playlist ("#EXTM3U", after an optional byte-order
// mark and blanks).
bool starts_like_playlist(QByteArrayView body);

// `playlist` (fetched from `base_url`, the address after redirects) with every address line
// and every URI="..." attribute resolved against `base_url` and replaced by what
// `address_for` gives for the absolute address. Other lines stay as they are; line ends
// become "\n". Empty when `stop` was raised meanwhile.
QByteArray rewrite_playlist(QByteArrayView playlist, const QString& base_url,
                            const std::function<QString(const QString& absolute)>& address_for,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace player
