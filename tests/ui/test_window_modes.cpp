// Fullscreen with the auto-hiding control bar, the collapsible sidebar pair, and
// picture-in-picture, in a real X11 window with real libmpv screens.
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "app/paths.h"
#include "media.h"
#include "player/control_bar.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/pip_placeholder.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "stdout_capture.h"
#include "ui/sleep_warning.h"
#include "ui/zap_banner.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <memory>

namespace {

// Milliseconds, and only an upper bound: the QTRY macros go on as soon as their condition holds,
// so a slow machine gets time and a fast one loses none.
constexpr int kLong = 30000;

// Shows and hides of a widget, in order, with the time since the recorder was made.
class VisibilityRecorder : public QObject {
public:
    // Only events after this point are recorded, so make the recorder before the action under
    // test. The target is watched, not owned.
    explicit VisibilityRecorder(QWidget* target) { target->installEventFilter(this); clock.start(); }
    QList<QPair<QEvent::Type, qint64>> events;
    // Returns the position of the first such event at or after `from`, or -1. Passing one result
    // as the next `from` checks order: with events {Show, Hide}, index_of(Show) is 0 and
    // index_of(Hide, 0) is 1.
    int index_of(QEvent::Type type, int from = 0) const
    {
        for (int i = from; i < events.size(); ++i) {
            if (events[i].first == type)
                return i;
        }
        return -1;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            events.append({event->type(), clock.elapsed()});
        // False lets the event go on to the widget; true would swallow it and change what is being
        // tested.
        return false;
    }

private:
    QElapsedTimer clock;
};

// What the X server shows in a screen rectangle, native video windows included.
QImage grab(const QRect& global)
{
    // Window id 0 stands for the whole screen, so the coordinates count from its corner, and
    // whatever covers the rectangle is in the picture too.
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), global.width(), global.height()).toImage();
}

// Samples every seventh pixel both ways, which for 480x270 is 69 x 39 = 2691 pixels. A plain area
// gives 1 and a null image 0, so callers ask for more than 20 to know that a picture is there.
int distinct_colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// One differing sample is enough. The size check comes first because the loop reads `b` at
// positions taken from the size of `a`.
bool differs(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return true;
    for (int y = 0; y < a.height(); y += 5)
        for (int x = 0; x < a.width(); x += 5)
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
    return false;
}

// Moves the real pointer; the X server then sends the motion to whatever window is there.
void move_pointer(const QPoint& global)
{
    // Blocks until xdotool ends and ignores its exit code; if the pointer did not move, the caller
    // sees it as a wait that times out.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

}  // namespace

// Runs against a real X server whose primary screen is 1920x1080, with xdotool installed. Each row
// gets its own window and program directory from init(), while the test video is made once and
// shared.
class TestWindowModes : public QObject {
    Q_OBJECT

    QString video;
    // Replaced in init(), so the old directory is removed only after cleanup() has deleted the
    // window that used it.
    std::unique_ptr<QTemporaryDir> dir;
    // Owned here and deleted in cleanup(), which does not test for null. A test that deletes the
    // window itself must put another in its place.
    V9XIPTVPlayer* window = nullptr;

    // Valid for 0 to 3, since init() checks that there are four frames.
    PlayerFrame* frame(int i) const { return window->screen_grid()->frames().at(i); }
    double time_pos(int i) const { return frame(i)->mpv_widget->position(); }

