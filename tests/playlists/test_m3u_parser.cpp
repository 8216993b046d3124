/*
 * Checks a playlist reader against tables of expected results, and its scanner against a second,
 * regular-expression reading of the same text. Text cases go straight to parse_m3u_text; file and
 * network cases go through parse_m3u, with temporary files, a pipe, a device or a local HTTP
 * server as the source. Channels are flattened to one string apiece so that whole lists compare in
 * one step. Failures come back as an empty result plus a printed line, so the tests put a
 * StdoutCapture in place before the call and inspect both. A thread and atomic flags serve the
 * case where a read may block.
 */
#include "http_server.h"
#include "playlists/m3u_parser.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TestHttpServer;

namespace {

// "name|logo|group|tvg_id|url" per channel keeps the table readable.
QStringList flatten(const ChannelList& channels)
{
    // The field order is relied on elsewhere: huge_texts_are_cut splits the string again and picks
    // a field by its index. Nothing is escaped, so test values must not contain "|". tvg_name and
    // tvg_shift are left out, which is why guide_hints reads them from the record directly.
    QStringList out;
    for (const ChannelRecord& c : channels)
        out.append(QStringList{c.name, c.logo, c.group, c.tvg_id, c.url}.join(u'|'));
    return out;
}

// Folds a missing address into a null string so that QCOMPARE can print it. QString treats null
// and empty as equal, so a caller that must tell "no address" from "empty address" has to look at
// the optional itself.
QString epg_or_null(const std::optional<QString>& epg) { return epg.value_or(QString()); }

// Straightforward reading of the format with regular expressions, kept as the reference
// for the hand-written scanner.
m3u_parser::ParseResult reference_parse(QString text)
{
    // The patterns are static because this function runs once for each of the 20000 random texts,
    // and compiling them again each time would dominate the test.
    static const auto ci = QRegularExpression::CaseInsensitiveOption;
    // The value needs at least one character and ends at either kind of quote, whichever opened
    // it. So group-title="Rock'n'Roll" gives Rock, and tvg-logo="" does not match at all, which
    // lets the search move on to a later tvg-logo in the same line.
    static const QRegularExpression logo_re(QStringLiteral("tvg-logo=[\"']([^\"']+)[\"']"), ci);
    static const QRegularExpression group_re(QStringLiteral("group-title=[\"']([^\"']+)[\"']"), ci);
    static const QRegularExpression id_re(QStringLiteral("tvg-id=[\"']([^\"']+)[\"']"), ci);
    // A quoted value runs to its closing quote (or the end of the line), an unquoted one to
    // white space or a quote; commas separate several addresses.
    static const QRegularExpression epg_re(
        QStringLiteral("(?:url-tvg|x-tvg-url|tvg-url)=(?:\"([^\"]*)(?:\"|$)|'([^']*)(?:'|$)|([^\"'\\s]+))"),
        ci | QRegularExpression::UseUnicodePropertiesOption);
    // The header's guide addresses: tried at every position, the first that names any wins.
    auto guide_of = [](const QString& line) -> std::optional<QString> {
        // The step is one character, not the length of the last match, so a name that overlaps a
        // rejected one is still found. In url-tvg-url=g nothing matches at 0, because "-" follows
        // url-tvg instead of "=", but tvg-url=g matches at 4.
        for (qsizetype at = 0; at < line.size(); ++at) {
            // Anchoring keeps the match at this offset. Without it the engine would search ahead
            // by itself and the loop would test the same match repeatedly.
            const auto m = epg_re.match(line, at, QRegularExpression::NormalMatch,
                                        QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch())
                continue;
            // Groups that took no part in the match give null strings, so joining the three yields
            // the one value that was captured.
            const QString value = m.captured(1) + m.captured(2) + m.captured(3);
            QStringList addresses;
            // Blank pieces and repeats are dropped while the order of first appearance is kept:
            // "1, 2 ,1,, 3" becomes "1,2,3". A value of " , " leaves no piece, so the outer loop
            // goes on to the next attribute.
            for (const QString& piece : value.split(u',')) {
                if (!piece.trimmed().isEmpty() && !addresses.contains(piece.trimmed()))
                    addresses.append(piece.trimmed());
            }
            if (!addresses.isEmpty())
                return addresses.join(u',');
        }
        return std::nullopt;
    };
    // CRLF is listed before the single characters so that it counts as one break. The other breaks
    // include vertical tab, form feed and the Unicode separators, so a scanner that knows just CR
    // and LF would disagree with this reading.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\x0b\x0c\x1c\x1d\x1e\u0085\u2028\u2029]"));

    // One mark at the very start is dropped. Any further U+FEFF is an ordinary character, which
    // trimmed() keeps as well, so a line made of that mark alone is not blank and can serve as an
    // address.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    m3u_parser::ParseResult result;
    // Holds the channel line that still waits for its address. A channel reaches the result when
    // an address line arrives, so one left pending at the end of the text is lost.
    std::optional<ChannelRecord> pending;
    const QStringList lines = text.split(breaks);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The comparison is case-sensitive. A header without a guide leaves an earlier guide in
        // place, a later header with one replaces it, and a pending channel is untouched either
        // way.
        if (line.startsWith(QLatin1String("#EXTM3U"))) {
            if (auto guide = guide_of(line))
                result.epg_url = std::move(guide);
        } else if (line.startsWith(QLatin1String("#EXTINF:"))) {
            ChannelRecord c;
            const qsizetype comma = line.indexOf(u',');
            c.name = comma < 0 ? QStringLiteral("Unknown Channel") : line.mid(comma + 1).trimmed();
            // The attribute searches cover the whole line, not just the part before the comma.
            // That is how tvg-id is still found in the "News, Sport" case, where it lies behind
            // the first comma.
            auto m = logo_re.match(line);
            c.logo = m.hasMatch() ? m.captured(1) : QString();
            m = group_re.match(line);
            c.group = m.hasMatch() ? m.captured(1) : QStringLiteral("Default");
            m = id_re.match(line);
            c.tvg_id = m.hasMatch() ? m.captured(1) : QString();
            // Overwrites a channel that is still waiting, so of two channel lines in a row the
            // second one gets the address.
            pending = c;
        } else if (line.startsWith(u'#')) {
            // Other directives, comments and a lower-case #extinf end up here. They must not clear
            // the pending channel, since such lines may stand between a channel and its address.
            continue;
        } else if (pending) {
            // The first plain line completes the channel. The reset afterwards makes further plain
            // lines orphans, which are skipped like those before the first channel line.
            pending->url = line;
            result.channels.append(*pending);
            pending.reset();
        }
    }
    return result;
}

