/*
 * Checks the xtream functions that read an account answer, find an account in an address, build
 * addresses, and turn JSON answers into categories and channels. Most slots come in pairs: Qt Test
 * runs the slot ending in _data first to fill a table, then runs its partner once per row, which
 * fetches the columns by name and compares them with the result. Inputs are literals, and the
 * clock is passed in as a value. The state that outlives a row is the global i18n::CURRENT_LANG,
 * which the status test sets itself.
 */
#include "app/i18n.h"
#include "playlists/account_status.h"
#include "playlists/xtream.h"

#include <QTest>
#include <QUrl>

namespace {

// Used by maps_streams. The base address in maps_streams_data spells out the same host, user and
// password, so the two must change together.
const xtream::Account kAccount{QStringLiteral("http://h:8080"), QStringLiteral("u"), QStringLiteral("p")};

// "name|url|logo|group|tvg_id" per record.
QStringList flatten(const ChannelList& channels)
{
    // Gives each channel one comparable line in list order. An empty field leaves nothing between
    // its bars, so "b|...7.ts||Sport|" has neither logo nor tvg_id.
    QStringList out;
    for (const ChannelRecord& c : channels)
        out.append(QStringList{c.name, c.url, c.logo, c.group, c.tvg_id}.join(u'|'));
    return out;
}

// JSON fixtures written with apostrophes for readability.
QByteArray j(const char* text)
{
    // Every apostrophe is replaced, so a fixture passed through here cannot hold a literal one.
    return QByteArray(text).replace('\'', '"');
}

}  // namespace

