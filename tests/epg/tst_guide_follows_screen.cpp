// The guide's displays in a real X11 window with real libmpv screens: the header's programme
// line and the schedule describe what the active screen plays, whichever row was clicked or
// chosen last; the rows of the list get their programme lines although they were built
// before the background matching ended; favourite rows look like their live rows.
#include "epg_fixtures.h"
#include "guide_panel_rows.h"
#include "http_server.h"
#include "media.h"
#include "test_env.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "browser/channel_item_widget.h"
#include "browser/logo_manager.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_panel.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/settings_dialog.h"

#include <QBuffer>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <clocale>

using namespace epgtest;
using i18n::_t;
using testsupport::TestHttpServer;

namespace {

constexpr int kLong = 60000;

ChannelItemWidget* row_at(V9XIPTVPlayer& window, int i)
{
    QListWidget* list = window.channel_browser()->channel_list();
    return qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(i)));
}

// Light pixels (text) inside `area` of `image`.
int light_pixels(const QImage& image, const QRect& area)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixelColor(x, y).lightness() > 110;
    }
    return n;
}

void shot(QWidget& window, const QString& name)
{
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty())
        window.grab().save(dir + u'/' + name + QStringLiteral(".png"));  // as painted now
}

}  // namespace

class TstGuideFollowsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void displays_follow_the_active_screen_data();
    void displays_follow_the_active_screen();
    void rows_get_their_programme_lines_data();
    void rows_get_their_programme_lines();
    void favourite_rows_look_like_live_rows();

private:
    // Guide ids "g.0" ... "g.{n-1}", each with "Show {i} now" on air and "Show {i} next".
    bool store_guide(int channels);
    ChannelList channels(int n) const;
    std::unique_ptr<GuideDir> guide;
    TestHttpServer server;
    QString video;
};

void TstGuideFollowsScreen::initTestCase()
{
    std::setlocale(LC_NUMERIC, "C");
    guide = std::make_unique<GuideDir>();
    QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
    QVERIFY(QFile::copy(testenv::icon_font(), guide->dir.filePath(QStringLiteral("fa-solid-900.ttf"))));
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    browser::init_logo_manager();
    video = testsupport::media_file(testsupport::Media::VideoTs, 30);
    QVERIFY2(!video.isEmpty(), qPrintable(testsupport::media_error()));
    testsupport::TestResponse live;
    live.file_path = video;
    live.content_type = "video/mp2t";
    live.chunk_size = 32 * 1024;
    live.chunk_delay_ms = 100;
    server.route("/live/*", live);
    // A small logo for every channel.
    QImage logo(32, 32, QImage::Format_RGB32);
    logo.fill(QColor(QStringLiteral("#e0a020")));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
    }
    testsupport::TestResponse picture;
    picture.body = png;
    picture.content_type = "image/png";
    server.route("/logo/*", picture);
}

void TstGuideFollowsScreen::cleanupTestCase() { guide.reset(); }

void TstGuideFollowsScreen::init()
{
    QFile::remove(config_manager::config_path());
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    config_manager::save_config(config);
}

bool TstGuideFollowsScreen::store_guide(int n)
{
    if (!epg_manager::init_db())
        return false;
    const qint64 now = now_s();
    Db db(guide->db_file());
    if (!db.exec(QStringLiteral("DELETE FROM programmes")))
        return false;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("g.%1").arg(i);
        if (!db.insert(id, now - 900, now + 1800, QStringLiteral("Show %1 now").arg(i))
            || !db.insert(id, now + 1800, now + 3600, QStringLiteral("Show %1 next").arg(i)))
            return false;
    }
    return true;
}

ChannelList TstGuideFollowsScreen::channels(int n) const
{
    ChannelList list;
    for (int i = 0; i < n; ++i) {
        ChannelRecord c;
        c.name = QStringLiteral("Channel %1").arg(QChar(u'A' + i));
        c.tvg_id = QStringLiteral("g.%1").arg(i);
        c.group = QStringLiteral("Default");
        c.url = server.url(QStringLiteral("/live/%1.ts").arg(i));
        c.logo = server.url(QStringLiteral("/logo/%1.png").arg(i));
        list.append(c);
    }
    return list;
}

void TstGuideFollowsScreen::displays_follow_the_active_screen_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("lang");
    QTest::newRow("1400x800 vi") << QSize(1400, 800) << "vi";
    QTest::newRow("1920x1080 en") << QSize(1920, 1080) << "en";
    QTest::newRow("1400x800 cn") << QSize(1400, 800) << "cn";
}

