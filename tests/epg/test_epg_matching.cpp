// Matching playlist channels to guide channels, the in-memory guide snapshot and the
// schedule queries.

#include "epg_fixtures.h"
#include "stdout_capture.h"

#include "epg/epg_db.h"
#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"
#include "epg/guide_match.h"
#include "epg/guide_settings.h"

#include "app/config_manager.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace epgtest;
using epg_manager::get_schedule;

class TestEpgMatching : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tvg_id_with_rows_wins();
    void tvg_id_without_rows_falls_back_to_name();
    void matching_rules_data();
    void matching_rules();
    void evaluation_set_data();
    void evaluation_set();
    void match_kinds_data();
    void match_kinds();
    void display_names_come_from_the_import();
    void display_names_are_bounded();
    void misses_are_remembered_until_reset();
    void schedule_rows();
    void programme_on_air_data();
    void programme_on_air();
    void import_swaps_the_snapshot();
    void lookups_stay_in_memory();
    void first_lookup_builds_in_background();
    void tvg_shift_moves_the_guide_data();
    void tvg_shift_moves_the_guide();
    void manual_choice_wins_data();
    void manual_choice_wins();
    void manual_choice_survives_reload_and_restart();
    void address_offsets_move_on_air_data();
    void address_offsets_move_on_air();
    void database_without_sources_stays_readable();
    void whole_list_matched_ahead();

private:
    // A fresh guide database holding one programme for each given guide id.
    static void guide_with_ids(GuideDir& g, const QStringList& ids)
    {
        QVERIFY(epg_manager::init_db());
        Db db(g.db_file());
        for (const QString& id : ids)
            QVERIFY(db.insert(id, now_s() - 60, now_s() + 3600, "on " + id));
        QVERIFY(epg_manager::detail::publish_snapshot());
    }
    // The guide id a channel was matched to, read back through its programme's title.
    static QString matched(const QString& tvg_id, const QString& name)
    {
        const auto rows = get_schedule(tvg_id, name);
        return rows.isEmpty() ? QString() : rows.first().title.mid(3);
    }
};

void TestEpgMatching::initTestCase()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void TestEpgMatching::tvg_id_with_rows_wins()
{
    GuideDir g;
    guide_with_ids(g, {"vtv1.vn", "hbo"});
    QCOMPARE(matched("vtv1.vn", "HBO"), QStringLiteral("vtv1.vn"));
    // Case is ignored once no id is equal.
    QCOMPARE(matched("VTV1.VN", "HBO"), QStringLiteral("vtv1.vn"));
}

void TestEpgMatching::tvg_id_without_rows_falls_back_to_name()
{
    GuideDir g;
    guide_with_ids(g, {"vtv3.vn"});
    // (Not "missing.id": that is an Indonesian channel's id, which a Vietnamese channel
    // is not.)
    QCOMPARE(matched("missing-id", "VTV3 HD"), QStringLiteral("vtv3.vn"));
    // The answer serves until the next snapshot: rows that appear for the tvg-id later do
    // not change it before then.
    {
        Db db(g.db_file());
        QVERIFY(db.insert("missing-id", now_s() - 60, now_s() + 60, "on missing-id"));
    }
    QCOMPARE(matched("missing-id", "VTV3 HD"), QStringLiteral("vtv3.vn"));
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(matched("missing-id", "VTV3 HD"), QStringLiteral("missing-id"));
}

