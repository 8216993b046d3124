// A whole user journey through the real executable under Xvfb, driven with real X input:
// first start, an Xtream Codes account added in the playlist manager, channels grouped and
// the guide shown, playback in one and then four screens, a recording and a screenshot,
// a restart that brings the session back idle, and an audit of everything the program
// printed for the account's credentials.

#include "e2e_support.h"
#include "manager_steps.h"
#include "media.h"
#include "test_env.h"
#include "xtream_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUrl>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace e2e;

namespace {

const QString kUser = QStringLiteral("zq7user");
const QString kPassword = QStringLiteral("Xp9secret!");

}  // namespace

class JourneyXtream : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<XtreamFixture> fx_;
    std::unique_ptr<PlayerProcess> run_;
    QString all_out_;  // stdout of every run so far
    QString all_err_;  // stderr of every run so far
    QElapsedTimer clock_;

    QRect win() const { return run_->geometry(); }
    QPoint at(int x, int y) const { return win().topLeft() + QPoint(x, y); }
    QImage shot(const QString& name)
    {
        const QImage image = grab(win());
        keep_shot(image, name);
        return image;
    }

    // Ends the current run, by SIGTERM or as by the window's close button, and keeps all it
    // printed; the exit code must be 0.
    void finish_run(bool by_close_request = false)
    {
        int code = -3;
        if (by_close_request) {
            QVERIFY(request_close(run_->window()));
            code = run_->wait_exit(60000);
        } else {
            code = run_->terminate();
        }
        all_out_ += run_->out();
        all_err_ += run_->err();
        keep_text(all_out_, QStringLiteral("stdout"));
        keep_text(all_err_, QStringLiteral("stderr"));
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit code %1\n%2").arg(code).arg(run_->out())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        clock_.start();
        QVERIFY2(QFile::exists(testenv::player_exe()), "player executable not built");
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        QVERIFY(dir_.isValid());
        const QString media = testsupport::media_file(testsupport::Media::VideoTs, 180);
        QVERIFY2(!media.isEmpty(), qPrintable(testsupport::media_error()));
        fx_ = std::make_unique<XtreamFixture>(kUser, kPassword, media);
        QVERIFY(fx_->server.is_listening());
        QVERIFY(install_program(dir_.path()));
    }

    // First start in an empty folder: defaults written, the empty-playlist row.
    void first_start_writes_defaults()
    {
        run_ = std::make_unique<PlayerProcess>();
        QVERIFY(run_->start(dir_.path()));
        QVERIFY2(run_->wait_window(60000) != 0, qPrintable(run_->out() + run_->err()));
        // Nothing beside the executable names a playlist: the default one cannot load.
        QVERIFY2(run_->wait_line(QStringLiteral("[-] Could not load playlist: playlist.m3u")) >= 0, qPrintable(run_->out()));

        const QJsonObject config = read_config(dir_.path()).object();
        QCOMPARE(config.value(QStringLiteral("active_playlist_url")).toString(), QStringLiteral("playlist.m3u"));
        QCOMPARE(config.value(QStringLiteral("playlists")).toArray().size(), 1);
        QVERIFY(config.value(QStringLiteral("favorites")).toArray().isEmpty());
        QVERIFY(config.value(QStringLiteral("history")).toArray().isEmpty());
        QVERIFY(QFileInfo(dir_.filePath(QStringLiteral("logo_cache"))).isDir());
        QVERIFY(QFileInfo(dir_.filePath(QStringLiteral("epg_cache"))).isDir());

        // Once settled, the list holds the welcome card (its heading, its text and the ways
        // to add a playlist), not a one-line error. On a busy machine a capture can still
        // catch the window while it lays itself out, so two captures in a row must agree.
        QImage image;
        QImage previous;
        qsizetype text_rows = 0;
        wait_until([&] {
            previous = image;
            image = shot(QStringLiteral("01-first-start"));
            text_rows = bands(image, channel_list_area(image), [](QRgb c) { return qGray(c) > 150; }, 2, 6).size();
            return text_rows >= 3 && image == previous;
        }, 45000);
        QVERIFY2(text_rows >= 3, qPrintable(QString::number(text_rows)));
        // No guide was asked for anywhere.
        QVERIFY(!run_->out().contains(QStringLiteral("Downloading EPG")));
    }

    // The playlist manager, driven by the sidebar button and the keyboard.
    void add_xtream_account_in_the_manager()
    {
        const int before = run_->line_count();
        const QString failed = add_xtream_account(*run_, dir_.path(), QStringLiteral("Zeta TV"), fx_->host(), kUser,
                                                  kPassword, QStringLiteral("02-"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The account is stored (the configuration legitimately keeps it).
        const QJsonObject added = read_config(dir_.path()).object().value(QStringLiteral("playlists")).toArray().at(1).toObject();
        QCOMPARE(added.value(QStringLiteral("name")).toString(), QStringLiteral("Zeta TV"));
        QCOMPARE(added.value(QStringLiteral("xtream")).toObject().value(QStringLiteral("username")).toString(), kUser);
        QCOMPARE(added.value(QStringLiteral("xtream")).toObject().value(QStringLiteral("password")).toString(), kPassword);

        // Channels through the JSON API, then the guide from xmltv.php.
        QVERIFY2(run_->wait_line(QStringLiteral("[+] Detected Xtream Codes URL. Fetching via player_api.php: ") + fx_->host(),
                                 30000, before) >= 0,
                 qPrintable(run_->out()));
        QVERIFY2(run_->wait_line(QStringLiteral("[+] Loaded 5 channels via Xtream Codes JSON API."), 30000, before) >= 0,
                 qPrintable(run_->out()));
        QVERIFY(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 5 of 5"), 30000, before) >= 0);
        QVERIFY2(run_->wait_line(QStringLiteral("[+] EPG loaded successfully, updating active channel info."), 60000,
                                 before) >= 0,
                 qPrintable(run_->out()));
        QCOMPARE(fx_->server.request_count("/xmltv.php"), 1);
        QCOMPARE(fx_->rejected_logins(), 0);

        // Every row shows its programme on air (the guide line in the accent colour).
        QImage image;
        const bool five = wait_until([&] {
            image = shot(QStringLiteral("05-channels-with-guide"));
            return guide_rows(image).size() == 5;
        }, 45000);
        QVERIFY2(five, qPrintable(QStringLiteral("rows with a programme: %1").arg(guide_rows(image).size())));

        // Grouped: the group selector's second entry ("News", groups sorted) keeps three rows.
        const int from = run_->line_count();
        scroll(at(kSelectorX, kSelectorY), 1);
        QVERIFY2(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 3 of 3"), 30000, from) >= 0,
                 qPrintable(run_->out()));
        QVERIFY(wait_until([&] { return guide_rows(shot(QStringLiteral("06-news"))).size() == 3; }, 30000));
        scroll(at(kSelectorX, kSelectorY), 1);
        QVERIFY(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 2 of 2"), 30000, from) >= 0);
        scroll(at(kSelectorX, kSelectorY), -2);
        QVERIFY(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 5 of 5"), 30000, from) >= 0);
        QVERIFY(wait_until([&] { return guide_rows(shot(QStringLiteral("07-all"))).size() == 5; }, 30000));

        // Searching, without regard to case: letters typed into the search field filter the
        // list and never act as the single-key shortcuts (s, p and r are shortcut keys; R
        // would say that nothing plays to record).
        const int typed = run_->line_count();
        click(at(kSearchX, kSearchY));
        type_text(QStringLiteral("Zeta sports"));
        QVERIFY2(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 2 of 2"), 30000, typed) >= 0,
                 qPrintable(run_->out()));
        keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
        QVERIFY(run_->wait_line(QStringLiteral("[+] Lazy loaded channels: 0 to 5 of 5"), 30000, typed) >= 0);
        const QStringList after = run_->lines().mid(typed);
        for (const QString& line : after) {
            QVERIFY2(!line.contains(QStringLiteral("record")) && !line.contains(QStringLiteral("creenshot")),
                     qPrintable(line));
        }
        QVERIFY(wait_until([&] { return guide_rows(shot(QStringLiteral("07b-search-cleared"))).size() == 5; }, 30000));
    }

    // A click on the first row plays it in the only screen; the header shows the channel and
    // its programme on air; the history records it.
    void click_channel_plays_with_header_and_history()
    {
        const QImage before = shot(QStringLiteral("08-before-play"));
        const QRect header = header_area(before);
        const QList<QPair<int, int>> rows = guide_rows(before);
        QCOMPARE(rows.size(), 5);
        // Only the status dot is drawn in the accent colour before anything plays.
        QVERIFY(rightmost(before, header, is_accent) < header.left() + 120);

        click(at(kSidebarWidth + 60, middle(rows.first())));
        QVERIFY2(wait_until([&] { return fx_->stream_requests(1) >= 1; }, 30000), "stream 1 never requested");
        const QString url = fx_->host() + fx_->stream_path(1);
        QVERIFY(wait_until([&] {
            const QJsonArray history = read_config(dir_.path()).object().value(QStringLiteral("history")).toArray();
            // Stored as played: the credentials percent-encoded in the address.
            return !history.isEmpty()
                && QUrl::fromPercentEncoding(history.first().toObject().value(QStringLiteral("url")).toString().toUtf8()) == url;
        }, 30000));
        const QJsonObject first = read_config(dir_.path()).object().value(QStringLiteral("history")).toArray().first().toObject();
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Zeta News One"));

        QImage playing;
        const bool video = wait_until([&] {
            playing = shot(QStringLiteral("09-playing"));
            return looks_like_video(playing, video_area(playing));
        }, 45000);
        QVERIFY2(video, "no picture in the screen");
        // The video moves.
        QTest::qWait(600);
        const QImage later = shot(QStringLiteral("10-playing-later"));
        QVERIFY(changed_share(playing, later, video_area(playing)) > 0.01);

        // Header: the title changed, and the now-playing line (accent colour) holds the long
        // programme title, far wider than the short "no guide data" text would be.
        const QRect title_area(header.left() + 60, 4, 500, 22);
        QVERIFY(changed_share(before, later, title_area) > 0.002);
        const int reach = rightmost(later, header, is_accent) - header.left();
        QVERIFY2(reach > 380, qPrintable(QStringLiteral("now-playing line reaches %1 px").arg(reach)));
    }

    // Four screens; three more channels, each in the screen chosen before the click.
    void four_screens_play_three_more()
    {
        const QRect w = win();
        // The screen count selector sits on the control bar, right of its stretch.
        scroll(at(w.width() - kScreensComboFromRight, w.height() - kScreensComboFromBottom), 2);
        shot(QStringLiteral("11-four-screens"));

        const QImage image = shot(QStringLiteral("12-four-screens"));
        const QList<QPair<int, int>> rows = guide_rows(image);
        QCOMPARE(rows.size(), 5);
        for (int screen = 1; screen < 4; ++screen) {
            const int from = run_->line_count();
            click(win().topLeft() + quadrant(image, screen).center());
            QVERIFY2(run_->wait_line(QStringLiteral("[*] Active Screen set to: %1").arg(screen), 30000, from) >= 0,
                     qPrintable(run_->out()));
            const int stream_id = screen + 1;
            click(at(kSidebarWidth + 60, middle(rows.at(screen))));
            QVERIFY2(wait_until([&] { return fx_->stream_requests(stream_id) >= 1; }, 30000),
                     qPrintable(QStringLiteral("stream %1 never requested").arg(stream_id)));
        }
        QImage all;
        const bool four = wait_until([&] {
            all = shot(QStringLiteral("13-four-playing"));
            for (int i = 0; i < 4; ++i) {
                if (!looks_like_video(all, quadrant(all, i)))
                    return false;
            }
            return true;
        }, 45000);
        QVERIFY2(four, "not every screen shows a picture");
        // Each stream was asked for once: starting one screen never reloads another.
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(fx_->stream_requests(id), 1);
        const QJsonArray history = read_config(dir_.path()).object().value(QStringLiteral("history")).toArray();
        QCOMPARE(history.size(), 4);
        QCOMPARE(history.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Zeta Sports Two"));
    }

    // R starts and stops recording the active screen; S takes a screenshot.
    void record_and_screenshot()
    {
        focus(run_->window());
        int from = run_->line_count();
        keys({QStringLiteral("r")});
        const int started = run_->wait_line(QStringLiteral("[+] Recording started: "), 30000, from);
        QVERIFY2(started >= 0, qPrintable(run_->out()));
        const QString path = run_->lines().at(started).section(QStringLiteral("[+] Recording started: "), 1);
        QVERIFY2(path.startsWith(dir_.filePath(QStringLiteral("recordings"))), qPrintable(path));
        QVERIFY2(path.endsWith(QStringLiteral(".ts")), qPrintable(path));
        QVERIFY(wait_until([&] { return QFileInfo(path).size() > 300 * 1024; }, 30000));
        from = run_->line_count();
        keys({QStringLiteral("r")});
        QVERIFY(run_->wait_line(QStringLiteral("[*] Stopped recording active player."), 30000, from) >= 0);
        const qint64 size = QFileInfo(path).size();
        QTest::qWait(1500);
        QCOMPARE(QFileInfo(path).size(), size);  // nothing more is written
        const QString summary = probe(path);
        QVERIFY2(summary.contains(QStringLiteral("format_name=mpegts")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("codec_name=h264")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("codec_name=aac")), qPrintable(summary));

        from = run_->line_count();
        keys({QStringLiteral("s")});
        const int saved = run_->wait_line(QStringLiteral("[+] Screenshot saved to: "), 30000, from);
        QVERIFY2(saved >= 0, qPrintable(run_->out()));
        const QString png = run_->lines().at(saved).section(QStringLiteral("[+] Screenshot saved to: "), 1);
        QVERIFY2(png.startsWith(dir_.filePath(QStringLiteral("snapshots"))), qPrintable(png));
        QImage picture;
        QVERIFY(wait_until([&] { return picture.load(png); }, 30000));
        QCOMPARE(picture.size(), QSize(640, 360));
        QVERIFY(looks_like_video(picture, picture.rect()));
    }

    // Reloading and losing streams print their addresses, with the account masked.
    void reload_and_lost_streams_are_reported_masked()
    {
        const QString masked_live = fx_->host() + QStringLiteral("/live/******/******/");
        focus(run_->window());
        int from = run_->line_count();
        keys({QStringLiteral("F5")});
        QVERIFY2(run_->wait_line(QStringLiteral("[*] Reloading active player 3: ") + masked_live + QStringLiteral("4.ts"), 30000,
                                 from) >= 0,
                 qPrintable(run_->out()));

        // Every stream dies at once; the screens try again, then get their streams back.
        from = run_->line_count();
        const int requests = fx_->stream_requests();
        fx_->server.kill_route("/live/*");
        QVERIFY2(run_->wait_line(QStringLiteral("Reconnect attempt 1/3 for ") + masked_live, 60000, from) >= 0,
                 qPrintable(run_->out()));
        fx_->server.revive_route("/live/*");
        QVERIFY(wait_until([&] { return fx_->stream_requests() > requests; }, 30000));
        QImage image;
        QVERIFY2(wait_until([&] {
            image = shot(QStringLiteral("14a-after-loss"));
            return looks_like_video(image, quadrant(image, 3));
        }, 45000), qPrintable(run_->out()));
    }

    // The session's pieces the user sets last: chip, volume, mute; then the window is closed.
    void close_saves_the_session()
    {
        const QImage image = shot(QStringLiteral("14-before-chip"));
        const QList<QPair<int, int>> rows = guide_rows(image);
        QVERIFY(!rows.isEmpty());
        // "HD" is the last of the four resolution chips.
        click(at(kChipX[3], kChipsY));
        QVERIFY2(wait_until([&] { return guide_rows(shot(QStringLiteral("15-hd-chip"))).isEmpty(); }, 30000),
                 "the HD chip did not filter the list");
        focus(run_->window());
        keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("m")});
        QTest::qWait(300);

        // Closed as by the window's close button.
        finish_run(true);
        check_saved_session(4);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(all_out_.contains(QStringLiteral("[+] Saved session state successfully.")));
    }

    // Starting again brings the session back with every screen idle.
    void restart_restores_the_session_idle()
    {
        const int streams = fx_->stream_requests();
        run_ = std::make_unique<PlayerProcess>();
        QVERIFY(run_->start(dir_.path()));
        QVERIFY(run_->wait_window(60000) != 0);
        QVERIFY(run_->wait_line(QStringLiteral("[+] Restored last session state successfully (without autoplaying channels).")) >= 0);
        QVERIFY(run_->line_index(QStringLiteral("[*] Active Screen set to: 3")) >= 0);
        QVERIFY(run_->wait_line(QStringLiteral("[+] Loaded 5 channels via Xtream Codes JSON API."), 30000) >= 0);
        QVERIFY(run_->wait_line(QStringLiteral("[+] EPG loaded successfully"), 60000) >= 0);

        // Idle: no stream is asked for, no screen shows a picture; the active screen (4)
        // carries the accent glow.
        QTest::qWait(3000);
        QCOMPARE(fx_->stream_requests(), streams);
        const QImage image = shot(QStringLiteral("16-restored"));
        QVERIFY(!looks_like_video(image, video_area(image)));
        // The HD chip still filters: no rows.
        QVERIFY(guide_rows(image).isEmpty());

        finish_run();
        // What the window showed is what it saves again.
        check_saved_session(0);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(fx_->stream_requests(), streams);
    }

    // Over the whole journey neither credential reached standard output or standard error.
    void credentials_never_printed()
    {
        QVERIFY(!all_out_.isEmpty());
        const QString everything = all_out_ + all_err_;
        for (const QString& secret : {kUser, kPassword, QStringLiteral("Xp9secret"), QStringLiteral("Xp9secret%21")}) {
            const qsizetype at_index = everything.indexOf(secret);
            QVERIFY2(at_index < 0, qPrintable(QStringLiteral("'%1' printed: ...%2...")
                                                  .arg(secret, everything.mid(std::max<qsizetype>(0, at_index - 80), 200))));
        }
        // The account's addresses were printed, masked.
        QVERIFY(all_out_.contains(QStringLiteral("******")));
        qInfo("journey took %lld ms", static_cast<long long>(clock_.elapsed()));
    }

    void cleanupTestCase()
    {
        if (run_)
            run_->terminate(30000);
    }

private:
    // The session the journey leaves saved: four screens, the fourth active, the HD chip,
    // volume 70, muted, and `channels` channels on the screens.
    void check_saved_session(qsizetype channels)
    {
        const QJsonObject session = read_config(dir_.path()).object().value(QStringLiteral("last_session")).toObject();
        QCOMPARE(session.value(QStringLiteral("num_screens")).toInt(), 4);
        QCOMPARE(session.value(QStringLiteral("active_player_idx")).toInt(), 3);
        QCOMPARE(session.value(QStringLiteral("active_res_filter")).toString(), QStringLiteral("hd"));
        QCOMPARE(session.value(QStringLiteral("volume")).toInt(), 70);
        QCOMPARE(session.value(QStringLiteral("is_app_muted")).toBool(), true);
        QCOMPARE(session.value(QStringLiteral("active_channels")).toArray().size(), channels);
    }
};

QTEST_MAIN(JourneyXtream)
#include "journey_xtream.moc"
