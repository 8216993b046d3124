// XMLTV time stamps and the matching form of names.

#include "epg/epg_manager.h"
#include "stdout_capture.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

// Checks epg_manager::parse_xmltv_time and epg_manager::normalize_name, mostly through tables of
// input and expected output. Qt Test pairs each slot with the slot of the same name plus "_data",
// and runs it once per row, so column names and types must match the QFETCH calls. initTestCase
// runs before the other slots and fixes the process time zone, on which the local time checks
// depend. The time stamp test also captures standard output, because a rejected stamp may have to
// print an error line as well as give no value.
class TestEpgText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void parse_xmltv_time_data();
    void parse_xmltv_time();
    void parse_xmltv_time_gives_local_time();
    void normalize_name_data();
    void normalize_name();
};

void TestEpgText::initTestCase()
{
    // A zone of its own, so that "local" differs from UTC and the conversion is visible.
    qputenv("TZ", "Asia/Ho_Chi_Minh");
    // Changing the environment alone is not enough: tzset() makes the C library read TZ again.
    tzset();
}

void TestEpgText::parse_xmltv_time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("utc");  // expected instant, ISO form in UTC
    QTest::addColumn<QString>("error");  // expected error line ("" = none)

    const QString noon = QStringLiteral("2024-01-01T12:00:00Z");
    QTest::newRow("empty") << "" << false << "" << "";
    QTest::newRow("no offset is UTC") << "20240101120000" << true << noon << "";
    QTest::newRow("plus offset") << "20240101120000 +0700" << true << "2024-01-01T05:00:00Z" << "";
    // The offset is subtracted to reach UTC, so a minus sign moves the instant later: 12:00 + 1:30
    // = 13:30.
    QTest::newRow("minus offset with minutes") << "20240101120000 -0130" << true << "2024-01-01T13:30:00Z" << "";
    QTest::newRow("offset without blank") << "20240101120000+0700" << true << "2024-01-01T05:00:00Z" << "";
    QTest::newRow("several blanks") << "20240101120000 \t +0700" << true << "2024-01-01T05:00:00Z" << "";
    QTest::newRow("zero offset") << "20240101120000 -0000" << true << noon << "";
    // Only four digits straight after the sign count as an offset. "+07:00" is dropped and the
    // digits are read as UTC, giving 12:00 and not 05:00.
    QTest::newRow("offset with colon is ignored") << "20240101120000 +07:00" << true << noon << "";
    QTest::newRow("named zone") << "20240101120000 EST" << true << "2024-01-01T17:00:00Z" << "";
    QTest::newRow("named zone without blank") << "20240101120000BST" << true << "2024-01-01T11:00:00Z" << "";
    QTest::newRow("named zone east") << "20240101120000 CEST" << true << "2024-01-01T10:00:00Z" << "";
    QTest::newRow("named zone with minutes") << "20240101120000 ACST" << true << "2024-01-01T02:30:00Z" << "";
    QTest::newRow("ambiguous zone name is UTC") << "20240101120000 IST" << true << noon << "";
    QTest::newRow("unknown zone name is UTC") << "20240101120000 XYZ" << true << noon << "";
    // A zone name has to be a whole word. Matching just the first letters would find EST here and
    // give 17:00.
    QTest::newRow("zone name inside a word is UTC") << "20240101120000 ESTimated" << true << noon << "";
    QTest::newRow("trailing text ignored") << "20240101120000xyz" << true << noon << "";
    QTest::newRow("extra offset digit ignored") << "20240101120000 +07001" << true << "2024-01-01T05:00:00Z" << "";
    QTest::newRow("largest offset") << "20240101120000 -2359" << true << "2024-01-02T11:59:00Z" << "";
    // Minutes are not limited to 59: 0 hours and 99 minutes make 1:39, and 12:00 - 1:39 = 10:21.
    QTest::newRow("offset minutes past 59") << "20240101120000 +0099" << true << "2024-01-01T10:21:00Z" << "";
    QTest::newRow("leap day") << "20240229235959" << true << "2024-02-29T23:59:59Z" << "";
    QTest::newRow("epoch") << "19700101000000" << true << "1970-01-01T00:00:00Z" << "";
    // Text that does not begin with 14 digits is refused silently, hence the empty error column in
    // this group of rows. The rows from "month 13" on do have the 14 digits but hold an impossible
    // date, time or offset, and those must be reported.
    QTest::newRow("12 digits") << "202401011200" << false << "" << "";
    QTest::newRow("13 digits and offset") << "2024010112000 +0700" << false << "" << "";
    QTest::newRow("leading blank") << " 20240101120000" << false << "" << "";
    QTest::newRow("dashes") << "2024-01-01 12:00:00" << false << "" << "";
    QTest::newRow("month 13") << "20241301120000" << false << "" << "Error parsing time 20241301120000: ";
    QTest::newRow("month 0") << "20240001120000 +0700" << false << "" << "Error parsing time 20240001120000 +0700: ";
    QTest::newRow("30 February") << "20240230120000" << false << "" << "Error parsing time 20240230120000: ";
    QTest::newRow("29 February of a common year") << "20230229120000" << false << "" << "Error parsing time 20230229120000: ";
    QTest::newRow("day 0") << "20240100120000" << false << "" << "Error parsing time 20240100120000: ";
    QTest::newRow("hour 24") << "20240101240000" << false << "" << "Error parsing time 20240101240000: ";
    QTest::newRow("minute 60") << "20240101126000" << false << "" << "Error parsing time 20240101126000: ";
    QTest::newRow("second 60") << "20240101120060" << false << "" << "Error parsing time 20240101120060: ";
    QTest::newRow("year 0") << "00000101000000" << false << "" << "Error parsing time 00000101000000: ";
    QTest::newRow("offset of 24 hours") << "20240101120000 +2400" << false << "" << "Error parsing time 20240101120000 +2400: ";
    // The limit applies to the total, not to the hour field: 23 hours and 60 minutes make exactly
    // 24 hours, which is refused, while 2359 above is still accepted.
    QTest::newRow("offset past 24 hours") << "20240101120000 -2360" << false << "" << "Error parsing time 20240101120000 -2360: ";
}