QString random_playlist(QRandomGenerator& rng)
{
    // Whole names stand beside fragments such as "x", "-", "tvg" and "=", and they are joined
    // without separators. Names can therefore also form across pieces: "x", "-" and "tvg-url="
    // together read as x-tvg-url=. Line breaks, quotes and byte order marks can fall anywhere,
    // also inside a value.
    static const QStringList pieces = {
        "#EXTM3U", "#EXTINF:", "#extinf:", "#EXTVLCOPT:http-user-agent=x", "#EXTGRP:News", "tvg-logo=",
        "TVG-LOGO=", "group-title=", "Group-Title=", "tvg-id=", "tvg-ID=", "url-tvg=", "x-tvg-url=",
        "tvg-url=", "URL-TVG=", "\"", "'", "\"\"", ",", " ", "\t", "\u00a0", "\n", "\r\n", "\r", "\u2028",
        "\x0b", "\x0c", "\u0085", "http://127.0.0.1/a.ts", "rtmp://x/y", "Kênh Việt", "VTV1 HD", "a,b",
        "=", "-", "#", "tvg", "\uFEFF", "x", "é", "url-tvg-url=", "tvg-logo=tvg-logo=\"z\"",
    };
    QString s;
    // The upper bound is exclusive, so a text has 1 to 59 pieces.
    const int n = int(rng.bounded(1, 60));
    for (int i = 0; i < n; ++i)
        s += pieces[int(rng.bounded(qsizetype(pieces.size())))];
    return s;
}

}  // namespace

