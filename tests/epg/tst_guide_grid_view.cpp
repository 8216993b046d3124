// The guide grid in the real window under Xvfb: opening and closing it, what it paints,
// following the list's filter and playing from it with real libmpv.

#include "app/config_manager.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "epg/guide_grid_canvas.h"
#include "epg/guide_grid_view.h"
#include "epg_fixtures.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/player_test_util.h"
#include "player/screen_grid.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

namespace {

constexpr int kLong = 30000;

QImage grab_window(QWidget* w)
{
    return playertest::grab_on_screen(w);
}

// Rows of the picture's column `x` between `top` and `bottom` that hold `colour`.
int rows_with(const QImage& image, int x, int top, int bottom, QColor colour)
{
    int n = 0;
    for (int y = top; y < bottom && y < image.height(); ++y)
        n += image.pixelColor(x, y) == colour;
    return n;
}

// Real key presses through the X server (XTEST), to whatever window has the focus: the
// window's shortcuts see them as they see a user's.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestGuideGridView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void opening_and_closing_leave_the_window_as_it_was();
    void still_state_and_now_line();
    void follows_the_list_filter();
    void keys_move_the_selection_not_the_volume();
    void real_keys_drive_the_grid_wherever_the_focus_is_data();
    void real_keys_drive_the_grid_wherever_the_focus_is();
    void a_page_from_the_day_selector_paints_as_one_in_the_grid();
    void playing_from_the_grid_changes_the_active_screen();
    void screenshots_data();
    void screenshots();
    void top_row_is_whole_under_the_time_axis_data();
    void top_row_is_whole_under_the_time_axis();

private:
    GuideGridView* open_grid();
    // The test's channels and as many more without a stream, more than a screenful.
    void list_many_channels();
    // Focuses `focus` ("grid", "days" or "now") of the open view.
    QWidget* focus_in_view(GuideGridView* view, const QString& focus);

    QTemporaryDir tmp_;
    QString video_;
    QStringList urls_;
    ChannelList channels_;
    qint64 now_ = 0;
    V9XIPTVPlayer* window_ = nullptr;
};

void TestGuideGridView::initTestCase()
{
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    browser::init_logo_manager();
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    config_manager::save_config(config);

    // Four channels with their own copies of the video; three with a guide, one without.
    now_ = QDateTime::currentSecsSinceEpoch() / 60 * 60;
    QVERIFY(epg_manager::init_db());
    epgtest::Db db(epg_manager::db_path());
    const QStringList names = {"Alpha News", "Beta Sport", "Gamma Nothing", "Delta Movies"};
    for (int i = 0; i < names.size(); ++i) {
        const QString url = tmp_.filePath(QStringLiteral("channel%1.ts").arg(i));
        QVERIFY(QFile::copy(video_, url));
        ChannelRecord c;
        c.name = names[i];
        c.url = url;
        c.tvg_id = i == 2 ? QString() : QStringLiteral("g%1").arg(i);
        c.group = QStringLiteral("Test");
        channels_.append(c);
        if (i == 2)
            continue;
        // Programmes of 45 minutes from a day back to two days ahead.
        const qint64 first = now_ - 86400 - (now_ % 2700) + i * 600;
        for (qint64 t = first; t < now_ + 2 * 86400; t += 2700)
            QVERIFY(db.insert(c.tvg_id, t, t + 2700, QStringLiteral("%1 show at %2").arg(names[i].section(' ', 0, 0)).arg(t)));
    }
    QVERIFY(db.exec("UPDATE programmes SET desc = 'What happens in ' || title"));
    QVERIFY(epg_manager::detail::publish_snapshot());

    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0, "xdotool is not installed");
    window_ = new V9XIPTVPlayer;
    window_->_stop_playlist_worker_and_wait();
    window_->_stop_epg_workers_and_wait();
    // The zapping keys are the window's too.
    window_->setup_desktop_integration(nullptr);
    window_->resize(1400, 800);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void TestGuideGridView::cleanupTestCase()
{
    if (window_) {
        window_->close();
        delete window_;
    }
}

void TestGuideGridView::init()
{
    window_->channel_browser()->search_bar()->clear();
    window_->channel_browser()->set_channels(channels_);
    window_->filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), channels_.size(), kLong);
}

void TestGuideGridView::cleanup()
{
    window_->close_guide_grid();
}

