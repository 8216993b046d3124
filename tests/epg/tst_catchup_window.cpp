// Catch-up in a real X11 window with real libmpv screens: a past programme of the schedule
// is marked, plays from its archive address on double-click, seeks inside the programme, and
// "Live" (button or L) returns to the live stream; the history keeps the live address.
#include "epg_fixtures.h"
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
#include "player/screen_grid.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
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

}  // namespace

class TstCatchupWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void archive_from_the_schedule_and_back_to_live_data();
    void archive_from_the_schedule_and_back_to_live();
    void archive_from_the_guide_grid();

private:
    // Stores a guide for "ch1" (a programme older than the archive, the past programme
    // [past_start, past_stop] and one on air) and gives the channel with a 3-day archive.
    bool prepare_guide_and_channel(qint64 now, qint64 past_start, qint64 past_stop, ChannelRecord* channel);
    std::unique_ptr<GuideDir> guide;
    TestHttpServer server;
    QString video;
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

    // The schedule: only the past programme inside the archive carries the mark.
    window.toggle_epg_panel();
    window.update_epg_schedule_list(channel);
    QListWidget* list = window.guide_panel()->schedule_list();
    QCOMPARE(list->count(), 3);
    QVERIFY(list->item(0)->icon().isNull());
    QVERIFY(!list->item(1)->icon().isNull());
    QVERIFY(list->item(2)->icon().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->visualItemRect(list->item(1)).height() > 0, 10000);
    // Drawn: the mark in the accent colour beside the playable row only; a still list
    // looks the same twice.
    list->scrollToTop();
    QCoreApplication::processEvents();
    const QImage marks = list->viewport()->grab().toImage();
    QCOMPARE(list->viewport()->grab().toImage(), marks);
    auto icon_area = [&](int row) {
        const QRect r = list->visualItemRect(list->item(row));
        return QRect(r.left(), r.top(), 40, r.height());
    };
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty()) {
        window.screen()->grabWindow(0).save(dir + QStringLiteral("/catchup_schedule_%1.png").arg(size.width()));
        marks.save(dir + QStringLiteral("/catchup_marks_%1.png").arg(size.width()));
    }
    QVERIFY(accent_pixels(marks, icon_area(1)) > 20);
    QCOMPARE(accent_pixels(marks, icon_area(0)), 0);

    // Double-click: the archive address with the channel's headers, on the active screen.
    QSignalSpy loaded(screen->events(), &MpvSignals::file_loaded);
    QSignalSpy times(screen->events(), &MpvSignals::time_changed);
    StdoutCapture out;
    const QRect row = list->visualItemRect(list->item(1));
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

QTEST_MAIN(TstCatchupWindow)
#include "tst_catchup_window.moc"
