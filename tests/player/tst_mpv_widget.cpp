// One player screen with a real libmpv instance in a real X11 window (Xvfb): playback,
// HTTP headers, the deferred start, supervision, recording, screenshots and statistics.
// Media is made with ffmpeg and served by a local HTTP server.

#include "app/console.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "http_server.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player_test_util.h"
#include "stdout_capture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using testsupport::Media;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

constexpr int kLong = 30000;  // generous limit for anything that involves playback

std::unique_ptr<MpvWidget> make_screen()
{
    auto w = std::make_unique<MpvWidget>();
    w->resize(640, 360);
    w->show();
    return w;
}

ChannelRecord channel(const QString& name, const QString& url, const QString& ua = {}, const QString& referer = {})
{
    ChannelRecord c;
    c.name = name;
    c.url = url;
    c.edit_details().user_agent = ua;
    c.edit_details().referer = referer;
    return c;
}

// Serves `file` at about 1.5 times real time, like a live stream that keeps coming.
void serve_live(TestHttpServer& server, const QByteArray& path, const QString& file, int seconds,
                double speed = 1.5)
{
    const testsupport::Pacing pacing = testsupport::real_time_pacing(file, seconds, speed);
    TestResponse r;
    r.file_path = file;
    r.content_type = "video/mp2t";
    r.chunk_size = pacing.chunk_size;
    r.chunk_delay_ms = pacing.delay_ms;
    server.route(path, r);
}

int count_lines(const StdoutCapture& out, const QString& needle)
{
    int n = 0;
    for (const QString& line : out.lines())
        n += line.contains(needle);
    return n;
}

int count_exact(const StdoutCapture& out, const QString& line)
{
    return int(out.lines().count(line));
}

}  // namespace

class TestMpvWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void plays_and_shows_video();
    void sends_headers_of_the_record();
    void only_the_latest_play_loads();
    void stop_before_the_start_loads_nothing();
    void replacing_a_stream_is_not_a_lost_stream();
    void lost_stream_reconnects_three_times();
    void dead_addresses_time_out();
    void repeated_stalls_grow_the_cache();
    void records_a_transport_stream();
    void recording_folder_that_cannot_be_made();
    void screenshot_has_the_video_size();
    void statistics_and_recording_share_the_osd();
    void reports_pause_and_volume();
    void mouse_signals();

private:
    QTemporaryDir tmp_;
    QString video_;
};

void TestMpvWidget::initTestCase()
{
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void TestMpvWidget::plays_and_shows_video()
{
    auto w = make_screen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(w->has_instance());
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    QSignalSpy times(w->events(), &MpvSignals::time_changed);
    QSignalSpy durations(w->events(), &MpvSignals::duration_changed);

    w->play(video_);
    QVERIFY(w->is_playing_state);
    QVERIFY(w->loading_timer->isActive());
    QCOMPARE(w->current_url, video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QVERIFY(!w->loading_timer->isActive());

    // Time advances.
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().at(0).toDouble() > 1.0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!durations.isEmpty(), kLong);
    QVERIFY(qAbs(durations.last().at(0).toDouble() - 30.0) < 1.0);

    // The video is on screen: not blank, and moving.
    QImage first;
    QTRY_VERIFY_WITH_TIMEOUT((first = playertest::grab_on_screen(w.get()), playertest::distinct_colours(first) > 20),
                             kLong);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::changed_share(first, playertest::grab_on_screen(w.get())) > 0.01, kLong);

    w->stop();
    QVERIFY(!w->is_playing_state);
    QCOMPARE(w->current_url, video_);  // kept for a later reload or recording
}

