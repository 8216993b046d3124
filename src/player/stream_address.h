#pragma once

// Which stream addresses a player screen may open, and how it checks TLS.

#include <QString>

namespace player {

// The scheme of an address in lower case ("https" of "HTTPS://h/x"); empty for a plain path.
QString stream_scheme(const QString& url);

// True for the network schemes a channel from a web playlist or an Xtream account may use:
// http, https, rtmp, rtmps, rtsp, rtp, udp, srt, mms. Local files and libmpv's own
// protocols (file://, av://, lavfi, edl://, fd://, memory://, plain paths ...) are not.
bool is_network_stream(const QString& url);

// The file of trusted certificate authorities for TLS: $SSL_CERT_FILE when set, else the
// system bundle of the usual distributions; empty when none exists.
QString system_ca_file();

}  // namespace player