// Each rule both ways, against a small guide: "id=display name|display name".
void TestEpgMatching::matching_rules_data()
{
    QTest::addColumn<QStringList>("guide");
    QTest::addColumn<QString>("tvg_id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // guide id, "" = no match

    const QStringList std_guide = {
        "1=Astro Ria", "12-omsk=12 канал Омск", "BBCOne.uk=BBC One", "FRA3.kazer.org=France 3",
        "UK_RT_2667=BBC Four", "Sport1.xx=Sport 1", "Sport10.xx=Sport 10", "FoxNewsChannel.us=Fox News Channel",
        "Belarus2.by=Беларусь 2", "CCTV5.cn=CCTV-5 体育", "TV5.fr@SD=TV5Monde", "TV5.fr@HD=TV5Monde HD",
        "NewsA.a=World News", "NewsB.b=Word News", "SkyNews.uk=Sky News", "TF1.fr=TF1", "ITV1.uk=ITV 1"};

    QTest::newRow("exact tvg-id, whatever the name") << std_guide << "BBCOne.uk" << "France 3" << "BBCOne.uk";
    QTest::newRow("unknown tvg-id falls to the name") << std_guide << "bbc1.other" << "BBC One" << "BBCOne.uk";
    QTest::newRow("tvg-id in other case") << std_guide << "bbcone.UK" << "" << "BBCOne.uk";
    QTest::newRow("feed on the playlist side") << std_guide << "BBCOne.uk@HD" << "" << "BBCOne.uk";
    QTest::newRow("feed on the guide side") << std_guide << "tv5.fr" << "" << "";
    QTest::newRow("the playlist's own feed among several") << std_guide << "TV5.fr@hd" << "" << "TV5.fr@HD";
    QTest::newRow("display name, folded") << std_guide << "" << "bbc  one" << "BBCOne.uk";
    QTest::newRow("display name where the id says nothing") << std_guide << "" << "France 3" << "FRA3.kazer.org";
    QTest::newRow("display name of a code id") << std_guide << "" << "BBC Four HD" << "UK_RT_2667";
    QTest::newRow("quality and resolution words") << std_guide << "" << "Fox News Channel (144p)" << "FoxNewsChannel.us";
    QTest::newRow("bracketed note") << std_guide << "" << "TF1 [Geo-blocked]" << "TF1.fr";
    QTest::newRow("country tag") << std_guide << "" << "UK: BBC One FHD" << "BBCOne.uk";
    QTest::newRow("id without its country suffix") << std_guide << "" << "Sport 1" << "Sport1.xx";
    QTest::newRow("numbered: 1 is not 10") << std_guide << "" << "Sport 10 HD" << "Sport10.xx";
    QTest::newRow("numbered: a number the guide lacks") << std_guide << "" << "Sport 2" << "";
    QTest::newRow("ITV 1 never lands on the id 1") << std_guide << "" << "ITV 1 HD" << "ITV1.uk";
    QTest::newRow("TF1 never lands on the id 1") << std_guide << "" << "TF1 HD" << "TF1.fr";
    QTest::newRow("digits alone match no id") << std_guide << "" << "1" << "";
    QTest::newRow("digits alone match no id by containment") << std_guide << "" << "12" << "";
    QTest::newRow("other script keeps its letters") << std_guide << "" << "Беларусь 2 HD" << "Belarus2.by";
    QTest::newRow("other script: another number") << std_guide << "" << "Беларусь 3" << "";
    QTest::newRow("CJK display name") << std_guide << "" << "CCTV-5 体育 1080p" << "CCTV5.cn";
    QTest::newRow("name inside a display name") << std_guide << "" << "Fox News" << "FoxNewsChannel.us";
    QTest::newRow("display name inside a name with a country") << std_guide << "" << "Sky News UK" << "SkyNews.uk";
    QTest::newRow("sister channel is not the channel") << std_guide << "" << "Sky News Arabia" << "";
    QTest::newRow("shorter text under four letters") << std_guide << "" << "Fox" << "";
    QTest::newRow("a word of a longer name is not the channel") << std_guide << "" << "News" << "";
    QTest::newRow("closest length wins") << QStringList{"a.x=Fox News", "b.x=Fox News Channel"} << ""
                                         << "Fox News Channel USA" << "b.x";
    QTest::newRow("closest length wins, other way") << QStringList{"a.x=Sport Plus Channel", "b.x=Sport Plus Europe TV"}
                                                    << "" << "Sport+" << "a.x";
    QTest::newRow("equal length, different channels") << QStringList{"a.x=Sport Plus UK", "b.x=Sport Plus US"} << ""
                                                      << "Sport+" << "";
    QTest::newRow("same folded name twice is a miss") << QStringList{"a.x=Arte", "b.x=ARTE"} << "" << "Arte" << "";
    QTest::newRow("diacritics folded") << QStringList{"hn1.vn=Hà Nội 1"} << "" << "Ha Noi 1" << "hn1.vn";
    QTest::newRow("Greek keeps its letters") << QStringList{"skai.gr=ΣΚΑΪ"} << "" << "Σκαι HD" << "skai.gr";
    QTest::newRow("nothing alike") << std_guide << "" << "Arte" << "";

    // Several guides of different publishers together: each class of mistake both ways.
    const QStringList mixed = {
        "1=Thai PBS", "5=Channel 5", "Channel5.uk=Channel 5", "news-int=World News",
        "news-am=World News (Americas)", "I101.json.schedulesdirect.org=CTV", "4gtv-040=中視|CTV HD",
        "RTL2.fr=RTL9", "ant1europe.gr=ANT1 Europe", "aljazeera-en=Al Jazeera English", "BBCOne.uk=BBC One",
        "Channel4.uk=Channel 4", "I202.labs.zap2it.com=13 KXYZ|CBS Springfield (KXYZ)", "SkySports.uk=Sky Sports",
        "cnn=CNN|CNN (Cable News Network)", "dr1=DR1", "k6=Kanal 6"};
    QTest::newRow("note: the feed without note") << mixed << "" << "World News" << "news-int";
    QTest::newRow("note: the feed with its note") << mixed << "" << "World News (Americas)" << "news-am";
    QTest::newRow("note: written as a word") << mixed << "" << "World News Americas" << "news-am";
    QTest::newRow("note: another region is a veto") << mixed << "" << "World News (Europe)" << "";
    QTest::newRow("country: the playlist's country") << mixed << "Chan5.th" << "Channel 5" << "5";
    QTest::newRow("country: the guide's country") << mixed << "Channel5HD.uk" << "Channel 5" << "Channel5.uk";
    QTest::newRow("country: none of them") << mixed << "Channel4.sg" << "Channel 4" << "";
    QTest::newRow("country: not a listings channel") << mixed << "CTV.tw" << "CTV" << "4gtv-040";
    QTest::newRow("country: a listings channel") << mixed << "CTV.ca" << "CTV" << "I101.json.schedulesdirect.org";
    QTest::newRow("short id: names agree") << mixed << "1" << "Thai PBS HD" << "1";
    QTest::newRow("short id: names differ") << mixed << "1" << "VTV1" << "";
    QTest::newRow("short id: another number") << mixed << "k6" << "Kanal 5" << "";
    QTest::newRow("short id: a short name") << mixed << "dr1" << "DR 1" << "dr1";
    QTest::newRow("id against display name: the name") << mixed << "" << "RTL 9" << "RTL2.fr";
    QTest::newRow("id against display name: the id") << mixed << "" << "RTL 2" << "";
    QTest::newRow("feed: a regional feed is not the channel") << mixed << "" << "ANT1" << "";
    QTest::newRow("feed: the feed itself") << mixed << "" << "ANT1 Europe HD" << "ant1europe.gr";
    QTest::newRow("tvg-id against display names") << mixed << "AlJazeeraEnglish.qa" << "AJE" << "aljazeera-en";
    QTest::newRow("tvg-id against display names: number") << mixed << "bbc1.uk" << "BBC1 HD" << "BBCOne.uk";
    QTest::newRow("listing: channel number dropped") << mixed << "" << "KXYZ" << "I202.labs.zap2it.com";
    QTest::newRow("listing: as the listing writes it") << mixed << "" << "13 KXYZ" << "I202.labs.zap2it.com";
    QTest::newRow("number word") << mixed << "" << "Channel Four" << "Channel4.uk";
    QTest::newRow("number word: another number") << mixed << "" << "BBC Two" << "";
    QTest::newRow("call sign in the tvg-id") << mixed << "KXYZ.us" << "CBS 13" << "I202.labs.zap2it.com";
    QTest::newRow("call sign among the words") << mixed << "" << "CBS 13 KXYZ Springfield" << "I202.labs.zap2it.com";
    QTest::newRow("call sign of another country") << mixed << "KXYZ.au" << "CBS Springfield" << "";
    QTest::newRow("joined words") << mixed << "" << "AlJazeera English" << "aljazeera-en";
    QTest::newRow("split words") << mixed << "" << "SkySports HD" << "SkySports.uk";
    QTest::newRow("joined words: a sister channel") << mixed << "" << "SkySports News" << "";
    QTest::newRow("a note that spells the name out") << mixed << "" << "CNN" << "cnn";
}

void TestEpgMatching::matching_rules()
{
    QFETCH(QStringList, guide);
    QFETCH(QString, tvg_id);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QList<epg_manager::GuideChannel> channels;
    for (const QString& line : guide) {
        const QStringList parts = line.split(u'=');
        channels.append({parts[0], parts[1].split(u'|')});
    }
    const epg_manager::GuideIndex index(channels);
    const int c = index.match(tvg_id, QString(), name);
    QCOMPARE(c < 0 ? QString() : index.channels().at(c).id, expected);
    // The tvg-name is evidence of the same rank as the name.
    if (tvg_id.isEmpty()) {
        const int by_tvg_name = index.match(QString(), name, QStringLiteral("Unrelated Words"));
        QCOMPARE(by_tvg_name < 0 ? QString() : index.channels().at(by_tvg_name).id, expected);
    }
}

// Precision (matches that are right) and recall (right channels matched) over evaluation
// sets of realistic channels and guide channels of many countries: one guide, and twelve
// guides of different publishers loaded together (made by data/make_multi_guide.py).
void TestEpgMatching::evaluation_set_data()
{
    QTest::addColumn<QString>("guide_file");
    QTest::addColumn<QString>("pairs_file");
    QTest::addColumn<int>("min_pairs");
    QTest::newRow("one guide") << "matching_guide.tsv" << "matching_pairs.tsv" << 300;
    QTest::newRow("several guides") << "multi_guide.tsv" << "multi_guide_pairs.tsv" << 1000;
}

void TestEpgMatching::evaluation_set()
{
    QFETCH(QString, guide_file);
    QFETCH(QString, pairs_file);
    QFETCH(int, min_pairs);
    auto read = [](const QString& name) {
        QFile f(QStringLiteral(V9X_TEST_DATA_DIR "/") + name);
        QList<QStringList> rows;
        if (!f.open(QIODevice::ReadOnly))
            return rows;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                rows.append(QString::fromUtf8(line).split(u'\t'));
        }
        return rows;
    };
    QList<epg_manager::GuideChannel> channels;
    for (const QStringList& row : read(guide_file))
        channels.append({row.first(), row.mid(1)});
    const QList<QStringList> pairs = read(pairs_file);
    QVERIFY(channels.size() >= 100);
    QVERIFY(pairs.size() >= min_pairs);

    const epg_manager::GuideIndex index(channels);
    int matched = 0, right = 0, with_answer = 0;
    QStringList wrong, missed;
    for (const QStringList& p : pairs) {
        const int c = index.match(p[0], QString(), p[1]);
        const QString got = c < 0 ? QString() : index.channels().at(c).id;
        with_answer += !p[2].isEmpty();
        if (c < 0) {
            if (!p[2].isEmpty())
                missed.append(QStringLiteral("%1 | %2 (right: %3)").arg(p[0], p[1], p[2]));
            continue;
        }
        ++matched;
        if (got == p[2])
            ++right;
        else
            wrong.append(QStringLiteral("%1 | %2 -> %3 (right: %4)").arg(p[0], p[1], got, p[2]));
    }
    const double precision = matched ? double(right) / matched : 0;
    const double recall = with_answer ? double(right) / with_answer : 0;
    qInfo("evaluation: %lld pairs, precision %.1f %% (%d of %d), recall %.1f %% (%d of %d)", qlonglong(pairs.size()),
          precision * 100, right, matched, recall * 100, right, with_answer);
    for (const QString& w : wrong)
        qInfo("wrong: %s", qPrintable(w));
    for (const QString& m : missed)
        qInfo("missed: %s", qPrintable(m));
    QVERIFY2(precision >= 0.97, qPrintable(wrong.join('\n')));
    QVERIFY(recall >= 0.90);
}