    // Sends the key to the widget that has the focus, as typing would, so call focus_list() first.
    // The click is delivered before this returns, and callers can check the new state on the next
    // line.
    void press(Qt::Key key)
    {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key);
    }

    // Waits because the focus widget follows the activation of the window, which the X server may
    // confirm late.
    void focus_list()
    {
        window->channel_browser()->channel_list()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->channel_browser()->channel_list()));
    }

    // Plays the test video in screen `i` until its time has moved past one second.
    void play(int i)
    {
        MpvWidget* screen = frame(i)->mpv_widget;
        // Made before play(), so a file that loads quickly cannot send its signal unseen.
        QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
        screen->play(video);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
        // Loading alone does not show that playback runs; a moving time does.
        QTRY_VERIFY_WITH_TIMEOUT(time_pos(i) > 1.0, kLong);
    }

    // Compares with the time at the call, not with a fixed value: from 3.2 it waits until past
    // 4.2. A stalled screen never gets there, so this needs one that is already playing.
    void wait_until_playing_on(int i)
    {
        const double start = time_pos(i);
        QTRY_VERIFY_WITH_TIMEOUT(time_pos(i) > start + 1.0, kLong);
    }

    // Brings a test to a known start: fullscreen on and the bar gone. Without the wait, the show
    // and hide that belong to the switch would mix with the events the test sends.
    void enter_fullscreen_and_wait_for_the_first_hide()
    {
        focus_list();
        press(Qt::Key_F);
        QVERIFY(window->fullscreen_mode());
        QTRY_VERIFY_WITH_TIMEOUT(!window->control_bar()->isVisible(), kLong);
    }