void TestEpgText::parse_xmltv_time()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, utc);
    QFETCH(QString, error);

    // The capture has to exist before the call whose output it is to hold.
    StdoutCapture out;
    const std::optional<QDateTime> t = epg_manager::parse_xmltv_time(text);
    // QCOMPARE leaves the function on failure, so the dereference below is reached only when t
    // holds a value.
    QCOMPARE(t.has_value(), valid);
    if (valid)
        QCOMPARE(t->toUTC(), QDateTime::fromString(utc, Qt::ISODate));
    const QStringList lines = out.lines();
    if (error.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        // The count is checked first because first() must not be called on an empty list.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(error), qPrintable(lines.first()));
        QVERIFY(lines.first().size() > error.size());  // carries the reason
    }
}

void TestEpgText::parse_xmltv_time_gives_local_time()
{
    // The same instant, shown in the computer's zone (UTC+7 here) with its offset.
    const std::optional<QDateTime> t = epg_manager::parse_xmltv_time(QStringLiteral("20240101120000 +0100"));
    QVERIFY(t);
    QCOMPARE(t->timeSpec(), Qt::LocalTime);
    QCOMPARE(t->offsetFromUtc(), 7 * 3600);
    // 12:00 at +0100 is 11:00 UTC, which is 18:00 at UTC+7.
    QCOMPARE(t->time(), QTime(18, 0));
    // "+0700" shifts the instant seven hours earlier than the same digits read as UTC.
    const auto utc = epg_manager::parse_xmltv_time(QStringLiteral("20240101120000"));
    const auto plus7 = epg_manager::parse_xmltv_time(QStringLiteral("20240101120000 +0700"));
    // secsTo counts from plus7 (05:00 UTC) to utc (12:00 UTC), so the result is positive.
    QCOMPARE(plus7->secsTo(*utc), 7 * 3600);
}

