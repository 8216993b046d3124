// Choosing a channel with real libmpv screens in a real X11 window: which record plays,
// the header, the history, and the copy action's clipboard.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "http_server.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/icons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using testsupport::TestHttpServer;

namespace {

ChannelRecord rec(const QString& name, const QString& url, const QString& ua = {}, const QString& referer = {})
{
    ChannelRecord r;
    r.name = name;
    r.url = url;
    r.edit_details().user_agent = ua;
    r.edit_details().referer = referer;
    return r;
}

}  // namespace

class TestChannelActivation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void favourite_plays_playlist_record();
    void history_entry_from_other_playlist();
    void live_record_with_agent_plays_itself();
    void copy_link();

private:
    QTemporaryDir dir;
    TestHttpServer server;
    V9XIPTVPlayer* window = nullptr;
    MpvWidget* active() { return window->screen_grid()->active_screen(); }
    void select_row(int row);
};

void TestChannelActivation::initTestCase()
{
    QVERIFY(dir.isValid());
    app::set_program_dir(dir.path());
    i18n::CURRENT_LANG = QStringLiteral("vi");
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    browser::init_logo_manager();
    server.serve_status("/missing.ts", 404);
}

void TestChannelActivation::init()
{
    QFile::remove(config_manager::config_path());
    window = new V9XIPTVPlayer;
    window->_stop_playlist_worker_and_wait();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(active());
    QVERIFY(active()->has_instance());
}

void TestChannelActivation::cleanup()
{
    window->close();
    delete window;
    window = nullptr;
}

void TestChannelActivation::select_row(int row)
{
    QListWidgetItem* item = window->channel_browser()->channel_list()->item(row);
    QVERIFY(item);
    window->channel_browser()->channel_list()->setCurrentItem(item);
    window->on_channel_selected(item);
}

void TestChannelActivation::favourite_plays_playlist_record()
{
    const QString url = server.url("/missing.ts?stream=1");
    window->channel_browser()->set_channels({rec("Other", server.url("/missing.ts?stream=0")),
                        rec("Playlist Name", url, "Agent/2.0", "http://127.0.0.1/ref")});
    QVERIFY(config_manager::add_favorite("My Favourite", url));
    window->switch_view("favorites");
    select_row(0);

    QCOMPARE(active()->current_channel, window->channel_browser()->channels()[1]);
    QCOMPARE(active()->current_channel.details().user_agent, QString("Agent/2.0"));
    QCOMPARE(window->header_title()->text(), QString::fromUtf8("[Màn 1] - My Favourite"));
    QCOMPARE(window->screen_grid()->controls().play->text(), QString(icons::pause));
    const AppConfig cfg = config_manager::load_config();
    QCOMPARE(QString::fromStdString(cfg["history"][0]["name"].get<std::string>()), QString("My Favourite"));
    QCOMPARE(QString::fromStdString(cfg["history"][0]["url"].get<std::string>()), url);
}

void TestChannelActivation::history_entry_from_other_playlist()
{
    const QString url = server.url("/missing.ts?elsewhere=1");
    window->channel_browser()->set_channels({rec("Loaded", server.url("/missing.ts?stream=0"), "UA")});
    config_manager::add_history("From before", url);
    window->switch_view("history");
    window->select_active_screen(0);
    select_row(0);
    QCOMPARE(active()->current_url, url);
    QCOMPARE(active()->current_channel.name, QString("From before"));
    QVERIFY(active()->current_channel.details().user_agent.isEmpty());
    QCOMPARE(window->header_title()->text(), QString::fromUtf8("[Màn 1] - From before"));
}

void TestChannelActivation::live_record_with_agent_plays_itself()
{
    const QString url = server.url("/missing.ts?shared=1");
    window->channel_browser()->set_channels({rec("Plain", url), rec("With agent", url, "Agent/9")});
    window->switch_view("live");
    select_row(1);
    QCOMPARE(active()->current_channel.name, QString("With agent"));
    QCOMPARE(active()->current_channel.details().user_agent, QString("Agent/9"));
    // Without its own agent the playlist's first record for the address is played.
    select_row(0);
    QCOMPARE(active()->current_channel, window->channel_browser()->channels()[0]);
}

void TestChannelActivation::copy_link()
{
    const QString url = server.url("/missing.ts?copy=1&x=y");
    window->copy_channel_url(url);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), url);
}

QTEST_MAIN(TestChannelActivation)
#include "tst_channel_activation.moc"
