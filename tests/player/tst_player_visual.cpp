// What the user sees of the player area: real libmpv screens in the real main window under
// Xvfb, checked on the X server's own pixels (QScreen::grabWindow), which is where stale
// pixels and covered widgets show; Qt's own rendering (QWidget::grab) cannot show them.
// The checks are invariants (still states stay still, an area holds only its own colours,
// the screen shows what Qt painted) rather than stored pictures. The captures of a failed
// check go to "<build dir>/visual-artefacts".

#include "app/i18n.h"
#include "app/main_window.h"
#include "epg/guide_panel.h"
#include "app/config_manager.h"
#include "app/paths.h"
#include "playlists/playlist_form_dialog.h"
#include "http_server.h"
#include "media.h"
#include "browser/channel_browser.h"
#include "browser/channel_item_widget.h"
#include "browser/welcome_card.h"
#include "player/control_bar.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "player/stream_failure.h"
#include "player_test_util.h"
#include "stdout_capture.h"
#include "ui/shortcuts_hud.h"
#include "ui/sleep_warning.h"
#include "ui/zap_banner.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using testsupport::Media;
using Status = MpvWidget::Status;

namespace {

constexpr int kLong = 30000;

QString artefact_dir()
{
    const QString base = qEnvironmentVariable("V9X_TEST_BINARY_DIR", QDir::tempPath());
    const QString dir = QDir(base).filePath(QStringLiteral("visual-artefacts"));
    QDir().mkpath(dir);
    return dir;
}

// Keeps the pictures of a failed check for a person to look at.
void save_artefacts(const QString& name, const QList<QImage>& images)
{
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    for (int i = 0; i < images.size(); ++i) {
        const QString file = QDir(artefact_dir()).filePath(QStringLiteral("%1%2-%3-%4.png")
                                                               .arg(test, tag.isEmpty() ? QString() : QLatin1Char('-') + tag, name)
                                                               .arg(i));
        images[i].save(file);
    }
}

// The X server's pixels of a rectangle in global coordinates.
QImage grab_global(const QRect& r)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect global_rect(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

// A real click through the X server (XTEST) at a global position.
bool xdotool_click(const QPoint& global)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                        QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// True when some pixel of `image` is near `colour`.
bool has_colour_near(const QImage& image, const QColor& colour, int tolerance = 40)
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

// Pixels that differ between two pictures of the same size; the four corner squares of
// `corner` px are left out (the bar's cut-away corners show what lies behind it).
int differing_pixels(const QImage& a, const QImage& b, int corner = 0)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool in_corner = (x < corner || x >= a.width() - corner) && (y < corner || y >= a.height() - corner);
            if (!in_corner && a.pixel(x, y) != b.pixel(x, y))
                ++n;
        }
    }
    return n;
}

// Points of a tile (tile coordinates) that belong to neither the border ring nor the card
// nor the control bar floating over it (`bar`).
int foreign_pixels(const QImage& tile, const QRect& card, QRgb background, const QRect& bar)
{
    const int ring = PlayerFrame::kBorderWidth;
    int n = 0;
    for (int y = ring; y < tile.height() - ring; ++y) {
        for (int x = ring; x < tile.width() - ring; ++x) {
            if (card.contains(x, y) || bar.contains(x, y))
                continue;
            if (tile.pixel(x, y) != background)
                ++n;
        }
    }
    return n;
}

// Share of the border ring's pixels that have the given colour, outside the bar.
double ring_share(const QImage& tile, QRgb colour, const QRect& bar)
{
    const int ring = PlayerFrame::kBorderWidth;
    int total = 0, hits = 0;
    const auto count = [&](int x, int y) {
        if (bar.contains(x, y))
            return;
        ++total;
        hits += tile.pixel(x, y) == colour;
    };
    for (int x = 0; x < tile.width(); ++x)
        for (int d = 0; d < ring; ++d) {
            count(x, d);
            count(x, tile.height() - 1 - d);
        }
    for (int y = ring; y < tile.height() - ring; ++y)
        for (int d = 0; d < ring; ++d) {
            count(d, y);
            count(tile.width() - 1 - d, y);
        }
    return total ? double(hits) / total : 0.0;
}

}  // namespace

