// Texts and numbers of the player screens: time labels, statistics, file names, track
// labels and the cache growth of the dynamic buffering.

#include "app/i18n.h"
#include "player/player_text.h"
#include "player/stream_address.h"
#include "player/stream_failure.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace player;

// Feeds tables of inputs to the text and number helpers of the player and compares the exact
// results, without a screen or a stream. Each slot ending in _data fills the table for the slot of
// the same name, which Qt Test then runs once per row, reading the columns with QFETCH. Both types
// are made known to the meta-type system because they serve as column types. The current language
// is shared state: it is set to English once, and the one test that changes it puts it back.
Q_DECLARE_METATYPE(player::StatsReadings)
Q_DECLARE_METATYPE(player::StreamFailure)

class TestPlayerText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { i18n::CURRENT_LANG = QStringLiteral("en"); }

    void format_time_data();
    void format_time();
    void recording_time_data();
    void recording_time();
    void bitrate_and_speed_data();
    void bitrate_and_speed();
    void stats_text_data();
    void stats_text();
    void stats_text_follows_language();
    void clean_channel_name_data();
    void clean_channel_name();
    void recording_channel_name_data();
    void recording_channel_name();
    void file_names();
    void aspect_value_data();
    void aspect_value();
    void track_labels_data();
    void track_labels();
    void cache_growth_data();
    void cache_growth();
    void network_streams_data();
    void network_streams();
    void menu_text();
    void stream_failures_data();
    void stream_failures();
};

// The column is a QVariant because a reading may be absent or may not be a number; both give the
// same text as zero.
void TestPlayerText::format_time_data()
{
    QTest::addColumn<QVariant>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << QVariant() << "00:00";
    QTest::newRow("negative") << QVariant(-1.0) << "00:00";
    QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << "00:00";
    QTest::newRow("zero") << QVariant(0.0) << "00:00";
    // Seconds are cut, not rounded: 59.99 gives 59, where rounding would give 01:00.
    QTest::newRow("fraction dropped") << QVariant(59.99) << "00:59";
    QTest::newRow("minute and five") << QVariant(65) << "01:05";
    QTest::newRow("just under an hour") << QVariant(3599.9) << "59:59";
    QTest::newRow("one hour") << QVariant(3600.0) << "01:00:00";
    // 3725 is 1 x 3600 + 2 x 60 + 5. The hours field appears only from 3600 on, and it may grow
    // past two digits: 360000 / 3600 is 100.
    QTest::newRow("1h 2m 5.9s") << QVariant(3725.9) << "01:02:05";
    QTest::newRow("over 99 hours") << QVariant(360000.0) << "100:00:00";
    QTest::newRow("text is not a number") << QVariant(QStringLiteral("live")) << "00:00";
}

void TestPlayerText::format_time()
{
    QFETCH(QVariant, seconds);
    QFETCH(QString, expected);
    // The player:: prefix is needed: inside this class the plain name finds the test slot, which
    // hides the function under test.
    QCOMPARE(player::format_time(seconds), expected);
    // Rows that hold a double also go through a call with a plain double, which must agree with
    // the QVariant call. The int, text and absent rows skip this.
    if (seconds.typeId() == QMetaType::Double)
        QCOMPARE(player::format_time(seconds.toDouble()), expected);
}

void TestPlayerText::recording_time_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << qint64(0) << "00:00";
    QTest::newRow("3m7s") << qint64(187) << "03:07";
    QTest::newRow("one hour") << qint64(3600) << "01:00:00";
    // A negative duration is shown as zero, without a minus sign.
    QTest::newRow("clock went back") << qint64(-5) << "00:00";
}

void TestPlayerText::recording_time()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(recording_time_text(seconds), expected);
}

