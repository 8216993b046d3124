/*
 * Answers the Xtream Codes requests of a player from lists held in memory: account check, live
 * categories and streams, a compressed XMLTV guide and paced media. The constructor fills the
 * lists and registers three routes. The API and guide routes share one check of the query, while
 * the stream route finds the account in its path; refusals by either way raise the same counter.
 * The API reads the lists at each request, but the guide is a snapshot from construction. The
 * request counters go through the server's own log and keep no totals.
 */
#include "xtream_fixture.h"

#include "media.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace e2e {

XtreamFixture::XtreamFixture(const QString& user_name, const QString& pass, const QString& media_file)
    : user(user_name), password(pass), media(media_file)
{
    categories = {{QStringLiteral("10"), QStringLiteral("News")}, {QStringLiteral("20"), QStringLiteral("Sports")}};
    // Each category_id must be one of the ids above. Streams 1, 3 and 5 are in "10", 2 and 4 in
    // "20", so the groups alternate in list order. The epg_id ties a stream to its guide entries.
    channels = {
        {1, QStringLiteral("Zeta News One"), QStringLiteral("10"), QStringLiteral("zeta.news1"),
         QStringLiteral("Morning Bulletin With An Exceptionally Long Programme Title One")},
        {2, QStringLiteral("Zeta Sports One"), QStringLiteral("20"), QStringLiteral("zeta.sports1"),
         QStringLiteral("Stadium Live Coverage With An Exceptionally Long Programme Title Two")},
        {3, QStringLiteral("Zeta News Two"), QStringLiteral("10"), QStringLiteral("zeta.news2"),
         QStringLiteral("Evening Report With An Exceptionally Long Programme Title Three")},
        {4, QStringLiteral("Zeta Sports Two"), QStringLiteral("20"), QStringLiteral("zeta.sports2"),
         QStringLiteral("Match Highlights With An Exceptionally Long Programme Title Four")},
        {5, QStringLiteral("Zeta News Three"), QStringLiteral("10"), QStringLiteral("zeta.news3"),
         QStringLiteral("World Desk With An Exceptionally Long Programme Title Five")},
    };

    // Reads the account through this at each request, and counts one rejection per failed check,
    // even when both name and password are wrong.
    const auto authorised = [this](const testsupport::RecordedRequest& r) {
        const bool ok = r.query_value(QStringLiteral("username")) == user
                        && r.query_value(QStringLiteral("password")) == password;
        if (!ok)
            ++rejected_;
        return ok;
    };

    server.route("/player_api.php", [this, authorised](const testsupport::RecordedRequest& r) {
        testsupport::TestResponse response;
        response.content_type = "application/json";
        // A refused login is told by auth 0 in the body, with the status left at its default; the
        // guide route below answers 401 instead.
        if (!authorised(r)) {
            response.body = R"({"user_info":{"auth":0}})";
            return response;
        }
        const QString action = r.query_value(QStringLiteral("action"));
        QJsonArray list;
        if (action == u"get_live_categories") {
            for (const auto& [id, name] : categories)
                list.append(QJsonObject{{QStringLiteral("category_id"), id}, {QStringLiteral("category_name"), name},
                                        {QStringLiteral("parent_id"), 0}});
        } else if (action == u"get_live_streams") {
            // Numbers follow the list order from 1 and are independent of stream_id, though the
            // two agree for the channels set above.
            int num = 0;
            for (const FixtureChannel& c : channels)
                list.append(QJsonObject{{QStringLiteral("num"), ++num},
                                        {QStringLiteral("name"), c.name},
                                        {QStringLiteral("stream_type"), QStringLiteral("live")},
                                        {QStringLiteral("stream_id"), c.stream_id},
                                        {QStringLiteral("stream_icon"), QString()},
                                        {QStringLiteral("epg_channel_id"), c.epg_id},
                                        {QStringLiteral("category_id"), c.category_id}});
        }
        // An action that matches neither branch leaves the list empty, so the body is "[]".
        response.body = QJsonDocument(list).toJson(QJsonDocument::Compact);
        return response;
    });

    // Compressed once and captured by value, so each request gets the same bytes and the same
    // programme times.
    const QByteArray guide = testsupport::TestHttpServer::gzip(guide_xml(channels, QDateTime::currentDateTimeUtc()));
    server.route("/xmltv.php", [guide, authorised](const testsupport::RecordedRequest& r) {
        testsupport::TestResponse response;
        if (!authorised(r)) {
            response.status = 401;
            return response;
        }
        response.content_type = "application/gzip";
        response.body = guide;
        return response;
    });

    // Streams at about one and a half times real time, as a live server would send them.
    const testsupport::Pacing pacing = testsupport::real_time_pacing(media, 180, 1.5);
    server.route("/live/*", [this, pacing](const testsupport::RecordedRequest& r) {
        testsupport::TestResponse response;
        // The path is decoded before the comparison, so an account with percent-encoded characters
        // still matches. Only the prefix is checked: any stream id under the right account plays
        // the same media file.
        const QString prefix = QStringLiteral("/live/%1/%2/").arg(user, password);
        if (!QString::fromUtf8(QByteArray::fromPercentEncoding(r.path)).startsWith(prefix)) {
            ++rejected_;
            response.status = 403;
            return response;
        }
        response.content_type = "video/mp2t";
        response.file_path = media;
        response.chunk_size = pacing.chunk_size;
        response.chunk_delay_ms = pacing.delay_ms;
        return response;
    });
}