// Why a channel got its guide channel: the reason the dialog and the rows show.
void TestEpgMatching::match_kinds_data()
{
    QTest::addColumn<QString>("tvg_id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("kind");
    const int by_id = int(epg_manager::MatchKind::tvg_id);
    const int by_name = int(epg_manager::MatchKind::name);
    const int similar = int(epg_manager::MatchKind::similar_name);
    QTest::newRow("exact tvg-id") << "BBCOne.uk" << "" << "BBCOne.uk" << by_id;
    QTest::newRow("tvg-id in another case") << "bbcone.UK@HD" << "" << "BBCOne.uk" << by_id;
    QTest::newRow("display name") << "" << "BBC One HD" << "BBCOne.uk" << by_name;
    QTest::newRow("number word") << "" << "BBC 1" << "BBCOne.uk" << by_name;
    QTest::newRow("tvg-id's name part") << "bbc1.uk" << "" << "BBCOne.uk" << by_name;
    QTest::newRow("call sign") << "KTVT.us" << "Dallas" << "I10234.json.schedulesdirect.org" << by_name;
    QTest::newRow("name inside a display name") << "" << "Fox News" << "FoxNewsChannel.us" << similar;
    QTest::newRow("a descriptive note on one side") << "" << "Thai PBS (Public Broadcasting)" << "1" << similar;
    QTest::newRow("nothing") << "" << "Arte" << "" << int(epg_manager::MatchKind::none);
}

void TestEpgMatching::match_kinds()
{
    QFETCH(QString, tvg_id);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(int, kind);
    const epg_manager::GuideIndex index({{"BBCOne.uk", {"BBC One"}},
                                         {"FoxNewsChannel.us", {"Fox News Channel"}},
                                         {"1", {"Thai PBS"}},
                                         {"I10234.json.schedulesdirect.org", {"11 KTVT", "CBS Dallas (KTVT)"}}});
    const epg_manager::GuideMatch m = index.find(tvg_id, QString(), name);
    QCOMPARE(m.channel < 0 ? QString() : index.channels().at(m.channel).id, expected);
    QCOMPARE(int(m.kind), kind);
}

// The guide's own channel names, read by the import, match channels whose ids say nothing.
void TestEpgMatching::display_names_come_from_the_import()
{
    GuideDir g;
    QByteArray doc = xmltv(run_of("UK_RT_2667", now_s() - 600, 3, "Four"));
    doc.replace("<display-name>UK_RT_2667</display-name>",
                "<display-name lang=\"en\">\n  BBC Four\n</display-name><display-name>BBC 4</display-name>"
                "<icon src=\"x.png\"/>");
    doc.replace("<tv generator-info-name=\"test\">",
                "<tv generator-info-name=\"test\"><channel id=\"FRA3.kazer.org\"><display-name>France 3</display-name>"
                "</channel>");
    QVERIFY(g.write_cache("cache_0.xml", doc));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.scalar("SELECT group_concat(display_name, '|') FROM (SELECT display_name FROM guide_channels "
                       "WHERE channel_id = 'UK_RT_2667' ORDER BY rowid)"),
             QStringLiteral("BBC Four|BBC 4"));
    QCOMPARE(db.scalar("SELECT count(*) FROM guide_channels WHERE channel_id = 'FRA3.kazer.org'"), QStringLiteral("1"));
    const auto now = epg_manager::get_current_program(QString(), "BBC Four HD");
    QVERIFY(now);
    QCOMPARE(now->title, QStringLiteral("Four 0"));
    QCOMPARE(get_schedule(QString(), "BBC 4").size(), 3);
    // A listed channel without programmes is matched, with nothing to show.
    QVERIFY(get_schedule(QString(), "France 3").isEmpty());
}

