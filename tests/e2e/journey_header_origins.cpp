// A playlist channel with a cookie and keys whose stream address redirects to another
// server: the real executable plays it, in its real window clicked like a user does, and
// the other server never sees the cookie or the keys (only the user agent).

#include "e2e_support.h"
#include "local_fixture.h"
#include "media.h"
#include "test_env.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

// Serves a two-entry playlist from one local server, redirects the first entry's stream path to a
// second server, and clicks that entry in the running program. Once video shows in the window, the
// requests recorded by both servers are compared: the first must have received the cookie and both
// keys every time, the second the user agent alone. The redirect, the list and config.json are all
// in place before the program starts.
class JourneyHeaderOrigins : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cookies_stay_with_the_channel_server()
    {
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        const QString media = testsupport::media_file(testsupport::Media::VideoTs, 60);
        QVERIFY2(!media.isEmpty(), qPrintable(testsupport::media_error()));
        LocalPlaylist fx;
        fx.serve(media, 60, 2);
        // The first channel's address sends the player on to another origin.
        testsupport::TestHttpServer other;
        // The stream goes out in chunks with a delay between them, both worked out from the media
        // file and its 60 second length, instead of in one burst.
        const testsupport::Pacing pacing = testsupport::real_time_pacing(media, 60, 1.5);
        testsupport::TestResponse stream;
        stream.content_type = "video/mp2t";
        stream.file_path = media;
        stream.chunk_size = pacing.chunk_size;
        stream.chunk_delay_ms = pacing.delay_ms;
        other.route("/moved/1.ts", stream);
        // The target is the absolute address of the other server, so following it changes origin
        // while the playlist still names only the first server.
        fx.server.redirect(fx.stream_path(1), other.url(QStringLiteral("/moved/1.ts")).toUtf8());
        QString m3u = QStringLiteral("#EXTM3U\n");
        for (int n = 1; n <= 2; ++n) {
            m3u += QStringLiteral("#EXTINF:-1 tvg-id=\"local.%1\" group-title=\"Local\",Local %2\n")
                       .arg(n)
                       .arg(n == 1 ? QStringLiteral("One") : QStringLiteral("Two"));
            // The header lines stand between the first #EXTINF line and its address, so they
            // belong to that entry alone. The user agent is given separately from the cookie and
            // keys because it is the one value expected to survive the redirect.
            if (n == 1)
                m3u += QStringLiteral("#EXTVLCOPT:http-user-agent=Journey/1.0\n"
                                      "#EXTHTTP:{\"Cookie\":\"session=s3cret\",\"Authorization\":\"Bearer t0ken\","
                                      "\"X-Api-Key\":\"k3y\"}\n");
            m3u += fx.server.url(QString::fromLatin1(fx.stream_path(n))) + QLatin1Char('\n');
        }
        fx.server.serve_text("/list.m3u", m3u, "audio/x-mpegurl");

        QTemporaryDir dir;
        QVERIFY(install_program(dir.path()));
        QVERIFY(write_file(dir.filePath(QStringLiteral("config.json")), fx.config_json()));
        PlayerProcess run;
        QVERIFY(run.start(dir.path()));
        QVERIFY(run.wait_window() != 0);
        QVERIFY2(run.wait_line(QStringLiteral("[+] EPG loaded successfully")) >= 0, qPrintable(run.out()));
        const QRect win = run.geometry();
        QImage image;
        // The lambda stores each grab in image, so the picture that passed the two-row test is the
        // same one used to find the row to click.
        QVERIFY2(wait_until([&] {
            image = grab(win);
            return guide_rows(image).size() == 2;
        }, 45000), qPrintable(run.out()));

        // Row positions are relative to the grabbed window, so the window's corner is added to get
        // a screen position.
        click(win.topLeft() + QPoint(kSidebarWidth + 60, middle(guide_rows(image).first())));
        QVERIFY2(wait_until([&] { return other.request_count("/moved/1.ts") >= 1; }, 30000), qPrintable(run.out()));
        // The result is kept first because a failing QVERIFY2 returns at once, and the screenshot
        // is wanted in both cases.
        const bool playing = wait_until([&] {
            image = grab(win);
            return looks_like_video(image, video_area(image));
        }, 45000);
        keep_shot(image, QStringLiteral("header-origins-playing"));
        QVERIFY2(playing, qPrintable(run.out()));

        const auto first = fx.server.requests(fx.stream_path(1));
        // Without this check an empty request list would let the loop below pass without comparing
        // anything.
        QVERIFY(!first.isEmpty());
        for (const auto& r : first) {
            QCOMPARE(r.header("Cookie"), QByteArray("session=s3cret"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer t0ken"));
            QCOMPARE(r.header("X-Api-Key"), QByteArray("k3y"));
        }
        // This list can't be empty, as a request for the moved stream was already awaited before
        // the picture check.
        for (const auto& r : other.requests()) {
            QCOMPARE(r.header("User-Agent"), QByteArray("Journey/1.0"));
            QVERIFY2(r.header("Cookie").isEmpty() && r.header("Authorization").isEmpty() && r.header("X-Api-Key").isEmpty(),
                     r.header("Cookie").constData());
        }
        // The closing time is only printed; the test itself demands just exit code 0.
        QElapsedTimer closing;
        closing.start();
        QCOMPARE(run.terminate(), 0);
        qInfo("closed in %lld ms while the relayed channel played", static_cast<long long>(closing.elapsed()));
    }
};

QTEST_MAIN(JourneyHeaderOrigins)
#include "journey_header_origins.moc"
