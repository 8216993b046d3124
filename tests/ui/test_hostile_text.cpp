// Text from a playlist, a guide or the configuration is never markup. A channel named
// <img src="FIFO"> once made the GUI thread open that file (and block on it for good); here
// the real window loads such a playlist and guide from disk and a local server, shows
// them in the rows, the header, the schedule, the playlist manager and a tooltip, and
// nothing opens the FIFO.

#include "http_server.h"
#include "stdout_capture.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "app/paths.h"
#include "browser/channel_item_widget.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "playlists/playlist_manager_dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using testsupport::TestHttpServer;

namespace {

// Watches a FIFO for a reader: opening its write end without blocking succeeds only while
// someone has it open for reading. A reader found is let go at once (it reads an end of
// file), so a fault shows as a failed check rather than a hung test.
class FifoWatch {
public:
    explicit FifoWatch(const QString& path) : path_(path.toLocal8Bit())
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened.store(true);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoWatch()
    {
        stop_.store(true);
        thread_.join();
    }
    std::atomic<bool> opened{false};

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

QString xmltv_time(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(" +0000");
}

// Every label of `root` that shows hostile text must show it as plain text.
int check_labels(QWidget* root, const QString& marker)
{
    int seen = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().contains(marker))
            continue;
        ++seen;
        if (label->textFormat() != Qt::PlainText)
            qWarning("label %s shows '%s' with text format %d", qPrintable(label->objectName()),
                     qPrintable(label->text()), int(label->textFormat()));
        if (label->textFormat() != Qt::PlainText)
            return -1;
    }
    return seen;
}

}  // namespace

class TestHostileText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outside_text_is_never_markup_data();
    void outside_text_is_never_markup();
};

void TestHostileText::initTestCase()
{
    qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
    i18n::CURRENT_LANG = QStringLiteral("en");
}

void TestHostileText::outside_text_is_never_markup_data()
{
    // Markup that Qt would act on as rich text; "FIFO" stands for the path of a FIFO.
    QTest::addColumn<QString>("markup");
    QTest::newRow("image from a FIFO") << QStringLiteral("<img src=\"FIFO\">");
    QTest::newRow("image as file url") << QStringLiteral("<img src=\"file://FIFO\">");
    QTest::newRow("font and bold") << QStringLiteral("<font size=7><b>big</b></font>");
    QTest::newRow("link") << QStringLiteral("<a href=\"file://FIFO\">link</a>");
}

void TestHostileText::outside_text_is_never_markup()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
    QVERIFY(epg_manager::init_db());
    browser::init_logo_manager();
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    markup.replace(QStringLiteral("FIFO"), fifo);
    const QString name = markup + QStringLiteral(" zero");
    const QString title = markup + QStringLiteral(" news");

    // The guide: one programme on air for the channel, its title the hostile text.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString guide = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>"
                                         "<channel id=\"h1\"><display-name>H1</display-name></channel>"
                                         "<programme start=\"%1\" stop=\"%2\" channel=\"h1\"><title>%3</title></programme>"
                                         "</tv>\n")
                              .arg(xmltv_time(now.addSecs(-3600)), xmltv_time(now.addSecs(3600)), title.toHtmlEscaped());
    TestHttpServer server;
    server.serve_bytes("/guide.xml", guide.toUtf8(), "application/xml");
    const QString playlist = dir.filePath(QStringLiteral("hostile.m3u"));
    {
        QFile f(playlist);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#EXTM3U url-tvg=\"%1\"\n#EXTINF:-1 tvg-id=\"h1\" group-title=\"%2\",%3\nhttp://127.0.0.1:9/a.ts\n")
                    .arg(server.url(QStringLiteral("/guide.xml")), markup, name)
                    .toUtf8());
    }
    AppConfig config = config_manager::default_config();
    config["active_playlist_url"] = config_manager::to_std(playlist);
    config["playlists"] = AppConfig::array({{{"name", config_manager::to_std(name)},
                                             {"url", config_manager::to_std(playlist)},
                                             {"is_local", true},
                                             {"epg_url", ""}}});
    QVERIFY(config_manager::save_config(config));

    FifoWatch watch(fifo);
    StdoutCapture out;
    V9XIPTVPlayer window;
    window.resize(1400, 800);
    window.show();
    // The playlist loads, the guide arrives and the rows are rebuilt with the title.
    QTRY_VERIFY_WITH_TIMEOUT(out.text().contains(QStringLiteral("[+] EPG loaded successfully")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(window.channel_browser()->filtered_channels().size(), 1, 10000);
    QListWidgetItem* item = window.channel_browser()->channel_list()->item(0);
    QVERIFY(item);
    auto* row = qobject_cast<ChannelItemWidget*>(window.channel_browser()->channel_list()->itemWidget(item));
    QVERIFY(row);
    QTRY_COMPARE_WITH_TIMEOUT(row->epg_title(), title, 10000);
    QCOMPARE(row->name(), name);

    // Chosen: header title, now-playing line and the schedule of the opened panel.
    window.channel_browser()->channel_list()->setCurrentItem(item);
    window.on_channel_selected(item);
    window.toggle_epg_panel();
    QVERIFY(window.header_title()->text().endsWith(name));
    QVERIFY(window.header_now_playing()->text().endsWith(title));
    QCOMPARE(window.guide_panel()->schedule_list()->count(), 1);
    QVERIFY(window.guide_panel()->schedule_list()->item(0)->text().endsWith(title));

    // Tooltips with the text, on a widget and on a list item, shown the way a hover shows
    // them: the escaped text, wrapped so that it is not read as markup.
    item->setToolTip(title);
    const QPoint on_item = window.channel_browser()->channel_list()->visualItemRect(item).center();
    for (const auto& [target, pos, text] : {std::tuple<QWidget*, QPoint, QString>{row, row->name_rect().center(), name},
                                           {window.channel_browser()->channel_list()->viewport(), on_item, title}}) {
        QHelpEvent hover(QEvent::ToolTip, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &hover);
        const QString expected = Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
        QLabel* tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                    tip = qobject_cast<QLabel*>(w);
            }
            return tip != nullptr && tip->text() == expected;
        }(), 10000);
        QVERIFY(tip->grab().width() > 0);
    }

    // Everything painted, then checked: every label with the text shows it plainly.
    const QPixmap shot = window.grab();
    QVERIFY2(!watch.opened.load(), "the FIFO was opened");
    QCOMPARE(check_labels(&window, markup), 2);  // header, now playing
    // The row paints its name and title as text: drawn whole or cut with "…", never read
    // as markup.
    for (const auto& [whole, shown] : {std::pair{name, row->shown_name()}, std::pair{title, row->shown_epg_title()}})
        QVERIFY(shown == whole || (shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1))));

    // The playlist manager lists the playlist under its hostile name.
    PlaylistManagerDialog manager(&window);
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    const QPixmap manager_shot = manager.grab();
    QVERIFY(!shot.isNull() && !manager_shot.isNull());
    if (const QString keep = qEnvironmentVariable("V9X_E2E_SHOTS"); !keep.isEmpty()) {
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        shot.save(keep + QStringLiteral("/hostile-window-") + tag + QStringLiteral(".png"));
        manager_shot.save(keep + QStringLiteral("/hostile-manager-") + tag + QStringLiteral(".png"));
    }
    QCOMPARE(check_labels(&manager, markup), 1);
    QVERIFY2(!watch.opened.load(), "the FIFO was opened");
    manager.close();
    window.close();
}

QTEST_MAIN(TestHostileText)
#include "test_hostile_text.moc"
