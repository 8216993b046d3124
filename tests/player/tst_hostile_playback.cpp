// A player screen against hostile channels and servers, with a real libmpv in a real X11
// window: addresses a remote playlist must not open, a self-signed HTTPS stream, and
// recordings and screenshots that could not be written.

#include "app/i18n.h"
#include "app/paths.h"
#include "http_server.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/stream_address.h"
#include "player_test_util.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::Media;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

constexpr int kLong = 30000;  // generous limit for anything that involves playback

std::unique_ptr<MpvWidget> make_screen()
{
    auto w = std::make_unique<MpvWidget>();
    w->resize(480, 270);
    w->show();
    return w;
}

ChannelRecord channel(const QString& url, bool remote)
{
    ChannelRecord c;
    c.name = QStringLiteral("Hostile");
    c.url = url;
    c.remote = remote;
    return c;
}

int count_lines(const StdoutCapture& out, const QString& needle)
{
    int n = 0;
    for (const QString& line : out.lines())
        n += line.contains(needle);
    return n;
}

// Serves `file` at about real time, like a live stream that keeps coming.
void serve_live(TestHttpServer& server, const QByteArray& path, const QString& file, int seconds)
{
    const testsupport::Pacing pacing = testsupport::real_time_pacing(file, seconds, 1.5);
    TestResponse r;
    r.file_path = file;
    r.content_type = "video/mp2t";
    r.chunk_size = pacing.chunk_size;
    r.chunk_delay_ms = pacing.delay_ms;
    server.route(path, r);
}

// A port on 127.0.0.1 that nothing listens on right now.
quint16 free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

bool run(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

// A small tmpfs filled to the last byte; unmounted when the object goes.
class FullDisk {
public:
    FullDisk()
    {
        if (::geteuid() != 0) {
            error = QStringLiteral("not root, cannot mount a tmpfs");
            return;
        }
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=256k"), QStringLiteral("tmpfs"), dir.path()},
                 &error))
            return;
        mounted = true;
        QFile filler(dir.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly)) {
            error = filler.errorString();
            return;
        }
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        error.clear();
    }
    ~FullDisk()
    {
        if (mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), dir.path()});
    }
    bool usable() const { return mounted && error.isEmpty(); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    bool mounted = false;
    QString error;
};

}  // namespace

class TestHostilePlayback : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void remote_channels_play_only_network_streams_data();
    void remote_channels_play_only_network_streams();
    void unverified_https_fails_like_unreachable();
    void file_name_that_cannot_be_created();
    void full_disk_recording_and_screenshot();

private:
    QTemporaryDir tmp_;
    QString video_;
};

