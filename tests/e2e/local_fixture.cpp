/*
 * Fills a local HTTP server with an M3U playlist, one media route per channel and a matching XMLTV
 * guide, and builds the configuration that points the player at them. serve() collects one channel
 * list and draws both documents from it, so the tvg-id in the playlist equals the channel id in
 * the guide. config_json() only puts addresses together; it does not register routes, so serve()
 * has to run before the player asks for them.
 */
#include "local_fixture.h"

#include "media.h"
#include "xtream_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace e2e {

void LocalPlaylist::serve(const QString& media, int media_seconds, int channels)
{
    QList<FixtureChannel> listed;
    QString m3u = QStringLiteral("#EXTM3U\n");
    const QStringList names = {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"),
                               QStringLiteral("Four")};
    const testsupport::Pacing pacing = testsupport::real_time_pacing(media, media_seconds, 1.5);
    for (int n = 1; n <= channels; ++n) {
        // The list holds four words; past its end the number itself is used, so channel 5 becomes
        // "Local 5".
        const QString name = QStringLiteral("Local %1").arg(names.value(n - 1, QString::number(n)));
        const QString id = QStringLiteral("local.%1").arg(n);
        // The category stays empty because guide_xml() reads only the guide id, the name and the
        // programme title.
        listed.append({n, name, QString(), id, QStringLiteral("Local Programme With A Long Title %1").arg(n)});
        m3u += QStringLiteral("#EXTINF:-1 tvg-id=\"%1\" group-title=\"Local\",%2\n%3\n")
                   .arg(id, name, server.url(QString::fromLatin1(stream_path(n))));
        testsupport::TestResponse stream;
        stream.content_type = "video/mp2t";
        stream.file_path = media;
        stream.chunk_size = pacing.chunk_size;
        stream.chunk_delay_ms = pacing.delay_ms;
        server.route(stream_path(n), stream);
    }
    server.serve_text("/list.m3u", m3u, "audio/x-mpegurl");
    // The guide is built once, so its programme on air ends three hours after this call.
    server.serve_bytes("/guide.xml", XtreamFixture::guide_xml(listed, QDateTime::currentDateTimeUtc()),
                       "application/xml");
}

QByteArray LocalPlaylist::config_json() const
{
    QJsonObject playlist{{QStringLiteral("name"), QStringLiteral("Local")},
                         {QStringLiteral("url"), playlist_url()},
                         {QStringLiteral("is_local"), false},
                         {QStringLiteral("epg_url"), guide_url()}};
    QJsonObject doc{{QStringLiteral("playlists"), QJsonArray{playlist}},
                    {QStringLiteral("favorites"), QJsonArray()},
                    {QStringLiteral("history"), QJsonArray()},
                    {QStringLiteral("active_playlist_url"), playlist_url()},
                    {QStringLiteral("epg_url"), guide_url()}};
    return QJsonDocument(doc).toJson();
}

}  // namespace e2e