GuideGridView* TestGuideGridView::open_grid()
{
    window_->activateWindow();
    window_->toggle_guide_grid();
    GuideGridView* view = window_->guide_grid();
    [&] {
        QVERIFY(view);
        QVERIFY(window_->guide_grid_open());
        QVERIFY(QTest::qWaitForWindowActive(window_));
        // Keys go where the focus is; the window's shortcuts ask the focused widget first.
        QTRY_VERIFY(view->canvas()->hasFocus());
    }();
    // A fixed clock: the painting does not move between captures.
    view->canvas()->set_clock([this] { return now_ * 1000; });
    view->open_at_now();
    return view;
}

void TestGuideGridView::opening_and_closing_leave_the_window_as_it_was()
{
    QPushButton* button = window_->sidebar_button(V9XIPTVPlayer::SidebarButton::Guide);
    QVERIFY(button);
    // The window builds the view ahead once it has been idle after its start, unseen.
    QTRY_VERIFY_WITH_TIMEOUT(window_->guide_grid() && window_->guide_grid()->prepared(), kLong);
    QVERIFY(!window_->guide_grid_open());
    QVERIFY(!window_->panel_splitter()->isHidden());
    // Let the window settle (the bar shows once), then take the picture to return to.
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage a = grab_window(window_);
            QTest::qWait(0);
            before = grab_window(window_);
            return a == before;
        }(),
        kLong);

    // G opens (unless typed into the search field), Escape closes; the button does both as well.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    window_->channel_browser()->channel_list()->setFocus();
    QTRY_VERIFY(window_->channel_browser()->channel_list()->hasFocus());
    QTest::keyClick(window_->channel_browser()->channel_list(), Qt::Key_G);
    QTRY_VERIFY(window_->guide_grid_open());
    QVERIFY(window_->panel_splitter()->isHidden());
    QCOMPARE(button->objectName(), QStringLiteral("SidebarBtnActive"));
    QCOMPARE(window_->screen_grid()->lent_frame(), window_->screen_grid()->active_frame());
    QCOMPARE(window_->screen_grid()->active_frame()->parentWidget(), window_->guide_grid()->preview_holder());
    QTest::keyClick(window_->guide_grid()->canvas(), Qt::Key_Escape);
    QTRY_VERIFY(!window_->guide_grid_open());
    QVERIFY(!window_->panel_splitter()->isHidden());
    QCOMPARE(window_->screen_grid()->lent_frame(), nullptr);
    QCOMPARE(window_->screen_grid()->active_frame()->parentWidget(), window_->screen_area());

    button->click();
    QTRY_VERIFY(window_->guide_grid_open());
    // Escape with the focus on the day selector closes it too.
    window_->guide_grid()->day_selector()->setFocus();
    QTest::keyClick(window_->guide_grid()->day_selector(), Qt::Key_Escape);
    QTRY_VERIFY(!window_->guide_grid_open());
    button->click();
    QTRY_VERIFY(window_->guide_grid_open());
    button->click();
    QTRY_VERIFY(!window_->guide_grid_open());
    QCOMPARE(button->objectName(), QStringLiteral("SidebarBtn"));

    QTRY_VERIFY_WITH_TIMEOUT(playertest::changed_share(grab_window(window_), before) == 0.0, kLong);
}