void TestMpvWidget::sends_headers_of_the_record()
{
    TestHttpServer server;
    serve_live(server, "/live/one.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);

    w->play(channel(QStringLiteral("One"), server.url(QStringLiteral("/live/one.ts")), QStringLiteral("TestAgent/2.0"),
                    QStringLiteral("http://referrer.test/page")));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QVERIFY(server.request_count("/live/one.ts") >= 1);
    const auto first = server.requests("/live/one.ts").front();
    QCOMPARE(first.header("User-Agent"), QByteArray("TestAgent/2.0"));
    QCOMPARE(first.header("Referer"), QByteArray("http://referrer.test/page"));

    // Further headers reach the server one by one: a comma stays inside its value, and a
    // value with a line break (a record made by hand) is not sent at all.
    ChannelRecord extra = channel(QStringLiteral("Two"), server.url(QStringLiteral("/live/one.ts")),
                                  QStringLiteral("TestAgent/2.0"), QString());
    extra.edit_details().http_headers = {{QStringLiteral("Origin"), QStringLiteral("http://origin.test")},
                          {QStringLiteral("Cookie"), QStringLiteral("a=1, X-Evil: 1")},
                          {QStringLiteral("X-Token"), QStringLiteral("t\r\nX-Injected: 1")}};
    server.clear_requests();
    loaded.clear();
    w->play(extra);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    // Such headers reach the channel's server through the loopback relay (which keeps them
    // from other origins), never through libmpv's header fields.
    QCOMPARE(w->client()->get(player::prop::http_header_fields).toStringList(), QStringList());
    QVERIFY(w->client()->get("path").toString() != server.url(QStringLiteral("/live/one.ts")));
    const auto with_extra = server.requests("/live/one.ts").front();
    QCOMPARE(with_extra.header("Origin"), QByteArray("http://origin.test"));
    QCOMPARE(with_extra.header("Cookie"), QByteArray("a=1, X-Evil: 1"));
    QVERIFY(with_extra.header("X-Evil").isEmpty());
    QVERIFY(with_extra.header("X-Token").isEmpty());
    QVERIFY(with_extra.header("X-Injected").isEmpty());

    // A plain address afterwards goes back to the default agent and no referrer.
    server.clear_requests();
    loaded.clear();
    w->play(server.url(QStringLiteral("/live/one.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const auto second = server.requests("/live/one.ts").front();
    QCOMPARE(second.header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
    QCOMPARE(second.header("Referer"), QByteArray());
    QVERIFY(second.header("Cookie").isEmpty());
    w->stop();
}

void TestMpvWidget::only_the_latest_play_loads()
{
    TestHttpServer server;
    serve_live(server, "/a.ts", video_, 30);
    serve_live(server, "/b.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);

    w->play(server.url(QStringLiteral("/a.ts")));
    w->play(server.url(QStringLiteral("/b.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QCOMPARE(server.request_count("/a.ts"), 0);
    QCOMPARE(server.request_count("/b.ts"), 1);
    w->stop();
}

void TestMpvWidget::stop_before_the_start_loads_nothing()
{
    TestHttpServer server;
    serve_live(server, "/a.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(server.url(QStringLiteral("/a.ts")));
    w->stop();
    QVERIFY(!w->loading_timer->isActive());

    // A later play proves the deferred start of the first has passed without loading.
    QTimer marker;
    marker.setSingleShot(true);
    QSignalSpy passed(&marker, &QTimer::timeout);
    marker.start(700);
    QVERIFY(passed.wait(kLong));
    QCOMPARE(server.request_count("/a.ts"), 0);
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!w->is_playing_state);
}

void TestMpvWidget::replacing_a_stream_is_not_a_lost_stream()
{
    StdoutCapture out;
    TestHttpServer server;
    serve_live(server, "/a.ts", video_, 30);
    serve_live(server, "/b.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    QSignalSpy idle(w->events(), &MpvSignals::idle_changed);

    w->play(server.url(QStringLiteral("/a.ts")));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    idle.clear();
    loaded.clear();
    w->play(server.url(QStringLiteral("/b.ts")));
    // play's own stop makes libmpv go idle before the new stream starts.
    QTRY_VERIFY_WITH_TIMEOUT(idle.contains(QVariantList{true}), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QVERIFY(!w->reconnect_timer->isActive());
    QCOMPARE(w->reconnect_count, 0);
    QCOMPARE(count_lines(out, QStringLiteral("Stream lost")), 0);
    QCOMPARE(server.request_count("/b.ts"), 1);
    w->stop();
}

void TestMpvWidget::lost_stream_reconnects_three_times()
{
    StdoutCapture out;
    TestHttpServer server;
    serve_live(server, "/live/x.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    // The attempt count at each idle report (the screen's own handler has run by then).
    QList<int> idle_after_attempt;
    connect(w->events(), &MpvSignals::idle_changed, w.get(), [&](bool idle) {
        if (idle)
            idle_after_attempt << w->reconnect_count;
    });
    const QString url = server.url(QStringLiteral("/live/x.ts"));

    w->play(url);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const int before = server.request_count("/live/x.ts");

    // The server dies mid-stream and refuses every later request.
    server.kill_route("/live/x.ts");
    for (int n = 1; n <= 3; ++n) {
        const QString line = QStringLiteral("[*] Stream lost. Reconnect attempt %1/3 for %2").arg(n).arg(url);
        QTRY_VERIFY_WITH_TIMEOUT(count_lines(out, line) == 1, kLong);
        QCOMPARE(w->reconnect_count, n);
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count("/live/x.ts") >= before + n, kLong);
    }
    // After the third attempt fails the screen gives up: no fourth attempt is armed.
    QTRY_VERIFY_WITH_TIMEOUT(idle_after_attempt.contains(3), kLong);
    QVERIFY(!w->reconnect_timer->isActive());
    QCOMPARE(w->reconnect_count, 3);
    QVERIFY(w->is_playing_state);
    QCOMPARE(count_lines(out, QStringLiteral("Reconnect attempt 4/3")), 0);
    w->stop();
}

void TestMpvWidget::dead_addresses_time_out()
{
    // Four screens at once, so the 35 s time-out is waited for only once.
    StdoutCapture out;
    TestHttpServer server;
    server.serve_status("/missing.ts", 404);
    server.serve_status("/busy.ts", 503);
    server.stall("/hang.ts");
    const QString audio = testsupport::media_file(Media::AudioOnlyTs, 90);
    QVERIFY2(!audio.isEmpty(), qPrintable(testsupport::media_error()));

    struct Case {
        QString url;
        int reconnects;
        bool times_out;  // false: given up at once, without waiting for the time-out
    };
    const QList<Case> cases = {
        // No retry mends a refused connection or a missing address.
        {QStringLiteral("http://127.0.0.1:1/refused.ts"), 0, false},
        {server.url(QStringLiteral("/missing.ts")), 0, false},
        // A busy server may answer the next time.
        {server.url(QStringLiteral("/busy.ts")), 3, true},
        {server.url(QStringLiteral("/hang.ts")), 0, true},
    };
    std::vector<std::unique_ptr<MpvWidget>> screens;
    // Each screen ends by its one 35 s loading time-out, not by anything earlier.
    std::vector<std::unique_ptr<QSignalSpy>> timeouts;
    for (const Case& c : cases) {
        screens.push_back(make_screen());
        screens.back()->play(c.url);
    }
    // A record without an address: nothing to reconnect to, the time-out still ends it.
    screens.push_back(make_screen());
    screens.back()->play(channel(QStringLiteral("No address"), QString()));
    QCOMPARE(screens.back()->current_url, QString(""));
    for (const auto& screen : screens) {
        QVERIFY(screen->loading_timer->isActive());
        QCOMPARE(screen->loading_timer->interval(), 35000);
        timeouts.push_back(std::make_unique<QSignalSpy>(screen->loading_timer, &QTimer::timeout));
    }
    // Sound without a picture (radio) is not given up: it plays on past the time-out.
    auto radio = make_screen();
    radio->play(audio);
    for (size_t i = 0; i < screens.size(); ++i) {
        const Case c = i < size_t(cases.size()) ? cases[int(i)] : Case{QString(), 0, true};
        QTRY_VERIFY_WITH_TIMEOUT(!screens[i]->is_playing_state, 60000);
        QVERIFY2(timeouts[i]->count() == (c.times_out ? 1 : 0), qPrintable(c.url));
        QCOMPARE(count_exact(out, QStringLiteral("[-] Playback timeout for ") + c.url), c.times_out ? 1 : 0);
        QCOMPARE(screens[i]->reconnect_count, c.reconnects);
        QVERIFY(!screens[i]->reconnect_timer->isActive());
        QCOMPARE(screens[i]->status(), MpvWidget::Status::Unavailable);
    }
    // One line each when a screen gives up, with the reason.
    QCOMPARE(count_exact(out, QStringLiteral("[-] Channel unavailable: http://127.0.0.1:1/refused.ts: "
                                             "The server refused the connection")),
             1);
    QCOMPARE(count_exact(out, QStringLiteral("[-] Channel unavailable: ") + cases[1].url
                                  + QStringLiteral(": No stream at this address (404)")),
             1);
    QCOMPARE(count_exact(out, QStringLiteral("[-] Channel unavailable: ") + cases[2].url
                                  + QStringLiteral(": Connection lost after 3 retries")),
             1);
    QCOMPARE(count_exact(out, QStringLiteral("[-] Channel unavailable: ") + cases[3].url
                                  + QStringLiteral(": No picture after 35 seconds")),
             1);
    // The player's opening and one question why it failed, not the four openings of three
    // retries.
    QVERIFY2(server.request_count("/missing.ts") >= 1 && server.request_count("/missing.ts") < 4,
             qPrintable(QString::number(server.request_count("/missing.ts"))));
    // Four openings (a question why the first failed may come on top).
    QVERIFY2(server.request_count("/busy.ts") >= 4, qPrintable(QString::number(server.request_count("/busy.ts"))));
    QCOMPARE(server.request_count("/hang.ts"), 1);
    // The radio screen started last: once its own loading time-out is no longer pending it
    // has outlived it (stopped by the sound, or fired and ignored).
    QTRY_VERIFY_WITH_TIMEOUT(!radio->loading_timer->isActive(), 60000);
    QVERIFY(radio->is_playing_state);
    QCOMPARE(radio->status(), MpvWidget::Status::Audio);
    QCOMPARE(count_exact(out, QStringLiteral("[-] Playback timeout for ") + audio), 0);
}

void TestMpvWidget::repeated_stalls_grow_the_cache()
{
    StdoutCapture out;
    TestHttpServer server;
    // Half of real time: the stream keeps running dry.
    serve_live(server, "/slow.ts", video_, 30, 0.5);
    auto w = make_screen();
    QSignalSpy stalls(w->events(), &MpvSignals::buffering_event);
    w->play(server.url(QStringLiteral("/slow.ts")));

    QTRY_VERIFY_WITH_TIMEOUT(
        count_lines(out, QStringLiteral("[+] Dynamic buffering triggered: Increased demuxer-max-bytes to 150.0MB")) == 1,
        60000);
    QCOMPARE(count_lines(out, QStringLiteral("[!] Buffering event detected! Count: 1")), 1);
    QCOMPARE(count_lines(out, QStringLiteral("[!] Buffering event detected! Count: 2")), 1);
    QCOMPARE(w->buffering_count, 0);
    QCOMPARE(w->cache_bytes(), 157286400LL);
    QCOMPARE(w->client()->get(player::prop::demuxer_readahead_secs).toDouble(), 90.0);
    w->stop();
}

void TestMpvWidget::records_a_transport_stream()
{
    TestHttpServer server;
    serve_live(server, "/rec.ts", video_, 30);
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    const QString url = server.url(QStringLiteral("/rec.ts"));
    w->play(channel(QStringLiteral("Rec"), url, QStringLiteral("RecAgent/1.0")));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);

    const QString path = tmp_.filePath(QStringLiteral("recordings/deep/Rec_test.ts"));
    server.clear_requests();
    QSignalSpy times(w->events(), &MpvSignals::time_changed);
    QSignalSpy marks(w.get(), &MpvWidget::recording_changed);
    QVERIFY(w->start_recording(path, url));
    QCOMPARE(w->recording_path, path);
    QVERIFY(w->rec_timer && w->rec_timer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 200 * 1024, kLong);
    // The running stream is written as it is: it was not opened again, and its clock went on.
    // (The packets already in the cache are written at once, so the file can pass its mark
    // before the clock passes one second.)
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().first().toDouble() > 1.0, kLong);
    QCOMPARE(server.request_count("/rec.ts"), 0);
    QCOMPARE(loaded.count(), 1);
    // The tile is told every second while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(marks.count() >= 2, kLong);
    QVERIFY(!w->recording_elapsed().isEmpty());

    QVERIFY(w->stop_recording(url));
    QVERIFY(w->recording_path.isNull());
    QVERIFY(w->recording_elapsed().isEmpty());
    QVERIFY(!w->rec_timer->isActive());
    QCOMPARE(server.request_count("/rec.ts"), 0);
    // Nothing more is written once the file is closed, while the stream plays on.
    const double at = times.last().first().toDouble();
    QTRY_VERIFY_WITH_TIMEOUT(times.last().first().toDouble() > at + 2.0, kLong);
    const qint64 size = QFileInfo(path).size();
    QTRY_VERIFY_WITH_TIMEOUT(times.last().first().toDouble() > at + 3.0, kLong);
    QCOMPARE(QFileInfo(path).size(), size);
    QCOMPARE(loaded.count(), 1);
    const QStringList codecs = playertest::probe_codecs(path);
    QVERIFY2(codecs.contains(QStringLiteral("h264")), qPrintable(codecs.join(u',')));
    QVERIFY(codecs.contains(QStringLiteral("aac")));
    QCOMPARE(playertest::probe_format(path), QStringLiteral("mpegts"));
    w->stop();
}

void TestMpvWidget::recording_folder_that_cannot_be_made()
{
    StdoutCapture out;
    auto w = make_screen();
    w->play(video_);
    // A regular file where the folder should be.
    QFile blocker(tmp_.filePath(QStringLiteral("not_a_folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!w->start_recording(tmp_.filePath(QStringLiteral("not_a_folder/recordings/x.ts")), video_));
    QCOMPARE(count_lines(out, QStringLiteral("Error starting recording: ")), 1);
    QVERIFY(w->recording_path.isNull());
    QVERIFY(!w->take_screenshot(tmp_.filePath(QStringLiteral("not_a_folder/snapshots/x.png"))));
    QCOMPARE(count_lines(out, QStringLiteral("Error taking screenshot: ")), 1);
    w->stop();
}

void TestMpvWidget::screenshot_has_the_video_size()
{
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const QString path = tmp_.filePath(QStringLiteral("snapshots/new/screenshot_1.png"));
    QVERIFY(w->take_screenshot(path));
    QImage image(path);
    QCOMPARE(image.size(), QSize(640, 360));
    QVERIFY(playertest::distinct_colours(image) > 20);
    w->stop();
}

void TestMpvWidget::statistics_and_recording_share_the_osd()
{
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const auto osd = [&] { return w->client()->get(player::prop::osd_msg1).toString(); };

    w->toggle_stats();
    QVERIFY(w->stats_visible);
    QVERIFY(w->stats_timer->isActive());
    QVERIFY(osd().startsWith(QStringLiteral("⚡ V9X PLAYER STATS ⚡\n")));
    QTRY_VERIFY_WITH_TIMEOUT(osd().contains(QStringLiteral("▶ Resolution  : 640x360")), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(osd().contains(QStringLiteral("▶ Video Codec : H264")), kLong);
    QCOMPARE(w->client()->get("osd-font").toString(), QStringLiteral("Consolas"));
    QCOMPARE(w->client()->get("osd-align-x").toString(), QStringLiteral("left"));

    QVERIFY(w->start_recording(tmp_.filePath(QStringLiteral("recordings/osd.ts")), video_));
    QTRY_VERIFY_WITH_TIMEOUT(osd().contains(QStringLiteral("🔴 RECORDING : 00:")), kLong);

    // Statistics off while recording: emptied, and left empty (the tile shows the running
    // time), while the recording goes on.
    w->toggle_stats();
    QVERIFY(!w->stats_timer->isActive());
    QSignalSpy marks(w.get(), &MpvWidget::recording_changed);
    QVERIFY(marks.wait(kLong));
    QCOMPARE(osd(), QString());
    QVERIFY(w->recording_elapsed().startsWith(QStringLiteral("00:")));

    QVERIFY(w->stop_recording(video_));
    QCOMPARE(osd(), QString());
    w->stop();
}

void TestMpvWidget::reports_pause_and_volume()
{
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    QSignalSpy pauses(w->events(), &MpvSignals::pause_changed);
    QSignalSpy volumes(w->events(), &MpvSignals::volume_changed);
    w->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);

    w->set_volume(37);
    QTRY_VERIFY_WITH_TIMEOUT(!volumes.isEmpty() && volumes.last().at(0).toInt() == 37, kLong);
    // Fractions are cut off, not rounded.
    (void)w->client()->set_property(player::prop::volume, 80.7);
    QTRY_VERIFY_WITH_TIMEOUT(volumes.last().at(0).toInt() == 80, kLong);

    w->toggle_pause();
    QTRY_VERIFY_WITH_TIMEOUT(!pauses.isEmpty() && pauses.last().at(0).toBool(), kLong);
    w->toggle_pause();
    QTRY_VERIFY_WITH_TIMEOUT(!pauses.last().at(0).toBool(), kLong);

    w->set_aspect_ratio(QStringLiteral("4:3"));
    QVERIFY(qAbs(w->aspect_override() - 4.0 / 3.0) < 0.01);
    w->toggle_hwdec(false);
    QVERIFY(!w->hardware_decoding());
    w->stop();
}

void TestMpvWidget::mouse_signals()
{
    auto w = make_screen();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QSignalSpy clicks(w.get(), &MpvWidget::clicked);
    QSignalSpy doubles(w.get(), &MpvWidget::double_clicked);
    QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(clicks.count(), 1);
    QTest::mouseDClick(w.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(doubles.count(), 1);
    QVERIFY(clicks.count() >= 2);  // a double click runs the press handling too
    QTest::mouseDClick(w.get(), Qt::RightButton, {}, QPoint(10, 10));
    QCOMPARE(doubles.count(), 1);
}

QTEST_MAIN(TestMpvWidget)
#include "tst_mpv_widget.moc"