// Qt Test runs the private slots in order of declaration. A slot whose name ends in _data fills
// the table for the slot of the same name without the ending, which then runs once per row. A new
// test needs no registration beyond its declaration here.
class TestM3uParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_text_data()
    {
        // The channels column holds strings in the form made by flatten, where an absent logo or
        // guide id is an empty field and an absent group is "Default". In the epg column QString()
        // means no address, and parses_text checks for exactly that by way of isNull().
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("epg");  // null: no guide address

        QTest::newRow("full channel")
            << "#EXTM3U\n#EXTINF:-1 tvg-id=\"vtv1.vn\" tvg-logo=\"http://l/1.png\" group-title=\"News\",VTV1 HD\nhttp://s/1.ts\n"
            << QStringList{"VTV1 HD|http://l/1.png|News|vtv1.vn|http://s/1.ts"} << QString();
        QTest::newRow("defaults")
            << "#EXTINF:-1,Plain\nhttp://s/1\n" << QStringList{"Plain||Default||http://s/1"} << QString();
        QTest::newRow("comma inside attribute before the name")
            << "#EXTINF:-1 group-title=\"News, Sport\" tvg-id=\"a\",Name\nhttp://s\n"
            << QStringList{"Sport\" tvg-id=\"a\",Name||News, Sport|a|http://s"} << QString();
        QTest::newRow("name after trailing comma is empty")
            << "#EXTINF:-1 tvg-id=\"x\",\nhttp://s\n" << QStringList{"||Default|x|http://s"} << QString();
        QTest::newRow("no comma gives Unknown Channel")
            << "#EXTINF:-1 tvg-id=\"x\"\nhttp://s\n" << QStringList{"Unknown Channel||Default|x|http://s"} << QString();
        QTest::newRow("name trimmed") << "#EXTINF:-1,   Spaced Name  \t\nhttp://s\n"
                                      << QStringList{"Spaced Name||Default||http://s"} << QString();
        QTest::newRow("empty logo then later occurrence")
            << "#EXTINF:-1 tvg-logo=\"\" x tvg-logo='b.png',N\nu\n" << QStringList{"N|b.png|Default||u"} << QString();
        QTest::newRow("empty logo")
            << "#EXTINF:-1 tvg-logo=\"\",N\nu\n" << QStringList{"N||Default||u"} << QString();
        QTest::newRow("attribute names in capitals")
            << "#EXTINF:-1 TVG-LOGO=\"L\" Group-Title=\"G\" TVG-ID=\"I\",N\nu\n" << QStringList{"N|L|G|I|u"} << QString();
        QTest::newRow("double-quoted value ends at apostrophe")
            << "#EXTINF:-1 group-title=\"Rock'n'Roll\",N\nu\n" << QStringList{"N||Rock||u"} << QString();
        QTest::newRow("mixed quotes") << "#EXTINF:-1 tvg-id='a\",N\nu\n" << QStringList{"N||Default|a|u"} << QString();
        QTest::newRow("unquoted attribute value ignored")
            << "#EXTINF:-1 tvg-id=abc,N\nu\n" << QStringList{"N||Default||u"} << QString();
        QTest::newRow("unterminated quote ignored")
            << "#EXTINF:-1 tvg-logo=\"abc\nu\n" << QStringList{"Unknown Channel||Default||u"} << QString();
        QTest::newRow("header guide quoted") << "#EXTM3U url-tvg=\"http://g/a.xml\"\n" << QStringList{} << "http://g/a.xml";
        QTest::newRow("header guide x-tvg-url") << "#EXTM3U x-tvg-url='http://g/b.xml.gz'\n" << QStringList{}
                                                << "http://g/b.xml.gz";
        QTest::newRow("header guide tvg-url in capitals") << "#EXTM3U TVG-URL=http://g/c.xml\n" << QStringList{}
                                                          << "http://g/c.xml";
        // Every address of the value is kept, trimmed, each once.
        QTest::newRow("header guide two addresses") << "#EXTM3U url-tvg=\"http://g/1.xml,http://g/2.xml\"\n"
                                                    << QStringList{} << "http://g/1.xml,http://g/2.xml";
        QTest::newRow("header guide addresses with blanks")
            << "#EXTM3U x-tvg-url=\"http://g/1.xml, http://g/2.xml ,http://g/1.xml,, http://g/3.xml.gz\"\n"
            << QStringList{} << "http://g/1.xml,http://g/2.xml,http://g/3.xml.gz";
        QTest::newRow("header guide unquoted list") << "#EXTM3U url-tvg=http://g/1.xml,http://g/2.xml tvg-shift=1\n"
                                                    << QStringList{} << "http://g/1.xml,http://g/2.xml";
        // The first attribute matches but holds nothing except blanks and a comma, so it must not
        // count as the guide nor stop the search for tvg-url.
        QTest::newRow("header guide only commas skipped")
            << "#EXTM3U url-tvg=\" , \" tvg-url=\"http://g/2.xml\"\n" << QStringList{} << "http://g/2.xml";
        QTest::newRow("header guide unquoted then other attribute")
            << "#EXTM3U url-tvg=http://g/1.xml refresh=\"3600\"\n" << QStringList{} << "http://g/1.xml";
        QTest::newRow("header empty guide value skipped")
            << "#EXTM3U url-tvg=\"\" x-tvg-url=\"http://g/2.xml\"\n" << QStringList{} << "http://g/2.xml";
        QTest::newRow("later header overrides")
            << "#EXTM3U url-tvg=\"http://g/1\"\n#EXTM3U\n#EXTM3U tvg-url=\"http://g/2\"\n" << QStringList{} << "http://g/2";
        QTest::newRow("header with no guide") << "#EXTM3U\n#EXTINF:-1,A\nu\n" << QStringList{"A||Default||u"} << QString();
        QTest::newRow("guide attribute outside header ignored")
            << "#EXTINF:-1 url-tvg=\"http://g\",A\nu\n#EXTVLCOPT url-tvg=\"http://h\"\n" << QStringList{"A||Default||u"}
            << QString();
        QTest::newRow("header between channel line and address keeps channel")
            << "#EXTINF:-1,A\n#EXTM3U url-tvg=\"http://g\"\nu\n" << QStringList{"A||Default||u"} << "http://g";
        QTest::newRow("two channel lines in a row")
            << "#EXTINF:-1,First\n#EXTINF:-1,Second\nu\n" << QStringList{"Second||Default||u"} << QString();
        QTest::newRow("orphan address lines skipped")
            << "http://orphan/0\n#EXTINF:-1,A\nu1\nu2\n" << QStringList{"A||Default||u1"} << QString();
        QTest::newRow("directives between channel and address")
            << "#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Foo\n#EXTGRP:News\n# comment\n\nu\n"
            << QStringList{"A||Default||u"} << QString();
        QTest::newRow("lower-case extinf is a comment")
            << "#extinf:-1,A\nu1\n#EXTINF:-1,B\nu2\n" << QStringList{"B||Default||u2"} << QString();
        QTest::newRow("CRLF and stray white space")
            << "  #EXTM3U url-tvg=\"g\"  \r\n\t#EXTINF:-1 group-title=\"G\",A \r\n  u1  \r\n\r\n"
            << QStringList{"A||G||u1"} << "g";
        // The last address has no line break behind it, so this row also checks that the end of
        // the text completes a line.
        QTest::newRow("CR only") << "#EXTINF:-1,A\ru1\r#EXTINF:-1,B\ru2" << QStringList{"A||Default||u1", "B||Default||u2"}
                                 << QString();
        // A \x escape takes in as many hex digits as follow it. These end properly because "#" and
        // "u" are not hex digits; a digit or a letter from a to f right behind one would become
        // part of the escape.
        QTest::newRow("unicode line separators")
            << QString("#EXTINF:-1,A\u2028u1\u2029#EXTINF:-1,B\u0085u2\x0b#EXTINF:-1,C\x0cu3")
            << QStringList{"A||Default||u1", "B||Default||u2", "C||Default||u3"} << QString();
        QTest::newRow("BOM before header is ignored")
            << QString("\uFEFF#EXTM3U url-tvg=\"http://g\"\n#EXTINF:-1,A\nu\n") << QStringList{"A||Default||u"}
            << "http://g";
        QTest::newRow("BOM before channel line is ignored")
            << QString("\uFEFF#EXTINF:-1,A\nu\n") << QStringList{"A||Default||u"} << QString();
        QTest::newRow("no header needed") << "#EXTINF:0,A\nu\n" << QStringList{"A||Default||u"} << QString();
        QTest::newRow("only header") << "#EXTM3U\n" << QStringList{} << QString();
        QTest::newRow("empty text") << "" << QStringList{} << QString();
        QTest::newRow("vietnamese name")
            << "#EXTINF:-1 group-title=\"Việt Nam\",Kênh Thời Sự\nhttp://s/vn\n"
            << QStringList{"Kênh Thời Sự||Việt Nam||http://s/vn"} << QString();
        QTest::newRow("channel line without address at the end")
            << "#EXTINF:-1,A\n" << QStringList{} << QString();
        // Found by fuzzing: the mark was dropped, giving a channel with an empty address.
        QTest::newRow("BOM inside the text is a character")
            << QString("#EXTINF:-1 group-title=\"\uFEFFG\",\uFEFFA\x1e\uFEFF\n")
            << QStringList{QStringLiteral("\uFEFFA||\uFEFFG||\uFEFF")} << QString();
    }
    void parses_text()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, channels);
        QFETCH(QString, epg);
        const m3u_parser::ParseResult result = m3u_parser::parse_m3u_text(text);
        QCOMPARE(flatten(result.channels), channels);
        // Needed besides the next comparison, which cannot tell a missing address from an empty
        // one because a null QString equals an empty one.
        QCOMPARE(result.epg_url.has_value(), !epg.isNull());
        QCOMPARE(epg_or_null(result.epg_url), epg);
        // The regular-expression reading must agree on every row.
        const m3u_parser::ParseResult reference = reference_parse(text);
        // Checking the reference against the expected rows as well matters for
        // scanner_matches_regular_expressions, where it is the sole measure. Without this, a wrong
        // pattern and a scanner with the same mistake could agree there unnoticed.
        QCOMPARE(flatten(reference.channels), channels);
        QCOMPARE(epg_or_null(reference.epg_url), epg);
    }

    // The guide hints of a channel: its guide name and the hours its guide's times move.
    void guide_hints_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("tvg_name");
        QTest::addColumn<double>("shift");
        // Missing hints read as an empty name and a shift of 0. QCOMPARE allows doubles a relative
        // tolerance, which shrinks to nothing at zero, so the rows expecting 0.0 pass with an
        // exact zero and nothing near it.
        QTest::newRow("none") << "tvg-id=\"a\"" << "" << 0.0;
        QTest::newRow("name and whole hours") << "tvg-name=\"BBC One\" tvg-shift=\"+2\"" << "BBC One" << 2.0;
        QTest::newRow("negative fraction") << "tvg-shift=\"-1.5\"" << "" << -1.5;
        QTest::newRow("single quotes and blanks") << "tvg-shift=' 5.5 '" << "" << 5.5;
        QTest::newRow("capitals, after the logo") << "tvg-logo=\"l\" TVG-SHIFT=\"3\"" << "" << 3.0;
        QTest::newRow("not a number") << "tvg-shift=\"abc\"" << "" << 0.0;
        // A shift out of range falls back to 0, like text that is no number; it is not clamped to
        // the largest allowed value.
        QTest::newRow("a day or more") << "tvg-shift=\"24\"" << "" << 0.0;
    }
    void guide_hints()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, tvg_name);
        QFETCH(double, shift);
        // The attributes are pasted in front of ",Name", so a row must not contain a comma: the
        // first one ends the attributes, and the check of the name below would fail.
        const auto result = m3u_parser::parse_m3u_text("#EXTM3U\n#EXTINF:-1 " + attributes + ",Name\nhttp://s/a\n");
        QCOMPARE(result.channels.size(), 1);
        QCOMPARE(result.channels[0].tvg_name, tvg_name);
        QCOMPARE(result.channels[0].tvg_shift, shift);
        QCOMPARE(result.channels[0].name, QStringLiteral("Name"));
    }

    // Random texts built from the tricky pieces of the format: the scanner and the
    // regular expressions must always agree.
    void scanner_matches_regular_expressions()
    {
        // The fixed seed gives the same 20000 texts in each run, so a failure can be repeated.
        // Changing the piece list or the way random_playlist draws its numbers changes the texts
        // as well.
        QRandomGenerator rng(20240607);
        for (int i = 0; i < 20000; ++i) {
            const QString text = random_playlist(rng);
            const auto fast = m3u_parser::parse_m3u_text(text);
            const auto slow = reference_parse(text);
            // The optionals are compared directly here, so a missing address differs from an empty
            // one. The lists are compared outside QCOMPARE first so that the input can be printed
            // before a failing QCOMPARE leaves the function.
            if (flatten(fast.channels) != flatten(slow.channels) || fast.epg_url != slow.epg_url) {
                // Percent-encoding makes invisible characters such as separators and byte order
                // marks readable and recoverable from the log. The listed characters stay as they
                // are to keep the playlist syntax legible.
                qWarning().noquote() << "Input:" << text.toUtf8().toPercentEncoding(" #:=,\"'-/");
                QCOMPARE(flatten(fast.channels), flatten(slow.channels));
                QCOMPARE(epg_or_null(fast.epg_url), epg_or_null(slow.epg_url));
            }
        }
    }

    void reads_files_data()
    {
        // The contents are raw bytes because these rows are about decoding. One malformed sequence
        // rejects the whole file: the rows with bad bytes expect 0 channels even though a complete
        // channel and address are present.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("line");  // expected console line start, empty: none
        QTest::newRow("valid") << QByteArray("#EXTM3U\n#EXTINF:-1,K\xc3\xaanh\nhttp://s/1\n") << 1 << QString();
        QTest::newRow("bom") << QByteArray("\xef\xbb\xbf#EXTINF:-1,A\nhttp://s/1\n") << 1 << QString();
        QTest::newRow("invalid utf-8") << QByteArray("#EXTINF:-1,Caf\xe9\nhttp://s/1\n") << 0
                                       << "Error reading local playlist: ";
        QTest::newRow("overlong form") << QByteArray("#EXTINF:-1,A\xc0\xaf\nhttp://s/1\n") << 0
                                       << "Error reading local playlist: ";
        QTest::newRow("surrogate") << QByteArray("#EXTINF:-1,A\xed\xa0\x80\nhttp://s/1\n") << 0
                                   << "Error reading local playlist: ";
        // The four bytes follow the UTF-8 bit pattern but would give U+110000, one past the last
        // code point. A decoder that checks the pattern alone would accept them.
        QTest::newRow("above U+10FFFF") << QByteArray("#EXTINF:-1,A\xf4\x90\x80\x80\nhttp://s/1\n") << 0
                                        << "Error reading local playlist: ";
        QTest::newRow("four-byte character") << QByteArray("#EXTINF:-1,A\xf0\x9f\x93\xba\nhttp://s/1\n") << 1
                                             << QString();
        // The bad byte comes after a complete channel, so the result must be discarded even when
        // the fault shows up at the very end of the file.
        QTest::newRow("truncated utf-8 at end") << QByteArray("#EXTINF:-1,A\nhttp://s/1\n\xc3") << 0
                                                << "Error reading local playlist: ";
        QTest::newRow("empty file") << QByteArray() << 0 << QString();
    }
    void reads_files()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, channels);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("list.m3u"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        // Created after the file is written and before the parser runs, so that what is captured
        // comes from the read.
        StdoutCapture capture;
        const auto result = m3u_parser::parse_m3u(path);
        QCOMPARE(result.channels.size(), channels);
        if (line.isEmpty()) {
            QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.text()));
        } else {
            // Exactly one line per failure. Just its beginning is compared, since the table leaves
            // the detail after the prefix open.
            QCOMPARE(capture.lines().size(), 1);
            QVERIFY2(capture.lines().front().startsWith(line), qPrintable(capture.text()));
        }
    }

    void missing_file_and_directory()
    {
        QTemporaryDir dir;
        StdoutCapture capture;
        auto result = m3u_parser::parse_m3u(dir.filePath(QStringLiteral("absent.m3u")));
        QVERIFY(result.channels.isEmpty());
        QVERIFY(!result.epg_url);
        // Opening a directory has to fail like a missing file. The same capture stays active for
        // both calls, hence the two lines expected below.
        result = m3u_parser::parse_m3u(dir.path());
        QVERIFY(result.channels.isEmpty());
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 2);
        for (const QString& l : lines)
            QVERIFY2(l.startsWith(QLatin1String("Error reading local playlist: ")), qPrintable(l));
    }

    void relative_path_from_working_directory()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("rel.m3u")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTINF:-1,A\nhttp://s/1\n");
        file.close();
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto result = m3u_parser::parse_m3u(QStringLiteral("rel.m3u"));
        // Restored before the comparison, because a failing QCOMPARE returns at once. The working
        // directory belongs to the whole process, and later tests would otherwise start in a
        // temporary directory that has been removed.
        QDir::setCurrent(old);
        QCOMPARE(result.channels.size(), 1);
    }

    void fetches_remote_playlists_data()
    {
        // The table holds routes instead of full URLs, because the server is created anew for each
        // row and its address is known once it exists.
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("epg");
        QTest::newRow("utf-8 declared") << QByteArray("/utf8") << QStringList{"Kênh 1"} << "http://g/e.xml";
        QTest::newRow("gzip encoded") << QByteArray("/gz") << QStringList{"Kênh 1"} << "http://g/e.xml";
        QTest::newRow("text without charset, valid UTF-8") << QByteArray("/latin") << QStringList{"Kênh 1"}
                                                         << "http://g/e.xml";
        QTest::newRow("redirected") << QByteArray("/moved") << QStringList{"Kênh 1"} << "http://g/e.xml";
    }
    void fetches_remote_playlists()
    {
        QFETCH(QByteArray, route);
        QFETCH(QStringList, names);
        QFETCH(QString, epg);
        TestHttpServer server;
        const QByteArray body = QStringLiteral("#EXTM3U url-tvg=\"http://g/e.xml\"\n#EXTINF:-1,Kênh 1\nhttp://s/1\n").toUtf8();
        server.serve_bytes("/utf8", body, "audio/x-mpegurl; charset=utf-8");
        server.serve_gzip("/gz", body, "application/x-mpegurl");
        // The body is UTF-8 but the type names no charset. The expected "Kênh 1" shows that the
        // reader must take it as UTF-8; read as Latin-1, the two bytes of "ê" would come out as
        // two characters.
        server.serve_bytes("/latin", body, "text/plain");
        server.redirect("/moved", "/utf8");

        const auto result = m3u_parser::parse_m3u(server.url(QString::fromLatin1(route)));
        QStringList got;
        for (const auto& c : result.channels)
            got.append(c.name);
        QCOMPARE(got, names);
        QCOMPARE(epg_or_null(result.epg_url), epg);
        // The first request of the row. In the redirected case this is the one for /moved, so the
        // header is checked on the original request and not on the one that follows it.
        const auto seen = server.requests().front();
        QCOMPARE(seen.header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
    }

    void remote_failures_are_printed_masked_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("status 404") << QByteArray("404");
        QTest::newRow("status 500") << QByteArray("500");
        QTest::newRow("connection refused") << QByteArray("refused");
    }
    void remote_failures_are_printed_masked()
    {
        QFETCH(QByteArray, kind);
        QString url;
        std::unique_ptr<TestHttpServer> server = std::make_unique<TestHttpServer>();
        server->serve_status("/get.php", kind == "500" ? 500 : 404, "nope");
        // Built while the server still exists, since the "refused" row destroys it next and needs
        // an address with nothing answering behind it. The user name and password are distinctive
        // words, so the checks below can search the output for them.
        url = server->url(QStringLiteral("/get.php?username=alice&password=Secr3t&output=ts"));
        if (kind == "refused")
            server.reset();
        StdoutCapture capture;
        const auto result = m3u_parser::parse_m3u(url);
        QVERIFY(result.channels.isEmpty());
        QVERIFY(!result.epg_url);
        const QStringList lines = capture.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QLatin1String("Error fetching remote playlist: ")), qPrintable(lines[0]));
        // The whole output is searched, not just the first line, so a login that leaks through any
        // other message fails the test too.
        QVERIFY2(!capture.text().contains(QLatin1String("alice")), qPrintable(capture.text()));
        QVERIFY2(!capture.text().contains(QLatin1String("Secr3t")), qPrintable(capture.text()));
        // An answer with an error status must still show the masked address, so that the user can
        // tell which request failed. For a refused connection the test does not demand an address
        // in the message.
        if (kind != "refused")
            QVERIFY2(lines[0].contains(QLatin1String("username=******&password=******")), qPrintable(lines[0]));
    }

    // A server that sends too much, or too slowly, ends with one clear line.
    void remote_limits_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("body above the limit")
            << QByteArray("big") << "Error fetching remote playlist: Response too large: more than 5000 bytes";
        QTest::newRow("gzip body above the limit when decoded")
            << QByteArray("bomb") << "Error fetching remote playlist: Response too large: more than 5000 bytes";
        QTest::newRow("dribbling server")
            << QByteArray("slow") << "Error fetching remote playlist: Gave up after 1000 ms: the server is too slow";
    }
    void remote_limits()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, line);
        // The list comes to 28788 bytes: 8 for the header, then 23 plus twice the number of digits
        // for each of the 1000 entries. That is far above the limit of 5000 used for the two size
        // rows.
        QByteArray body = "#EXTM3U\n";
        for (int i = 0; i < 1000; ++i)
            body += "#EXTINF:-1,K" + QByteArray::number(i) + "\nhttp://s/" + QByteArray::number(i) + '\n';
        TestHttpServer server;
        if (kind == "big") {
            server.serve_bytes("/list", body, "audio/x-mpegurl");
        } else if (kind == "bomb") {
            server.serve_gzip("/list", body, "audio/x-mpegurl");
        } else {
            server.serve_slow("/list", body, 1, 50);
        }
        m3u_parser::ReadOptions options;
        // For the slow row the limit equals the body size, so size cannot be the reason for the
        // failure and the deadline has to be. Both numbers appear in the expected messages, which
        // are compared in full, so options and table must change together.
        options.max_body_bytes = kind == "slow" ? body.size() : 5000;
        options.deadline_ms = 1000;
        StdoutCapture capture;
        const auto result = m3u_parser::parse_m3u(server.url(QStringLiteral("/list")), options);
        QVERIFY(result.channels.isEmpty());
        QCOMPARE(capture.lines(), QStringList{line});
    }

    // Lines longer than the read buffer, cut across many reads, arrive whole.
    void lines_longer_than_the_buffer()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.m3u"));
        const QByteArray name(3 * 1024 * 1024 + 7, 'n');
        const QByteArray address = "http://s/" + QByteArray(5 * 1024 * 1024, 'a');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\r\n#EXTINF:-1 tvg-id=\"x\"," + name + "\r\n" + address + "\r\n#EXTINF:-1,B\nhttp://s/b");
        file.close();
        const auto result = m3u_parser::parse_m3u(path);
        QCOMPARE(result.channels.size(), 2);
        // Kept up to the text and address limits.
        QCOMPARE(result.channels[0].name.toUtf8(), name.left(1024));
        QCOMPARE(result.channels[0].url.toUtf8(), address.left(8192));
        QCOMPARE(result.channels[0].tvg_id, QStringLiteral("x"));
        // The last address has no line break, so it arrives just if the remainder of the buffer is
        // handled at the end of the file.
        QCOMPARE(result.channels[1].url, QStringLiteral("http://s/b"));
    }

    void lines_cut_at_read_boundaries_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("\r\n");
        QTest::newRow("CR") << QByteArray("\r");
    }
    // A file of several read buffers, with lines and two-byte characters cut at each of their
    // boundaries, reads exactly as the same text in one piece.
    void lines_cut_at_read_boundaries()
    {
        QFETCH(QByteArray, eol);
        QByteArray text = "#EXTM3U" + eol;
        QStringList expected;
        // Grows the text to at least 2500 KiB. The running number lengthens the lines as it gains
        // digits, so line ends and two-byte characters shift against any fixed block size.
        for (int i = 0; text.size() < 2500 * 1024; ++i) {
            const QByteArray n = QByteArray::number(i);
            text += "#EXTINF:-1 tvg-id=\"k" + n + "\" group-title=\"Nh\xc3\xb3m " + QByteArray::number(i % 7)
                + "\",K\xc3\xaanh " + n + eol + "http://s/" + n + ".ts" + eol;
            expected.append(QStringLiteral("K\u00eanh %1||Nh\u00f3m %2|k%1|http://s/%1.ts").arg(i).arg(i % 7));
        }
        // Guards the size of the sample. An entry with a five-digit number takes 79 bytes with LF
        // and 81 with CRLF, so 30000 entries stay below 2500 KiB; longer lines in the loop above
        // could break this check.
        QVERIFY(expected.size() > 30000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.m3u"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
        file.close();

        StdoutCapture capture;
        const QStringList got = flatten(m3u_parser::parse_m3u(path).channels);
        QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.text()));
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got, expected);
    }

    // Texts a playlist author made huge are cut at reading, at a character boundary, in
    // files and in remote playlists alike; the channels around them are read as usual.
    void huge_texts_are_cut_data()
    {
        QTest::addColumn<QByteArray>("form");  // "@" stands for the huge text
        QTest::addColumn<int>("field");        // index in flatten()'s "name|logo|group|id|address"
        QTest::addColumn<int>("limit");
        QTest::newRow("name") << QByteArray("#EXTINF:-1,@\nhttp://s/1\n") << 0 << 1024;
        QTest::newRow("logo") << QByteArray("#EXTINF:-1 tvg-logo=\"http://l/@\",N\nhttp://s/1\n") << 1 << 8192;
        QTest::newRow("group") << QByteArray("#EXTINF:-1 group-title=\"@\",N\nhttp://s/1\n") << 2 << 1024;
        QTest::newRow("guide id") << QByteArray("#EXTINF:-1 tvg-id=\"@\",N\nhttp://s/1\n") << 3 << 1024;
        QTest::newRow("address") << QByteArray("#EXTINF:-1,N\nhttp://s/@\n") << 4 << 8192;
    }

    void huge_texts_are_cut()
    {
        QFETCH(QByteArray, form);
        QFETCH(int, field);
        QFETCH(int, limit);
        // Two-byte characters, so that a cut in the middle of one would show.
        const QByteArray huge = QByteArray("a") + QString(3 * 1024 * 1024, QChar(0xea)).toUtf8();
        // The form is copied first because replace() changes the array in place. The huge text is
        // 6291457 bytes: one "a" and 3145728 characters of two bytes.
        QByteArray text = "#EXTM3U\n#EXTINF:-1,Before\nhttp://s/0\n" + QByteArray(form).replace("@", huge)
                          + "#EXTINF:-1,After\nhttp://s/2\n";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.m3u"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        TestHttpServer server;
        server.serve_bytes("/huge.m3u", text, "audio/x-mpegurl");
        // The same bytes are read from the file and from the server, so both ways in must apply
        // the same limits.
        for (const QString& source : {path, server.url(QStringLiteral("/huge.m3u"))}) {
            const ChannelList channels = m3u_parser::parse_m3u(source).channels;
            QCOMPARE(channels.size(), 3);
            QCOMPARE(channels[0].name, QStringLiteral("Before"));
            QCOMPARE(channels[2].name, QStringLiteral("After"));
            const QString value = flatten({channels[1]}).front().split(u'|').at(field);
            const QByteArray bytes = value.toUtf8();
            // A cut may fall short of the limit by up to three bytes, the most that keeping a
            // UTF-8 character whole can cost. For the name, "a" plus 511 two-byte characters make
            // 1023 bytes, and one more character would make 1025, over the limit of 1024.
            QVERIFY2(bytes.size() <= limit && bytes.size() > limit - 4, QByteArray::number(bytes.size()).constData());
            // Half a character would decode to the replacement character, so this and the check of
            // the last character show that the cut fell between two characters.
            QVERIFY(!value.contains(QChar::ReplacementCharacter));
            QVERIFY(value.endsWith(QChar(0xea)));
        }
    }

    // A device that never ends (/dev/zero) is refused at once; a pipe nobody writes to is
    // waited for only until a stop is asked (the window closing). The read runs on a thread
    // so that a fault fails the test instead of hanging it.
    void files_that_never_end_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");  // empty: stopped silently
        QTest::newRow("pipe without a writer") << "fifo" << "";
        QTest::newRow("endless device") << "/dev/zero" << "Error reading local playlist: Not a regular file: '/dev/zero'";
    }

    void files_that_never_end()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QTemporaryDir dir;
        // The kind doubles as the path for the device row; for the pipe it is replaced by the path
        // of a freshly made one.
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            path = dir.filePath(QStringLiteral("list.m3u"));
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }
        std::atomic<bool> stop {false};
        std::atomic<bool> done {false};
        // A plain object written by the reader thread. It may be read here only after join(),
        // which orders the two threads; the flags are atomic because they are used while both run.
        m3u_parser::ParseResult result;
        StdoutCapture capture;
        std::thread reader([&] {
            m3u_parser::ReadOptions options;
            options.stop = &stop;
            result = m3u_parser::parse_m3u(path, options);
            done = true;
        });
        if (line.isEmpty()) {
            // The check after the wait shows that the pipe really blocks the reader. Without it, a
            // read that returned at once would also pass as a stopped one. The device row gets no
            // stop request and has to end by itself.
            QTest::qWait(300);  // the reader waits in the pipe's open or read by now
            QVERIFY(!done);
            stop = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        if (!done) {
            stop = true;
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        reader.join();
        QVERIFY(result.channels.isEmpty());
        // A requested stop prints nothing, so the pipe row expects an empty list, while the
        // refused device must leave its one error line.
        QCOMPARE(capture.lines(), line.isEmpty() ? QStringList() : QStringList{line});
    }

    // A line without end (a file of one huge line) is skipped as it is read, with bounded
    // memory; the lines after it count.
    void endless_line_is_skipped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("line.m3u"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "Lost" has a channel line but its address is the 40 MiB line. If any part of that line
        // were taken as an address, "Lost" would appear in the result; as the line is skipped up
        // to its end, the next channel line replaces the pending one.
        file.write("#EXTM3U\n#EXTINF:-1,Before\nhttp://s/0\n#EXTINF:-1,Lost\n");
        const QByteArray block(1024 * 1024, 'z');
        for (int i = 0; i < 40; ++i)
            file.write(block);
        file.write("\n#EXTINF:-1,After\nhttp://s/2\n");
        file.close();
        const QStringList got = flatten(m3u_parser::parse_m3u(path).channels);
        QCOMPARE(got, (QStringList{QStringLiteral("Before||Default||http://s/0"),
                                   QStringLiteral("After||Default||http://s/2")}));
    }

    // A stop request ends a file read between two pieces, silently.
    void stop_ends_file_read()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.m3u"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTINF:-1,A\nhttp://s/1\n");
        file.close();
        // Set before the read starts, so the outcome does not depend on timing.
        std::atomic<bool> stop{true};
        m3u_parser::ReadOptions options;
        options.stop = &stop;
        StdoutCapture capture;
        QVERIFY(m3u_parser::parse_m3u(path, options).channels.isEmpty());
        QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.text()));
        // Reading the same file again with the flag cleared proves that the empty result came from
        // the stop and not from the file.
        stop = false;
        QCOMPARE(m3u_parser::parse_m3u(path, options).channels.size(), 1);
    }

    void prefix_of_address_is_exact()
    {
        // "HTTP://" is no web address for the reader: it is taken as a (missing) file.
        StdoutCapture capture;
        // The message tells the two paths apart: an address taken for remote would fail with
        // "Error fetching remote playlist: " instead.
        const auto result = m3u_parser::parse_m3u(QStringLiteral("HTTP://127.0.0.1:1/x.m3u"));
        QVERIFY(result.channels.isEmpty());
        QVERIFY2(capture.text().startsWith(QLatin1String("Error reading local playlist: ")), qPrintable(capture.text()));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed while event-driven code still
// works. The moc output is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestM3uParser)
#include "test_m3u_parser.moc"