void TestGuideGridView::still_state_and_now_line()
{
    GuideGridView* view = open_grid();
    GuideGridCanvas* canvas = view->canvas();
    const theme::Palette& pal = theme::palette();

    const QImage first = canvas->viewport()->grab().toImage();
    const QImage second = canvas->viewport()->grab().toImage();
    QCOMPARE(first, second);

    // The now line is where the clock says, through every row.
    const int rows_bottom = GuideGridCanvas::kAxisHeight + 4 * GuideGridCanvas::kRowHeight;
    const int x = int(std::floor(canvas->viewport_x_of(now_ * 1000)));
    QVERIFY(x > GuideGridCanvas::kChannelColumn);
    QCOMPARE(rows_with(first, x, GuideGridCanvas::kAxisHeight, rows_bottom, pal.now_line),
             rows_bottom - GuideGridCanvas::kAxisHeight);
    QCOMPARE(rows_with(first, x + 40, GuideGridCanvas::kAxisHeight, rows_bottom, pal.now_line), 0);

    // Twenty minutes later the line is 160 px further right, the view not scrolled.
    const qint64 later = now_ + 1200;
    canvas->set_clock([later] { return later * 1000; });
    canvas->viewport()->repaint();
    const QImage moved = canvas->viewport()->grab().toImage();
    QCOMPARE(rows_with(moved, x + 160, GuideGridCanvas::kAxisHeight, rows_bottom, pal.now_line),
             rows_bottom - GuideGridCanvas::kAxisHeight);
    QCOMPARE(rows_with(moved, x, GuideGridCanvas::kAxisHeight, rows_bottom, pal.now_line), 0);

    // The row without a guide holds one "No guide" block over its whole width.
    const QRect row = canvas->row_rect(2);
    const int y = row.top() + 8;
    for (int px = GuideGridCanvas::kChannelColumn + 4; px < canvas->viewport()->width() - 4; px += 13) {
        const QColor c = first.pixelColor(px, y);
        QVERIFY2(c == pal.block_past || c == pal.now_line, qPrintable(QStringLiteral("x %1: %2").arg(px).arg(c.name())));
    }

    // The detail strip names the programme on air on the first row.
    QCOMPARE(canvas->selection().row, 0);
    QVERIFY(view->detail_title()->text().startsWith(QStringLiteral("Alpha show at ")));
    QVERIFY(view->detail_times()->text().contains(QStringLiteral("Live")));
    QCOMPARE(view->detail_description()->text(), QStringLiteral("What happens in ") + view->detail_title()->text());
}

void TestGuideGridView::follows_the_list_filter()
{
    GuideGridView* view = open_grid();
    QCOMPARE(view->canvas()->channels().size(), channels_.size());
    window_->channel_browser()->search_bar()->setText(QStringLiteral("delta"));
    QTRY_COMPARE_WITH_TIMEOUT(view->canvas()->channels().size(), 1, kLong);
    QCOMPARE(view->canvas()->channels().front().name, QStringLiteral("Delta Movies"));
    QCOMPARE(view->canvas()->selection().row, 0);
    window_->channel_browser()->search_bar()->clear();
    QTRY_COMPARE_WITH_TIMEOUT(view->canvas()->channels().size(), channels_.size(), kLong);
    // The chosen channel stays chosen through the filtering.
    QCOMPARE(view->canvas()->selected_channel()->name, QStringLiteral("Delta Movies"));

    // Opened again, it shows the list as it is then.
    window_->close_guide_grid();
    window_->channel_browser()->search_bar()->setText(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), 4, kLong);
    window_->channel_browser()->search_bar()->setText(QStringLiteral("beta"));
    QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), 1, kLong);
    view = open_grid();
    QCOMPARE(view->canvas()->channels().size(), 1);
}

void TestGuideGridView::keys_move_the_selection_not_the_volume()
{
    GuideGridView* view = open_grid();
    GuideGridCanvas* canvas = view->canvas();
    const int volume = window_->screen_grid()->volume();
    // The grid opens on the channel chosen last (Beta, from the filtering case).
    QCOMPARE(canvas->selection().row, 1);
    QTest::keyClick(canvas, Qt::Key_Up);
    QCOMPARE(canvas->selection().row, 0);
    const qint64 first_start = canvas->selection().start;
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Down);
    QCOMPARE(canvas->selection().row, 2);
    QVERIFY(!canvas->selection().has_programme());
    QCOMPARE(view->detail_times()->text(), QStringLiteral("No guide"));
    QTest::keyClick(canvas, Qt::Key_Up);
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(canvas->selection().row, 1);
    QVERIFY(canvas->selection().start > now_);
    QVERIFY(view->detail_times()->text().contains(QStringLiteral("Upcoming")));
    QTest::keyClick(canvas, Qt::Key_Left);
    QTest::keyClick(canvas, Qt::Key_Left);
    QVERIFY(view->detail_times()->text().contains(QStringLiteral("Ended")));
    QTest::keyClick(canvas, Qt::Key_PageDown);
    QCOMPARE(canvas->selection().row, 3);
    QTest::keyClick(canvas, Qt::Key_PageUp);
    QCOMPARE(canvas->selection().row, 0);
    QTest::keyClick(canvas, Qt::Key_Home);
    QCOMPARE(canvas->selection().row, 0);
    QCOMPARE(canvas->selection().start, first_start);
    QCOMPARE(window_->screen_grid()->volume(), volume);
    QVERIFY(window_->guide_grid_open());
    // Moving and painting read the list's channels where they are: a long list is not copied.
    canvas->viewport()->repaint();
    QCOMPARE(canvas->channels().constData(), window_->channel_browser()->filtered_channels().constData());

    // The day selector reaches the whole guide: from yesterday to the day after tomorrow.
    QComboBox* days = view->day_selector();
    QVERIFY(days->count() >= 4);
    // It names the day most of the view shows (late in the evening, that is tomorrow).
    QCOMPARE(days->itemData(days->currentIndex()).toLongLong(),
             QDateTime(QDateTime::fromSecsSinceEpoch(canvas->left_time() + 3600).date(), QTime(0, 0))
                 .toSecsSinceEpoch());
    const qint64 left_before = canvas->left_time();
    days->setCurrentIndex(days->count() - 1);
    Q_EMIT days->activated(days->count() - 1);
    QVERIFY(canvas->left_time() > left_before + 86400);
    QVERIFY(canvas->selection().start >= days->itemData(days->count() - 1).toLongLong() - 2700);
}