// A channel of a hostile guide with a huge number of names keeps the first 32 at import,
// and a database written before that bound is read with the same bound (linear time).
void TestEpgMatching::display_names_are_bounded()
{
    GuideDir g;
    QByteArray names;
    for (int i = 0; i < 100000; ++i)
        names += "<display-name>Name " + QByteArray::number(i) + "</display-name>";
    QByteArray doc = xmltv(run_of("UK_RT_2667", now_s() - 600, 3, "Four"));
    doc.replace("<display-name>UK_RT_2667</display-name>", "<display-name>BBC Four</display-name>" + names);
    QVERIFY(g.write_cache("cache_0.xml", doc));
    QVERIFY(epg_manager::load_epg_cache());
    {
        Db db(g.db_file());
        QCOMPARE(db.scalar("SELECT count(*) FROM guide_channels WHERE channel_id = 'UK_RT_2667'"), QStringLiteral("32"));
        QVERIFY(db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                        "INSERT INTO guide_channels (channel_id, display_name) SELECT 'UK_RT_2667', 'Old ' || i FROM n"));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(get_schedule(QString(), "BBC Four").size(), 3);
    QCOMPARE(get_schedule(QString(), "Name 30").size(), 3);
    QVERIFY(get_schedule(QString(), "Old 5").isEmpty());
}

void TestEpgMatching::misses_are_remembered_until_reset()
{
    GuideDir g;
    guide_with_ids(g, {"bbc"});
    QCOMPARE(matched(QString(), "Arte"), QString());
    QCOMPARE(matched(QString(), QString::fromUtf8("Первый")), QString());
    {
        Db db(g.db_file());
        QVERIFY(db.insert("arte", now_s() - 60, now_s() + 60, "on arte"));
    }
    QCOMPARE(matched(QString(), "Arte"), QString());
    QVERIFY(!epg_manager::get_current_program(QString(), "Arte"));
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(matched(QString(), "Arte"), QStringLiteral("arte"));
    QVERIFY(epg_manager::get_current_program(QString(), "Arte"));

    // A cache load that loaded a file publishes a new snapshot too.
    QCOMPARE(matched(QString(), "ITV News"), QString());
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("itv.news", now_s() - 60, 2))));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(get_schedule(QString(), "ITV News").size(), 2);
}