class TestXtream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The account answer: numbers come as numbers or texts, dates as seconds or nothing.
    void reads_account_status_data()
    {
        // Each row must stream its values in this column order. The state travels as int, so rows
        // cast the enum, and the test casts the result the same way.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");     // in English
        QTest::addColumn<bool>("warning");

        using S = xtream::AccountStatus::State;
        // "now" is 2026-12-15 12:00 UTC; the dates are noon UTC so every zone sees that day.
        QTest::newRow("active, texts") << j("{'user_info':{'auth':1,'status':'Active','exp_date':'1798804800',"
                                            "'active_cons':'1','max_connections':'2','is_trial':'0'}}")
                                       << int(S::Active) << "Expires: 2027-01-01 · Connections: 1/2" << false;
        // An active count of 0 is shown as 0, while the next row, which has no count at all, shows
        // "?".
        QTest::newRow("active, numbers, trial") << j("{'user_info':{'auth':1,'status':'Active','exp_date':1798804800,"
                                                     "'active_cons':0,'max_connections':3,'is_trial':1}}")
                                                << int(S::Active) << "Expires: 2027-01-01 · Connections: 0/3 · Trial" << false;
        QTest::newRow("no end date") << j("{'user_info':{'auth':1,'status':'Active','exp_date':null,'max_connections':'1'}}")
                                     << int(S::Active) << "No expiry date · Connections: ?/1" << false;
        // The date outranks the server's word: 1600000000 is in September 2020, long before "now",
        // so the state is Expired although the status says Active.
        QTest::newRow("past date, server still says active")
            << j("{'user_info':{'auth':1,'status':'Active','exp_date':'1600000000','active_cons':'0','max_connections':'1'}}")
            << int(S::Expired) << "Account expired on 2020-09-13" << true;
        // An empty date is no date, so the status word alone decides, and the message leaves the
        // day out.
        QTest::newRow("server says expired") << j("{'user_info':{'auth':1,'status':'Expired','exp_date':''}}")
                                             << int(S::Expired) << "Account expired" << true;
        // The end date is still ahead here, so it is the status that makes the account inactive,
        // and the server's own word is passed on in brackets.
        QTest::newRow("banned") << j("{'user_info':{'auth':1,'status':'Banned','exp_date':'1798804800'}}")
                                << int(S::Inactive) << "Account not active (Banned)" << true;
        QTest::newRow("wrong password") << j("{'user_info':{'auth':0}}") << int(S::Rejected)
                                        << "Username or password rejected" << true;
        // Valid JSON of the wrong shape and text that is not JSON end alike: state Unknown and no
        // warning, because neither says anything about the account.
        QTest::newRow("a list, not an account") << j("[]") << int(S::Unknown) << "Account status unavailable" << false;
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << int(S::Unknown) << "Account status unavailable"
                                  << false;
    }

    void reads_account_status()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        QFETCH(bool, warning);
        // Set again for every row, because the end of this function leaves Vietnamese behind and
        // the expected texts are English.
        i18n::CURRENT_LANG = QStringLiteral("en");
        // A fixed time keeps the expired and active rows from changing their result as the real
        // date moves on.
        const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
        const xtream::AccountStatus status = xtream::read_account_status(answer, now);
        QTEST(int(status.state), "state");
        // Starts as the opposite of the expected value, so a call that does not write the flag
        // fails the comparison below instead of passing by luck.
        bool warned = !warning;
        QCOMPARE(xtream::account_status_text(status, &warned), text);
        QCOMPARE(warned, warning);
        // No later slot sets the language back, so in a full run the tests below, with their
        // "Default" and "Unknown Channel", run under "vi".
        i18n::CURRENT_LANG = QStringLiteral("vi");
        // Checks only that no "{}" placeholder is left unfilled in the Vietnamese text; the
        // wording itself is not compared.
        QVERIFY(!xtream::account_status_text(status).contains(QLatin1String("{}")));
    }

    void detects_accounts_data()
    {
        QTest::addColumn<QString>("url");
        // Rows without an account must stream QString() here. A plain "" becomes an empty but
        // non-null string, and the test would then expect an account.
        QTest::addColumn<QString>("host");  // null: no account
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<bool>("error");

        QTest::newRow("get.php query") << "http://h.tv:8080/get.php?username=alice&password=pw&output=ts"
                                       << "http://h.tv:8080" << "alice" << "pw" << false;
        // Query values are split first and decoded afterwards: "+" gives a blank and %26 gives "&"
        // inside the password, not a new key.
        QTest::newRow("query decoded") << "https://h.tv/get.php?username=a%40b+c&password=p%26q" << "https://h.tv"
                                       << "a@b c" << "p&q" << false;
        // Keys are decoded too, so user%6Eame counts as username. The blank for "+" must be made
        // before percent decoding, or a%2Bb would end as "a b" instead of "a+b".
        QTest::newRow("encoded plus and key") << "http://h/get.php?user%6Eame=a%2Bb&password=%C3%AA%3D" << "http://h"
                                              << "a+b" << "\u00ea=" << false;
        QTest::newRow("first value wins") << "http://h/x?username=a&username=b&password=p" << "http://h" << "a" << "p"
                                          << false;
        QTest::newRow("two path segments") << "http://h.tv:25461/alice/pw" << "http://h.tv:25461" << "alice" << "pw"
                                           << false;
        QTest::newRow("two segments, trailing slash and blanks") << "http://h/ alice /pw/" << "http://h" << "alice"
                                                                 << "pw" << false;
        // Unlike query values, path segments are not decoded: %20 and %2F stay in the account's
        // fields as they stand.
        QTest::newRow("two segments kept as written") << "http://h/al%20ice/p%2Fw" << "http://h" << "al%20ice"
                                                      << "p%2Fw" << false;
        // Three segments count as an account here because the first is get.php; the "three
        // segments" row below has none.
        QTest::newRow("get.php path") << "http://h/get.php/alice/pw" << "http://h" << "alice" << "pw" << false;
        // The query counts only when both values are filled. Otherwise both come from the path, so
        // the password "x" is dropped and not mixed with "alice".
        QTest::newRow("empty query value falls to path") << "http://h/alice/pw?username=&password=x" << "http://h"
                                                         << "alice" << "pw" << false;
        QTest::newRow("path overrides a lone query value") << "http://h/a/b?username=q" << "http://h" << "a" << "b"
                                                           << false;
        QTest::newRow("query only password") << "http://h/list.m3u?password=x" << QString() << "" << "" << false;
        QTest::newRow("one segment") << "http://h/playlist.m3u" << QString() << "" << "" << false;
        QTest::newRow("three segments") << "http://h/a/b/c.m3u" << QString() << "" << "" << false;
        // A playlist file on a web server in a folder is no account, whatever its extension.
        QTest::newRow("two segments naming a file") << "http://h/lists/tv.m3u" << QString() << "" << "" << false;
        QTest::newRow("public index") << "https://example.github.io/iptv/index.m3u" << QString() << "" << ""
                                      << false;
        QTest::newRow("m3u8 upper case") << "http://h/iptv/INDEX.M3U8" << QString() << "" << "" << false;
        QTest::newRow("txt") << "http://h/x/list.txt?dl=1" << QString() << "" << "" << false;
        // A dot alone does not make the last segment a file name: ".2024" passes as a password,
        // while .m3u, .m3u8 and .txt above do not.
        QTest::newRow("password with a dot") << "http://h/alice/pw.2024" << "http://h" << "alice" << "pw.2024"
                                             << false;
        QTest::newRow("no path") << "http://h" << QString() << "" << "" << false;
        // The query ends at "#", so it holds a username only, and the path has a single segment to
        // fall back on.
        QTest::newRow("fragment not part of query") << "http://h/get.php?username=a#password=b" << QString() << ""
                                                    << "" << false;
        QTest::newRow("user info kept in host") << "http://x:y@h/u/p" << "http://x:y@h" << "u" << "p" << false;
        // The only row with an error. An address that can be read but holds no account gives an
        // empty error and no account.
        QTest::newRow("broken ipv6 authority") << "http://[::1/u/p" << QString() << "" << "" << true;
        QTest::newRow("ipv6 authority") << "http://[::1]:8080/u/p" << "http://[::1]:8080" << "u" << "p" << false;
    }
    void detects_accounts()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(bool, error);
        const xtream::Detection d = xtream::detect_account(url);
        QCOMPARE(!d.error.isEmpty(), error);
        // Must come before the field checks: once this holds, an absent account means the row
        // expected none, and its user and pass columns are not compared.
        QCOMPARE(d.account.has_value(), !host.isNull());
        if (d.account) {
            QCOMPARE(d.account->host, host);
            QCOMPARE(d.account->username, user);
            QCOMPARE(d.account->password, pass);
        }
    }

    void builds_addresses()
    {
        // Everything outside the unreserved characters is percent-encoded (this changed from
        // "as typed": quotes and brackets in a password leaked into console lines raw).
        const xtream::Account plain{QStringLiteral("http://h:80"), QStringLiteral("bob.1_~-"), QStringLiteral("Pw!@x")};
        // The characters . _ ~ and - are unreserved and stay as they are, while "!" becomes %21
        // and "@" becomes %40.
        QCOMPARE(xtream::category_url(plain),
                 QStringLiteral("http://h:80/player_api.php?username=bob.1_~-&password=Pw%21%40x&action=get_live_categories"));
        QCOMPARE(xtream::streams_url(plain),
                 QStringLiteral("http://h:80/player_api.php?username=bob.1_~-&password=Pw%21%40x&action=get_live_streams"));
        QCOMPARE(xtream::stream_url(plain, QStringLiteral("42")), QStringLiteral("http://h:80/live/bob.1_~-/Pw%21%40x/42.ts"));
        QCOMPARE(xtream::guide_url(plain), QStringLiteral("http://h:80/xmltv.php?username=bob.1_~-&password=Pw%21%40x"));

        // The server reads the password it was given ("p&q" must not become "p" plus a stray
        // key "q"), and quotes or brackets never stand raw in an address.
        const xtream::Account odd{QStringLiteral("http://h:80"), QStringLiteral("a b"), QStringLiteral("p&q+%/#?'\"<>")};
        // A blank is written %20 and not "+", so the same encoding also fits the path of
        // stream_url, where "+" would stand for itself.
        QCOMPARE(xtream::category_url(odd),
                 QStringLiteral("http://h:80/player_api.php?username=a%20b&password=p%26q%2B%25%2F%23%3F%27%22%3C%3E"
                                "&action=get_live_categories"));
        // The "/" in the password must become %2F here, or the password would spread over two path
        // segments.
        QCOMPARE(xtream::stream_url(odd, QStringLiteral("42")),
                 QStringLiteral("http://h:80/live/a%20b/p%26q%2B%25%2F%23%3F%27%22%3C%3E/42.ts"));
        // Round trip: guide_url encodes and detect_account decodes, so a change to either side
        // that the other does not follow shows up here.
        const auto back = xtream::detect_account(xtream::guide_url(odd));
        QVERIFY(back.account);
        QCOMPARE(back.account->username, odd.username);
        QCOMPARE(back.account->password, odd.password);
    }

    // A stream id from the server is one path segment, whatever it holds: it can neither
    // climb out of the account's folder nor add a query or a fragment.
    void stream_id_is_one_segment_data()
    {
        // Holds raw JSON, quotes included, so that text and number ids can both be spliced into
        // the record.
        QTest::addColumn<QByteArray>("id_json");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("http://h:8080/live/u/p/");
        QTest::newRow("climbs up") << QByteArray("\"../../../admin\"") << base + "..%2F..%2F..%2Fadmin.ts";
        QTest::newRow("query") << QByteArray("\"1?x=y\"") << base + "1%3Fx%3Dy.ts";
        QTest::newRow("fragment") << QByteArray("\"1#frag\"") << base + "1%23frag.ts";
        // Dots are unreserved and stay raw. With the added ".ts" the segment reads "...ts", which
        // is no longer a step up.
        QTest::newRow("dot segment") << QByteArray("\"..\"") << base + "...ts";
        // Two layers of escaping: the C++ literal yields a doubled backslash in the JSON, which
        // stands for one backslash in the id, hence a single %5C.
        QTest::newRow("backslash and blank") << QByteArray("\"a\\\\b c\"") << base + "a%5Cb%20c.ts";
        QTest::newRow("number") << QByteArray("17") << base + "17.ts";
    }
    void stream_id_is_one_segment()
    {
        QFETCH(QByteArray, id_json);
        QFETCH(QString, expected);
        const xtream::Account account{QStringLiteral("http://h:8080"), QStringLiteral("u"), QStringLiteral("p")};
        const xtream::StreamResult r =
            xtream::map_streams("[{\"stream_id\":" + id_json + ",\"name\":\"x\"}]", account, {});
        QVERIFY(r.error.isEmpty());
        // Also guards the call to first() below, which needs a non-empty list.
        QCOMPARE(r.channels.size(), 1);
        const QString url = r.channels.first().url;
        QCOMPARE(url, expected);
        const QUrl parsed(url);
        QVERIFY(!parsed.hasQuery());
        QVERIFY(!parsed.hasFragment());
        // Four slashes are those of /live/u/p/id.ts. FullyEncoded is needed because the decoded
        // path would turn %2F back into "/", and "climbs up" would count seven.
        QCOMPARE(parsed.path(QUrl::FullyEncoded).count(u'/'), 4);
    }

    void maps_categories_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("entries");  // "id=name", sorted
        QTest::addColumn<bool>("error");
        QTest::newRow("text and number ids")
            << j("[{'category_id':'1','category_name':'News'},{'category_id':2,'category_name':'Sport'}]")
            << QStringList{"1=News", "2=Sport"} << false;
        QTest::newRow("missing or null name") << j("[{'category_id':'1'},{'category_id':'2','category_name':null}]")
                                              << QStringList{"1=Default", "2=Default"} << false;
        QTest::newRow("null id skipped") << j("[{'category_id':null,'category_name':'X'},{'category_id':'3','category_name':'Y'}]")
                                         << QStringList{"3=Y"} << false;
        // An answer that parses but is not an array gives no entries and no error; only text that
        // fails to parse, or a wrong element, sets one.
        QTest::newRow("object answer") << j("{'user_info':{'auth':0}}") << QStringList{} << false;
        QTest::newRow("bad json") << QByteArray("<html>") << QStringList{} << true;
        // Reading stops at the 5: "A" is kept, "B" is not reached, and the error is set. The
        // stream mapping differs and returns no channels in that case.
        QTest::newRow("non-object keeps what came before")
            << j("[{'category_id':'1','category_name':'A'},5,{'category_id':'2','category_name':'B'}]")
            << QStringList{"1=A"} << true;
        // A whole number written as a float loses its fraction, so 7.0 gives the key "7" and not
        // "7.0".
        QTest::newRow("integral float id") << j("[{'category_id':7.0,'category_name':'F'}]")
                                           << QStringList{"7=F"} << false;
    }
    void maps_categories()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, entries);
        QFETCH(bool, error);
        const xtream::CategoryResult r = xtream::map_categories(json);
        QStringList got;
        for (auto it = r.categories.cbegin(); it != r.categories.cend(); ++it)
            got.append(it.key() + u'=' + it.value());
        // Sorting makes the comparison independent of the map's iteration order, so the expected
        // lists must be written in sorted order.
        got.sort();
        QCOMPARE(got, entries);
        QCOMPARE(!r.error.isEmpty(), error);
    }

    void maps_streams_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<bool>("error");
        const QString base = QStringLiteral("http://h:8080/live/u/p/");
        // Id 12 stays ahead of 7: channels keep the order of the answer and are not sorted by id
        // or name.
        QTest::newRow("full record, array order")
            << j("[{'stream_id':12,'name':'VTV1','stream_icon':'http://l/1.png','category_id':'1','epg_channel_id':'vtv1.vn'}, {'stream_id':'7','name':'Kênh 2','category_id':2}]")
            << QStringList{"VTV1|" + base + "12.ts|http://l/1.png|News|vtv1.vn", "Kênh 2|" + base + "7.ts||Sport|"} << false;
        // The category id is brought to text before the lookup, so the number 1 finds the key "1".
        QTest::newRow("category id number vs text both match")
            << j("[{'stream_id':1,'name':'a','category_id':1},{'stream_id':2,'name':'b','category_id':'2'}]")
            << QStringList{"a|" + base + "1.ts||News|", "b|" + base + "2.ts||Sport|"} << false;
        QTest::newRow("unknown or null category") << j("[{'stream_id':1,'name':'a','category_id':'99'},{'stream_id':2,'name':'b','category_id':null},{'stream_id':3,'name':'c'}]")
                                                  << QStringList{"a|" + base + "1.ts||Default|", "b|" + base + "2.ts||Default|",
                                                                 "c|" + base + "3.ts||Default|"}
                                                  << false;
        QTest::newRow("nulls give defaults")
            << j("[{'stream_id':5,'name':null,'stream_icon':null,'epg_channel_id':null}]")
            << QStringList{"Unknown Channel|" + base + "5.ts||Default|"} << false;
        // The number 0 counts as no id, but the text "0" is a real one and gives 0.ts. Skipped
        // records set no error.
        QTest::newRow("unusable stream ids skipped")
            << j("[{'name':'missing'},{'stream_id':null,'name':'null'},{'stream_id':0,'name':'zero'}, {'stream_id':'','name':'empty'},{'stream_id':'0','name':'text zero'},{'stream_id':3,'name':'ok'}]")
            << QStringList{"text zero|" + base + "0.ts||Default|", "ok|" + base + "3.ts||Default|"} << false;
        QTest::newRow("object answer gives no channels")
            << j("{'user_info':{'auth':0,'status':'Expired'}}") << QStringList{} << false;
        QTest::newRow("empty array") << QByteArray("[]") << QStringList{} << false;
        QTest::newRow("not json") << QByteArray("#EXTM3U\n") << QStringList{} << true;
        // An empty body is an error, unlike "[]", which is a valid answer with no channels.
        QTest::newRow("empty body") << QByteArray() << QStringList{} << true;
        // An object or array in a plain field counts as missing: as an id it drops the record,
        // elsewhere the field gets its default.
        QTest::newRow("composite values read as missing")
            << j("[{'stream_id':{'a':1},'name':'obj id'},{'stream_id':[4],'name':'arr id'},"
                 "{'stream_id':8,'name':{'x':[1,{'y':2}]},'stream_icon':[],'category_id':{'id':1},'epg_channel_id':{}}]")
            << QStringList{"Unknown Channel|" + base + "8.ts||Default|"} << false;
        // The id is judged after the whole record is read: 0 then 9 keeps the channel as 9, while
        // 5 then null drops it.
        QTest::newRow("repeated key takes the last value")
            << j("[{'stream_id':0,'name':'a','stream_id':9,'name':'b'},{'stream_id':5,'stream_id':null}]")
            << QStringList{"b|" + base + "9.ts||Default|"} << false;
        // Only keys at the record's own level count, so the inner id 77 and name do not replace
        // the outer ones.
        QTest::newRow("other fields and nesting ignored")
            << j("[{'num':1,'extra':{'name':'inner','stream_id':77},'stream_id':2,'name':'outer','category_ids':[1,2]}]")
            << QStringList{"outer|" + base + "2.ts||Default|"} << false;
        // Numbers are turned into text, 3.0 as "3" and 1.5 as "1.5", but true is not and leaves
        // tvg_id empty.
        QTest::newRow("numbers in text fields")
            << j("[{'stream_id':3.0,'name':123,'stream_icon':1.5,'epg_channel_id':true}]")
            << QStringList{"123|" + base + "3.ts|1.5|Default|"} << false;
        // The array before the garbage is complete, yet its channel is not returned: a parse error
        // anywhere voids the whole list.
        QTest::newRow("trailing garbage") << QByteArray("[{\"stream_id\":1}] x") << QStringList{} << true;
        QTest::newRow("truncated") << QByteArray("[{\"stream_id\":1},{\"stream_id\":2") << QStringList{} << true;
        QTest::newRow("scalar answer") << QByteArray("42") << QStringList{} << false;
        QTest::newRow("array element in array") << j("[[{'stream_id':1}]]") << QStringList{} << true;
        QTest::newRow("element that is not an object")
            << j("[{'stream_id':1,'name':'a'},'oops']") << QStringList{} << true;
    }
    void maps_streams()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, channels);
        QFETCH(bool, error);
        // These keys give the group names expected in the rows; an id outside them, such as "99",
        // falls back to "Default".
        const xtream::CategoryMap categories{{QStringLiteral("1"), QStringLiteral("News")},
                                             {QStringLiteral("2"), QStringLiteral("Sport")}};
        const xtream::StreamResult r = xtream::map_streams(json, kAccount, categories);
        QCOMPARE(!r.error.isEmpty(), error);
        QCOMPARE(flatten(r.channels), channels);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include has to stay
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestXtream)
#include "test_xtream.moc"
