// The stream's server dies while a channel plays: the real executable reports the lost
// stream and its reconnection attempts, and once the server is back the picture moves again.

#include "e2e_support.h"
#include "test_env.h"
#include "local_fixture.h"
#include "media.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

// Plays the first of two local channels, cuts its route on the server, waits for the program to
// announce a reconnect, then restores the route and requires both a new request and a changing
// picture. The console position and request count noted along the way keep earlier events from
// passing as the loss or the recovery. The closing checks read the whole output, so the limit on
// attempts covers the entire run.
class JourneyStreamRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void server_dies_and_comes_back()
    {
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        const QString media = testsupport::media_file(testsupport::Media::VideoTs, 180);
        QVERIFY2(!media.isEmpty(), qPrintable(testsupport::media_error()));
        LocalPlaylist fx;
        fx.serve(media, 180, 2);
        QTemporaryDir dir;
        QVERIFY(install_program(dir.path()));
        QVERIFY(write_file(dir.filePath(QStringLiteral("config.json")), fx.config_json()));

        PlayerProcess run;
        QVERIFY(run.start(dir.path()));
        QVERIFY(run.wait_window() != 0);
        QVERIFY2(run.wait_line(QStringLiteral("[+] EPG loaded successfully")) >= 0, qPrintable(run.out()));
        const QRect win = run.geometry();
        QImage image;
        const bool listed = wait_until([&] {
            image = grab(win);
            return guide_rows(image).size() == 2;
        }, 45000);
        // The screenshot is saved before the check that may end the test. A failed one gets the
        // current milliseconds in its name, so repeated failures don't overwrite each other.
        keep_shot(image, listed ? QStringLiteral("recovery-01-list")
                                : QStringLiteral("recovery-01-list-failed-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        QVERIFY2(listed, qPrintable(QStringLiteral("rows with a programme: %1\n%2").arg(guide_rows(image).size()).arg(run.out())));

        // Play the first channel.
        click(win.topLeft() + QPoint(kSidebarWidth + 60, middle(guide_rows(image).first())));
        // The same path is used to count requests, to cut the route and to restore it, so the
        // second channel's route is left alone.
        const QByteArray path = fx.stream_path(1);
        QVERIFY(wait_until([&] { return fx.server.request_count(path) >= 1; }, 30000));
        QVERIFY2(wait_until([&] {
            image = grab(win);
            return looks_like_video(image, video_area(image));
        }, 45000), "no picture");
        // Let the player run a while, then the server dies mid-stream.
        QTest::qWait(3000);
        // Noted before the route is cut: taken afterwards, it could already lie past the line
        // announcing the loss, and the wait would miss it.
        const int from = run.line_count();
        fx.server.kill_route(path);
        const QString lost = QStringLiteral("[*] Stream lost. Reconnect attempt 1/3 for %1").arg(fx.server.url(QString::fromLatin1(path)));
        QVERIFY2(run.wait_line(lost, 60000, from) >= 0, qPrintable(run.out()));
        keep_shot(grab(win), QStringLiteral("recovery-02-lost"));

        // The server comes back: a later attempt gets the stream and the picture moves again.
        const int requests = fx.server.request_count(path);
        // The count was read just before this, so if it was 2, the wait below needs a third
        // request. That alone doesn't prove playback, which is why the picture is checked next.
        fx.server.revive_route(path);
        QVERIFY2(wait_until([&] { return fx.server.request_count(path) > requests; }, 30000), qPrintable(run.out()));
        QImage first, second;
        // A frozen last frame would still look like video, so two grabs 500 ms apart must also
        // differ by a share above 0.01 within the video area. Otherwise the pair is taken again
        // until the time runs out.
        const bool moving = wait_until([&] {
            first = grab(win);
            QTest::qWait(500);
            second = grab(win);
            return looks_like_video(second, video_area(second)) && changed_share(first, second, video_area(second)) > 0.01;
        }, 45000);
        keep_shot(second, QStringLiteral("recovery-03-back"));
        QVERIFY2(moving, qPrintable(run.out()));
        // It keeps playing: no further attempt, no give-up.
        QTest::qWait(2500);
        const QString out = run.out();
        QVERIFY2(!out.contains(QStringLiteral("[-] Playback timeout")), qPrintable(out));
        // Counted over all output: 1, 2 or 3 announcements pass, while none or a fourth fails.
        const int attempts = out.count(QStringLiteral("[*] Stream lost. Reconnect attempt"));
        QVERIFY2(attempts >= 1 && attempts <= 3, qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("Reconnect attempt 4/")));

        // The output was copied before this, so lines printed while closing don't affect the
        // checks above.
        QCOMPARE(run.terminate(), 0);
        qInfo("journey took %lld ms", static_cast<long long>(clock.elapsed()));
    }
};

QTEST_MAIN(JourneyStreamRecovery)
#include "journey_stream_recovery.moc"
