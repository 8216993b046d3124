// The programme database: schema, import of cached XMLTV files, purge, and what happens
// with bad files, stops and a dying process.

#include "epg_fixtures.h"
#include "scoped_thread.h"
#include "stdout_capture.h"

#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace epgtest;

// Runs the programme database of epg_manager through whole imports and checks what lands in
// SQLite, what lookups return and what is printed. Each test builds its own GuideDir, writes XMLTV
// text there as cache files, calls load_epg_cache, then reads the rows through a separate Db
// connection or asks get_schedule and get_current_program, which answer from a published snapshot
// or a query. Retention and the snapshot are state behind epg_manager rather than in a test's
// locals, so the order of calls matters. Many checks compare printed lines, which makes the
// wording of those messages part of what is tested.
class TestEpgStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init_db_creates_schema_in_wal_mode();
    void load_needs_cached_files();
    // Qt Test calls a slot ending in _data first and then runs its partner once per row, with
    // QFETCH reading the columns by name. The two must therefore agree on column names and types.
    void programme_shapes_data();
    void programme_shapes();
    void second_load_adds_nothing_and_keeps_first_titles();
    void purge_boundary();
    void retention_follows_the_archive_window_data();
    void retention_follows_the_archive_window();
    void bad_file_is_skipped_whole_data();
    void bad_file_is_skipped_whole();
    void encodings_data();
    void encodings();
    void files_load_in_name_order();
    void stop_during_second_file_keeps_first();
    void large_load_keeps_indexes();
    void unusable_database_data();
    void unusable_database();
    void guide_never_stored_data();
    void guide_never_stored();
    void read_only_database_keeps_serving();
    void replaced_database_is_read_anew();
    void same_start_keeps_the_longer();
    void readers_do_not_wait_for_import();
    void killed_import_leaves_database_sound();
    void guide_dropped_while_read_is_read_again();

private:
    // Builds a guide of channels times per_channel programmes. No two share both channel and
    // start, so a full import adds exactly that many rows and tests can compare counts directly.
    static QByteArray big_guide(int channels, int per_channel, const QString& prefix, qint64 first);
};

QByteArray TestEpgStore::big_guide(int channels, int per_channel, const QString& prefix, qint64 first)
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
    // The cast makes the product a qsizetype before it grows, so it is not computed in int. The
    // figure is only a starting size: appending beyond it still works, at the cost of a
    // reallocation.
    doc.reserve(qsizetype(channels) * per_channel * 260);
    const QByteArray desc(150, 'd');
    for (int c = 0; c < channels; ++c) {
        const QByteArray ch = (prefix + QString::number(c)).toUtf8();
        for (int p = 0; p < per_channel; ++p) {
            // Half-hour shows back to back: with first = t0, programme 3 runs from t0 + 5400 to t0
            // + 7200. The 500 programmes of the largest guides reach about ten days ahead, so the
            // purge of ended programmes does not touch them.
            const qint64 s = first + p * 1800;
            doc += "<programme start=\"" + stamp(s, 420).toUtf8() + "\" stop=\"" + stamp(s + 1800, 420).toUtf8()
                + "\" channel=\"" + ch + "\"><title lang=\"vi\">Show " + QByteArray::number(p)
                + "</title><desc lang=\"vi\">" + desc + "</desc></programme>\n";
        }
    }
    doc += "</tv>\n";
    return doc;
}

void TestEpgStore::init_db_creates_schema_in_wal_mode()
{
    GuideDir g;
    QVERIFY(!QFileInfo::exists(g.cache_dir()));
    // Creates the missing cache directory as well as the database file, since the check above
    // found no directory.
    QVERIFY(epg_manager::init_db());
    QVERIFY(QFileInfo(g.db_file()).isFile());
    QVERIFY(epg_manager::init_db());  // idempotent

    Db db(g.db_file());
    QCOMPARE(db.scalar("PRAGMA journal_mode"), QStringLiteral("wal"));
    QCOMPARE(db.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                       "AND name LIKE 'idx_%' ORDER BY name)"),
             QStringLiteral("idx_programmes_channel,idx_programmes_start,idx_programmes_stop"));
    // Rows are never replaced: the first row for a guide id and start wins.
    QVERIFY(db.insert("a", 100, 200, "first"));
    // The same guide id and start with a later stop. The insert reports success and yet adds no
    // row, so a duplicate key is passed over rather than raised as an error. The import has its
    // own rule for duplicates, tested in same_start_keeps_the_longer.
    QVERIFY(db.insert("a", 100, 300, "second"));
    QCOMPARE(db.count(), 1);
    QCOMPARE(db.scalar("SELECT title FROM programmes"), QStringLiteral("first"));
}

void TestEpgStore::load_needs_cached_files()
{
    GuideDir g;
    StdoutCapture out;
    QVERIFY(!epg_manager::load_epg_cache());  // no directory
    // A load that fails for want of a directory must not create one as a side effect.
    QVERIFY(!QFileInfo::exists(g.cache_dir()));
    QVERIFY(g.write_cache("notes.txt", "x"));
    // A name containing .xml is not enough: it has to end that way, so the packed file is ignored
    // just like the text file.
    QVERIFY(g.write_cache("cache_0.xml.gz", "x"));
    QVERIFY(!epg_manager::load_epg_cache());  // nothing ending in .xml
    // Having nothing to load gives a false result but is no error worth a message.
    QVERIFY(out.text().isEmpty());
}

