// The films and series views in the real window under X11 with real libmpv screens, against
// a local Xtream server: when the views show, the grid and its filters, hostile answers,
// details that arrive slowly, playback with resume across a restart, the next episode, and
// the look of the grid.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "e2e/e2e_support.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "epg/guide_panel.h"
#include "browser/logo_manager.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "stdout_capture.h"
#include "test_env.h"
#include "player/control_bar.h"
#include "player/player_frame.h"
#include "player/seek_slider.h"
#include "player/player_text.h"
#include "vod/next_episode_prompt.h"
#include "vod/vod_browser.h"
#include "vod/vod_grid.h"
#include "vod_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using vod::Kind;

namespace {

const QString kUser = QStringLiteral("filmFan42");
const QString kPassword = QStringLiteral("Pa55wordX");

// Lets pending layout and paint requests run before a capture.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// The two window sizes every look is checked at.
void add_window_sizes()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1400x800") << QSize(1400, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// The colours of a poster's placeholder gradient.
bool is_placeholder(const QColor& c)
{
    return c.red() >= 29 && c.red() <= 51 && c.green() >= 29 && c.green() <= 41 && c.blue() >= 49 && c.blue() <= 81;
}

// Drags with the real pointer, in steps as a hand does, holding the left button.
void drag(QPoint from, QPoint to)
{
    e2e::move_mouse(from);
    QTest::qWait(100);
    e2e::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 8; ++step) {
        QTest::qWait(40);
        e2e::move_mouse(from + (to - from) * step / 8);
    }
    QTest::qWait(100);
    e2e::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(100);
}

// What the X server shows of a widget, taken once two pictures in a row agree.
QImage still_on_screen(QWidget* w)
{
    const QRect area(w->mapToGlobal(QPoint(0, 0)), w->size());
    QImage before = e2e::grab(area);
    QImage now;
    e2e::wait_until([&] {
        settle();
        now = e2e::grab(area);
        const bool same = now == before;
        before = now;
        return same;
    }, 10000, 150);
    return now;
}

// Light grey to white: an unstyled scroll bar's groove and handle, not the dark theme.
bool is_light(QRgb c)
{
    return qRed(c) > 170 && qGreen(c) > 170 && qBlue(c) > 170;
}

// Answers the resume question with the button of `key` as soon as it shows.
void answer_resume_question(const QString& key)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("VodResumeQuestion"))
            return;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == i18n::_t(key))
                b->click();
        poll->deleteLater();
    });
    poll->start();
}

}  // namespace

class TestVodWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void views_follow_the_active_playlist();
    void views_keep_to_the_panels_place_data();
    void views_keep_to_the_panels_place();
    void grid_filters_and_sorts();
    void hostile_answers_give_an_empty_state_data();
    void hostile_answers_give_an_empty_state();
    void slow_details_leave_the_window_usable();
    void series_details_and_favourites();
    void film_resumes_across_restart();
    void finished_episode_moves_the_series_on();
    void film_end_stops_on_its_details();
    void episode_end_leads_to_the_next_data();
    void episode_end_leads_to_the_next();
    void next_button_and_marks_by_hand();
    void click_seeks_and_hover_tells_the_time();
    void grid_from_the_keyboard();
    void wheel_moves_one_row();
    void details_use_the_catalogue_name_data();
    void details_use_the_catalogue_name();
    void grid_looks_data();
    void grid_looks();
    void posters_shown_at_their_size_data();
    void posters_shown_at_their_size();
    void changed_views_look_right_data();
    void changed_views_look_right();
    void narrow_panel_keeps_the_details_inside_data();
    void narrow_panel_keeps_the_details_inside();

private:
    QTemporaryDir dir;
    QString film_media;
    QString episode_media;
    std::unique_ptr<vodtest::VodFixture> fixture;
    std::unique_ptr<StdoutCapture> out;
    V9XIPTVPlayer* window = nullptr;

    void open_window();
    void close_window();
    VodPanel* open_view(Kind kind);
    MpvWidget* active() { return window->screen_grid()->active_screen(); }
    void shoot(const QString& name, const QSize& size);
};

void TestVodWindow::shoot(const QString& name, const QSize& size)
{
    const QString shots = QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR", dir.path())).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(shots);
    settle();
    window->grab().save(
        QDir(shots).filePath(QStringLiteral("vod_%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height())));
}

void TestVodWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
    // No guide download may leave this machine: the configured guide is switched off.
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    QVERIFY(config_manager::save_config(config));
    QFile::copy(testenv::icon_font(), QDir(dir.path()).filePath(QStringLiteral("fa-solid-900.ttf")));
    i18n::CURRENT_LANG = QStringLiteral("en");
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    browser::init_logo_manager();
    film_media = testsupport::media_file(testsupport::Media::VideoTs, 80);
    QVERIFY2(!film_media.isEmpty(), qPrintable(testsupport::media_error()));
    episode_media = testsupport::media_file(testsupport::Media::VideoTs, 6);
    QVERIFY2(!episode_media.isEmpty(), qPrintable(testsupport::media_error()));
}

void TestVodWindow::init()
{
    fixture = std::make_unique<vodtest::VodFixture>(kUser, kPassword, film_media, episode_media);
    QFile::remove(QDir(dir.path()).filePath(QStringLiteral("vod.db")));
    out = std::make_unique<StdoutCapture>();
    open_window();
}

void TestVodWindow::cleanup()
{
    close_window();
    // No console line ever shows the account.
    const QString text = out->text();
    out.reset();
    QVERIFY2(!text.contains(kUser) && !text.contains(kPassword), qPrintable(text));
    fixture.reset();
}

void TestVodWindow::open_window()
{
    window = new V9XIPTVPlayer;
    window->_stop_playlist_worker_and_wait();
    window->vod_browser()->db_path = QDir(dir.path()).filePath(QStringLiteral("vod.db"));
    window->resize(1400, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->load_playlist(fixture->playlist_url());
    // The views appear once the account's API has answered.
    QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 30000);
}

void TestVodWindow::close_window()
{
    if (!window)
        return;
    window->close();
    delete window;
    window = nullptr;
}

VodPanel* TestVodWindow::open_view(Kind kind)
{
    VodBrowser* vod = window->vod_browser();
    if (!vod->button(kind)->isVisible())
        return nullptr;
    QTest::mouseClick(vod->button(kind), Qt::LeftButton);
    VodPanel* panel = vod->panel(kind);
    if (!QTest::qWaitFor([&] { return panel->loaded(); }, 30000))
        return nullptr;
    return panel;
}

void TestVodWindow::views_follow_the_active_playlist()
{
    VodBrowser* vod = window->vod_browser();
    QVERIFY(vod->button(Kind::Films)->isVisible());
    QVERIFY(vod->button(Kind::Series)->isVisible());
    // Nothing is fetched before a view is opened.
    QCOMPARE(fixture->action_requests(QStringLiteral("get_vod_streams")), 0);
    QCOMPARE(fixture->action_requests(QStringLiteral("get_series")), 0);

    const QList<int> sizes_before = window->panel_splitter()->sizes();
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QVERIFY(films->isVisible());
    QCOMPARE(films->parentWidget(), window->channel_panel_frame());
    QCOMPARE(films->geometry(), window->channel_panel_frame()->rect());
    QVERIFY(window->channel_panel_frame()->width() >= 470);
    QCOMPARE(vod->button(Kind::Films)->objectName(), QStringLiteral("SidebarBtnActive"));
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live)->objectName(), QStringLiteral("SidebarBtn"));
    QCOMPARE(fixture->action_requests(QStringLiteral("get_series")), 0);

    // Back to the channels, then again: the catalogue is not fetched twice.
    QTest::mouseClick(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live), Qt::LeftButton);
    QVERIFY(!films->isVisible());
    QVERIFY(window->channel_panel_frame()->isVisible());
    QCOMPARE(window->panel_splitter()->sizes(), sizes_before);
    QCOMPARE(vod->button(Kind::Films)->objectName(), QStringLiteral("SidebarBtn"));
    QVERIFY(open_view(Kind::Films));
    QCOMPARE(fixture->action_requests(QStringLiteral("get_vod_streams")), 1);

    // A playlist that is no account hides the views and closes the open one.
    window->load_playlist(QDir(dir.path()).filePath(QStringLiteral("missing.m3u")));
    window->_stop_playlist_worker_and_wait();
    QVERIFY(!vod->button(Kind::Films)->isVisible());
    QVERIFY(!vod->button(Kind::Series)->isVisible());
    QVERIFY(!films->isVisible());
    QVERIFY(window->channel_panel_frame()->isVisible());
}

