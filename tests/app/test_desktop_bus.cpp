// Media keys (MPRIS) and the screen saver on a private session bus, with real playback in
// a real X11 window (Xvfb).
#include "app/config_manager.h"
#include "app/main_window.h"
#include "app/mpris.h"
#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "player_test_util.h"
#include "stdout_capture.h"
#include "test_env.h"
#include "vod/vod_browser.h"
#include "vod/vod_grid.h"
#include "vod/vod_panel.h"
#include "vod_fixture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QBuffer>
#include <QPushButton>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QSlider>
#include <QtTest>

#include <algorithm>

namespace {

// Service, object path and interface together address the player. The calls, the signal
// connections and the filter in ChangeLog all build on them, so they must match what the player
// registers.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.v9x_iptv_player");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Milliseconds. The QTRY macros return as soon as their condition holds, so a generous limit costs
// time only when a check fails.
constexpr int kLong = 30000;

}  // namespace

// A screen saver service of our own on the test bus: counts what the player asks of it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Both counters are running totals for the whole run. Nothing resets them, so expected values
    // depend on what earlier test functions have played and paused.
    int inhibits = 0;
    int uninhibits = 0;
    uint last_released = 0;

public Q_SLOTS:
    // The counter is raised before it is added, so the first cookie is 101 and the second 102. A
    // release can thus be matched to its request.
    uint Inhibit(const QString&, const QString&) { return uint(100 + ++inhibits); }
    void UnInhibit(uint cookie)
    {
        // The cookie is recorded but not checked, so a release with an unknown cookie is counted
        // too.
        ++uninhibits;
        last_released = cookie;
    }
};

// Collects the PropertiesChanged signals of the player.
class ChangeLog : public QObject {
    Q_OBJECT

public:
    // Kept in order of arrival. A test that cares only about later announcements clears the list
    // first.
    QList<QVariantMap> changes;

    // Positions in microseconds, the unit of MPRIS, while screen()->position() is in seconds:
    // 20'000'000 here corresponds to 20.0 there.
    QList<qlonglong> seeked;

public Q_SLOTS:
    void on_changed(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        // One object path carries several interfaces, and the signal names the one that changed.
        // Changes of other interfaces are dropped, as is the list of invalidated names.
        if (interface == kPlayer)
            changes << changed;
    }
    void on_seeked(qlonglong position) { seeked << position; }
};

// One bus, one window, and the records in saver_ and log_ serve all test functions, which Qt Test
// runs in the order of the slots below. That order matters: media_keys_follow_real_playback()
// expects a player that has not played yet, seeking_over_the_bus() uses the video it leaves
// running, and close_releases_the_screen_saver() needs playback still going and closes the window
// for good. Requests go out through call(), and their effect is then polled both on the bus and in
// the widgets, because a reply does not mean that playback has already followed.
class TestDesktopBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void media_keys_follow_real_playback();
    void seeking_over_the_bus();
    void opening_addresses_over_the_bus_data();
    void opening_addresses_over_the_bus();
    void tells_playlists_from_streams_data();
    void tells_playlists_from_streams();
    void film_over_the_bus();
    void close_releases_the_screen_saver();

private:
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {});
    QVariant property(const QString& name);
    // A failed read gives an empty string, which equals none of the expected states, so a polling
    // check simply tries again.
    QString status() { return property(QStringLiteral("PlaybackStatus")).toString(); }
    QVariantMap metadata();
    // Looked up on each use, so the checks follow whichever screen is active at that moment.
    MpvWidget* screen() const { return window_->screen_grid()->active_screen(); }

    QProcess bus_;
    QTemporaryDir tmp_;
    QString video_;
    QString second_video_;
    QString logo_path_;
    FakeScreenSaver saver_;
    ChangeLog log_;
    // Owned by this class and deleted in cleanupTestCase(). It stays null if initTestCase() fails
    // before creating the window, and deleting null does nothing.
    V9XIPTVPlayer* window_ = nullptr;
};