void TestEpgStore::programme_shapes_data()
{
    QTest::addColumn<QByteArray>("programme");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QVariant>("title");  // invalid QVariant = SQL NULL
    QTest::addColumn<QVariant>("desc");

    // One hour at +07:00, from 05:00 to 06:00 UTC. The partner test relies on this: it expects
    // that start and a length of 3600 seconds for the stored rows of channel c.
    const QByteArray times = "start=\"20300101120000 +0700\" stop=\"20300101130000 +0700\"";
    auto p = [&](const QByteArray& attrs, const QByteArray& body) {
        return "<programme " + attrs + ">" + body + "</programme>";
    };
    const QVariant null;
    QTest::newRow("full") << p(times + " channel=\"c\"", "<title>T</title><desc>D</desc>") << true << QVariant("T")
                          << QVariant("D");
    // A missing element and an empty one differ. Without a title child the row gets "No Title",
    // without a desc child it gets an empty text, while elements that are present but empty are
    // stored as SQL NULL, as the row after next shows.
    QTest::newRow("no title child") << p(times + " channel=\"c\"", "<desc>D</desc>") << true << QVariant("No Title")
                                    << QVariant("D");
    QTest::newRow("no desc child") << p(times + " channel=\"c\"", "<title>T</title>") << true << QVariant("T")
                                   << QVariant("");
    QTest::newRow("empty title and desc are null") << p(times + " channel=\"c\"", "<title></title><desc/>") << true
                                                   << null << null;
    QTest::newRow("blank title kept") << p(times + " channel=\"c\"", "<title> </title>") << true << QVariant(" ")
                                      << QVariant("");
    QTest::newRow("first title wins") << p(times + " channel=\"c\"", "<title>A</title><title>B</title>") << true
                                      << QVariant("A") << QVariant("");
    // Text is taken up to the first child element, so neither the bold word nor what follows it is
    // stored, and the trailing space of "Tin " stays.
    QTest::newRow("text before a child element")
        << p(times + " channel=\"c\"", "<title>Tin <b>nhanh</b> sáng</title>") << true << QVariant("Tin ")
        << QVariant("");
    // Titles count only as direct children of the programme. One nested deeper is treated as
    // missing.
    QTest::newRow("title only as grandchild") << p(times + " channel=\"c\"", "<x><title>Deep</title></x>") << true
                                              << QVariant("No Title") << QVariant("");
    // The parser may hand over entities, plain text and CDATA as separate pieces. They have to be
    // joined in order into one title.
    QTest::newRow("entities and CDATA") << p(times + " channel=\"c\"", "<title>A &amp; B<![CDATA[ <C>]]></title>")
                                        << true << QVariant("A & B <C>") << QVariant("");
    QTest::newRow("attributes in any order")
        << p("channel=\"c\" stop=\"20300101130000 +0700\" start=\"20300101120000 +0700\"", "<title>T</title>") << true
        << QVariant("T") << QVariant("");
    // Texts of any length are cut at import: titles to 1024 bytes, descriptions to 8192,
    // never inside a character.
    const QString e = QString::fromUtf8("\u00e9");   // two bytes in UTF-8
    const QString ee = QString::fromUtf8("\u1ec7");  // three bytes
    QTest::newRow("long title") << p(times + " channel=\"c\"", "<title>" + QByteArray(2000, 'T') + "</title>") << true
                                << QVariant(QString(1024, 'T')) << QVariant("");
    // One byte for x and 511 two-byte characters make 1023 bytes. The 512th character would end at
    // byte 1025, past the limit of 1024, so it is dropped whole and the stored title is one byte
    // short of the limit.
    QTest::newRow("long title cut inside a two-byte character")
        << p(times + " channel=\"c\"", "<title>x" + e.repeated(600).toUtf8() + "</title>") << true
        << QVariant("x" + e.repeated(511)) << QVariant("");
    // 341 characters of three bytes make 1023 bytes. One more would need 1026, so the cut falls
    // before it.
    QTest::newRow("long title cut inside a three-byte character")
        << p(times + " channel=\"c\"", "<title>" + ee.repeated(400).toUtf8() + "</title>") << true
        << QVariant(ee.repeated(341)) << QVariant("");
    // The limit applies to the joined text, not to each piece: 1000 bytes of a leave room for 24
    // of the 100 bytes of b.
    QTest::newRow("long title in two pieces")
        << p(times + " channel=\"c\"", "<title>" + QByteArray(1000, 'a') + "<![CDATA[" + QByteArray(100, 'b') + "]]></title>")
        << true << QVariant(QString(1000, 'a') + QString(24, 'b')) << QVariant("");
    QTest::newRow("long description") << p(times + " channel=\"c\"", "<desc>" + QByteArray(100000, 'D') + "</desc>")
                                      << true << QVariant("No Title") << QVariant(QString(8192, 'D'));
    QTest::newRow("no channel") << p(times, "<title>T</title>") << false << null << null;
    QTest::newRow("empty channel") << p(times + " channel=\"\"", "<title>T</title>") << false << null << null;
    QTest::newRow("missing stop") << p("start=\"20300101120000\" channel=\"c\"", "<title>T</title>") << false << null
                                  << null;
    // Times need seconds: twelve digits stop at the minutes, and the programme is dropped rather
    // than guessed at.
    QTest::newRow("start of 12 digits") << p("start=\"203001011200\" stop=\"20300101130000\" channel=\"c\"", "")
                                        << false << null << null;
    // Fourteen digits, but the month is 13, so the length alone does not make a time acceptable.
    QTest::newRow("impossible stop") << p("start=\"20300101120000\" stop=\"20301301130000\" channel=\"c\"", "")
                                     << false << null << null;
}