void TestPlayerText::bitrate_and_speed_data()
{
    QTest::addColumn<bool>("is_speed");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2.5 Mbit/s") << false << 2500000.0 << "2.50 Mbps";
    QTest::newRow("800 kbit/s") << false << 800000.0 << "800.0 Kbps";
    // The switch to Mbps is strict: a value must be above 1000000, so exactly 1000000 is still
    // written in Kbps.
    QTest::newRow("exactly 1 Mbit/s stays Kbps") << false << 1000000.0 << "1000.0 Kbps";
    QTest::newRow("speed 0") << true << 0.0 << "0 Mbps";
    // The speed is in bytes per second. Bytes are scaled by 1024 and bits by 1000: 2097152 bytes
    // are 2.00 MB, and times 8 they are 16777216 bits, shown as 16.8 Mbps.
    QTest::newRow("speed 2 MiB/s") << true << 2.0 * 1048576 << "2.00 MB/s (16.8 Mbps)";
    // 500000 / 1024 is 488.28, shown with one decimal, and 500000 x 8 is 4.00 Mbps. In the KB/s
    // form the bit rate has two decimals, in the MB/s form only one.
    QTest::newRow("speed 500 kB/s") << true << 500000.0 << "488.3 KB/s (4.00 Mbps)";
    QTest::newRow("speed exactly 1 MiB/s stays KB/s") << true << 1048576.0 << "1024.0 KB/s (8.39 Mbps)";
}

void TestPlayerText::bitrate_and_speed()
{
    QFETCH(bool, is_speed);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(is_speed ? net_speed_text(value) : bitrate_text(value), expected);
}

namespace {

const QString kBar = QStringLiteral("━━━━━━━━━━━━━━━━━━━━");

// The lines are joined without a newline after the last one, which matches the form stats_text
// must return.
QString lines(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* s : items)
        out << QString::fromUtf8(s);
    return out.join(u'\n');
}

}  // namespace