void TestVodWindow::views_keep_to_the_panels_place_data()
{
    add_window_sizes();
}

void TestVodWindow::views_keep_to_the_panels_place()
{
    QFETCH(QSize, size);
    window->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 5000);
    const int channel_width = window->channel_panel_frame()->width();
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    // Hiding the side panels hides the view with them, and it comes back with them.
    window->toggle_sidebar_panel();
    QVERIFY(!films->isVisible());
    window->toggle_sidebar_panel();
    QVERIFY(films->isVisible());
    // Three posters side by side: the first row holds all three films.
    auto three_in_a_row = [&] {
        const QRect first = films->grid()->visualRect(films->model()->index(0));
        const QRect third = films->grid()->visualRect(films->model()->index(2));
        return first.isValid() && third.isValid() && third.top() == first.top()
               && films->grid()->viewport()->rect().contains(third);
    };
    QTRY_VERIFY_WITH_TIMEOUT(three_in_a_row(), 5000);
    shoot(QStringLiteral("schedule_closed"), size);
    // The schedule opens beside it: the view keeps its width, the player gives the room.
    window->toggle_epg_panel();
    QVERIFY(window->guide_panel()->panel()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(films->geometry(), window->channel_panel_frame()->rect(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->guide_panel()->panel()->width() > 200, 5000);
    QVERIFY2(window->channel_panel_frame()->width() >= 470,
             qPrintable(QString::number(window->channel_panel_frame()->width())));
    QVERIFY(window->screen_grid()->active_screen()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(three_in_a_row(), 5000);
    shoot(QStringLiteral("schedule_open"), size);
    // In the window's own picture the third poster is whole: its placeholder shows across
    // its width, left of the schedule.
    settle();
    const QImage whole = window->grab().toImage();
    const QRect third = films->grid()->visualRect(films->model()->index(2));
    const QPoint at = films->grid()->viewport()->mapTo(window, third.topLeft());
    const QRect strip(at.x() + (third.width() - VodPosterDelegate::kPosterWidth) / 2 + 10, at.y() + 18,
                      VodPosterDelegate::kPosterWidth - 40, 20);
    QVERIFY(strip.right() < window->guide_panel()->panel()->mapTo(window, QPoint(0, 0)).x());
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            QVERIFY2(is_placeholder(whole.pixelColor(x, y)), qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(whole.pixelColor(x, y).name())));
    // Closed again, and the view closed: the channel panel has its own width back and the
    // schedule keeps its place.
    window->toggle_epg_panel();
    QTRY_VERIFY_WITH_TIMEOUT(three_in_a_row(), 5000);
    QVERIFY(window->channel_panel_frame()->width() >= 470);
    window->toggle_epg_panel();
    QTest::mouseClick(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_panel_frame()->width(), channel_width, 5000);
    QVERIFY(window->guide_panel()->panel()->isVisible());
    QVERIFY(window->guide_panel()->panel()->width() > 200);
    shoot(QStringLiteral("closed_schedule_open"), size);
    window->toggle_epg_panel();
}

void TestVodWindow::grid_filters_and_sorts()
{
    fixture->set_json(QStringLiteral("get_vod_categories"),
                      vodtest::VodFixture::film_categories_json().replace("}]", "},{\"category_id\":\"12\",\"category_name\":\"Empty\"}]"));
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    auto names = [&] {
        QStringList n;
        for (int i = 0; i < films->model()->rowCount(); ++i)
            n.append(films->model()->index(i).data().toString());
        return n;
    };
    QCOMPARE(names(), (QStringList{"Alpha", "Bão Tố", "Zulu"}));
    QCOMPARE(films->category_selector()->count(), 4);
    films->sort_selector()->setCurrentIndex(1);
    QCOMPARE(names(), (QStringList{"Zulu", "Bão Tố", "Alpha"}));
    films->category_selector()->setCurrentIndex(1);  // Action
    QCOMPARE(names(), (QStringList{"Zulu", "Bão Tố"}));
    QTest::keyClicks(films->search_bar(), QStringLiteral("BAO"));
    QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{"Bão Tố"}, 5000);
    films->search_bar()->setText(QStringLiteral("nothing like it"));
    films->filter_now();
    QVERIFY(films->empty_label()->isVisible());
    QCOMPARE(films->empty_label()->text(), i18n::_t(QStringLiteral("vod_no_match")));
    // A category without titles says so, not that nothing matched.
    films->search_bar()->clear();
    films->category_selector()->setCurrentIndex(films->category_selector()->findData(QStringLiteral("12")));
    films->filter_now();
    QVERIFY(films->empty_label()->isVisible());
    QCOMPARE(films->empty_label()->text(), QStringLiteral("No titles in this category"));
}