private Q_SLOTS:
    // Runs once before the tests. A failure here makes Qt Test skip them all, which fits, as none
    // can run without libmpv and the video.
    void initTestCase()
    {
        // libmpv refuses any other numeric locale.
        std::setlocale(LC_NUMERIC, "C");
        QString error;
        QVERIFY2(player::load_libmpv(&error), qPrintable(error));
        video = testsupport::media_file(testsupport::Media::VideoTs, 120);
        QVERIFY2(!video.isEmpty(), qPrintable(testsupport::media_error()));
    }

    // Runs before every test and every data row. The program directory and the language are set
    // before the window is built, so whatever it reads from them at start is already the temporary
    // directory and English.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app::set_program_dir(dir->path());
        i18n::CURRENT_LANG = QStringLiteral("en");
        window = new V9XIPTVPlayer;
        window->show();
        window->activateWindow();
        // Key presses and focus need a window that is on screen and active, so both are awaited
        // before any test body runs.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The tests rely on this number: frame(0) must exist, and index 4 must name no screen.
        QCOMPARE(window->screen_grid()->frames().size(), 4);
    }

    // Also runs after a failed test. Closing before deleting takes the window through its normal
    // close path.
    void cleanup()
    {
        window->close();
        delete window;
        window = nullptr;
    }

    void fullscreen_hides_the_panels_and_the_bar_hides_itself()
    {
        // Opened first to show that fullscreen hides the sidebar, channel panel and header but
        // leaves the guide alone.
        window->toggle_epg_panel();
        QVERIFY(window->guide_panel()->panel()->isVisible());
        // Hidden beforehand so that the delayed show of the switch can be seen.
        window->control_bar()->hide();
        // Made after the hide() above, so that one is not recorded and the first Hide in the list
        // belongs to the switch.
        VisibilityRecorder bar(window->control_bar());
        focus_list();

        press(Qt::Key_F);

        QVERIFY(window->fullscreen_mode());
        QVERIFY(window->sidebar_frame()->isHidden());
        QVERIFY(window->channel_panel_frame()->isHidden());
        QVERIFY(window->header_frame()->isHidden());
        QVERIFY(window->guide_panel()->panel()->isVisible());
        QVERIFY(window->windowState() & Qt::WindowFullScreen);
        QCOMPARE(qobject_cast<QGridLayout*>(window->screen_area()->layout())->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(qobject_cast<QGridLayout*>(window->screen_area()->layout())->spacing(), 0);
        for (PlayerFrame* f : std::as_const(window->screen_grid()->frames()))
            QCOMPARE(f->property("fullscreen").toString(), QStringLiteral("true"));
        // The bar is still hidden right after the key press, as its show comes later from the
        // event loop.
        QVERIFY(!window->control_bar()->isVisible());

        // Shown shortly after the switch, then hidden by the first hide.
        QTRY_VERIFY_WITH_TIMEOUT(bar.index_of(QEvent::Hide) >= 0, kLong);
        // The Hide has been awaited, so the Show must be recorded by now. If no Hide followed it,
        // index_of() would return -1 and the order check below would fail.
        const int shown = bar.index_of(QEvent::Show);
        QVERIFY(shown >= 0);
        QVERIFY(shown < bar.index_of(QEvent::Hide, shown));
        QVERIFY(!window->control_bar()->isVisible());

        // A real mouse move over the video shows it; it hides again once the pointer rests.
        const QRect video_area(window->screen_area()->mapToGlobal(QPoint(0, 0)), window->screen_area()->size());
        // Two different points, because X reports no motion when the pointer is set to where it
        // already is; one of the two moves it in any case.
        move_pointer(video_area.center());
        move_pointer(video_area.center() + QPoint(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT(window->control_bar()->isVisible(), kLong);
        QVERIFY(window->controls_hide_timer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!window->control_bar()->isVisible(), kLong);
    }

    // Twelve rows cross four watched widgets with three events: a move or an enter shows the bar
    // and starts 2000 ms, a leave starts 800 ms without showing it. Three more rows name events
    // that must do neither.
    void watched_widgets_restart_the_hide_timer_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("interval");  // 0: the timer is not started
        QTest::addColumn<bool>("shown");
        const QList<QPair<const char*, QEvent::Type>> events = {
            {"move", QEvent::MouseMove}, {"enter", QEvent::Enter}, {"leave", QEvent::Leave}};
        for (const char* target : {"container", "panel", "frame", "screen"}) {
            QTest::addRow("%s move", target) << target << int(QEvent::MouseMove) << 2000 << true;
            QTest::addRow("%s enter", target) << target << int(QEvent::Enter) << 2000 << true;
            QTest::addRow("%s leave", target) << target << int(QEvent::Leave) << 800 << false;
        }
        // Events on the bar and its buttons must not start the timer that hides them.
        QTest::newRow("the bar itself") << "bar" << int(QEvent::MouseMove) << 0 << false;
        QTest::newRow("the play button") << "button" << int(QEvent::Enter) << 0 << false;
        QTest::newRow("a key press") << "screen" << int(QEvent::KeyPress) << 0 << false;
    }
    void watched_widgets_restart_the_hide_timer()
    {
        QFETCH(QString, target);
        QFETCH(int, event);
        QFETCH(int, interval);
        QFETCH(bool, shown);
        enter_fullscreen_and_wait_for_the_first_hide();
        // Stopped so that a running timer further down can only come from the event sent here.
        window->controls_hide_timer()->stop();
        // Each target name in the data rows needs an entry, since value() gives a null pointer for
        // an unknown name and the widget is used at once.
        const QMap<QString, QWidget*> targets = {
            {"container", window->screen_area()}, {"panel", window->player_panel_frame()}, {"frame", frame(0)},
            {"screen", frame(0)->mpv_widget},        {"bar", window->control_bar()},      {"button", window->screen_grid()->controls().play}};
        QWidget* w = targets.value(target);
        const QPointF local(10, 10);
        const QPointF global = w->mapToGlobal(local);

        // Receivers cast an event by its type, so each type needs its real class.
        std::unique_ptr<QEvent> e;
        switch (event) {
        case QEvent::MouseMove:
            e = std::make_unique<QMouseEvent>(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            break;
        case QEvent::Enter:
            e = std::make_unique<QEnterEvent>(local, local, global);
            break;
        case QEvent::KeyPress:
            e = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            break;
        // Of the types in the rows only Leave ends up here, and a plain QEvent is its proper
        // class.
        default:
            e = std::make_unique<QEvent>(QEvent::Type(event));
            break;
        }
        // sendEvent() delivers at once and does not take ownership, so the result can be checked
        // directly and the event is freed with `e`.
        QApplication::sendEvent(w, e.get());

        QCOMPARE(window->controls_hide_timer()->isActive(), interval > 0);
        if (interval > 0)
            QCOMPARE(window->controls_hide_timer()->interval(), interval);
        QCOMPARE(window->control_bar()->isVisible(), shown);
        // The timer belongs to the condition because after a leave the bar is hidden from the
        // start, and waiting for the bar alone would end at once.
        if (interval > 0)
            QTRY_VERIFY_WITH_TIMEOUT(!window->control_bar()->isVisible() && !window->controls_hide_timer()->isActive(), kLong);
    }

    void outside_fullscreen_the_bar_stays()
    {
        // The temporary pointer keeps the event alive until the full expression ends, which is
        // after delivery.
        QApplication::sendEvent(window->screen_area(), std::make_unique<QEvent>(QEvent::Leave).get());
        QVERIFY(!window->controls_hide_timer()->isActive());
        // Called directly to show that the hide itself checks for fullscreen, not just the code
        // that starts the timer.
        window->_slide_hide_controls();
        QVERIFY(window->control_bar()->isVisible());
        // Escape does nothing outside fullscreen.
        focus_list();
        press(Qt::Key_Escape);
        QVERIFY(!window->fullscreen_mode());
        QVERIFY(!(window->windowState() & Qt::WindowFullScreen));
        QVERIFY(window->sidebar_frame()->isVisible());
    }

    // The collapsed row shows that leaving fullscreen restores the earlier state and does not
    // simply show every panel.
    void leaving_fullscreen_restores_the_window_data()
    {
        QTest::addColumn<bool>("collapsed");
        QTest::newRow("sidebar shown") << false;
        QTest::newRow("sidebar collapsed") << true;
    }
    void leaving_fullscreen_restores_the_window()
    {
        QFETCH(bool, collapsed);
        // Must come before fullscreen, as this is the state to be remembered.
        if (collapsed)
            window->toggle_sidebar_panel();
        enter_fullscreen_and_wait_for_the_first_hide();
        // A mouse move leaves a hide pending.
        QApplication::sendEvent(window->screen_area(),
                                std::make_unique<QMouseEvent>(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
                                                              Qt::NoButton, Qt::NoModifier)
                                    .get());
        QVERIFY(window->control_bar()->isVisible());
        QVERIFY(window->controls_hide_timer()->isActive());

        // Pressed while the hide timer is still running, so the hide falls due after fullscreen
        // has ended.
        press(Qt::Key_Escape);

        QVERIFY(!window->fullscreen_mode());
        QVERIFY(!(window->windowState() & Qt::WindowFullScreen));
        QVERIFY(window->header_frame()->isVisible());
        // With `collapsed` true both panels must stay hidden and the button keep its "»"; with
        // false they are back with "☰".
        QCOMPARE(window->sidebar_frame()->isVisible(), !collapsed);
        QCOMPARE(window->channel_panel_frame()->isVisible(), !collapsed);
        QCOMPARE(window->sidebar_toggle_button()->text(), collapsed ? QStringLiteral("»") : QStringLiteral("☰"));
        // The margins and spacing were 0 in fullscreen, so 4 shows that the normal layout was put
        // back.
        QCOMPARE(qobject_cast<QGridLayout*>(window->screen_area()->layout())->contentsMargins(), QMargins(4, 4, 4, 4));
        QCOMPARE(qobject_cast<QGridLayout*>(window->screen_area()->layout())->spacing(), 4);
        for (PlayerFrame* f : std::as_const(window->screen_grid()->frames()))
            QCOMPARE(f->property("fullscreen").toString(), QStringLiteral("false"));
        // The pending hide runs out without effect.
        QTRY_VERIFY_WITH_TIMEOUT(!window->controls_hide_timer()->isActive(), kLong);
        QVERIFY(window->control_bar()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->control_bar()->x(), 16, kLong);

        // The sidebar toggle goes on from the restored state.
        window->toggle_sidebar_panel();
        // One toggle reverses the restored state: a collapsed sidebar opens, an open one
        // collapses. A button and a state that disagreed after fullscreen would fail here.
        QCOMPARE(window->sidebar_frame()->isVisible(), collapsed);
        QCOMPARE(window->sidebar_toggle_button()->text(), collapsed ? QStringLiteral("☰") : QStringLiteral("»"));
    }

    void sidebar_toggle_twice_returns_to_the_start()
    {
        QTRY_VERIFY_WITH_TIMEOUT(window->control_bar()->width() > 0, kLong);
        // The reference for both later waits: the bar must first grow by more than 300 pixels and
        // then return to exactly this width.
        const int bar_width = window->control_bar()->width();

        // A real click on the button, so its connection to the toggle is tested as well.
        QTest::mouseClick(window->sidebar_toggle_button(), Qt::LeftButton);
        QVERIFY(window->sidebar_frame()->isHidden());
        QVERIFY(window->channel_panel_frame()->isHidden());
        QCOMPARE(window->sidebar_toggle_button()->text(), QStringLiteral("»"));
        // The bar follows the wider player panel.
        QTRY_VERIFY_WITH_TIMEOUT(window->control_bar()->width() > bar_width + 300, kLong);
        // Placed by a short delayed step after the panels settle.
        QTRY_COMPARE_WITH_TIMEOUT(window->control_bar()->width(), window->player_panel_frame()->width() - 32, kLong);

        QTest::mouseClick(window->sidebar_toggle_button(), Qt::LeftButton);
        QVERIFY(window->sidebar_frame()->isVisible());
        QVERIFY(window->channel_panel_frame()->isVisible());
        QCOMPARE(window->sidebar_toggle_button()->text(), QStringLiteral("☰"));
        QTRY_COMPARE_WITH_TIMEOUT(window->control_bar()->width(), bar_width, kLong);
    }

    void picture_in_picture_keeps_playing_and_returns_data()
    {
        QTest::addColumn<bool>("by_double_click");
        QTest::newRow("double click") << true;
        QTest::newRow("P in the main window") << false;
    }
    // Goes into picture-in-picture twice: the first time the floating window's own P ends it, the
    // second time the way named in the row.
    void picture_in_picture_keeps_playing_and_returns()
    {
        QFETCH(bool, by_double_click);
        play(0);
        // The same frame object moves between the grid and the floating window, so this pointer
        // stays good throughout.
        PlayerFrame* pip = frame(0);
        // Made before the key press so that the line printed on entry is caught.
        StdoutCapture out;
        focus_list();

        press(Qt::Key_P);

        QVERIFY(pip->is_pip);
        // A QPointer turns null if the window is deleted, so the later comparison shows that the
        // second entry uses this same window.
        QPointer<QWidget> floating = pip->window();
        QVERIFY(floating != window);
        QVERIFY(floating->isWindow());
        const Qt::WindowFlags flags = floating->windowFlags();
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        // The position expected next depends on this size: 1920 - 480 - 20 = 1420 and 1080 - 270 -
        // 50 = 760, so 20 pixels stay free on the right and 50 at the bottom.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
        QTRY_COMPARE_WITH_TIMEOUT(floating->geometry(), QRect(1420, 760, 480, 270), kLong);
        QVERIFY(pip->isVisible());
        QCOMPARE(pip->geometry(), QRect(0, 0, 480, 270));
        // An index of -1 means that the layout no longer holds the frame.
        QCOMPARE(qobject_cast<QGridLayout*>(window->screen_area()->layout())->indexOf(pip), -1);
        QVERIFY(out.text().contains(QStringLiteral("[*] Entered PiP mode\n")));

        // The same stream goes on, now shown in the floating window.
        QCOMPARE(pip->mpv_widget->current_url, video);
        wait_until_playing_on(0);
        // The comma expression takes a new picture on each try, so `first` ends up holding the one
        // that passed. The next wait then needs a later picture that differs, which a frozen video
        // would not give.
        QImage first;
        QTRY_VERIFY_WITH_TIMEOUT((first = grab(floating->geometry()), distinct_colours(first) > 20), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(differs(first, grab(floating->geometry())), kLong);

        // The floating window does not take the keyboard from the main window; once the
        // user has made it the active window, its own P brings the screen back.
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(window));
        floating->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), floating.data(), kLong);
        // Sent to the frame itself, not through press(), because the key has to arrive in the
        // floating window.
        QTest::keyClick(pip, Qt::Key_P);
        QVERIFY(!pip->is_pip);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(window), kLong);
        focus_list();
        press(Qt::Key_P);
        QVERIFY(pip->is_pip);
        QCOMPARE(pip->window(), floating.data());

        if (by_double_click) {
            QTest::mouseDClick(pip->mpv_widget, Qt::LeftButton, {}, QPoint(100, 100));
        } else {
            // press() follows the focus, so the main window must be active again before P counts
            // as its own.
            window->activateWindow();
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(window), kLong);
            focus_list();
            press(Qt::Key_P);
        }

        QVERIFY(!pip->is_pip);
        // The double click must bring the screen back without also switching to fullscreen.
        QVERIFY(!window->fullscreen_mode());
        QCOMPARE(pip->parentWidget(), window->screen_area());
        QVERIFY(qobject_cast<QGridLayout*>(window->screen_area()->layout())->indexOf(pip) >= 0);
        QVERIFY(pip->isVisible());
        QVERIFY(out.text().contains(QStringLiteral("[*] Exited PiP mode\n")));
        QVERIFY(!floating->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(window), kLong);
        wait_until_playing_on(0);
        // Wider than the floating size means that the grid has laid the frame out again. The
        // rectangle below is computed once, so it must not be taken earlier.
        QTRY_VERIFY_WITH_TIMEOUT(pip->width() > 480, kLong);
        const QRect cell(pip->mapToGlobal(QPoint(0, 0)), pip->size());
        QTRY_VERIFY_WITH_TIMEOUT((first = grab(cell), distinct_colours(first) > 20), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(differs(first, grab(cell)), kLong);
    }

    void floating_screen_follows_a_left_button_drag()
    {
        play(0);
        window->toggle_pip_mode();
        PlayerFrame* pip = frame(0);
        QWidget* floating = pip->window();
        // The drag is measured from this position, so the window must have arrived there first.
        QTRY_COMPARE_WITH_TIMEOUT(floating->pos(), QPoint(1420, 760), kLong);
        // Works out the global position at the moment of sending, so a local point always refers
        // to where the window is then.
        const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(local), QPointF(pip->mpv_widget->mapToGlobal(local)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(pip->mpv_widget, &e);
        };
        send(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        // The press was at global (1520, 860) and this is at (1320, 760), a shift of (-200, -100).
        // The window therefore goes from (1420, 760) to (1220, 660).
        send(QEvent::MouseMove, QPoint(-100, 0), Qt::NoButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(floating->pos(), QPoint(1220, 660), kLong);
        // The drag moves the window, not the frame inside it.
        QCOMPARE(pip->pos(), QPoint(0, 0));
        send(QEvent::MouseButtonRelease, QPoint(-100, 0), Qt::LeftButton, Qt::NoButton);
        // Without the left button the window stays where it is.
        send(QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::NoButton);
        QCOMPARE(floating->pos(), QPoint(1220, 660));
        wait_until_playing_on(0);
    }

    // Changing the view leaves the floating screen outside the grid; only the next toggle brings
    // it back.
    void redrawing_the_grid_takes_a_floating_screen_back()
    {
        play(0);
        window->toggle_pip_mode();
        QPointer<QWidget> floating = frame(0)->window();
        window->screen_grid()->controls().view->setCurrentIndex(2);
        // The floating screen plays on where it is; its card keeps its cell in the new grid.
        QVERIFY(floating->isVisible());
        QCOMPARE(frame(0)->window(), floating.data());
        QVERIFY(frame(0)->is_pip);
        auto* grid = qobject_cast<QGridLayout*>(window->screen_area()->layout());
        QCOMPARE(grid->indexOf(frame(0)), -1);
        // The placeholder stands in the layout for the frame, which itself has index -1 there.
        QVERIFY(grid->indexOf(window->screen_grid()->pip_placeholder(0)) >= 0);
        // The next P runs the return path and leaves the frame in the grid.
        window->toggle_pip_mode();
        QVERIFY(!frame(0)->is_pip);
        QVERIFY(qobject_cast<QGridLayout*>(window->screen_area()->layout())->indexOf(frame(0)) >= 0);
        wait_until_playing_on(0);
    }

    // With four frames the valid indexes are 0 to 3, so 4 is the first that names none.
    void picture_in_picture_without_screens_does_nothing()
    {
        // An active index naming no screen floats nothing (a window without libmpv has no
        // screens at all, see the no-libmpv test).
        window->select_active_screen(4);
        window->toggle_pip_mode();
        window->select_active_screen(0);
        for (PlayerFrame* f : window->screen_grid()->frames())
            QVERIFY(!f->is_pip);
    }

    void closing_the_window_closes_floating_screens()
    {
        play(0);
        window->toggle_pip_mode();
        // QPointers, because they are read after the window is deleted, when plain pointers would
        // dangle.
        QPointer<QWidget> floating = frame(0)->window();
        QPointer<PlayerFrame> pip = frame(0);
        QVERIFY(floating->isVisible());
        // Closing must already hide the floating window; deleting the main window then has to
        // destroy it together with its frame.
        window->close();
        QVERIFY(!floating->isVisible());
        delete window;
        // The floating window and its screen do not outlive the main window.
        QVERIFY(floating.isNull());
        QVERIFY(pip.isNull());
        window = new V9XIPTVPlayer;  // for cleanup
    }

    void f12_and_s_save_a_screenshot_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("F12") << int(Qt::Key_F12);
        QTest::newRow("S") << int(Qt::Key_S);
    }
    void f12_and_s_save_a_screenshot()
    {
        QFETCH(int, key);
        play(0);
        focus_list();
        press(Qt::Key(key));
        // The directory is new for each row, so exactly one file is expected. A missing folder
        // lists as empty, so polling may start before it exists.
        const QDir snapshots(app::program_path(QStringLiteral("snapshots")));
        QTRY_COMPARE_WITH_TIMEOUT(snapshots.entryList({QStringLiteral("screenshot_*.png")}, QDir::Files).size(), 1, kLong);
    }

    // Real keys through the X server to whatever window has the focus.
    static bool xdo(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        // False if xdotool cannot start, takes over 20 seconds, crashes or returns an error. True
        // says only that the input was sent; the window handles it later, so callers poll for the
        // effect.
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The tolerance counts for each channel: with 10, (8, 222, 250) passes for (0, 229, 255).
    // Every pixel is read, since thin letters could slip through a coarse sample.
    static bool shows_colour(const QImage& image, const QColor& colour, int tolerance)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
                    && std::abs(c.blue() - colour.blue()) <= tolerance)
                    return true;
            }
        return false;
    }

    void zapping_in_fullscreen_shows_the_banner_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1400x800") << QSize(1400, 800);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void zapping_in_fullscreen_shows_the_banner()
    {
        QFETCH(QSize, size);
        window->resize(size);
        window->setup_desktop_integration(nullptr);
        ChannelList channels;
        // Each channel gets its own copy of the video, so the three addresses differ while all of
        // them play.
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            ChannelRecord c;
            c.name = QString::fromLatin1(name);
            c.url = dir->filePath(c.name + QStringLiteral(".ts"));
            QVERIFY(QFile::copy(video, c.url));
            channels.append(c);
        }
        window->channel_browser()->set_channels(channels);
        window->filter_channels();
        QListWidget* list = window->channel_browser()->channel_list();
        QTRY_COMPARE(list->count(), 3);

        // A click on the first row plays it and names it in the banner.
        const QPoint row = list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center());
        // Item rectangles are in viewport coordinates, hence the mapping from the viewport above
        // and not from the list.
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(row.x()), QString::number(row.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
        // The pointer is tested first because the banner may not exist before the first channel is
        // played.
        QTRY_VERIFY_WITH_TIMEOUT(window->zap_banner() && window->zap_banner()->isVisible(), kLong);
        QCOMPARE(window->zap_banner()->info().name, QStringLiteral("Alpha"));
        QCOMPARE(window->zap_banner()->info().number, 1);

        // Fullscreen, where the header with the name is hidden: the banner goes after its
        // time, and the next channel brings it back.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("f")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->fullscreen_mode(), kLong);
        // The banner must be gone before the next key, or the wait after it would be met by the
        // old one.
        QTRY_VERIFY_WITH_TIMEOUT(!window->zap_banner()->isVisible(), kLong);
        // "Next" is the X name of the Page Down key.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Next")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->zap_banner()->isVisible(), kLong);
        QCOMPARE(window->zap_banner()->info().name, QStringLiteral("Beta"));
        QCOMPARE(window->zap_banner()->info().number, 2);
        // On the X server: inside the window, over the video, with its number badge and name.
        ZapBanner* banner = window->zap_banner();
        const QRect shown(banner->mapToGlobal(QPoint(0, 0)), banner->size());
        QVERIFY(window->geometry().contains(shown));
        // A widget counts as visible before its pixels have to be on the screen, so the grab waits
        // a little.
        QTest::qWait(300);
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
        // Kept for looking at by eye, with the size in the name so that the two rows do not
        // overwrite each other.
        image.save(QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR", QDir::tempPath()))
                       .filePath(QStringLiteral("banner-%1x%2.png").arg(size.width()).arg(size.height())));
        QVERIFY(shows_colour(image, QColor(0, 229, 255), 10));   // the number's badge
        QVERIFY(shows_colour(image, QColor(255, 255, 255), 10)); // the name

        // O shows it again on demand.
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), kLong);
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("o")}));
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kLong);
        QCOMPARE(banner->info().name, QStringLiteral("Beta"));
        // Ends fullscreen with a real key as well, so cleanup() closes a normal window.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!window->fullscreen_mode(), kLong);
    }

    void sleep_timer_warns_before_closing()
    {
        play(0);
        focus_list();
        press(Qt::Key_F);
        QVERIFY(window->fullscreen_mode());
        // One minute: the warning shows from the first tick, also in fullscreen.
        window->set_sleep_timer(1);
        QTRY_VERIFY_WITH_TIMEOUT(window->sleep_warning() && window->sleep_warning()->isVisible(), kLong);
        SleepWarning* warning = window->sleep_warning();
        // One minute is 60 seconds and the first tick leaves 59, so the text is read as soon as
        // the warning shows.
        QVERIFY(warning->findChild<QLabel*>(QStringLiteral("SleepWarningText"))->text().contains(QStringLiteral("59")));
        const QRect shown(warning->mapToGlobal(QPoint(0, 0)), warning->size());
        QTest::qWait(300);
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
        QVERIFY(shows_colour(image, QColor(255, 179, 0), 10));  // its button, over the video

        // "Keep watching", clicked as a user does: the countdown ends, the window stays.
        QPushButton* keep = warning->keep_button();
        QCOMPARE(keep->text(), QStringLiteral("Keep watching"));
        const QPoint at = keep->mapToGlobal(keep->rect().center());
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
        // The click comes back through the X server, so its effect is awaited; the checks after it
        // can then be immediate.
        QTRY_VERIFY_WITH_TIMEOUT(!window->sleep_countdown_running(), kLong);
        QVERIFY(!warning->isVisible());
        QVERIFY(window->isVisible());
        // Zero shows that the timer itself was dropped, not just its warning hidden.
        QCOMPARE(window->sleep_seconds_left(), 0);
    }
};

// Supplies main() with a QApplication. The .moc include is needed because the Q_OBJECT class is
// defined in a source file, not in a header.
QTEST_MAIN(TestWindowModes)
#include "test_window_modes.moc"