void TestHostilePlayback::initTestCase()
{
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void TestHostilePlayback::remote_channels_play_only_network_streams_data()
{
    // Addresses that libmpv would open as local files or pseudo-protocols. The local test
    // video stands in for any file a server might name.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("plays");
    const QString file = QUrl::fromLocalFile(video_).toString();
    QTest::newRow("file url from a web playlist") << file << true << false;
    QTest::newRow("plain path from a web playlist") << video_ << true << false;
    QTest::newRow("lavfi pseudo-protocol") << "av://lavfi:testsrc=size=320x240" << true << false;
    QTest::newRow("edl wrapping a file") << "edl://" + video_ << true << false;
    QTest::newRow("http without a host") << "http:" + video_ << true << false;
    QTest::newRow("upper-case file scheme") << "FILE://" + video_ << true << false;
    QTest::newRow("file url from a local playlist") << file << false << true;
    QTest::newRow("network stream from a web playlist") << QString("http://127.0.0.1/live.ts") << true << true;
}

void TestHostilePlayback::remote_channels_play_only_network_streams()
{
    QFETCH(QString, url);
    QFETCH(bool, remote);
    QFETCH(bool, plays);
    TestHttpServer server;
    serve_live(server, "/live.ts", video_, 30);
    if (url.startsWith(QLatin1String("http://127.0.0.1/")))
        url = server.url(QStringLiteral("/live.ts"));

    StdoutCapture out;
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(channel(url, remote));
    const QString refused = QStringLiteral("[-] Refused stream address from a remote playlist: ");
    if (plays) {
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
        QCOMPARE(count_lines(out, refused), 0);
        w->stop();
        return;
    }
    // Refused at once, like an unreachable channel: nothing is scheduled or loaded.
    QCOMPARE(count_lines(out, refused + url), 1);
    QVERIFY(!w->is_playing_state);
    QVERIFY(!w->loading_timer->isActive());
    QVariant path;
    QVERIFY(!w->client()->get_property("path", &path).ok() || !path.isValid());
    // A reload (F5 plays the address again) and a recording go through the same check.
    w->play(w->current_url);
    QCOMPARE(count_lines(out, refused), 2);
    QVERIFY(!w->start_recording(tmp_.filePath(QStringLiteral("recordings/hostile.ts")), w->current_url));
    QCOMPARE(count_lines(out, QStringLiteral("Error starting recording: Refused stream address")), 1);
    QVERIFY(w->recording_path.isNull());
    QVERIFY(!w->client()->get_property("path", &path).ok() || !path.isValid());
    QCOMPARE(loaded.count(), 0);
}

void TestHostilePlayback::unverified_https_fails_like_unreachable()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QString output;
    QVERIFY2(run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                           QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                           QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
                 &output),
             qPrintable(output));
    QVERIFY(QFile::copy(video_, dir.filePath(QStringLiteral("video.ts"))));

    // A free port for the TLS server (s_server -WWW serves files of its working directory).
    const quint16 port = free_port();
    QVERIFY(port != 0);
    QProcess server;
    server.setWorkingDirectory(dir.path());
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(openssl, {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-cert"), cert,
                           QStringLiteral("-key"), key, QStringLiteral("-accept"),
                           QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-WWW")});
    QVERIFY(server.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(accepts(port), 10000);
    const QString url = QStringLiteral("https://127.0.0.1:%1/video.ts").arg(port);

    // The certificate is nobody's: the stream fails like a dead one and is retried as one.
    {
        StdoutCapture out;
        auto w = make_screen();
        QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
        w->play(channel(url, true));
        QTRY_VERIFY_WITH_TIMEOUT(count_lines(out, QStringLiteral("Reconnect attempt 1/3 for ") + url) == 1, kLong);
        QCOMPARE(loaded.count(), 0);
        w->stop();
    }
    // The same server with its certificate trusted plays: the refusal was the verification.
    qputenv("SSL_CERT_FILE", cert.toLocal8Bit());
    QCOMPARE(player::system_ca_file(), cert);
    {
        auto w = make_screen();
        QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
        w->play(channel(url, true));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
        w->stop();
    }
    qunsetenv("SSL_CERT_FILE");
    server.terminate();
    server.waitForFinished(10000);
}

void TestHostilePlayback::file_name_that_cannot_be_created()
{
    // More than 255 bytes in one name: nothing could be written, so nothing may claim it.
    StdoutCapture out;
    TestHttpServer server;
    serve_live(server, "/live.ts", video_, 30);
    const QString url = server.url(QStringLiteral("/live.ts"));
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(channel(url, true));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const QString path = tmp_.filePath(QStringLiteral("recordings/") + QString(300, u'a') + QStringLiteral(".ts"));
    QVERIFY(!w->start_recording(path, url));
    QCOMPARE(count_lines(out, QStringLiteral("Error starting recording: Cannot create file")), 1);
    QVERIFY(w->recording_path.isNull());
    QVERIFY(!w->rec_timer || !w->rec_timer->isActive());
    const QString shot = tmp_.filePath(QStringLiteral("snapshots/") + QString(300, u'b') + QStringLiteral(".png"));
    QVERIFY(!w->take_screenshot(shot));
    QCOMPARE(count_lines(out, QStringLiteral("Error taking screenshot: ")), 1);
    w->stop();
}

void TestHostilePlayback::full_disk_recording_and_screenshot()
{
    FullDisk disk;
    if (!disk.usable())
        QSKIP(qPrintable(QStringLiteral("no full disk to test with: ") + disk.error));
    TestHttpServer server;
    serve_live(server, "/live.ts", video_, 60);
    const QString url = server.url(QStringLiteral("/live.ts"));
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(channel(url, true));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);

    StdoutCapture out;
    // The empty file can still be made, so the recording starts; the timer finds that it
    // never grows while the stream plays, ends it and says so.
    const QString path = disk.path(QStringLiteral("rec.ts"));
    QVERIFY(w->start_recording(path, url));
    QTRY_VERIFY_WITH_TIMEOUT(w->recording_path.isNull(), 60000);
    QCOMPARE(count_lines(out, QStringLiteral("[-] Recording failed, the file does not grow: ") + path), 1);
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(!w->rec_timer->isActive());
    QVariant osd;
    QVERIFY(w->client()->get_property(player::prop::osd_msg1, &osd).ok());
    QCOMPARE(osd.toString(), QString());

    // A screenshot that could not be written is no success, and leaves no empty file.
    const QString shot = disk.path(QStringLiteral("shot.png"));
    QVERIFY(!w->take_screenshot(shot));
    QVERIFY(!QFileInfo::exists(shot));
    QCOMPARE(count_lines(out, QStringLiteral("Error taking screenshot: ")), 1);
    w->stop();
}

QTEST_MAIN(TestHostilePlayback)
#include "tst_hostile_playback.moc"