class TestPlayerVisual : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void first_start_welcomes_data();
    void first_start_welcomes();
    void idle_tiles_are_painted_and_still();
    void paused_screen_is_still();
    void active_border_data();
    void active_border();
    void control_bar_survives_panels_and_modes();
    void bar_controls_never_overlap_data();
    void bar_controls_never_overlap();
    void guide_open_at_default_size();
    void overlay_covers_the_bar();
    void picture_in_picture_round_trip_data();
    void picture_in_picture_round_trip();
    void dead_address_shows_the_unavailable_card_data();
    void dead_address_shows_the_unavailable_card();
    void radio_keeps_playing_past_the_time_out();
    void new_states_in_every_language_data();
    void new_states_in_every_language();

private:
    MpvWidget* screen(int i) const { return window_->screen_grid()->frames()[i]->mpv_widget; }
    PlayerFrame* tile(int i) const { return window_->screen_grid()->frames()[i]; }
    // The control bar's rectangle in the coordinates of tile i.
    QRect bar_in_tile(int i) const
    {
        return {tile(i)->mapFromGlobal(window_->control_bar()->mapToGlobal(QPoint(0, 0))), window_->control_bar()->size()};
    }
    void set_screens(int count);
    void play_video(int i);
    // Waits until the window has painted and the X server shows it.
    void settle();
    // Checks that the screen shows moving video in the tile.
    bool tile_shows_moving_video(int i);
    // The bar on the X server equals Qt's own painting of it (no stale or foreign pixels).
    bool bar_matches_its_painting(const QString& name);

    QTemporaryDir tmp_;
    V9XIPTVPlayer* window_ = nullptr;
    testsupport::TestHttpServer server_;
    QString video_;
    QString radio_;
};

void TestPlayerVisual::initTestCase()
{
    playertest::use_c_numeric_locale();
    qputenv("no_proxy", qgetenv("no_proxy") + ",.invalid");
    QVERIFY(tmp_.isValid());
    QVERIFY(server_.is_listening());
    app::set_program_dir(tmp_.path());
    // A first start (the default playlist file does not exist), with no guide address: no
    // request may leave the machine.
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    QVERIFY(config_manager::save_config(config));
    i18n::CURRENT_LANG = QStringLiteral("en");
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    video_ = testsupport::media_file(Media::VideoTs, 60);
    QVERIFY2(!video_.isEmpty(), qPrintable(testsupport::media_error()));
    radio_ = testsupport::media_file(Media::AudioOnlyTs, 90);
    QVERIFY2(!radio_.isEmpty(), qPrintable(testsupport::media_error()));
    server_.serve_file("/video.ts", video_, "video/mp2t");
    server_.serve_file("/radio.ts", radio_, "audio/mp2t");
    server_.serve_status("/dead.ts", 404);
    server_.serve_status("/forbidden.ts", 403);
    server_.serve_bytes("/first.m3u", "#EXTM3U\n#EXTINF:-1,First One\nhttp://127.0.0.1:1/one.ts\n"
                                      "#EXTINF:-1,First Two\nhttp://127.0.0.1:1/two.ts\n");

    window_ = new V9XIPTVPlayer;
    window_->resize(1400, 800);
    window_->move(0, 0);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    // Hover highlights would change what the bar shows.
    QCursor::setPos(1900, 1060);
}

void TestPlayerVisual::cleanupTestCase()
{
    if (window_ != nullptr) {
        window_->close();
        delete window_;
    }
}

void TestPlayerVisual::init()
{
    if (window_->fullscreen_mode())
        window_->toggle_fullscreen();
    if (window_->guide_panel()->panel() != nullptr && window_->guide_panel()->panel()->isVisible())
        window_->toggle_epg_panel();
    window_->player_panel_frame()->setMinimumWidth(0);
    window_->player_panel_frame()->setMaximumWidth(QWIDGETSIZE_MAX);
    window_->resize(1400, 800);
    for (int i = 0; i < 4; ++i)
        screen(i)->stop();
    set_screens(1);
    window_->select_active_screen(0);
}

void TestPlayerVisual::set_screens(int count)
{
    window_->screen_grid()->controls().view->setCurrentIndex(count == 4 ? 2 : count == 2 ? 1 : 0);
}

void TestPlayerVisual::play_video(int i)
{
    screen(i)->play(server_.url("/video.ts"));
    // libmpv keeps its pause flag across files.
    screen(i)->set_pause(false);
    QTRY_VERIFY_WITH_TIMEOUT(screen(i)->status() == Status::Video, kLong);
}

void TestPlayerVisual::settle()
{
    // A round trip to the X server after Qt has flushed everything it had to paint.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(100);
    }
    QProcess sync;
    sync.start(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    sync.waitForFinished(10000);
}

