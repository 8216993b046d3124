// Catch-up in a real X11 window with real libmpv screens: a past programme of the schedule
// is marked, plays from its archive address on double-click, seeks inside the programme, and
// "Live" (button or L) returns to the live stream; the history keeps the live address. The
// seek bar spans the programme also when the archive server sends an endless stream.
#include "epg_fixtures.h"
#include "guide_panel_rows.h"
#include "http_server.h"
#include "media.h"
#include "stdout_capture.h"
#include "test_env.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "epg/guide_grid_canvas.h"
#include "epg/guide_grid_view.h"
#include "epg/guide_panel.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_text.h"
#include "player/screen_grid.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"
#include "player/player_test_util.h"

#include <QLabel>
#include <QProcess>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <clocale>

using namespace epgtest;
using i18n::_t;
using testsupport::TestHttpServer;

namespace {

constexpr int kLong = 60000;

QString hhmm(qint64 s) { return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("HH:mm")); }

// Pixels in the accent colour of the archive mark.
int accent_pixels(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() < 80 && c.green() > 170 && c.blue() > 190;
        }
    }
    return n;
}

// Columns of the bar's groove drawn in the colours of its played part (purple to cyan).
QList<int> played_columns(const QImage& image)
{
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

void switch_language(V9XIPTVPlayer& window, const char* lang)
{
    AppConfig config = config_manager::load_config();
    config["language"] = lang;
    config_manager::save_config(config);
    i18n::load_app_language();
    window.apply_settings(true, SettingsDialog::kKeepSleepTimer);
}

}  // namespace

class TstCatchupWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void archive_from_the_schedule_and_back_to_live_data();
    void archive_from_the_schedule_and_back_to_live();
    void archive_from_the_guide_grid();
    void archive_mark_plays_with_one_click_and_live_starts_over();
    void endless_archive_seeks_inside_the_programme_data();
    void endless_archive_seeks_inside_the_programme();

private:
    // Stores a guide for "ch1" (a programme older than the archive, the past programme
    // [past_start, past_stop] and one on air) and gives the channel with a 3-day archive.
    bool prepare_guide_and_channel(qint64 now, qint64 past_start, qint64 past_stop, ChannelRecord* channel);
    // Shows `channel` as the list's only, chosen channel with the schedule panel open, and
    // double-clicks its past programme "Last Night Match".
    void show_and_play_past_programme(V9XIPTVPlayer& window, const ChannelRecord& channel);
    std::unique_ptr<GuideDir> guide;
    TestHttpServer server;
    QString video;
    QString endless_video;
};

void TstCatchupWindow::initTestCase()
{
    std::setlocale(LC_NUMERIC, "C");
    guide = std::make_unique<GuideDir>();
    // The window registers the icon font found beside the program.
    QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
    QVERIFY(QFile::copy(testenv::icon_font(), guide->dir.filePath(QStringLiteral("fa-solid-900.ttf"))));
    i18n::CURRENT_LANG = QStringLiteral("en");
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    browser::init_logo_manager();
    video = testsupport::media_file(testsupport::Media::VideoTs, 30);
    QVERIFY2(!video.isEmpty(), qPrintable(testsupport::media_error()));
    // The archive is a whole file (its length is the programme's); the live stream is the
    // same picture served slowly, as live streams come.
    testsupport::TestResponse archive;
    archive.file_path = video;
    archive.content_type = "video/mp2t";
    server.route("/arch/*", archive);
    testsupport::TestResponse live = archive;
    live.chunk_size = 32 * 1024;
    live.chunk_delay_ms = 100;
    server.route("/live/ch.ts", live);
    // An archive server that sends the programme as an endless stream: no length, paced
    // like a broadcast, ended only by the connection.
    endless_video = testsupport::media_file(testsupport::Media::VideoTs, 60);
    QVERIFY2(!endless_video.isEmpty(), qPrintable(testsupport::media_error()));
    const testsupport::Pacing pacing = testsupport::real_time_pacing(endless_video, 60, 1.5);
    testsupport::TestResponse endless;
    endless.file_path = endless_video;
    endless.content_type = "video/mp2t";
    endless.send_content_length = false;
    endless.chunk_size = pacing.chunk_size;
    endless.chunk_delay_ms = pacing.delay_ms;
    server.route("/endless/*", endless);
}

