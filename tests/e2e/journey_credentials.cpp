// Credential audit: an Xtream Codes account whose user name and password hold characters
// that must be encoded in addresses, typed into the playlist manager, used through every
// step that prints an address (channel and guide loads, playback, favourites, reload, lost
// streams). The account still works everywhere, and no piece of either credential ever
// reaches standard output or standard error.

#include "e2e_support.h"
#include "test_env.h"
#include "manager_steps.h"
#include "media.h"
#include "xtream_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

const QString kUser = QStringLiteral("zq7&uzrk");
const QString kPassword = QStringLiteral("Xp9&qsv+c#wjt!");
// Pieces of the credentials that never occur in the program's own texts.
const QStringList kPieces = {QStringLiteral("zq7"), QStringLiteral("uzrk"), QStringLiteral("Xp9"),
                             QStringLiteral("qsv"), QStringLiteral("wjt")};

}  // namespace

class JourneyCredentials : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void credentials_never_printed()
    {
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        const QString media = testsupport::media_file(testsupport::Media::VideoTs, 180);
        QVERIFY2(!media.isEmpty(), qPrintable(testsupport::media_error()));
        XtreamFixture fx(kUser, kPassword, media);
        QTemporaryDir dir;
        QVERIFY(install_program(dir.path()));

        PlayerProcess run;
        QVERIFY(run.start(dir.path()));
        QVERIFY(run.wait_window() != 0);
        QVERIFY(run.wait_line(QStringLiteral("[-] Could not load playlist: playlist.m3u")) >= 0);
        const QString failed = add_xtream_account(run, dir.path(), QStringLiteral("Odd Account"), fx.host(), kUser,
                                                  kPassword, QStringLiteral("cred-"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QJsonObject stored = read_config(dir.path()).object().value(QStringLiteral("playlists")).toArray().last().toObject();
        QCOMPARE(stored.value(QStringLiteral("xtream")).toObject().value(QStringLiteral("password")).toString(), kPassword);

        // The account works: channels, guide, no request with wrong credentials.
        QVERIFY2(run.wait_line(QStringLiteral("[+] Loaded 5 channels via Xtream Codes JSON API."), 30000) >= 0,
                 qPrintable(run.out()));
        QVERIFY2(run.wait_line(QStringLiteral("[+] EPG loaded successfully"), 60000) >= 0, qPrintable(run.out()));
        QCOMPARE(fx.rejected_logins(), 0);
        const QRect win = run.geometry();
        QImage image;
        QVERIFY(wait_until([&] {
            image = grab(win);
            return guide_rows(image).size() == 5;
        }, 45000));
        const QPoint first_row = win.topLeft() + QPoint(kSidebarWidth + 60, middle(guide_rows(image).first()));

        // Playback through the /live/ address.
        click(first_row);
        QVERIFY2(wait_until([&] { return fx.stream_requests(1) >= 1; }, 30000), qPrintable(run.out()));
        QVERIFY2(wait_until([&] {
            image = grab(win);
            return looks_like_video(image, video_area(image));
        }, 45000), "no picture");
        QCOMPARE(fx.rejected_logins(), 0);

        // Favourite added and removed through the row's context menu (its first entry).
        const QString masked_live = fx.host() + QStringLiteral("/live/******/******/");
        int from = run.line_count();
        click(first_row, 3);
        QTest::qWait(400);
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QVERIFY2(run.wait_line(QStringLiteral("[+] Added Zeta News One to favorites."), 30000, from) >= 0, qPrintable(run.out()));
        click(first_row, 3);
        QTest::qWait(400);
        keys({QStringLiteral("Down"), QStringLiteral("Return")});
        QVERIFY2(run.wait_line(QStringLiteral("[-] Removed stream ") + masked_live + QStringLiteral("1.ts from favorites."),
                               30000, from) >= 0,
                 qPrintable(run.out()));

        // Reload, then the stream dies and comes back.
        focus(run.window());
        from = run.line_count();
        keys({QStringLiteral("F5")});
        QVERIFY2(run.wait_line(QStringLiteral("[*] Reloading active player 0: ") + masked_live + QStringLiteral("1.ts"), 30000,
                               from) >= 0,
                 qPrintable(run.out()));
        fx.server.kill_route("/live/*");
        QVERIFY2(run.wait_line(QStringLiteral("Reconnect attempt 1/3 for ") + masked_live + QStringLiteral("1.ts"), 60000, from)
                     >= 0,
                 qPrintable(run.out()));
        fx.server.revive_route("/live/*");
        QVERIFY2(wait_until([&] {
            image = grab(win);
            return looks_like_video(image, video_area(image));
        }, 45000), qPrintable(run.out()));

        QCOMPARE(run.terminate(), 0);
        const QString out = run.out();
        const QString err = run.err();
        keep_text(out, QStringLiteral("cred-stdout"));
        keep_text(err, QStringLiteral("cred-stderr"));
        QVERIFY(out.contains(QStringLiteral("username=******&password=******")));
        for (const QString& piece : kPieces) {
            for (const QString& text : {out, err}) {
                const qsizetype at = text.indexOf(piece);
                QVERIFY2(at < 0, qPrintable(QStringLiteral("'%1' printed: ...%2...")
                                                .arg(piece, text.mid(std::max<qsizetype>(0, at - 100), 200))));
            }
        }
        QCOMPARE(fx.rejected_logins(), 0);
        qInfo("journey took %lld ms", static_cast<long long>(clock.elapsed()));
    }
};

QTEST_MAIN(JourneyCredentials)
#include "journey_credentials.moc"