bool TestPlayerVisual::tile_shows_moving_video(int i)
{
    const QRect area = global_rect(screen(i)).adjusted(8, 8, -8, -8);
    const QImage first = grab_global(area);
    QTest::qWait(400);
    const QImage second = grab_global(area);
    const bool moving = playertest::distinct_colours(second) > 20 && playertest::changed_share(first, second) > 0.01;
    if (!moving)
        save_artefacts(QStringLiteral("video"), {first, second});
    return moving;
}

bool TestPlayerVisual::bar_matches_its_painting(const QString& name)
{
    QFrame* bar = window_->control_bar();
    const QImage on_screen = grab_global(global_rect(bar));
    const QImage painted = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int corner = window_->control_bar()->corner_radius();
    const int differ = differing_pixels(on_screen, painted, corner);
    if (differ != 0) {
        save_artefacts(name, {on_screen, painted});
        qWarning("%s: %d pixels of the bar differ from its own painting", qPrintable(name), differ);
    }
    return differ == 0;
}

void TestPlayerVisual::first_start_welcomes_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QSize>("size");
    for (const char* lang : {"vi", "en", "cn"}) {
        QTest::addRow("%s 1400x800", lang) << QString::fromLatin1(lang) << QSize(1400, 800);
        QTest::addRow("%s 1920x1080", lang) << QString::fromLatin1(lang) << QSize(1920, 1080);
    }
}

void TestPlayerVisual::first_start_welcomes()
{
    QFETCH(QString, lang);
    QFETCH(QSize, size);
    // The default playlist file does not exist: a welcome, not an error line.
    WelcomeCard* card = window_->channel_browser()->welcome_card();
    QVERIFY(card != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), kLong);
    QListWidget* list = window_->channel_browser()->channel_list();
    QCOMPARE(list->count(), 0);

    i18n::CURRENT_LANG = lang;
    window_->retranslate_ui();
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    const QList<std::pair<WelcomeCard::Source, const char*>> buttons = {
        {WelcomeCard::Source::File, "welcome_file"},
        {WelcomeCard::Source::Address, "welcome_address"},
        {WelcomeCard::Source::Xtream, "welcome_xtream"}};
    for (const auto& [source, key] : buttons) {
        QPushButton* b = card->button(source);
        QCOMPARE(b->text(), i18n::text_in(lang, QString::fromLatin1(key)));
        QVERIFY(b->isVisible());
        // Whole inside the list's area, its text not cut.
        QVERIFY(card->rect().contains(b->geometry()));
        QVERIFY(b->fontMetrics().horizontalAdvance(b->text()) < b->width());
    }
    settle();
    const QRect area = global_rect(card);
    // Once the window has settled after the resize, the card is still.
    QImage first;
    QImage second;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            first = grab_global(area);
            QTest::qWait(500);
            second = grab_global(area);
            return differing_pixels(first, second) == 0;
        }(),
        kLong);
    save_artefacts(QStringLiteral("welcome"), {grab_global(global_rect(window_))});
    // The card shows its accent ("Add playlist") and no error red.
    QVERIFY(has_colour_near(first, QColor(0, 229, 255), 20));
    QVERIFY(!has_colour_near(first, QColor(255, 51, 102), 20));

    if (lang == QLatin1String("en")) {
        // The card stands in for the live list only: Favourites (clicked as a user does)
        // shows the list without it, and Live TV brings it back.
        using Side = V9XIPTVPlayer::SidebarButton;
        QPushButton* favourites = window_->sidebar_button(Side::Favourites);
        QVERIFY(xdotool_click(favourites->mapToGlobal(favourites->rect().center())));
        QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->current_view(), QStringLiteral("favorites"), kLong);
        QVERIFY(!card->isVisible());
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(!has_colour_near(grab_global(area), QColor(0, 229, 255), 20), kLong);
        QPushButton* live = window_->sidebar_button(Side::Live);
        QVERIFY(xdotool_click(live->mapToGlobal(live->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), kLong);
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(has_colour_near(grab_global(area), QColor(0, 229, 255), 20), kLong);
    }

    if (lang != QLatin1String("cn") || size.width() != 1920)
        return;
    // The last row adds a playlist: the card's button, clicked as a user does, opens the
    // form; the form is filled and confirmed (its own tests cover its keys).
    const QString address = server_.url("/first.m3u");
    bool filled = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* form = qobject_cast<PlaylistFormDialog*>(QApplication::activeModalWidget());
        if (form == nullptr || filled)
            return;
        filled = true;
        form->set_text(PlaylistFormDialog::Field::Name, QStringLiteral("First list"));
        form->set_text(PlaylistFormDialog::Field::Address, address);
        form->accept();
    });
    poll.start(50);
    QPushButton* add = card->button(WelcomeCard::Source::Address);
    QVERIFY(xdotool_click(add->mapToGlobal(add->rect().center())));
    QTRY_VERIFY_WITH_TIMEOUT(filled, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(window_->channel_browser()->channels().size(), 2, kLong);
    QVERIFY(!card->isVisible());
    QCOMPARE(config_manager::json_text(config_manager::load_config(), "active_playlist_url"), address);
    i18n::CURRENT_LANG = QStringLiteral("en");
    window_->retranslate_ui();
}

