// The guide displays of the main window, offscreen: the EPG panel, the now-playing line,
// the schedule list and guide updates against a local server.

#include "epg_fixtures.h"
#include "guide_panel_rows.h"
#include "http_server.h"
#include "stdout_capture.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "browser/logo_manager.h"
#include "epg/epg_download_worker.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTest>

using namespace epgtest;
using i18n::_t;
using testsupport::TestHttpServer;

// Drives a real main window and reads back its labels, list rows and drawn pixels. Every test
// function, and every row of its data table, gets a new guide directory and a new window from
// init(), and cleanup() takes them down again. Most tests fill the guide database, publish a
// snapshot and then ask the window to refresh, since the displays read the published guide. The
// update tests instead let download workers fetch from a local server and wait for their output.
// Results that arrive through the event loop are awaited with the QTRY macros.
class TestMainWindowEpg : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void panel_and_toggle();
    void displays_for_a_matched_channel();
    void displays_without_guide();
    void schedule_names_the_days_data();
    void schedule_names_the_days();
    void schedule_opens_at_the_programme_on_air_data();
    void schedule_opens_at_the_programme_on_air();
    void update_end_refreshes_the_current_item();
    void update_through_worker();
    void close_stops_every_worker();

private:
    void show_channels(const ChannelList& list, int current);

    // Owned here so that cleanup() can decide when it goes, which has to be after the window.
    std::unique_ptr<GuideDir> guide;
    // A plain pointer, made in init() and deleted in cleanup(); it is null between tests.
    V9XIPTVPlayer* window = nullptr;
};

void TestMainWindowEpg::initTestCase()
{
    // The path is meant to lead nowhere, so no player library can be loaded from it. It is set
    // before the first window is built.
    qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
    // Some checks compare English text directly, such as the "Playing (" at the start of the
    // now-playing line.
    i18n::CURRENT_LANG = QStringLiteral("en");
}

void TestMainWindowEpg::init()
{
    guide = std::make_unique<GuideDir>();
    browser::init_logo_manager();
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    // Saved before the window is constructed, so that the window starts from this configuration
    // and not from what an earlier test left.
    config_manager::save_config(config);
    window = new V9XIPTVPlayer;
    // Ends whatever playlist or guide work the new window may have begun by itself. Otherwise a
    // late result could change a display in the middle of a test.
    window->_stop_playlist_worker_and_wait();
    window->_stop_epg_workers_and_wait();
    window->resize(1400, 800);
    window->show();
}

void TestMainWindowEpg::cleanup()
{
    // Closed and deleted before the guide is released, because the window still reads the guide
    // while it lives.
    window->close();
    delete window;
    window = nullptr;
    guide.reset();
}

void TestMainWindowEpg::show_channels(const ChannelList& list, int current)
{
    window->channel_browser()->set_channels(list);
    window->filter_channels();
    // The filtered list may arrive later, through the event loop. The row can be made current only
    // once it exists. On a timeout the macro leaves this helper alone, and the calling test
    // continues with the failure recorded.
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->filtered_channels().size(), list.size(), 10000);
    window->channel_browser()->channel_list()->setCurrentRow(current);
}

void TestMainWindowEpg::panel_and_toggle()
{
    QFrame* panel = window->guide_panel()->panel();
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QStringLiteral("ChannelPanel"));
    // isHidden() asks about the panel's own state, so the answer does not depend on whether the
    // window is already on screen.
    QVERIFY(panel->isHidden());
    auto* title = panel->findChild<QLabel*>(QStringLiteral("ViewTitleLabel"));
    QVERIFY(title);
    QCOMPARE(title->text(), _t("epg_panel_title"));
    QCOMPARE(window->guide_panel()->schedule_list()->objectName(), QStringLiteral("EpgList"));
    QCOMPARE(window->guide_panel()->schedule_list()->selectionMode(), QAbstractItemView::NoSelection);

    // A splitter 1000 pixels wide whose panes and handles take no room of their own.
    window->panel_splitter()->setHandleWidth(0);
    // An explicit minimum replaces the one the pane's contents ask for; 0 would count as not set.
    // Without this a wide label could push the sizes away from the expected ones. The casts give
    // the list one common element type.
    for (QWidget* pane : {static_cast<QWidget*>(window->channel_panel_frame()), static_cast<QWidget*>(window->player_panel_frame()),
                          static_cast<QWidget*>(panel)})
        pane->setMinimumWidth(1);
    // Takes away what the splitter has beyond 1000. If it were 1360 wide in a window of 1400, the
    // window would become 1040. The layout follows later, hence the wait.
    window->resize(window->width() - window->panel_splitter()->width() + 1000, window->height());
    QTRY_COMPARE_WITH_TIMEOUT(window->panel_splitter()->width(), 1000, 10000);
    window->toggle_epg_panel();
    QVERIFY(!panel->isHidden());
    QCOMPARE(window->guide_toggle_button()->text(), _t("epg_hide_btn"));
    // The state is kept as the text "true" or "false", so it is compared as a string and not as a
    // bool.
    QCOMPARE(window->guide_toggle_button()->property("active").toString(), QStringLiteral("true"));
    QCOMPARE(window->panel_splitter()->sizes(), QList<int>({310, 430, 260}));

    window->toggle_epg_panel();
    QVERIFY(panel->isHidden());
    QCOMPARE(window->guide_toggle_button()->text(), _t("epg_schedule_btn"));
    QCOMPARE(window->guide_toggle_button()->property("active").toString(), QStringLiteral("false"));
}