void TstGuideFollowsScreen::displays_follow_the_active_screen()
{
    QFETCH(QSize, size);
    QFETCH(QString, lang);
    i18n::CURRENT_LANG = lang;
    QVERIFY(store_guide(2));
    QVERIFY(epg_manager::detail::publish_snapshot());
    epg_manager::detail::wait_for_matching();

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const ChannelList list = channels(2);
    window.channel_browser()->set_channels(list);
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 2, 10000);
    window.toggle_epg_panel();

    // A click on the first row plays it.
    QListWidget* rows = window.channel_browser()->channel_list();
    QTRY_VERIFY_WITH_TIMEOUT(rows->visualItemRect(rows->item(0)).height() > 0, 10000);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(0)).center());
    MpvWidget* screen = window.screen_grid()->active_screen();
    QTRY_COMPARE_WITH_TIMEOUT(screen->current_url, list[0].url, kLong);
    QLabel* now = window.header_now_playing();
    QTRY_VERIFY_WITH_TIMEOUT(now->text().contains(QStringLiteral("Show 0 now")), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(window.header_title()->text() == i18n::screen_title(1, list[0].name), kLong);
    QListWidget* schedule = window.guide_panel()->schedule_list();
    auto schedule_is_first = [&] {
        const QList<QListWidgetItem*> items = programme_rows(schedule);
        return items.size() == 2 && items[0]->text().contains(QStringLiteral("Show 0 now"));
    };
    QVERIFY(schedule_is_first());
    QCoreApplication::processEvents();
    const QImage header = now->grab().toImage();

    // The keyboard moves the list's choice to the other row without playing it.
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Down);
    QCOMPARE(rows->currentRow(), 1);
    QCOMPARE(screen->current_url, list[0].url);

    // Each refresh of the displays describes the playing channel, not the chosen row: the
    // end of a guide update (as after a playlist reload), the choice of a guide channel by
    // hand (the dialog's OK refreshes both), and Settings -> Save.
    window.on_epg_load_finished(true);
    QVERIFY2(now->text().contains(QStringLiteral("Show 0 now")), qPrintable(now->text()));
    QVERIFY(schedule_is_first());
    window.guide_panel()->refresh_displays();
    QVERIFY2(now->text().contains(QStringLiteral("Show 0 now")), qPrintable(now->text()));
    QVERIFY(schedule_is_first());
    window.apply_settings(true, SettingsDialog::kKeepSleepTimer);
    QVERIFY2(now->text().contains(QStringLiteral("Show 0 now")), qPrintable(now->text()));
    QVERIFY(schedule_is_first());
    QCOMPARE(window.header_title()->text(), i18n::screen_title(1, list[0].name));
    // Drawn as before: the header line did not change by the refreshes.
    QTRY_COMPARE_WITH_TIMEOUT(now->grab().toImage(), header, 5000);
    shot(window, QStringLiteral("guide_follows_screen_%1_%2").arg(size.width()).arg(lang));

    // The second screen plays the second row; back on the first screen, the displays
    // describe the first screen's channel again.
    window.on_multiview_changed(1);
    window.select_active_screen(1);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(1)).center());
    QTRY_COMPARE_WITH_TIMEOUT(window.screen_grid()->active_screen()->current_url, list[1].url, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(now->text().contains(QStringLiteral("Show 1 now")), kLong);
    window.select_active_screen(0);
    window.on_epg_load_finished(true);
    QTRY_VERIFY_WITH_TIMEOUT(now->text().contains(QStringLiteral("Show 0 now")), kLong);
    QVERIFY(schedule_is_first());
    shot(window, QStringLiteral("guide_follows_screen_two_%1_%2").arg(size.width()).arg(lang));

    // The header names the screen in the interface language, also after a switch of the
    // language while the channel plays.
    const QString prefix = lang == u"vi" ? QStringLiteral("[Màn 1] - ")
                           : lang == u"en" ? QStringLiteral("[Screen 1] - ")
                                           : QStringLiteral("[画面 1] - ");
    QCOMPARE(window.header_title()->text(), prefix + list[0].name);
    const QString other = lang == u"en" ? QStringLiteral("cn") : QStringLiteral("en");
    AppConfig config = config_manager::load_config();
    config["language"] = other.toStdString();
    config_manager::save_config(config);
    i18n::load_app_language();
    window.apply_settings(true, SettingsDialog::kKeepSleepTimer);
    QCOMPARE(window.header_title()->text(), i18n::screen_title(1, list[0].name));
    QVERIFY2(!window.header_title()->text().contains(QStringLiteral("Màn")), qPrintable(window.header_title()->text()));
    QVERIFY2(now->text().contains(QStringLiteral("Show 0 now")), qPrintable(now->text()));
    shot(window, QStringLiteral("guide_follows_screen_switched_%1_%2").arg(size.width()).arg(other));
    window.close();
}

void TstGuideFollowsScreen::rows_get_their_programme_lines_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("lang");
    QTest::newRow("1400x800 en") << QSize(1400, 800) << "en";
    QTest::newRow("1920x1080 vi") << QSize(1920, 1080) << "vi";
}