void TestEpgStore::programme_shapes()
{
    QFETCH(QByteArray, programme);
    QFETCH(bool, stored);
    QFETCH(QVariant, title);
    QFETCH(QVariant, desc);

    GuideDir g;
    // A good programme after the one under test shows that the file as a whole loaded.
    const QByteArray doc = "<tv>" + programme
        + "<programme start=\"20300102000000\" stop=\"20300102010000\" channel=\"z\"><title>Z</title></programme></tv>";
    QVERIFY(g.write_cache("cache_0.xml", doc));
    // No init_db call comes before this one: the import sets up the database itself when there is
    // none.
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.count("channel_id = 'z'"), 1);
    // A programme that cannot be used is dropped alone. The load still succeeds and the z
    // programme after it is stored.
    QCOMPARE(db.count("channel_id <> 'z'"), stored ? 1 : 0);
    if (!stored)
        return;
    // The expected value is worked out by Qt from an ISO date with its offset, so the importer's
    // own time conversion is not used to check itself.
    QCOMPARE(db.scalar("SELECT start_time FROM programmes WHERE channel_id = 'c'").toLongLong(),
             QDateTime::fromString("2030-01-01T12:00:00+07:00", Qt::ISODate).toSecsSinceEpoch());
    QCOMPARE(db.scalar("SELECT stop_time - start_time FROM programmes WHERE channel_id = 'c'"), QStringLiteral("3600"));
    // The type is asked of SQLite because a null and an empty QString compare equal in Qt, which
    // would hide the difference between NULL and an empty text.
    QCOMPARE(db.scalar("SELECT typeof(title) FROM programmes WHERE channel_id = 'c'"),
             title.isValid() ? QStringLiteral("text") : QStringLiteral("null"));
    QCOMPARE(db.scalar("SELECT typeof(desc) FROM programmes WHERE channel_id = 'c'"),
             desc.isValid() ? QStringLiteral("text") : QStringLiteral("null"));
    if (title.isValid())
        QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'c'"), title.toString());
    if (desc.isValid())
        QCOMPARE(db.scalar("SELECT desc FROM programmes WHERE channel_id = 'c'").toUtf8(), desc.toString().toUtf8());
}

void TestEpgStore::second_load_adds_nothing_and_keeps_first_titles()
{
    GuideDir g;
    const qint64 t0 = now_s() - 3600;
    // Two channels with 30 programmes each give the 60 rows counted below.
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1.vn", t0, 30, "Old") + run_of("vtv2.vn", t0, 30, "Old"))));
    StdoutCapture out;
    QVERIFY(epg_manager::load_epg_cache());
    QVERIFY(out.lines().contains("[+] Loaded EPG data into SQLite cache successfully."));
    Db db(g.db_file());
    QCOMPARE(db.count(), 60);

    // Upstream renamed every show and added one: only the new one is taken.
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1.vn", t0, 31, "New") + run_of("vtv2.vn", t0, 30, "New"))));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(db.count(), 61);
    QCOMPARE(db.count("title LIKE 'Old%'"), 60);
    QCOMPARE(db.scalar(QStringLiteral("SELECT title FROM programmes WHERE start_time = %1 AND channel_id = 'vtv1.vn'")
                           .arg(t0 + 30 * 1800)),
             QStringLiteral("New 30"));
}

void TestEpgStore::purge_boundary()
{
    GuideDir g;
    // The rows are inserted directly, so the table has to be there before any import. The purge
    // under test then happens inside load_epg_cache.
    QVERIFY(epg_manager::init_db());
    const qint64 now = now_s();
    {
        Db db(g.db_file());
        // Ended 30 seconds more than a day ago, so it is beyond the limit from the start and
        // passing time only takes it further.
        QVERIFY(db.insert("old", now - 200000, now - 86400 - 30, "long gone"));
        // Started more than a day ago but ended 60 seconds inside the limit, so it shows that the
        // stop time decides. The 60 seconds are the margin for the time that passes between now_s
        // here and the purge.
        QVERIFY(db.insert("old", now - 100000, now - 86400 + 60, "just within a day"));
        QVERIFY(db.insert("old", now - 3600, now + 3600, "on air"));
    }
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("new", now, 2))));
    StdoutCapture out;
    QVERIFY(epg_manager::load_epg_cache());
    QVERIFY2(out.lines().contains("[+] EPG Auto-cleanup: deleted 1 outdated programmes."), qPrintable(out.text()));
    Db db(g.db_file());
    QCOMPARE(db.count("channel_id = 'old'"), 2);
    QCOMPARE(db.count("title = 'long gone'"), 0);
}

void TestEpgStore::retention_follows_the_archive_window_data()
{
    QTest::addColumn<int>("days");       // what the loaded playlist's archives ask for
    QTest::addColumn<QStringList>("kept");
    // Zero days still keeps a full day: "hours ago" stays and "two days ago" goes.
    QTest::newRow("no archive keeps a day") << 0 << QStringList{"on air", "hours ago"};
    QTest::newRow("three days") << 3 << QStringList{"on air", "hours ago", "two days ago"};
    // Thirty days is cut to fourteen, so the programme that ended ten days ago stays and the one
    // that ended fifteen days ago goes.
    QTest::newRow("at most two weeks") << 30 << QStringList{"on air", "hours ago", "two days ago", "ten days ago"};
}