void TestGuideGridView::list_many_channels()
{
    ChannelList many = channels_;
    for (int i = 0; i < 36; ++i) {
        ChannelRecord c;
        c.name = QStringLiteral("Filler %1").arg(i, 2, 10, QLatin1Char('0'));
        c.url = QStringLiteral("http://127.0.0.1:9/filler%1.ts").arg(i);
        c.group = QStringLiteral("Test");
        many.append(c);
    }
    window_->channel_browser()->set_channels(many);
    window_->filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->filtered_channels().size(), many.size(), kLong);
}

QWidget* TestGuideGridView::focus_in_view(GuideGridView* view, const QString& focus)
{
    QWidget* target = focus == QLatin1String("days") ? static_cast<QWidget*>(view->day_selector())
        : focus == QLatin1String("now")
        ? static_cast<QWidget*>(view->findChild<QPushButton*>(QStringLiteral("GuideGridNowBtn")))
        : static_cast<QWidget*>(view->canvas());
    [&] {
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
    }();
    return target;
}

void TestGuideGridView::real_keys_drive_the_grid_wherever_the_focus_is_data()
{
    QTest::addColumn<QString>("focus");  // "grid", "days" (the day selector) or "now" (its button)
    QTest::addColumn<QString>("key");    // xdotool's key name

    QTest::newRow("page down in the grid") << "grid" << "Page_Down";
    QTest::newRow("page down on the day selector") << "days" << "Page_Down";
    QTest::newRow("page up on the day selector") << "days" << "Page_Up";
    QTest::newRow("page down on the now button") << "now" << "Page_Down";
    QTest::newRow("down on the day selector") << "days" << "Down";
    QTest::newRow("up on the now button") << "now" << "Up";
    QTest::newRow("right on the day selector") << "days" << "Right";
    QTest::newRow("left on the now button") << "now" << "Left";
    QTest::newRow("home on the day selector") << "days" << "Home";
    QTest::newRow("return on the day selector") << "days" << "Return";
    QTest::newRow("escape on the now button") << "now" << "Escape";
}

