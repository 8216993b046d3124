// Single-key shortcuts, the typing guard, and the shortcuts overlay.
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "media.h"
#include "stdout_capture.h"
#include "ui/shortcuts_hud.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <memory>

// Drives a real main window with synthesized keys and clicks, then reads back what changed: text,
// volume, mute, pause, fullscreen, the guide grid and the overlay. Each test row gets its own
// window, built by init() and destroyed by cleanup(). Tests that care where a key lands first move
// the focus with focus(), and press() then sends the key to whatever widget holds it, so the focus
// decides between typing and acting. Tests of pausing must call play_on_active_screen() before
// they press Space.
class TestShortcuts : public QObject {
    Q_OBJECT

    // A new program directory per test: no session carries over from the previous window.
    std::unique_ptr<QTemporaryDir> dir;
    // Owned by hand: cleanup() deletes it before the next init() replaces `dir`, so the window is
    // gone before its program directory is removed.
    V9XIPTVPlayer* window = nullptr;

    // Looked up anew at each call, so it follows the grid's active index instead of holding on to
    // one screen.
    MpvWidget* active_screen() const { return window->screen_grid()->frames().at(window->screen_grid()->active_index())->mpv_widget; }
    bool paused() const { return active_screen()->is_paused(); }

    // Keys go to the widget that has the focus, as the window system would deliver them.
    static void press(Qt::Key key)
    {
        // Null when no window of the application has the focus. QVERIFY returns from this helper
        // alone: the failure is recorded, but the calling test carries on with its next line.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key);
    }

    // A real stream on the active screen: Space pauses only what plays (on an empty screen
    // it starts a channel instead).
    void play_on_active_screen()
    {
        const QString video = testsupport::media_file(testsupport::Media::VideoTs);
        QVERIFY2(!video.isEmpty(), qPrintable(testsupport::media_error()));
        active_screen()->play(video);
        // Either status counts as playing, as the tests need a running stream and not a picture.
        // Opening it gets up to 30 seconds instead of the macro's default 5.
        QTRY_VERIFY_WITH_TIMEOUT(active_screen()->status() == MpvWidget::Status::Video
                                     || active_screen()->status() == MpvWidget::Status::Audio,
                                 30000);
        // Starting unpaused matters: a later paused() == true can then be put down to the key
        // press.
        QVERIFY(!paused());
    }

    void focus(QWidget* w)
    {
        w->setFocus(Qt::OtherFocusReason);
        // Waits for the focus to arrive, since press() asks for the focus widget at once and would
        // otherwise send the key to the previous one.
        QTRY_COMPARE(QApplication::focusWidget(), w);
    }

    // The search is recursive, so labels nested inside the card are found too.
    QStringList hud_texts(ShortcutsHUD* hud) const
    {
        QStringList texts;
        for (const QLabel* label : hud->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv refuses any other numeric locale; the screens run without video output here.
        std::setlocale(LC_NUMERIC, "C");
        // The library is loaded once, before init() builds the first window. Setting the locale
        // above also has to happen here, after QTEST_MAIN has created the application, because on
        // Unix that constructor applies the environment's locale.
        QString error;
        QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    }

    // Runs before every test and every data row. The program directory and the language are set
    // before the window is constructed, so that it starts with both.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app::set_program_dir(dir->path());
        i18n::CURRENT_LANG = QStringLiteral("en");
        window = new V9XIPTVPlayer;
        window->show();
        window->activateWindow();
        // Keyboard focus belongs to the active window, so being merely visible would not be enough
        // for focus() and press().
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(window->screen_grid()->frames().size(), 4);
        QVERIFY(active_screen()->has_instance());
    }

    void cleanup()
    {
        window->close();
        delete window;
        window = nullptr;
    }

