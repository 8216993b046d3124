// Per-channel request headers and archive (catch-up) details: what playlists and Xtream
// accounts say, in which order of precedence, and the archive addresses built from it.
#include "browser/channel_checker.h"
#include "http_server.h"
#include "net/masking.h"
#include "playlists/catchup.h"
#include "playlists/m3u_parser.h"
#include "playlists/stream_headers.h"
#include "playlists/xtream.h"
#include "stdout_capture.h"

#include <QPointF>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TestHttpServer;

namespace {

// 2024-03-10 12:30:00 UTC to 13:45:00 (75 minutes), looked at two days later.
constexpr qint64 kStart = 1710073800;
// The stop is 4500 s after the start. Many rows spell the results out as text ("1710078300",
// "4500", "75"), so moving either constant means editing those rows as well.
constexpr qint64 kStop = 1710078300;
// Works out to 1710246600, the number expected for {lutc}, {now} and {timestamp}. The distance of
// exactly two days is also what puts a two-day archive right at its edge.
constexpr qint64 kNow = kStart + 2 * 86400;

// "user agent|referrer|Name: value; Name: value|address" per channel.
QStringList headers_of(const ChannelList& channels)
{
    // One string per channel, in playlist order, so a single QCOMPARE checks values, order and
    // channel count together.
    QStringList out;
    for (const ChannelRecord& c : channels) {
        QStringList extra;
        // The headers are listed in the order they are stored, without sorting, so the rows also
        // pin that order.
        for (const auto& [name, value] : c.details().http_headers)
            extra.append(name + QStringLiteral(": ") + value);
        const StreamDetails& d = c.details();
        out.append(QStringList{d.user_agent, d.referer, extra.join(QStringLiteral("; ")), c.url}.join(u'|'));
    }
    return out;
}

// "type|template|days" per channel.
QStringList archives_of(const ChannelList& channels)
{
    QStringList out;
    for (const ChannelRecord& c : channels) {
        const StreamDetails& d = c.details();
        // A channel without an archive reads "||0": no type, no template, zero days.
        out.append(QStringList{d.catchup_type, d.catchup_source, QString::number(d.catchup_days)}.join(u'|'));
    }
    return out;
}

// Builds a record without going through the playlist parser, so nothing is normalised here. The
// type has to be given in the form the parser would store: "flussonic" rather than "fs", "xc"
// rather than "XC".
ChannelRecord archive_channel(const QString& url, const QString& type, const QString& source, int days,
                              const QString& zone = QString())
{
    ChannelRecord c;
    c.name = QStringLiteral("Archive");
    c.url = url;
    // edit_details() is the writing counterpart of details(). The reference is taken once and used
    // for all four fields, while this record is the only one involved.
    StreamDetails& d = c.edit_details();
    d.catchup_type = type;
    d.catchup_source = source;
    d.catchup_days = days;
    d.catchup_zone = zone;
    return c;
}

}  // namespace