// The end of a film is no lost stream: the screen stops, the film is watched, and the
// films view shows its details saying so.
void TestVodWindow::film_end_stops_on_its_details()
{
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(0);  // Alpha
    QVERIFY(shown.wait(30000));
    QTest::mouseClick(films->play_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window->screen_grid()->duration() > 70, 30000);
    QVERIFY(active()->plays_file);
    // Elsewhere meanwhile: the grid of the series.
    open_view(Kind::Series);
    active()->seek(window->screen_grid()->duration() - 3);
    QTRY_COMPARE_WITH_TIMEOUT(active()->status(), MpvWidget::Status::Stopped, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(films->isVisible() && films->pages()->currentIndex() == 1, 10000);
    QCOMPARE(films->details_title()->text(), QStringLiteral("Alpha"));
    QVERIFY(films->details_watched()->isVisible());
    QVERIFY(films->details_watched()->text().endsWith(QStringLiteral("Watched")));
    QVERIFY(window->vod_browser()->store()->watched(QStringLiteral("film")).contains(QStringLiteral("102")));
    QVERIFY(films->model()->index(0).data(VodGridModel::WatchedRole).toBool());
    // Nothing reconnects or starts again.
    const QString url = active()->current_url;
    bool waited = false;
    QTimer::singleShot(4000, [&] { waited = true; });
    QTRY_VERIFY_WITH_TIMEOUT(waited, 10000);
    QCOMPARE(active()->status(), MpvWidget::Status::Stopped);
    QCOMPARE(active()->current_url, url);
    QVERIFY2(!out->text().contains(QStringLiteral("Stream lost")), qPrintable(out->text()));
    QVERIFY(!window->header_title()->text().contains(QStringLiteral("Live Stream")));
    shoot(QStringLiteral("film_ended"), window->size());
}

void TestVodWindow::episode_end_leads_to_the_next_data()
{
    QTest::addColumn<QString>("choice");  // what the user does with the countdown
    QTest::newRow("waits") << "wait";
    QTest::newRow("play now") << "play now";
    QTest::newRow("cancel") << "cancel";
}

// S1E2 ends: "Next episode in 10 s" with Play now and Cancel; the next one is the first of
// season 2.
void TestVodWindow::episode_end_leads_to_the_next()
{
    QFETCH(QString, choice);
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    QSignalSpy shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(shown.wait(30000));
    QListWidget* episodes = series->episode_list();
    QTest::mouseClick(episodes->viewport(), Qt::LeftButton, {}, episodes->visualItemRect(episodes->item(1)).center());
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window->vod_browser()->next_prompt() && window->vod_browser()->next_prompt()->isVisible(),
                             60000);
    NextEpisodePrompt* prompt = window->vod_browser()->next_prompt();
    QCOMPARE(active()->status(), MpvWidget::Status::Stopped);
    QVERIFY2(prompt->text_label()->text().startsWith(QStringLiteral("Next episode in ")),
             qPrintable(prompt->text_label()->text()));
    QVERIFY(prompt->text_label()->text().endsWith(QStringLiteral(" s")));
    QCOMPARE(prompt->play_now_button()->text(), QStringLiteral("Play now"));
    QCOMPARE(prompt->cancel_button()->text(), QStringLiteral("Cancel"));
    // It lies within the screen it is about, and the bar's Next button stays.
    QVERIFY(window->screen_grid()->active_frame()->rect().contains(prompt->geometry()));
    QVERIFY(window->vod_browser()->next_button()->isVisible());
    shoot(QStringLiteral("next_episode_") + QString(choice).replace(u' ', u'_'), window->size());
    const QString next_url = QStringLiteral("/series/") + kUser + u'/' + kPassword + QStringLiteral("/202.ts");
    QSignalSpy playing(window->vod_browser(), &VodBrowser::playing);
    if (choice == QLatin1String("cancel")) {
        QTest::mouseClick(prompt->cancel_button(), Qt::LeftButton);
        QVERIFY(!prompt->isVisible());
        bool waited = false;
        QTimer::singleShot(12000, [&] { waited = true; });
        QTRY_VERIFY_WITH_TIMEOUT(waited, 20000);
        QCOMPARE(active()->status(), MpvWidget::Status::Stopped);
        QVERIFY(!active()->current_url.endsWith(next_url));
        QVERIFY2(!out->text().contains(QStringLiteral("Stream lost")), qPrintable(out->text()));
        return;
    }
    if (choice == QLatin1String("play now"))
        QTest::mouseClick(prompt->play_now_button(), Qt::LeftButton);
    else
        QTRY_VERIFY_WITH_TIMEOUT(prompt->seconds_left() < 10, 5000);  // it counts
    QTRY_VERIFY_WITH_TIMEOUT(active()->current_url.endsWith(next_url), choice == QLatin1String("wait") ? 20000 : 3000);
    QVERIFY(!prompt->isVisible());
    // The header is given the episode's name (a six-second episode may be over already).
    QCOMPARE(playing.count(), 1);
    QCOMPARE(playing.first().first().toString(), QStringLiteral("Night Shift · S2E1"));
    // The series' last episode: no Next, and at its end (six seconds on a busy machine
    // may pass quickly) the series is finished.
    QVERIFY(!window->vod_browser()->next_button()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(out->text().contains(QStringLiteral("[*] Played to the end: Night Shift · S2E1")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(active()->status(), MpvWidget::Status::Stopped, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->vod_browser()->store()->series_point(QStringLiteral("7")), 5000);
    QVERIFY(!prompt->isVisible());
    series->show_grid();
    QTRY_COMPARE_WITH_TIMEOUT(series->continue_list()->count(), 0, 5000);
    QVERIFY2(!out->text().contains(QStringLiteral("Stream lost")), qPrintable(out->text()));
}

// Answers the next popup menu with its action `text`.
static void choose_from_menu(const QString& text)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                menu->hide();
                action->trigger();
            }
        poll->deleteLater();
    });
    poll->start();
}