void TestMainWindowEpg::displays_for_a_matched_channel()
{
    QVERIFY(epg_manager::init_db());
    // Read once, so that the inserted times and the expected texts agree even if the clock moves
    // on during the test.
    const qint64 now = now_s();
    {
        Db db(guide->db_file());
        QVERIFY(db.insert("vtv1.vn", now - 7200, now - 3600, "Earlier"));
        QVERIFY(db.insert("vtv1.vn", now - 3600, now + 1800, "News"));
        QVERIFY(db.insert("vtv1.vn", now - 600, now + 600, "Overlap"));
        // Written as plain SQL to store real NULLs. The row must still appear, with its times and
        // an empty title after the line break.
        QVERIFY(db.exec(QStringLiteral("INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) "
                                       "VALUES ('vtv1.vn', %1, %2, NULL, NULL)")
                            .arg(now + 1800)
                            .arg(now + 3600)));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    ChannelRecord channel;
    channel.name = QStringLiteral("VTV1 HD");
    channel.tvg_id = QStringLiteral("vtv1.vn");
    auto hhmm = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s).toString("HH:mm"); };

    window->update_current_program_info(channel);
    // News and Overlap are both on air. The line names News, which started first, with its own
    // full times.
    QCOMPARE(window->header_now_playing()->text(),
             i18n::fill(_t("epg_now_playing"), hhmm(now - 3600), hhmm(now + 1800), QStringLiteral("News")));
    QVERIFY(window->header_now_playing()->text().startsWith(QStringLiteral("📺 Playing (")));

    window->update_epg_schedule_list(channel);
    QListWidget* list = window->guide_panel()->schedule_list();
    // Run shortly before or after midnight, the list also names the two days.
    const QList<QListWidgetItem*> rows = programme_rows(list);
    QCOMPARE(rows.size(), 4);
    // Rows belong to the day they start on. The first and last start are only two and a half hours
    // apart, so there are at most two days: 4 programmes, or 6 rows with two headings.
    QCOMPARE(list->count(), QDateTime::fromSecsSinceEpoch(now - 7200).date()
                                    == QDateTime::fromSecsSinceEpoch(now + 1800).date()
                                ? 4
                                : 6);
    QCOMPARE(rows[0]->text(), hhmm(now - 7200) + " - " + hhmm(now - 3600) + "\nEarlier");
    // Both programmes on air are marked.
    QCOMPARE(rows[1]->text(), "🔥 " + hhmm(now - 3600) + " - " + hhmm(now + 1800) + "\nNews");
    QCOMPARE(rows[2]->text(), "🔥 " + hhmm(now - 600) + " - " + hhmm(now + 600) + "\nOverlap");
    QCOMPARE(rows[3]->text(), hhmm(now + 1800) + " - " + hhmm(now + 3600) + "\n");
    // Only the two programmes on air are bold, 10 points and cyan. The one already over is checked
    // further down to be plain.
    for (int i : {1, 2}) {
        QVERIFY(rows[i]->font().bold());
        QCOMPARE(rows[i]->font().pointSize(), 10);
        QCOMPARE(rows[i]->foreground().color(), QColor("#00e5ff"));
    }
    QVERIFY(!rows[0]->font().bold());
    QVERIFY(!(rows[0]->flags() & Qt::ItemIsSelectable));

    // As drawn with the window's style sheet: the on-air rows in the highlight colour only.
    window->toggle_epg_panel();  // with no current item the opened panel is empty...
    QCOMPARE(list->count(), 0);
    window->update_epg_schedule_list(channel);  // ...until a channel is chosen
    // Item positions mean nothing until the list has been laid out, so the drawing waits for the
    // first row to have a height.
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->visualItemRect(list->item(0)).height() > 0, 10000);
    const QImage shot = list->viewport()->grab().toImage();
    auto cyan_pixels = [&](int row) {
        // Cut to the image so that no pixel outside it is asked for. The row is looked up among
        // the programmes, so a day heading does not shift the count.
        const QRect r = list->visualItemRect(programme_rows(list).at(row)).intersected(shot.rect());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The highlight #00e5ff is red 0, green 229, blue 255. The limits leave room for
                // letter edges blended with the background. The comparison adds 1 or 0.
                n += c.red() < 60 && c.green() > 180 && c.blue() > 200;
            }
        }
        return n;
    };
    QVERIFY(cyan_pixels(1) > 20);
    // The ended programme must not have a single highlighted pixel. This catches a style sheet
    // that colours all rows alike, which the item colours alone would not show.
    QCOMPARE(cyan_pixels(0), 0);
}