void TstCatchupWindow::cleanupTestCase() { guide.reset(); }

bool TstCatchupWindow::prepare_guide_and_channel(qint64 now, qint64 past_start, qint64 past_stop,
                                                 ChannelRecord* channel)
{
    if (!epg_manager::init_db())
        return false;
    {
        Db db(guide->db_file());
        if (!db.exec(QStringLiteral("DELETE FROM programmes"))
            || !db.insert("ch1", now - 5 * 86400, now - 5 * 86400 + 3600, "Too old")
            || !db.insert("ch1", past_start, past_stop, "Last Night Match")
            || !db.insert("ch1", now - 600, now + 1800, "On Air"))
            return false;
    }
    if (!epg_manager::detail::publish_snapshot())
        return false;
    QFile::remove(config_manager::config_path());
    channel->name = QStringLiteral("Archive Channel");
    channel->tvg_id = QStringLiteral("ch1");
    channel->group = QStringLiteral("Default");
    channel->url = server.url(QStringLiteral("/live/ch.ts"));
    channel->edit_details().user_agent = QStringLiteral("Archive UA/1");
    channel->edit_details().catchup_type = QStringLiteral("default");
    channel->edit_details().catchup_source = server.url(QStringLiteral("/arch/{utc}-{utcend}.ts"));
    channel->edit_details().catchup_days = 3;
    return true;
}

void TstCatchupWindow::archive_from_the_schedule_and_back_to_live_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("by_key");  // back to live by the L key, else the button
    QTest::newRow("1400x800, button") << QSize(1400, 800) << false;
    QTest::newRow("1920x1080, key") << QSize(1920, 1080) << true;
}