void TestEpgStore::retention_follows_the_archive_window()
{
    QFETCH(int, days);
    QFETCH(QStringList, kept);
    GuideDir g;
    QVERIFY(epg_manager::init_db());
    const qint64 now = now_s();
    {
        Db db(g.db_file());
        QVERIFY(db.insert("arch", now - 3600, now + 3600, "on air"));
        QVERIFY(db.insert("arch", now - 5 * 3600, now - 4 * 3600, "hours ago"));
        // The day in a row's title is that of its stop time, with the start an hour earlier. The
        // stops lie far from the limits of 1, 3 and 14 days, so the test does not depend on how
        // fast it runs.
        QVERIFY(db.insert("arch", now - 2 * 86400 - 3600, now - 2 * 86400, "two days ago"));
        QVERIFY(db.insert("arch", now - 10 * 86400 - 3600, now - 10 * 86400, "ten days ago"));
        QVERIFY(db.insert("arch", now - 15 * 86400 - 3600, now - 15 * 86400, "fifteen days ago"));
    }
    epg_manager::set_retention_days(days);
    epg_manager::cleanup_old_epg();
    // Put back before the comparison below, which leaves the test when it fails. Otherwise one
    // row's window would carry over into later tests.
    epg_manager::set_retention_days(1);
    Db db(g.db_file());
    QStringList titles;
    // This order must match the order of the kept lists in the data, because the two string lists
    // are compared element by element.
    for (const char* t : {"on air", "hours ago", "two days ago", "ten days ago", "fifteen days ago"}) {
        if (db.count(QStringLiteral("title = '%1'").arg(QLatin1String(t))) == 1)
            titles.append(QString::fromLatin1(t));
    }
    QCOMPARE(titles, kept);
}

void TestEpgStore::bad_file_is_skipped_whole_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("error");  // start of the error text

    const qint64 t0 = QDateTime::currentSecsSinceEpoch();
    // More than one batch of rows before the fault, so some were already inserted.
    QByteArray good_start = xmltv(run_of("b1", t0, 700) + run_of("b2", t0, 700));
    good_start.chop(QByteArray("</tv>\n").size());
    QTest::newRow("mismatched tag mid-file") << good_start + "<programme channel=\"b3\"></tv>" << "mismatched tag: line ";
    // Cutting 100 bytes leaves the document ending partway, with tv still open. The error text is
    // left empty, so the test accepts whatever reason follows the file name.
    QTest::newRow("truncated file") << good_start.left(good_start.size() - 100) << "";
    QTest::newRow("0-byte file") << QByteArray() << "no element found: line 1, column 0";
    // The br element is never closed, so the closing body tag does not match. An error page saved
    // in place of a guide is thus refused as XML, without a check for HTML.
    QTest::newRow("HTML page") << QByteArray("<!DOCTYPE html><html><body><p>Not found<br></body></html>")
                               << "mismatched tag";
    QTest::newRow("gzip bytes") << QByteArray::fromHex("1f8b0800000000000003") << "not well-formed";
    QTest::newRow("unknown encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"x-nonsense\"?><tv/>")
                                      << "unknown encoding";
}

void TestEpgStore::bad_file_is_skipped_whole()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, error);

    GuideDir g;
    const qint64 t0 = now_s();
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("a", t0, 5))));
    QVERIFY(g.write_cache("cache_1.xml", bad));
    // A valid file after the bad one shows that the loop over the files goes on, and that rolling
    // back one file does not disturb its neighbours.
    QVERIFY(g.write_cache("cache_2.xml", xmltv(run_of("c", t0, 5))));
    StdoutCapture out;
    // The result is true although one file failed, because the other two were loaded.
    QVERIFY(epg_manager::load_epg_cache());
    const QStringList lines = out.lines();
    const QString prefix = QStringLiteral("[-] Error parsing EPG cache file cache_1.xml: ") + error;
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("[+] Loaded EPG data into SQLite cache successfully."));
    // The bad file is gone, with a line; it would only fail again at every load.
    QVERIFY2(lines.contains("[!] Deleted EPG cache file cache_1.xml: it is no readable guide."), qPrintable(lines.join('\n')));
    QVERIFY(!QFileInfo::exists(g.cache_file("cache_1.xml")));
    QVERIFY(QFileInfo::exists(g.cache_file("cache_0.xml")));
    Db db(g.db_file());
    QCOMPARE(db.count("channel_id = 'a'"), 5);
    QCOMPARE(db.count("channel_id = 'c'"), 5);
    QCOMPARE(db.count(), 10);  // nothing of the bad file
}