// Takes the root address and drops its last character, the slash, so that a path beginning with a
// slash can follow.
QString XtreamFixture::host() const
{
    return server.url(QStringLiteral("/")).chopped(1);
}

// Gives the plain, not percent-encoded path, which is the form stream_requests(int) compares with.
QString XtreamFixture::stream_path(int stream_id) const
{
    return QStringLiteral("/live/%1/%2/%3.ts").arg(user, password).arg(stream_id);
}

// Tests only the start of the raw path, so requests refused for a wrong account are counted as
// well.
int XtreamFixture::stream_requests() const
{
    int n = 0;
    for (const testsupport::RecordedRequest& r : server.requests()) {
        if (r.path.startsWith("/live/"))
            ++n;
    }
    return n;
}

// Compares the whole decoded path, account included; a request with a wrong account raises the
// total above but not this number.
int XtreamFixture::stream_requests(int stream_id) const
{
    int n = 0;
    const QString wanted = stream_path(stream_id);
    for (const testsupport::RecordedRequest& r : server.requests()) {
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(r.path)) == wanted)
            ++n;
    }
    return n;
}

// With now at 12:00, each channel has one programme from 11:00 to 15:00 and a "Later" one from
// 15:00 to 17:00, without gap or overlap. Ids, names and titles are put in unescaped, so they must
// not contain XML markup characters.
QByteArray XtreamFixture::guide_xml(const QList<FixtureChannel>& channels, const QDateTime& now)
{
    // The conversion to UTC makes the constant "+0000" right whatever zone the given time is in.
    const auto stamp = [](const QDateTime& t) {
        return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(" +0000");
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"e2e\">\n");
    for (const FixtureChannel& c : channels)
        xml += QStringLiteral("  <channel id=\"%1\"><display-name>%2</display-name></channel>\n").arg(c.epg_id, c.name);
    const QDateTime start = now.addSecs(-3600);
    for (const FixtureChannel& c : channels) {
        xml += QStringLiteral("  <programme start=\"%1\" stop=\"%2\" channel=\"%3\"><title>%4</title><desc>On air</desc></programme>\n")
                   .arg(stamp(start), stamp(now.addSecs(3 * 3600)), c.epg_id, c.programme);
        xml += QStringLiteral("  <programme start=\"%1\" stop=\"%2\" channel=\"%3\"><title>Later %4</title></programme>\n")
                   .arg(stamp(now.addSecs(3 * 3600)), stamp(now.addSecs(5 * 3600)), c.epg_id, c.name);
    }
    xml += QStringLiteral("</tv>\n");
    return xml.toUtf8();
}

}  // namespace e2e
