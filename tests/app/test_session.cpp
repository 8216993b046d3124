// The session saved at close and restored by the next window: a real close, a new window.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "app/window_layout.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "stdout_capture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <memory>

using i18n::_t;

namespace {

// The tests look for this text as one whole line of the captured output, so its wording has to
// match what the window prints. A restore that stops on a bad value must not print it.
const QString kRestored = QStringLiteral("[+] Restored last session state successfully (without autoplaying channels).");

// Sets just the two fields the session needs and leaves the rest of the record at its defaults. An
// empty name is a valid input here: the round trip uses one to reach the fallback name.
ChannelRecord record(const QString& name, const QString& url)
{
    ChannelRecord r;
    r.name = name;
    r.url = url;
    return r;
}

}  // namespace

// Runs the real player window against a temporary program folder that init() renews for each test.
// What one window hands to the next goes through config.json there: a test either closes a first
// window or calls write_session(), then opens a window and looks at its controls. The language and
// MPV_AVAILABLE are process-wide, so they have to be set before the window is constructed.
// cleanup() closes a window that a test left open.
class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir so that it is destroyed first, while the folder it saves into still
    // exists.
    std::unique_ptr<V9XIPTVPlayer> window;

    // The language is set before the constructor runs, because the session is restored during
    // construction and the sort selector is filled in that language. A test that wants the restore
    // messages must start its StdoutCapture before this call.
    void open_window(const QString& lang)
    {
        i18n::CURRENT_LANG = lang;
        window = std::make_unique<V9XIPTVPlayer>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // close() comes first because the session is saved on a close; destroying the widget alone
    // sends no close event. The reset leaves a null pointer, which cleanup() takes to mean that
    // nothing is left to close.
    void close_window()
    {
        window->close();
        window.reset();
    }

    // Replaces the whole last_session entry and keeps the other keys of the configuration. It has
    // to run before open_window(), since the session is read while the window is built.
    static void write_session(const AppConfig& session)
    {
        AppConfig config = config_manager::load_config();
        config["last_session"] = session;
        config_manager::save_config(config);
    }

    // Asks the screen's own player, not the grid's mute flag, because the two can differ: with
    // screen 2 active, lifting the mute leaves muted(0) true while muted(2) turns false. The frame
    // must exist, so this can't be used when libmpv is off.
    bool muted(int i) const { return window->screen_grid()->frames().at(i)->mpv_widget->is_muted(); }

    // Returns the keys of the chosen resolution chips. Being chosen shows in two places, the
    // checked state and the object name, and both must agree. If they don't, the result is one
    // text naming the chip, so the caller's comparison fails and prints which one it was.
    QStringList chosen_chips() const
    {
        QStringList chosen;
        for (auto it = window->channel_browser()->resolution_chips().constBegin(); it != window->channel_browser()->resolution_chips().constEnd(); ++it) {
            const bool active_name = it.value()->objectName() == QLatin1String("FilterChipActive");
            if (it.value()->isChecked() != active_name)
                return {QStringLiteral("inconsistent chip ") + it.key()};
            if (active_name)
                chosen << it.key();
        }
        return chosen;
    }

private Q_SLOTS:
    // Loads libmpv once for the whole run. If this fails, Qt Test skips the test functions, so
    // they can count on the library being there.
    void initTestCase()
    {
        // libmpv refuses any other numeric locale; the screens run without video output here.
        std::setlocale(LC_NUMERIC, "C");
        QString error;
        QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    }

    // Runs before each test and data row. Pointing the program folder at a new directory keeps a
    // config.json or playlist of one test from reaching the next. Assigning the new directory
    // deletes the previous one, whose window cleanup() has closed by then.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app::set_program_dir(dir->path());
    }

    // Runs after a failed test too, where the test returned early and its window is still open.
    // Closing it here makes its save land in this test's folder, before init() switches to
    // another.
    void cleanup()
    {
        if (window)
            close_window();
        // Undoes the change made by the test without libmpv; otherwise the tests after it would
        // get a window without screens.
        player::MPV_AVAILABLE = true;
    }

    // The window's size and the panels' widths come back at the next start; a damaged
    // record leaves the window as it is.
    void window_layout_comes_back()
    {
        open_window(QStringLiteral("en"));
        window->resize(1100, 700);
        // A window system may apply a resize later, so the size is awaited before the panels are
        // measured.
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1100, 700), 5000);
        QList<int> sizes = window->panel_splitter()->sizes();
        QVERIFY(sizes.size() >= 2);
        // Moves 40 pixels from the second panel to the first. The sum stays the same, so the
        // splitter has no reason to spread a difference over the other panels.
        sizes[0] += 40;
        sizes[1] -= 40;
        window->panel_splitter()->setSizes(sizes);
        // Read back instead of reusing the requested sizes, as the splitter may adjust them to the
        // panels' limits. The later comparison is with what was really shown.
        const QList<int> chosen = window->panel_splitter()->sizes();
        close_window();
        QVERIFY(config_manager::load_config().contains("window_layout"));

        // open_window() is not used here, because the layout has to be restored between
        // construction and show().
        window = std::make_unique<V9XIPTVPlayer>();
        app::restore_window_layout(window.get(), window->panel_splitter());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1100, 700), 5000);
        QCOMPARE(window->panel_splitter()->sizes(), chosen);
        close_window();

        AppConfig config = config_manager::load_config();
        // Damages both parts: the geometry is no Base64 text, and the panel sizes mix a number, a
        // string and a negative number. The sizes list is an array, so the bad elements have to be
        // noticed one by one.
        config["window_layout"] = {{"geometry", "not base64 at all!"}, {"panel_sizes", {1, "x", -5}}};
        QVERIFY(config_manager::save_config(config));
        window = std::make_unique<V9XIPTVPlayer>();
        // Taken before the restore, so the check below shows that the damaged geometry changed
        // nothing.
        const QSize own = window->size();
        app::restore_window_layout(window.get(), window->panel_splitter());
        QCOMPARE(window->size(), own);
        close_window();
    }

    // Sets the window's controls to values other than the defaults, closes it, checks the stored
    // session key by key and then checks a second window against the same values. The playlist
    // file is there so that the restored filter and order have channels to work on.
    void round_trip_through_a_close_and_a_new_window()
    {
        // A playlist for the next start: only the 4K and UHD channels pass the restored filter.
        QFile playlist(app::program_path(QStringLiteral("playlist.m3u")));
        QVERIFY(playlist.open(QIODevice::WriteOnly));
        playlist.write("#EXTM3U\n#EXTINF:-1,Sport 4K\nhttp://127.0.0.1:9/a.ts\n#EXTINF:-1,News HD\nhttp://127.0.0.1:9/b.ts\n"
                       "#EXTINF:-1,Movies UHD\nhttp://127.0.0.1:9/c.ts\n");
        playlist.close();

        open_window(QStringLiteral("en"));
        const QString in_list = QStringLiteral("http://127.0.0.1:9/listed.ts");
        const QString unnamed = QStringLiteral("http://127.0.0.1:9/unnamed.ts");
        const QString favourite = QStringLiteral("http://127.0.0.1:9/favourite-only.ts");
        // Gives the save three cases for a channel's name: listed.ts is in the list with a name,
        // unnamed.ts is in it without one, and favourite-only.ts is not in it at all. The last two
        // are stored under the fallback name.
        window->channel_browser()->set_channels({record(QStringLiteral("VTV1 HD"), in_list), record(QString(), unnamed)});
        // Entry 2 of the view selector means four screens, which is why num_screens is stored as
        // 4. It comes before the choice of screen 2, which a smaller grid may not offer. Screens
        // count from 0, so that one is "Screen 3" in the header.
        window->screen_grid()->controls().view->setCurrentIndex(2);
        window->select_active_screen(2);
        window->channel_browser()->resolution_chips().value(QStringLiteral("4k"))->click();
        window->channel_browser()->sort_selector()->setCurrentIndex(1);
        window->screen_grid()->controls().volume_slider->setValue(35);
        window->toggle_mute();
        window->screen_grid()->frames()[0]->mpv_widget->play(in_list);
        window->screen_grid()->frames()[1]->mpv_widget->play(favourite);
        // A stopped screen keeps its channel in the session. Screen 2 plays nothing, so the stored
        // indexes are 0, 1 and 3, with a gap at the active screen.
        window->screen_grid()->frames()[1]->mpv_widget->stop();  // still listed
        window->screen_grid()->frames()[3]->mpv_widget->play(unnamed);

        {
            // The inner block ends this capture before the next one starts, so the lines of the
            // close and of the restore are checked apart.
            StdoutCapture out;
            close_window();
            QVERIFY(out.lines().contains(QStringLiteral("[+] Saved session state successfully.")));
        }

        const AppConfig session = config_manager::load_config().at("last_session");
        // Compares the key order as well as the names. The expected list starts with num_screens,
        // so it relies on AppConfig keeping the order of insertion; sorted keys would start with
        // active_channels.
        QStringList keys;
        for (const auto& [key, value] : session.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys, QStringList({"num_screens", "active_player_idx", "active_res_filter", "sort_mode", "volume",
                                    "is_app_muted", "active_channels"}));
        QCOMPARE(session.at("num_screens").get<int>(), 4);
        QCOMPARE(session.at("active_player_idx").get<int>(), 2);
        QCOMPARE(session.at("active_res_filter").get<std::string>(), "4k");
        QCOMPARE(session.at("sort_mode").get<std::string>(), "name");
        QCOMPARE(session.at("volume").get<int>(), 35);
        QCOMPARE(session.at("is_app_muted").get<bool>(), true);
        // Both sides are compared as dumped text, which also fixes the order of the fields within
        // an entry. The fallback name is "Kênh" although this window ran in English.
        const AppConfig expected_channels = AppConfig::parse("[ {\"index\": 0, \"name\": \"VTV1 HD\", \"url\": \"http://127.0.0.1:9/listed.ts\"}, {\"index\": 1, \"name\": \"Kênh\", \"url\": \"http://127.0.0.1:9/favourite-only.ts\"}, {\"index\": 3, \"name\": \"Kênh\", \"url\": \"http://127.0.0.1:9/unnamed.ts\"}]");
        QCOMPARE(session.at("active_channels").dump(), expected_channels.dump());

        // Starts before the window is constructed, because the restore prints its line during
        // construction.
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        QVERIFY(out.lines().contains(kRestored));
        QCOMPARE(window->screen_grid()->screen_count(), 4);
        QCOMPARE(window->screen_grid()->controls().view->currentIndex(), 2);
        QCOMPARE(window->screen_grid()->active_index(), 2);
        for (int i = 0; i < 4; ++i) {
            PlayerFrame* frame = window->screen_grid()->frames()[i];
            QVERIFY(frame->isVisible());
            // Exactly one of the four frames may be marked active, the one with the stored index
            // 2.
            QCOMPARE(frame->is_active, i == 2);
            // Idle: nothing is played again.
            QVERIFY(frame->mpv_widget->current_url.isEmpty());
            QVERIFY(muted(i));
        }
        QCOMPARE(window->header_title()->text(), QStringLiteral("[Screen 3] - No channel selected 📺"));
        QVERIFY(window->header_now_playing()->text().isEmpty());
        QCOMPARE(chosen_chips(), QStringList({"4k"}));
        QCOMPARE(window->channel_browser()->sort_selector()->currentIndex(), 1);
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), 35);
        QVERIFY(window->screen_grid()->is_muted());
        // The button's glyph while muted. The unmuted session in values_out_of_range() expects
        // 0xF028 in its place.
        QCOMPARE(window->screen_grid()->controls().volume->text(), QString(QChar(0xF6A9)));
        // The active screen holds the session's volume for when the mute is lifted.
        QCOMPARE(window->screen_grid()->frames()[2]->mpv_widget->volume(), 35.0);
        // Lifting the mute gives sound back to the active screen alone: screen 2 is heard, screen
        // 0 stays silent, and the slider remains at 35.
        window->toggle_mute();
        QVERIFY(!muted(2));
        QVERIFY(muted(0));
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), 35);

        // Once the playlist has loaded, the restored filter and order apply to it.
        QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->filtered_channels().size(), 2, 20000);
        // The file lists "Sport 4K" before "Movies UHD", so finding Movies first shows that the
        // name order was applied, not just the filter. The size was awaited above, which makes
        // both indexes valid.
        QCOMPARE(window->channel_browser()->filtered_channels()[0].name, QStringLiteral("Movies UHD"));
        QCOMPARE(window->channel_browser()->filtered_channels()[1].name, QStringLiteral("Sport 4K"));
    }

    // The order is kept as a key, so a change of language keeps it.
    void sort_order_comes_back_in_any_language_data()
    {
        QTest::addColumn<QString>("saved_in");
        QTest::addColumn<QString>("restored_in");
        QTest::addColumn<int>("sort_index");
        QTest::newRow("English both times") << "en" << "en" << 1;
        QTest::newRow("English, then Vietnamese") << "en" << "vi" << 1;
        // Uses index 2, the latency order, so the test also covers an entry other than the name
        // order.
        QTest::newRow("Chinese, then English") << "cn" << "en" << 2;
    }
    void sort_order_comes_back_in_any_language()
    {
        QFETCH(QString, saved_in);
        QFETCH(QString, restored_in);
        QFETCH(int, sort_index);
        open_window(saved_in);
        window->channel_browser()->sort_selector()->setCurrentIndex(sort_index);
        close_window();
        // Whatever language the window ran in, the file must hold the key: "name" for index 1 and
        // "latency" for index 2.
        QCOMPARE(QString::fromStdString(config_manager::load_config()["last_session"]["sort_mode"].get<std::string>()),
                 QString::fromLatin1(sort_index == 1 ? "name" : "latency"));

        open_window(restored_in);
        QCOMPARE(window->channel_browser()->sort_selector()->currentIndex(), sort_index);
    }

    // Sessions saved before kept the order's name in the language of that run.
    void sort_names_of_older_sessions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("sort_index");
        QTest::newRow("Vietnamese name") << QStringLiteral("Tên A-Z") << 1;
        QTest::newRow("English name") << QStringLiteral("Low Latency") << 2;
        QTest::newRow("Chinese name") << QStringLiteral("名称 A-Z") << 1;
        QTest::newRow("key") << QStringLiteral("latency") << 2;
        // Text that is neither a key nor a known name falls back to the first entry.
        QTest::newRow("unknown") << QStringLiteral("Nowhere") << 0;
    }
    void sort_names_of_older_sessions()
    {
        QFETCH(QString, stored);
        QFETCH(int, sort_index);
        AppConfig session = AppConfig::object();
        // The session holds nothing but the sort order, so this also covers a session with its
        // other keys missing.
        session["sort_mode"] = stored.toStdString();
        write_session(session);
        open_window(QStringLiteral("en"));
        QCOMPARE(window->channel_browser()->sort_selector()->currentIndex(), sort_index);
    }

    void values_out_of_range()
    {
        // The values have the right types but no match in the window: no view entry for 3 screens,
        // no screen 7, no "8k" chip and no such sort order. Volume 55 and the lifted mute are
        // ordinary values that must still be applied.
        write_session(AppConfig::parse("{\"num_screens\": 3, \"active_player_idx\": 7, \"active_res_filter\": \"8k\", \"sort_mode\": \"Nowhere\", \"volume\": 55, \"is_app_muted\": false}"));
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        QVERIFY(out.lines().contains(kRestored));
        QCOMPARE(window->screen_grid()->screen_count(), 3);                 // kept as stored
        QCOMPARE(window->screen_grid()->controls().view->currentIndex(), 0);  // no entry for it
        for (PlayerFrame* frame : std::as_const(window->screen_grid()->frames()))
            QVERIFY(frame->isVisible());                  // the grid shows four screens
        QCOMPARE(window->screen_grid()->active_index(), 0);
        // The filter is kept as stored even though no chip can show it, so the list of chosen
        // chips is empty and doesn't fall back to "all".
        QCOMPARE(window->channel_browser()->active_res_filter(), QStringLiteral("8k"));
        QCOMPARE(chosen_chips(), QStringList());          // no chip has that key
        QCOMPARE(window->channel_browser()->sort_selector()->currentIndex(), 0);
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), 55);
        QCOMPARE(window->screen_grid()->controls().volume->text(), QString(QChar(0xF028)));
        QVERIFY(!muted(0));
        QCOMPARE(window->header_title()->text(), QStringLiteral("[Screen 1] - No channel selected 📺"));
    }

    void numbers_beyond_any_int()
    {
        // Converting these to int as they are would be undefined; they act as the nearest int.
        write_session(AppConfig::parse("{\"num_screens\": 1e300, \"active_player_idx\": -1e300, \"volume\": 1e300}"));
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        QVERIFY(out.lines().contains(kRestored));
        // 1e300 becomes the largest int and is kept as the screen count, just as the 3 above was.
        // The active index of -1e300 fits no screen and ends as 0, and the volume stops at the
        // slider's maximum.
        QCOMPARE(window->screen_grid()->screen_count(), std::numeric_limits<int>::max());
        QCOMPARE(window->screen_grid()->active_index(), 0);
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), window->screen_grid()->controls().volume_slider->maximum());
    }

    void nothing_to_restore_data()
    {
        QTest::addColumn<QString>("session");  // empty: no key at all
        QTest::newRow("no session") << "";
        QTest::newRow("empty object") << "{}";
        QTest::newRow("null") << "null";
    }
    void nothing_to_restore()
    {
        QFETCH(QString, session);
        // The first row writes nothing, so last_session is missing altogether; the other two store
        // an empty object and a null.
        if (!session.isEmpty())
            write_session(AppConfig::parse(session.toStdString()));
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        // Neither message may appear: having no session counts neither as a restore nor as an
        // error. The checks below expect the defaults of one screen, volume 80 and the "all" chip.
        QVERIFY(!out.text().contains(QStringLiteral("Restored last session")));
        QVERIFY(!out.text().contains(QStringLiteral("Error restoring session")));
        QCOMPARE(window->screen_grid()->screen_count(), 1);
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), 80);
        QCOMPARE(chosen_chips(), QStringList({"all"}));
        // A restored session would set a title with a screen number, such as "[Screen 1] - No
        // channel selected", so this title also shows that the restore was skipped.
        QCOMPARE(window->header_title()->text(), QStringLiteral("No channel playing"));
    }

    void a_bad_value_stops_the_restore_but_not_the_window()
    {
        // "loud" is text where a number is needed. The filter is applied before that stops the
        // restore, while the stored 4 screens are not, so the count stays at 1.
        write_session(AppConfig::parse("{\"active_res_filter\": \"hd\", \"volume\": \"loud\", \"num_screens\": 4}"));
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        const QStringList lines = out.lines();
        // Just the start of the line is compared, because the rest describes the error and its
        // wording is not fixed here.
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("[-] Error restoring session: ")); }));
        QVERIFY(!lines.contains(kRestored));
        // The steps before the bad value stay done; the rest of the construction goes on.
        QCOMPARE(chosen_chips(), QStringList({"hd"}));
        QCOMPARE(window->screen_grid()->screen_count(), 1);
        QCOMPARE(window->channel_browser()->view_title()->text(), QStringLiteral("LIVE TV"));
    }


    void a_failed_save_is_not_reported_as_saved()
    {
        open_window(QStringLiteral("en"));
        // config.json cannot be replaced while a non-empty directory holds its name (root
        // ignores permissions, so a read-only folder would not do).
        QVERIFY(QFile::remove(app::program_path(QStringLiteral("config.json"))));
        QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("config.json/keep")));
        StdoutCapture out;
        close_window();
        const QStringList lines = out.lines();
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("Error saving config: ")); }),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(!lines.contains(QStringLiteral("[+] Saved session state successfully.")));
        // The directory must still be there after the close: the failed save has not put a file in
        // its place.
        QVERIFY(QFileInfo(app::program_path(QStringLiteral("config.json"))).isDir());
    }
    void without_libmpv_the_player_area_keeps_its_message()
    {
        write_session(AppConfig::parse("{\"num_screens\": 4, \"active_player_idx\": 2, \"volume\": 40}"));
        // Set after initTestCase() has loaded the library and before the window is built, so the
        // grid is constructed without screens.
        player::MPV_AVAILABLE = false;
        StdoutCapture out;
        open_window(QStringLiteral("en"));
        QVERIFY(out.lines().contains(kRestored));
        QVERIFY(window->screen_grid()->frames().isEmpty());
        // The screen count, the view entry and the volume are restored without any frames. The
        // active index stays 0, because there is no screen 2 to select.
        QCOMPARE(window->screen_grid()->screen_count(), 4);
        QCOMPARE(window->screen_grid()->controls().view->currentIndex(), 2);
        QCOMPARE(window->screen_grid()->active_index(), 0);
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), 40);
        // Searches the labels under the screen area for one that has the message and is visible; a
        // hidden label with the same text doesn't count.
        bool message = false;
        for (const QLabel* label : window->screen_area()->findChildren<QLabel*>())
            message = message || (label->text() == _t(QStringLiteral("libmpv_error")) && label->isVisible());
        QVERIFY(message);
        // The session of this run is saved as usual, with no streams.
        close_window();
        // The key must be there with an empty array, as at() throws if it is missing. size_t(0)
        // matches the type of size(), which QCOMPARE needs.
        QCOMPARE(config_manager::load_config().at("last_session").at("active_channels").size(), size_t(0));
    }
};

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestSession)
#include "test_session.moc"