void TestMainWindowEpg::displays_without_guide()
{
    // The database exists but holds no programmes, and the channel has only a name. The list then
    // shows one explanatory row instead of staying empty.
    QVERIFY(epg_manager::init_db());
    ChannelRecord channel;
    channel.name = QStringLiteral("Unknown");
    window->update_current_program_info(channel);
    QCOMPARE(window->header_now_playing()->text(), _t("epg_live_no_epg"));
    window->update_epg_schedule_list(channel);
    QCOMPARE(window->guide_panel()->schedule_list()->count(), 1);
    QCOMPARE(window->guide_panel()->schedule_list()->item(0)->text(), _t("epg_no_details"));
}

void TestMainWindowEpg::schedule_names_the_days_data()
{
    QTest::addColumn<QString>("lang");
    // Three days give 3 * (1 heading + 2 programmes) = 9 rows, one day gives 2 rows without a
    // heading.
    QTest::addColumn<int>("days");  // days of programmes, the last one today
    QTest::newRow("vi, three days") << QStringLiteral("vi") << 3;
    QTest::newRow("en, three days") << QStringLiteral("en") << 3;
    QTest::newRow("cn, three days") << QStringLiteral("cn") << 3;
    QTest::newRow("en, one day") << QStringLiteral("en") << 1;
}