void TestEpgStore::encodings_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("title");

    const QByteArray body = "<tv><programme start=\"20300101120000\" stop=\"20300101130000\" channel=\"c\"><title>";
    const QByteArray end = "</title></programme></tv>";
    QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body
            + QString::fromUtf8("Thời sự").toUtf8() + end
                                    << QString::fromUtf8("Thời sự");
    QTest::newRow("ISO-8859-1 declaration") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body
            + QString::fromUtf8("Café").toLatin1() + end
                                            << QString::fromUtf8("Café");
    // Byte 0x80 is the euro sign in windows-1252 but a control code in ISO-8859-1, so this row
    // fails if the two are treated as the same. The space in the literal also ends the hex escape
    // before the 5.
    QTest::newRow("windows-1252 declaration") << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body
            + QByteArray("\x80 5") + end
                                              << QString::fromUtf8("€ 5");
    QString utf16 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + QString::fromUtf8(body)
        + QString::fromUtf8("Tiếng Việt") + QString::fromUtf8(end);
    QByteArray utf16_bytes("\xFF\xFE");
    // size() counts 16-bit units, so the length in bytes is twice that. The two bytes already
    // there are the mark for little-endian order, which the units copied from memory have to
    // match.
    utf16_bytes += QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    QTest::newRow("UTF-16 with BOM") << utf16_bytes << QString::fromUtf8("Tiếng Việt");
}

void TestEpgStore::encodings()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, title);
    GuideDir g;
    QVERIFY(g.write_cache("cache_0.xml", document));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.scalar("SELECT title FROM programmes"), title);
}

void TestEpgStore::files_load_in_name_order()
{
    GuideDir g;
    const qint64 t0 = now_s();
    // Every file brings the same programme under its own title: the first file loaded wins.
    for (int i = 0; i < 11; ++i) {
        QList<Prog> progs = {{"shared", t0, t0 + 600, QStringLiteral("from %1").arg(i), std::nullopt}};
        progs.append({QStringLiteral("own%1").arg(i), t0, t0 + 600, QStringLiteral("own"), std::nullopt});
        // Files 2 and 10 alone share this programme, so its title shows which of the two was
        // loaded first.
        if (i == 10 || i == 2)
            progs.append({"ten_or_two", t0, t0 + 600, QStringLiteral("from %1").arg(i), std::nullopt});
        QVERIFY(g.write_cache(QStringLiteral("cache_%1.xml").arg(i), xmltv(progs)));
    }
    StdoutCapture out;
    QVERIFY(epg_manager::load_epg_cache());
    QStringList order;
    for (const QString& line : out.lines()) {
        // The prefix is 40 characters long and the line ends in three dots. Cutting both leaves
        // the bare file name.
        if (line.startsWith("[*] Parsing EPG Cache file into SQLite: "))
            order.append(line.mid(40).chopped(3));
    }
    // Names are compared as text, not by number: cache_10 comes before cache_2 because 1 sorts
    // before 2, and cache_1.xml comes before cache_10.xml because the dot sorts before 0.
    QCOMPARE(order, QStringList({"cache_0.xml", "cache_1.xml", "cache_10.xml", "cache_2.xml", "cache_3.xml",
                                 "cache_4.xml", "cache_5.xml", "cache_6.xml", "cache_7.xml", "cache_8.xml",
                                 "cache_9.xml"}));
    Db db(g.db_file());
    // One shared programme, eleven of the files' own and one for ten_or_two make 13 rows.
    QCOMPARE(db.count(), 13);
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'shared'"), QStringLiteral("from 0"));
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'ten_or_two'"), QStringLiteral("from 10"));
}

void TestEpgStore::stop_during_second_file_keeps_first()
{
    GuideDir g;
    const qint64 t0 = now_s();
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("first", t0, 10))));
    // Large enough that the second file is still loading when the stop arrives.
    QVERIFY(g.write_cache("cache_1.xml", big_guide(300, 500, "second", t0)));

    QVERIFY(epg_manager::init_db());
    {
        Db db(g.db_file());
        // A committed row that is already in the snapshot before the import starts, so there is a
        // guide in memory to be replaced while the load runs.
        QVERIFY(db.insert("kept", t0 - 60, t0 + 3600));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(epg_manager::get_schedule("kept", "Kept").size(), 1);

    std::atomic<bool> stop{false};
    // Starts as true so that the false expected below can only have come from the load.
    bool result = true;
    StdoutCapture out;
    // The thread writes to result and reads stop through references. Both are declared before it
    // and so outlive it when the test is left early, since locals are destroyed in reverse order.
    ScopedThread loader([&] { result = epg_manager::load_epg_cache(&stop); }, [&] { stop = true; });
    Db db(g.db_file());
    // The first file's commit is visible to a reader; stop as soon as it is.
    QTRY_VERIFY_WITH_TIMEOUT(db.count("channel_id = 'first'") == 10, 30000);
    // Snapshot and queries meanwhile read the last commit, indexes and all, while the second
    // file's transaction is rebuilding them.
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(epg_manager::get_schedule("first", "First").size(), 10);
    // Kept so that it can be compared after the stop: finding the same snapshot again means the
    // stopped load put no other in its place.
    const auto during = epg_manager::detail::current_snapshot();
    stop = true;
    // result is a plain bool written by the loader thread, so it may be read only after the join.
    loader.join();

    QVERIFY(!result);
    QCOMPARE(db.count("channel_id = 'first'"), 10);
    QCOMPARE(db.count("channel_id LIKE 'second%'"), 0);
    const QStringList lines = out.lines();
    QVERIFY(lines.contains("[*] Parsing EPG Cache file into SQLite: cache_1.xml..."));
    // The last line is still the start of the second file: a stop prints neither an error nor the
    // success message.
    QCOMPARE(lines.last(), QStringLiteral("[*] Parsing EPG Cache file into SQLite: cache_1.xml..."));
    // The rolled-back file took no index with it, and the database is whole.
    QCOMPARE(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
             QStringLiteral("3"));
    QCOMPARE(db.scalar("PRAGMA integrity_check"), QStringLiteral("ok"));
    // A stopped load publishes no snapshot.
    QCOMPARE(epg_manager::detail::current_snapshot(), during);

    // A stop before the first file loads nothing.
    const qint64 before = db.count();
    QVERIFY(!epg_manager::load_epg_cache(&stop));
    QCOMPARE(db.count(), before);
}