// The grid's keys pressed for real while the grid, the day selector or a button of the view
// has the focus: they move the grid (a screenful for Page Up and Down) and never reach the
// window's zapping, volume or seeking keys.
void TestGuideGridView::real_keys_drive_the_grid_wherever_the_focus_is()
{
    QFETCH(QString, focus);
    QFETCH(QString, key);
    MpvWidget* screen = window_->screen_grid()->active_screen();
    QVERIFY(screen);
    // Something plays, so that a zapping key would have something to move from.
    if (screen->current_url != channels_[0].url) {
        window_->channel_browser()->channel_list()->setCurrentRow(0);
        window_->on_channel_selected(window_->channel_browser()->channel_list()->item(0));
        QTRY_COMPARE_WITH_TIMEOUT(screen->current_url, channels_[0].url, kLong);
    }
    list_many_channels();
    GuideGridView* view = open_grid();
    GuideGridCanvas* canvas = view->canvas();
    QScrollBar* rows = canvas->verticalScrollBar();
    const int page_rows = (canvas->viewport()->height() - GuideGridCanvas::kAxisHeight) / GuideGridCanvas::kRowHeight;
    QVERIFY(page_rows >= 2);
    // Rows move from the middle of the list; blocks on Delta's row; Return plays Beta (the
    // screen plays Alpha).
    const bool moves_rows = key.startsWith(QLatin1String("Page")) || key == QLatin1String("Up")
        || key == QLatin1String("Down");
    const int start_row = moves_rows ? 20 : key == QLatin1String("Return") ? 1 : 3;
    rows->setValue(0);
    canvas->select(start_row, key == QLatin1String("Home") ? now_ + 3 * 3600 : now_);
    const int scroll = rows->value();
    // A whole screenful fits either way.
    QVERIFY(!moves_rows || scroll >= page_rows * GuideGridCanvas::kRowHeight);
    QVERIFY(scroll + page_rows * GuideGridCanvas::kRowHeight <= rows->maximum());
    const guide_grid::Selection before = canvas->selection();
    const int volume = window_->screen_grid()->volume();
    focus_in_view(view, focus);

    QVERIFY(xdotool({QStringLiteral("key"), key}));
    const int page = page_rows * GuideGridCanvas::kRowHeight;
    if (key == QLatin1String("Page_Down")) {
        QTRY_COMPARE_WITH_TIMEOUT(rows->value(), scroll + page, kLong);
        QCOMPARE(canvas->selection().row, before.row + page_rows);
    } else if (key == QLatin1String("Page_Up")) {
        QTRY_COMPARE_WITH_TIMEOUT(rows->value(), scroll - page, kLong);
        QCOMPARE(canvas->selection().row, before.row - page_rows);
    } else if (key == QLatin1String("Down") || key == QLatin1String("Up")) {
        QTRY_COMPARE_WITH_TIMEOUT(canvas->selection().row, before.row + (key == QLatin1String("Down") ? 1 : -1), kLong);
    } else if (key == QLatin1String("Right")) {
        QTRY_VERIFY_WITH_TIMEOUT(canvas->selection().start > before.start, kLong);
        QCOMPARE(canvas->selection().row, before.row);
    } else if (key == QLatin1String("Left")) {
        QTRY_VERIFY_WITH_TIMEOUT(canvas->selection().start < before.start, kLong);
    } else if (key == QLatin1String("Home")) {
        QTRY_VERIFY_WITH_TIMEOUT(canvas->selection().start <= now_ && now_ < canvas->selection().stop, kLong);
        QCOMPARE(canvas->left_time(), now_ - 1800);
    } else if (key == QLatin1String("Return")) {
        QTRY_COMPARE_WITH_TIMEOUT(screen->current_url, channels_[1].url, kLong);
    } else if (key == QLatin1String("Escape")) {
        QTRY_VERIFY_WITH_TIMEOUT(!window_->guide_grid_open(), kLong);
    }
    if (key != QLatin1String("Return"))
        QCOMPARE(screen->current_url, channels_[0].url);
    QCOMPARE(window_->screen_grid()->volume(), volume);
    QCOMPARE(window_->guide_grid_open(), key != QLatin1String("Escape"));
}

// Page Down pressed on the day selector leaves the grid exactly as Page Down pressed in
// the grid does, to the pixel.
void TestGuideGridView::a_page_from_the_day_selector_paints_as_one_in_the_grid()
{
    list_many_channels();
    QImage shots[2];
    const QStringList focuses = {QStringLiteral("grid"), QStringLiteral("days")};
    for (int i = 0; i < 2; ++i) {
        GuideGridView* view = open_grid();
        GuideGridCanvas* canvas = view->canvas();
        canvas->verticalScrollBar()->setValue(0);
        canvas->select(3, now_);
        const int scroll = canvas->verticalScrollBar()->value();
        focus_in_view(view, focuses[i]);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Page_Down")}));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->verticalScrollBar()->value() > scroll, kLong);
        shots[i] = canvas->viewport()->grab().toImage();
        window_->close_guide_grid();
    }
    QVERIFY(!shots[0].isNull());
    QCOMPARE(shots[1], shots[0]);
}

void TestGuideGridView::playing_from_the_grid_changes_the_active_screen()
{
    MpvWidget* screen = window_->screen_grid()->active_screen();
    QVERIFY(screen);
    GuideGridView* view = open_grid();
    GuideGridCanvas* canvas = view->canvas();
    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    canvas->select(0, now_);
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(screen->current_url, channels_[1].url, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    // The video plays in the corner of the view.
    QWidget* preview = view->preview_holder();
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(preview)) > 8, kLong);

    // A double click on another row plays that one.
    const QRect row = canvas->row_rect(3);
    QTest::mouseDClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(GuideGridCanvas::kChannelColumn + 300, row.center().y()));
    QTRY_COMPARE_WITH_TIMEOUT(screen->current_url, channels_[3].url, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(screen->status() == MpvWidget::Status::Video, kLong);

    // Closed, the screen is back in its place and still shows video.
    window_->close_guide_grid();
    QWidget* area = window_->screen_area();
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(area)) > 8, kLong);
    QCOMPARE(screen->current_url, channels_[3].url);
    screen->stop();
}

