// Choosing a channel with real libmpv screens in a real X11 window: which record plays,
// the header, the history, and the copy action's clipboard.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "browser/channel_item_widget.h"
#include "browser/channel_checker.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "http_server.h"
#include "test_env.h"
#include "player/mpv_api.h"
#include "player/player_frame.h"
#include "player_test_util.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/icons.h"

#include <QClipboard>
#include <QProcess>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// Only the name and the address sit on the record itself; agent and referer go through
// edit_details() and are read back through details(). Left out, both are stored as empty strings.
ChannelRecord rec(const QString& name, const QString& url, const QString& ua = {}, const QString& referer = {})
{
    ChannelRecord r;
    r.name = name;
    r.url = url;
    r.edit_details().user_agent = ua;
    r.edit_details().referer = referer;
    return r;
}

}  // namespace

// Runs the real main window against a local HTTP server and checks what its active screen plays.
// The server's routes, the language and libmpv are set up once; each test and each data row gets a
// new window from init(), which cleanup() destroys. A test hands its channels to the browser,
// switches the view, chooses a row and reads the result from the active screen, the header, the
// play button or the config.
class TestChannelActivation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void favourite_plays_playlist_record();
    void history_entry_from_other_playlist();
    void live_record_with_agent_plays_itself();
    void copy_link();
    void chosen_channel_plays_after_pause_data();
    void chosen_channel_plays_after_pause();
    void bulk_check_tells_progress_and_summary();

private:
    QTemporaryDir dir;
    // Shared by all tests. Its routes are registered in initTestCase(), and tests tell channels
    // apart by adding a query to an address.
    TestHttpServer server;
    // Owned by the test: built in init(), deleted and set back to null in cleanup().
    V9XIPTVPlayer* window = nullptr;
    // Asks the grid anew on each call, so it follows a change of the active screen. It needs a
    // live window, so it works between init() and cleanup() only.
    MpvWidget* active() { return window->screen_grid()->active_screen(); }
    void select_row(int row);
};

void TestChannelActivation::initTestCase()
{
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
    QFile::copy(testenv::icon_font(), dir.filePath(QStringLiteral("fa-solid-900.ttf")));
    // Fixed because the tests compare the header with its Vietnamese text, "[Màn 1] - ...".
    i18n::CURRENT_LANG = QStringLiteral("vi");
    // libmpv refuses to create an instance unless LC_NUMERIC is "C", so this has to come before
    // the first window.
    playertest::use_c_numeric_locale();
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    browser::init_logo_manager();
    server.serve_status("/missing.ts", 404);
    const QString video = testsupport::media_file(testsupport::Media::VideoTs, 30);
    QVERIFY2(!video.isEmpty(), qPrintable(testsupport::media_error()));
    // Both addresses serve the same clip. The channels then differ by address only, and a
    // difference in playback cannot come from the media.
    server.serve_file("/first.ts", video, "video/mp2t");
    server.serve_file("/second.ts", video, "video/mp2t");
    TestResponse slow;
    slow.status = 200;
    // Long enough for the bulk check to be seen at its first address, yet short enough that the
    // probe still counts this channel as answered.
    slow.header_delay_ms = 1500;
    server.route("/slow.ts", slow);
}

void TestChannelActivation::init()
{
    // Favourites and history left by the test before would shift the rows and the history[0] that
    // the tests read, so each window starts without them.
    QFile::remove(config_manager::config_path());
    window = new V9XIPTVPlayer;
    // The tests supply their own channels through set_channels(), so the window's playlist worker
    // is ended before any of them starts.
    window->_stop_playlist_worker_and_wait();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(active());
    QVERIFY(active()->has_instance());
}

void TestChannelActivation::cleanup()
{
    window->close();
    delete window;
    window = nullptr;
}

// Makes the row current and then calls the window's handler directly, so a test needs no mouse. A
// failed check in here returns from this helper only; the caller goes on with the test already
// marked as failed.
void TestChannelActivation::select_row(int row)
{
    QListWidgetItem* item = window->channel_browser()->channel_list()->item(row);
    QVERIFY(item);
    window->channel_browser()->channel_list()->setCurrentItem(item);
    window->on_channel_selected(item);
}