void TestEpgStore::large_load_keeps_indexes()
{
    GuideDir g;
    const qint64 t0 = now_s();
    // Big enough that the secondary indexes are built after the rows rather than row by row.
    QVERIFY(g.write_cache("cache_0.xml", big_guide(200, 400, "ch", t0)));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.count(), 80000);
    QCOMPARE(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
             QStringLiteral("3"));
    QCOMPARE(db.scalar("PRAGMA integrity_check"), QStringLiteral("ok"));
    // INDEXED BY makes SQLite use this index or refuse the statement. The count therefore comes
    // from the index itself and shows that it holds an entry for each of the 80000 rows.
    QCOMPARE(db.scalar("SELECT count(*) FROM programmes INDEXED BY idx_programmes_stop WHERE stop_time > 0"),
             QStringLiteral("80000"));

    // Loading it again over the full table adds nothing.
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(db.count(), 80000);
    // The guide id is empty, so the match has to come from the channel name, which equals the id
    // used in the guide.
    QCOMPARE(epg_manager::get_schedule(QString(), "ch7").size(), 400);
}

void TestEpgStore::unusable_database_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("a directory in its place") << "directory";
}

void TestEpgStore::unusable_database()
{
    QFETCH(QString, kind);
    GuideDir g;
    QDir().mkpath(g.cache_dir());
    // Both kinds occupy the path of the database file. A file with foreign content can be moved
    // aside, whereas a directory makes opening fail until someone removes it.
    if (kind == "garbage")
        QVERIFY(g.write_cache("epg_cache.db", QByteArray(8192, 'x')));
    else
        QVERIFY(QDir().mkpath(g.db_file()));
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("a", now_s(), 3))));

    StdoutCapture out;
    if (kind == "garbage") {
        // Every later start would fail on such a file: it is kept aside, a new guide starts.
        QVERIFY(epg_manager::init_db());
        const QStringList lines = out.lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("[-] Error initializing EPG database: file is not a database"), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("[*] Kept the unreadable EPG database as epg_cache.db.damaged and started a new one."));
        QFile aside(g.db_file() + ".damaged");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The file set aside is compared byte for byte: its content is kept as it was, not
        // repaired or cut.
        QCOMPARE(aside.readAll(), QByteArray(8192, 'x'));
        QVERIFY(epg_manager::load_epg_cache());
        QCOMPARE(epg_manager::get_schedule("a", "A").size(), 3);
        return;
    }
    QVERIFY(!epg_manager::init_db());
    QVERIFY2(out.lines().last().startsWith("[-] Error initializing EPG database: "), qPrintable(out.text()));
    // The load does not give up at the first failure. It prints an error for the purge and another
    // for the file, and still returns false.
    QVERIFY(!epg_manager::load_epg_cache());
    const QStringList lines = out.lines();
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString& l) { return l.startsWith("[-] Error cleaning up old EPG: "); }));
    QVERIFY(lines.last().startsWith("[-] Error parsing EPG cache file cache_0.xml: "));
    // Unlike a missing database, one that cannot be opened is a failed build and is reported as
    // such.
    QVERIFY(!epg_manager::detail::publish_snapshot());
    QVERIFY(out.lines().last().startsWith("[-] Error querying schedule: "));
    // Lookups give an empty answer when the database fails, so callers need no error path of their
    // own.
    QVERIFY(epg_manager::get_schedule("a", "A").isEmpty());
    QVERIFY(!epg_manager::get_current_program("a", "A"));
    // The failure is not remembered: a database that works again answers at once.
    QVERIFY(QDir(g.db_file()).removeRecursively());
    // init_db is not called again: the load creates the new database where the directory was.
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(epg_manager::get_schedule("a", "A").size(), 3);
}

void TestEpgStore::guide_never_stored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no database file") << "none";
    QTest::newRow("database without the guide tables") << "bare";
}

// Lookups before any guide exists (a process that never set the database up) find no
// programme, say nothing and create nothing.
void TestEpgStore::guide_never_stored()
{
    QFETCH(QString, kind);
    GuideDir g;
    if (kind == "bare") {
        // Made with plain SQLite calls rather than init_db, which would create the very tables
        // that have to be absent here.
        QDir().mkpath(g.cache_dir());
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(g.db_file().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE other (x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    StdoutCapture out;
    // True, because an absent guide is a valid empty one. The same call returns false in
    // unusable_database, where the file exists but cannot be opened.
    QVERIFY(epg_manager::detail::publish_snapshot());
    QVERIFY(!epg_manager::get_current_program("a", "A"));
    QVERIFY(epg_manager::get_schedule("a", "A").isEmpty());
    // A lookup may have started a build in the background. Its output has to be complete before
    // the capture is checked, or a late message would be missed.
    epg_manager::detail::wait_for_snapshot_build();
    QVERIFY2(out.text().isEmpty(), qPrintable(out.text()));
    // The file exists only where the test made it, so neither the lookups nor the build opened the
    // path in a way that creates it.
    QCOMPARE(QFileInfo::exists(g.db_file()), kind == "bare");

    // Once the guide is set up and filled, the next build reads it.
    QVERIFY(epg_manager::init_db());
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("a", now_s(), 3))));
    QVERIFY(epg_manager::load_epg_cache());
    QVERIFY(epg_manager::detail::publish_snapshot());
    QCOMPARE(epg_manager::get_schedule("a", "A").size(), 3);
}