void TestEpgText::normalize_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("normalized");

    QTest::newRow("empty") << "" << "";
    // QString compares null and empty as equal, so this row accepts either as the result.
    QTest::newRow("null") << QString() << "";
    QTest::newRow("case, blank and quality word") << "Sport 1 HD" << "sport1";
    QTest::newRow("already plain") << "sport1" << "sport1";
    QTest::newRow("outer blanks") << "  VTV1  " << "vtv1";
    QTest::newRow("punctuation") << "Fox-Sports.2!" << "foxsports2";
    QTest::newRow("country suffix") << "sport1.xx" << "sport1xx";
    // The plus sign turns into "plus" yet still ends the word before it. If it were joined on
    // first, "hdplus" would no longer match the quality word and would stay.
    QTest::newRow("plus sign is a word") << "sport hd+" << "sportplus";
    QTest::newRow("every quality word") << "a hd sd fhd uhd hevc 4k 1080p 720p b" << "ab";
    QTest::newRow("quality words in capitals") << "Cinema FHD 1080P" << "cinema";
    QTest::newRow("quality word in brackets") << "HBO (HEVC)" << "hbo";
    QTest::newRow("words separated by punctuation") << "hd-sd/uhd" << "";
    QTest::newRow("hd followed by digit stays") << "HD1" << "hd1";
    QTest::newRow("4k inside a word stays") << "4Kids TV" << "4kidstv";
    // A regular expression's \b treats the underscore as part of a word and would not find "hd"
    // here, so this row pins down the different rule.
    QTest::newRow("underscore separates words") << "x_hd" << "x";
    QTest::newRow("underscore after word") << "hd_" << "";
    // The accented letter belongs to the word, so "hd" is not on its own and stays. Were it taken
    // for a separator, only "e" would be left.
    QTest::newRow("letter with diacritic is folded") << QString::fromUtf8("éhd") << "ehd";
    QTest::newRow("cyrillic letters stay") << QString::fromUtf8("Хhd") << QString::fromUtf8("хhd");
    QTest::newRow("cjk letters stay") << QString::fromUtf8("中hd") << QString::fromUtf8("中hd");
    // QString stores this letter as two UTF-16 units, which must be read together to be recognised
    // as a letter and folded to "a".
    QTest::newRow("letter outside the basic plane is folded") << QString::fromUtf8("𝐀hd") << "ahd";
    QTest::newRow("symbol is not a word character") << QString::fromUtf8("★hd★") << "";
    QTest::newRow("diacritics are folded") << QString::fromUtf8("Thời sự VTV1") << "thoisuvtv1";
    // Unicode gives Đ no decomposition into D and a mark, so removing combining marks does not
    // turn it into "d", unlike the other letters here.
    QTest::newRow("letter with a stroke") << QString::fromUtf8("Đà Nẵng") << "danang";
    // Folding reaches other scripts too: й decomposes into и and a breve, so it comes out as и.
    QTest::newRow("another script") << QString::fromUtf8("Первый канал") << QString::fromUtf8("первыиканал");
    QTest::newRow("other script and quality word") << QString::fromUtf8("ПЕРВЫЙ HD") << QString::fromUtf8("первыи");
    QTest::newRow("other script and number") << QString::fromUtf8("Беларусь 2") << QString::fromUtf8("беларусь2");
    QTest::newRow("greek") << QString::fromUtf8("ΣΚΑΪ") << QString::fromUtf8("σκαι");
    QTest::newRow("resolution tag in brackets") << "Fox News Channel (144p)" << "foxnewschannel";
    QTest::newRow("resolution tags") << "Cinema 2160p 480p 540p 1080i" << "cinema";
    QTest::newRow("bracketed note") << "TF1 [Geo-blocked]" << "tf1";
    QTest::newRow("country tag") << "UK: BBC One" << "bbcone";
    QTest::newRow("country tag between bars") << "|FR| France 3" << "france3";
    // The text before a colon is not always dropped: "Sky Sports" stays, whereas "UK" above goes.
    QTest::newRow("a colon later is no tag") << "Sky Sports: F1" << "skysportsf1";
    // A name that is not empty can still normalize to nothing, so different names may share the
    // empty form.
    QTest::newRow("only quality words") << "HD 4K" << "";
    QTest::newRow("non-breaking spaces") << QString::fromUtf8("\u00a0VTV3\u00a0HD\u00a0") << "vtv3";
    QTest::newRow("digits only") << "24/7" << "247";
}

void TestEpgText::normalize_name()
{
    QFETCH(QString, name);
    QFETCH(QString, normalized);
    QCOMPARE(epg_manager::normalize_name(name), normalized);
}

// Provides a main() with a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestEpgText)
#include "test_epg_text.moc"