void TestEpgMatching::schedule_rows()
{
    GuideDir g;
    QVERIFY(epg_manager::init_db());
    const qint64 t0 = 1893456000;  // 2030-01-01T00:00:00Z
    {
        Db db(g.db_file());
        QVERIFY(db.insert("c", t0 + 7200, t0 + 9000, "third"));
        QVERIFY(db.insert("c", t0, t0 + 3600, "first"));
        QVERIFY(db.insert("c", t0 + 3600, t0 + 7200, "second"));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) "
                                       "VALUES ('c', %1, %2, NULL, NULL), ('c', %3, %4, '', 'd')")
                            .arg(t0 + 9000).arg(t0 + 9900).arg(t0 + 9900).arg(t0 + 10800)));
        QVERIFY(db.insert("other", t0, t0 + 3600));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    const auto rows = get_schedule("c", "C");
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0].title, QStringLiteral("first"));
    QCOMPARE(rows[1].title, QStringLiteral("second"));
    QCOMPARE(rows[2].title, QStringLiteral("third"));
    // Local time (Berlin, UTC+1 in winter), carrying its offset.
    QCOMPARE(rows[0].start.timeSpec(), Qt::LocalTime);
    QCOMPARE(rows[0].start.time(), QTime(1, 0));
    QCOMPARE(rows[0].start.offsetFromUtc(), 3600);
    QCOMPARE(rows[0].stop.toSecsSinceEpoch(), t0 + 3600);
    QVERIFY(rows[3].title.isNull());
    QVERIFY(rows[3].desc.isNull());
    QVERIFY(!rows[4].title.isNull());
    QVERIFY(rows[4].title.isEmpty());
    QCOMPARE(rows[4].desc, QStringLiteral("d"));
    QCOMPARE(rows[0].desc, QString(""));
    QVERIFY(!rows[0].desc.isNull());
}

void TestEpgMatching::programme_on_air_data()
{
    QTest::addColumn<qint64>("now_ms");   // relative to the guide's first start
    QTest::addColumn<QString>("title");  // "" = none on air

    // first [0, 1800], second [1800, 3600], long [600, 7200], gap, last [9000, 9900]
    QTest::newRow("before everything") << qint64(-1) << "";
    QTest::newRow("start is inclusive") << qint64(0) << "first";
    QTest::newRow("where one stops and the next starts") << qint64(1800 * 1000) << "first";
    QTest::newRow("just after the change") << qint64(1800 * 1000 + 1) << "long";
    QTest::newRow("earlier start wins when overlapping") << qint64(1000 * 1000) << "first";
    QTest::newRow("stop is inclusive") << qint64(7200 * 1000) << "long";
    QTest::newRow("in a gap") << qint64(7200 * 1000 + 1) << "";
    QTest::newRow("last programme") << qint64(9900 * 1000) << "last";
    QTest::newRow("after everything") << qint64(9900 * 1000 + 1) << "";
}

void TestEpgMatching::programme_on_air()
{
    QFETCH(qint64, now_ms);
    QFETCH(QString, title);
    GuideDir g;
    QVERIFY(epg_manager::init_db());
    const qint64 t0 = 1893456000;
    {
        Db db(g.db_file());
        QVERIFY(db.insert("c", t0, t0 + 1800, "first"));
        QVERIFY(db.insert("c", t0 + 1800, t0 + 3600, "second"));
        QVERIFY(db.insert("c", t0 + 600, t0 + 7200, "long"));
        QVERIFY(db.insert("c", t0 + 9000, t0 + 9900, "last"));
    }
    QVERIFY(epg_manager::detail::publish_snapshot(t0));
    // Twice: once while matching, once from the remembered match.
    for (int i = 0; i < 2; ++i) {
        const auto p = epg_manager::detail::current_program_at("c", "C", t0 * 1000 + now_ms);
        QCOMPARE(p ? p->title : QString(), title);
    }
}

// After an import the rows read the new guide without any reset or reload of their own.
void TestEpgMatching::import_swaps_the_snapshot()
{
    GuideDir g;
    const qint64 t0 = now_s() - 600;
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 4, "Old"))));
    QVERIFY(epg_manager::load_epg_cache());
    const auto before = epg_manager::detail::current_snapshot();
    QCOMPARE(epg_manager::get_current_program("vtv1", "VTV1")->title, QStringLiteral("Old 0"));
    QVERIFY(!epg_manager::get_current_program(QString(), "HTV7"));

    QByteArray doc = xmltv(run_of("vtv1", t0, 4, "New") + run_of("htv7", t0, 2, "Seven"));
    QVERIFY(g.write_cache("cache_0.xml", doc));
    QVERIFY(epg_manager::load_epg_cache());
    // Stored rows are kept (first wins); the new channel and its match arrive.
    QCOMPARE(epg_manager::get_current_program("vtv1", "VTV1")->title, QStringLiteral("Old 0"));
    QCOMPARE(epg_manager::get_current_program(QString(), "HTV7")->title, QStringLiteral("Seven 0"));
    // The old snapshot is untouched for whoever still holds it.
    QVERIFY(before != epg_manager::detail::current_snapshot());
    QCOMPARE(before->index.channels().size(), 1);
}