namespace {

// Sets or clears the immutable flag of a file: even root cannot write it then.
bool set_immutable(const QString& path, bool on)
{
    // A read-only descriptor is enough for these requests and is also the one kind that can still
    // be opened once the flag is set, which clearing it depends on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The flags are read first and one bit is changed, so other attributes of the file stay as
        // they were.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

void TestEpgStore::read_only_database_keeps_serving()
{
    GuideDir g;
    const qint64 t0 = now_s() - 600;
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 4))));
    QVERIFY(epg_manager::load_epg_cache());
    // Setting this flag needs a privilege and a file system that supports it. Where either is
    // lacking the test is skipped, and nothing has to be undone.
    if (!set_immutable(g.db_file(), true))
        QSKIP("the file system cannot make the database file read-only here");
    // Declared after g, so it is destroyed before it. The flag must be gone by then, as an
    // immutable file cannot be deleted together with its directory, and this also holds when a
    // check fails and leaves early.
    struct Restore {
        QString path;
        ~Restore() { set_immutable(path, false); }
    } restore{g.db_file()};

    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 8, "New"))));
    StdoutCapture out;
    // The only file could not be stored, so the load as a whole reports failure.
    QVERIFY(!epg_manager::load_epg_cache());
    const QStringList lines = out.lines();
    QVERIFY2(lines.last().startsWith("[-] Error parsing EPG cache file cache_0.xml: "), qPrintable(lines.join('\n')));
    // The stored guide still answers.
    QCOMPARE(epg_manager::get_schedule("vtv1", "VTV1").size(), 4);
}

// Once the database file is deleted and a new one imported, both the snapshot and the
// schedule query read the new file, not the old one a connection might still hold open.
void TestEpgStore::replaced_database_is_read_anew()
{
    GuideDir g;
    const qint64 t0 = now_s() - 600;
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 4, "Old"))));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(epg_manager::get_schedule("vtv1", "VTV1").size(), 4);

    // The log and shared-memory files belong to the old database and are removed with it, so that
    // no leftover log lies beside the new file.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(g.db_file() + QLatin1String(suffix));
    QVERIFY(!QFileInfo::exists(g.db_file()));
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 6, "New"))));
    QVERIFY(epg_manager::load_epg_cache());
    const auto schedule = epg_manager::get_schedule("vtv1", "VTV1");
    QCOMPARE(schedule.size(), 6);
    QCOMPARE(schedule.front().title, QStringLiteral("New 0"));
    // t0 is ten minutes ago, so the first half-hour show is on air at this moment.
    QCOMPARE(epg_manager::get_current_program("vtv1", "VTV1")->title, QStringLiteral("New 0"));
}

// Real guides put a zero-length entry at the start of the real programme: the longer of two
// programmes with one start stays, within a file and across loads; equal ones keep the first.
void TestEpgStore::same_start_keeps_the_longer()
{
    GuideDir g;
    const qint64 t0 = now_s() - 600;
    // Lengths for a are 0, 3600 and 1800 seconds: the second replaces the first and the third is
    // too short to replace the second. Both entries for b last 1800 seconds, so the earlier one
    // stays.
    QList<Prog> progs = {{"a", t0, t0, "Zero", std::nullopt}, {"a", t0, t0 + 3600, "Real", std::nullopt}, {"a", t0, t0 + 1800, "Shorter", std::nullopt},
                         {"b", t0, t0 + 1800, "First", std::nullopt}, {"b", t0, t0 + 1800, "Same length", std::nullopt}};
    QVERIFY(g.write_cache("cache_0.xml", xmltv(progs)));
    QVERIFY(epg_manager::load_epg_cache());
    Db db(g.db_file());
    QCOMPARE(db.scalar("SELECT title || ' ' || (stop_time - start_time) FROM programmes WHERE channel_id = 'a'"),
             QStringLiteral("Real 3600"));
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'b'"), QStringLiteral("First"));
    QCOMPARE(epg_manager::get_current_program("a", "A")->title, QStringLiteral("Real"));

    // Now the stored rows are the ones to beat. 7200 is more than the 3600 stored for a, so that
    // row is replaced, while the zero-length entry for b changes nothing.
    QVERIFY(g.write_cache("cache_0.xml", xmltv({{"a", t0, t0 + 7200, "Longer later", std::nullopt}, {"b", t0, t0, "Zero later", std::nullopt}})));
    QVERIFY(epg_manager::load_epg_cache());
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'a'"), QStringLiteral("Longer later"));
    QCOMPARE(db.scalar("SELECT title FROM programmes WHERE channel_id = 'b'"), QStringLiteral("First"));
    // Replacing keeps one row per channel and start, so the count stays at two after both loads.
    QCOMPARE(db.count(), 2);
}

