// Account credentials never reach the console, whatever characters they hold: a table of
// hostile passwords through a full Xtream load with its guide download (the real window
// and workers against a local server), and through playback, reconnection and failure of
// a player screen.

#include "http_server.h"
#include "stdout_capture.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "playlists/xtream.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// An Xtream server for one account: a one-channel stream list, a guide that is missing
// (so that both guide lines print) and dead streams.
void serve_account(TestHttpServer& server, const QString& user, const QString& password)
{
    server.route("/player_api.php", [user, password](const RecordedRequest& req) {
        TestResponse r;
        r.content_type = "application/json";
        if (req.query_value(QStringLiteral("username")) != user || req.query_value(QStringLiteral("password")) != password) {
            r.status = 401;
            return r;
        }
        r.body = req.query_value(QStringLiteral("action")) == QLatin1String("get_live_streams")
            ? QByteArray(R"([{"stream_id":1,"name":"One","category_id":"1"}])")
            : QByteArray(R"([{"category_id":"1","category_name":"News"}])");
        return r;
    });
    server.serve_status("/xmltv.php", 404);
    // A busy server: the screen retries it (a 404 would be given up at once), and its
    // reconnection lines carry the address.
    server.serve_status("/live/*", 503);
}

// The console text must not hold any part of the secret that is not the program's own.
QString leak(const QString& text, const QString& tag)
{
    const qsizetype at = text.indexOf(tag);
    return at < 0 ? QString() : text.mid(std::max<qsizetype>(0, at - 80), 160);
}

// A text unique to the row and the test function, found nowhere in the program's output.
QString row_tag(const char* prefix)
{
    return QString::fromLatin1(prefix) + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())) % 100000)
        + QStringLiteral("q");
}

}  // namespace

class TestConsoleMasking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void xtream_load_and_guide_data();
    void xtream_load_and_guide();
    void playback_reconnection_and_failure_data();
    void playback_reconnection_and_failure();
};

void TestConsoleMasking::initTestCase()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
}

static void hostile_passwords()
{
    // "%1" is a tag unique to the row and the test function: the text searched for.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("typed_raw");  // an old configuration: the address as typed
    QTest::newRow("apostrophe") << "u'%1" << "p'%1" << true;
    QTest::newRow("double quote") << "u\"%1" << "p\"%1" << true;
    QTest::newRow("angle brackets") << "<%1>" << "<p>%1<" << true;
    QTest::newRow("ends with full stop") << "%1u." << "%1." << true;
    QTest::newRow("query characters") << "u&%1" << "p&q#r+%1 x" << false;
    QTest::newRow("slashes") << "u/%1" << "../%1/?" << false;
}

void TestConsoleMasking::xtream_load_and_guide_data() { hostile_passwords(); }

void TestConsoleMasking::xtream_load_and_guide()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, typed_raw);
    const QString tag = row_tag("Lk");
    user = user.arg(tag);
    password = password.arg(tag);

    qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
    QTemporaryDir dir;
    app::set_program_dir(dir.path());
    QVERIFY(epg_manager::init_db());
    browser::init_logo_manager();
    TestHttpServer server;
    serve_account(server, user, password);
    QString host = server.url(QStringLiteral("/"));
    host.chop(1);
    const QString source = typed_raw
        ? host + QStringLiteral("/get.php?username=%1&password=%2&output=ts").arg(user, password)
        : host + QStringLiteral("/get.php?username=%1&password=%2&output=ts")
                     .arg(xtream::encode_query_value(user), xtream::encode_query_value(password));
    AppConfig config = config_manager::default_config();
    config["active_playlist_url"] = config_manager::to_std(source);
    config["epg_url"] = "";
    QVERIFY(config_manager::save_config(config));

    StdoutCapture out;
    {
        V9XIPTVPlayer window;
        QTRY_VERIFY_WITH_TIMEOUT(out.text().contains(QStringLiteral("[-] EPG download or parse failed.")), 60000);
        window.close();
    }
    const QString text = out.text();
    // The account worked, and every line that names an address printed.
    QVERIFY2(text.contains(QStringLiteral("[+] Loaded 1 channels via Xtream Codes JSON API.")), qPrintable(text));
    for (const QString& line :
         {QStringLiteral("[+] Found EPG URL: %1/xmltv.php?username=******&password=******. Starting background update.").arg(host),
          QStringLiteral("[*] Downloading EPG (1/1) from %1/xmltv.php?username=******&password=******...").arg(host),
          QStringLiteral("[-] Failed downloading EPG from %1/xmltv.php?username=******&password=******").arg(host),
          QStringLiteral("[+] Loaded 1 channels from %1/get.php?username=******&password=******&output=ts").arg(host)})
        QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral("\nnot in:\n") + text));
    QVERIFY2(leak(text, tag).isEmpty(), qPrintable(leak(text, tag)));
}

void TestConsoleMasking::playback_reconnection_and_failure_data() { hostile_passwords(); }

void TestConsoleMasking::playback_reconnection_and_failure()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // A tag of its own: these secrets were never made known to the masking, as for a stream
    // played from the history of a playlist that is not loaded.
    const QString tag = row_tag("Pb");
    user = user.arg(tag);
    password = password.arg(tag);

    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("V9X_LIBMPV");
    QString error;
    QVERIFY2(player::load_libmpv(&error), qPrintable(error));
    TestHttpServer server;
    serve_account(server, user, password);
    QString host = server.url(QStringLiteral("/"));
    host.chop(1);
    ChannelRecord channel;
    channel.name = QStringLiteral("One");
    channel.url = xtream::stream_url(xtream::Account{host, user, password}, QStringLiteral("1"));
    channel.remote = true;

    StdoutCapture out;
    MpvWidget screen;
    QVERIFY(screen.has_instance());
    screen.play(channel);
    const QString masked = host + QStringLiteral("/live/******/******/1.ts");
    QTRY_VERIFY_WITH_TIMEOUT(out.text().contains(QStringLiteral("[*] Stream lost. Reconnect attempt 1/3 for ") + masked), 30000);
    screen.on_loading_timeout();
    QVERIFY(out.text().contains(QStringLiteral("[-] Playback timeout for ") + masked));
    const QString text = out.text();
    QVERIFY2(leak(text, tag).isEmpty(), qPrintable(leak(text, tag)));
}

QTEST_MAIN(TestConsoleMasking)
#include "test_console_masking.moc"