void TestPlayerVisual::idle_tiles_are_painted_and_still()
{
    // Something played before leaves no trace on the idle tiles.
    play_video(0);
    set_screens(4);
    screen(0)->stop();
    for (int i = 1; i < 4; ++i)
        QCOMPARE(screen(i)->status(), Status::Idle);
    settle();

    const QRect area = global_rect(window_->screen_area());
    const QImage first = grab_global(area);
    // The invariant itself: a still state looks the same a second later.
    QTest::qWait(1000);
    const QImage second = grab_global(area);
    if (first != second)
        save_artefacts(QStringLiteral("area"), {first, second});
    QCOMPARE(differing_pixels(first, second), 0);

    const QRgb background = PlayerFrame::background_colour().rgb();
    for (int i = 0; i < 4; ++i) {
        const QImage image = grab_global(global_rect(tile(i)));
        const int foreign = foreign_pixels(image, tile(i)->card_rect(), background, bar_in_tile(i));
        if (foreign != 0)
            save_artefacts(QStringLiteral("tile%1").arg(i), {image});
        QVERIFY2(foreign == 0, qPrintable(QStringLiteral("tile %1 has %2 foreign pixels").arg(i).arg(foreign)));
        // The card is there: its colours differ from the background.
        const QImage card = image.copy(tile(i)->card_rect());
        QVERIFY(playertest::distinct_colours(card) > 3);
    }
}

void TestPlayerVisual::paused_screen_is_still()
{
    play_video(0);
    QTRY_VERIFY_WITH_TIMEOUT(tile_shows_moving_video(0), kLong);
    QSignalSpy pauses(screen(0)->events(), &MpvSignals::pause_changed);
    window_->toggle_play();
    QTRY_VERIFY_WITH_TIMEOUT(!pauses.isEmpty() && pauses.last().first().toBool(), kLong);
    settle();

    const QRect area = global_rect(window_->screen_area());
    const QImage first = grab_global(area);
    // A second later, told by a timer of the event loop (the window keeps serving events).
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy elapsed(&later, &QTimer::timeout);
    later.start(1000);
    QVERIFY(elapsed.wait(kLong));
    const QImage second = grab_global(area);
    if (first != second)
        save_artefacts(QStringLiteral("area"), {first, second});
    QCOMPARE(differing_pixels(first, second), 0);
    // Still, but not blank: the paused picture is there, not a card.
    QCOMPARE(screen(0)->status(), Status::Video);
    const QImage picture = grab_global(global_rect(screen(0)).adjusted(8, 8, -8, -8));
    if (playertest::distinct_colours(picture) <= 20)
        save_artefacts(QStringLiteral("picture"), {picture});
    QVERIFY(playertest::distinct_colours(picture) > 20);
    screen(0)->stop();
}

void TestPlayerVisual::active_border_data()
{
    QTest::addColumn<int>("screens");
    QTest::addColumn<int>("active");
    QTest::addColumn<bool>("playing");
    QTest::newRow("one screen, no border") << 1 << 0 << true;
    QTest::newRow("two, first") << 2 << 0 << false;
    QTest::newRow("two, second playing") << 2 << 1 << true;
    QTest::newRow("four, last") << 4 << 3 << false;
    QTest::newRow("four, first playing") << 4 << 0 << true;
}

