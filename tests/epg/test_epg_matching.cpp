// Matching playlist channels to guide ids and the schedule queries.

#include "epg_fixtures.h"
#include "stdout_capture.h"

#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"

#include <QTest>

using namespace epgtest;
using epg_manager::get_schedule;

class TestEpgMatching : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void tvg_id_with_rows_wins();
    void tvg_id_without_rows_falls_back_to_name();
    void match_by_name_data();
    void match_by_name();
    void misses_are_remembered_until_reset();
    void schedule_rows();
    void programme_on_air_data();
    void programme_on_air();
    void reset_wins_over_late_store();

private:
    // A fresh guide database holding one programme for each given guide id.
    static void guide_with_ids(GuideDir& g, const QStringList& ids)
    {
        QVERIFY(epg_manager::init_db());
        Db db(g.db_file());
        for (const QString& id : ids)
            QVERIFY(db.insert(id, now_s() - 60, now_s() + 3600, "on " + id));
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

void TestEpgMatching::cleanup()
{
    epg_manager::detail::set_after_ids_read_hook({});
}

void TestEpgMatching::tvg_id_with_rows_wins()
{
    GuideDir g;
    guide_with_ids(g, {"vtv1.vn", "hbo"});
    QCOMPARE(matched("vtv1.vn", "HBO"), QStringLiteral("vtv1.vn"));
    // The id is compared exactly.
    QCOMPARE(matched("VTV1.VN", "HBO"), QStringLiteral("hbo"));
}

void TestEpgMatching::tvg_id_without_rows_falls_back_to_name()
{
    GuideDir g;
    guide_with_ids(g, {"vtv3.vn"});
    QCOMPARE(matched("missing.id", "VTV3 HD"), QStringLiteral("vtv3.vn"));
    // The answer is remembered under the pair: rows that appear for the tvg-id later do not
    // change it until the caches are reset.
    {
        Db db(g.db_file());
        QVERIFY(db.insert("missing.id", now_s() - 60, now_s() + 60, "on missing.id"));
    }
    QCOMPARE(matched("missing.id", "VTV3 HD"), QStringLiteral("vtv3.vn"));
    QCOMPARE(matched("missing.id", "VTV3"), QStringLiteral("missing.id"));  // another pair
    epg_manager::clear_epg_channels_cache();
    QCOMPARE(matched("missing.id", "VTV3 HD"), QStringLiteral("missing.id"));
}

void TestEpgMatching::match_by_name_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // "" = no match

    QTest::newRow("case, blanks and quality words") << QStringList{"sport1"} << "Sport 1 HD" << "sport1";
    QTest::newRow("id in capitals") << QStringList{"SPORT1"} << "sport1" << "SPORT1";
    QTest::newRow("country suffix found by containment") << QStringList{"sport1.xx"} << "Sport 1" << "sport1.xx";
    QTest::newRow("name contains the id") << QStringList{"cnn"} << "CNN International" << "cnn";
    QTest::newRow("final numbers differ") << QStringList{"channel10"} << "Channel 1" << "";
    QTest::newRow("1 and 01 differ") << QStringList{"channel01"} << "Channel 1" << "";
    QTest::newRow("number rule passes over to the next id") << QStringList{"channel10", "channel1.uk"} << "Channel 1"
                                                            << "channel1.uk";
    QTest::newRow("name without final number") << QStringList{"vtv1"} << "VTV" << "vtv1";
    QTest::newRow("exact pass before containment") << QStringList{"abc.sport1", "sport1"} << "Sport 1" << "sport1";
    QTest::newRow("first in ascending order wins") << QStringList{"news.b", "news.a"} << "News" << "news.a";
    QTest::newRow("byte order, capitals first") << QStringList{"zed.b", "Zed.a"} << "zed" << "Zed.a";
    QTest::newRow("byte order among exact matches") << QStringList{"vtv-1", "VTV 1", "vtv1"} << "vtv1" << "VTV 1";
    QTest::newRow("id of another script never contained") << QStringList{QString::fromUtf8("Первый")} << "ABC"
                                                          << "";
    QTest::newRow("name of another script") << QStringList{"perviy"} << QString::fromUtf8("Первый канал") << "";
    QTest::newRow("name of quality words") << QStringList{"hd", "4k", "any"} << "HD 4K" << "";
    QTest::newRow("nothing alike") << QStringList{"bbc", "itv"} << "Arte" << "";
}

void TestEpgMatching::match_by_name()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    GuideDir g;
    guide_with_ids(g, ids);
    StdoutCapture out;
    QCOMPARE(matched(QString(), name), expected);
    QCOMPARE(matched(QStringLiteral("no.such.id"), name), expected);
    QCOMPARE(bool(epg_manager::get_current_program(QString(), name)), !expected.isEmpty());
    QVERIFY(out.text().isEmpty());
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
    epg_manager::clear_epg_channels_cache();
    QCOMPARE(matched(QString(), "Arte"), QStringLiteral("arte"));
    QVERIFY(epg_manager::get_current_program(QString(), "Arte"));

    // A cache load that loaded a file resets the caches too.
    QCOMPARE(matched(QString(), "ITV"), QString());
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("itv", now_s() - 60, 2))));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(get_schedule(QString(), "ITV").size(), 2);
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
    // Twice: once while matching, once from the remembered match.
    for (int i = 0; i < 2; ++i) {
        const auto p = epg_manager::detail::current_program_at("c", "C", t0 * 1000 + now_ms);
        QCOMPARE(p ? p->title : QString(), title);
    }
}

void TestEpgMatching::reset_wins_over_late_store()
{
    GuideDir g;
    guide_with_ids(g, {"old.one"});
    // A query builds the id lists while a cache load ends: the load commits new guide ids
    // and resets the caches after the query read the ids but before it stored them.
    epg_manager::detail::set_after_ids_read_hook([&] {
        epg_manager::detail::set_after_ids_read_hook({});
        Db db(g.db_file());
        QVERIFY(db.insert("new.one", now_s() - 60, now_s() + 60, "on new.one"));
        epg_manager::clear_epg_channels_cache();
    });
    QCOMPARE(matched(QString(), "New One"), QString());  // answered from what it read
    // Neither the stale id list nor the miss survived the reset.
    QCOMPARE(matched(QString(), "New One"), QStringLiteral("new.one"));
    QCOMPARE(matched(QString(), "Old One"), QStringLiteral("old.one"));
}

QTEST_GUILESS_MAIN(TestEpgMatching)
#include "test_epg_matching.moc"