// A favourite is stored with a name and an address only. Choosing it looks the address up in the
// loaded playlist and plays that record, agent and referer included, while the header and the
// history keep the favourite's own name.
void TestChannelActivation::favourite_plays_playlist_record()
{
    // The query makes this address differ from the one of "Other", so a match by address can only
    // be the record at index 1.
    const QString url = server.url("/missing.ts?stream=1");
    window->channel_browser()->set_channels({rec("Other", server.url("/missing.ts?stream=0")),
                        rec("Playlist Name", url, "Agent/2.0", "http://127.0.0.1/ref")});
    QVERIFY(config_manager::add_favorite("My Favourite", url));
    window->switch_view("favorites");
    select_row(0);

    // Compares the whole record, so the name on the screen is "Playlist Name" although the header
    // below says "My Favourite".
    QCOMPARE(active()->current_channel, window->channel_browser()->channels()[1]);
    QCOMPARE(active()->current_channel.details().user_agent, QString("Agent/2.0"));
    QCOMPARE(window->header_title()->text(), QString::fromUtf8("[Màn 1] - My Favourite"));
    // Checked without waiting: the button offers pause as soon as a channel is chosen, whatever
    // the address answers.
    QCOMPARE(window->screen_grid()->controls().play->text(), QString(icons::pause));
    const AppConfig cfg = config_manager::load_config();
    QCOMPARE(QString::fromStdString(cfg["history"][0]["name"].get<std::string>()), QString("My Favourite"));
    QCOMPARE(QString::fromStdString(cfg["history"][0]["url"].get<std::string>()), url);
}

// The history's address is not in the loaded playlist, so the record is made from the entry's name
// and address alone. The agent must stay empty and not be taken from "Loaded".
void TestChannelActivation::history_entry_from_other_playlist()
{
    const QString url = server.url("/missing.ts?elsewhere=1");
    window->channel_browser()->set_channels({rec("Loaded", server.url("/missing.ts?stream=0"), "UA")});
    config_manager::add_history("From before", url);
    window->switch_view("history");
    // Screens are counted from 0 here and from 1 in the header, so screen 0 shows as "[Màn 1]".
    window->select_active_screen(0);
    select_row(0);
    QCOMPARE(active()->current_url, url);
    QCOMPARE(active()->current_channel.name, QString("From before"));
    QVERIFY(active()->current_channel.details().user_agent.isEmpty());
    QCOMPARE(window->header_title()->text(), QString::fromUtf8("[Màn 1] - From before"));
}

// Two records share one address. Row 1 has an agent of its own and must not be replaced by the
// first record with that address.
void TestChannelActivation::live_record_with_agent_plays_itself()
{
    const QString url = server.url("/missing.ts?shared=1");
    window->channel_browser()->set_channels({rec("Plain", url), rec("With agent", url, "Agent/9")});
    window->switch_view("live");
    select_row(1);
    QCOMPARE(active()->current_channel.name, QString("With agent"));
    QCOMPARE(active()->current_channel.details().user_agent, QString("Agent/9"));
    // Without its own agent the playlist's first record for the address is played.
    select_row(0);
    QCOMPARE(active()->current_channel, window->channel_browser()->channels()[0]);
}

// The address holds "&" and "=", which must reach the clipboard unchanged. The comparison is
// polled, as clipboard contents on X11 pass through the event loop.
void TestChannelActivation::copy_link()
{
    const QString url = server.url("/missing.ts?copy=1&x=y");
    window->copy_channel_url(url);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), url);
}

// Each row names a way to choose the second channel and the window size to do it in. The test
// handles "click" and "double-click" by name and takes any other value as the next-channel key.
void TestChannelActivation::chosen_channel_plays_after_pause_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QSize>("window_size");
    QTest::newRow("click, 1400x800") << "click" << QSize(1400, 800);
    QTest::newRow("click, 1920x1080") << "click" << QSize(1920, 1080);
    QTest::newRow("double-click") << "double-click" << QSize(1400, 800);
    QTest::newRow("next channel key") << "zap" << QSize(1920, 1080);
}