// Rows ask for the programme on air of every channel they show: that is answered from
// memory, without a single database connection.
void TestEpgMatching::lookups_stay_in_memory()
{
    GuideDir g;
    QList<Prog> progs;
    for (int c = 0; c < 50; ++c)
        progs += run_of(QStringLiteral("ch%1.vn").arg(c), now_s() - 900, 3, QStringLiteral("C%1").arg(c));
    QVERIFY(g.write_cache("cache_0.xml", xmltv(progs)));
    QVERIFY(epg_manager::load_epg_cache());

    const unsigned long long opened = epg_manager::connections_opened();
    int on_air = 0;
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < 150; ++c) {
            const auto p = epg_manager::get_current_program(QStringLiteral("ch%1.vn").arg(c), QStringLiteral("Kênh %1").arg(c));
            on_air += p.has_value();
        }
    }
    QCOMPARE(on_air, 100);
    QCOMPARE(epg_manager::connections_opened(), opened);
    // A channel's whole schedule is one query of its own.
    QCOMPARE(get_schedule("ch7.vn", "Kênh 7").size(), 3);
    QCOMPARE(epg_manager::connections_opened(), opened + 1);
}

// With no snapshot yet (start, or after a reset) a lookup answers nothing at once and the
// snapshot arrives from the background with a notice.
void TestEpgMatching::first_lookup_builds_in_background()
{
    GuideDir g;
    guide_with_ids(g, {"vtv1.vn"});
    epg_manager::clear_epg_channels_cache();
    QSignalSpy published(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::published);
    QVERIFY(!epg_manager::get_current_program("vtv1.vn", "VTV1"));
    QVERIFY(published.wait(30000));
    QVERIFY(epg_manager::get_current_program("vtv1.vn", "VTV1"));
    QCOMPARE(published.size(), 1);
}

void TestEpgMatching::tvg_shift_moves_the_guide_data()
{
    QTest::addColumn<double>("shift");
    QTest::addColumn<QString>("title");
    QTest::newRow("none") << 0.0 << "Show 6";
    QTest::newRow("one hour later") << 1.0 << "Show 4";
    QTest::newRow("half an hour") << 0.5 << "Show 5";
    QTest::newRow("earlier, fractional") << -1.5 << "Show 9";
}

// A channel's tvg-shift moves its programmes in the schedule and in what is on air; the
// stored times stay as the guide gave them. Its tvg-name is evidence for the match.
void TestEpgMatching::tvg_shift_moves_the_guide()
{
    QFETCH(double, shift);
    QFETCH(QString, title);
    GuideDir g;
    const qint64 first = now_s() - 3 * 3600 - 900;  // now is in the middle of Show 6
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("guide.one", first, 12))));
    QVERIFY(epg_manager::load_epg_cache());

    ChannelRecord channel;
    channel.name = QStringLiteral("Unrelated Name");
    channel.tvg_name = QStringLiteral("guide.one");
    channel.tvg_shift = shift;
    epg_manager::set_playlist_channels({channel});
    const auto now = epg_manager::get_current_program(channel.tvg_id, channel.name);
    QVERIFY(now);
    QCOMPARE(now->title, title);
    const qint64 shift_s = qRound64(shift * 3600);
    const int index = title.mid(5).toInt();
    QCOMPARE(now->start.toSecsSinceEpoch(), first + index * 1800 + shift_s);
    const auto schedule = get_schedule(channel.tvg_id, channel.name);
    QCOMPARE(schedule.size(), 12);
    QCOMPARE(schedule.first().start.toSecsSinceEpoch(), first + shift_s);
    Db db(g.db_file());
    QCOMPARE(db.scalar("SELECT min(start_time) FROM programmes").toLongLong(), first);

    // Another playlist without the hints: the channel is no longer matched by its tvg-name.
    epg_manager::set_playlist_channels({});
    QVERIFY(!epg_manager::get_current_program(channel.tvg_id, channel.name));
}