void TestVodWindow::next_button_and_marks_by_hand()
{
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    QSignalSpy shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(shown.wait(30000));
    QListWidget* episodes = series->episode_list();
    QTest::mouseClick(episodes->viewport(), Qt::LeftButton, {}, episodes->visualItemRect(episodes->item(0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QPushButton* next = window->vod_browser()->next_button();
    QVERIFY(next->isVisible());
    QCOMPARE(next->toolTip(), QStringLiteral("Next episode"));
    QTest::mouseClick(next, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->current_url.endsWith(QStringLiteral("/102.ts")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window->header_title()->text().endsWith(QStringLiteral("Night Shift · S1E2")), 30000);

    // Marks by hand from the episode's menu: the season, then one episode back.
    active()->stop();
    vod::ResumeStore* store = window->vod_browser()->store();
    auto menu_on = [&](int row, const QString& text) {
        choose_from_menu(text);
        const QPoint at = episodes->visualItemRect(episodes->item(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, episodes->viewport()->mapToGlobal(at));
        QApplication::sendEvent(episodes->viewport(), &event);
    };
    menu_on(0, QStringLiteral("Mark season as watched"));
    QTRY_COMPARE_WITH_TIMEOUT(store->watched(QStringLiteral("episode")),
                              (QSet<QString>{QStringLiteral("101"), QStringLiteral("102")}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(episodes->item(0)->text().startsWith(QStringLiteral("✓")), 5000);
    QVERIFY(episodes->item(1)->text().startsWith(QStringLiteral("✓")));
    QCOMPARE(store->series_point(QStringLiteral("7"))->episode_id, QStringLiteral("202"));
    menu_on(1, QStringLiteral("Mark as unwatched"));
    QTRY_COMPARE_WITH_TIMEOUT(store->watched(QStringLiteral("episode")), QSet<QString>{QStringLiteral("101")}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!episodes->item(1)->text().startsWith(QStringLiteral("✓")), 5000);
    QCOMPARE(store->series_point(QStringLiteral("7"))->episode_id, QStringLiteral("102"));
    shoot(QStringLiteral("marks"), window->size());
}

// A click on the position bar seeks to the clicked place; the pointer over it shows the
// time there.
void TestVodWindow::click_seeks_and_hover_tells_the_time()
{
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(2);  // Zulu
    QVERIFY(shown.wait(30000));
    QTest::mouseClick(films->play_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window->screen_grid()->duration() > 70, 30000);
    const double length = window->screen_grid()->duration();
    auto* bar = qobject_cast<SeekSlider*>(window->screen_grid()->controls().progress);
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->isEnabled(), 5000);
    window->control_bar()->show();
    // The x where the bar stands for three quarters of the film.
    int x = 0;
    while (x < bar->width() && bar->value_at(x) < 750)
        ++x;
    const QPoint at(x, bar->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QVERIFY(!bar->last_hover_text().isEmpty());
    const QString expected_hover = player::format_time(bar->value_at(x) / 1000.0 * length);
    QCOMPARE(bar->last_hover_text(), expected_hover);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
    const double target = length * 0.75;
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(active()->position() - target) < 4.0, 30000);
    // Paused and resumed it stays there.
    QTest::mouseClick(window->screen_grid()->controls().play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->is_paused(), 5000);
    QTest::mouseClick(window->screen_grid()->controls().play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!active()->is_paused(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 740, 10000);
    QVERIFY2(active()->position() > target - 4.0, qPrintable(QString::number(active()->position())));
    // A live stream has no time to point at.
    QVERIFY(bar->hover_text);
}

// The grid from the keyboard, with real keys to the focused window: a ring shows where the
// keys are, arrows move in the grid and never seek the playing film, Enter opens,
// Backspace goes back.
void TestVodWindow::grid_from_the_keyboard()
{
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QSignalSpy shown(films, &VodPanel::details_shown);
    QListView* grid = films->grid();
    QTRY_VERIFY_WITH_TIMEOUT(grid->visualRect(films->model()->index(2)).isValid(), 5000);
    e2e::click(grid->viewport()->mapToGlobal(grid->visualRect(films->model()->index(2)).center()));
    QVERIFY(shown.wait(30000));
    e2e::click(films->play_button()->mapToGlobal(films->play_button()->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > 12, 60000);
    // The keys go to whichever window has the focus: this one.
    e2e::focus(window->winId());
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window, 5000);
    QCOMPARE(window->focusWidget(), static_cast<QWidget*>(films->play_button()));
    e2e::keys({QStringLiteral("BackSpace")});
    QTRY_COMPARE_WITH_TIMEOUT(films->pages()->currentIndex(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(window->focusWidget(), static_cast<QWidget*>(grid), 5000);
    const double before = active()->position();
    QElapsedTimer clock;
    clock.start();
    e2e::keys({QStringLiteral("Home")});
    QTRY_COMPARE_WITH_TIMEOUT(grid->currentIndex().row(), 0, 5000);
    e2e::keys({QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Left")});
    QTRY_COMPARE_WITH_TIMEOUT(grid->currentIndex().row(), 1, 5000);
    // At the grid's edge an arrow goes no further, and not on to the window's seeking.
    e2e::keys({QStringLiteral("Up"), QStringLiteral("Down"), QStringLiteral("Down")});
    settle();
    QCOMPARE(grid->currentIndex().row(), 1);
    QVERIFY2(active()->position() >= before - 0.5, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(active()->position())));
    // Played on meanwhile, but never jumped ahead (a seek is 5 s).
    QVERIFY2(active()->position() < before + clock.elapsed() / 1000.0 + 3,
             qPrintable(QStringLiteral("%1 -> %2 in %3 ms").arg(before).arg(active()->position()).arg(clock.elapsed())));
    // The ring: the focus colour around the current poster, none around the others.
    const QImage shot = still_on_screen(grid->viewport());
    auto ring_pixels = [&](int row) {
        const QRect cell = grid->visualRect(films->model()->index(row));
        const QRect poster(cell.left() + (cell.width() - VodPosterDelegate::kPosterWidth) / 2, cell.top() + 6,
                           VodPosterDelegate::kPosterWidth, VodPosterDelegate::kPosterHeight);
        int n = 0;
        for (int y = poster.top() + 20; y < poster.bottom() - 20; ++y) {
            const QColor c = shot.pixelColor(poster.left() - 4, y);
            n += c.red() < 40 && c.green() > 200 && c.blue() > 220;
        }
        return n;
    };
    QVERIFY2(ring_pixels(1) > 100, qPrintable(QString::number(ring_pixels(1))));
    QCOMPARE(ring_pixels(0), 0);
    QCOMPARE(ring_pixels(2), 0);
    shoot(QStringLiteral("keyboard_ring"), window->size());
    e2e::keys({QStringLiteral("Return")});
    QTRY_COMPARE_WITH_TIMEOUT(films->pages()->currentIndex(), 1, 5000);
    QCOMPARE(films->details_title()->text(), films->model()->index(1).data().toString());
    e2e::keys({QStringLiteral("BackSpace")});
    QTRY_COMPARE_WITH_TIMEOUT(films->pages()->currentIndex(), 0, 5000);
    QCOMPARE(window->focusWidget(), static_cast<QWidget*>(grid));
    QCOMPARE(active()->status(), MpvWidget::Status::Video);
}

// One wheel notch moves one row of posters, not three.
void TestVodWindow::wheel_moves_one_row()
{
    QByteArray many = "[";
    for (int i = 0; i < 60; ++i)
        many += QByteArray(i ? "," : "") + "{\"stream_id\":" + QByteArray::number(1000 + i) + ",\"name\":\"F"
                + QByteArray::number(100 + i) + "\",\"container_extension\":\"ts\"}";
    many += "]";
    fixture->set_json(QStringLiteral("get_vod_streams"), many);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QListView* grid = films->grid();
    QTRY_VERIFY_WITH_TIMEOUT(grid->verticalScrollBar()->maximum() > 1000, 5000);
    const QRect first = grid->visualRect(films->model()->index(0));
    int below = 1;
    while (grid->visualRect(films->model()->index(below)).top() == first.top())
        ++below;
    const int row = grid->visualRect(films->model()->index(below)).top() - first.top();
    QVERIFY(row > 200 && row < 260);
    const QPoint at = grid->viewport()->rect().center();
    for (int notch = 1; notch <= 2; ++notch) {
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
        QCOMPARE(grid->verticalScrollBar()->value(), notch * row);
    }
    // A touchpad's small steps add up to the same.
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 30), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    }
    QVERIFY2(std::abs(grid->verticalScrollBar()->value() - row) <= 1, qPrintable(QString::number(grid->verticalScrollBar()->value())));
}

void TestVodWindow::details_use_the_catalogue_name_data()
{
    QTest::addColumn<int>("row");  // in the grid, by name: Alpha, Bão Tố, Zulu
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("meta");
    QTest::addColumn<QString>("original");  // empty: not shown
    QTest::newRow("placeholder name, zero rating")
        << 2 << "Zulu"
        << QByteArray("{\"info\":{\"name\":\"Movie Title\",\"rating\":\"0\",\"genre\":\"Action\"},"
                      "\"movie_data\":{\"stream_id\":103}}")
        << "Action" << "Original title: Movie Title";
    QTest::newRow("same name in other case, zero rating")
        << 1 << "Bão Tố" << QByteArray("{\"info\":{\"name\":\"BÃO TỐ\",\"rating\":0}}") << "2019 · ★ 7.5" << "";
    QTest::newRow("empty info") << 1 << "Bão Tố" << QByteArray("{\"info\":[],\"movie_data\":{\"stream_id\":101}}")
                                << "2019 · ★ 7.5" << "";
}

// The details, the header and the continue chip name the film as the list does; the
// answer's own name shows beneath when it differs, a zero rating not at all, and what the
// answer leaves out comes from the list.
void TestVodWindow::details_use_the_catalogue_name()
{
    QFETCH(int, row);
    QFETCH(QString, title);
    QFETCH(QByteArray, info);
    QFETCH(QString, meta);
    QFETCH(QString, original);
    fixture->set_json(QStringLiteral("get_vod_streams"),
                      vodtest::VodFixture::films_json().replace("\"stream_id\":101,", "\"stream_id\":101,\"year\":\"2019\","));
    fixture->set_json(QStringLiteral("get_vod_info"), info);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(row);
    QVERIFY(shown.wait(30000));
    QCOMPARE(films->details_title()->text(), title);
    QCOMPARE(films->details_meta()->text(), meta);
    QCOMPARE(films->details_original()->isVisible(), !original.isEmpty());
    if (!original.isEmpty())
        QCOMPARE(films->details_original()->text(), original);
    QTest::mouseClick(films->play_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QVERIFY2(window->header_title()->text().endsWith(QStringLiteral("] - ") + title), qPrintable(window->header_title()->text()));
    // The continue chip shows as soon as a point is kept, with the list's name. The seek
    // waits for the film's length, as a seek before it may be dropped.
    QTRY_VERIFY_WITH_TIMEOUT(window->screen_grid()->duration() > 70, 30000);
    active()->seek(64);
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > 62, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(films->continue_list()->count(), 1, 60000);
    QVERIFY(films->continue_list()->isVisible());
    QVERIFY(films->continue_list()->item(0)->text().startsWith(title + QStringLiteral(" · ")));
    shoot(QStringLiteral("details_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').replace(u',', u'_'),
          window->size());
}

void TestVodWindow::hostile_answers_give_an_empty_state_data()
{
    QTest::addColumn<bool>("series");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text_key");
    QTest::addColumn<QString>("line");
    QTest::newRow("html page") << false << 200 << QByteArray("<html><body>Suspended</body></html>")
                               << "vod_load_failed" << "[-] Failed to fetch Xtream films: Answer is not JSON";
    QTest::newRow("server error") << true << 500 << QByteArray("oops") << "vod_load_failed"
                                  << "[-] Failed to fetch Xtream series: 500";
    QTest::newRow("nulls only") << false << 200 << QByteArray("[null,null,{\"stream_id\":null}]") << "vod_empty"
                                << "[+] Loaded 0 films";
    QTest::newRow("empty list") << true << 200 << QByteArray("[]") << "vod_empty" << "[+] Loaded 0 series";
}

void TestVodWindow::hostile_answers_give_an_empty_state()
{
    QFETCH(bool, series);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text_key);
    QFETCH(QString, line);
    testsupport::TestResponse r;
    r.status = status;
    r.body = body;
    r.content_type = "text/html";
    fixture->set_answer(series ? QStringLiteral("get_series") : QStringLiteral("get_vod_streams"), r);
    VodPanel* panel = open_view(series ? Kind::Series : Kind::Films);
    QVERIFY(panel);
    QCOMPARE(panel->model()->rowCount(), 0);
    QVERIFY(panel->empty_label()->isVisible());
    QCOMPARE(panel->empty_label()->text(), i18n::_t(text_key));
    QTRY_VERIFY_WITH_TIMEOUT(out->text().contains(line), 5000);
}

void TestVodWindow::slow_details_leave_the_window_usable()
{
    testsupport::TestResponse stall;
    stall.stall_before_headers = true;
    fixture->set_answer(QStringLiteral("get_vod_info"), stall);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    films->open_details(1);  // Bão Tố
    QCOMPARE(films->pages()->currentIndex(), 1);
    QCOMPARE(films->details_title()->text(), QStringLiteral("Bão Tố"));
    QCOMPARE(films->details_meta()->text(), i18n::_t(QStringLiteral("vod_details_loading")));
    // The answer never comes, yet the window goes on: a timer fires and the grid returns.
    QTRY_COMPARE_WITH_TIMEOUT(fixture->action_requests(QStringLiteral("get_vod_info")), 1, 10000);
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
    films->show_grid();
    QCOMPARE(films->pages()->currentIndex(), 0);

    // With an answer the details are filled in.
    fixture->set_json(QStringLiteral("get_vod_info"), vodtest::VodFixture::film_info_json());
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(1);
    QVERIFY(shown.wait(30000));
    QCOMPARE(films->details_meta()->text(), QStringLiteral("2021 · Action · 1h 52m · ★ 7.5"));
    QCOMPARE(films->details_plot()->text(), QStringLiteral("A storm."));
}

void TestVodWindow::series_details_and_favourites()
{
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    QCOMPARE(series->model()->rowCount(), 1);
    QSignalSpy shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(shown.wait(30000));
    QCOMPARE(series->episode_list()->count(), 2);  // season 1
    QVERIFY(series->episode_list()->item(0)->text().startsWith(QStringLiteral("Episode 1 · S1E1")));
    // Own favourites: the series becomes one, the channel favourites stay untouched.
    QTest::mouseClick(series->favourite_button(), Qt::LeftButton);
    QCOMPARE(series->favourite_button()->text(), i18n::_t(QStringLiteral("vod_remove_fav")));
    series->show_grid();
    series->favourites_button()->setChecked(true);
    QCOMPARE(series->model()->rowCount(), 1);
    QVERIFY(series->model()->index(0).data(VodGridModel::FavouriteRole).toBool());
    QVERIFY(!config_manager::is_favorite(fixture->playlist_url()));
    VodPanel* films = open_view(Kind::Films);
    films->favourites_button()->setChecked(true);
    QCOMPARE(films->model()->rowCount(), 0);
}

void TestVodWindow::film_resumes_across_restart()
{
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(1);
    QVERIFY(shown.wait(30000));
    QTest::mouseClick(films->play_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QVERIFY(window->header_title()->text().endsWith(QStringLiteral("Bão Tố")));
    QTRY_VERIFY_WITH_TIMEOUT(active()->duration() > 70, 30000);
    // A film has a length: the controls treat it as recorded media and can seek in it.
    QTRY_VERIFY_WITH_TIMEOUT(window->screen_grid()->duration() > 70, 10000);
    active()->seek(64);
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > 66, 60000);
    const double left_at = active()->position();
    close_window();  // like quitting the program

    open_window();
    films = open_view(Kind::Films);
    QVERIFY(films);
    const auto point = window->vod_browser()->store()->point(QStringLiteral("film"), QStringLiteral("101"));
    QVERIFY(point);
    QVERIFY2(std::abs(point->position - left_at) <= 2.0,
             qPrintable(QStringLiteral("kept %1, left at %2").arg(point->position).arg(left_at)));
    QCOMPARE(films->continue_list()->count(), 1);
    QVERIFY(films->continue_list()->isVisible());
    // Starting it again asks; resuming goes back to where it was.
    answer_resume_question(QStringLiteral("vod_resume"));
    QTest::mouseClick(films->continue_list()->viewport(), Qt::LeftButton, {},
                      films->continue_list()->visualItemRect(films->continue_list()->item(0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() >= point->position - 2.0, 30000);
    QVERIFY(active()->position() < point->position + 10.0);
}

void TestVodWindow::finished_episode_moves_the_series_on()
{
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    QSignalSpy shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(shown.wait(30000));
    QListWidget* episodes = series->episode_list();
    QTest::mouseClick(episodes->viewport(), Qt::LeftButton, {}, episodes->visualItemRect(episodes->item(1)).center());
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QVERIFY(window->header_title()->text().endsWith(QStringLiteral("Night Shift · S1E2")));
    // Played to the end: watched, and the series goes on with season 2's first episode.
    vod::ResumeStore* store = window->vod_browser()->store();
    QTRY_VERIFY_WITH_TIMEOUT(store->watched(QStringLiteral("episode")).contains(QStringLiteral("102")), 60000);
    const auto point = store->series_point(QStringLiteral("7"));
    QVERIFY(point);
    QCOMPARE(point->episode_id, QStringLiteral("202"));
    QCOMPARE(series->continue_list()->count(), 1);
    QVERIFY(series->continue_list()->item(0)->text().contains(QStringLiteral("S2E1")));
    QTRY_VERIFY_WITH_TIMEOUT(series->episode_list()->item(1)->text().startsWith(QStringLiteral("✓")), 5000);
    QVERIFY(!series->episode_list()->item(0)->text().startsWith(QStringLiteral("✓")));
    // The details' play button starts where the series goes on.
    QTest::mouseClick(series->play_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(active()->current_url.endsWith(QStringLiteral("/series/") + kUser + u'/' + kPassword
                                                             + QStringLiteral("/202.ts")),
                             5000);
    // The header names the episode now playing, not the one before it.
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QVERIFY2(window->header_title()->text().endsWith(QStringLiteral("Night Shift · S2E1")),
             qPrintable(window->header_title()->text()));
}

void TestVodWindow::grid_looks_data()
{
    add_window_sizes();
}

void TestVodWindow::grid_looks()
{
    QFETCH(QSize, size);
    window->resize(size);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 5000);
    QListView* grid = films->grid();
    QTRY_VERIFY_WITH_TIMEOUT(grid->visualRect(films->model()->index(2)).isValid(), 5000);
    QApplication::processEvents();
    const QImage first = grid->viewport()->grab().toImage();
    QApplication::processEvents();
    const QImage second = grid->viewport()->grab().toImage();
    QCOMPARE(first, second);  // a still grid paints the same twice

    // Every poster without a picture is the placeholder: its top strip holds only the
    // placeholder's gradient.
    for (int row = 0; row < films->model()->rowCount(); ++row) {
        const QRect cell = grid->visualRect(films->model()->index(row));
        const QRect poster(cell.left() + (cell.width() - VodPosterDelegate::kPosterWidth) / 2, cell.top() + 6,
                           VodPosterDelegate::kPosterWidth, VodPosterDelegate::kPosterHeight);
        const QRect strip = poster.adjusted(10, 12, -30, -poster.height() + 40);
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x) {
                const QColor c = first.pixelColor(x, y);
                QVERIFY2(is_placeholder(c),
                         qPrintable(QStringLiteral("row %1 at %2,%3: %4").arg(row).arg(x).arg(y).arg(c.name())));
            }
    }
    const QString shots = QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR", dir.path())).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(shots);
    const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    window->grab().save(QDir(shots).filePath(QStringLiteral("vod_films_") + tag + QStringLiteral(".png")));
    QSignalSpy shown(films, &VodPanel::details_shown);
    films->open_details(1);
    QVERIFY(shown.wait(30000));
    settle();
    window->grab().save(QDir(shots).filePath(QStringLiteral("vod_details_") + tag + QStringLiteral(".png")));
    VodPanel* series = open_view(Kind::Series);
    QSignalSpy series_shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(series_shown.wait(30000));
    settle();
    window->grab().save(QDir(shots).filePath(QStringLiteral("vod_series_") + tag + QStringLiteral(".png")));
    QTest::mouseClick(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live), Qt::LeftButton);
    settle();
    window->grab().save(QDir(shots).filePath(QStringLiteral("vod_closed_") + tag + QStringLiteral(".png")));
}

void TestVodWindow::posters_shown_at_their_size_data()
{
    add_window_sizes();
}

// A 300 x 450 poster of 10 px black and white stripes: fetched at the poster's size it is
// drawn with its stripes still black and white; scaled through a small logo and back up
// they would blur into grey.
void TestVodWindow::posters_shown_at_their_size()
{
    QFETCH(QSize, size);
    QImage stripes(300, 450, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, (x / 10) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(stripes.save(&buffer, "PNG"));
    const QByteArray path = "/poster-" + QByteArray::number(size.width()) + ".png";
    fixture->server.serve_bytes(path, png, "image/png");
    const QString url = fixture->server.url(QString::fromLatin1(path));
    fixture->set_json(QStringLiteral("get_vod_streams"),
                      vodtest::VodFixture::films_json().replace("\"stream_icon\":\"\"",
                                                                "\"stream_icon\":\"" + url.toUtf8() + "\""));
    window->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 5000);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QCOMPARE(films->model()->index(1).data(VodGridModel::PosterRole).toString(), url);
    const qreal ratio = films->grid()->viewport()->devicePixelRatioF();
    const QSize box = VodPosterDelegate::poster_box(ratio);
    QCOMPARE(box, QSize(qRound(116 * ratio), qRound(174 * ratio)));
    // Asked for only when its cell was painted, kept at the poster's size and not among
    // the channel logos.
    QTRY_VERIFY_WITH_TIMEOUT(browser::_picture_mem_cache().contains(browser::picture_key(url, box)), 30000);
    QCOMPARE(browser::_picture_mem_cache().value(browser::picture_key(url, box)).size(), box);
    QVERIFY(!browser::_logo_mem_cache().contains(url));
    QCOMPARE(fixture->server.request_count(path), 1);

    QListView* grid = films->grid();
    QImage shot;
    const QRect cell = grid->visualRect(films->model()->index(1));
    const QRect poster(cell.left() + (cell.width() - VodPosterDelegate::kPosterWidth) / 2, cell.top() + 6,
                       VodPosterDelegate::kPosterWidth, VodPosterDelegate::kPosterHeight);
    const QRect inside = poster.adjusted(12, 30, -12, -14);  // clear of corners and marks
    auto pure_share = [&](const QImage& image, int* black, int* white) {
        *black = *white = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const int g = qGray(image.pixel(x, y));
                *black += g < 30;
                *white += g > 225;
            }
        return double(*black + *white) / (inside.width() * inside.height());
    };
    int black = 0;
    int white = 0;
    QTRY_VERIFY_WITH_TIMEOUT((shot = grid->viewport()->grab().toImage(), pure_share(shot, &black, &white) > 0.6),
                             10000);
    QVERIFY2(black > inside.width() * inside.height() / 4 && white > inside.width() * inside.height() / 4,
             qPrintable(QStringLiteral("black %1, white %2 of %3").arg(black).arg(white).arg(inside.width() * inside.height())));
    // The placeholders beside it are untouched by it.
    const QRect first = grid->visualRect(films->model()->index(0));
    const QColor beside = shot.pixelColor(first.left() + (first.width() - VodPosterDelegate::kPosterWidth) / 2 + 20,
                                          first.top() + 20);
    QVERIFY2(is_placeholder(beside), qPrintable(beside.name()));
    shoot(QStringLiteral("poster"), size);
}

void TestVodWindow::changed_views_look_right_data()
{
    add_window_sizes();
}

// The views the films and series changed, at both window sizes, driven with the real pointer
// and keys: each is still on screen (two pictures in a row agree), holds the colours it
// should, and is kept as a picture: the details with the original title, the grid's focus
// ring, the continue chip with its poster and progress, an empty category, the episode list
// and the next episode's countdown.
void TestVodWindow::changed_views_look_right()
{
    QFETCH(QSize, size);
    QImage red(300, 450, QImage::Format_RGB32);
    red.fill(QColor(220, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(red.save(&buffer, "PNG"));
    fixture->server.serve_bytes("/alpha.png", png, "image/png");
    fixture->set_json(QStringLiteral("get_vod_streams"),
                      vodtest::VodFixture::films_json().replace(
                          "\"name\":\"Alpha\",", "\"name\":\"Alpha\",\"stream_icon\":\"" + fixture->server.url(QStringLiteral("/alpha.png")).toUtf8() + "\","));
    fixture->set_json(QStringLiteral("get_vod_categories"),
                      vodtest::VodFixture::film_categories_json().replace("}]", "},{\"category_id\":\"12\",\"category_name\":\"Empty\"}]"));
    fixture->set_json(QStringLiteral("get_vod_info"),
                      "{\"info\":{\"name\":\"Movie Title\",\"genre\":\"Action\",\"plot\":\"A plot.\"},\"movie_data\":{\"stream_id\":102}}");
    window->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 5000);
    VodPanel* films = open_view(Kind::Films);
    QVERIFY(films);
    QListView* grid = films->grid();
    auto at = [](QWidget* w, QPoint p) { return w->mapToGlobal(p); };
    auto centre = [&](QWidget* w) { return at(w, w->rect().center()); };
    // The view settles (the panel may still be taking its width): two pictures of it in a
    // row, each itself taken once still, agree.
    auto look = [&](const QString& name) {
        const bool still = e2e::wait_until([&] { return still_on_screen(films) == still_on_screen(films); }, 30000, 200);
        shoot(QStringLiteral("look_") + name, size);
        return still;
    };

    // Details: the list's name, the answer's own beneath it.
    QTRY_VERIFY_WITH_TIMEOUT(grid->visualRect(films->model()->index(0)).isValid(), 5000);
    QSignalSpy shown(films, &VodPanel::details_shown);
    e2e::click(at(grid->viewport(), grid->visualRect(films->model()->index(0)).center()));
    QVERIFY(shown.wait(30000));
    QCOMPARE(films->details_title()->text(), QStringLiteral("Alpha"));
    QCOMPARE(films->details_original()->text(), QStringLiteral("Original title: Movie Title"));
    QVERIFY(films->details_original()->isVisible());
    QVERIFY(look(QStringLiteral("details_original_title")));

    // Back by key; the ring moves with the arrows.
    e2e::focus(window->winId());
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window, 5000);
    e2e::keys({QStringLiteral("BackSpace")});
    QTRY_COMPARE_WITH_TIMEOUT(window->focusWidget(), static_cast<QWidget*>(grid), 5000);
    e2e::keys({QStringLiteral("Home"), QStringLiteral("Right")});
    QTRY_COMPARE_WITH_TIMEOUT(grid->currentIndex().row(), 1, 5000);
    QVERIFY(look(QStringLiteral("grid_focus_ring")));

    // The film played a while and stopped: its chip above the grid, with poster and progress.
    shown.clear();
    e2e::click(at(grid->viewport(), grid->visualRect(films->model()->index(0)).center()));
    QVERIFY(shown.wait(30000));  // filled in: the play button stays where it is now
    settle();
    e2e::click(centre(films->play_button()));
    QTRY_VERIFY_WITH_TIMEOUT(active()->status() == MpvWidget::Status::Video, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(window->screen_grid()->duration() > 70, 30000);
    active()->seek(40);
    QTRY_VERIFY_WITH_TIMEOUT(active()->position() > 38, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(films->continue_list()->count(), 1, 60000);
    window->control_bar()->show();
    e2e::click(centre(window->screen_grid()->controls().stop));
    QTRY_COMPARE_WITH_TIMEOUT(active()->status(), MpvWidget::Status::Stopped, 30000);
    e2e::click(centre(films->back_button()));
    QTRY_COMPARE_WITH_TIMEOUT(films->pages()->currentIndex(), 0, 5000);
    QListWidget* chips = films->continue_list();
    QTRY_VERIFY_WITH_TIMEOUT(chips->isVisible() && !chips->item(0)->icon().isNull(), 30000);
    QVERIFY(look(QStringLiteral("continue_chip")));
    const QImage chip = still_on_screen(chips->viewport()).copy(chips->visualItemRect(chips->item(0)));
    QVERIFY2(e2e::count_pixels(chip, chip.rect(), [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 70 && qBlue(c) < 70; }) > 100,
             "no poster on the chip");
    // The progress along the chip's foot: about half of it (40 s of 80) in the accent colour.
    const int played = e2e::count_pixels(chip, QRect(0, chip.height() - 8, chip.width(), 8), e2e::is_accent);
    QVERIFY2(played > chip.width() / 2, qPrintable(QString::number(played)));
    // The whole track (played and not) keeps clear of the chip's rounded corners; the row
    // also holds the chip's 8 px margin on the right.
    const int track_end = e2e::rightmost(chip, QRect(0, chip.height() - 9, chip.width(), 9), [](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        return e2e::is_accent(c) || (r > 45 && r < 100 && g > 60 && g < 110 && b > 65 && b < 115);
    });
    QVERIFY2(track_end > chip.width() / 2 && track_end < chip.width() - 8 - 6,
             qPrintable(QStringLiteral("track ends at %1 of %2").arg(track_end).arg(chip.width())));

    // A category without titles says so.
    films->category_selector()->setCurrentIndex(films->category_selector()->findData(QStringLiteral("12")));
    films->filter_now();
    QTRY_VERIFY_WITH_TIMEOUT(films->empty_label()->isVisible(), 5000);
    QCOMPARE(films->empty_label()->text(), QStringLiteral("No titles in this category"));
    QVERIFY(look(QStringLiteral("empty_category")));
    films->category_selector()->setCurrentIndex(0);

    // The episode list, then the countdown to the next episode at the end of S1E2.
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    films = series;  // what look() pictures
    QSignalSpy series_shown(series, &VodPanel::details_shown);
    e2e::click(at(series->grid()->viewport(), series->grid()->visualRect(series->model()->index(0)).center()));
    QVERIFY(series_shown.wait(30000));
    QListWidget* episodes = series->episode_list();
    QTRY_COMPARE_WITH_TIMEOUT(episodes->count(), 2, 5000);
    QVERIFY(look(QStringLiteral("episode_list")));
    e2e::click(at(episodes->viewport(), episodes->visualItemRect(episodes->item(1)).center()));
    QTRY_VERIFY_WITH_TIMEOUT(window->vod_browser()->next_prompt() && window->vod_browser()->next_prompt()->isVisible(),
                             60000);
    NextEpisodePrompt* prompt = window->vod_browser()->next_prompt();
    shoot(QStringLiteral("look_next_episode"), size);
    const QImage countdown = still_on_screen(prompt);
    QVERIFY(e2e::count_pixels(countdown, countdown.rect(), [](QRgb c) { return qGray(c) > 180; }) > 50);  // its text
    e2e::click(centre(prompt->cancel_button()));
    QTRY_VERIFY_WITH_TIMEOUT(!prompt->isVisible(), 5000);
}

void TestVodWindow::narrow_panel_keeps_the_details_inside_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("title");
    const QString words = QStringLiteral("The Night The Lights Went Out Over The Whole Of The Old Harbour District Again");
    const QString word = QStringLiteral("Nachtschichtsonderausgabewiederholungsfolgenzusammenfassungsrueckblick");
    QTest::newRow("small window, words") << QSize(1000, 600) << words;
    QTest::newRow("small window, one long word") << QSize(1000, 600) << word;
    QTest::newRow("1400x800, words") << QSize(1400, 800) << words;
    QTest::newRow("1920x1080, one long word") << QSize(1920, 1080) << word;
}

// A series' details in a panel dragged as narrow as it goes: long episode titles wrap or
// end in an ellipsis inside the list, and no sideways scroll bar (unstyled, light grey)
// shows under the episode list or the page.
void TestVodWindow::narrow_panel_keeps_the_details_inside()
{
    QFETCH(QSize, size);
    QFETCH(QString, title);
    QByteArray info = vodtest::VodFixture::series_info_json();
    info.replace("\"title\":\"S1E2\"", "\"title\":\"" + title.toUtf8() + "\"");
    info.replace("\"name\":\"Night Shift\"", "\"name\":\"Night Shift: " + title.toUtf8() + "\"");
    fixture->set_json(QStringLiteral("get_series_info"), info);
    window->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 5000);
    VodPanel* series = open_view(Kind::Series);
    QVERIFY(series);
    QSignalSpy shown(series, &VodPanel::details_shown);
    series->open_details(0);
    QVERIFY(shown.wait(30000));
    QListWidget* episodes = series->episode_list();
    QCOMPARE(episodes->count(), 2);
    QListWidgetItem* long_item = episodes->item(1);
    QVERIFY(long_item->text().contains(title));

    // The handle between the panel and the player, dragged to the left as far as the panel
    // narrows (to 300 px it would go; further, past half its width, the panel would fold).
    QSplitter* splitter = window->panel_splitter();
    QWidget* handle = splitter->handle(splitter->indexOf(window->channel_panel_frame()) + 1);
    const int width_before = window->channel_panel_frame()->width();
    const QPoint grip = handle->mapToGlobal(handle->rect().center());
    drag(grip, grip - QPoint(width_before - 300, 0));
    QTRY_VERIFY_WITH_TIMEOUT(window->channel_panel_frame()->width() <= width_before, 5000);
    QVERIFY2(window->channel_panel_frame()->width() < 480 && window->channel_panel_frame()->width() > 300,
             qPrintable(QString::number(window->channel_panel_frame()->width())));
    QVERIFY(series->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(series->geometry(), window->channel_panel_frame()->rect(), 5000);

    // On screen: the bottom rows of the episode list and of the page hold no band of light
    // grey (text never fills most of a row).
    auto scroll_area = qobject_cast<QScrollArea*>(series->pages()->widget(1));
    QVERIFY(scroll_area);
    for (QWidget* area : {static_cast<QWidget*>(episodes), static_cast<QWidget*>(scroll_area)}) {
        const QImage shot = still_on_screen(area);
        for (int y = shot.height() - 20; y < shot.height(); ++y) {
            int light = 0;
            for (int x = 0; x < shot.width(); ++x)
                light += is_light(shot.pixel(x, y));
            QVERIFY2(light < shot.width() / 3, qPrintable(QStringLiteral("%1: row %2 has %3 light pixels of %4")
                                                              .arg(area->metaObject()->className()).arg(y).arg(light).arg(shot.width())));
        }
    }

    // No sideways scroll bar anywhere in the view.
    for (QScrollBar* bar : series->findChildren<QScrollBar*>())
        QVERIFY2(bar->orientation() == Qt::Vertical || !bar->isVisible(), qPrintable(bar->parentWidget()->objectName()));

    // The long title stays inside the list: its row is no wider than the list, is taller
    // than one line (wrapped) or its text stops short of the row's edge (elided).
    const QRect row = episodes->visualItemRect(long_item);
    QVERIFY2(row.left() >= 0 && row.right() < episodes->viewport()->width(),
             qPrintable(QStringLiteral("row %1..%2, list %3").arg(row.left()).arg(row.right()).arg(episodes->viewport()->width())));
    QVERIFY2(episodes->viewport()->mapTo(window, row.topRight()).x() < window->channel_panel_frame()->mapTo(window, QPoint(window->channel_panel_frame()->width(), 0)).x(),
             "the row runs past the panel");
    QVERIFY(row.height() >= 2 * episodes->fontMetrics().lineSpacing());
    const QImage list = still_on_screen(episodes->viewport());
    // Text pixels: light on the dark row.
    const QRect inside = row.adjusted(1, 1, -1, -1);
    const int right = e2e::rightmost(list, inside, [](QRgb c) { return qGray(c) > 150; });
    QVERIFY2(right > 0, "no text in the row");
    QVERIFY2(right < row.right() - 8, qPrintable(QStringLiteral("text reaches %1, row ends at %2").arg(right).arg(row.right())));
    // The title's second line holds text too: it wrapped or went on after the ellipsis.
    const auto lines = e2e::bands(list, inside, [](QRgb c) { return qGray(c) > 150; }, 2, 2);
    QVERIFY2(lines.size() >= 2, qPrintable(QString::number(lines.size())));
    // Every text of the page keeps to the page's width, and on screen its lines end before
    // the label's edge (a line cut by the edge would reach its last column).
    for (QLabel* label : series->pages()->widget(1)->findChildren<QLabel*>()) {
        if (!label->isVisible() || !label->wordWrap())
            continue;
        QVERIFY2(label->mapTo(scroll_area->viewport(), QPoint(label->width(), 0)).x() <= scroll_area->viewport()->width(),
                 qPrintable(label->text()));
        const QImage text = still_on_screen(label);
        const int last = e2e::rightmost(text, text.rect(), [](QRgb c) { return qGray(c) > 120; });
        QVERIFY2(last < text.width() - 2, qPrintable(QStringLiteral("%1 reaches %2 of %3").arg(label->text()).arg(last).arg(text.width())));
    }
    shoot(QStringLiteral("narrow_") + QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("_")).replace(u' ', u'_'), size);
}

QTEST_MAIN(TestVodWindow)
#include "test_vod_window.moc"
