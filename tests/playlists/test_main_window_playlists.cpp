// The main window's playlist operations, offscreen, loading from a local server and files.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "http_server.h"
#include "net/masking.h"
#include "vod/vod_browser.h"
#include "playlists/playlist_download_worker.h"
#include "stdout_capture.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using i18n::_t;
using testsupport::TestHttpServer;

namespace {

// Items come back in index order, so comparing against a list checks the order of the entries as
// well as their texts.
QStringList combo_items(QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QStringList list_texts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Builds one channel per entry of `groups`, so a repeated group gives several channels. The
// counter is raised in the name line and reused in the address line: {"b", "A"} gives "Kênh Số 1"
// in b at /1.ts and "Kênh Số 2" in A at /2.ts. The accented name lets a test see how search names
// are folded. A custom `header` must be passed without its line end, which is added here.
QByteArray playlist(const QStringList& groups, const QByteArray& header = "#EXTM3U")
{
    QByteArray out = header + '\n';
    int i = 0;
    for (const QString& g : groups) {
        out += "#EXTINF:-1 group-title=\"" + g.toUtf8() + "\",Kênh Số " + QByteArray::number(++i) + '\n';
        out += "http://127.0.0.1:9/" + QByteArray::number(i) + ".ts\n";
    }
    return out;
}

// JSON fixtures written with apostrophes for readability.
QByteArray j(const char* text)
{
    // Every apostrophe becomes a double quote, so a fixture cannot hold an apostrophe inside a
    // value.
    return QByteArray(text).replace('\'', '"');
}

}  // namespace

// Drives a real main window through playlist loads and checks what its channel browser, film and
// series browser, console output and saved configuration show afterwards. Qt Test runs init() and
// cleanup() around each test function and each data row, so every case has its own server, window
// and freshly saved default configuration, while the program directory is shared by the whole run.
// Loads finish asynchronously: a test starts one, then waits with the QTRY macros, which keep the
// event loop turning, before it reads the results.
class TestMainWindowPlaylists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, so none runs without a usable
        // program directory.
        QVERIFY(dir.isValid());
        // This and the settings below must be in place before init() constructs the first window.
        qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
        app::set_program_dir(dir.path());
        i18n::CURRENT_LANG = QStringLiteral("vi");
        browser::init_logo_manager();
    }

    // Saving the defaults again also undoes what an earlier test wrote to the configuration, such
    // as added playlist records or another active address.
    void init()
    {
        server = std::make_unique<TestHttpServer>();
        // No guide download may leave this machine: the configured guide is switched off.
        AppConfig config = config_manager::default_config();
        config["epg_url"] = "";
        config_manager::save_config(config);
        window = new V9XIPTVPlayer;
        // Ends any load the new window may already have under way, so that playlist_loading() and
        // the channel list reflect only loads the test itself starts.
        window->_stop_playlist_worker_and_wait();
        window->show();
    }

    // The window goes first and the server last, so the server still exists while the window shuts
    // down. Qt Test also calls this after a failed test, which is why the tests do no cleanup of
    // their own on failure.
    void cleanup()
    {
        window->close();
        delete window;
        window = nullptr;
        server.reset();
    }

    void load_fills_list_groups_and_starts_guide()
    {
        // Five entries with "b" twice and one empty group: five channels are expected, but "b"
        // must appear once in the group selector.
        server->serve_bytes("/list.m3u", playlist({"b", "A", "a", "b", ""}, "#EXTM3U url-tvg=\"" + server->url("/guide.xml").toUtf8() + "\""),
                            "audio/x-mpegurl; charset=utf-8");
        server->serve_bytes("/guide.xml", "<tv></tv>", "text/xml");
        const QString source = server->url(QStringLiteral("/list.m3u"));

        StdoutCapture capture;
        window->load_playlist(source);
        // Checked straight after the call, with no event loop turn in between: load_playlist()
        // itself must put up the loading texts before it returns.
        QCOMPARE(list_texts(window->channel_browser()->channel_list()), QStringList{_t("loading_playlist")});
        QCOMPARE(window->channel_browser()->search_bar()->placeholderText(), _t("loading_playlist_placeholder"));
        // Loading until the result has been taken in, however fast the worker's thread ends.
        QVERIFY(window->playlist_loading());
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);

        QCOMPARE(window->channel_browser()->channels().size(), 5);
        // The search name is lower case and stripped of accents: "Kênh Số 1" becomes "kenh so 1".
        QCOMPARE(window->channel_browser()->channels().front().search_name, QStringLiteral("kenh so 1"));
        QCOMPARE(window->channel_browser()->search_bar()->placeholderText(), _t("search_placeholder"));
        // The group entry "" of the playlist reads as "Default" (no quoted value). Groups
        // are in the interface language's order, ignoring case ("A" came before "a").
        QCOMPARE(combo_items(window->channel_browser()->category_selector()), (QStringList{_t("all_categories"), "A", "a", "b", "Default"}));
        QCOMPARE(window->channel_browser()->category_selector()->currentIndex(), 0);
        QVERIFY(!window->playlist_worker_running());
        const QStringList lines = capture.lines();
        QVERIFY2(lines.contains("[+] Found EPG URL: " + server->url("/guide.xml") + ". Starting background update."),
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("[+] Loaded 5 channels from " + source), qPrintable(lines.join('\n')));
    }

    void empty_playlist_keeps_groups()
    {
        // This playlist is loaded by file path, unlike the first one, which comes from the server.
        // Closing the file flushes the header to disk before the loader reads it.
        QFile header_only(dir.filePath(QStringLiteral("empty.m3u")));
        QVERIFY(header_only.open(QIODevice::WriteOnly));
        header_only.write("#EXTM3U\n");
        header_only.close();
        server->serve_bytes("/list.m3u", playlist({"News"}));

        window->load_playlist(server->url(QStringLiteral("/list.m3u")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        const QStringList groups = combo_items(window->channel_browser()->category_selector());
        QCOMPARE(groups, (QStringList{_t("all_categories"), "News"}));

        // Capturing starts only after the good load, so the exact comparison below covers the
        // output of the empty load alone.
        StdoutCapture capture;
        window->load_playlist(header_only.fileName());
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QVERIFY(window->channel_browser()->channels().isEmpty());
        QCOMPARE(list_texts(window->channel_browser()->channel_list()), QStringList{_t("empty_playlist_error")});
        // The channels are gone and the list shows a message, yet the selector still holds the
        // groups of the previous playlist.
        QCOMPARE(combo_items(window->channel_browser()->category_selector()), groups);
        QCOMPARE(capture.lines(), QStringList{"[-] Could not load playlist: " + header_only.fileName()});
    }

    // A newer load supersedes a running one: the earlier result never reaches the window,
    // and the earlier worker goes away once its thread has ended.
    void newer_load_supersedes_running_one()
    {
        // The body is sent in pieces of 16 bytes, 100 ms apart. At roughly 200 bytes that takes
        // over a second, long enough for the second load to start in the middle of it.
        server->serve_slow("/slow.m3u", playlist({"Old", "Old", "Old"}), 16, 100);
        server->serve_bytes("/fast.m3u", playlist({"New"}));
        window->load_playlist(server->url(QStringLiteral("/slow.m3u")));
        // QPointer turns null when the worker is deleted, which is how the test can later see that
        // it is gone without touching a dangling pointer.
        QPointer<PlaylistDownloadWorker> first = window->playlist_loader();
        // Waits until the request has reached the server, so the load being replaced is really in
        // progress and not merely queued.
        QTRY_VERIFY_WITH_TIMEOUT(server->request_count("/slow.m3u") == 1, 20000);

        window->load_playlist(server->url(QStringLiteral("/fast.m3u")));
        QVERIFY(window->playlist_loader() != first.data());
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
        // Gives a late result of the old worker time to be delivered. If it got through, there
        // would be three "Old" channels instead of one "New".
        QTest::qWait(300);
        QCOMPARE(window->channel_browser()->channels().size(), 1);
        QCOMPARE(window->channel_browser()->channels().front().group, QStringLiteral("New"));
    }

    void failure_shows_error_and_keeps_channels()
    {
        server->serve_bytes("/list.m3u", playlist({"News", "Sport"}));
        window->load_playlist(server->url(QStringLiteral("/list.m3u")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);

        StdoutCapture capture;
        // The failure handler is called directly, so the error text is known exactly and no
        // failing server is needed. The text carries an account address to check the masking of
        // the console line.
        window->on_playlist_failed(QStringLiteral("boom at http://h/get.php?username=u1&password=p1"));
        QCOMPARE(window->channel_browser()->channels().size(), 2);
        QCOMPARE(window->channel_browser()->search_bar()->placeholderText(), _t("search_placeholder"));
        // The widget and the data differ here on purpose: the list has a single row with the
        // error, while channels() still holds the two loaded before.
        QCOMPARE(list_texts(window->channel_browser()->channel_list()).size(), 1);
        QVERIFY(list_texts(window->channel_browser()->channel_list()).front().contains(QLatin1String("boom")));
        QCOMPARE(capture.lines(),
                 QStringList{"[-] Playlist load worker error: boom at http://h/get.php?username=******&password=******"});
    }

    // Loads the same account in its two address shapes, as query parameters and as path segments.
    // One capture spans both loads, so a name or password printed by either one fails the test.
    void console_lines_hide_account_credentials()
    {
        const QByteArray m3u = playlist({"News"});
        server->serve_bytes("/get.php", m3u);  // no API here: falls back to M3U
        server->serve_bytes("/acct_user/acct_pass", m3u);
        StdoutCapture capture;
        window->load_playlist(server->url(QStringLiteral("/get.php?username=acct_user&password=acct_pass&output=ts")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QCOMPARE(window->channel_browser()->channels().size(), 1);
        window->load_playlist(server->url(QStringLiteral("/acct_user/acct_pass")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QCOMPARE(window->channel_browser()->channels().size(), 1);
        // Shaped like an account, but its API did not answer: no films or series.
        QVERIFY(!window->vod_browser()->available());
        QVERIFY(window->vod_browser()->button(vod::Kind::Films)->isHidden());
        const QString text = capture.text();
        // Shows that the loads did print their addresses, without which the absence of the
        // credentials would prove nothing.
        QVERIFY2(text.contains(QLatin1String("[+] Loaded 1 channels from ")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("acct_user")) && !text.contains(QLatin1String("acct_pass")),
                 qPrintable(text));
    }

    // A playlist file in a folder of a web server ("/lists/tv.m3u") is no Xtream account:
    // no API request, no films or series, nothing of its address masked. Every guide its
    // header names is downloaded, and the record's own guides (the form's field) add to them.
    void m3u_address_in_a_folder_data()
    {
        // The column name must match the variable in QFETCH, which looks the value up by that
        // name.
        QTest::addColumn<QString>("path");
        QTest::newRow("lists/tv.m3u") << "/lists/tv.m3u";
        QTest::newRow("iptv/index.m3u") << "/iptv/index.m3u";
        QTest::newRow("x/list.M3U8") << "/x/list.M3U8";
    }
    void m3u_address_in_a_folder()
    {
        QFETCH(QString, path);
        QStringList guides;
        // The order matters, as the list is used by index below: 0 to 2 are a, b and c for the
        // playlist header, 3 and 4 are the two form addresses.
        for (const char* name : {"/g/a.xml", "/g/b.xml", "/g/c.xml", "/g/form1.xml", "/g/form2.xml"}) {
            server->serve_bytes(name, "<tv></tv>", "text/xml");
            guides << server->url(QString::fromLatin1(name));
        }
        // Two attributes name guides: the first holds two addresses parted by a comma and a space,
        // the second holds guides[2], which is not part of the merged list expected below.
        const QByteArray header = "#EXTM3U x-tvg-url=\"" + guides[0].toUtf8() + ", " + guides[1].toUtf8() + "\" url-tvg=\""
                                  + guides[2].toUtf8() + "\"";
        server->serve_bytes(path.toUtf8(), playlist({"News", "Sport"}, header), "audio/x-mpegurl");
        const QString source = server->url(path);
        AppConfig config = config_manager::load_config();
        AppConfig record = AppConfig::object();
        record["name"] = "Folder list";
        record["url"] = source.toStdString();
        record["is_local"] = false;
        // The form's field: two more guides, one of them named by the playlist too.
        record["epg_url"] = (guides[3] + QStringLiteral(" ,") + guides[0] + u',' + guides[4]).toStdString();
        // The record is found because its url equals the active address. Both must be saved before
        // on_active_playlist_changed(), which reads the configuration anew.
        config["playlists"].push_back(record);
        config["active_playlist_url"] = source.toStdString();
        config_manager::save_config(config);

        StdoutCapture capture;
        window->on_active_playlist_changed();
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QCOMPARE(window->channel_browser()->channels().size(), 2);
        // No request to the account API shows that the folder and file name were not taken for a
        // user name and password.
        QCOMPARE(server->request_count("/player_api.php"), 0);
        QVERIFY(!window->vod_browser()->available());
        QVERIFY(window->vod_browser()->button(vod::Kind::Films)->isHidden());
        QVERIFY(window->vod_browser()->button(vod::Kind::Series)->isHidden());
        QCOMPARE(net::mask_credentials(source), source);
        QCOMPARE(net::mask_credentials(QStringLiteral("playlist.m3u")), QStringLiteral("playlist.m3u"));
        // The header's first value only (two addresses) plus the form's two new ones.
        const QString merged = QStringList{guides[0], guides[1], guides[3], guides[4]}.join(u',');
        QTRY_VERIFY_WITH_TIMEOUT(capture.lines().contains("[+] Found EPG URL: " + merged + ". Starting background update."),
                                 20000);
        // a.xml is named by both the header and the record, yet is requested once, because the
        // merged list drops the repeat.
        for (const char* name : {"/g/a.xml", "/g/b.xml", "/g/form1.xml", "/g/form2.xml"})
            QTRY_COMPARE_WITH_TIMEOUT(server->request_count(name), 1, 30000);
        const QString text = capture.text();
        QVERIFY2(!text.contains(QLatin1String("Detected Xtream")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("******")), qPrintable(text));
        // Ends the guide workers here, so none is still running when cleanup() takes down the
        // window and the server.
        window->_stop_epg_workers_and_wait();
    }

    // Switching playlists ends the guide update of the one left: its download is cut (the
    // server sees the connection closed long before the guide was sent) and the new
    // playlist's guide loads at once instead of waiting for it.
    void switching_playlist_stops_old_guide_update()
    {
        // Local to the test, so it is destroyed on return, before cleanup() deletes the window.
        // The guide workers are therefore stopped before the test ends.
        TestHttpServer old_server;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Formats an XMLTV time. The fixed +0000 offset is right only because `now` is in UTC.
        const auto stamp = [](const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")).toUtf8() + " +0000"; };
        QByteArray old_guide = "<tv><channel id=\"old.ch\"><display-name>Old</display-name></channel>";
        // Fills at least 2 MiB with one-minute programmes laid end to end: number 0 runs from now
        // to now + 60 s, number 1 from there to now + 120 s. Divided by 600, that makes pieces of
        // about 3.5 kB, and 600 pieces at 100 ms each take 60 seconds.
        for (int i = 0; old_guide.size() < 2 * 1024 * 1024; ++i)
            old_guide += "<programme start=\"" + stamp(now.addSecs(i * 60)) + "\" stop=\"" + stamp(now.addSecs(i * 60 + 60))
                         + "\" channel=\"old.ch\"><title>Old " + QByteArray::number(i) + "</title></programme>";
        old_guide += "</tv>";
        // About a minute to send it all.
        old_server.serve_slow("/old.xml", old_guide, int(old_guide.size() / 600), 100, "text/xml");
        // The programme began ten minutes ago and ends in fifty, so it is on air while the test
        // runs.
        server->serve_bytes("/new.xml",
                            "<tv><programme start=\"" + stamp(now.addSecs(-600)) + "\" stop=\"" + stamp(now.addSecs(3000))
                                + "\" channel=\"new.ch\"><title>New show</title></programme></tv>",
                            "text/xml");
        server->serve_bytes("/old.m3u", playlist({"Old"}, "#EXTM3U x-tvg-url=\"" + old_server.url("/old.xml").toUtf8() + "\""));
        server->serve_bytes("/new.m3u", playlist({"New"}, "#EXTM3U x-tvg-url=\"" + server->url("/new.xml").toUtf8() + "\""));

        StdoutCapture capture;
        window->load_playlist(server->url(QStringLiteral("/old.m3u")));
        // The switch must come while the old guide is being sent, so the test first waits for its
        // connection to open.
        QTRY_COMPARE_WITH_TIMEOUT(old_server.open_connections("/old.xml"), 1, 20000);
        window->load_playlist(server->url(QStringLiteral("/new.m3u")));
        // The 15 second limit is far below the minute a full transfer takes, so a closed
        // connection means the download was cut and did not simply finish.
        QTRY_COMPARE_WITH_TIMEOUT(old_server.open_connections("/old.xml"), 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!epg_manager::get_schedule(QStringLiteral("new.ch"), QString()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(capture.lines().contains("[+] EPG loaded successfully, updating active channel info."),
                                 20000);
        // With the workers ended, no further guide line can be printed between here and the counts
        // below.
        window->_stop_epg_workers_and_wait();
        const QStringList lines = capture.lines();
        QCOMPARE(lines.count("[+] EPG loaded successfully, updating active channel info."), 1);
        // Cutting the old update is not to be reported as a failed download.
        QVERIFY2(!lines.contains("[-] EPG download or parse failed."), qPrintable(lines.join('\n')));
        QCOMPARE(old_server.request_count("/old.xml"), 1);
        // Nothing of the partly received guide may have reached the schedule, looked up by id and
        // name.
        QVERIFY(epg_manager::get_schedule(QStringLiteral("old.ch"), QStringLiteral("Old")).isEmpty());
    }

    void active_guide_address_data()
    {
        QTest::addColumn<QByteArray>("config");  // JSON merged over the defaults
        QTest::addColumn<QString>("expected");
        // Three addresses compete: "ea" belongs to a record that is not active, "cfg" is the
        // general key, and "eb" wins as the active record's own.
        QTest::newRow("record of the active playlist")
            << j("{'active_playlist_url':'b','epg_url':'cfg','playlists':[{'url':'a','epg_url':'ea'},{'url':'b','epg_url':'eb'}]}")
            << "eb";
        // An empty address does not end the search: the first record matches but is passed over
        // for the next one with the same url.
        QTest::newRow("first matching record with an address")
            << j("{'active_playlist_url':'b','playlists':[{'url':'b','epg_url':''},{'url':'b','epg_url':'second'}]}")
            << "second";
        QTest::newRow("record without address, config key")
            << j("{'active_playlist_url':'b','epg_url':'cfg','playlists':[{'url':'b'}]}") << "cfg";
        // A key that is present but empty counts as an answer, so the result is empty and not the
        // built-in address.
        QTest::newRow("empty config key switches the guide off")
            << j("{'active_playlist_url':'x','epg_url':'','playlists':[]}") << "";
        // Without an active address the lookup works with an empty one, which equals the url of
        // the blank record, so "blank" is chosen before "cfg".
        QTest::newRow("no active playlist matches empty url record")
            << j("{'playlists':[{'url':'','epg_url':'blank'}],'epg_url':'cfg'}") << "blank";
    }
    void active_guide_address()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        const AppConfig doc = AppConfig::parse(config.constBegin(), config.constEnd());
        // The window's configuration with the row merged over it.
        AppConfig merged = window->current_config();
        // Merging can only add or replace keys. A row without this key would otherwise keep the
        // window's value, and the last row needs it absent.
        if (!doc.contains("active_playlist_url"))
            merged.erase("active_playlist_url");
        // Only top-level keys are merged, so a row's playlists array replaces the window's array
        // as a whole.
        for (const auto& [key, value] : doc.items())
            merged[key] = value;
        QCOMPARE(V9XIPTVPlayer::guide_address_of(merged), expected);
    }

    void built_in_guide_address_is_last_fallback()
    {
        AppConfig merged = window->current_config();
        // The key is removed and not set to "", since an empty value would switch the guide off.
        // With the records cleared too, only the built-in address is left.
        merged.erase("epg_url");
        merged["playlists"] = AppConfig::array();
        QVERIFY(V9XIPTVPlayer::guide_address_of(merged).startsWith(QLatin1String("http")));
    }

    // The file is changed behind the window's back, after it was constructed. The new address must
    // show in current_config() as soon as the call returns, before the load it starts has
    // finished.
    void active_playlist_changed_rereads_configuration()
    {
        server->serve_bytes("/other.m3u", playlist({"X", "Y"}));
        AppConfig config = config_manager::load_config();
        config["active_playlist_url"] = server->url(QStringLiteral("/other.m3u")).toStdString();
        config_manager::save_config(config);
        window->on_active_playlist_changed();
        QCOMPARE(config_manager::json_text(window->current_config(), "active_playlist_url"), server->url(QStringLiteral("/other.m3u")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->playlist_loading(), 20000);
        QCOMPARE(window->channel_browser()->channels().size(), 2);
    }

private:
    // Lives as long as the test object, and its folder is removed from disk with it.
    QTemporaryDir dir;
    // Owned by the test: created in init(), deleted in cleanup(), and valid only between the two.
    V9XIPTVPlayer* window = nullptr;
    std::unique_ptr<TestHttpServer> server;
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestMainWindowPlaylists)
#include "test_main_window_playlists.moc"
