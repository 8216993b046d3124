// Choosing a channel's guide channel by hand in a real window: the context menu entry, the
// searchable dialog, and the coverage line of the guide panel. Under Xvfb; with
// V9X_CAPTURE_DIR set, captures of each state at 1400x800 and 1920x1080 are written there.

#include "epg_fixtures.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "browser/channel_item_widget.h"
#include "browser/logo_manager.h"
#include "epg/epg_matching_detail.h"
#include "epg/guide_channel_dialog.h"
#include "epg/guide_panel.h"
#include "epg/guide_settings.h"
#include "ui/settings_dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace epgtest;
using i18n::_t;

class TestGuideChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void dialog_lists_searches_and_chooses();
    void huge_guide_id_keeps_the_dialog_on_screen();
    void context_menu_offers_the_choice();
    void coverage_line_data();
    void coverage_line();
    void settings_offset_row();
    void match_reason_data();
    void match_reason();
    void captures_data();
    void captures();

private:
    // A guide of three channels with display names; two have a programme on air.
    void small_guide();
    void show_channels(const ChannelList& list);
    static void capture(QWidget* w, const QString& name);
    static QImage screen_area(QWidget* w);

    std::unique_ptr<GuideDir> guide;
    V9XIPTVPlayer* window = nullptr;
};

void TestGuideChoice::initTestCase()
{
    qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
}

void TestGuideChoice::init()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
    guide = std::make_unique<GuideDir>();
    browser::init_logo_manager();
    AppConfig config = config_manager::default_config();
    config["epg_url"] = "";
    config_manager::save_config(config);
    epg_manager::reload_guide_settings();
    window = new V9XIPTVPlayer;
    window->_stop_playlist_worker_and_wait();
    window->_stop_epg_workers_and_wait();
    window->resize(1400, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestGuideChoice::cleanup()
{
    window->close();
    delete window;
    window = nullptr;
    epg_manager::set_playlist_channels({});
    guide.reset();
}

void TestGuideChoice::small_guide()
{
    QVERIFY(epg_manager::init_db());
    const qint64 now = now_s();
    Db db(guide->db_file());
    QVERIFY(db.insert("vtv1.vn", now - 600, now + 1200, "Thời sự"));
    QVERIFY(db.insert("hbo.us", now - 900, now + 2700, "Movie Night"));
    QVERIFY(db.insert("cnn.us", now + 3600, now + 7200, "Later"));
    QVERIFY(db.exec("INSERT INTO guide_channels VALUES ('vtv1.vn', 'VTV1'), ('hbo.us', 'HBO'), "
                    "('hbo.us', 'HBO East'), ('cnn.us', 'CNN International')"));
    QVERIFY(epg_manager::detail::publish_snapshot());
}

void TestGuideChoice::show_channels(const ChannelList& list)
{
    window->channel_browser()->set_channels(list);
    epg_manager::set_playlist_channels(list);
    window->filter_channels();
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->filtered_channels().size(), list.size(), 10000);
}

void TestGuideChoice::capture(QWidget* w, const QString& name)
{
    if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty())
        screen_area(w).save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