void TestPlayerVisual::active_border()
{
    QFETCH(int, screens);
    QFETCH(int, active);
    QFETCH(bool, playing);
    set_screens(4);
    window_->select_active_screen(active);
    // A change of count after the selection keeps the mark right.
    set_screens(screens);
    if (playing)
        play_video(active);
    settle();
    const QRgb accent = PlayerFrame::border_colour().rgb();
    const QRgb background = PlayerFrame::background_colour().rgb();
    for (int i = 0; i < screens; ++i) {
        const QImage image = grab_global(global_rect(tile(i)));
        const bool marked = screens > 1 && i == active;
        const double share = ring_share(image, marked ? accent : background, bar_in_tile(i));
        if (share < 1.0)
            save_artefacts(QStringLiteral("tile%1").arg(i), {image});
        QVERIFY2(share == 1.0, qPrintable(QStringLiteral("tile %1: %2 of the ring as expected").arg(i).arg(share)));
    }
}

void TestPlayerVisual::control_bar_survives_panels_and_modes()
{
    play_video(0);
    window_->toggle_play();
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->is_paused(), kLong);
    settle();
    QVERIFY(bar_matches_its_painting(QStringLiteral("start")));
    const QRect bar_area = global_rect(window_->control_bar());
    const QImage before = grab_global(bar_area);
    // The guide panel does not give the splitter back its exact sizes; they are put back so
    // that the bar has the same place again and any difference is a stale pixel.
    const QList<int> sizes = window_->panel_splitter()->sizes();

    const QList<std::pair<QString, std::function<void()>>> steps = {
        {QStringLiteral("guide"), [this] {
             window_->toggle_epg_panel();
             settle();
             QVERIFY(bar_matches_its_painting(QStringLiteral("guide-open")));
             window_->toggle_epg_panel();
         }},
        {QStringLiteral("sidebar"), [this] {
             window_->toggle_sidebar_panel();
             QTest::qWait(200);
             settle();
             QVERIFY(bar_matches_its_painting(QStringLiteral("sidebar-hidden")));
             window_->toggle_sidebar_panel();
             QTest::qWait(200);
         }},
        {QStringLiteral("fullscreen"), [this] {
             window_->toggle_fullscreen();
             QTRY_VERIFY_WITH_TIMEOUT(window_->isFullScreen(), kLong);
             settle();
             window_->toggle_fullscreen();
             QTRY_VERIFY_WITH_TIMEOUT(!window_->isFullScreen(), kLong);
         }},
        {QStringLiteral("resize"), [this] {
             window_->resize(1100, 700);
             QTRY_COMPARE_WITH_TIMEOUT(window_->width(), 1100, kLong);
             settle();
             QVERIFY(bar_matches_its_painting(QStringLiteral("resized")));
             window_->resize(1400, 800);
             QTRY_COMPARE_WITH_TIMEOUT(window_->width(), 1400, kLong);
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        if (QTest::currentTestFailed())
            return;
        window_->panel_splitter()->setSizes(sizes);
        settle();
        QTRY_COMPARE_WITH_TIMEOUT(global_rect(window_->control_bar()), bar_area, kLong);
        settle();
        const QImage after = grab_global(bar_area);
        const int differ = differing_pixels(before, after, window_->control_bar()->corner_radius());
        if (differ != 0)
            save_artefacts(name, {before, after});
        QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1: %2 pixels of the bar changed").arg(name).arg(differ)));
    }
    screen(0)->stop();
}

void TestPlayerVisual::bar_controls_never_overlap_data()
{
    QTest::addColumn<int>("panel_width");
    for (int width : {600, 650, 725, 800, 900, 1100, 1400})
        QTest::newRow(qPrintable(QString::number(width))) << width;
}

void TestPlayerVisual::bar_controls_never_overlap()
{
    QFETCH(int, panel_width);
    window_->resize(1900, 900);
    window_->player_panel_frame()->setFixedWidth(panel_width);
    QTRY_COMPARE_WITH_TIMEOUT(window_->player_panel_frame()->width(), panel_width, kLong);
    ControlBar* bar = window_->control_bar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->width() >= panel_width - 32, kLong);
    settle();
    QList<QWidget*> shown;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && !w->isWindow())
            shown << w;
    }
    QVERIFY(shown.size() > 8);
    const QRect inside = bar->rect();
    for (int a = 0; a < shown.size(); ++a) {
        const QRect ra = shown[a]->geometry();
        QVERIFY2(inside.contains(ra), qPrintable(shown[a]->objectName() + QStringLiteral(" is cut by the bar's edge")));
        for (int b = a + 1; b < shown.size(); ++b)
            QVERIFY2(!ra.intersects(shown[b]->geometry()),
                     qPrintable(QStringLiteral("%1 overlaps %2").arg(shown[a]->objectName(), shown[b]->objectName())));
    }
    // What left the bar is in its overflow menu.
    QCOMPARE(bar->overflow_button()->isVisible(), bar->is_collapsed(window_->screen_grid()->controls().aspect));
    QVERIFY(bar_matches_its_painting(QStringLiteral("narrow")));
}