// Qt Test runs each slot, and where a slot has a partner named with _data, once for every row that
// partner adds. The class has no members, so slots share nothing through it. What they can share
// is the list given to stream_headers::remember_channels, which is why the probe tests empty it
// when they are done.
class TestStreamDetails : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows climb the order of precedence one step at a time: header line, VLC options,
    // EXTHTTP, channel attributes, address suffix. Each later source replaces the same field of an
    // earlier one and leaves the fields it does not name. The rows after that cover scope, parsing
    // limits and rejected values.
    void header_sources_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // Both channels must show the defaults, so they are not used up by the first channel the
        // way a directive is.
        QTest::newRow("header line gives every channel its defaults")
            << "#EXTM3U user-agent=\"HeadUA\" http-referrer=\"http://head/\"\n#EXTINF:-1,A\nhttp://s/a\n"
               "#EXTINF:-1,B\nhttp://s/b\n"
            << QStringList{"HeadUA|http://head/||http://s/a", "HeadUA|http://head/||http://s/b"};
        QTest::newRow("header line other spellings")
            << "#EXTM3U http-user-agent=\"H2\" referer=\"http://r2/\"\n#EXTINF:-1,A\nhttp://s/a\n"
            << QStringList{"H2|http://r2/||http://s/a"};
        QTest::newRow("VLC options over the header line")
            << "#EXTM3U user-agent=\"HeadUA\"\n#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Vlc UA/1\n"
               "#EXTVLCOPT:http-referrer=http://vlc/\n#EXTVLCOPT:http-origin=http://origin.vlc\nhttp://s/a\n"
            << QStringList{"Vlc UA/1|http://vlc/|Origin: http://origin.vlc|http://s/a"};
        // Origin is set by both sources and must appear once, with the JSON value. It stays ahead
        // of Cookie, which only the JSON adds. The referrer is named by neither source and stays
        // empty.
        QTest::newRow("EXTHTTP over VLC options")
            << "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=V\n#EXTVLCOPT:http-origin=http://o.vlc\n"
               "#EXTHTTP:{\"User-Agent\":\"J\",\"Cookie\":\"c=1\",\"Origin\":\"http://o.json\"}\nhttp://s/a\n"
            << QStringList{"J||Origin: http://o.json; Cookie: c=1|http://s/a"};
        QTest::newRow("channel attributes over EXTHTTP")
            << "#EXTINF:-1 user-agent=\"E\" referrer=\"http://attr/\",A\n"
               "#EXTHTTP:{\"User-Agent\":\"J\",\"Referer\":\"http://json/\"}\nhttp://s/a\n"
            << QStringList{"E|http://attr/||http://s/a"};
        QTest::newRow("http-user-agent attribute")
            << "#EXTINF:-1 http-user-agent=\"E2\",A\nhttp://s/a\n" << QStringList{"E2|||http://s/a"};
        // The suffix is cut off at the bar and its values are percent-decoded: "Suffix%20UA"
        // becomes "Suffix UA" and "k%3Dv" becomes "k=v". The user agent beats both the attribute
        // and the header line.
        QTest::newRow("address suffix over everything, and removed")
            << "#EXTM3U user-agent=\"HeadUA\"\n#EXTINF:-1 user-agent=\"E\",A\n"
               "http://s/a.m3u8|User-Agent=Suffix%20UA&Referer=http%3A%2F%2Fref%2F&Origin=http://o2&Cookie=k%3Dv\n"
            << QStringList{"Suffix UA|http://ref/|Origin: http://o2; Cookie: k=v|http://s/a.m3u8"};
        // B must come out empty: what a directive sets is forgotten once the address of its
        // channel has been read.
        QTest::newRow("directives belong to the next channel only")
            << "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=X\nhttp://s/a\n#EXTINF:-1,B\nhttp://s/b\n"
            << QStringList{"X|||http://s/a", "|||http://s/b"};
        // A directive is tied to the next address, not to the #EXTINF line above it, so reading
        // #EXTINF must not clear what was collected before it.
        QTest::newRow("directive before the channel line")
            << "#EXTVLCOPT:http-user-agent=X\n#EXTINF:-1,A\nhttp://s/a\n" << QStringList{"X|||http://s/a"};
        // "b" has no name=value form, so the text after the bar is not taken for headers and the
        // address keeps it.
        QTest::newRow("bar without header list stays in the address")
            << "#EXTINF:-1,A\nhttp://s/a|b\n" << QStringList{"|||http://s/a|b"};
        // Pairs are separated by "&" only, and the name ends at the first "=". Everything after
        // that, "a=1,%20b=2", is the value, including its further equals signs.
        QTest::newRow("comma stays inside its value")
            << "#EXTINF:-1,A\nhttp://s/a|Cookie=a=1,%20b=2\n" << QStringList{"||Cookie: a=1, b=2|http://s/a"};
        // %0D%0A turns into a line break only when decoded, so the check has to look at the
        // decoded value. The whole Cookie is dropped rather than cut at the break, and the user
        // agent beside it survives.
        QTest::newRow("line break in a suffix value dropped")
            << "#EXTINF:-1,A\nhttp://s/a|User-Agent=ok&Cookie=a%0D%0AX-Evil:%201\n" << QStringList{"ok|||http://s/a"};
        // The doubled backslashes leave JSON escapes in the playlist text, so the directive is
        // still one line there. The line break and the NUL character appear only once the JSON is
        // decoded, and either one is enough to drop its value.
        QTest::newRow("line break in an EXTHTTP value dropped")
            << "#EXTINF:-1,A\n#EXTHTTP:{\"Referer\":\"x\\r\\ny\",\"Origin\":\"http://o\\u0000\"}\nhttp://s/a\n"
            << QStringList{"|||http://s/a"};
        // Valid JSON, but an array, which has no names to take headers from. The channel itself is
        // still read.
        QTest::newRow("EXTHTTP that is no object ignored")
            << "#EXTINF:-1,A\n#EXTHTTP:[\"User-Agent\"]\nhttp://s/a\n" << QStringList{"|||http://s/a"};
        // Only Cookie gets through. Names are matched regardless of case, as the lower-case
        // "content-length" shows, and the address suffix is filtered like EXTHTTP. The suffix is
        // still removed from the address although both of its headers are refused.
        QTest::newRow("framing and hop-by-hop headers ignored")
            << "#EXTINF:-1,A\n#EXTHTTP:{\"Host\":\"evil\",\"content-length\":\"5\",\"Transfer-Encoding\":\"chunked\","
               "\"Expect\":\"100-continue\",\"Connection\":\"close\",\"Keep-Alive\":\"1\",\"TE\":\"x\",\"Upgrade\":\"h2c\","
               "\"Cookie\":\"c=1\"}\nhttp://s/a|Host=other&Proxy-Authorization=x\n"
            << QStringList{"||Cookie: c=1|http://s/a"};
        // 8200 characters of cookie already exceed 8192 before the rest of the line is counted.
        // The line is ignored as a whole, not shortened, and the channel stays without headers.
        QTest::newRow("EXTHTTP line over 8 KB ignored")
            << "#EXTINF:-1,A\n#EXTHTTP:{\"Cookie\":\"" + QString(8200, u'c') + "\"}\nhttp://s/a\n"
            << QStringList{"|||http://s/a"};
        // Builds one address with the headers X-H0 to X-H69, and beside it the text expected for
        // the ones that are kept.
        QString many = QStringLiteral("#EXTINF:-1,A\nhttp://s/a|");
        QStringList kept;
        for (int i = 0; i < 70; ++i) {
            // arg() replaces both %1 marks with the same number, giving "X-H5=5&" for i = 5. The
            // last pair leaves a trailing "&", which must not count as a header.
            many += QStringLiteral("X-H%1=%1&").arg(i);
            // X-H0 to X-H63 are the first 64, so X-H64 to X-H69 must be missing from the result.
            // The channel itself is kept.
            if (i < 64)
                kept.append(QStringLiteral("X-H%1: %1").arg(i));
        }
        QTest::newRow("only the first 64 headers kept") << many + u'\n'
                                                         << QStringList{"||" + kept.join(QStringLiteral("; ")) + "|http://s/a"};
    }

    // Runs once per row: parses the text and compares all channels in their flattened form, so an
    // extra or missing channel fails too.
    void header_sources()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Captures what the parser prints, such as its reports of dropped headers, for as long as
        // this row runs.
        StdoutCapture out;
        QCOMPARE(headers_of(m3u_parser::parse_m3u_text(text).channels), expected);
    }

    // Channels of a run with the same headers and archive share one copy of them; changing
    // one channel's (a server's time zone, a test, a later reader) must leave the others be.
    void shared_details_stay_apart_when_changed()
    {
        StdoutCapture out;
        ChannelList channels = m3u_parser::parse_m3u_text(
                                   QStringLiteral("#EXTM3U catchup-days=\"2\" catchup=\"shift\"\n"
                                                  "#EXTINF:-1 http-user-agent=\"UA/1\",One\nhttp://s/1\n"
                                                  "#EXTINF:-1 http-user-agent=\"UA/1\",Two\nhttp://s/2\n"
                                                  "#EXTINF:-1,Three\nhttp://s/3\n"))
                                   .channels;
        // Checked before indexing, since the lines below reach into all three channels.
        QCOMPARE(channels.size(), 3);
        // Compares the two pointers, not the contents: One and Two must point at the very same
        // details. Three has no user agent, so its details differ and cannot be the same copy.
        QCOMPARE(channels[0]._details.constData(), channels[1]._details.constData());
        // Copying the list adds more holders: channels[0], channels[1], copy[0] and copy[1] now
        // all have the same details. The two edits below go through different lists, so each must
        // split off only the record it is made on.
        ChannelList copy = channels;
        copy[1].edit_details().catchup_zone = QStringLiteral("Europe/Berlin");
        channels[0].edit_details().user_agent = QStringLiteral("UA/2");
        // Only One shows the new user agent; Two still has the old one. The extra parentheses keep
        // the commas of the braced list from being read as separate macro arguments.
        QCOMPARE(headers_of(channels), (QStringList{QStringLiteral("UA/2|||http://s/1"),
                                                   QStringLiteral("UA/1|||http://s/2"), QStringLiteral("|||http://s/3")}));
        // The zone was set on copy[1], so its twin in the first list must still be without one.
        QCOMPARE(channels[1].details().catchup_zone, QString());
        QCOMPARE(copy[1].details().catchup_zone, QStringLiteral("Europe/Berlin"));
        // The other direction: the edit was made on channels[0], and the copied list must keep the
        // old user agent.
        QCOMPARE(copy[0].details().user_agent, QStringLiteral("UA/1"));
        // The two days come from the #EXTM3U line. They reach Three as well, though it shares no
        // user agent with the others.
        QCOMPARE(copy[2].details().catchup_days, 2);
        // Equal details compare equal whether shared or not; a record without any equals one
        // whose details were asked for change but left empty.
        ChannelRecord bare;
        // Asking for write access gives this record details of its own, while bare never gets any.
        // Equality therefore has to treat missing details and empty details as the same.
        ChannelRecord touched;
        touched.edit_details();
        QVERIFY(bare == touched);
        // These two now differ only in the user agent, UA/2 against UA/1, which must be enough to
        // make the records unequal.
        QVERIFY(!(channels[0] == copy[0]));
    }

    void dropped_values_are_reported()
    {
        StdoutCapture out;
        // One bad header and one good one on the same channel: the cookie decodes to a value with
        // a line break, the user agent is fine and must not cause a report.
        const auto result = m3u_parser::parse_m3u_text(
            QStringLiteral("#EXTINF:-1,Evil One\nhttp://s/a|Cookie=a%0D%0AX-Evil:%201&User-Agent=ok\n"));
        QCOMPARE(result.channels.size(), 1);
        const QStringList lines = out.lines().filter(QStringLiteral("Dropped HTTP header"));
        // Exactly one line, so the drop is neither repeated nor split over several lines by the
        // line break in the value.
        QCOMPARE(lines.size(), 1);
        // The report names the header and the channel, which is enough to find the entry in the
        // playlist without showing the value.
        QVERIFY(lines.front().contains(QStringLiteral("\"Cookie\"")));
        QVERIFY(lines.front().contains(QStringLiteral("Evil One")));
        QVERIFY(!lines.front().contains(QStringLiteral("X-Evil")));  // the value itself is never printed
    }

    // Expected strings have the form of archives_of. A channel gets an archive only from a known
    // type or something that implies one, and from at least one day; otherwise type, template and
    // days are all empty, never just some of them.
    void archive_sources_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("channel attributes")
            << "#EXTINF:-1 catchup=\"default\" catchup-source=\"http://a/{utc}\" catchup-days=\"7\",A\nhttp://s/a\n"
            << QStringList{"default|http://a/{utc}|7"};
        // Each value is taken separately: B replaces the days with 5 and still inherits the type
        // "shift" from the header line.
        QTest::newRow("header defaults, channel's own days win")
            << "#EXTM3U catchup=\"shift\" catchup-days=\"3\"\n#EXTINF:-1,A\nhttp://s/a\n"
               "#EXTINF:-1 catchup-days=\"5\",B\nhttp://s/b\n"
            << QStringList{"shift||3", "shift||5"};
        // The short name is stored under its long form, so later code has one spelling to deal
        // with. Without a number of days the archive counts as one day long.
        QTest::newRow("fs is flussonic, days default")
            << "#EXTINF:-1 catchup=\"fs\",A\nhttp://s/a/mpegts\n" << QStringList{"flussonic||1"};
        // Attribute names and type values are both read regardless of case, and the type is stored
        // in lower case.
        QTest::newRow("type in capitals") << "#EXTINF:-1 CATCHUP=\"XC\" catchup-days=\"2\",A\nhttp://s/a\n"
                                          << QStringList{"xc||2"};
        // A number of days without a type is taken as a "shift" archive. The tvg-rec row below
        // relies on the same rule.
        QTest::newRow("timeshift days alone") << "#EXTINF:-1 timeshift=\"4\",A\nhttp://s/a\n"
                                              << QStringList{"shift||4"};
        QTest::newRow("tvg-rec days alone") << "#EXTINF:-1 tvg-rec=\"2\",A\nhttp://s/a\n" << QStringList{"shift||2"};
        // A template without a type makes the type "default", the one that opens the template as
        // the address, and the missing days become 1.
        QTest::newRow("template alone") << "#EXTINF:-1 catchup-source=\"http://a/{utc}\",A\nhttp://s/a\n"
                                        << QStringList{"default|http://a/{utc}|1"};
        // The three days are discarded together with the type, since nobody would know how to
        // build an address from them.
        QTest::newRow("unknown type") << "#EXTINF:-1 catchup=\"vod\" catchup-days=\"3\",A\nhttp://s/a\n"
                                      << QStringList{"||0"};
        // Zero days given explicitly switch the archive off. That differs from leaving the days
        // out, which gives one day.
        QTest::newRow("zero days") << "#EXTINF:-1 catchup=\"shift\" catchup-days=\"0\",A\nhttp://s/a\n"
                                   << QStringList{"||0"};
        QTest::newRow("none") << "#EXTINF:-1,A\nhttp://s/a\n" << QStringList{"||0"};
    }

    void archive_sources()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(archives_of(m3u_parser::parse_m3u_text(text).channels), expected);
    }

    // Two channels share {foo}, and the second adds {bar:2}. The parser has to collect the names
    // over the whole playlist and print them at its end, not once per channel.
    void unknown_placeholders_reported_once_per_playlist()
    {
        StdoutCapture out;
        m3u_parser::parse_m3u_text(QStringLiteral(
            "#EXTINF:-1 catchup=\"default\" catchup-source=\"http://a/{foo}/{utc}\",A\nhttp://s/a\n"
            "#EXTINF:-1 catchup=\"default\" catchup-source=\"http://a/{foo}/{bar:2}\",B\nhttp://s/b\n"));
        const QStringList lines = out.lines().filter(QStringLiteral("unknown placeholders"));
        QCOMPARE(lines.size(), 1);
        // Each unknown placeholder is listed once, in order of first appearance and with its
        // argument. {utc} is known, so it must not be in the list. On failure the printed line is
        // shown.
        QVERIFY2(lines.front().endsWith(QStringLiteral("{foo}, {bar:2}")), qPrintable(lines.front()));
    }

    // All rows use the same start, stop and now; only the template and the zone change. An empty
    // zone means UTC.
    void placeholders_data()
    {
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("expected");

        QTest::newRow("utc") << "{utc}" << "" << "1710073800";
        QTest::newRow("start") << "{start}" << "" << "1710073800";
        QTest::newRow("dollar start") << "${start}" << "" << "1710073800";
        QTest::newRow("utcend") << "{utcend}" << "" << "1710078300";
        QTest::newRow("end") << "{end}" << "" << "1710078300";
        QTest::newRow("dollar end") << "${end}" << "" << "1710078300";
        // The three names from here on all mean the moment of asking, two days after the start,
        // and not a time of the programme.
        QTest::newRow("lutc") << "{lutc}" << "" << "1710246600";
        QTest::newRow("now") << "{now}" << "" << "1710246600";
        QTest::newRow("timestamp") << "{timestamp}" << "" << "1710246600";
        QTest::newRow("duration") << "{duration}" << "" << "4500";
        QTest::newRow("duration in minutes") << "{duration:60}" << "" << "75";
        // 4500 s are 1.25 hours, and rounding down would cut off the last quarter of an hour.
        // Hence 2.
        QTest::newRow("duration rounded up") << "{duration:3600}" << "" << "2";
        // The divisor is the largest qint64. Rounding up by adding divisor - 1 first would
        // overflow here; the right answer is still 1.
        QTest::newRow("duration in the largest unit") << "{duration:9223372036854775807}" << "" << "1";
        // The offset is the age of the start, now minus start: 172800 s, or 2880 when counted in
        // minutes as in the next row.
        QTest::newRow("offset") << "{offset:1}" << "" << "172800";
        QTest::newRow("offset in minutes") << "{offset:60}" << "" << "2880";
        // The single-letter parts describe the start of the programme. Nothing in these rows takes
        // them from the stop or from the current time.
        QTest::newRow("date parts in UTC") << "{Y}-{m}-{d}:{H}-{M}-{S}" << "" << "2024-03-10:12-30-00";
        // Berlin is one hour ahead of UTC on this date, as summer time has not begun there, so
        // 12:30 becomes 13:30.
        QTest::newRow("date parts in a zone") << "{Y}-{m}-{d}:{H}-{M}" << "Europe/Berlin" << "2024-03-10:13-30";
        QTest::newRow("unknown zone is UTC") << "{H}" << "Nowhere/Void" << "12";
        // The name must be refused, not resolved as a path: whatever zone the machine itself is
        // set to, the result has to be 12. The next row does the same for a path that names a real
        // zone file, where Tokyo would give 21.
        QTest::newRow("zone path out of the zone folder is UTC") << "{H}" << "../../../../etc/localtime" << "12";
        QTest::newRow("absolute zone path is UTC") << "{H}" << "/usr/share/zoneinfo/Asia/Tokyo" << "12";
        // The zone would be valid without its line break. It is not trimmed into shape, or the
        // hour would be 13.
        QTest::newRow("zone with odd characters is UTC") << "{H}" << "Europe/Berlin\n" << "12";
        // The zone applies to the separate parts such as {H} only. {utc:...} stays in UTC, so this
        // gives 12:30 even though Berlin is set.
        QTest::newRow("utc format") << "{utc:YmdHMS}" << "Europe/Berlin" << "20240310123000";
        // The name ends at the first colon, so the one between H and M belongs to the format.
        // Characters that are no date letters are copied as they are.
        QTest::newRow("utcend format") << "{utcend:Y-m-d H:M}" << "" << "2024-03-10 13:45";
        QTest::newRow("unknown name left") << "a{foo}b" << "" << "a{foo}b";
        // A divisor that is no number, or is zero, cannot be divided by, so the placeholder stays
        // in the text unchanged.
        QTest::newRow("bad divisor left") << "{duration:x}{offset:0}" << "" << "{duration:x}{offset:0}";
        // Unlike {duration}, which stands for seconds when used alone, {offset} is filled only
        // with a divisor.
        QTest::newRow("offset needs a unit") << "{offset}" << "" << "{offset}";
        QTest::newRow("mixed with text")
            << "http://a/arch?s={utc}&e={utcend}&d={duration:60}" << "" << "http://a/arch?s=1710073800&e=1710078300&d=75";
    }

    // The argument order is start, stop, now. All three are plain qint64 seconds, so a swapped
    // pair would compile and only show up in the results.
    void placeholders()
    {
        QFETCH(QString, tmpl);
        QFETCH(QString, zone);
        QFETCH(QString, expected);
        QCOMPARE(catchup::fill_template(tmpl, kStart, kStop, kNow, zone), expected);
    }

    // An empty expected string means that no archive address can be given. Unless a row says
    // otherwise, the archive is three days long and the programme two days old, so it is well
    // inside.
    void archive_addresses_data()
    {
        QTest::addColumn<ChannelRecord>("channel");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("stop");
        QTest::addColumn<QString>("expected");

        QTest::newRow("default template")
            << archive_channel("http://s/a", "default", "http://a/arch?start={utc}&end={utcend}", 3) << kStart << kStop
            << "http://a/arch?start=1710073800&end=1710078300";
        // With nothing to fill in, "default" falls back to the live address with utc and lutc
        // added, the same as "shift".
        QTest::newRow("default without template shifts")
            << archive_channel("http://s/a", "default", "", 3) << kStart << kStop
            << "http://s/a?utc=1710073800&lutc=1710246600";
        // The filled template is put straight behind the channel's address, so the template has to
        // bring its own "?".
        QTest::newRow("append") << archive_channel("http://a/live/1.m3u8", "append", "?s={utc}&d={duration}", 3)
                                << kStart << kStop << "http://a/live/1.m3u8?s=1710073800&d=4500";
        QTest::newRow("shift") << archive_channel("http://a/x.ts", "shift", "", 3) << kStart << kStop
                               << "http://a/x.ts?utc=1710073800&lutc=1710246600";
        // The address already has a query, so the times are joined with "&" instead of a second
        // "?".
        QTest::newRow("shift onto a query") << archive_channel("http://a/x.ts?token=1", "shift", "", 3) << kStart
                                            << kStop << "http://a/x.ts?token=1&utc=1710073800&lutc=1710246600";
        // The last part of the path, "mpegts", is replaced by a name carrying the start time. No
        // duration goes into this form.
        QTest::newRow("flussonic transport stream") << archive_channel("http://f.tv/ch1/mpegts", "flussonic", "", 3)
                                                    << kStart << kStop << "http://f.tv/ch1/timeshift_abs-1710073800.ts";
        // Start and length in seconds go between the playlist's name and its extension. The token
        // after the "?" has to survive at the end of the address.
        QTest::newRow("flussonic HLS keeps the query")
            << archive_channel("http://f.tv/ch1/index.m3u8?token=abc", "flussonic", "", 3) << kStart << kStop
            << "http://f.tv/ch1/index-1710073800-4500.m3u8?token=abc";
        // The name "video" is kept rather than replaced by "index", and so are the deeper path and
        // https.
        QTest::newRow("flussonic other playlist name") << archive_channel("https://f.tv/a/b/video.m3u8", "flussonic", "", 3)
                                                       << kStart << kStop
                                                       << "https://f.tv/a/b/video-1710073800-4500.m3u8";
        // Neither an "mpegts" path nor an .m3u8 playlist, so there is nothing to rewrite. The
        // answer is empty, not the live address.
        QTest::newRow("flussonic address it cannot read") << archive_channel("http://f.tv/x.mp4", "flussonic", "", 3)
                                                          << kStart << kStop << "";
        // "live" becomes "timeshift", and the length in minutes (75) and the start go in between
        // the password and the stream's number. The port is kept.
        QTest::newRow("xc from a live address")
            << archive_channel("http://x.tv:8080/live/u/p/42.ts", "xc", "", 3) << kStart << kStop
            << "http://x.tv:8080/timeshift/u/p/75/2024-03-10:12-30/42.ts";
        // Without "live" in the path the user and password are its first two parts, and a stream
        // without an extension gets ".ts".
        QTest::newRow("xc without live and extension") << archive_channel("http://x.tv/u/p/42", "xc", "", 3) << kStart
                                                       << kStop << "http://x.tv/timeshift/u/p/75/2024-03-10:12-30/42.ts";
        QTest::newRow("xc keeps HLS") << archive_channel("http://x.tv/live/u/p/42.m3u8", "xc", "", 3) << kStart << kStop
                                      << "http://x.tv/timeshift/u/p/75/2024-03-10:12-30/42.m3u8";
        // Summer time began in New York on this very day, hours before the programme, so the
        // distance is four hours and 12:30 becomes 08:30. A fixed five hours would give 07:30.
        QTest::newRow("xc in the server's zone")
            << archive_channel("http://x.tv/live/u/p/42.ts", "xc", "", 3, "America/New_York") << kStart << kStop
            << "http://x.tv/timeshift/u/p/75/2024-03-10:08-30/42.ts";
        // The start lies two days back and the archive holds one, so there is no address.
        QTest::newRow("older than the archive") << archive_channel("http://a/x.ts", "shift", "", 1) << kStart << kStop
                                                << "";
        // The start is exactly two days old with a two-day archive. The edge itself still counts
        // as inside.
        QTest::newRow("exactly at the archive's edge") << archive_channel("http://a/x.ts", "shift", "", 2) << kStart
                                                       << kStop << "http://a/x.ts?utc=1710073800&lutc=1710246600";
        // The programme started a minute ago and ends in a minute. Its age is fine, but the stop
        // lies after now, so it is refused.
        QTest::newRow("not yet ended") << archive_channel("http://a/x.ts", "shift", "", 3) << kNow - 60 << kNow + 60
                                       << "";
        // Days alone are not enough: without a type there is no archive, even with three days set.
        QTest::newRow("no archive") << archive_channel("http://a/x.ts", "", "", 3) << kStart << kStop << "";
    }

    void archive_addresses()
    {
        QFETCH(ChannelRecord, channel);
        QFETCH(qint64, start);
        QFETCH(qint64, stop);
        QFETCH(QString, expected);
        QCOMPARE(catchup::archive_url(channel, start, stop, kNow), expected);
    }

    // Where an archive address really starts: the finest start field of its template.
    void archive_stream_start_data()
    {
        // The player needs the time at which the opened stream really begins, which is earlier
        // than the time asked for when the address can only name whole minutes, hours or days. The
        // odd 1234 s make that loss visible.
        QTest::addColumn<ChannelRecord>("channel");
        QTest::addColumn<qint64>("expected");  // -1: the address names no start
        // The start asked for is 12:50:34 UTC.
        QTest::newRow("to the second") << archive_channel("http://s/a", "default", "http://a/?s={utc}&e={utcend}", 3)
                                       << kStart + 1234;
        QTest::newRow("shift") << archive_channel("http://a/x.ts", "shift", "", 3) << kStart + 1234;
        // This form names hours and minutes, so the 34 s are lost: 1234 becomes 1200, which is
        // 12:50:00.
        QTest::newRow("xc to the minute") << archive_channel("http://x.tv/live/u/p/42.ts", "xc", "", 3)
                                          << kStart + 1200;
        // India is five and a half hours ahead of UTC. Writing the time in that zone and reading
        // it back must give the same instant, with only the seconds lost.
        QTest::newRow("xc minute in the server's zone")
            << archive_channel("http://x.tv/live/u/p/42.ts", "xc", "", 3, "Asia/Kolkata") << kStart + 1200;
        // Cut down to the hour, 12:50:34 becomes 12:00:00, half an hour before kStart.
        QTest::newRow("date form to the hour") << archive_channel("http://s/a", "default", "http://a/{utc:Y-m-d_H}.ts", 3)
                                               << kStart - 1800;
        // Only the date is left, so the stream starts at midnight UTC, 12.5 hours or 45000 s
        // before kStart.
        QTest::newRow("only the day") << archive_channel("http://s/a", "default", "http://a/{Y}{m}{d}.ts", 3)
                                      << kStart - 45000;
        // {H} alone would give 12:00, but {start} in the same address is exact to the second and
        // decides.
        QTest::newRow("the finest field wins")
            << archive_channel("http://s/a", "default", "http://a/{H}/{start}.ts", 3) << kStart + 1234;
        // Two days minus 1234 s ago, in whole minutes: 26 s after the start asked for.
        QTest::newRow("offset in minutes") << archive_channel("http://s/a", "default", "http://a/?o={offset:60}", 3)
                                           << kStart + 1260;
        // The length says nothing about when the stream begins, so there is no answer instead of a
        // guess.
        QTest::newRow("no start in the address")
            << archive_channel("http://s/a", "default", "http://a/?d={duration}", 3) << qint64(-1);
        QTest::newRow("no archive") << archive_channel("http://a/x.ts", "", "", 3) << qint64(-1);
    }

    void archive_stream_start()
    {
        QFETCH(ChannelRecord, channel);
        QFETCH(qint64, expected);
        // The function returns no value when the start is unknown; -1 stands in for that here so
        // that one column can hold both cases.
        QCOMPARE(catchup::archive_stream_start(channel, kStart + 1234, kNow).value_or(-1), expected);
    }

    // Seeking inside a one-hour programme [1000, 4600]: inside the playing stream where
    // libmpv can get there, else by opening the archive at the new time.
    void seeking_in_a_programme_data()
    {
        // The wanted time is 1000 + offset, and its place in the stream is that minus
        // stream_start. A row expecting a seek in the stream has reopen_at 0, one expecting a
        // reopen has pos 0, so the unused result is checked as well.
        QTest::addColumn<qint64>("stream_start");
        QTest::addColumn<double>("offset");
        QTest::addColumn<int>("seekable");   // 0 no, 1 whole stream, 2 only inside the cache
        QTest::addColumn<double>("duration");
        QTest::addColumn<QPointF>("cached");  // one cached range, stream seconds
        QTest::addColumn<bool>("can_reopen");
        QTest::addColumn<int>("kind");        // catchup::SeekPlan::Kind
        QTest::addColumn<double>("pos");
        QTest::addColumn<qint64>("reopen_at");
        constexpr int in = int(catchup::SeekPlan::Kind::InStream);
        constexpr int reopen = int(catchup::SeekPlan::Kind::Reopen);
        constexpr int none = int(catchup::SeekPlan::Kind::None);
        // A negative start marks "nothing cached". A range starting at 0 is a real one and is used
        // in the rows below.
        const QPointF no_cache(-1, -1);
        QTest::newRow("whole file, inside") << qint64(1000) << 20.0 << 1 << 30.0 << no_cache << true << in << 20.0
                                            << qint64(0);
        // The file is only 30 s long, so second 1800 is not in it although it can seek. The
        // archive is opened again at 1000 + 1800 = 2800.
        QTest::newRow("whole file, beyond its end") << qint64(1000) << 1800.0 << 1 << 30.0 << no_cache << true
                                                    << reopen << 0.0 << qint64(2800);
        QTest::newRow("endless, inside the cache") << qint64(1000) << 10.0 << 2 << 0.0 << QPointF(0, 15) << true << in
                                                   << 10.0 << qint64(0);
        QTest::newRow("endless, ahead of the cache") << qint64(1000) << 1800.0 << 2 << 0.0 << QPointF(0, 15) << true
                                                     << reopen << 0.0 << qint64(2800);
        // The stream cannot seek as such, but second 20 lies in the cached range 0 to 30, and that
        // is enough to stay in it.
        QTest::newRow("not seekable, but cached there") << qint64(1000) << 20.0 << 0 << 30.0 << QPointF(0, 30) << true
                                                        << in << 20.0 << qint64(0);
        QTest::newRow("not seekable") << qint64(1000) << 5.0 << 0 << 0.0 << no_cache << true << reopen << 0.0
                                      << qint64(1005);
        // The wanted time is 1600, while this stream begins at 2800. That would be a negative
        // position, so only a new opening gets there.
        QTest::newRow("opened later, back before that") << qint64(2800) << 600.0 << 2 << 0.0 << QPointF(0, 20) << true
                                                        << reopen << 0.0 << qint64(1600);
        // 1000 + 1810 is 2810, which is 10 s into a stream that began at 2800 and inside its
        // cached 20 s.
        QTest::newRow("opened later, inside its cache") << qint64(2800) << 1810.0 << 2 << 0.0 << QPointF(0, 20) << true
                                                        << in << 10.0 << qint64(0);
        // Opening at 4600 would ask for a programme already over, so the time is held to 4599, the
        // last second. The next row shows the same limit for a target far past the end.
        QTest::newRow("the very end opens its last second") << qint64(1000) << 3600.0 << 0 << 0.0 << no_cache << true
                                                            << reopen << 0.0 << qint64(4599);
        QTest::newRow("past the end") << qint64(1000) << 9000.0 << 0 << 0.0 << no_cache << true << reopen << 0.0
                                      << qint64(4599);
        // Held to the start of the programme, which is also the start of this stream, so no
        // reopening is needed.
        QTest::newRow("before the start") << qint64(1000) << -50.0 << 1 << 30.0 << no_cache << true << in << 0.0
                                          << qint64(0);
        // The stream began 30 s early, so the programme's start is at stream second 30. That
        // equals the stream's duration, and the end itself still counts as reachable.
        QTest::newRow("stream begins at the minute before") << qint64(970) << 0.0 << 1 << 30.0 << no_cache << true
                                                            << in << 30.0 << qint64(0);
        // Neither way is open, so the plan is to do nothing.
        QTest::newRow("no start to reopen at, not seekable") << qint64(1000) << 1800.0 << 0 << 0.0 << no_cache << false
                                                             << none << 0.0 << qint64(0);
        // Second 1800 is outside the cache and would normally mean a reopening. As that is
        // impossible and the stream can seek at least a little, the seek is handed to the player.
        QTest::newRow("no start to reopen at, libmpv tries") << qint64(1000) << 1800.0 << 2 << 0.0 << QPointF(0, 15)
                                                             << false << in << 1800.0 << qint64(0);
    }

    void seeking_in_a_programme()
    {
        QFETCH(qint64, stream_start);
        QFETCH(double, offset);
        QFETCH(int, seekable);
        QFETCH(double, duration);
        QFETCH(QPointF, cached);
        QFETCH(bool, can_reopen);
        QFETCH(int, kind);
        QFETCH(double, pos);
        QFETCH(qint64, reopen_at);
        const catchup::ArchiveProgramme programme{QStringLiteral("Match"), 1000, 4600, stream_start};
        catchup::StreamSeeking stream;
        stream.seekable = seekable > 0;
        // A stream that seeks only in its cache still counts as seekable, so the value 2 sets both
        // flags.
        stream.cache_only = seekable == 2;
        stream.duration = duration;
        if (cached.x() >= 0)
            stream.cached.append({cached.x(), cached.y()});
        const catchup::SeekPlan plan = catchup::plan_seek(programme, offset, stream, can_reopen);
        QCOMPARE(int(plan.kind), kind);
        QCOMPARE(plan.stream_pos, pos);
        QCOMPARE(plan.reopen_at_s, reopen_at);
    }

    // The bar's position: seconds into the programme, whatever the stream's own start.
    void offset_inside_the_programme_data()
    {
        // The result is stream_start + stream_pos - 1000, held between 0 and the programme's 3600
        // s.
        QTest::addColumn<qint64>("stream_start");
        QTest::addColumn<double>("stream_pos");
        QTest::addColumn<double>("expected");
        QTest::newRow("from the start") << qint64(1000) << 12.5 << 12.5;
        QTest::newRow("opened half an hour in") << qint64(2800) << 5.0 << 1805.0;
        // 970 + 10 is 980, still 20 s before the programme, so the bar rests at 0 instead of going
        // negative.
        QTest::newRow("minute before the start") << qint64(970) << 10.0 << 0.0;
        QTest::newRow("minute before, then into it") << qint64(970) << 40.0 << 10.0;
        // 2800 + 5000 lies well past the end at 4600, so the bar stops at the full length.
        QTest::newRow("the stream runs on after the programme") << qint64(2800) << 5000.0 << 3600.0;
        // A negative position means the player has not reported one. It counts as the stream's
        // beginning, 1800 s in, and not as one second before it.
        QTest::newRow("no position yet") << qint64(2800) << -1.0 << 1800.0;
    }

    void offset_inside_the_programme()
    {
        QFETCH(qint64, stream_start);
        QFETCH(double, stream_pos);
        QFETCH(double, expected);
        const catchup::ArchiveProgramme programme{QStringLiteral("Match"), 1000, 4600, stream_start};
        QCOMPARE(programme.length(), qint64(3600));
        QCOMPARE(programme.offset_at(stream_pos), expected);
    }

    // The result is the longest archive among the channels, but at least 1 day and at most 14,
    // even with an empty channel list.
    void retention_follows_the_longest_archive_data()
    {
        QTest::addColumn<QList<int>>("days");  // one channel each; negative: days without a type
        QTest::addColumn<int>("expected");
        QTest::newRow("no archive") << QList<int>{} << 1;
        QTest::newRow("three days") << QList<int>{3, 1} << 3;
        QTest::newRow("at most two weeks") << QList<int>{30} << 14;
        QTest::newRow("only channels with an archive count") << QList<int>{5, -9} << 5;
    }

    void retention_follows_the_longest_archive()
    {
        QFETCH(QList<int>, days);
        QFETCH(int, expected);
        ChannelList channels;
        // A negative number becomes a channel with that many days but no type: -9 gives nine days
        // that must not count, so the 5 of its neighbour wins.
        for (const int d : days)
            channels.append(archive_channel("http://a/x", d > 0 ? "shift" : "", "", qAbs(d)));
        QCOMPARE(catchup::retention_days(channels), expected);
    }

    void xtream_archive()
    {
        // The password deliberately looks like a placeholder. Put into the template unescaped, its
        // {Y} would be replaced by the year.
        const xtream::Account account{QStringLiteral("http://x.tv:8080"), QStringLiteral("user"),
                                      QStringLiteral("p{Y}")};
        // Numbers and flags come both as JSON numbers and as strings, and both have to be
        // understood. The third stream has its archive switched on but gives no days.
        const QByteArray json = R"([
            {"stream_id": 7, "name": "Archived", "tv_archive": 1, "tv_archive_duration": "5"},
            {"stream_id": "8", "name": "Live only", "tv_archive": 0, "tv_archive_duration": 5},
            {"stream_id": 9, "name": "No days", "tv_archive": "1"}
        ])";
        const xtream::StreamResult result = xtream::map_streams(json, account, {});
        QCOMPARE(result.channels.size(), 3);
        // The template already holds the account and the stream's number, with the braces of the
        // password encoded as %7B and %7D. Unlike a playlist channel, a stream without days gets
        // no archive at all.
        QCOMPARE(archives_of(result.channels),
                 (QStringList{"xc|http://x.tv:8080/timeshift/user/p%7BY%7D/{duration:60}/{Y}-{m}-{d}:{H}-{M}/7.ts|5",
                              "||0", "||0"}));
        // UTC until the server names its zone, then that zone; braces of the password are
        // no placeholder.
        ChannelRecord archived = result.channels.front();
        QCOMPARE(catchup::archive_url(archived, kStart, kStop, kNow),
                 QStringLiteral("http://x.tv:8080/timeshift/user/p%7BY%7D/75/2024-03-10:12-30/7.ts"));
        // Edits the copy taken from the result. The same template now gives 13:30, so the zone is
        // applied when the address is built and not when the streams are read.
        archived.edit_details().catchup_zone = QStringLiteral("Europe/Berlin");
        QCOMPARE(catchup::archive_url(archived, kStart, kStop, kNow),
                 QStringLiteral("http://x.tv:8080/timeshift/user/p%7BY%7D/75/2024-03-10:13-30/7.ts"));
        // Printed, the address shows no credentials.
        const QString printed = net::mask_credentials(catchup::archive_url(archived, kStart, kStop, kNow));
        // Looks for the encoded form of the password, since that is how it would appear in the
        // address.
        QVERIFY2(!printed.contains(QStringLiteral("user")) && !printed.contains(QStringLiteral("p%7BY")),
                 qPrintable(printed));
    }

    // A name is returned only when the answer has one as text. In all other cases the result is
    // empty, which the archive code treats as UTC.
    void xtream_server_zone_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << QByteArray(R"({"user_info":{},"server_info":{"timezone":"Europe/Paris"}})")
                               << "Europe/Paris";
        QTest::newRow("missing") << QByteArray(R"({"server_info":{}})") << "";
        QTest::newRow("not text") << QByteArray(R"({"server_info":{"timezone":3}})") << "";
        QTest::newRow("not JSON") << QByteArray("<html>") << "";
    }

    // A server's time zone that names a pipe would block the reader of the zone's file for
    // good; such a name never reaches it. The fill runs on a thread so that a fault shows
    // as a failure, not as a test that never ends.
    void zone_naming_a_pipe_never_blocks_data()
    {
        // %1 is replaced by the pipe's absolute path, which begins with a slash. The second form
        // therefore climbs out of the folder with its ".." steps and then goes down to the same
        // pipe.
        QTest::addColumn<QString>("form");
        QTest::newRow("absolute") << "%1";
        QTest::newRow("relative through ..") << "../../../../../../../..%1";
    }

    void zone_naming_a_pipe_never_blocks()
    {
        QFETCH(QString, form);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("zone"));
        // Opening a pipe for reading waits until somebody opens it for writing, and nobody does
        // here. That makes any attempt to read the zone's file noticeable.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString zone = form.arg(fifo);
        QVERIFY(!catchup::is_known_zone_name(zone));
        // Atomic because this thread polls it while the other one sets it. The filled text is a
        // plain QString and is compared only after the thread has been joined.
        std::atomic<bool> done {false};
        QString filled;
        std::thread fill([&] {
            filled = catchup::fill_template(QStringLiteral("{H}:{M}"), kStart, kStop, kNow, zone);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        if (!done) {
            // Releases a reader stuck on the pipe so that the thread can be joined.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        fill.join();
        // The refused name falls back to UTC like any unknown zone, so the start reads 12:30.
        QCOMPARE(filled, QStringLiteral("12:30"));
    }

    // Takes its rows from xtream_server_zone_data further up. Qt Test pairs the two by name, so
    // their distance does not matter, but renaming one without the other would break the pair.
    void xtream_server_zone()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(xtream::server_time_zone(json), expected);
    }

    // The health checker and any request to a stream's host send the playlist's headers;
    // nothing of a value ever becomes a header of its own.
    void probes_send_the_stream_headers()
    {
        TestHttpServer server;
        QVERIFY(server.is_listening());
        server.serve_bytes("/live/a.ts", "x", "video/mp2t");
        server.serve_bytes("/logo.png", "x", "image/png");
        // The headers come from two sources, a VLC option and the address suffix, so the request
        // has to carry both. X-Token decodes to a value with a line break in it.
        const QString text = QStringLiteral("#EXTINF:-1,A\n#EXTVLCOPT:http-origin=http://origin.test\n")
            + server.url("/live/a.ts")
            + QStringLiteral("|User-Agent=Probe%20UA&Referer=http://ref.test/&Cookie=a=1,%20b=2&X-Token=t%0D%0AX-Evil:%201\n");
        ChannelList channels = m3u_parser::parse_m3u_text(text).channels;
        QCOMPARE(channels.size(), 1);
        // The probe below is given nothing but an address, so this call is what makes the
        // channel's headers known to it.
        stream_headers::remember_channels(channels);

        // Uses the plain address without the suffix, as it stands in the parsed record.
        const browser::ProbeResult probe = browser::probe_channel(server.url("/live/a.ts"), 5000);
        QVERIFY(probe.reachable);
        const auto request = server.requests("/live/a.ts").front();
        QCOMPARE(request.header("User-Agent"), QByteArray("Probe UA"));
        QCOMPARE(request.header("Referer"), QByteArray("http://ref.test/"));
        QCOMPARE(request.header("Origin"), QByteArray("http://origin.test"));
        QCOMPARE(request.header("Cookie"), QByteArray("a=1, b=2"));
        // X-Token is dropped entirely instead of being sent up to the break, and the rest of its
        // value does not turn up as a header either.
        QVERIFY(request.header("X-Token").isEmpty());
        QVERIFY(request.header("X-Evil").isEmpty());
        // Goes through the raw list of headers, because looking one up by name would not reveal a
        // second one. A default user agent sent beside the channel's own would make this 2.
        int user_agents = 0;
        for (const auto& [name, value] : request.headers)
            user_agents += name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        QCOMPARE(user_agents, 1);

        // Another address of the same host gets them; another host does not.
        QCOMPARE(stream_headers::headers_for(server.url("/logo.png")), stream_headers::request_headers(channels.front()));
        // The headers may hold cookies, so an unrelated host must get none of them.
        QVERIFY(stream_headers::headers_for(QStringLiteral("http://elsewhere.test/logo.png")).isEmpty());

        // A record made by hand, with a line break the playlist reader would have dropped:
        // the request layer still sends no line of it.
        ChannelRecord forged = channels.front();
        // Replaces only the extra headers. The user agent and referrer are separate fields and
        // stay as parsed.
        forged.edit_details().http_headers = {{QStringLiteral("Cookie"), QStringLiteral("a\r\nX-Evil: 1")}};
        // The new list takes the place of the earlier one, so the forged record is the only one
        // known during the next probe.
        stream_headers::remember_channels({forged});
        // Without this, front() below would return the request of the first probe and the checks
        // would look at the wrong one.
        server.clear_requests();
        QVERIFY(browser::probe_channel(server.url("/live/a.ts"), 5000).reachable);
        const auto forged_request = server.requests("/live/a.ts").front();
        QVERIFY(forged_request.header("X-Evil").isEmpty());
        // The cookie is left out as a whole; the harmless part before the line break is not sent
        // either.
        QVERIFY(forged_request.header("Cookie").isEmpty());
        // One refused header does not cost the channel its others.
        QCOMPARE(forged_request.header("User-Agent"), QByteArray("Probe UA"));

        // The remembered channels outlive this function, so an empty list is set to keep them from
        // reaching later tests. The check below confirms that it clears the old entries.
        stream_headers::remember_channels({});
        QVERIFY(stream_headers::headers_for(server.url("/logo.png")).isEmpty());
    }

    // A probe that a stream's server redirects to another origin takes only the user agent
    // and referrer along; the channel's cookie and key stay with its own server.
    void probe_redirected_elsewhere_keeps_the_channel_headers_home()
    {
        // Two servers listening at the same time have different addresses, so going from one to
        // the other changes the origin.
        TestHttpServer home;
        TestHttpServer other;
        other.serve_bytes("/a.ts", "x", "video/mp2t");
        home.redirect("/live/a.ts", other.url("/a.ts").toUtf8());
        const QString text = QStringLiteral("#EXTINF:-1,A\n#EXTHTTP:{\"Cookie\":\"s=1\",\"X-Api-Key\":\"k\"}\n")
            + home.url("/live/a.ts") + QStringLiteral("|User-Agent=Probe%20UA&Referer=http://ref.test/\n");
        StdoutCapture out;
        stream_headers::remember_channels(m3u_parser::parse_m3u_text(text).channels);
        QVERIFY(browser::probe_channel(home.url("/live/a.ts"), 5000).reachable);
        // Done before the header checks, which leave the function when they fail, so that a
        // failure there does not leave the channel remembered.
        stream_headers::remember_channels({});
        // The first server must have received everything, or the missing headers at the second one
        // would prove nothing.
        const auto at_home = home.requests("/live/a.ts").front();
        QCOMPARE(at_home.header("Cookie"), QByteArray("s=1"));
        QCOMPARE(at_home.header("X-Api-Key"), QByteArray("k"));
        // front() also relies on the redirect having been followed: the second server is reached
        // in no other way.
        const auto elsewhere = other.requests("/a.ts").front();
        QVERIFY(elsewhere.header("Cookie").isEmpty());
        QVERIFY(elsewhere.header("X-Api-Key").isEmpty());
        QCOMPARE(elsewhere.header("User-Agent"), QByteArray("Probe UA"));
        QCOMPARE(elsewhere.header("Referer"), QByteArray("http://ref.test/"));
    }
};

// Creates a QCoreApplication without any window system, so the tests also run on a machine without
// a display. The include below brings in the meta-object code that Q_OBJECT needs when the class
// is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStreamDetails)
#include "test_stream_details.moc"