void TestEpgMatching::manual_choice_wins_data()
{
    QTest::addColumn<QString>("tvg_id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("choice");    // guide id; "" = no guide
    QTest::addColumn<QString>("expected");  // guide id shown; "" = none

    QTest::newRow("over an exact tvg-id") << "vtv1.vn" << "VTV1" << "hbo.us" << "hbo.us";
    QTest::newRow("over a name match") << "" << "VTV1 HD" << "hbo.us" << "hbo.us";
    QTest::newRow("for a channel with no automatic match") << "" << "Kênh Riêng" << "vtv1.vn" << "vtv1.vn";
    QTest::newRow("no guide over an exact tvg-id") << "vtv1.vn" << "VTV1" << "" << "";
    QTest::newRow("no guide over a name match") << "" << "HBO" << "" << "";
    QTest::newRow("an id the guide lacks shows nothing") << "vtv1.vn" << "VTV1" << "gone.id" << "";
}

// A guide channel chosen by hand, or "No guide", wins over every automatic rule for that
// channel (tvg-id and name) only; forgetting it brings the automatic match back.
void TestEpgMatching::manual_choice_wins()
{
    QFETCH(QString, tvg_id);
    QFETCH(QString, name);
    QFETCH(QString, choice);
    QFETCH(QString, expected);
    GuideDir g;
    epg_manager::reload_guide_settings();
    guide_with_ids(g, {"vtv1.vn", "hbo.us"});
    const QString automatic = matched(tvg_id, name);

    QVERIFY(epg_manager::set_guide_choice(tvg_id, name, epg_manager::GuideChoice{choice}));
    QCOMPARE(matched(tvg_id, name), expected);
    QCOMPARE(epg_manager::matched_guide_id(tvg_id, name), expected);
    const auto now = epg_manager::get_current_program(tvg_id, name);
    QCOMPARE(now ? now->title.mid(3) : QString(), expected);
    // Another channel with the same name but its own tvg-id keeps its automatic match.
    QCOMPARE(matched(QStringLiteral("hbo.us"), name), QStringLiteral("hbo.us"));

    QVERIFY(epg_manager::set_guide_choice(tvg_id, name, std::nullopt));
    QCOMPARE(matched(tvg_id, name), automatic);
}

// The choice lives in config.json beside the user's other settings, whose keys keep their
// order; it holds across a playlist reload, a new guide and a restart (memory read anew).
void TestEpgMatching::manual_choice_survives_reload_and_restart()
{
    GuideDir g;
    AppConfig config = config_manager::default_config();
    config["language"] = "en";
    config["epg_url"] = "http://127.0.0.1:1/guide.xml";
    QVERIFY(config_manager::save_config(config));
    epg_manager::reload_guide_settings();
    guide_with_ids(g, {"vtv1.vn", "hbo.us"});

    ChannelRecord channel;
    channel.name = QStringLiteral("VTV1 HD");
    channel.tvg_id = QStringLiteral("vtv1.vn");
    epg_manager::set_playlist_channels({channel});
    QVERIFY(epg_manager::set_guide_choice(channel.tvg_id, channel.name, epg_manager::GuideChoice{"hbo.us"}));
    QVERIFY(epg_manager::set_guide_choice("", "Other", epg_manager::GuideChoice{""}));

    const AppConfig stored = config_manager::load_config();
    QStringList keys;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    QCOMPARE(keys, QStringList({"playlists", "favorites", "history", "active_playlist_url", "language", "epg_url",
                                "epg_mappings"}));
    QCOMPARE(stored["epg_mappings"].size(), std::size_t(2));

    // Reload of the playlist, then a new guide.
    epg_manager::set_playlist_channels({channel});
    QCOMPARE(matched(channel.tvg_id, channel.name), QStringLiteral("hbo.us"));
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(matched(channel.tvg_id, channel.name), QStringLiteral("hbo.us"));
    // Restart: the choices come from the file alone.
    epg_manager::reload_guide_settings();
    epg_manager::clear_epg_channels_cache();
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(matched(channel.tvg_id, channel.name), QStringLiteral("hbo.us"));
    QVERIFY(epg_manager::guide_choice("", "Other")->no_guide());
    // Choosing again for the same channel replaces the entry instead of adding one.
    QVERIFY(epg_manager::set_guide_choice(channel.tvg_id, channel.name, epg_manager::GuideChoice{"vtv1.vn"}));
    QCOMPARE(config_manager::load_config()["epg_mappings"].size(), std::size_t(2));
    QCOMPARE(matched(channel.tvg_id, channel.name), QStringLiteral("vtv1.vn"));
}

void TestEpgMatching::address_offsets_move_on_air_data()
{
    QTest::addColumn<double>("offset_a");  // hours of the address of guide a
    QTest::addColumn<double>("shift");     // tvg-shift of the channel
    QTest::addColumn<QString>("title_a");  // on air now for the channel of guide a
    QTest::addColumn<QString>("title_b");  // and for the one of guide b (never offset)

    QTest::newRow("none") << 0.0 << 0.0 << "A 6" << "B 6";
    QTest::newRow("address one hour later") << 1.0 << 0.0 << "A 4" << "B 6";
    QTest::newRow("address earlier, fractional") << -1.5 << 0.0 << "A 9" << "B 6";
    QTest::newRow("address and tvg-shift add up") << 1.0 << 0.5 << "A 3" << "B 5";
    QTest::newRow("they may cancel out") << 2.0 << -2.0 << "A 6" << "B 10";
}

// An offset set for a guide address moves the programmes of the channels that came from
// that address, in what is on air and in the schedule; a channel's tvg-shift adds to it.
// The stored times stay as the guide gave them.
void TestEpgMatching::address_offsets_move_on_air()
{
    QFETCH(double, offset_a);
    QFETCH(double, shift);
    QFETCH(QString, title_a);
    QFETCH(QString, title_b);
    GuideDir g;
    const QString address_a = QStringLiteral("http://127.0.0.1:1/a.xml");
    AppConfig config = config_manager::default_config();
    config["epg_offsets"] = AppConfig::object();
    config["epg_offsets"][address_a.toStdString()] = offset_a;
    config["epg_offsets"]["http://127.0.0.1:1/b.xml"] = 0;
    QVERIFY(config_manager::save_config(config));
    epg_manager::reload_guide_settings();

    const qint64 first = now_s() - 3 * 3600 - 900;  // now is in the middle of programme 6
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("guide.a", first, 14, "A"))));
    QVERIFY(g.write_cache("cache_0.source", address_a.toUtf8()));
    QVERIFY(g.write_cache("cache_1.xml", xmltv(run_of("guide.b", first, 14, "B"))));
    QVERIFY(g.write_cache("cache_1.source", "http://127.0.0.1:1/b.xml"));
    QVERIFY(epg_manager::load_epg_cache());

    ChannelRecord a, b;
    a.tvg_id = QStringLiteral("guide.a");
    a.name = QStringLiteral("A");
    a.tvg_shift = shift;
    b.tvg_id = QStringLiteral("guide.b");
    b.name = QStringLiteral("B");
    b.tvg_shift = shift;
    epg_manager::set_playlist_channels({a, b});
    const auto now_a = epg_manager::get_current_program(a.tvg_id, a.name);
    const auto now_b = epg_manager::get_current_program(b.tvg_id, b.name);
    QVERIFY(now_a && now_b);
    QCOMPARE(now_a->title, title_a);
    QCOMPARE(now_b->title, title_b);
    const qint64 moved = qRound64((offset_a + shift) * 3600);
    QCOMPARE(now_a->start.toSecsSinceEpoch(), first + title_a.mid(2).toInt() * 1800 + moved);
    QCOMPARE(get_schedule(a.tvg_id, a.name).first().start.toSecsSinceEpoch(), first + moved);
    QCOMPARE(epg_manager::guide_addresses(), QStringList({address_a, "http://127.0.0.1:1/b.xml"}));
    Db db(g.db_file());
    QCOMPARE(db.scalar("SELECT min(start_time) FROM programmes WHERE channel_id = 'guide.a'").toLongLong(), first);
    epg_manager::set_playlist_channels({});
}