void TestPlayerText::stats_text_data()
{
    QTest::addColumn<StatsReadings>("readings");
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("expected");

    // Kept in a variable of its own because the constData pointers below must stay valid while
    // lines() copies the text.
    const QByteArray bar = kBar.toUtf8();
    QTest::newRow("nothing known yet")
        << StatsReadings{} << QString()
        << lines({"⚡ V9X PLAYER STATS ⚡", bar.constData(), "▶ Resolution  : Loading...", "▶ Framerate   : Loading... FPS",
                  "▶ Video Codec : Loading...", "▶ Bitrate     : Calculating...", "▶ Net Speed   : 0 Mbps",
                  "▶ Drop Frames : 0", "▶ Decoder     : Software", "▶ Buffer/Sec  : 0s", bar.constData()});

    // Each reading comes from its preferred source here. The codec and decoder names are given in
    // lower case and expected in upper case, and 12.34 s of buffer is shown as 12.3s.
    StatsReadings full;
    full.width = qlonglong(1920);
    full.height = qlonglong(1080);
    full.container_fps = 25.0;
    full.video_bitrate = 2500000.0;
    full.hwdec_current = QStringLiteral("vaapi");
    full.cache_duration = 12.34;
    full.video_codec = QStringLiteral("h264 (High)");
    full.download_speed = 2.0 * 1048576;
    full.frame_drop_count = qlonglong(7);
    QTest::newRow("playing")
        << full << QString()
        << lines({"⚡ V9X PLAYER STATS ⚡", bar.constData(), "▶ Resolution  : 1920x1080", "▶ Framerate   : 25.0 FPS",
                  "▶ Video Codec : H264 (HIGH)", "▶ Bitrate     : 2.50 Mbps", "▶ Net Speed   : 2.00 MB/s (16.8 Mbps)",
                  "▶ Drop Frames : 7", "▶ Decoder     : Hardware (VAAPI)", "▶ Buffer/Sec  : 12.3s", bar.constData()});

    // The recording line comes right after the heading, followed by a second bar; the readings
    // below it stay as they were.
    QTest::newRow("recording adds two lines")
        << full << QStringLiteral("03:07")
        << lines({"⚡ V9X PLAYER STATS ⚡", bar.constData(), "🔴 RECORDING : 03:07", bar.constData(),
                  "▶ Resolution  : 1920x1080", "▶ Framerate   : 25.0 FPS", "▶ Video Codec : H264 (HIGH)",
                  "▶ Bitrate     : 2.50 Mbps", "▶ Net Speed   : 2.00 MB/s (16.8 Mbps)", "▶ Drop Frames : 7",
                  "▶ Decoder     : Hardware (VAAPI)", "▶ Buffer/Sec  : 12.3s", bar.constData()});

    // The preferred readings are zero or empty here, so second sources must show: 29.97 from the
    // estimated rate becomes 30.0 FPS, 800000 from file_size becomes 800.0 Kbps, and 3 comes from
    // the second drop counter.
    StatsReadings fallbacks;
    fallbacks.width = qlonglong(640);
    fallbacks.height = qlonglong(0);  // a zero side is not a size yet
    fallbacks.container_fps = 0.0;
    fallbacks.estimated_vf_fps = 29.97;
    fallbacks.video_bitrate = 0.0;
    fallbacks.file_size = 800000.0;
    fallbacks.hwdec_current = QStringLiteral("no");
    fallbacks.video_codec = QString();
    fallbacks.download_speed = 500000.0;
    fallbacks.frame_drop_count = qlonglong(0);
    fallbacks.vo_drop_frame_count = qlonglong(3);
    // Differs from fallbacks in the requested decoder alone, so the two rows below may differ only
    // in their Decoder line. A hwdec_current of "no" counts as software in both.
    StatsReadings allowed = fallbacks;
    allowed.hwdec_requested = QStringLiteral("auto");
    QTest::newRow("hardware allowed, software used")
        << allowed << QString()
        << lines({"⚡ V9X PLAYER STATS ⚡", bar.constData(), "▶ Resolution  : Loading...", "▶ Framerate   : 30.0 FPS",
                  "▶ Video Codec : Loading...", "▶ Bitrate     : 800.0 Kbps", "▶ Net Speed   : 488.3 KB/s (4.00 Mbps)",
                  "▶ Drop Frames : 3", "▶ Decoder     : Software (hardware unavailable)", "▶ Buffer/Sec  : 0s",
                  bar.constData()});
    QTest::newRow("fallback readings")
        << fallbacks << QString()
        << lines({"⚡ V9X PLAYER STATS ⚡", bar.constData(), "▶ Resolution  : Loading...", "▶ Framerate   : 30.0 FPS",
                  "▶ Video Codec : Loading...", "▶ Bitrate     : 800.0 Kbps", "▶ Net Speed   : 488.3 KB/s (4.00 Mbps)",
                  "▶ Drop Frames : 3", "▶ Decoder     : Software", "▶ Buffer/Sec  : 0s", bar.constData()});
}

void TestPlayerText::stats_text()
{
    QFETCH(StatsReadings, readings);
    QFETCH(QString, recording);
    QFETCH(QString, expected);
    const QString text = player::stats_text(readings, recording);
    // Split into lines so that a failure names the first line that differs instead of printing two
    // long blocks.
    QCOMPARE(text.split(u'\n'), expected.split(u'\n'));
    QVERIFY(!text.endsWith(u'\n'));
}

void TestPlayerText::stats_text_follows_language()
{
    i18n::CURRENT_LANG = QStringLiteral("vi");
    const QString vi = player::stats_text(StatsReadings{});
    // Restored before the first check: a failing QVERIFY returns at once and would leave the later
    // tests in Vietnamese.
    i18n::CURRENT_LANG = QStringLiteral("en");
    QVERIFY(vi.startsWith(QStringLiteral("⚡ THÔNG SỐ V9X PLAYER ⚡\n")));
    QCOMPARE(recording_osd_text(QStringLiteral("01:00:00")), QStringLiteral("🔴 REC  01:00:00"));
}