// What the X server shows of the widget (the real composition, not a rendering of it).
QImage TestGuideChoice::screen_area(QWidget* w)
{
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return screen->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A guide id of a megabyte (a hostile guide) is elided: the dialog stays as wide as it
// was made and looks the same at every paint.
void TestGuideChoice::huge_guide_id_keeps_the_dialog_on_screen()
{
    QVERIFY(epg_manager::init_db());
    const QString huge = QStringLiteral("id") + QString(1024 * 1024, u'w');
    {
        Db db(guide->db_file());
        QVERIFY(db.insert(huge, now_s() - 600, now_s() + 1200, "On air"));
        QVERIFY(db.exec("INSERT INTO guide_channels VALUES ('" + huge + "', 'Wide')"));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    ChannelRecord channel;
    channel.name = QStringLiteral("Wide ") + QString(100000, u'n');
    channel.tvg_id = huge;
    GuideChannelDialog dialog(channel, window);
    const QString format = _t(QStringLiteral("guide_current_reason"));
    QVERIFY(dialog.lbl_current->text().startsWith(format.left(format.indexOf(u"{}")) + QStringLiteral("idwww")));
    QVERIFY(dialog.lbl_current->text().size() < 1000);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.frameGeometry().width() <= screen.width(), qPrintable(QString::number(dialog.width())));
    QCOMPARE(dialog.width(), 560);
    QVERIFY(dialog.list->item(0)->text().size() < 1000);
    QVERIFY(!dialog.list->horizontalScrollBar()->isVisible());
    // The labels keep their usual height: the search field sits where it does for short texts.
    QVERIFY2(dialog.search->y() < 100, qPrintable(QString::number(dialog.search->y())));
    QTest::qWait(0);
    const QImage first = screen_area(&dialog);
    dialog.update();
    QTRY_COMPARE_WITH_TIMEOUT(screen_area(&dialog), first, 5000);
    capture(&dialog, QStringLiteral("guide_dialog_huge_id"));
}

void TestGuideChoice::dialog_lists_searches_and_chooses()
{
    small_guide();
    ChannelRecord channel;
    channel.name = QStringLiteral("VTV1 HD");

    {
        GuideChannelDialog dialog(channel, window);
        QCOMPARE(dialog.list->count(), 3);
        // The automatic match is named and highlighted.
        QCOMPARE(dialog.lbl_current->text(), QStringLiteral("Now: vtv1.vn — by name"));
        QCOMPARE(dialog.list->currentItem()->text().section(u'\n', 0, 0), QStringLiteral("VTV1  (vtv1.vn)"));
        QStringList texts;
        for (int i = 0; i < dialog.list->count(); ++i)
            texts.append(dialog.list->item(i)->text());
        QVERIFY(texts.contains(QStringLiteral("HBO · HBO East  (hbo.us)\n▶ Movie Night")));
        QVERIFY(texts.contains("CNN International  (cnn.us)\n" + _t("guide_nothing_on_air")));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto visible = [&] {
            QStringList ids;
            for (int i = 0; i < dialog.list->count(); ++i) {
                if (!dialog.list->item(i)->isHidden())
                    ids.append(dialog.list->item(i)->text().section(u'(', 1).section(u')', 0, 0));
            }
            return ids;
        };
        // Search by display name, by programme (diacritics and case do not count), by id.
        QTest::keyClicks(dialog.search, QStringLiteral("east"));
        QCOMPARE(visible(), QStringList({"hbo.us"}));
        dialog.search->clear();
        QTest::keyClicks(dialog.search, QStringLiteral("THOI SU"));
        QCOMPARE(visible(), QStringList({"vtv1.vn"}));
        dialog.search->setText(QStringLiteral("cnn.us"));
        QCOMPARE(visible(), QStringList({"cnn.us"}));
        dialog.search->setText(QStringLiteral("us"));
        QCOMPARE(visible().size(), 2);

        // Choosing with the button.
        for (int i = 0; i < dialog.list->count(); ++i) {
            if (dialog.list->item(i)->text().contains(QStringLiteral("(hbo.us)")))
                dialog.list->setCurrentRow(i);
        }
        QTest::mouseClick(dialog.btn_choose, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(epg_manager::guide_choice(channel.tvg_id, channel.name)->guide_id, QStringLiteral("hbo.us"));
    QCOMPARE(epg_manager::get_current_program(channel.tvg_id, channel.name)->title, QStringLiteral("Movie Night"));
    const AppConfig stored = config_manager::load_config();
    QCOMPARE(QString::fromStdString(stored["epg_mappings"][0]["guide_id"].get<std::string>()), QStringLiteral("hbo.us"));
    QCOMPARE(QString::fromStdString(stored["epg_mappings"][0]["name"].get<std::string>()), channel.name);

    {
        GuideChannelDialog dialog(channel, window);
        QCOMPARE(dialog.lbl_current->text(), QStringLiteral("Now: hbo.us — chosen by you"));
        dialog.show();
        QTest::mouseClick(dialog.btn_no_guide, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QVERIFY(epg_manager::guide_choice(channel.tvg_id, channel.name)->no_guide());
    QVERIFY(!epg_manager::get_current_program(channel.tvg_id, channel.name));

    {
        GuideChannelDialog dialog(channel, window);
        QCOMPARE(dialog.lbl_current->text(), _t("guide_current_none"));
        dialog.show();
        // Cancel keeps the choice.
        QTest::mouseClick(dialog.btn_cancel, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(epg_manager::guide_choice(channel.tvg_id, channel.name));
        dialog.show();
        QTest::mouseClick(dialog.btn_automatic, Qt::LeftButton);
    }
    QVERIFY(!epg_manager::guide_choice(channel.tvg_id, channel.name));
    QCOMPARE(epg_manager::get_current_program(channel.tvg_id, channel.name)->title, QStringLiteral("Thời sự"));
}

// The row's context menu ends with the entry that opens the dialog for that row's channel.
void TestGuideChoice::context_menu_offers_the_choice()
{
    small_guide();
    ChannelList list;
    for (const char* name : {"VTV1 HD", "Local News"}) {
        ChannelRecord c;
        c.name = QString::fromUtf8(name);
        c.url = QStringLiteral("http://127.0.0.1:9/") + c.name.left(4);
        list.append(c);
    }
    show_channels(list);
    QListWidget* channels = window->channel_browser()->channel_list();
    QSignalSpy requested(window->channel_browser(), &ChannelBrowser::guide_choice_requested);
    std::unique_ptr<QMenu> menu(window->channel_browser()->build_context_menu(channels->item(1), window));
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.last()->text(), _t("context_choose_guide"));
    QCOMPARE(actions.last()->text(), QStringLiteral("Choose guide channel…"));
    // The main window opens the dialog from the request: answer it by choosing "No guide".
    QTimer::singleShot(0, this, [] {
        auto* dialog = qobject_cast<GuideChannelDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTest::mouseClick(dialog->btn_no_guide, Qt::LeftButton);
    });
    actions.last()->trigger();
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().value<ChannelRecord>().name, QStringLiteral("Local News"));
    QVERIFY(epg_manager::guide_choice(QString(), QStringLiteral("Local News"))->no_guide());
}

void TestGuideChoice::coverage_line_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("text");
    QTest::newRow("en") << "en" << "Guide: 1,001 of 1,200 channels";
    QTest::newRow("vi") << "vi" << "Lịch phát sóng: 1.001 / 1.200 kênh";
    QTest::newRow("cn") << "cn" << "节目指南：1,001 / 1,200 个频道";
}

// The guide panel says how many listed channels have a guide, with the numbers written as
// the interface language writes them; it follows a choice made by hand. The line holds only
// its own colour over the panel's background.
void TestGuideChoice::coverage_line()
{
    QFETCH(QString, lang);
    QFETCH(QString, text);
    i18n::CURRENT_LANG = lang;
    window->retranslate_ui();
    small_guide();
    ChannelList list;
    for (int i = 0; i < 1200; ++i) {
        ChannelRecord c;
        c.name = QStringLiteral("Channel %1").arg(i);
        c.url = QStringLiteral("http://127.0.0.1:9/%1").arg(i);
        c.tvg_id = i <= 1000 ? QStringLiteral("vtv1.vn") : QString();
        list.append(c);
    }
    show_channels(list);
    window->toggle_epg_panel();
    QLabel* line = window->guide_panel()->coverage_label();
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), text, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 10000);

    // One more channel with a guide by hand.
    QVERIFY(epg_manager::set_guide_choice(QString(), QStringLiteral("Channel 1100"), epg_manager::GuideChoice{"cnn.us"}));
    epg_manager::detail::match_ahead();
    QTRY_VERIFY_WITH_TIMEOUT(line->text().contains(lang == u"vi" ? QStringLiteral("1.002") : QStringLiteral("1,002")),
                             30000);

    // Still: two captures alike; every pixel the background or a blend of it and cyan.
    const QImage first = screen_area(line);
    QImage second;
    QTRY_VERIFY_WITH_TIMEOUT((second = screen_area(line)) == first, 10000);
    QHash<QRgb, int> counts;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            ++counts[first.pixel(x, y)];
    QRgb bg = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(bg))
            bg = it.key();
    const QColor back(bg);
    const QColor cyan(0x00, 0xe5, 0xff);
    int text_pixels = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor c(it.key());
        if (c == back)
            continue;
        // The share of cyan, from the channel that differs most; the others must agree.
        const double t = double(c.blue() - back.blue()) / (cyan.blue() - back.blue());
        auto off = [&](int have, int from, int to) { return std::abs(have - (from + t * (to - from))); };
        QVERIFY2(t > -0.05 && t < 1.05 && off(c.red(), back.red(), cyan.red()) < 24
                     && off(c.green(), back.green(), cyan.green()) < 24,
                 qPrintable(QStringLiteral("pixel %1 is no blend of the background and the line's colour")
                                .arg(c.name())));
        text_pixels += it.value();
    }
    QVERIFY(text_pixels > 30);
    i18n::CURRENT_LANG = QStringLiteral("en");
}

