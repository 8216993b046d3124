/*
 * Sorts stream addresses by their scheme and finds the certificate bundle for TLS. The network
 * test builds on the scheme parser, which returns lower case, so the list needs only lower-case
 * entries. Nothing here opens a stream or keeps changing state.
 */
#include "player/stream_address.h"

#include <QFileInfo>

namespace player {

QString stream_scheme(const QString& url)
{
    const qsizetype end = url.indexOf(u':');
    // Covers both a missing colon and a leading one, so the scheme has at least one character when
    // front() reads it.
    if (end <= 0)
        return {};
    const QString scheme = url.left(end);
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".".
    if (!scheme.front().isLetter() || scheme.front().unicode() > 0x7f)
        return {};
    for (const QChar c : scheme) {
        // isLetterOrNumber() also accepts letters beyond ASCII, so the code point is bounded as
        // well.
        const bool ascii_alnum = c.unicode() < 0x80 && c.isLetterOrNumber();
        if (!ascii_alnum && c != u'+' && c != u'-' && c != u'.')
            return {};
    }
    return scheme.toLower();
}

bool is_network_stream(const QString& url)
{
    static const QStringList network = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("rtmp"), QStringLiteral("rtmps"),
        QStringLiteral("rtsp"), QStringLiteral("rtp"),   QStringLiteral("udp"),  QStringLiteral("srt"),
        QStringLiteral("mms"),
    };
    // "http:foo" without "//" names no host; libmpv would read it as something else.
    const QString scheme = stream_scheme(url);
    return network.contains(scheme) && url.mid(scheme.size(), 3) == QLatin1String("://");
}

QString system_ca_file()
{
    const QString configured = qEnvironmentVariable("SSL_CERT_FILE");
    if (!configured.isEmpty())
        return configured;
    // The first path that is an existing file wins.
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
        if (QFileInfo(QString::fromLatin1(path)).isFile())
            return QString::fromLatin1(path);
    }
    return {};
}

}  // namespace player