void TestDesktopBus::initTestCase()
{
    // A bus of this test's own, so that nothing of the machine's session is touched.
    bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    QVERIFY2(bus_.waitForStarted(30000), "dbus-daemon is not installed");
    // The daemon writes its address to standard output as one line. Waiting for a full line avoids
    // reading half an address.
    QTRY_VERIFY_WITH_TIMEOUT(bus_.canReadLine(), kLong);
    // The line ends with a newline, which must not become part of the address.
    const QByteArray address = bus_.readLine().trimmed();
    // This has to come before anything opens the session bus: a connection keeps the bus it was
    // made to, and later changes of the variable do not move it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // A named connection of its own gives the fake service a separate identity on the bus, so the
    // player's requests reach it as they would reach another program.
    QDBusConnection saver_bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("saver"));
    QVERIFY(saver_bus.isConnected());
    QVERIFY(saver_bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_,
                                     QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is registered, so whoever sees the name also finds the
    // object behind it.
    QVERIFY(saver_bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    // The helper returns an error text, with empty meaning success, and fills in video_ through
    // the pointer.
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The icon font beside the program, as installed: its absence would be reported.
    QVERIFY2(QFile::copy(testenv::icon_font(), tmp_.filePath(QStringLiteral("fa-solid-900.ttf"))),
             "the icon font is missing; run scripts/setup.sh");
    // The same content under a second path: the two channels play alike, yet current_url tells
    // them apart.
    second_video_ = tmp_.filePath(QStringLiteral("second.ts"));
    QVERIFY(QFile::copy(video_, second_video_));

    // Two channels; the second has a logo already in the cache.
    const QString logo_url = QStringLiteral("http://127.0.0.1:9/beta.png");
    // The picture is stored under the path the cache derives from the logo's address, so the
    // artwork can be checked with no server behind that address.
    logo_path_ = browser::_logo_cache_path(logo_url);
    QDir().mkpath(QFileInfo(logo_path_).absolutePath());
    QImage logo(32, 32, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QVERIFY(logo.save(logo_path_));
    const QString playlist = tmp_.filePath(QStringLiteral("two.m3u"));
    QFile file(playlist);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Passing all three values to a single arg() call replaces them in one pass, so a percent sign
    // inside a path is not taken for a placeholder.
    file.write(QStringLiteral("#EXTM3U\n#EXTINF:-1,Alpha News\n%1\n#EXTINF:-1 tvg-logo=\"%2\",Beta Sport\n%3\n")
                   .arg(video_, logo_url, second_video_)
                   .toUtf8());
    file.close();
    AppConfig config = config_manager::load_config();
    config["active_playlist_url"] = config_manager::to_std(playlist);
    // No guide: a loaded playlist would otherwise fetch the built-in guide address.
    config["epg_url"] = "";
    // Must precede the creation of the window, which picks up the playlist from the saved
    // configuration; no load is requested here explicitly.
    QVERIFY(config_manager::save_config(config));

    {
        // Capturing begins before the window exists, so that the lines printed by its first load
        // are included.
        const StdoutCapture console;
        window_ = new V9XIPTVPlayer;
        window_->setup_desktop_integration(nullptr);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        // The list fills some time after the constructor returns, so it is awaited before the
        // console lines are read.
        QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), qsizetype(2), kLong);
        // The load starts no guide download, and nothing failed.
        const QStringList lines = console.lines();
        QVERIFY(lines.contains(QStringLiteral("[+] Loaded 2 channels from ") + playlist));
        for (const QString& line : lines) {
            QVERIFY2(!line.startsWith(QLatin1String("[-]")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("EPG URL")), qPrintable(line));
        }
    }

    // The listening side gets a connection of its own too. call() later finds it again by the name
    // "client", so no call can be made before this line.
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("client"));
    // The bus API names its receiving slot by signature; there is no functor form of it.
    QVERIFY(client.connect(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"), &log_,
                           "1on_changed(QString,QVariantMap,QStringList)"));
    // The leading 1 is the marker that SLOT() puts before a signature. The 64-bit position of the
    // signal arrives as qlonglong, and the slot must take exactly that type for the connection to
    // be made.
    QVERIFY(client.connect(kService, kPath, kPlayer, QStringLiteral("Seeked"), &log_, "1on_seeked(qlonglong)"));
}

