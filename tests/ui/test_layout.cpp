// Main window layout: the floating control bar's placement and re-texting on a language change.
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "player/control_bar.h"
#include "player/screen_grid.h"
#include "ui/shortcuts_hud.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// init() builds a new main window for each test row and cleanup() destroys it, so layout changes
// do not pass from one test to the next. The program directory is different: dir lives as long as
// the test object, so anything stored there is still present for the following windows.
class TestLayout : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    V9XIPTVPlayer* window = nullptr;

private Q_SLOTS:
    void init()
    {
        app::set_program_dir(dir.path());
        // Tests change this global and do not put it back, so it is set again here, before the
        // window is built.
        i18n::CURRENT_LANG = QStringLiteral("vi");
        window = new V9XIPTVPlayer;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanup()
    {
        window->close();
        delete window;
        window = nullptr;
    }

    // The rows sit on both sides of the width where the bar stops filling the panel. Docked, it
    // keeps 16 pixels free on each side, or 32 in fullscreen, and is at least 500 wide: 532 - 2 *
    // 16 = 500 and 564 - 2 * 32 = 500. One pixel less gives a bar as wide as the panel, with no
    // gap and no radius.
    void control_bar_placement_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<int>("panel_width");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("bottom_gap");
        QTest::addColumn<int>("radius");
        QTest::newRow("narrow at 531") << false << 531 << 0 << 531 << 0 << 0;
        QTest::newRow("docked at 532") << false << 532 << 16 << 500 << 16 << 16;
        QTest::newRow("wide") << false << 900 << 16 << 868 << 16 << 16;
        QTest::newRow("fullscreen narrow at 563") << true << 563 << 0 << 563 << 0 << 0;
        QTest::newRow("fullscreen docked at 564") << true << 564 << 32 << 500 << 16 << 16;
    }
    void control_bar_placement()
    {
        QFETCH(bool, fullscreen);
        QFETCH(int, panel_width);
        QFETCH(int, x);
        QFETCH(int, width);
        QFETCH(int, bottom_gap);
        QFETCH(int, radius);
        if (fullscreen)
            window->toggle_fullscreen();
        QCOMPARE(window->fullscreen_mode(), fullscreen);
        window->player_panel_frame()->setFixedWidth(panel_width);
        // The bar follows the panel's size by itself (a splitter drag included).
        QTRY_COMPARE(window->control_bar()->width(), width);
        const QRect bar = window->control_bar()->geometry();
        QCOMPARE(bar.x(), x);
        QCOMPARE(bar.height(), 80);
        // QRect::bottom() is y + height - 1, so 1 is added to get the lower edge itself.
        QCOMPARE(bar.bottom() + 1, window->player_panel_frame()->height() - bottom_gap);
        // The bar paints its own rounded corners (no style sheet: it must be opaque).
        QCOMPARE(window->control_bar()->corner_radius(), radius);
    }

    // Fixed states are recognised even when they are not in the current language: init() sets vi,
    // yet the first row starts in English. The screen number comes from the active screen, not
    // from the old text, so "[Màn 3]" with index 1 becomes "[Screen 2]". A channel name stays as
    // it is.
    void retexting_keeps_channel_names_and_follows_fixed_states_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("after");
        QTest::newRow("no channel, en to vi") << "No channel playing" << "vi" << 0 << "Chưa phát kênh nào";
        QTest::newRow("channel name stays") << "VTV1 HD" << "en" << 0 << "VTV1 HD";
        QTest::newRow("no channel selected") << "[Màn 3] - Chưa chọn kênh 📺" << "en" << 1 << "[Screen 2] - No channel selected 📺";
        QTest::newRow("stopped") << "[Screen 1] - Stopped" << "cn" << 3 << "[画面 4] - 已停止";
    }
    void retexting_keeps_channel_names_and_follows_fixed_states()
    {
        QFETCH(QString, before);
        QFETCH(QString, lang);
        QFETCH(int, active);
        QFETCH(QString, after);
        window->select_active_screen(active);
        // Set after the screen is chosen, so nothing that choice writes to the header can replace
        // the starting text.
        window->header_title()->setText(before);
        i18n::CURRENT_LANG = lang;
        window->retranslate_ui();
        QCOMPARE(window->header_title()->text(), after);
    }

    void retexting_keeps_choices_without_side_effects()
    {
        window->channel_browser()->sort_selector()->setCurrentIndex(1);
        // Signals are blocked so that no slot reacts to this set-up choice.
        window->screen_grid()->controls().view->blockSignals(true);
        window->screen_grid()->controls().view->setCurrentIndex(2);
        window->screen_grid()->controls().view->blockSignals(false);
        // The spies start after the set-up above, so their counts cover retranslate_ui() alone. A
        // signal here would mean that new item texts were taken for a choice by the user.
        QSignalSpy sort_changes(window->channel_browser()->sort_selector(), &QComboBox::currentTextChanged);
        QSignalSpy view_changes(window->screen_grid()->controls().view, &QComboBox::currentIndexChanged);

        i18n::CURRENT_LANG = QStringLiteral("en");
        window->retranslate_ui();

        QCOMPARE(window->channel_browser()->sort_selector()->currentText(), QStringLiteral("Name A-Z"));
        QCOMPARE(window->screen_grid()->controls().view->currentIndex(), 2);
        QCOMPARE(window->screen_grid()->controls().view->currentText(), QStringLiteral("⊞  4 Screens"));
        QCOMPARE(sort_changes.count(), 0);
        QCOMPARE(view_changes.count(), 0);
        QCOMPARE(window->channel_browser()->view_title()->text(), QStringLiteral("LIVE TV"));
        QCOMPARE(window->channel_browser()->resolution_chips().value(QStringLiteral("all"))->text(), QStringLiteral("All"));
        QCOMPARE(window->channel_browser()->resolution_chips().value(QStringLiteral("4k"))->text(), QStringLiteral("4K"));
        QCOMPARE(window->guide_toggle_button()->text(), QStringLiteral("📅 Schedule"));
        QCOMPARE(window->windowTitle(), QStringLiteral("V9X IPTV Player"));

        // The title belongs to the open view, so after the switch it must be the favorites text,
        // not the live one.
        window->switch_view(QStringLiteral("favorites"));
        i18n::CURRENT_LANG = QStringLiteral("cn");
        window->retranslate_ui();
        QCOMPARE(window->channel_browser()->view_title()->text(), QStringLiteral("我的收藏 ★"));
    }

    void retexting_replaces_an_open_overlay_with_a_hidden_one()
    {
        window->toggle_shortcuts_hud();
        // QPointer turns null when the old overlay is deleted, which the test polls for below
        // because the deletion may need the event loop.
        QPointer<ShortcutsHUD> old = window->shortcuts_hud();
        QVERIFY(old->isVisible());
        i18n::CURRENT_LANG = QStringLiteral("en");
        window->retranslate_ui();
        QVERIFY(window->shortcuts_hud() != old);
        QVERIFY(!window->shortcuts_hud()->isVisible());
        QTRY_VERIFY(old.isNull());
        const auto labels = window->shortcuts_hud()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == QStringLiteral("⌨️ V9X PLAYER KEYBOARD SHORTCUTS");
        }));
    }

    void overlay_covers_the_window_after_a_resize()
    {
        window->toggle_shortcuts_hud();
        QVERIFY(window->shortcuts_hud()->isVisible());
        window->resize(1300, 760);
        QTRY_COMPARE(window->shortcuts_hud()->geometry(), window->rect());
        window->toggle_shortcuts_hud();
        QVERIFY(!window->shortcuts_hud()->isVisible());
    }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