void TestEpgStore::readers_do_not_wait_for_import()
{
    GuideDir g;
    const qint64 t0 = now_s() - 600;
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("vtv1", t0, 4))));
    QVERIFY(epg_manager::load_epg_cache());

    // A writer in the middle of a large transaction: its tiny page cache makes it spill to
    // the database file, which in a rollback journal takes the exclusive lock that shuts
    // readers out. Readers must still get the last committed guide, at once.
    Db writer(g.db_file());
    QVERIFY(writer.exec("PRAGMA cache_size = 10"));
    // Takes the write lock at once, so the inserts below cannot fail later for want of it.
    QVERIFY(writer.exec("BEGIN IMMEDIATE"));
    // Start times differ for each i, so no insert is dropped as a duplicate and the transaction
    // really grows: 20000 titles of 200 characters are about 4 MB, far more than ten pages hold.
    for (int i = 0; i < 20000; ++i)
        QVERIFY(writer.insert(QStringLiteral("bulk%1").arg(i % 50), t0 + i, t0 + i + 1, QString(200, 'x')));

    StdoutCapture out;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(epg_manager::get_schedule("vtv1", "VTV1").size(), 4);
    QVERIFY(epg_manager::get_current_program("vtv1", "VTV1"));
    // Silence matters as much as the answer: a lookup that had met a lock would have reported an
    // error.
    QVERIFY2(out.text().isEmpty(), qPrintable(out.text()));
    QVERIFY(writer.exec("ROLLBACK"));
}

void TestEpgStore::killed_import_leaves_database_sound()
{
    GuideDir g;
    const qint64 t0 = now_s();
    QVERIFY(g.write_cache("cache_0.xml", xmltv(run_of("committed", t0, 20))));
    QVERIFY(epg_manager::load_epg_cache());
    QVERIFY(g.write_cache("cache_0.xml", big_guide(400, 500, "big", t0)));

    QProcess child;
    // The import runs in a process of its own because a thread cannot be killed without taking the
    // test down with it. The macro has to expand to a string literal.
    child.setProgram(QStringLiteral(EPG_IMPORT_CHILD));
    child.setArguments({g.dir.path()});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    QVERIFY(child.waitForStarted(30000));
    // Kill it while its transaction is being written to the write-ahead log.
    const QString wal = g.db_file() + "-wal";
    // The wait also ends when the child has exited, so an import that finished early fails at the
    // next check instead of using up the full minute. The macro runs the event loop while it
    // waits, which lets QProcess notice the exit.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(wal).size() > 8 * 1024 * 1024 || child.state() == QProcess::NotRunning,
                             60000);
    QVERIFY2(child.state() == QProcess::Running, "the import ended before it could be killed");
    // On Unix this sends SIGKILL, which the child cannot catch, so it has no chance to roll back
    // or close the database.
    child.kill();
    // Wait until the process is really gone, so that its locks are released before the database is
    // opened here.
    QVERIFY(child.waitForFinished(30000));

    Db db(g.db_file());
    QCOMPARE(db.scalar("PRAGMA integrity_check"), QStringLiteral("ok"));
    // Just the 20 rows committed before the child started. What it had written to the log had no
    // commit, so SQLite ignores it when the database is opened again.
    QCOMPARE(db.count(), 20);
    QCOMPARE(db.count("channel_id LIKE 'big%'"), 0);
    QCOMPARE(db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
             QStringLiteral("3"));
    // And the next import works on it.
    QVERIFY(epg_manager::load_epg_cache());
    // cache_0.xml still holds the big guide, so this load brings in the full 200000 rows on top of
    // the 20.
    QCOMPARE(db.count(), 20 + 400 * 500);
}

// The guide in memory dropped while it is being read (another playlist's guides chosen just
// then): the request that comes meanwhile finds the read busy, so the read itself starts
// again. Else no guide would reach memory, and nothing would announce one to rows that
// wait for it.
void TestEpgStore::guide_dropped_while_read_is_read_again()
{
    GuideDir g;
    QVERIFY(epg_manager::init_db());
    QList<Prog> progs;
    // 6000 programmes make the read long enough that the second drop below can fall within it.
    for (int i = 0; i < 3000; ++i)
        progs += run_of(QStringLiteral("c%1").arg(i), now_s() - 600, 2);
    QVERIFY(g.write_cache("cache_0.xml", xmltv(progs)));
    QVERIFY(epg_manager::load_epg_cache());
    QSignalSpy announced(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::published);
    // Whether the second drop hits a running read is a matter of timing, so the sequence is
    // repeated.
    for (int round = 0; round < 5; ++round) {
        announced.clear();
        // Ends whatever read the previous round or the import may have left running, so that the
        // drop below starts from a quiet state.
        epg_manager::detail::wait_for_snapshot_build();
        epg_manager::detail::drop_snapshot();
        QVERIFY(!epg_manager::detail::current_snapshot());  // starts the read
        epg_manager::detail::drop_snapshot();                // while it runs
        QVERIFY(!epg_manager::detail::current_snapshot());
        epg_manager::detail::wait_for_snapshot_build();
        // Checked through peek_snapshot because current_snapshot starts a read when it finds
        // nothing, which would blur what this round's own read achieved.
        QVERIFY2(epg_manager::detail::peek_snapshot() != nullptr, qPrintable(QStringLiteral("round %1").arg(round)));
        // One announcement is expected for the round although the read ran into a drop. The wait
        // allows for an announcement that comes after the build has ended.
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 10000);
    }
    QCOMPARE(epg_manager::get_schedule("c7", "C7").size(), 2);
}

// Supplies a main with a QCoreApplication, which gives the waits, the child process and the
// signals an event loop without needing a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEpgStore)
#include "test_epg_store.moc"