void TestDesktopBus::cleanupTestCase()
{
    // The window goes first, while bus and connections still exist, so whatever it does on the bus
    // during destruction still has a peer. The daemon is stopped last.
    delete window_;
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
    bus_.kill();
    bus_.waitForFinished(10000);
}

// Sends one request to the player and returns its reply, be it a result or an error, so callers
// that care must look at type(). Because events are served meanwhile, player code and the slots of
// saver_ and log_ may run before this returns.
QDBusMessage TestDesktopBus::call(const QString& interface, const QString& method, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(args);
    // The player answers from this thread's event loop, so the reply is awaited while
    // events are served.
    QDBusPendingCall pending = QDBusConnection(QStringLiteral("client")).asyncCall(message, kLong);
    // A second limit beside the one given to asyncCall(), so the loop ends even if the call is
    // never marked finished.
    QElapsedTimer timer;
    timer.start();
    while (!pending.isFinished() && timer.elapsed() < kLong)
        QTest::qWait(10);
    return pending.reply();
}

// Reads a property of the player interface only. An error gives an invalid QVariant, which
// converts to an empty string, 0 or false, so polling checks see it as "not yet".
QVariant TestDesktopBus::property(const QString& name)
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {kPlayer, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get answers with a variant inside the message, which Qt wraps in QDBusVariant; the inner
    // value has to be taken out before it can be converted.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Every call is a fresh round trip. To compare several entries of the same moment, keep one
// returned map instead of calling this for each entry.
QVariantMap TestDesktopBus::metadata()
{
    QVariantMap map;
    // A map nested in a variant arrives still encoded as a QDBusArgument, and streaming it out is
    // what decodes it.
    property(QStringLiteral("Metadata")).value<QDBusArgument>() >> map;
    return map;
}

void TestDesktopBus::media_keys_follow_real_playback()
{
    QDBusConnection client(QStringLiteral("client"));
    QVERIFY(client.interface()->isServiceRegistered(kService).value());
    // Identity belongs to the root interface, so property(), which is fixed to the player
    // interface, cannot read it.
    const QDBusMessage identity = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                       {QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")});
    QCOMPARE(identity.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("V9X IPTV Player"));
    // The playlist is loaded by now, but loading alone must not start playback.
    QCOMPARE(status(), QStringLiteral("Stopped"));

    // A channel chosen in the list plays: Playing, and the screen saver is held.
    window_->on_channel_selected(window_->channel_browser()->channel_list()->item(0));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(saver_.inhibits, 1, kLong);
    QCOMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Alpha News"));

    // Pause from the bus: Paused, the screen saver released.
    call(kPlayer, QStringLiteral("Pause"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Paused"), kLong);
    // Checks the player itself, so that a status merely reported as Paused would not pass.
    QVERIFY(screen()->is_paused());
    QTRY_COMPARE_WITH_TIMEOUT(saver_.uninhibits, 1, kLong);
    // 100 + 1, the cookie given out for the first request: the player has to release the very hold
    // it obtained.
    QCOMPARE(saver_.last_released, 101u);
    // status() asks for the property, whereas a desktop panel mostly listens. This looks for a
    // PropertiesChanged signal that carried the new state.
    bool told_paused = false;
    for (const QVariantMap& change : std::as_const(log_.changes))
        told_paused = told_paused || change.value(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Paused");
    QVERIFY(told_paused);

    // Next: the second channel of the list, with its name and its cached logo.
    call(kPlayer, QStringLiteral("Next"));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, second_video_, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Beta Sport"), kLong);
    const QVariantMap meta = metadata();
    // For a live channel the artist entry repeats the channel's name; film_over_the_bus() expects
    // the opposite for a film.
    QCOMPARE(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Beta Sport")});
    QCOMPARE(meta.value(QStringLiteral("mpris:artUrl")).toString(), QUrl::fromLocalFile(logo_path_).toString());
    QVERIFY(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().startsWith(
        QLatin1String("/org/v9x/channel/")));
    // Next was sent while paused, so the new channel must start playing by itself and take a
    // second hold, which brings the count to 2.
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(saver_.inhibits, 2, kLong);
    // Next at the end of the list wraps to the first channel.
    call(kPlayer, QStringLiteral("Next"));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, video_, kLong);

    // Volume written on the bus moves the slider; the slider's moves are announced.
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    // Set expects a variant as its third argument. Without the QDBusVariant wrapper a plain double
    // would be sent and the signature would not match.
    set.setArguments({kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(0.3))});
    QDBusPendingCall pending = client.asyncCall(set);
    QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), kLong);
    // The bus counts volume as a fraction and the slider in hundredths, so 0.3 becomes 30 and,
    // below, 55 becomes 0.55.
    QTRY_COMPARE_WITH_TIMEOUT(window_->screen_grid()->controls().volume_slider->value(), 30, kLong);
    log_.changes.clear();
    window_->screen_grid()->controls().volume_slider->setValue(55);
    // The announcement of the 0.3 written above may still be on its way: wait for the new one.
    const auto announced = [&](double volume) {
        return std::any_of(log_.changes.cbegin(), log_.changes.cend(), [&](const QVariantMap& change) {
            // A missing key would read as 0.0, so presence is tested first. The values are doubles
            // computed from slider steps, hence the tolerant comparison.
            return change.contains(QStringLiteral("Volume"))
                   && qFuzzyCompare(change.value(QStringLiteral("Volume")).toDouble(), volume);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(announced(0.55), kLong);
    QCOMPARE(property(QStringLiteral("Volume")).toDouble(), 0.55);
}

// A file with a length can be sought from the bus; the bus is told its length and where it is.
void TestDesktopBus::seeking_over_the_bus()
{
    // Nothing is started here: this relies on the video left running by the previous test
    // function.
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(property(QStringLiteral("CanSeek")).toBool(), kLong);
    // Length is known only some time after playback starts, so it is polled. Together with the
    // upper bound below, this accepts a clip of between 25 and 35 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(metadata().value(QStringLiteral("mpris:length")).toLongLong() > 25'000'000, kLong);
    const qlonglong length = metadata().value(QStringLiteral("mpris:length")).toLongLong();
    QVERIFY(length < 35'000'000);
    QTRY_VERIFY_WITH_TIMEOUT(property(QStringLiteral("Position")).toLongLong() > 0, kLong);
    const QDBusObjectPath track = metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();

    // Emptied so that entry 0 is the answer to the SetPosition below.
    log_.seeked.clear();
    QCOMPARE(call(kPlayer, QStringLiteral("SetPosition"), {QVariant::fromValue(track), qlonglong(20'000'000)}).type(),
             QDBusMessage::ReplyMessage);
    // Playback continues while this polls, so the position is accepted within 3 seconds of the
    // target, not exactly on it.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(screen()->position() - 20.0) < 3.0, kLong);
    // value(0) gives 0 for an empty list, so this keeps waiting until the signal has arrived
    // instead of reading past the end.
    QTRY_COMPARE_WITH_TIMEOUT(log_.seeked.value(0), qlonglong(20'000'000), kLong);
    const qlonglong there = property(QStringLiteral("Position")).toLongLong();
    QVERIFY2(there >= 19'000'000 && there < 25'000'000, qPrintable(QString::number(there)));

    // Seek is relative and negative goes back: from a little over 20 s, 12 s less is a little over
    // 8 s, which the limits of 5 and 14 enclose.
    call(kPlayer, QStringLiteral("Seek"), {qlonglong(-12'000'000)});
    QTRY_VERIFY_WITH_TIMEOUT(screen()->position() < 14.0, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(log_.seeked.size(), 2, kLong);
    QVERIFY(screen()->position() > 5.0);

    // Another track's position, or one past the end, moves nothing.
    const double before = screen()->position();
    // 25 s lies inside the video, so only the foreign track id can be the reason for ignoring this
    // request. The next one has the right track and a position 5 s past the end.
    call(kPlayer, QStringLiteral("SetPosition"),
         {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/v9x/channel/other"))), qlonglong(25'000'000)});
    call(kPlayer, QStringLiteral("SetPosition"), {QVariant::fromValue(track), length + 5'000'000});
    QCOMPARE(log_.seeked.size(), 2);
    // Allows for normal playback since the measurement, yet stays far below both refused targets.
    QVERIFY(screen()->position() < before + 3.0);
}

void TestDesktopBus::opening_addresses_over_the_bus_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a file plays") << "file" << true;
    QTest::newRow("a playlist loads") << "playlist" << true;
    QTest::newRow("a missing file") << "missing" << false;
    QTest::newRow("an unknown scheme") << "ftp" << false;
}

// OpenUri: a stream plays in the active screen, a playlist becomes the active playlist,
// anything else is refused with an error instead of a silent success.
void TestDesktopBus::opening_addresses_over_the_bus()
{
    QFETCH(QString, what);
    QFETCH(bool, accepted);
    const QStringList schemes = [&] {
        const QDBusMessage r = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("SupportedUriSchemes")});
        return r.arguments().value(0).value<QDBusVariant>().variant().toStringList();
    }();
    // The comparison includes the order. The ftp row further down uses a scheme absent from this
    // list.
    QCOMPARE(schemes, (QStringList{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")}));
    QString uri;
    if (what == QLatin1String("file")) {
        uri = QUrl::fromLocalFile(second_video_).toString();
    } else if (what == QLatin1String("playlist")) {
        const QString playlist = tmp_.filePath(QStringLiteral("three.m3u"));
        QFile file(playlist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first video is named twice, and arg() fills both places. Three entries differ in
        // number from the two loaded at the start, so the count proves that the new list replaced
        // the old.
        file.write(QStringLiteral("#EXTM3U\n#EXTINF:-1,One\n%1\n#EXTINF:-1,Two\n%2\n#EXTINF:-1,Three\n%1\n")
                       .arg(video_, second_video_)
                       .toUtf8());
        file.close();
        uri = QUrl::fromLocalFile(playlist).toString();
    } else if (what == QLatin1String("missing")) {
        uri = QUrl::fromLocalFile(tmp_.filePath(QStringLiteral("gone.ts"))).toString();
    } else {
        uri = QStringLiteral("ftp://127.0.0.1/a.ts");
    }
    // Puts the screen on the first video, so that a later change to the second can only come from
    // OpenUri.
    if (what == QLatin1String("file")) {
        window_->on_channel_selected(window_->channel_browser()->channel_list()->item(0));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, video_, kLong);
    }
    const QString url_before = screen()->current_url;
    const QDBusMessage reply = call(kPlayer, QStringLiteral("OpenUri"), {uri});
    // The reply itself must tell success from refusal, since a client sees nothing else of what
    // happened.
    QCOMPARE(reply.type() == QDBusMessage::ReplyMessage, accepted);
    if (what == QLatin1String("file")) {
        QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, second_video_, kLong);
        QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
    } else if (what == QLatin1String("playlist")) {
        QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), qsizetype(3), kLong);
        QCOMPARE(screen()->current_url, url_before);  // loading a list plays nothing new
    } else {
        QVERIFY(reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error")));
        QCOMPARE(screen()->current_url, url_before);
    }
}

void TestDesktopBus::tells_playlists_from_streams_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("playlist");
    // Both local files share the extension and the first line, but only this one has #EXT-X tags.
    // As the expected answers differ, the name alone cannot decide.
    const QString hls = tmp_.filePath(QStringLiteral("hls.m3u8"));
    QFile a(hls);
    if (a.open(QIODevice::WriteOnly))
        a.write("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg0.ts\n");
    const QString list = tmp_.filePath(QStringLiteral("list.m3u8"));
    QFile b(list);
    if (b.open(QIODevice::WriteOnly))
        b.write("#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1/one.ts\n");
    QTest::newRow("xtream account") << "http://127.0.0.1:8080/get.php?username=u&password=p&type=m3u_plus" << true;
    // The capital letter checks that the extension is compared without regard to case.
    QTest::newRow("remote m3u") << "https://127.0.0.1/list.M3U" << true;
    QTest::newRow("remote m3u8 is a stream") << "http://127.0.0.1/live/index.m3u8" << false;
    QTest::newRow("local hls m3u8 is a stream") << hls << false;
    QTest::newRow("local channel m3u8") << list << true;
    QTest::newRow("a video file") << video_ << false;
}

void TestDesktopBus::tells_playlists_from_streams()
{
    QFETCH(QString, address);
    QFETCH(bool, playlist);
    QCOMPARE(app::is_playlist_address(address), playlist);
}

// A film of an account's catalogue, played by libmpv from the account's server: the bus
// names it as the catalogue does, gives its length, its cached poster, a position that
// moves, and seeks in it.
void TestDesktopBus::film_over_the_bus()
{
    // 60 is the length in seconds; the check of mpris:length below counts on it.
    const QString film = testsupport::media_file(testsupport::Media::VideoTs, 60);
    QVERIFY2(!film.isEmpty(), qPrintable(testsupport::media_error()));
    vodtest::VodFixture fixture(QStringLiteral("busFilm9"), QStringLiteral("Se3kPass"), film);
    // Posters come through the picture fetcher the program starts before its window.
    browser::init_logo_manager();
    // A poster the grid caches at its own size; the answer's own name differs from the list's.
    QImage poster(300, 450, QImage::Format_RGB32);
    // One flat colour survives scaling, so a single pixel from the middle is enough to recognise
    // the poster later.
    poster.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(poster.save(&buffer, "PNG"));
    fixture.server.serve_bytes("/poster-zulu.png", png, "image/png");
    const QString poster_url = fixture.server.url(QStringLiteral("/poster-zulu.png"));
    // The icon is inserted right behind the film's name. If that text were not found, the list
    // would stay without a poster and the wait for the cached file would time out.
    fixture.set_json(QStringLiteral("get_vod_streams"),
                     vodtest::VodFixture::films_json()
                         .replace("\"name\":\"Zulu\",", "\"name\":\"Zulu\",\"stream_icon\":\"" + poster_url.toUtf8() + "\","));
    fixture.set_json(QStringLiteral("get_vod_info"),
                     "{\"info\":{\"name\":\"Movie Title\"},\"movie_data\":{\"stream_id\":103}}");

    window_->load_playlist(fixture.playlist_url());
    VodBrowser* vod = window_->vod_browser();
    // The end of loading is not enough: the button has to be visible before a mouse click can be
    // sent to it.
    QTRY_VERIFY_WITH_TIMEOUT(!window_->playlist_loading() && vod->button(vod::Kind::Films)->isVisible(), kLong);
    QTest::mouseClick(vod->button(vod::Kind::Films), Qt::LeftButton);
    VodPanel* films = vod->panel(vod::Kind::Films);
    QTRY_VERIFY_WITH_TIMEOUT(films->loaded(), kLong);
    // Rows are searched by title, so the test does not depend on how the model sorts them; -1
    // remains if the film is not listed.
    int row = -1;
    for (int i = 0; i < films->model()->rowCount(); ++i)
        if (films->model()->index(i).data().toString() == QLatin1String("Zulu"))
            row = i;
    QVERIFY(row >= 0);
    // The grid painted the poster: it is in the cache folder at the grid's size.
    const QString cached = browser::_picture_cache_path(poster_url, VodPosterDelegate::poster_box(window_->devicePixelRatioF()));
    // The cache path depends on the size as well as the address, so it is computed with the
    // delegate's own box at the window's pixel ratio. The download runs in the background, hence
    // the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cached), kLong);

    // Connected before the details are requested, so that the signal cannot be missed.
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(row);
    QVERIFY(shown.wait(kLong));
    QTest::mouseClick(films->play_button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
    // Shows that the film is streamed from the account's server and not opened from the local
    // media file.
    QVERIFY(screen()->current_url.startsWith(fixture.host() + QStringLiteral("/movie/")));

    QTRY_COMPARE_WITH_TIMEOUT(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Zulu"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(metadata().value(QStringLiteral("mpris:length")).toLongLong() > 0, kLong);
    const QVariantMap meta = metadata();
    const qlonglong length = meta.value(QStringLiteral("mpris:length")).toLongLong();
    // 60 s in microseconds, with 2 s of tolerance either way.
    QVERIFY2(std::abs(length - 60'000'000) < 2'000'000, qPrintable(QString::number(length)));
    const QUrl art(meta.value(QStringLiteral("mpris:artUrl")).toString());
    QVERIFY2(art.isLocalFile(), qPrintable(art.toString()));
    QCOMPARE(art.toLocalFile(), cached);
    const QImage art_image(art.toLocalFile());
    QVERIFY(!art_image.isNull());
    QCOMPARE(QColor(art_image.pixel(art_image.width() / 2, art_image.height() / 2)), QColor(200, 40, 40));
    QVERIFY(!meta.value(QStringLiteral("xesam:artist")).toStringList().contains(QStringLiteral("Zulu")));
    const QDBusObjectPath track = meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();
    QVERIFY(track.path().startsWith(QLatin1String("/org/v9x/")));
    QVERIFY(property(QStringLiteral("CanSeek")).toBool());
    QCOMPARE(status(), QStringLiteral("Playing"));

    // The position moves with the film.
    QTRY_VERIFY_WITH_TIMEOUT(property(QStringLiteral("Position")).toLongLong() > 0, kLong);
    const qlonglong first = property(QStringLiteral("Position")).toLongLong();
    // More than a second of progress shows a running clock, where a value above zero could be a
    // single jump.
    QTRY_VERIFY_WITH_TIMEOUT(property(QStringLiteral("Position")).toLongLong() > first + 1'000'000, kLong);

    // SetPosition and Seek move the film, and the bus hears where it went.
    log_.seeked.clear();
    QCOMPARE(call(kPlayer, QStringLiteral("SetPosition"), {QVariant::fromValue(track), qlonglong(45'000'000)}).type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(screen()->position() - 45.0) < 3.0, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(log_.seeked.value(0), qlonglong(45'000'000), kLong);
    const qlonglong there = property(QStringLiteral("Position")).toLongLong();
    QVERIFY2(there >= 44'000'000 && there < 50'000'000, qPrintable(QString::number(there)));
    QCOMPARE(call(kPlayer, QStringLiteral("Seek"), {qlonglong(-30'000'000)}).type(), QDBusMessage::ReplyMessage);
    // From about 45 s, 30 s back is about 15 s. The range of 12 to 25 leaves room for the playback
    // that goes on between the steps.
    QTRY_VERIFY_WITH_TIMEOUT(screen()->position() < 25.0, kLong);
    QVERIFY2(screen()->position() > 12.0, qPrintable(QString::number(screen()->position())));
    QTRY_COMPARE_WITH_TIMEOUT(log_.seeked.size(), 2, kLong);
    const qlonglong back = property(QStringLiteral("Position")).toLongLong();
    QVERIFY2(back > 12'000'000 && back < 25'000'000, qPrintable(QString::number(back)));
}

void TestDesktopBus::close_releases_the_screen_saver()
{
    // Relies on the film of the previous test function still playing, so that a hold exists which
    // closing has to release.
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(saver_.inhibits > saver_.uninhibits, kLong);
    // Totals are compared, not the last cookie: with, say, 5 requests and 4 releases so far,
    // closing must add exactly the fifth release.
    const int held = saver_.inhibits;
    // Only closed here; the object lives on until cleanupTestCase() deletes it.
    window_->close();
    QTRY_COMPARE_WITH_TIMEOUT(saver_.uninhibits, held, kLong);
}

// Supplies a main() with a QApplication, which the widgets need. The generated file is included
// below because the Q_OBJECT classes are declared in this source file and not in a header.
QTEST_MAIN(TestDesktopBus)
#include "test_desktop_bus.moc"