void TestPlayerVisual::guide_open_at_default_size()
{
    window_->resize(1400, 800);
    QTRY_COMPARE_WITH_TIMEOUT(window_->width(), 1400, kLong);
    window_->toggle_epg_panel();
    QTRY_VERIFY_WITH_TIMEOUT(window_->guide_panel()->panel()->isVisible(), kLong);
    settle();
    ControlBar* bar = window_->control_bar();
    QVERIFY(bar->is_collapsed(window_->screen_grid()->controls().aspect));
    QList<QWidget*> shown;
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && !w->isWindow())
            shown << w;
    }
    for (int a = 0; a < shown.size(); ++a) {
        QVERIFY(bar->rect().contains(shown[a]->geometry()));
        for (int b = a + 1; b < shown.size(); ++b)
            QVERIFY(!shown[a]->geometry().intersects(shown[b]->geometry()));
    }
    QVERIFY(bar_matches_its_painting(QStringLiteral("guide")));
    window_->toggle_epg_panel();
}

void TestPlayerVisual::overlay_covers_the_bar()
{
    play_video(0);
    settle();
    window_->toggle_shortcuts_hud();
    QTRY_VERIFY_WITH_TIMEOUT(window_->shortcuts_hud()->isVisible(), kLong);
    settle();
    // Where the bar is, the screen shows the overlay's own painting.
    const QRect bar = global_rect(window_->control_bar());
    const QImage on_screen = grab_global(bar);
    const QPoint at = window_->shortcuts_hud()->mapFromGlobal(bar.topLeft());
    const QImage painted =
        window_->shortcuts_hud()->grab(QRect(at, bar.size())).toImage().convertToFormat(QImage::Format_RGB32);
    const int differ = differing_pixels(on_screen, painted);
    if (differ != 0)
        save_artefacts(QStringLiteral("overlay"), {on_screen, painted});
    QCOMPARE(differ, 0);
    // A click anywhere closes it (Escape belongs to the window's fullscreen shortcut).
    QTest::mouseClick(window_->shortcuts_hud(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->shortcuts_hud()->isVisible(), kLong);
    screen(0)->stop();
}

void TestPlayerVisual::picture_in_picture_round_trip_data()
{
    QTest::addColumn<int>("screens");
    QTest::addColumn<int>("active");
    QTest::newRow("one screen") << 1 << 0;
    QTest::newRow("two screens") << 2 << 1;
    QTest::newRow("four screens") << 4 << 2;
}

void TestPlayerVisual::picture_in_picture_round_trip()
{
    QFETCH(int, screens);
    QFETCH(int, active);
    set_screens(screens);
    window_->select_active_screen(active);
    play_video(active);
    QTRY_VERIFY_WITH_TIMEOUT(tile_shows_moving_video(active), kLong);
    for (int round = 0; round < 2; ++round) {
        window_->toggle_pip_mode();
        QVERIFY(tile(active)->is_pip);
        QVERIFY(QTest::qWaitForWindowExposed(tile(active)->window()));
        QTRY_VERIFY_WITH_TIMEOUT(tile_shows_moving_video(active), 5000);
        window_->toggle_pip_mode();
        QVERIFY(!tile(active)->is_pip);
        QCOMPARE(tile(active)->window(), window_);
        QTRY_VERIFY_WITH_TIMEOUT(tile_shows_moving_video(active), 5000);
    }
    // A new channel after the round trip shows its picture too.
    play_video(active);
    QTRY_VERIFY_WITH_TIMEOUT(tile_shows_moving_video(active), 5000);
    screen(active)->stop();
}

void TestPlayerVisual::dead_address_shows_the_unavailable_card_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");  // as the card and the console say it in English
    QTest::addColumn<QByteArray>("path");  // the server's route, empty when nothing answers

    // Port 1 of the loopback address: nothing listens there, the connection is refused.
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:1/live.ts")
                                        << QStringLiteral("The server refused the connection") << QByteArray();
    // A label over 63 characters cannot be put in a name query, so the lookup fails on this
    // machine without asking any name server; .invalid is kept off the tests' closed proxy
    // (initTestCase), which would otherwise answer for every name outside the machine.
    QTest::newRow("no such host") << QStringLiteral("http://%1.nowhere.invalid/live.ts").arg(QString(64, QLatin1Char('a')))
                                  << QStringLiteral("Server name not found") << QByteArray();
    QTest::newRow("404") << server_.url("/dead.ts") << QStringLiteral("No stream at this address (404)")
                         << QByteArray("/dead.ts");
    QTest::newRow("403") << server_.url("/forbidden.ts") << QStringLiteral("Access denied by the server (403)")
                         << QByteArray("/forbidden.ts");
}

