// The playlist manager tells each Xtream Codes account's state as its server gives it: the
// expiry date and connections of a working account in green, an expired or refused one in
// red. Opened from the sidebar with a real click on the real program.

#include "e2e_support.h"
#include "http_server.h"
#include "manager_steps.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

bool is_fine(QRgb c)  // #9ccc65 text, anti-aliased on the dark rows
{
    // The pure colour (156, 204, 101) passes. The upper limit on red shuts out white text, the
    // limit on blue greys.
    return qGreen(c) > 150 && qRed(c) > 110 && qRed(c) < 180 && qBlue(c) < 120;
}

bool is_warning(QRgb c)  // #ff5252 text
{
    // The pure colour (255, 82, 82) passes. Green must stay below 110 here and above 150 in
    // is_fine, so no pixel counts as both.
    return qRed(c) > 200 && qGreen(c) < 110 && qBlue(c) < 110;
}

}  // namespace

// Sets up one local playlist and three accounts with different server answers, then reads the
// states from the colours in the manager's picture, since the test can't look inside the other
// process.
class JourneyAccountStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void manager_shows_each_accounts_state_data()
    {
        QTest::addColumn<QSize>("size");  // of the main window
        QTest::newRow("1400x800") << QSize(1400, 800);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }

    void manager_shows_each_accounts_state()
    {
        QFETCH(QSize, size);
        testsupport::TestHttpServer server;
        QVERIFY(server.is_listening());
        // The answers are keyed by user name. The second account still authenticates but is marked
        // expired, while the third is refused outright, so both ways to a red line are covered.
        const QHash<QString, QByteArray> answers = {
            {QStringLiteral("fine"),
             R"({"user_info":{"auth":1,"status":"Active","exp_date":"4102488000","active_cons":"1","max_connections":"2"}})"},
            {QStringLiteral("old"),
             R"({"user_info":{"auth":1,"status":"Expired","exp_date":"1600000000","active_cons":"0","max_connections":"1"}})"},
            {QStringLiteral("wrong"), R"({"user_info":{"auth":0}})"},
        };
        server.route("/player_api.php", [answers](const testsupport::RecordedRequest& r) {
            testsupport::TestResponse response;
            response.content_type = "application/json";
            // An unknown user name would get an empty body.
            response.body = answers.value(r.query_value(QStringLiteral("username")));
            return response;
        });

        QTemporaryDir dir;
        QVERIFY(install_program(dir.path()));
        const QString list = dir.filePath(QStringLiteral("local.m3u"));
        QVERIFY(write_file(list, "#EXTM3U\n#EXTINF:-1,Quiet One\nhttp://127.0.0.1:9/one.ts\n"));
        QJsonArray playlists{QJsonObject{{QStringLiteral("name"), QStringLiteral("Local")},
                                         {QStringLiteral("url"), list},
                                         {QStringLiteral("is_local"), true}}};
        for (const QString& user : {QStringLiteral("fine"), QStringLiteral("old"), QStringLiteral("wrong")}) {
            // The host is the server's root address with its trailing slash cut off by chopped(1).
            playlists.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("Account ") + user},
                {QStringLiteral("url"), server.url(QStringLiteral("/get.php?username=%1&password=p&output=ts").arg(user))},
                {QStringLiteral("is_local"), false},
                {QStringLiteral("xtream"), QJsonObject{{QStringLiteral("host"), server.url(QStringLiteral("/")).chopped(1)},
                                                       {QStringLiteral("username"), user},
                                                       {QStringLiteral("password"), QStringLiteral("p")}}}});
        }
        // The active playlist is the local one, so the channel line awaited below does not depend
        // on the account servers.
        const QJsonObject config{{QStringLiteral("playlists"), playlists}, {QStringLiteral("active_playlist_url"), list}};
        QVERIFY(write_file(dir.filePath(QStringLiteral("config.json")), QJsonDocument(config).toJson()));

        // Declared after the folder and the server, so it is destroyed before them and a failed
        // check ends the program first.
        PlayerProcess run;
        QVERIFY(run.start(dir.path()));
        QVERIFY(run.wait_window() != 0);
        QVERIFY2(run.wait_line(QStringLiteral("[+] Loaded 1 channels from")) >= 0, qPrintable(run.out()));
        xdotool({QStringLiteral("windowsize"), QString::number(run.window()), QString::number(size.width()),
                 QString::number(size.height())});
        xdotool({QStringLiteral("windowmove"), QString::number(run.window()), QStringLiteral("0"), QStringLiteral("0")});
        // Resizing and moving take effect asynchronously; the click position below is computed
        // from the settled geometry.
        QVERIFY(wait_until([&] { return run.geometry() == QRect(QPoint(0, 0), size); }, 20000));
        quint64 manager = 0;
        // A click that brings no manager window within 15 seconds is repeated, up to three tries
        // in all.
        for (int attempt = 0; attempt < 3 && !manager; ++attempt) {
            const QRect win = run.geometry();
            // In the 1400 x 800 window at the origin this clicks (35, 625), in the 1920 x 1080 one
            // (35, 905).
            click(win.topLeft() + QPoint(kOpenButtonX, win.height() - kOpenButtonFromBottom));
            manager = wait_for_window(kManagerTitle, 15000);
        }
        QVERIFY2(manager, qPrintable(run.out()));
        const QRect area = window_geometry(manager);

        // One green line (the working account) above two red ones (expired, refused).
        QImage shot;
        // The list below the search field (whose caret blinks).
        const QRect rows(20, 120, area.width() * 3 / 5, area.height() - 190);
        // The states appear once the server's answers are in, hence the polling. The picture that
        // passed stays in shot for the checks that follow.
        QVERIFY2(wait_until([&] {
            shot = grab(area);
            return bands(shot, rows, is_fine, 3).size() == 1 && bands(shot, rows, is_warning, 3).size() == 2;
        }, 30000), qPrintable(run.out()));
        const auto fine = bands(shot, rows, is_fine, 3);
        const auto warnings = bands(shot, rows, is_warning, 3);
        // Holds because the working account was added to the configuration before the other two.
        QVERIFY(fine.first().second < warnings.first().first);
        // Each status line sits in its own row, 68 pixels apart.
        QVERIFY(qAbs((warnings.at(1).first - warnings.at(0).first) - 68) <= 2);
        // One request per account: the local playlist asks for none, and none is asked for twice.
        QCOMPARE(server.request_count("/player_api.php"), 3);
        // The size in the name keeps the second data row from overwriting the pictures of the
        // first.
        const QString tag = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        keep_shot(shot, QStringLiteral("account-status-manager") + tag);
        keep_shot(grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("account-status-screen") + tag);
        // Settled: the rows change no more.
        QVERIFY(wait_until([&] {
            // Each picture is compared with the one before it, so two in a row, about half a
            // second apart, must agree.
            const QImage again = grab(area);
            const bool same = again.copy(rows) == shot.copy(rows);
            shot = again;
            return same;
        }, 10000, 500));

        // The key goes to whichever window has the focus, so the manager must have it first.
        focus(manager);
        keys({QStringLiteral("Escape")});
        QVERIFY(wait_window_gone(manager));
        // Demands that the program outlives its manager window and then leaves normally on
        // SIGTERM; a crash (-2) or no exit in time (-1) fails.
        QCOMPARE(run.terminate(), 0);
    }
};

// Creates the application object that grabbing the screen and running the event loop in qWait
// depend on.
QTEST_MAIN(JourneyAccountStatus)
#include "journey_account_status.moc"