    void typing_inserts_the_character_and_triggers_nothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("f") << int(Qt::Key_F) << "f";
        QTest::newRow("m") << int(Qt::Key_M) << "m";
        QTest::newRow("space") << int(Qt::Key_Space) << " ";
        QTest::newRow("h") << int(Qt::Key_H) << "h";
    }
    void typing_inserts_the_character_and_triggers_nothing()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        focus(window->channel_browser()->search_bar());
        // setText leaves the cursor at the end, so the typed character is appended: "vtv" and F
        // give "vtvf".
        window->channel_browser()->search_bar()->setText(QStringLiteral("vtv"));

        press(Qt::Key(key));

        QCOMPARE(window->channel_browser()->search_bar()->text(), QStringLiteral("vtv") + text);
        QVERIFY(!window->fullscreen_mode());
        QVERIFY(!window->screen_grid()->is_muted());
        QVERIFY(!paused());
        QVERIFY(!window->shortcuts_hud()->isVisible());
    }

    // The same keys with the focus in the search field and on the channel list: the
    // shortcut fires in both cases, its guard lets the action run only in the second.
    void guarded_keys_act_only_outside_text_entries_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("typing");
        const QList<QPair<const char*, Qt::Key>> keys = {
            {"F5", Qt::Key_F5}, {"Escape", Qt::Key_Escape}, {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down},
            {"F", Qt::Key_F},   {"M", Qt::Key_M},           {"Space", Qt::Key_Space}};
        // Seven keys in two places make 14 rows, such as "F5 while typing" and "F5 on the list".
        for (const auto& [name, key] : keys) {
            QTest::addRow("%s while typing", name) << int(key) << true;
            QTest::addRow("%s on the list", name) << int(key) << false;
        }
    }
    void guarded_keys_act_only_outside_text_entries()
    {
        QFETCH(int, key);
        QFETCH(bool, typing);
        // Something for every action to act on: a stream address to reload and fullscreen
        // to leave (Escape), a playing stream to pause (Space); the other keys start from the
        // normal window.
        if (key == Qt::Key_Space)
            play_on_active_screen();
        // Set after the stream has started, so that playing cannot replace it. The address is on
        // the loopback interface, which keeps a reload on this machine.
        active_screen()->current_url = QStringLiteral("http://127.0.0.1:9/none.ts");
        if (key == Qt::Key_Escape)
            window->toggle_fullscreen();
        // Read after the toggle above, so the Escape rows start from true and the others from
        // false.
        const bool fullscreen_before = window->fullscreen_mode();
        focus(typing ? static_cast<QWidget*>(window->channel_browser()->search_bar()) : static_cast<QWidget*>(window->channel_browser()->channel_list()));

        // Created right before the key press, so output from the set-up is not mistaken for a
        // reload.
        StdoutCapture out;
        press(Qt::Key(key));

        const bool reloaded = out.text().contains(QStringLiteral("[*] Reloading active player 0"));
        const int volume = window->screen_grid()->controls().volume_slider->value();
        QCOMPARE(reloaded, !typing && key == Qt::Key_F5);
        // A new window starts at 80 and one press moves the volume by 5: Up gives 85, Down gives
        // 75, and typing or another key leaves 80.
        QCOMPARE(volume, typing ? 80 : key == Qt::Key_Up ? 85 : key == Qt::Key_Down ? 75 : 80);
        const bool toggles_fullscreen = key == Qt::Key_F || key == Qt::Key_Escape;
        // The condition groups as (!typing && toggles_fullscreen). On the list, F goes from false
        // to true and Escape from true to false; while typing, both keep the earlier state.
        QCOMPARE(window->fullscreen_mode(), !typing && toggles_fullscreen ? !fullscreen_before : fullscreen_before);
        QCOMPARE(window->screen_grid()->is_muted(), !typing && key == Qt::Key_M);
        QCOMPARE(paused(), !typing && key == Qt::Key_Space);
    }

    void up_and_down_clamp_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // With a step of 5, 98 would reach 103 and stops at 100; below, 2 would reach -3 and stops
        // at 0.
        QTest::newRow("up to the top") << 98 << int(Qt::Key_Up) << 100;
        QTest::newRow("up at the top") << 100 << int(Qt::Key_Up) << 100;
        QTest::newRow("down to zero") << 2 << int(Qt::Key_Down) << 0;
        QTest::newRow("down at zero") << 0 << int(Qt::Key_Down) << 0;
    }
    void up_and_down_clamp()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        window->screen_grid()->controls().volume_slider->setValue(start);
        focus(window->channel_browser()->channel_list());
        press(Qt::Key(key));
        QCOMPARE(window->screen_grid()->controls().volume_slider->value(), expected);
        // The slider's own handler carries the value to the active screen.
        QTRY_COMPARE(qRound(active_screen()->volume()), expected);
    }

    void overlay_opens_from_the_help_button_and_closes()
    {
        // The pointer stays good for this whole test because the language does not change;
        // retranslating the window replaces the overlay.
        ShortcutsHUD* hud = window->shortcuts_hud();
        QVERIFY(!hud->isVisible());

        // Any key that no shortcut takes closes it.
        QTest::mouseClick(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Help), Qt::LeftButton);
        QVERIFY(hud->isVisible());
        QCOMPARE(hud->geometry(), window->centralWidget()->rect());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(hud));
        press(Qt::Key_X);
        QVERIFY(!hud->isVisible());

        // H closes it.
        window->toggle_shortcuts_hud();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(hud));
        press(Qt::Key_H);
        QVERIFY(!hud->isVisible());

        // A click on the card or on the dimmed area closes it.
        window->toggle_shortcuts_hud();
        QTest::mouseClick(hud->card, Qt::LeftButton);
        QVERIFY(!hud->isVisible());
        window->toggle_shortcuts_hud();
        // Without a position the click would land in the middle of the widget. The point near the
        // corner stands for the dimmed area outside the card.
        QTest::mouseClick(hud, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!hud->isVisible());

        // The help button toggles.
        window->toggle_shortcuts_hud();
        window->toggle_shortcuts_hud();
        QVERIFY(!hud->isVisible());
    }

    void space_toggles_pause_and_leaves_the_overlay_open()
    {
        play_on_active_screen();
        window->toggle_shortcuts_hud();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->shortcuts_hud()));
        QVERIFY(!paused());
        // Space belongs to a shortcut, so unlike X in the test above it must not close the
        // overlay.
        press(Qt::Key_Space);
        QVERIFY(paused());
        QVERIFY(window->shortcuts_hud()->isVisible());
    }

    void h_opens_the_overlay_outside_text_entries()
    {
        focus(window->channel_browser()->channel_list());
        press(Qt::Key_H);
        QVERIFY(window->shortcuts_hud()->isVisible());
        press(Qt::Key_H);
        QVERIFY(!window->shortcuts_hud()->isVisible());
    }

    void g_opens_the_guide_grid_outside_text_entries()
    {
        focus(window->channel_browser()->channel_list());
        press(Qt::Key_G);
        QVERIFY(window->guide_grid_open());
        press(Qt::Key_G);
        QVERIFY(!window->guide_grid_open());
        // In the search field the same key is plain text: the grid stays closed and the empty
        // field ends up holding exactly "g".
        focus(window->channel_browser()->search_bar());
        press(Qt::Key_G);
        QVERIFY(!window->guide_grid_open());
        QCOMPARE(window->channel_browser()->search_bar()->text(), QStringLiteral("g"));
        window->channel_browser()->search_bar()->clear();
    }

    void overlay_lists_every_key_in_two_column_pairs()
    {
        const auto* grid = window->shortcuts_hud()->card->findChild<QGridLayout*>();
        QVERIFY(grid);
        // 17 keys with two labels each, the key and its description.
        QCOMPARE(grid->count(), 34);
        const QStringList keys = {"Space", "F / Double Click", "M",         "I",    "S / F12", "P",
                                  "R",     "F5",               "Up / Down", "Left / Right", "H", "Escape",
                                  "Page Up / Page Down", "Backspace", "L", "G", "O"};
        for (int n = 0; n < keys.size(); ++n) {
            // Two pairs share a row, with keys in columns 0 and 2 and descriptions in 1 and 3. For
            // n = 3, "I" is at row 1, column 2, and its text at column 3. The last key, n = 16,
            // sits alone in row 8.
            const auto* key = qobject_cast<QLabel*>(grid->itemAtPosition(n / 2, (n % 2) * 2)->widget());
            const auto* text = qobject_cast<QLabel*>(grid->itemAtPosition(n / 2, (n % 2) * 2 + 1)->widget());
            QVERIFY(key && text);
            QCOMPARE(key->text(), keys[n]);
            QVERIFY(!text->text().isEmpty());
        }
        // "H" is entry 10, so its key is at row 5, column 0 and its description at column 1.
        QCOMPARE(qobject_cast<QLabel*>(grid->itemAtPosition(5, 1)->widget())->text(),
                 QStringLiteral("Toggle shortcuts guide"));
        // Saves a picture only when the variable names a directory. This local `dir` hides the
        // member of the same name, and the overlay is opened just for the capture.
        if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty()) {
            window->toggle_shortcuts_hud();
            window->grab().save(dir + QStringLiteral("/shortcuts_overlay.png"));
            window->toggle_shortcuts_hud();
        }
    }

    void overlay_follows_a_language_change()
    {
        // QPointer turns null when its object is destroyed, which lets the test wait for the old
        // overlay's deletion without touching a dangling pointer.
        QPointer<ShortcutsHUD> old_hud = window->shortcuts_hud();
        window->toggle_shortcuts_hud();
        QVERIFY(hud_texts(old_hud).contains(QStringLiteral("⌨️ V9X PLAYER KEYBOARD SHORTCUTS")));

        i18n::CURRENT_LANG = QStringLiteral("vi");
        window->retranslate_ui();

        // The open overlay is replaced by a new, hidden one in the new language.
        QTRY_VERIFY(old_hud.isNull());
        QVERIFY(window->shortcuts_hud());
        QVERIFY(!window->shortcuts_hud()->isVisible());
        window->toggle_shortcuts_hud();
        QVERIFY(window->shortcuts_hud()->isVisible());
        const QStringList texts = hud_texts(window->shortcuts_hud());
        QVERIFY(texts.contains(QStringLiteral("⌨️ PHÍM TẮT ĐIỀU KHIỂN V9X PLAYER")));
        QVERIFY(texts.contains(QStringLiteral("— Nhấn vào bất kỳ đâu hoặc nhấn H để đóng —")));
        QVERIFY(texts.contains(QStringLiteral("Bật / Tắt bảng phím tắt")));
        // Key names such as "Space" stay the same in Vietnamese; the title, the closing hint and
        // the descriptions are translated.
        QVERIFY(texts.contains(QStringLiteral("Space")));
        // The new overlay takes the keys as the old one did.
        press(Qt::Key_H);
        QVERIFY(!window->shortcuts_hud()->isVisible());
    }
};

// Supplies main(), which creates the application and runs the slots. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