void TestGuideGridView::screenshots_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("1400x800") << QSize(1400, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void TestGuideGridView::screenshots()
{
    QFETCH(QSize, size);
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    GuideGridView* view = open_grid();
    // Sidebar 70 px, the vertical scroll bar 8 px: the layout has followed the resize.
    QTRY_COMPARE(view->canvas()->viewport()->width(), size.width() - 78);
    QTest::keyClick(view->canvas(), Qt::Key_Down);
    QTest::keyClick(view->canvas(), Qt::Key_Right);
    // Now stays half an hour from the left edge.
    QCOMPARE(view->canvas()->left_time(), now_ - 1800);
    // What the X server shows, once it shows the grid as the toolkit paints it (the window
    // was just resized) and two captures agree.
    QWidget* grid = view->canvas()->viewport();
    QTRY_VERIFY_WITH_TIMEOUT(playertest::grab_on_screen(grid) == grid->grab().toImage(), kLong);
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage a = grab_window(window_);
            QTest::qWait(0);
            shot = grab_window(window_);
            return a == shot;
        }(),
        kLong);
    const QString dir = QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR", tmp_.path())).filePath("guide-grid-shots");
    QDir().mkpath(dir);
    QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("guide_%1x%2.png").arg(size.width()).arg(size.height()))));
    // Everything of the grid fits: two hours at least and every row in view.
    QVERIFY(view->canvas()->viewport()->width() - GuideGridCanvas::kChannelColumn >= 2 * 480 - 100);
    QVERIFY(view->canvas()->row_rect(3).bottom() < view->canvas()->viewport()->height());
    window_->close_guide_grid();
    window_->resize(1400, 800);
}

void TestGuideGridView::top_row_is_whole_under_the_time_axis_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1400x800") << QSize(1400, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void TestGuideGridView::top_row_is_whole_under_the_time_axis()
{
    QFETCH(QSize, size);
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    list_many_channels();
    GuideGridView* view = open_grid();
    GuideGridCanvas* canvas = view->canvas();
    QScrollBar* rows = canvas->verticalScrollBar();
    QVERIFY(rows->maximum() > 0);
    QCOMPARE(rows->maximum() % GuideGridCanvas::kRowHeight, 0);
    // Real wheel turns over the grid, down to its end, where the rows once stopped short.
    const QPoint centre = canvas->viewport()->mapToGlobal(canvas->viewport()->rect().center());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
    for (int i = 0; i < 20 && rows->value() < rows->maximum(); ++i) {
        const int before = rows->value();
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("5")}));
        QTRY_VERIFY_WITH_TIMEOUT(rows->value() > before, kLong);
        QCOMPARE(rows->value() % GuideGridCanvas::kRowHeight, 0);
    }
    QCOMPARE(rows->value(), rows->maximum());
    // Pixels: the first row's bottom line lies one row below the axis, in the channel
    // column and in the programme area, and the row above it is the channel cell's colour.
    QWidget* grid = canvas->viewport();
    QTRY_VERIFY_WITH_TIMEOUT(playertest::grab_on_screen(grid) == grid->grab().toImage(), kLong);
    const QImage image = playertest::grab_on_screen(grid);
    const theme::Palette& pal = theme::palette();
    const int separator = GuideGridCanvas::kAxisHeight + GuideGridCanvas::kRowHeight - 1;
    QCOMPARE(image.pixelColor(6, separator), pal.line);
    QCOMPARE(image.pixelColor(6, separator - 1), pal.panel);
    QCOMPARE(image.pixelColor(6, GuideGridCanvas::kAxisHeight), pal.panel);
    QCOMPARE(rows_with(image, 6, GuideGridCanvas::kAxisHeight, separator, pal.line), 0);
    // Up again by a wheel turn: still whole rows.
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    QTRY_VERIFY_WITH_TIMEOUT(rows->value() < rows->maximum(), kLong);
    QCOMPARE(rows->value() % GuideGridCanvas::kRowHeight, 0);
    window_->resize(1400, 800);
}

QTEST_MAIN(TestGuideGridView)
#include "tst_guide_grid_view.moc"