// A guide database written before guide channels had a source is opened as it is: every
// programme stays and is shown without offset, and the next import records sources.
void TestEpgMatching::database_without_sources_stays_readable()
{
    GuideDir g;
    epg_manager::reload_guide_settings();
    QDir().mkpath(g.cache_dir());
    {
        Db db(g.db_file());
        QVERIFY(!db.db);  // no file yet: open read-write only
    }
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(g.db_file().toUtf8().constData(), &raw), SQLITE_OK);
    const qint64 now = now_s();
    const QByteArray old_schema =
        "CREATE TABLE programmes (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id TEXT, start_time INTEGER, "
        "stop_time INTEGER, title TEXT, desc TEXT, UNIQUE(channel_id, start_time) ON CONFLICT IGNORE);"
        "CREATE TABLE guide_channels (channel_id TEXT NOT NULL, display_name TEXT NOT NULL, "
        "UNIQUE(channel_id, display_name) ON CONFLICT IGNORE);"
        "INSERT INTO guide_channels VALUES ('old.tv', 'Old TV');"
        "INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) VALUES ('old.tv', "
        + QByteArray::number(now - 600) + ", " + QByteArray::number(now + 600) + ", 'Old show', '');";
    QCOMPARE(sqlite3_exec(raw, old_schema.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    QVERIFY(epg_manager::init_db());
    QVERIFY(epg_manager::detail::publish_snapshot());
    const auto now_old = epg_manager::get_current_program(QString(), QStringLiteral("Old TV"));
    QVERIFY(now_old);
    QCOMPARE(now_old->title, QStringLiteral("Old show"));
    QVERIFY(epg_manager::guide_addresses().isEmpty());

    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("new.tv", now - 900, 2, "New"))));
    QVERIFY(g.write_cache("cache_0.source", "http://127.0.0.1:1/new.xml"));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.count(), qint64(3));
    QCOMPARE(db.scalar("SELECT address FROM guide_channel_sources WHERE channel_id = 'new.tv'"),
             QStringLiteral("http://127.0.0.1:1/new.xml"));
    QCOMPARE(epg_manager::get_current_program(QString(), QStringLiteral("Old TV"))->title, QStringLiteral("Old show"));
}

// The whole playlist is matched on a background thread once a list or a guide arrives:
// then every row's answer is known without matching on the caller's thread, and the
// coverage counts the channels with a guide (a choice of "No guide" counts as none).
void TestEpgMatching::whole_list_matched_ahead()
{
    GuideDir g;
    epg_manager::reload_guide_settings();
    guide_with_ids(g, {"vtv1.vn", "hbo.us"});
    ChannelList list;
    for (int i = 0; i < 1500; ++i) {
        ChannelRecord c;
        c.name = i % 3 == 0 ? QStringLiteral("HBO") : QStringLiteral("Local %1").arg(i);
        c.tvg_id = i % 3 == 1 ? QStringLiteral("vtv1.vn") : QString();
        list.append(c);
    }
    QVERIFY(epg_manager::set_guide_choice(QString(), QStringLiteral("HBO"), epg_manager::GuideChoice{""}));
    QSignalSpy ready(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::matches_ready);
    epg_manager::set_playlist_channels(list);
    // The coverage before stays until the new one is known.
    QTRY_VERIFY_WITH_TIMEOUT(epg_manager::guide_coverage().total == 1500, 30000);
    QVERIFY(epg_manager::guide_coverage().known);
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() >= 1, 30000);
    QCOMPARE(epg_manager::guide_coverage().matched, 500);
    for (const ChannelRecord& c : std::as_const(list)) {
        bool known = false;
        const auto now = epg_manager::known_current_program(c.tvg_id, c.name, &known);
        QVERIFY(known);
        QCOMPARE(bool(now), c.tvg_id == QLatin1String("vtv1.vn"));
    }
    // A channel outside the list (a favourite from another playlist) is matched on the spot
    // once no matching of the list is under way.
    epg_manager::detail::wait_for_matching();
    bool known = false;
    QVERIFY(epg_manager::known_current_program(QString(), QStringLiteral("VTV1.VN"), &known));
    QVERIFY(known);
    // A new guide makes the answers unknown until the list has been matched again.
    QVERIFY(epg_manager::set_guide_choice(QString(), QStringLiteral("HBO"), std::nullopt));
    ready.clear();
    QVERIFY(epg_manager::detail::publish_snapshot());
    QTRY_VERIFY_WITH_TIMEOUT(ready.size() > 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(epg_manager::guide_coverage().matched, 1000, 30000);
    epg_manager::set_playlist_channels({});
}

QTEST_GUILESS_MAIN(TestEpgMatching)
#include "test_epg_matching.moc"