void TestPlayerText::clean_channel_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("symbols dropped") << "Sport 1 HD+" << "Sport_1_HD";
    QTest::newRow("vietnamese letters kept") << "  Kênh Thời Sự  " << "Kênh_Thời_Sự";
    QTest::newRow("other scripts kept") << "體育 台" << "體育_台";
    QTest::newRow("underscore and dash kept") << "VTV1-HD_x" << "VTV1-HD_x";
    // Dropping the emoji leaves a leading space, so the trim has to come after it; otherwise the
    // name would start with an underscore.
    QTest::newRow("emoji dropped, then trimmed") << "⚽ Football" << "Football";
    QTest::newRow("tabs are not spaces") << "A\tB" << "AB";
    QTest::newRow("only symbols") << "+++ ***" << "";
    // Dots and slashes both go, so the name cannot lead out of the target directory.
    QTest::newRow("path separators dropped") << "../../etc/x" << "etcx";
    // File names hold at most 255 bytes: the name is cut to 100 characters and 200 bytes.
    QTest::newRow("300 letters") << QString(300, u'a') << QString(100, u'a');
    // 100 letters of 2 bytes are exactly 200 bytes, so both limits are met at the same point.
    QTest::newRow("300 letters of 2 bytes") << QString(300, QChar(0xEA)) << QString(100, QChar(0xEA));
    // Here the byte limit decides: 66 x 3 is 198 bytes, and a 67th letter would make 201.
    QTest::newRow("300 letters of 3 bytes") << QString(300, QChar(0x9AD4)) << QString(66, QChar(0x9AD4));
    // Such a letter takes two QChars, a surrogate pair, so the cut must fall between pairs. 50
    // letters are 200 bytes and 100 QChars.
    const QString wide = QStringLiteral("\U0001D400");  // a letter outside the basic plane, 4 bytes
    QTest::newRow("letters of 4 bytes, never split") << wide.repeated(300) << wide.repeated(50);
    // The first 800 characters are symbols and spaces that cleaning removes. Cutting before
    // cleaning would leave an empty name instead of 100 letters.
    QTest::newRow("cut after cleaning") << QStringLiteral("+ ").repeated(400) + QString(150, u'b') << QString(100, u'b');
}

void TestPlayerText::clean_channel_name()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(player::clean_channel_name(name), expected);
    // The file name adds 19 bytes, an underscore, the 15 characters of date and time, and ".ts",
    // so a name of 200 bytes gives 219.
    QVERIFY(player::recording_file_name(expected, QDateTime::currentDateTime()).toUtf8().size() <= 255);
}

void TestPlayerText::recording_channel_name_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first match wins") << "http://a/1" << "One";
    QTest::newRow("match without name") << "http://a/2" << "Kênh";
    QTest::newRow("not in the playlist") << "http://other/x" << "Kênh";
}

void TestPlayerText::recording_channel_name()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const auto channel = [](const QString& name, const QString& address) {
        ChannelRecord c;
        c.name = name;
        c.url = address;
        return c;
    };
    // Two entries share an address, so the order of the list decides which name is used. The third
    // has no name and must give the same default as an address that is not in the list.
    const ChannelList list = {channel(QStringLiteral("One"), QStringLiteral("http://a/1")),
                              channel(QStringLiteral("Duplicate"), QStringLiteral("http://a/1")),
                              channel(QString(), QStringLiteral("http://a/2"))};
    QCOMPARE(player::recording_channel_name(list, url), expected);
}