void TestPlayerVisual::dead_address_shows_the_unavailable_card()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    QFETCH(QByteArray, path);
    StdoutCapture out;
    // Something played before: its time must not stay on the bar.
    play_video(0);
    QTRY_VERIFY_WITH_TIMEOUT(window_->screen_grid()->controls().time_current->text() != QStringLiteral("00:00"), kLong);

    // Chosen in the list with a click, as a user does.
    ChannelRecord channel;
    channel.name = QStringLiteral("Dead Channel");
    channel.url = address;
    window_->on_playlist_loaded({channel}, QString(), QString());
    QListWidget* list = window_->channel_browser()->channel_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, kLong);
    settle();
    QVERIFY(xdotool_click(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center())));
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->current_url == address, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->status() == Status::Unavailable, kLong);
    // Given up at once: no retry of an answer that cannot change.
    QCOMPARE(screen(0)->reconnect_count, 0);
    QVERIFY(!screen(0)->reconnect_timer->isActive());
    QVERIFY(!screen(0)->loading_timer->isActive());
    QVERIFY(!out.text().contains(QStringLiteral("Reconnect attempt")));
    const QString line = QStringLiteral("[-] Channel unavailable: Dead Channel: ") + reason;
    QVERIFY2(out.lines().contains(line), qPrintable(out.text()));
    // The header keeps the channel's name; the bar forgets the old time.
    QVERIFY2(window_->header_title()->text().contains(QStringLiteral("Dead Channel")),
             qPrintable(window_->header_title()->text()));
    QCOMPARE(window_->screen_grid()->controls().time_current->text(), QStringLiteral("00:00"));
    // The row is marked like a channel that failed its check.
    const QPointer<ChannelItemWidget> row = window_->channel_browser()->visible_widgets().value(address);
    QVERIFY(row);
    QCOMPARE(row->status(), QStringLiteral("offline"));

    // The channel banner of the choice has gone by now.
    QTRY_VERIFY_WITH_TIMEOUT(window_->zap_banner() && !window_->zap_banner()->isVisible(), kLong);
    settle();
    const QRect card_area = tile(0)->card_rect();
    const QImage image = grab_global(global_rect(tile(0)));
    const int foreign = foreign_pixels(image, card_area, PlayerFrame::background_colour().rgb(), bar_in_tile(0));
    const QImage card = image.copy(card_area);
    // The reason in red, and the Retry button in the accent colour, on the card.
    const bool red = has_colour_near(card, QColor(255, 51, 102), 30);
    const bool accent = has_colour_near(card, QColor(0, 229, 255), 30);
    // A still state: a second later the tile looks the same.
    QTest::qWait(1000);
    const QImage again = grab_global(global_rect(tile(0)));
    if (foreign != 0 || !red || !accent || again != image)
        save_artefacts(QStringLiteral("card"), {image, again});
    QCOMPARE(foreign, 0);
    QVERIFY(red);
    QVERIFY(accent);
    QCOMPARE(differing_pixels(image, again), 0);

    // The card's Retry, clicked as a user does, tries the channel again.
    auto* retry = tile(0)->findChild<QPushButton*>(QStringLiteral("TileRetryButton"));
    QVERIFY(retry != nullptr && retry->isVisible());
    QVERIFY(card_area.contains(retry->geometry()));
    const int requests = path.isEmpty() ? 0 : server_.request_count(path);
    QSignalSpy states(screen(0), &MpvWidget::status_changed);
    QVERIFY(xdotool_click(retry->mapToGlobal(retry->rect().center())));
    QTRY_VERIFY_WITH_TIMEOUT(out.lines().count(line) == 2, kLong);
    QVERIFY(states.count() >= 2);
    QCOMPARE(screen(0)->status(), Status::Unavailable);
    if (!path.isEmpty())
        QVERIFY(server_.request_count(path) > requests);
    QVERIFY(!out.text().contains(QStringLiteral("Reconnect attempt")));
}