// The settings dialog offers every known guide address with its offset in hours; saving
// stores the offsets (none for 0) and the window shows the guide moved at once.
void TestGuideChoice::settings_offset_row()
{
    const QString a = QStringLiteral("http://127.0.0.1:1/a.xml");
    const QString b = QStringLiteral("http://127.0.0.1:1/b.xml?username=joe&password=secret");
    AppConfig config = config_manager::load_config();
    config["playlists"][0]["epg_url"] = (a + QStringLiteral(" , ") + b).toStdString();
    config["epg_offsets"] = AppConfig::object();
    config["epg_offsets"][a.toStdString()] = 1.5;
    QVERIFY(config_manager::save_config(config));
    epg_manager::reload_guide_settings();
    const qint64 now = now_s();
    QVERIFY(guide->write_cache("cache_0.xml", xmltv(run_of("guide.b", now - 3 * 3600 - 900, 14, "B"))));
    QVERIFY(guide->write_cache("cache_0.source", b.toUtf8()));
    QVERIFY(epg_manager::load_epg_cache());
    ChannelRecord channel;
    channel.tvg_id = QStringLiteral("guide.b");
    channel.name = QStringLiteral("B");
    QCOMPARE(epg_manager::get_current_program(channel.tvg_id, channel.name)->title, QStringLiteral("B 6"));

    SettingsDialog dialog(window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.guide_offset_address->count(), 2);
    // The guide in memory came from b, so it comes first; credentials are not shown.
    QCOMPARE(dialog.guide_offset_address->itemData(0).toString(), b);
    QVERIFY(!dialog.guide_offset_address->itemText(0).contains(QStringLiteral("secret")));
    QCOMPARE(dialog.guide_offset_address->itemData(1).toString(), a);
    QCOMPARE(dialog.guide_offset_hours->value(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(screen_area(&dialog) == screen_area(&dialog), 10000);
    const QImage shown_before = screen_area(dialog.guide_offset_hours);
    dialog.guide_offset_address->setCurrentIndex(1);
    QCOMPARE(dialog.guide_offset_hours->value(), 1.5);
    dialog.guide_offset_hours->setValue(0);
    dialog.guide_offset_address->setCurrentIndex(0);
    dialog.guide_offset_hours->setValue(-2);
    QVERIFY(dialog.rect().contains(
        QRect(dialog.guide_offset_hours->mapTo(&dialog, QPoint(0, 0)), dialog.guide_offset_hours->size())));
    if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(screen_area(dialog.guide_offset_hours) != shown_before, 10000);
        screen_area(&dialog).save(QDir(dir).filePath(QStringLiteral("settings_guide_offset.png")));
    }
    QSignalSpy saved(&dialog, &SettingsDialog::settings_saved);
    connect(&dialog, &SettingsDialog::settings_saved, window, &V9XIPTVPlayer::apply_settings);
    dialog.save_settings();
    QCOMPARE(saved.size(), 1);

    const AppConfig stored = config_manager::load_config();
    QCOMPARE(stored["epg_offsets"].size(), std::size_t(1));
    QCOMPARE(stored["epg_offsets"][b.toStdString()].get<double>(), -2.0);
    // Two hours earlier: the programme four slots later is on air.
    QCOMPARE(epg_manager::get_current_program(channel.tvg_id, channel.name)->title, QStringLiteral("B 10"));
}

void TestGuideChoice::match_reason_data()
{
    QTest::addColumn<QString>("tvg_id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("current");  // the dialog's line
    QTest::addColumn<QString>("row");      // the row's programme line
    QTest::addColumn<QSize>("size");
    QTest::newRow("by tvg-id") << "hbo.us" << "Cinema" << false << "Now: hbo.us — by tvg-id" << "Movie Night"
                               << QSize(1400, 800);
    QTest::newRow("by name") << "" << "VTV1 HD" << false << "Now: vtv1.vn — by name" << "Thời sự"
                             << QSize(1920, 1080);
    QTest::newRow("by similar name 1400x800") << "" << "Fox News" << false << "Now: fox.us — by similar name"
                                              << "≈ Evening Report" << QSize(1400, 800);
    QTest::newRow("by similar name 1920x1080") << "" << "Fox News" << false << "Now: fox.us — by similar name"
                                               << "≈ Evening Report" << QSize(1920, 1080);
    QTest::newRow("chosen by you") << "" << "Fox News" << true << "Now: vtv1.vn — chosen by you" << "Thời sự"
                                   << QSize(1400, 800);
}

// Why a channel has its guide: the dialog, opened from the row by a real right click and a
// click on the menu entry, names the reason (a similar name in a warning colour), and the
// row marks a programme line that comes from a similar name.
void TestGuideChoice::match_reason()
{
    QFETCH(QString, tvg_id);
    QFETCH(QString, name);
    QFETCH(bool, chosen);
    QFETCH(QString, current);
    QFETCH(QString, row);
    QFETCH(QSize, size);
    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0, "xdotool is not installed");
    small_guide();
    {
        Db db(guide->db_file());
        QVERIFY(db.insert("fox.us", now_s() - 300, now_s() + 1800, "Evening Report"));
        QVERIFY(db.exec("INSERT INTO guide_channels VALUES ('fox.us', 'Fox News Channel')"));
    }
    QVERIFY(epg_manager::detail::publish_snapshot());
    if (chosen)
        QVERIFY(epg_manager::set_guide_choice(tvg_id, name, epg_manager::GuideChoice{QStringLiteral("vtv1.vn")}));
    ChannelList list;
    for (const auto& [id, n] : {std::pair{tvg_id, name}, std::pair{QString(), QStringLiteral("Local News")}}) {
        ChannelRecord c;
        c.tvg_id = id;
        c.name = n;
        c.url = QStringLiteral("http://127.0.0.1:9/") + n;
        list.append(c);
    }
    window->setWindowState(Qt::WindowNoState);
    window->resize(size);
    show_channels(list);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            ChannelItemWidget* w = window->channel_browser()->visible_widgets().value(list.first().url);
            return w && w->epg_title() == row && w->isVisible();
        }(),
        30000);
    // The list on screen has settled: two pictures of it are the same.
    QTRY_VERIFY_WITH_TIMEOUT(screen_area(window->channel_browser()->channel_list())
                                 == screen_area(window->channel_browser()->channel_list()),
                             10000);
    const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
    capture(window, QStringLiteral("guide_reason_rows_") + QString(QTest::currentDataTag()).section(u' ', 0, 2).replace(u' ', u'_') + suffix);

    // A right click on the row, as a user does.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QListWidget* channels = window->channel_browser()->channel_list();
    const QPoint at = channels->viewport()->mapToGlobal(channels->visualItemRect(channels->item(0)).center());
    auto xdo = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };
    // The menu and the dialog run their own loops: they are answered from a timer, as a
    // user would, with a click on the menu entry and Escape in the dialog.
    QString entry_text, seen;
    bool amber = false, grey_only = true;
    int step = 0;
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (step == 0) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || menu->actions().isEmpty())
                return;
            QAction* entry = menu->actions().last();
            entry_text = entry->text();
            const QPoint on_entry = menu->mapToGlobal(menu->actionGeometry(entry).center());
            step = 1;
            xdo({"mousemove", QString::number(on_entry.x()), QString::number(on_entry.y()), "click", "1"});
            return;
        }
        auto* dialog = qobject_cast<GuideChannelDialog*>(QApplication::activeModalWidget());
        if (step != 1 || !dialog || !dialog->isVisible() || !dialog->isActiveWindow())
            return;
        const QImage first = screen_area(dialog);
        if (first != screen_area(dialog))
            return;  // not drawn to the end yet
        seen = dialog->lbl_current->text();
        capture(dialog, QStringLiteral("guide_reason_dialog_")
                            + QString(QTest::currentDataTag()).section(u' ', 0, 2).replace(u' ', u'_') + suffix);
        // The reason line holds its own colour: amber for a similar name, grey otherwise.
        const QImage line = screen_area(dialog->lbl_current);
        for (int y = 0; y < line.height(); ++y) {
            for (int x = 0; x < line.width(); ++x) {
                const QColor c(line.pixel(x, y));
                if (c.red() > 180 && c.green() > 120 && c.blue() < 120 && c.red() - c.blue() > 100)
                    amber = true;
                if (qAbs(c.red() - c.blue()) > 40)
                    grey_only = false;
            }
        }
        step = 2;
        xdo({"key", "Escape"});
    });
    poll.start();
    QVERIFY(xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(step == 2 && !QApplication::activeModalWidget() && !QApplication::activePopupWidget(),
                             30000);
    poll.stop();
    QCOMPARE(entry_text, _t("context_choose_guide"));
    QCOMPARE(seen, current);
    const bool doubtful = current.endsWith(QStringLiteral("by similar name"));
    QCOMPARE(amber, doubtful);
    QCOMPARE(grey_only, !doubtful);
    // Escape changed nothing.
    QCOMPARE(bool(epg_manager::guide_choice(tvg_id, name)), chosen);
}