void TstCatchupWindow::archive_from_the_schedule_and_back_to_live()
{
    QFETCH(QSize, size);
    QFETCH(bool, by_key);
    const qint64 now = now_s();
    const qint64 past_start = now - 3 * 3600, past_stop = now - 2 * 3600;
    ChannelRecord channel;
    QVERIFY(prepare_guide_and_channel(now, past_start, past_stop, &channel));

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.channel_browser()->set_channels({channel});
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
    window.channel_browser()->channel_list()->setCurrentRow(0);
    MpvWidget* screen = window.screen_grid()->active_screen();
    QVERIFY(screen && screen->has_instance());

    // The schedule: only the past programme inside the archive carries the mark. It
    // reaches over several days, each headed by its date.
    window.toggle_epg_panel();
    window.update_epg_schedule_list(channel);
    QListWidget* list = window.guide_panel()->schedule_list();
    const QList<QListWidgetItem*> rows = programme_rows(list);
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0]->icon().isNull());
    QVERIFY(!rows[1]->icon().isNull());
    QVERIFY(rows[2]->icon().isNull());
    QVERIFY(GuidePanel::is_day_heading(list->item(0)));
    QCOMPARE(list->item(0)->text(), i18n::interface_locale().toString(
                                        QDateTime::fromSecsSinceEpoch(now - 5 * 86400).date(), QLocale::LongFormat));
    QVERIFY(list->count() >= 5);
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->visualItemRect(rows[1]).height() > 0, 10000);
    // Drawn: the mark in the accent colour beside the playable row only; a still list
    // looks the same twice.
    list->scrollToTop();
    QCoreApplication::processEvents();
    const QImage marks = list->viewport()->grab().toImage();
    QCOMPARE(list->viewport()->grab().toImage(), marks);
    auto icon_area = [&](int row) {
        const QRect r = list->visualItemRect(rows[row]);
        return QRect(r.left(), r.top(), 40, r.height());
    };
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty()) {
        window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_schedule_%1.png").arg(size.width()));
        marks.save(dir + QStringLiteral("/catchup_marks_%1.png").arg(size.width()));
    }
    QVERIFY(accent_pixels(marks, icon_area(1)) > 20);
    QCOMPARE(accent_pixels(marks, icon_area(0)), 0);
    // A day's heading is a plain line of grey text on the panel's background, without the
    // card of a programme row, and no row is wider than the list (no sideways scrolling).
    {
        QWidget* panel = window.guide_panel()->panel();
        const QImage drawn = panel->grab().toImage();
        const QPoint origin = list->viewport()->mapTo(panel, QPoint(0, 0));
        const QRect heading = list->visualItemRect(list->item(0)).translated(origin).intersected(drawn.rect());
        const QRect card = list->visualItemRect(rows[0]).translated(origin).intersected(drawn.rect());
        QVERIFY(!heading.isEmpty() && !card.isEmpty());
        const QColor background = drawn.pixelColor(heading.right() - 2, heading.center().y());
        QCOMPARE(drawn.pixelColor(heading.left() + 1, heading.bottom() - 1), background);
        QVERIFY(drawn.pixelColor(card.right() - 6, card.center().y()) != background);
        int text = 0;
        for (int y = heading.top(); y <= heading.bottom(); ++y) {
            for (int x = heading.left(); x <= heading.right(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                QVERIFY2(spread < 40, qPrintable(QStringLiteral("a day heading is grey: %1 at %2,%3")
                                                     .arg(c.name()).arg(x).arg(y)));
                text += c.lightness() > background.lightness() + 40;
            }
        }
        QVERIFY(text > 30);
        QVERIFY(!list->horizontalScrollBar()->isVisible());
    }

    // Double-click: the archive address with the channel's headers, on the active screen.
    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    QSignalSpy times(screen->events(), &MpvSignals::time_changed);
    StdoutCapture out;
    const QRect row = list->visualItemRect(rows[1]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY2(out.text().contains(QStringLiteral("[*] Catch-up of \"Last Night Match\" on Archive Channel")),
             qPrintable(out.text()));
    const QByteArray archive_path = QStringLiteral("/arch/%1-%2.ts").arg(past_start).arg(past_stop).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count(archive_path) >= 1, kLong);
    QCOMPARE(server.requests(archive_path).front().header("User-Agent"), QByteArray("Archive UA/1"));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QCOMPARE(window.header_now_playing()->text(),
             i18n::fill(_t("catchup_header"), hhmm(past_start), hhmm(past_stop), QStringLiteral("Last Night Match")));
    QVERIFY(window.header_now_playing()->text().startsWith(QStringLiteral("⏪ Catch-up (")));
    QVERIFY(window.live_button()->isVisible());

    // The video moves, and the bar seeks inside the programme.
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().at(0).toDouble() > 1.0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(screen->duration() > 25, kLong);
    screen->seek(20);
    QTRY_VERIFY_WITH_TIMEOUT(screen->position() >= 19.5, kLong);
    // The bar spans the hour of the programme, not the half minute of the file; a place
    // inside the file is reached there, without opening the archive again.
    const ScreenGrid::Controls& bar = window.screen_grid()->controls();
    QCOMPARE(window.screen_grid()->duration(), 3600.0);
    QCOMPARE(bar.time_duration->text(), QStringLiteral("01:00:00"));
    QVERIFY(bar.progress->isEnabled());
    const QString archive_url = screen->current_url;
    bar.progress->setSliderDown(true);
    bar.progress->setSliderPosition(3);  // 3/1000 of an hour: 10.8 s
    bar.progress->setSliderDown(false);
    QTRY_VERIFY_WITH_TIMEOUT(screen->position() >= 10 && screen->position() < 19, kLong);
    QCOMPARE(screen->current_url, archive_url);
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty())
        window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_playing_%1.png").arg(size.width()));

    // The history never names an archive address; the session saves the live one.
    for (const auto& entry : config_manager::load_config()["history"])
        QVERIFY(entry.value("url", std::string()).find("/arch/") == std::string::npos);
    QCOMPARE(screen->live_url(), channel.url);

    // Back to live.
    loaded.clear();
    server.clear_requests();
    if (by_key) {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        list->setFocus();  // not the search field, where the letter would be typed
        QTest::keyClick(list, Qt::Key_L);
    } else {
        QTest::mouseClick(window.live_button(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/live/ch.ts") >= 1, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QCOMPARE(screen->current_url, channel.url);
    QVERIFY(!screen->archive_of);
    QVERIFY(!window.live_button()->isVisible());
    QVERIFY(!window.header_now_playing()->text().startsWith(QStringLiteral("⏪")));
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty())
        window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_live_%1.png").arg(size.width()));
    window.close();
}

void TstCatchupWindow::show_and_play_past_programme(V9XIPTVPlayer& window, const ChannelRecord& channel)
{
    window.channel_browser()->set_channels({channel});
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
    window.channel_browser()->channel_list()->setCurrentRow(0);
    window.toggle_epg_panel();
    window.update_epg_schedule_list(channel);
    QListWidget* list = window.guide_panel()->schedule_list();
    const QList<QListWidgetItem*> rows = programme_rows(list);
    QCOMPARE(rows.size(), 3);
    list->scrollToItem(rows[1]);
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->visualItemRect(rows[1]).height() > 0, 10000);
    const QRect row = list->visualItemRect(rows[1]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
}

void TstCatchupWindow::endless_archive_seeks_inside_the_programme_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1400x800") << QSize(1400, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// An archive sent as an endless stream of unknown length: the bar still spans the
// programme, shows the place inside it, and a seek beyond what libmpv holds opens the
// archive again at the new time. The header follows the interface language meanwhile.
void TstCatchupWindow::endless_archive_seeks_inside_the_programme()
{
    QFETCH(QSize, size);
    const qint64 now = now_s();
    const qint64 past_start = now - 3 * 3600, past_stop = now - 2 * 3600;
    ChannelRecord channel;
    QVERIFY(prepare_guide_and_channel(now, past_start, past_stop, &channel));
    channel.edit_details().catchup_source = server.url(QStringLiteral("/endless/{utc}.ts"));
    server.clear_requests();

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MpvWidget* screen = window.screen_grid()->active_screen();
    QVERIFY(screen && screen->has_instance());
    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    QSignalSpy times(screen->events(), &MpvSignals::time_changed);
    show_and_play_past_programme(window, channel);
    const QByteArray first_path = QStringLiteral("/endless/%1.ts").arg(past_start).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count(first_path) >= 1, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().at(0).toDouble() > 1.0, kLong);
    // libmpv knows no length of this stream, at most what has arrived so far.
    QVERIFY2(screen->duration() < 600, qPrintable(QString::number(screen->duration())));

    // The bar: the programme's hour, the place a few seconds in, enabled.
    const ScreenGrid::Controls& bar = window.screen_grid()->controls();
    QCOMPARE(window.screen_grid()->duration(), 3600.0);
    QCOMPARE(bar.time_duration->text(), QStringLiteral("01:00:00"));
    QVERIFY(bar.progress->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(bar.time_current->text() != QStringLiteral("00:00"), kLong);
    QVERIFY(bar.time_current->text().startsWith(QStringLiteral("00:")));

    // The header says "Catch-up" in each language, also after the guide's displays were
    // refreshed for the new language.
    const QList<std::pair<const char*, QString>> languages = {
        {"vi", QStringLiteral("⏪ Xem lại (")}, {"cn", QStringLiteral("⏪ 回看 (")}, {"en", QStringLiteral("⏪ Catch-up (")}};
    for (const auto& [lang, prefix] : languages) {
        switch_language(window, lang);
        QCOMPARE(window.header_now_playing()->text(),
                 i18n::fill(_t("catchup_header"), hhmm(past_start), hhmm(past_stop), QStringLiteral("Last Night Match")));
        QVERIFY2(window.header_now_playing()->text().startsWith(prefix), qPrintable(window.header_now_playing()->text()));
        QCOMPARE(window.live_button()->text(), _t("catchup_live_btn"));
        QVERIFY(window.live_button()->isVisible());
        // The header's buttons keep room for their whole texts in every language.
        QTRY_VERIFY_WITH_TIMEOUT(window.live_button()->width() >= window.live_button()->sizeHint().width(), 10000);
        QVERIFY(window.guide_toggle_button()->width() >= window.guide_toggle_button()->sizeHint().width());
        // The schedule's days are named in the new language too (filled again, as choosing
        // the channel does).
        QListWidget* list = window.guide_panel()->schedule_list();
        window.update_epg_schedule_list(channel);
        QVERIFY(list->count() > 0);
        QCOMPARE(list->item(0)->text(), i18n::interface_locale().toString(
                                            QDateTime::fromSecsSinceEpoch(now - 5 * 86400).date(), QLocale::LongFormat));
        QVERIFY(window.header_now_playing()->text().startsWith(prefix));
        QCoreApplication::processEvents();
        if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty())
            window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_header_%1_%2.png").arg(lang).arg(size.width()));
    }
    // A guide update that ends meanwhile leaves the header to the programme as well.
    window.on_epg_load_finished(true);
    QVERIFY(window.header_now_playing()->text().startsWith(QStringLiteral("⏪ Catch-up (")));

    // Half-way along the bar: half an hour into the programme, from the archive opened there.
    loaded.clear();
    StdoutCapture out;
    bar.progress->setSliderDown(true);
    bar.progress->setSliderPosition(500);
    QCOMPARE(bar.time_current->text(), QStringLiteral("30:00"));
    bar.progress->setSliderDown(false);
    QVERIFY2(out.text().contains(QStringLiteral("[*] Catch-up of \"Last Night Match\" from 30:00: ")),
             qPrintable(out.text()));
    const QByteArray moved_path = QStringLiteral("/endless/%1.ts").arg(past_start + 1800).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count(moved_path) >= 1, kLong);
    QCOMPARE(server.requests(moved_path).front().header("User-Agent"), QByteArray("Archive UA/1"));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    // The place moves on from there: the bar past its middle, the time past 30:00.
    QTRY_VERIFY_WITH_TIMEOUT(bar.time_current->text() > QStringLiteral("30:01"), kLong);
    QVERIFY2(bar.time_current->text() < QStringLiteral("31:"), qPrintable(bar.time_current->text()));
    QVERIFY(bar.progress->value() >= 500 && bar.progress->value() < 520);
    QVERIFY(screen->archive_of);
    QCOMPARE(screen->live_url(), channel.url);
    QVERIFY(window.header_now_playing()->text().startsWith(QStringLiteral("⏪ Catch-up (")));
    QVERIFY(window.live_button()->isVisible());

    // Drawn: the played part of the groove ends in the middle of the bar.
    window._show_glass_controls();
    QTRY_VERIFY_WITH_TIMEOUT(bar.progress->isVisible(), 10000);
    const QImage groove = bar.progress->grab().toImage();
    const QList<int> played = played_columns(groove);
    QVERIFY(!played.isEmpty());
    QVERIFY2(played.first() < groove.width() / 10, qPrintable(QString::number(played.first())));
    QVERIFY2(qAbs(played.last() - groove.width() / 2) < groove.width() / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(played.last()).arg(groove.width())));
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty()) {
        window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_endless_%1.png").arg(size.width()));
        groove.save(dir + QStringLiteral("/catchup_groove_%1.png").arg(size.width()));
    }

    // Live again: the bar forgets the programme at once; the live stream's own reports
    // follow.
    window.return_to_live();
    QCOMPARE(bar.time_duration->text(), QStringLiteral("Live"));
    QVERIFY(!bar.progress->isEnabled());
    QCOMPARE(window.screen_grid()->duration(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/live/ch.ts") >= 1, kLong);
    window.close();
}

// The guide grid: Enter on a past programme inside the archive plays the archive (the
// detail strip says so); Enter on the programme on air plays the channel live.
void TstCatchupWindow::archive_from_the_guide_grid()
{
    const qint64 now = now_s();
    const qint64 past_start = now - 3 * 3600, past_stop = now - 2 * 3600;
    ChannelRecord channel;
    QVERIFY(prepare_guide_and_channel(now, past_start, past_stop, &channel));

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(1400, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.channel_browser()->set_channels({channel});
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
    MpvWidget* screen = window.screen_grid()->active_screen();
    QVERIFY(screen && screen->has_instance());

    window.toggle_guide_grid();
    QVERIFY(window.guide_grid_open());
    GuideGridCanvas* canvas = window.guide_grid()->canvas();
    canvas->select(0, past_start + 60);
    QTRY_COMPARE_WITH_TIMEOUT(window.guide_grid()->detail_title()->text(), QStringLiteral("Last Night Match"), 10000);
    QVERIFY2(window.guide_grid()->detail_times()->text().contains(_t("guide_grid_archive")),
             qPrintable(window.guide_grid()->detail_times()->text()));

    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    StdoutCapture out;
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Return);
    QVERIFY2(out.text().contains(QStringLiteral("[*] Catch-up of \"Last Night Match\" on Archive Channel")),
             qPrintable(out.text()));
    const QByteArray archive_path = QStringLiteral("/arch/%1-%2.ts").arg(past_start).arg(past_stop).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count(archive_path) >= 1, kLong);
    QCOMPARE(server.requests(archive_path).front().header("User-Agent"), QByteArray("Archive UA/1"));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QVERIFY(screen->archive_of);
    QCOMPARE(screen->live_url(), channel.url);

    // The programme on air: live.
    loaded.clear();
    server.clear_requests();
    canvas->select(0, now);
    QTRY_COMPARE_WITH_TIMEOUT(window.guide_grid()->detail_title()->text(), QStringLiteral("On Air"), 10000);
    QTest::keyClick(canvas, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/live/ch.ts") >= 1, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QCOMPARE(screen->current_url, channel.url);
    QVERIFY(!screen->archive_of);
    window.close_guide_grid();
    window.close();
}

void TstCatchupWindow::archive_mark_plays_with_one_click_and_live_starts_over()
{
    const qint64 now = now_s();
    const qint64 past_start = now - 3 * 3600, past_stop = now - 2 * 3600;
    ChannelRecord channel;
    QVERIFY(prepare_guide_and_channel(now, past_start, past_stop, &channel));

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(1400, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.channel_browser()->set_channels({channel});
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
    MpvWidget* screen = window.screen_grid()->active_screen();
    QVERIFY(screen && screen->has_instance());
    const auto click = [](const QPoint& global) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                            QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };

    window.toggle_guide_grid();
    QVERIFY(window.guide_grid_open());
    GuideGridCanvas* canvas = window.guide_grid()->canvas();
    canvas->scroll_to_time(past_start - 1800);
    QWidget* grid = canvas->viewport();
    // The past programme in the archive carries the mark: find it along its row.
    const int y = GuideGridCanvas::kAxisHeight + GuideGridCanvas::kRowHeight / 2 - 10;
    std::optional<QPoint> mark;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int x = GuideGridCanvas::kChannelColumn; x < grid->width() && !mark; x += 2) {
                if (const auto hit = canvas->archive_mark_at(QPoint(x, y)); hit && hit->second == past_start)
                    mark = QPoint(x + 8, y);
            }
            return mark.has_value();
        }(),
        10000);
    // On the X server, the mark is drawn in the accent colour (the glyph, not an empty box).
    QTRY_VERIFY_WITH_TIMEOUT(playertest::grab_on_screen(grid) == grid->grab().toImage(), kLong);
    const QImage image = playertest::grab_on_screen(grid);
    const QRect around(mark->x() - 12, GuideGridCanvas::kAxisHeight + 4, 28, 26);
    int accent = 0;
    for (int yy = around.top(); yy <= around.bottom(); ++yy)
        for (int xx = around.left(); xx <= around.right(); ++xx)
            accent += image.pixelColor(xx, yy) == theme::palette().accent;
    QVERIFY2(accent > 20, qPrintable(QString::number(accent)));

    // One click on the mark plays the programme from the archive.
    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    const QByteArray archive_path = QStringLiteral("/arch/%1-%2.ts").arg(past_start).arg(past_stop).toUtf8();
    QVERIFY(click(grid->mapToGlobal(*mark)));
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count(archive_path) >= 1, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(screen->archive_of.has_value(), kLong);
    QCOMPARE(screen->archive_programme.title, QStringLiteral("Last Night Match"));

    // The programme on air offers to start over; that plays its archive from its start.
    window.toggle_guide_grid();
    if (!window.guide_grid_open())
        window.toggle_guide_grid();
    QVERIFY(window.guide_grid_open());
    canvas->select(0, now);
    QPushButton* start_over = window.guide_grid()->start_over_button();
    QTRY_VERIFY_WITH_TIMEOUT(start_over->isVisible(), 10000);
    QCOMPARE(start_over->text(), _t("guide_grid_start_over"));
    server.clear_requests();
    QVERIFY(click(start_over->mapToGlobal(start_over->rect().center())));
    const QByteArray from_start = QStringLiteral("/arch/%1-").arg(now - 600).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto& r : server.requests())
                if (r.path.startsWith(from_start))
                    return true;
            return false;
        }(),
        kLong);
    QTRY_VERIFY_WITH_TIMEOUT(screen->archive_of.has_value() && screen->archive_programme.title == QStringLiteral("On Air"),
                             kLong);
    // A programme that has ended plays from its mark: it offers no start over.
    canvas->select(0, past_start + 60);
    QTRY_VERIFY_WITH_TIMEOUT(!start_over->isVisible(), 10000);
    window.close_guide_grid();
    window.close();
}

QTEST_MAIN(TstCatchupWindow)
#include "tst_catchup_window.moc"