// Rows built while the whole list is still being matched show no programme line for a
// moment; they must get it, however the announcements and the rows' building interleave.
void TstGuideFollowsScreen::rows_get_their_programme_lines()
{
    QFETCH(QSize, size);
    QFETCH(QString, lang);
    i18n::CURRENT_LANG = lang;
    constexpr int kGuided = 9;
    QVERIFY(store_guide(kGuided));

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ChannelList list = channels(kGuided + 1);
    list.last().tvg_id = QStringLiteral("none");  // a channel the guide does not know
    list.last().name = QStringLiteral("Zeta");

    // No guide in memory and the list not matched yet when the rows are built.
    epg_manager::detail::drop_snapshot();
    epg_manager::set_playlist_channels(list);
    window.channel_browser()->set_channels(list);
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), kGuided + 1, 10000);
    for (int i = 0; i < kGuided; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(row_at(window, i) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(row_at(window, i)->accessibleDescription(), QStringLiteral("Show %1 now").arg(i),
                                  20000);
    }
    QCOMPARE(row_at(window, kGuided)->accessibleDescription(), QString());

    // Drawn: a still list looks the same twice, and the programme line of a guided row
    // holds text where the unguided row's holds none.
    QListWidget* rows = window.channel_browser()->channel_list();
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(rows->viewport()->grab().toImage(), rows->viewport()->grab().toImage(), 5000);
    const QImage guided = row_at(window, 0)->grab().toImage();
    const QImage unguided = row_at(window, kGuided)->grab().toImage();
    const QRect line = row_at(window, 0)->epg_rect();
    QVERIFY(!line.isEmpty());
    QVERIFY2(light_pixels(guided, line) > 20, qPrintable(QString::number(light_pixels(guided, line))));
    // A row without a programme line centres its name, which reaches into the line's
    // place: beside the name, nothing is drawn there.
    ChannelItemWidget* bare = row_at(window, kGuided);
    QVERIFY(bare->shown_epg_title().isEmpty());
    const QRect name = bare->name_rect();
    int outside_name = 0;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        for (int x = line.left(); x <= line.right(); ++x)
            outside_name += !name.contains(x, y) && unguided.rect().contains(x, y)
                            && unguided.pixelColor(x, y).lightness() > 110;
    }
    QCOMPARE(outside_name, 0);
    shot(window, QStringLiteral("rows_programme_lines_%1_%2").arg(size.width()).arg(lang));

    // The same playlist taken in again (chosen again in the manager): the lines come back.
    epg_manager::set_playlist_channels(list);
    window.channel_browser()->set_channels(list);
    window.filter_channels();
    for (int i = 0; i < kGuided; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(row_at(window, i) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(row_at(window, i)->accessibleDescription(), QStringLiteral("Show %1 now").arg(i),
                                  20000);
    }
    window.close();
}

// A favourite is stored with its name and address only; its row shows the playlist's logo
// and programme line like the live row.
void TstGuideFollowsScreen::favourite_rows_look_like_live_rows()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
    QVERIFY(store_guide(3));
    QVERIFY(epg_manager::detail::publish_snapshot());
    const ChannelList list = channels(3);
    QVERIFY(config_manager::add_favorite(list[1].name, list[1].url));
    config_manager::add_history(list[2].name, list[2].url);

    V9XIPTVPlayer window;
    window._stop_playlist_worker_and_wait();
    window.resize(1400, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    epg_manager::set_playlist_channels(list);
    window.channel_browser()->set_channels(list);
    window.filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 3, 10000);

    for (const auto& [view, index] : {std::pair{QStringLiteral("favorites"), 1}, {QStringLiteral("history"), 2}}) {
        window.channel_browser()->switch_view(view);
        QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
        QCOMPARE(window.channel_browser()->filtered_channels().at(0).logo, list[index].logo);
        QTRY_VERIFY_WITH_TIMEOUT(row_at(window, 0) != nullptr, 10000);
        ChannelItemWidget* row = row_at(window, 0);
        QTRY_COMPARE_WITH_TIMEOUT(row->accessibleDescription(), QStringLiteral("Show %1 now").arg(index), 20000);
        // The logo arrives and is drawn in its colour (amber) inside the logo square.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage drawn = row->grab().toImage();
                const QRect r = row->logo_rect().intersected(drawn.rect());
                int amber = 0;
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        const QColor c = drawn.pixelColor(x, y);
                        amber += c.red() > 180 && c.green() > 120 && c.green() < 190 && c.blue() < 80;
                    }
                return amber > 50;
            }(),
            20000);
        shot(window, QStringLiteral("favourite_row_%1").arg(view));
    }
    window.close();
}

QTEST_MAIN(TstGuideFollowsScreen)
#include "tst_guide_follows_screen.moc"