// A channel chosen while the screen is paused on another one plays: libmpv's pause does
// not carry over to it.
void TestChannelActivation::chosen_channel_plays_after_pause()
{
    QFETCH(QString, how);
    QFETCH(QSize, window_size);
    window->resize(window_size);
    window->channel_browser()->set_channels({rec("First", server.url("/first.ts")), rec("Second", server.url("/second.ts"))});
    window->switch_view("live");
    select_row(0);
    QTRY_COMPARE_WITH_TIMEOUT(active()->status(), MpvWidget::Status::Video, 30000);
    // Playback has to be really under way before the pause, or the test would show nothing about
    // leaving a paused channel.
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > 0.5, 30000);
    window->toggle_play();
    QTRY_VERIFY_WITH_TIMEOUT(active()->is_paused(), 10000);
    QCOMPARE(window->screen_grid()->controls().play->text(), QString(icons::play));

    QListWidget* list = window->channel_browser()->channel_list();
    // visualItemRect() answers in viewport coordinates, which is why the clicks go to the viewport
    // and not to the list.
    const QPoint second = list->visualItemRect(list->item(1)).center();
    if (how == u"click")
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    else if (how == u"double-click") {
        // As the window system delivers one: a click, then the double click and its release.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, second);
    }
    else
        window->zap_next_channel();

    // The address comes first: until it has changed, a Video status could still belong to the
    // first channel.
    QTRY_COMPARE_WITH_TIMEOUT(active()->current_url, server.url("/second.ts"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(active()->status(), MpvWidget::Status::Video, 30000);
    QVERIFY(!active()->is_paused());
    QCOMPARE(window->screen_grid()->controls().play->text(), QString(icons::pause));
    // Time goes on, and so does the picture.
    const double start = active()->position();
    // A paused screen would stay at its position. Starting from 0.3, for example, the position has
    // to pass 1.3.
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > start + 1.0, 30000);
    QWidget* video = window->screen_grid()->frames().at(window->screen_grid()->active_index());
    const QImage before = playertest::grab_on_screen(video);
    // Rules out a blank or one-coloured frame, which would make the comparison of pictures below
    // worthless.
    QVERIFY(playertest::distinct_colours(before) > 10);
    const double seen = active()->position();
    // Gives the clip time to move on before a second picture is compared with the first; more than
    // one hundredth of it must differ.
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > seen + 0.5, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::changed_share(before, playertest::grab_on_screen(video)) > 0.01, 30000);
    // Pictures are written only when the variable names a folder. This local dir hides the member
    // of the same name.
    if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty()) {
        // The picture is cut out of the whole screen at the window's global position, so it holds
        // what the X server shows there, video included.
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        window->screen()->grabWindow(0, at.x(), at.y(), window->width(), window->height())
            .save(QDir(dir).filePath(QStringLiteral("paused_then_%1_%2x%3.png")
                                         .arg(how)
                                         .arg(window_size.width())
                                         .arg(window_size.height())));
    }
}

// Follows one bulk check from the click to the row states. Five channels hold four different
// addresses: two answer well (slow, first) and two fail (a 404 and a refused connection).
void TestChannelActivation::bulk_check_tells_progress_and_summary()
{
    // One slow answer first, so that the progress can be seen; one address twice.
    const ChannelList channels = {rec("Slow", server.url("/slow.ts")), rec("Missing", server.url("/missing.ts")),
                                  rec("Refused", QStringLiteral("http://127.0.0.1:1/x.ts")),
                                  rec("First", server.url("/first.ts")), rec("First again", server.url("/first.ts"))};
    window->channel_browser()->set_channels(channels);
    // Brings the new channels into the list, where their rows are looked up at the end.
    window->filter_channels();
    QLabel* progress = window->channel_browser()->check_progress_label();
    QVERIFY(progress != nullptr);
    QVERIFY(!progress->isVisible());

    // The check button, clicked as a user does.
    QPushButton* check = window->channel_browser()->check_button();
    QTRY_VERIFY(check->isVisible());
    // xdotool moves the real pointer, so it needs global coordinates.
    const QPoint at = check->mapToGlobal(check->rect().center());
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                              QStringLiteral("click"), QStringLiteral("1")});
    // waitForFinished() does not run this program's event loop. The click is therefore handled in
    // the polling below, which is already looking for the first progress text.
    QVERIFY(xdotool.waitForFinished(20000) && xdotool.exitCode() == 0);
    // Four addresses to probe (the repeated one once); the first takes its time.
    QTRY_COMPARE_WITH_TIMEOUT(progress->text(), i18n::fill(i18n::_t(QStringLiteral("check_progress")), 1, 4), 10000);
    QVERIFY(progress->isVisible());
    // Four addresses probed, two online and two offline.
    QTRY_COMPARE_WITH_TIMEOUT(progress->text(), i18n::fill(i18n::_t(QStringLiteral("check_summary")), 4, 2, 2), 30000);
    // The thread's own end is awaited as well as the text, so no check is still running when the
    // rows are read and the window goes.
    QTRY_VERIFY_WITH_TIMEOUT(!window->channel_browser()->checker()->isRunning(), 30000);

    // Chips for the channels that answered only.
    const auto& rows = window->channel_browser()->visible_widgets();
    QVERIFY(rows.value(server.url("/first.ts"))->status() == QStringLiteral("online"));
    // A local answer can be measured as 0 ms, and then the row may have no chip. The slow channel
    // below took at least 1500 ms, so its chip has to be there.
    QVERIFY(rows.value(server.url("/first.ts"))->latency_shown() || window->channel_browser()->channel_latencies().value(server.url("/first.ts")) <= 0);
    QVERIFY(rows.value(server.url("/slow.ts"))->latency_shown());
    // The 404 was an answer with a measured time, yet its row shows none, just like the refused
    // connection.
    for (const QString& url : {server.url("/missing.ts"), QStringLiteral("http://127.0.0.1:1/x.ts")}) {
        QCOMPARE(rows.value(url)->status(), QStringLiteral("offline"));
        QVERIFY(!rows.value(url)->latency_shown());
    }
}

QTEST_MAIN(TestChannelActivation)
#include "tst_channel_activation.moc"