void TestPlayerVisual::radio_keeps_playing_past_the_time_out()
{
    QSignalSpy times(screen(0)->events(), &MpvSignals::time_changed);
    screen(0)->play(server_.url("/radio.ts"));
    screen(0)->set_pause(false);
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->status() == Status::Audio, kLong);
    settle();
    // The card names the channel instead of a picture.
    const QImage image = grab_global(global_rect(tile(0)));
    QVERIFY(playertest::distinct_colours(image.copy(tile(0)->card_rect())) > 3);
    // Past the 35 s loading time-out, the position still moves.
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().first().toDouble() > 40.0, 90000);
    QCOMPARE(screen(0)->status(), Status::Audio);
    QVERIFY(screen(0)->is_playing_state);
    const double at = times.last().first().toDouble();
    QTRY_VERIFY_WITH_TIMEOUT(times.last().first().toDouble() > at + 1.0, kLong);
    screen(0)->stop();
}

void TestPlayerVisual::new_states_in_every_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QSize>("size");
    for (const char* lang : {"vi", "en", "cn"}) {
        QTest::addRow("%s 1400x800", lang) << QString::fromLatin1(lang) << QSize(1400, 800);
        QTest::addRow("%s 1920x1080", lang) << QString::fromLatin1(lang) << QSize(1920, 1080);
    }
}

void TestPlayerVisual::new_states_in_every_language()
{
    // One window state with the feedback added for a demanding user: a channel given up on
    // (reason, Retry), the check's summary, the channel banner and the sleep warning; kept
    // as pictures for a person to look at, and checked for what must show.
    QFETCH(QString, lang);
    QFETCH(QSize, size);
    i18n::CURRENT_LANG = lang;
    window_->retranslate_ui();
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    ChannelRecord dead;
    dead.name = QStringLiteral("Kênh Chết 死频道 Dead");
    dead.url = QStringLiteral("http://127.0.0.1:1/dead.ts");
    ChannelRecord other = dead;
    other.name = QStringLiteral("Other");
    other.url = QStringLiteral("http://127.0.0.1:1/other.ts");
    window_->on_playlist_loaded({dead, other}, QString(), QString());
    QListWidget* list = window_->channel_browser()->channel_list();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, kLong);
    settle();
    QSignalSpy states(screen(0), &MpvWidget::status_changed);
    QVERIFY(xdotool_click(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center())));
    // A state of its own (connecting), then given up again.
    QTRY_VERIFY_WITH_TIMEOUT(states.count() >= 2 && screen(0)->status() == Status::Unavailable, kLong);
    window_->channel_browser()->start_channel_checker();
    QTRY_VERIFY_WITH_TIMEOUT(window_->channel_browser()->check_progress_label()->text()
                                 == i18n::fill(i18n::_t(QStringLiteral("check_summary")), 2, 0, 2),
                             kLong);
    window_->set_sleep_timer(1);
    QTRY_VERIFY_WITH_TIMEOUT(window_->sleep_warning() && window_->sleep_warning()->isVisible(), kLong);
    window_->show_channel_banner();
    QVERIFY(window_->zap_banner() && window_->zap_banner()->isVisible());
    settle();
    const QImage shot = grab_global(global_rect(window_));
    shot.save(QDir(artefact_dir()).filePath(QStringLiteral("states-%1-%2x%3.png").arg(lang).arg(size.width()).arg(size.height())));
    // Texts in the language shown, nothing cut: the reason and Retry on the card.
    auto* retry = tile(0)->findChild<QPushButton*>(QStringLiteral("TileRetryButton"));
    QVERIFY(retry && retry->isVisible());
    QCOMPARE(retry->text(), i18n::text_in(lang, QStringLiteral("tile_retry")));
    QVERIFY(retry->fontMetrics().horizontalAdvance(retry->text()) < retry->width());
    QLabel* progress = window_->channel_browser()->check_progress_label();
    QVERIFY(progress->fontMetrics().horizontalAdvance(progress->text()) <= progress->contentsRect().width()
            || progress->wordWrap());
    QCOMPARE(window_->sleep_warning()->keep_button()->text(), i18n::text_in(lang, QStringLiteral("sleep_keep_watching")));
    window_->cancel_sleep_timer();
    i18n::CURRENT_LANG = QStringLiteral("en");
    window_->retranslate_ui();
}

QTEST_MAIN(TestPlayerVisual)
#include "tst_player_visual.moc"