void TestGuideChoice::captures_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1400x800") << QSize(1400, 800);
    QTest::newRow("1920x1080") << QSize(1920, 1080);
}

// The states this feature touches, at both window sizes: the list with the panel and its
// coverage line, the context menu open over it, the dialog, and the panel closed again.
void TestGuideChoice::captures()
{
    QFETCH(QSize, size);
    small_guide();
    ChannelList list;
    for (const char* name : {"VTV1 HD", "HBO", "CNN International", "Local News"}) {
        ChannelRecord c;
        c.name = QString::fromUtf8(name);
        c.url = QStringLiteral("http://127.0.0.1:9/") + c.name;
        list.append(c);
    }
    window->setWindowState(Qt::WindowNoState);
    window->resize(size);
    show_channels(list);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), size, 10000);
    window->toggle_epg_panel();
    QLabel* line = window->guide_panel()->coverage_label();
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("Guide: 3 of 4 channels"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), 10000);
    // The rows carry their programme lines once the whole list has been matched.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            ChannelItemWidget* row =
                window->channel_browser()->visible_widgets().value(QStringLiteral("http://127.0.0.1:9/HBO"));
            return row && row->epg_title() == QStringLiteral("Movie Night");
        }(),
        30000);
    const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
    capture(window, "guide_coverage" + suffix);

    QListWidget* channels = window->channel_browser()->channel_list();
    std::unique_ptr<QMenu> menu(window->channel_browser()->build_context_menu(channels->item(1), window));
    menu->popup(channels->viewport()->mapToGlobal(channels->visualItemRect(channels->item(1)).center()));
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
    QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
    capture(window, "guide_context_menu" + suffix);
    if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty())
        screen_area(menu.get()).save(QDir(dir).filePath("guide_context_menu_only" + suffix + ".png"));
    menu->close();

    GuideChannelDialog dialog(list.at(1), window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(screen_area(&dialog) == screen_area(&dialog), 10000);
    capture(&dialog, "guide_dialog" + suffix);
    const QImage unfiltered = screen_area(&dialog);
    QTest::keyClicks(dialog.search, QStringLiteral("hbo"));
    QTRY_VERIFY_WITH_TIMEOUT(screen_area(&dialog) != unfiltered, 10000);
    capture(&dialog, "guide_dialog_search" + suffix);
    // The dialog is drawn in its own dark colours: its top edge holds no light pixel.
    const QImage top = screen_area(&dialog).copy(0, 0, dialog.width(), 12);
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            QVERIFY(QColor(top.pixel(x, y)).lightness() < 40);
    dialog.reject();

    window->toggle_epg_panel();
    QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), 10000);
    capture(window, "guide_panel_closed" + suffix);
}

QTEST_MAIN(TestGuideChoice)
#include "test_guide_choice.moc"