void TestPlayerText::file_names()
{
    const QDateTime when(QDate(2025, 3, 1), QTime(21, 45, 0));
    QCOMPARE(screenshot_file_name(when), QStringLiteral("screenshot_20250301_214500.png"));
    QCOMPARE(recording_file_name(QStringLiteral("Sport_1_HD"), when), QStringLiteral("Sport_1_HD_20250301_214500.ts"));
    // An empty name still keeps the separating underscore. Month, day and time are padded to two
    // digits, which keeps names of one channel in time order when sorted.
    QCOMPARE(recording_file_name(QString(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("_20250102_030405.ts"));
}

void TestPlayerText::aspect_value_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Auto") << "Auto" << "-1";
    QTest::newRow("16:9") << "16:9" << "16:9";
    QTest::newRow("4:3") << "4:3" << "4:3";
    QTest::newRow("2.35:1") << "2.35:1" << "2.35:1";
    QTest::newRow("Fill") << "Fill" << "no";
    // A ratio outside the known set is not passed on: it gets the same value as Auto.
    QTest::newRow("unknown") << "21:9" << "-1";
    QTest::newRow("empty") << "" << "-1";
}

void TestPlayerText::aspect_value()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(player::aspect_value(text), expected);
}

void TestPlayerText::track_labels_data()
{
    QTest::addColumn<QVariantMap>("track");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("subtitle");
    // The language code is put in upper case, and the check mark appears only when "selected" is
    // true.
    QTest::newRow("selected with lang and title")
        << QVariantMap{{"id", 2}, {"lang", "eng"}, {"title", "Main"}, {"selected", true}}
        << "✓ Track 2 (ENG) - Main" << "✓ Subtitle 2 (ENG) - Main";
    QTest::newRow("no lang field shows no brackets") << QVariantMap{{"id", 3}} << "Track 3" << "Subtitle 3";
    // The code "und" is treated like a missing or empty language, so no "(UND)" is shown.
    QTest::newRow("undetermined shows no brackets") << QVariantMap{{"id", 5}, {"lang", "und"}} << "Track 5" << "Subtitle 5";
    QTest::newRow("empty lang shows no brackets")
        << QVariantMap{{"id", 4}, {"lang", ""}, {"title", ""}} << "Track 4" << "Subtitle 4";
    QTest::newRow("no id counts as 1") << QVariantMap{{"lang", "vie"}, {"selected", false}} << "Track 1 (VIE)"
                                       << "Subtitle 1 (VIE)";
}

void TestPlayerText::track_labels()
{
    QFETCH(QVariantMap, track);
    QFETCH(QString, audio);
    QFETCH(QString, subtitle);
    QCOMPARE(audio_track_label(track), audio);
    QCOMPARE(subtitle_track_label(track), subtitle);
}

void TestPlayerText::cache_growth_data()
{
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("mib");
    // Growth is a factor of three: 52428800 x 3 is 157286400, or 150 MiB. An absent or zero size
    // starts from the same 50 MiB.
    QTest::newRow("absent counts as 50 MiB") << QVariant() << qint64(157286400) << "150.0";
    QTest::newRow("zero counts as 50 MiB") << QVariant(qlonglong(0)) << qint64(157286400) << "150.0";
    QTest::newRow("default") << QVariant(qlonglong(52428800)) << qint64(157286400) << "150.0";
    QTest::newRow("second step") << QVariant(qlonglong(157286400)) << qint64(471859200) << "450.0";
    // 450 MiB x 3 would be 1350 MiB, so the result stops at the cap of 500 MiB, which is 524288000
    // bytes.
    QTest::newRow("capped") << QVariant(qlonglong(471859200)) << qint64(524288000) << "500.0";
    QTest::newRow("stays at the cap") << QVariant(qlonglong(524288000)) << qint64(524288000) << "500.0";
    // Three times this value does not fit in a qint64, so the limit has to take effect before any
    // such product is formed.
    QTest::newRow("huge value does not overflow")
        << QVariant(qlonglong(std::numeric_limits<qint64>::max())) << qint64(524288000) << "500.0";
    // 30000000 / 1048576 is written with all its digits, while whole numbers keep one decimal, as
    // in "150.0". A size below 50 MiB is tripled as it is, not raised first.
    QTest::newRow("odd size keeps its digits") << QVariant(qlonglong(10000000)) << qint64(30000000)
                                               << "28.6102294921875";
}