// A schedule over several days (an archive of past days) heads each day with its date in
// the interface language, so that 20:00 of yesterday and of today are told apart; one
// day alone needs no heading.
void TestMainWindowEpg::schedule_names_the_days()
{
    QFETCH(QString, lang);
    QFETCH(int, days);
    QVERIFY(epg_manager::init_db());
    const QDate today = QDate::currentDate();
    QList<QDate> dates;
    {
        Db db(guide->db_file());
        // Counts down to 0 so that the dates run from the oldest to today, the order in which the
        // list is expected to show them.
        for (int d = days - 1; d >= 0; --d) {
            const QDate date = today.addDays(-d);
            dates.append(date);
            for (const int hour : {8, 20}) {
                const qint64 start = QDateTime(date, QTime(hour, 0)).toSecsSinceEpoch();
                QVERIFY(db.insert("vtv1.vn", start, start + 3600, QStringLiteral("Show %1").arg(hour)));
            }
        }
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    ChannelRecord vtv1;
    vtv1.name = QStringLiteral("VTV1");
    vtv1.tvg_id = QStringLiteral("vtv1.vn");
    // The language is global and is needed only while the rows are built. It is set back before
    // any check that could leave the test early.
    i18n::CURRENT_LANG = lang;
    window->update_epg_schedule_list(vtv1);
    i18n::CURRENT_LANG = QStringLiteral("en");

    QStringList texts;
    QListWidget* list = window->guide_panel()->schedule_list();
    for (int i = 0; i < list->count(); ++i)
        texts.append(GuidePanel::is_day_heading(list->item(i)) ? QStringLiteral("# ") + list->item(i)->text()
                                                                : list->item(i)->text().section(u'\n', 0, 0));
    QStringList expected;
    // The expected dates come from Qt's own long format for each language, so no date text is
    // written out here.
    const QLocale locale = lang == u"vi" ? QLocale(QLocale::Vietnamese, QLocale::Vietnam)
                         : lang == u"cn" ? QLocale(QLocale::Chinese, QLocale::China)
                                         : QLocale(QLocale::English, QLocale::UnitedStates);
    for (const QDate& date : std::as_const(dates)) {
        if (days > 1)
            expected.append(QStringLiteral("# ") + locale.toString(date, QLocale::LongFormat));
        expected.append(QStringLiteral("08:00 - 09:00"));
        expected.append(QStringLiteral("20:00 - 21:00"));
    }
    // Today's programmes may be on air or over; the mark is not what is compared here.
    for (QString& t : texts)
        t.remove(QStringLiteral("🔥 "));
    QCOMPARE(texts, expected);
    if (days > 1) {
        // A heading is a label: not selectable, and it plays nothing.
        QListWidgetItem* heading = list->item(0);
        QVERIFY(!(heading->flags() & Qt::ItemIsSelectable));
        QVERIFY(!(heading->flags() & Qt::ItemIsEnabled));
        QVERIFY(heading->icon().isNull());
        // Checks the day number without relying on the locale's format, which the comparison above
        // uses on both sides.
        QVERIFY(texts.at(0).contains(QString::number(dates.at(0).day())));
    }
}

void TestMainWindowEpg::schedule_opens_at_the_programme_on_air_data()
{
    // The two ways to reach the same view: the panel is filled either as it opens or when a
    // channel is chosen while it is already open.
    QTest::addColumn<bool>("open_first");
    QTest::newRow("panel opened after the choice") << false;
    QTest::newRow("channel chosen with the panel open") << true;
}

// A day of programmes with the one on air in the middle: the list shows it at its top,
// the earlier ones scrolled away above it.
void TestMainWindowEpg::schedule_opens_at_the_programme_on_air()
{
    QFETCH(bool, open_first);
    QVERIFY(epg_manager::init_db());
    const qint64 now = now_s();
    {
        Db db(guide->db_file());
        // Each programme is half an hour long and centred on now + i * 1800, so i = 0 runs from 15
        // minutes ago to 15 minutes ahead. There are 30 before it and 20 after it.
        for (int i = -30; i <= 20; ++i)
            QVERIFY(db.insert("vtv1.vn", now + i * 1800 - 900, now + i * 1800 + 900, QStringLiteral("Show %1").arg(i)));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    ChannelRecord vtv1;
    vtv1.name = QStringLiteral("VTV1");
    vtv1.tvg_id = QStringLiteral("vtv1.vn");
    vtv1.url = QStringLiteral("http://127.0.0.1:9/vtv1.ts");
    if (open_first)
        window->toggle_epg_panel();
    show_channels({vtv1}, 0);
    // With the panel already open the schedule is filled by a direct call. Otherwise opening the
    // panel has to fill it from the current row.
    if (open_first)
        window->update_epg_schedule_list(vtv1);
    else
        window->toggle_epg_panel();

    QListWidget* list = window->guide_panel()->schedule_list();
    // 25 hours of programmes always reach over midnight: a row names each day.
    const QList<QListWidgetItem*> rows = programme_rows(list);
    QCOMPARE(rows.size(), 51);
    QSet<QDate> days;
    for (int i = -30; i <= 20; ++i)
        days.insert(QDateTime::fromSecsSinceEpoch(now + i * 1800 - 900).date());
    // The first and last start are 50 * 1800 s = 25 hours apart, so at least two dates occur at
    // any time of day. Each date adds one heading to the 51 programmes.
    QVERIFY(days.size() >= 2);
    QCOMPARE(list->count(), 51 + days.size());
    // Index 30 among the programmes is i = 0, because the loop began at -30.
    QListWidgetItem* on_air = rows.at(30);
    QVERIFY(on_air->text().startsWith(QStringLiteral("🔥 ")));
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->viewport()->height() > 100, 10000);
    // Positions are relative to the visible part of the list, so 0 is its top edge. The 20 later
    // programmes leave enough below for the list to scroll this far.
    QTRY_COMPARE_WITH_TIMEOUT(list->visualItemRect(on_air).top(), 0, 10000);
    // Above the visible part even with its lower edge, so the list really has scrolled.
    QVERIFY(list->visualItemRect(list->item(0)).bottom() < 0);

    // As drawn: the top row of the list is the highlighted one.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect top_row = list->visualItemRect(on_air).intersected(shot.rect());
    int cyan = 0;
    for (int y = top_row.top(); y <= top_row.bottom(); ++y) {
        for (int x = top_row.left(); x <= top_row.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            cyan += c.red() < 60 && c.green() > 180 && c.blue() > 200;
        }
    }
    QVERIFY(cyan > 20);
}

void TestMainWindowEpg::update_end_refreshes_the_current_item()
{
    QVERIFY(epg_manager::init_db());
    {
        Db db(guide->db_file());
        QVERIFY(db.insert("hbo", now_s() - 60, now_s() + 60, "Film"));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    ChannelRecord hbo;
    // No guide id is given here: the name HBO alone has to find the guide channel "hbo".
    hbo.name = QStringLiteral("HBO");
    hbo.url = QStringLiteral("http://127.0.0.1:9/hbo.ts");
    show_channels({hbo}, 0);

    StdoutCapture out;
    // Called directly, as if a worker had just reported success, so this test needs no download.
    window->on_epg_load_finished(true);
    QVERIFY(out.lines().contains("[+] EPG loaded successfully, updating active channel info."));
    // Only the end is compared, because the times in front of it depend on the clock.
    QVERIFY(window->header_now_playing()->text().endsWith(": Film"));
    QCOMPARE(window->guide_panel()->schedule_list()->count(), 1);

    // Without a current item the line is cleared and the list stays empty.
    window->channel_browser()->channel_list()->setCurrentItem(nullptr);
    window->on_epg_load_finished(true);
    QVERIFY(window->header_now_playing()->text().isEmpty());
    QCOMPARE(window->guide_panel()->schedule_list()->count(), 0);

    // A failed update changes no display.
    window->header_now_playing()->setText("kept");
    window->on_epg_load_finished(false);
    QCOMPARE(out.lines().last(), QStringLiteral("[-] EPG download or parse failed."));
    QCOMPARE(window->header_now_playing()->text(), QStringLiteral("kept"));
}

void TestMainWindowEpg::update_through_worker()
{
    TestHttpServer server;
    server.serve_bytes("/guide.xml", xmltv(run_of("vtv3.vn", now_s() - 900, 3, "Morning")), "text/xml");
    // The first address fails and the second works. One good address is enough for the update to
    // end as loaded.
    server.drop("/down.xml");
    ChannelRecord vtv3;
    vtv3.name = QStringLiteral("VTV3");
    vtv3.url = QStringLiteral("http://127.0.0.1:9/vtv3.ts");
    show_channels({vtv3}, 0);

    StdoutCapture out;
    // Several addresses are passed as one string, separated by commas.
    window->start_epg_update(server.url("/down.xml") + "," + server.url("/guide.xml"));
    QVERIFY(window->guide_panel()->latest_worker());
    QTRY_VERIFY_WITH_TIMEOUT(out.lines().contains("[+] EPG loaded successfully, updating active channel info."),
                             30000);
    // The first programme began 15 minutes ago and is the one expected on air. The channel is
    // again found by its name, VTV3, with no guide id set.
    QVERIFY(window->header_now_playing()->text().endsWith(": Morning 0"));
    window->start_epg_update(QString());  // no address: nothing starts
    // One at most: the finished worker may or may not have been removed by now.
    QVERIFY(window->findChildren<EPGDownloadWorker*>().size() <= 1);
}

void TestMainWindowEpg::close_stops_every_worker()
{
    TestHttpServer server;
    const QByteArray slow = xmltv(run_of("slow", now_s(), 3000));
    // Served slowly so that the first download is still running when the workers are stopped.
    server.serve_slow("/slow.xml", slow, int(slow.size() / 300), 100);
    StdoutCapture out;
    window->start_epg_update(server.url("/slow.xml"));
    window->start_epg_update(server.url("/slow.xml"));  // waits for the first
    // One request shows that the first worker is in the middle of its download and the second has
    // not asked yet.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/slow.xml") == 1, 30000);
    const QList<EPGDownloadWorker*> workers = window->findChildren<EPGDownloadWorker*>();
    QCOMPARE(workers.size(), 2);
    window->_stop_epg_workers_and_wait();
    // The pointers are used before events are processed below, since a deferred deletion could
    // free the workers then.
    for (EPGDownloadWorker* w : workers)
        QVERIFY(w->isFinished());
    // Lets signals that were still queued arrive. A stopped worker must report neither success nor
    // failure, so both messages have to be absent after this.
    QCoreApplication::processEvents();
    QVERIFY(!out.text().contains("EPG loaded successfully"));
    QVERIFY(!out.text().contains("EPG download or parse failed"));
    // Still one: the waiting worker was stopped without ever sending its request.
    QCOMPARE(server.request_count("/slow.xml"), 1);
}

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestMainWindowEpg)
#include "test_main_window_epg.moc"
