/*
 * Passes an HLS playlist on line by line with its addresses exchanged, and holds the tests that
 * recognise playlists and origins. rewrite_playlist() sends tag lines to rewrite_attributes() and
 * takes other non-blank lines as addresses; both go through resolve(), so address_for receives the
 * resolved form. It is called once per occurrence, in text order, repeated addresses included.
 */
#include "player/relay_playlist.h"

#include <QUrl>

namespace player {

namespace {

QString resolve(const QString& base_url, QByteArrayView reference)
{
    // A reference is taken relative to the playlist's folder: with a base ending in
    // "/live/index.m3u8", "seg1.ts" ends in "/live/seg1.ts".
    const QUrl ref(QString::fromUtf8(reference.trimmed()), QUrl::TolerantMode);
    return QUrl(base_url).resolved(ref).toString(QUrl::FullyEncoded);
}

// Replaces the value of every URI="..." attribute of a tag line.
QByteArray rewrite_attributes(QByteArrayView line, const QString& base_url,
                              const std::function<QString(const QString&)>& address_for)
{
    static constexpr QByteArrayView kKey = "URI=\"";
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(kKey, from);
        // Only a whole attribute name: "XURI=" is another attribute.
        if (at < 0)
            break;
        const qsizetype value = at + kKey.size();
        const qsizetype end = line.indexOf('"', value);
        if (end < 0)
            break;
        const bool starts_attribute = at == 0 || line[at - 1] == ',' || line[at - 1] == ':';
        out += line.sliced(from, value - from);
        if (starts_attribute)
            out += address_for(resolve(base_url, line.sliced(value, end - value))).toUtf8();
        else
            out += line.sliced(value, end - value);
        // Resumes at the closing quote, which the next slice copies. An attribute without a
        // closing quote ends the loop and is copied unchanged with the rest.
        from = end;
    }
    out += line.sliced(from);
    return out;
}

}  // namespace

QString relay_origin(const QString& url)
{
    const QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty())
        return {};
    const QString scheme = u.scheme().toLower();
    // Another scheme without a port gets -1, so two such addresses still compare equal.
    const int default_port = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return QStringLiteral("%1://%2:%3").arg(scheme, u.host().toLower()).arg(u.port(default_port));
}

bool is_playlist_type(QByteArrayView content_type)
{
    qsizetype end = content_type.indexOf(';');
    // Parameters are cut off and case is ignored: "Audio/MPEGURL; charset=utf-8" counts as
    // "audio/mpegurl".
    const QByteArray type = content_type.first(end < 0 ? content_type.size() : end).trimmed().toByteArray().toLower();
    return type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl"
           || type == "audio/mpegurl" || type == "audio/x-mpegurl";
}

bool starts_like_playlist(QByteArrayView body)
{
    // trimmed() does not remove a byte-order mark, so it goes first.
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    return body.trimmed().startsWith("#EXTM3U");
}

QByteArray rewrite_playlist(QByteArrayView playlist, const QString& base_url,
                            const std::function<QString(const QString& absolute)>& address_for,
                            const std::atomic<bool>* stop)
{
    QByteArray out;
    out.reserve(playlist.size() + playlist.size() / 2);
    // A byte-order mark would hide the first tag.
    qsizetype from = playlist.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (int lines = 0; from < playlist.size(); ++lines) {
        // A hostile playlist of millions of lines must not hold up a close.
        if (stop && lines % 1024 == 0 && stop->load())
            return {};
        qsizetype end = playlist.indexOf('\n', from);
        if (end < 0)
            end = playlist.size();
        QByteArrayView line = playlist.sliced(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        // For a last line without a line end this passes the end of the playlist, which stops the
        // loop; that line still gets a "\n".
        from = end + 1;
        // Trimmed to tell the kinds of line apart; blank and tag lines are written from `line` and
        // keep their indentation.
        const QByteArrayView text = line.trimmed();
        if (text.isEmpty())
            out += line;
        else if (text.startsWith('#'))
            out += rewrite_attributes(line, base_url, address_for);
        else
            out += address_for(resolve(base_url, text)).toUtf8();
        out += '\n';
    }
    return out;
}

}  // namespace player