void TestPlayerText::cache_growth()
{
    QFETCH(QVariant, current);
    QFETCH(qint64, expected);
    QFETCH(QString, mib);
    const qint64 size = increased_cache_size(current);
    QCOMPARE(size, expected);
    QCOMPARE(mib_text(size), mib);
}

// The addresses a channel of a web playlist or an Xtream account may play.
void TestPlayerText::network_streams_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("network");
    // The scheme is matched without regard to case, as the HTTPS row shows.
    for (const char* url : {"http://h/x.ts", "HTTPS://h/x.m3u8", "rtmp://h/app", "rtmps://h/app", "rtsp://h/s",
                            "rtp://239.0.0.1:5004", "udp://@239.0.0.1:1234", "srt://h:9000", "mms://h/s"})
        QTest::newRow(url) << QString::fromLatin1(url) << true;
    for (const char* url : {"file:///etc/passwd", "/etc/passwd", "relative.ts", "av://lavfi:testsrc", "lavf://x",
                            "edl://%3%abc", "fd://0", "memory://x", "http:/etc/passwd", "http:", "ytdl://x",
                            "C:\\x.ts", "", "1http://h/x"})
        QTest::newRow(qPrintable(QStringLiteral("not: ") + QString::fromLatin1(url))) << QString::fromLatin1(url) << false;
}

void TestPlayerText::network_streams()
{
    QFETCH(QString, url);
    QFETCH(bool, network);
    QCOMPARE(player::is_network_stream(url), network);
}

// A doubled ampersand is drawn as one in a menu, and the tab becomes a single space. The tags are
// left alone.
void TestPlayerText::menu_text()
{
    // Track titles come from the stream: shown as written, with no mnemonic or tab column.
    QCOMPARE(player::menu_text(QStringLiteral("Rock & Roll\t<b>x</b>")), QStringLiteral("Rock && Roll <b>x</b>"));
}

void TestPlayerText::stream_failures_data()
{
    using player::StreamFailure;
    QTest::addColumn<StreamFailure>("failure");
    QTest::addColumn<bool>("permanent");

    // Permanent means that asking again at once would bring the same answer, so the reasons up to
    // 404 are true and the rest false.
    QTest::newRow("refused") << StreamFailure::Refused << true;
    QTest::newRow("unknown host") << StreamFailure::NoHost << true;
    QTest::newRow("401") << StreamFailure::Unauthorized << true;
    QTest::newRow("403") << StreamFailure::Forbidden << true;
    QTest::newRow("404") << StreamFailure::NotFound << true;
    // No picture in time, or a stream that kept dropping, may come back: these are retried.
    QTest::newRow("timed out") << StreamFailure::TimedOut << false;
    QTest::newRow("lost") << StreamFailure::Lost << false;
    QTest::newRow("none") << StreamFailure::None << false;
}

void TestPlayerText::stream_failures()
{
    QFETCH(player::StreamFailure, failure);
    QFETCH(bool, permanent);
    QCOMPARE(player::is_permanent(failure), permanent);
    // Every reason the card can show has its text in all three languages.
    if (failure != player::StreamFailure::None) {
        // text_in takes the language as an argument, so CURRENT_LANG stays English throughout.
        // Getting the key itself back counts as a missing translation.
        for (const QString& lang : {QStringLiteral("vi"), QStringLiteral("en"), QStringLiteral("cn")}) {
            const QString shown = i18n::text_in(lang, player::failure_key(failure));
            QVERIFY(!shown.isEmpty() && shown != player::failure_key(failure));
        }
    }
}

// No application object is created: these checks handle only values and strings and need neither
// widgets nor an event loop.
QTEST_APPLESS_MAIN(TestPlayerText)
#include "tst_player_text.moc"
