// A channel's own request headers (cookies, keys) stay with the origin of its address while
// it plays: real libmpv in a real X11 window, two local servers as two origins, and the
// loopback relay that carries such channels.

#include "http_server.h"
#include "net/http_client.h"
#include "player/mpv_widget.h"
#include "player/stream_relay.h"
#include "player_test_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// Milliseconds, the unit of QTRY_* timeouts and of QElapsedTimer, which raw_exchange compares it
// with.
constexpr int kLong = 30000;  // generous limit for anything that involves playback
const QByteArray kAgent = "RelayTest/1.0";
const QByteArray kReferer = "http://127.0.0.1/portal";
// The headers that must never reach another origin, with the values the channel names.
const QList<std::pair<QByteArray, QByteArray>> kSecrets = {
    {"Cookie", "session=s3cret"}, {"Authorization", "Bearer t0ken"}, {"X-Api-Key", "k3y"}};

// The same headers as channel() names, but as the flat list StreamRelay::open takes, for the tests
// that drive the relay without a player. Keep the two in step: check_headers compares requests
// from both kinds of test with the same constants.
stream_headers::HeaderList channel_headers(bool secrets)
{
    stream_headers::HeaderList out{{QStringLiteral("User-Agent"), QString::fromLatin1(kAgent)},
                                   {QStringLiteral("Referer"), QString::fromLatin1(kReferer)}};
    if (secrets) {
        for (const auto& [name, value] : kSecrets)
            out.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    }
    return out;
}

// What the player is given to play. Agent and referrer go into fields of their own and only the
// secrets into http_headers, so with `secrets` false that list stays empty and the channel is
// expected to play without the relay.
ChannelRecord channel(const QString& url, bool secrets)
{
    ChannelRecord c;
    c.name = QStringLiteral("Relay");
    c.url = url;
    c.remote = true;
    StreamDetails& d = c.edit_details();
    d.user_agent = QString::fromLatin1(kAgent);
    d.referer = QString::fromLatin1(kReferer);
    if (secrets) {
        for (const auto& [name, value] : kSecrets)
            d.http_headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    }
    return c;
}

// Empty when `r` carries every secret (`expected`) or none of them (!expected), and the
// user agent and referrer in both cases; else what is wrong.
QString check_headers(const RecordedRequest& r, bool expected)
{
    if (r.header("User-Agent") != kAgent)
        return QStringLiteral("%1: user agent \"%2\"").arg(QString::fromLatin1(r.path), QString::fromLatin1(r.header("User-Agent")));
    if (r.header("Referer") != kReferer)
        return QStringLiteral("%1: no referrer").arg(QString::fromLatin1(r.path));
    for (const auto& [name, value] : kSecrets) {
        const QByteArray got = r.header(name);
        // A secret that is wanted must match exactly; one that is not wanted fails on any
        // non-empty value, so even a changed or shortened secret counts as a leak.
        if (expected ? got != value : !got.isEmpty())
            return QStringLiteral("%1: %2 is \"%3\"").arg(QString::fromLatin1(r.path), QString::fromLatin1(name), QString::fromLatin1(got));
    }
    return {};
}

// One request sent over a plain socket; the whole answer (the relay closes after it).
QByteArray raw_exchange(quint16 port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    QByteArray answer;
    // A failed connect leaves the answer empty, which status_of turns into 0 and so matches no
    // expected status. MSG_NOSIGNAL keeps a peer that has already closed from ending the test
    // process with SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        (void)!::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        QElapsedTimer clock;
        clock.start();
        char buffer[4096];
        while (clock.elapsed() < kLong) {
            // Polling in steps of 200 ms lets the loop look at the clock again, so a relay that
            // neither answers nor closes cannot block the test in recv for good.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            // 0 means the peer closed, which marks the end of the answer; an error ends it too,
            // and what was read so far is returned.
            if (got <= 0)
                break;
            answer.append(buffer, got);
        }
    }
    ::close(fd);
    return answer;
}

int status_of(const QByteArray& answer)
{
    // Only the status line counts: "HTTP/1.1 404 Not Found" splits into "HTTP/1.1", "404" and so
    // on, and the second part is the status. An empty answer gives a single empty part, hence 0.
    const QList<QByteArray> parts = answer.left(answer.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

// The local addresses a TCP socket listens on at `port` ("0100007F" is 127.0.0.1).
QStringList listening_addresses(quint16 port)
{
    QStringList out;
    // Both tables are read so that a listener on an IPv6 address would show up as an extra entry
    // and fail a comparison with the one expected address.
    for (const QString& table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Columns after simplified() are slot, local address, remote address, state. The title
            // line has "st" in the state column, so it is skipped like any socket that is not
            // listening.
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() < 4 || cols[3] != "0A")  // 0A: listening
                continue;
            // Address and port are hexadecimal, as in "0100007F:1F90", where 1F90 is port 8080;
            // hence base 16 in the comparison below.
            const QList<QByteArray> local = cols[1].split(':');
            if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port)
                out << QString::fromLatin1(local[0]);
        }
    }
    return out;
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // False as well when the program cannot be started, crashes or needs more than two minutes, so
    // callers need only one check.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The widget has to be shown, since a test grabs its picture from the screen. The caller owns it;
// tests that declare it after their servers get it destroyed before them.
std::unique_ptr<MpvWidget> make_screen()
{
    auto w = std::make_unique<MpvWidget>();
    w->resize(480, 270);
    w->show();
    return w;
}

}  // namespace

// Qt Test runs initTestCase first and once, then each test slot, once per row where a slot of the
// same name ending in _data exists. The fields are filled in initTestCase and only read
// afterwards; servers, relays and widgets are local to each test, so request counts start at zero.
class TestStreamRelay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void headers_stay_with_the_channel_origin_data();
    void headers_stay_with_the_channel_origin();
    void relay_answers_only_its_tokens_data();
    void relay_answers_only_its_tokens();
    void relay_listens_on_loopback_only();
    void playlist_addresses_go_through_the_relay();
    void ranges_and_status_pass_through();
    void player_hang_up_ends_the_transfer_and_stop_is_quick();
    void relayed_channel_reconnects_through_the_relay();

private:
    // Holds the files that video_ and segments_ point to and deletes them when the test object
    // goes.
    QTemporaryDir tmp_;
    QString video_;
    QStringList segments_;  // HLS segments of the test video, about 2 s each
    // Seconds, from the playlist ffmpeg wrote; the entry at an index belongs to the segment at the
    // same index in segments_.
    QList<double> durations_;
};

void TestStreamRelay::initTestCase()
{
    // Returns an error text, empty on success, and sets video_, which the ffmpeg call below takes
    // as its input.
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString dir = tmp_.filePath(QStringLiteral("hls"));
    QVERIFY(QDir().mkpath(dir));
    // Copying the streams without encoding lets ffmpeg cut only at key frames, so 2 s is a target
    // and not the exact length. The real lengths are read back from the playlist below. A list
    // size of 0 keeps every segment in it instead of just the newest.
    QVERIFY(run(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), video_,
                 QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("hls"),
                 QStringLiteral("-hls_time"), QStringLiteral("2"), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                 QStringLiteral("-hls_segment_filename"), dir + QStringLiteral("/seg%d.ts"),
                 dir + QStringLiteral("/made.m3u8")}));
    QFile made(dir + QStringLiteral("/made.m3u8"));
    QVERIFY(made.open(QIODevice::ReadOnly));
    for (const QByteArray& line : made.readAll().split('\n')) {
        // "#EXTINF:" is 8 characters long and a comma ends the number, so "#EXTINF:2.000000,"
        // gives 2.0. The segment's name follows on a later line, which keeps both lists in the
        // same order.
        if (line.startsWith("#EXTINF:"))
            durations_ << line.mid(8).split(',').front().toDouble();
        else if (line.endsWith(".ts"))
            segments_ << dir + QLatin1Char('/') + QString::fromLatin1(line.trimmed());
    }
    // The hls row waits for /seg0.ts to /seg3.ts; with fewer segments it would only run into its
    // timeout.
    QVERIFY(segments_.size() >= 4);
}

void TestStreamRelay::headers_stay_with_the_channel_origin_data()
{
    // Origin A is the channel's own server, origin B another one (another port).
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("secrets");         // the channel names cookies and keys
    QTest::addColumn<QStringList>("on_a");     // paths whose requests must carry them
    QTest::addColumn<QStringList>("on_b");     // paths whose requests must carry none
    QTest::addColumn<QString>("format");       // libmpv's demuxer, as when played directly
    QTest::newRow("same origin keeps every header") << "direct" << true << QStringList{"/live.ts"} << QStringList{}
                                                    << "mpegts";
    QTest::newRow("redirect to another origin drops them")
        << "redirect" << true << QStringList{"/live"} << QStringList{"/live.ts"} << "mpegts";
    // The addresses alternate between the origins: master playlist on A, variant on B, even
    // segments on A, odd ones on B. The secrets must therefore come back for A after a request to
    // B, and not just be dropped at the first change of origin.
    QTest::newRow("hls segments and variant on another origin")
        << "hls" << true << QStringList{"/master.m3u8", "/seg0.ts", "/seg2.ts"}
        << QStringList{"/media.m3u8", "/seg1.ts", "/seg3.ts"} << "hls";
    // The file is on B here, because everything B receives is checked for carrying no secrets,
    // which is what a channel without them should send.
    QTest::newRow("only agent and referrer play directly") << "direct" << false << QStringList{} << QStringList{"/live.ts"}
                                                           << "mpegts";
}

void TestStreamRelay::headers_stay_with_the_channel_origin()
{
    QFETCH(QString, setup);
    QFETCH(bool, secrets);
    QFETCH(QStringList, on_a);
    QFETCH(QStringList, on_b);
    QFETCH(QString, format);
    TestHttpServer a;
    TestHttpServer b;
    // Picks the server whose check fits the row: requests to A must carry the secrets, requests to
    // B must not. Only the "direct" setup uses it.
    TestHttpServer& media_host = secrets ? a : b;
    QString url;
    if (setup == QLatin1String("direct")) {
        media_host.serve_file("/live.ts", video_, "video/mp2t");
        url = media_host.url(QStringLiteral("/live.ts"));
    } else if (setup == QLatin1String("redirect")) {
        b.serve_file("/live.ts", video_, "video/mp2t");
        a.redirect("/live", b.url(QStringLiteral("/live.ts")).toUtf8());
        url = a.url(QStringLiteral("/live"));
    } else {
        // The variant playlist lives on B (served with a generic type: its first line tells);
        // its even segments are addresses on A, its odd ones relative, so on B.
        a.serve_bytes("/master.m3u8",
                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\r\n" + b.url(QStringLiteral("/media.m3u8")).toUtf8() + "\r\n",
                      "application/vnd.apple.mpegurl");
        // The target duration has to be at least as long as any segment rounded to whole seconds;
        // 4 leaves room for segments that run over the 2 s aimed at.
        QByteArray media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n";
        // Six segments of about 2 s make roughly 12 s, enough for the check below that the length
        // is over 10 s.
        for (int i = 0; i < segments_.size() && i < 6; ++i) {
            const QByteArray name = "/seg" + QByteArray::number(i) + ".ts";
            (i % 2 ? b : a).serve_file(name, segments_[i], "video/mp2t");
            media += "#EXTINF:" + QByteArray::number(durations_[i], 'f', 3) + ",\n";
            // Without its slash "seg1.ts" is relative and resolves against the variant's address
            // on B; even segments are written out in full with A's address.
            media += i % 2 ? name.mid(1) : a.url(QString::fromLatin1(name)).toUtf8();
            media += '\n';
        }
        // The end tag marks the playlist as complete. Without it a player treats it as live, and
        // the check on the whole length would not hold.
        media += "#EXT-X-ENDLIST\n";
        b.serve_bytes("/media.m3u8", media, "text/plain");
        url = a.url(QStringLiteral("/master.m3u8"));
    }

    auto w = make_screen();
    // Connected before play(), so that a load which finishes early is still counted.
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(channel(url, secrets));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(w->status(), MpvWidget::Status::Video, kLong);
    // A position past one second shows that playback advances and did not stop at the first frame.
    QTRY_VERIFY_WITH_TIMEOUT(w->position() > 1.0, kLong);
    // One stream, demuxed as it would be directly: an HLS playlist is not taken for a list
    // of separate files, and its whole length is known.
    QCOMPARE(w->client()->get("file-format").toString(), format);
    QCOMPARE(w->client()->get("playlist-count").toInt(), 1);
    // A single segment lasts about 2 s, so a length over 10 s can only come from the playlist as a
    // whole.
    if (format == QLatin1String("hls"))
        QVERIFY2(w->duration() > 10.0, qPrintable(QString::number(w->duration())));
    qInfo("DBG duration %f seekable %s", w->duration(), qPrintable(w->client()->get("seekable").toString()));
    // The test pattern's picture is on screen, not a blank window.
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(w.get())) > 8, kLong);
    // Waits, since the player fetches later segments as it goes. This also makes sure the loops
    // below have requests to check; over an empty list they would pass without proving anything.
    for (const QString& p : on_a)
        QTRY_VERIFY2_WITH_TIMEOUT(a.request_count(p.toUtf8()) > 0, qPrintable(p), kLong);
    for (const QString& p : on_b)
        QTRY_VERIFY2_WITH_TIMEOUT(b.request_count(p.toUtf8()) > 0, qPrintable(p), kLong);
    // Looks at every request the server recorded, not only at the paths the row names, so a
    // repeated or unexpected request with the wrong headers fails too.
    for (const RecordedRequest& r : a.requests()) {
        const QString wrong = check_headers(r, true);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("origin A ") + wrong));
    }
    for (const RecordedRequest& r : b.requests()) {
        const QString wrong = check_headers(r, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("origin B ") + wrong));
    }
    // A channel with cookies or keys plays through the loopback relay, any other directly.
    const QString path = w->client()->get("path").toString();
    // The test servers are local as well, so the loopback prefix alone would not tell the relay's
    // address from theirs; the two port checks do.
    if (secrets)
        QVERIFY2(path.startsWith(QLatin1String("http://127.0.0.1:")) && !path.contains(QString::number(a.port()))
                     && !path.contains(QString::number(b.port())),
                 qPrintable(path));
    else
        QCOMPARE(path, url);

    w->stop();
}

void TestStreamRelay::relay_answers_only_its_tokens_data()
{
    // "{token}" stands for the path of a token the relay handed out.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("revoke");
    QTest::addColumn<int>("status");
    // 1 where the relay should fetch from the channel's server and 0 where it should refuse. A
    // refusal must come before any contact with that server, which the status alone would not
    // show.
    QTest::addColumn<int>("upstream_requests");
    QTest::newRow("its token") << QByteArray("GET {token} HTTP/1.1\r\nHost: x\r\n\r\n") << false << 200 << 1;
    QTest::newRow("head of its token") << QByteArray("HEAD {token} HTTP/1.1\r\n\r\n") << false << 200 << 1;
    // One plain name after the token is accepted; the next two rows fix the limit of that, with a
    // further slash and with "..".
    QTest::newRow("its token with a file name") << QByteArray("GET {token}/file.bin HTTP/1.1\r\n\r\n") << false << 200 << 1;
    QTest::newRow("file name with a slash") << QByteArray("GET {token}/a/file.bin HTTP/1.1\r\n\r\n") << false << 404 << 0;
    QTest::newRow("file name going up") << QByteArray("GET {token}/.. HTTP/1.1\r\n\r\n") << false << 404 << 0;
    QTest::newRow("unknown token") << QByteArray("GET /0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n") << false
                                   << 404 << 0;
    QTest::newRow("revoked token") << QByteArray("GET {token} HTTP/1.1\r\n\r\n") << true << 404 << 0;
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false << 404 << 0;
    // The token's path starts with a slash, so this becomes "/x/../" and the token. A server that
    // resolved dot segments would reach the token; the relay is expected to take the path as it is
    // written.
    QTest::newRow("dot segments before it") << QByteArray("GET /x/..{token} HTTP/1.1\r\n\r\n") << false << 404 << 0;
    QTest::newRow("token with a query") << QByteArray("GET {token}?a=1 HTTP/1.1\r\n\r\n") << false << 404 << 0;
    QTest::newRow("absolute form") << QByteArray("GET http://127.0.0.1{token} HTTP/1.1\r\n\r\n") << false << 404 << 0;
    QTest::newRow("post") << QByteArray("POST {token} HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << false << 405 << 0;
    // Together with the absolute form above, this checks that the relay does not act as a general
    // proxy.
    QTest::newRow("connect") << QByteArray("CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n") << false << 405 << 0;
    QTest::newRow("not http") << QByteArray("hello there\r\n\r\n") << false << 400 << 0;
    // The padding alone is 9000 bytes, over the 8192 of 8 KB. The token in it is valid, so only
    // the size can be the reason for the refusal.
    QTest::newRow("request head over 8 KB")
        << QByteArray("GET {token} HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n") << false << 431 << 0;
}

void TestStreamRelay::relay_answers_only_its_tokens()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, revoke);
    QFETCH(int, status);
    QFETCH(int, upstream_requests);
    TestHttpServer a;
    a.serve_bytes("/file.bin", QByteArray(5000, 'x'));
    player::StreamRelay relay;
    const QString address = relay.open(a.url(QStringLiteral("/file.bin")), channel_headers(true));
    QVERIFY(!address.isEmpty());
    // Comes after open(), so the request below uses a token that was valid a moment ago, unlike
    // the made-up one of the "unknown token" row.
    if (revoke)
        relay.revoke();
    // Keeps the first two parts around the slashes, the empty one before the first slash and the
    // token: "/abc/file.bin" becomes "/abc". The rows can then add their own file name. Rows
    // without the placeholder are sent unchanged.
    request.replace("{token}", QUrl(address).path().section(u'/', 0, 1).toUtf8());
    // A plain socket is used because an HTTP client could tidy up dot segments or refuse to send
    // malformed requests.
    QCOMPARE(status_of(raw_exchange(relay.port(), request)), status);
    QCOMPARE(a.request_count(), upstream_requests);
}

void TestStreamRelay::relay_listens_on_loopback_only()
{
    TestHttpServer a;
    player::StreamRelay relay;
    QCOMPARE(relay.port(), quint16(0));  // nothing listens before a channel needs it
    const QString address = relay.open(a.url(QStringLiteral("/x")), channel_headers(true));
    QVERIFY(address.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port())));
    // Compares the whole list, so a second listener on another address or on IPv6 fails as well.
    QCOMPARE(listening_addresses(relay.port()), QStringList{QStringLiteral("0100007F")});
    // Every stream gets a fresh token, and the last one's stops working.
    const QString again = relay.open(a.url(QStringLiteral("/x")), channel_headers(true));
    QVERIFY(again != address);
    // Opening the same address again is enough to end the first token; no call to revoke() is
    // needed.
    QCOMPARE(status_of(raw_exchange(relay.port(), "GET " + QUrl(address).path().toUtf8() + " HTTP/1.1\r\n\r\n")), 404);
}

void TestStreamRelay::playlist_addresses_go_through_the_relay()
{
    // A playlist reached through a redirect: its addresses resolve against where it ended.
    TestHttpServer a;
    TestHttpServer b;
    // The target is in another directory, so "key.bin" must become /hls/key.bin. Resolved against
    // /start.m3u8 it would be /key.bin, which A does not serve.
    a.redirect("/start.m3u8", "/hls/list.m3u8");
    // Covers the forms an address can take: in a tag's URI attribute or on its own line, relative
    // or absolute, on either origin, and with a scheme that is not HTTP. The byte order mark and
    // the CRLF line ends must not keep the text from being recognised as a playlist.
    const QByteArray list = "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x1\r\n"
                            "#EXT-X-MAP:URI=\"" + b.url(QStringLiteral("/init.mp4")).toUtf8() + "\"\r\n"
                            "#EXTINF:2,\r\nseg.ts\r\n#EXTINF:2,\r\n" + b.url(QStringLiteral("/b.ts")).toUtf8()
                            + "\r\n#EXTINF:2,\r\nfile:///etc/passwd\r\n";
    // Servers that set cookies get them back, each only its own.
    TestResponse listed;
    listed.body = list;
    listed.content_type = "application/x-mpegURL";
    listed.headers = {{"Set-Cookie", "seg=abc; Path=/; HttpOnly"}};
    a.route("/hls/list.m3u8", listed);
    a.serve_bytes("/hls/key.bin", "0123456789abcdef");
    a.serve_bytes("/hls/seg.ts", "segment");
    TestResponse init;
    init.body = "init";
    init.headers = {{"Set-Cookie", "b=1"}};
    b.route("/init.mp4", init);
    b.serve_bytes("/b.ts", "other");
    player::StreamRelay relay;
    const QString address = relay.open(a.url(QStringLiteral("/start.m3u8")), channel_headers(true));
    const net::HttpResponse r = net::http_get(net::HttpRequest(address));
    QVERIFY2(r.ok(), qPrintable(r.error_text()));
    // The rewritten playlist differs in size from the one A sent, so passing on A's length would
    // cut the body short or leave the client waiting.
    QCOMPARE(r.header("Content-Length").toLongLong(), r.body.size());
    const QString prefix = QStringLiteral("http://127.0.0.1:%1/").arg(relay.port());
    QStringList relayed;
    for (const QByteArray& line : r.body.split('\n')) {
        // No upstream address may be left for the player to contact by itself, and the local path
        // must not show either.
        QVERIFY2(!line.contains("127.0.0.1:" + QByteArray::number(a.port())) && !line.contains("127.0.0.1:" + QByteArray::number(b.port()))
                     && !line.contains("passwd"),
                 line.constData());
        // URI=" is 5 characters, so the address starts at uri + 5 and runs to the next quote. In
        // the list as A sends it, the key line has uri at 26 and the closing quote at 38, which
        // gives 38 - 26 - 5 = 7 characters, "key.bin".
        const qsizetype uri = line.indexOf("URI=\"");
        if (uri >= 0)
            relayed << QString::fromUtf8(line.mid(uri + 5, line.indexOf('"', uri + 5) - uri - 5));
        else if (!line.isEmpty() && !line.startsWith('#'))
            relayed << QString::fromUtf8(line);
    }
    QCOMPARE(relayed.size(), 5);
    // In the order of the playlist: key, init section, the two segments, and nothing for the local
    // file.
    const QList<QByteArray> bodies = {"0123456789abcdef", "init", "segment", "other", {}};
    // The order matters for the cookies checked below: /init.mp4 sets b=1 and has to be fetched
    // before /b.ts, which must send it back.
    for (qsizetype i = 0; i < relayed.size(); ++i) {
        QVERIFY2(relayed[i].startsWith(prefix), qPrintable(relayed[i]));
        const net::HttpResponse part = net::http_get(net::HttpRequest(relayed[i]));
        // The local file became an address the relay does not serve.
        QCOMPARE(part.status, i == 4 ? 404 : 200);
        QCOMPARE(part.body, bodies[i]);
    }
    for (const RecordedRequest& req : a.requests()) {
        // The two playlist requests come before any cookie is set, so they carry exactly the
        // channel's headers. Key and segment carry a longer Cookie, which check_headers would
        // reject; they are let through here and checked on their own below.
        QVERIFY2(check_headers(req, true).isEmpty() || req.path.endsWith(".bin") || req.path.endsWith(".ts"),
                 qPrintable(check_headers(req, true)));
        if (req.path.endsWith(".bin") || req.path.endsWith(".ts"))
            QCOMPARE(req.header("Cookie"), QByteArray("session=s3cret; seg=abc"));
    }
    // The redirect, the playlist, the key and one segment. On B it is the init section and the
    // other segment, so the local file led to no request at either server.
    QCOMPARE(a.request_count(), 4);
    QCOMPARE(b.request_count(), 2);
    for (const RecordedRequest& req : b.requests()) {
        QCOMPARE(req.header("User-Agent"), kAgent);
        // The first request to B has no cookie at all, and the second only the one B set itself;
        // neither the channel's cookie nor A's seg=abc may appear.
        QCOMPARE(req.header("Cookie"), QByteArray(req.path == "/b.ts" ? "b=1" : ""));
        QVERIFY(req.header("Authorization").isEmpty() && req.header("X-Api-Key").isEmpty());
    }
}

void TestStreamRelay::ranges_and_status_pass_through()
{
    TestHttpServer a;
    QByteArray file(1000, '\0');
    // A repeating alphabet makes a wrong offset visible: byte 100 is 'w' (100 % 26 is 22), so a
    // body taken from the start of the file would not match.
    for (int i = 0; i < file.size(); ++i)
        file[i] = char('a' + i % 26);
    a.route("/file.bin", [file](const RecordedRequest& req) {
        TestResponse r;
        r.content_type = "video/mp4";
        const QByteArray range = req.header("Range");
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            const int from = ends[0].toInt();
            // An open range such as "bytes=100-" has an empty second part and runs to the last
            // byte, 999.
            const int to = ends.size() > 1 && !ends[1].isEmpty() ? ends[1].toInt() : int(file.size()) - 1;
            r.status = 206;
            // Both ends of an HTTP range are inclusive: 100-199 is 199 - 100 + 1 = 100 bytes.
            r.body = file.mid(from, to - from + 1);
            r.headers = {{"Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + "/1000"},
                         {"Accept-Ranges", "bytes"}};
        } else {
            r.body = file;
        }
        return r;
    });
    player::StreamRelay relay;
    net::HttpRequest req(relay.open(a.url(QStringLiteral("/file.bin")), channel_headers(true)));
    req.set_header("Range", "bytes=100-199");
    net::HttpResponse r = net::http_get(req);
    QCOMPARE(r.status, 206);
    QCOMPARE(r.header("Content-Range"), QByteArray("bytes 100-199/1000"));
    QCOMPARE(r.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(r.content_type(), QByteArray("video/mp4"));
    QCOMPARE(r.header("Content-Length"), QByteArray("100"));
    QCOMPARE(r.body, file.mid(100, 100));
    // The range must reach the upstream as asked. If the relay fetched the whole file and cut it
    // itself, the checks above could pass all the same.
    QCOMPARE(a.requests().back().header("Range"), QByteArray("bytes=100-199"));
    // Without the Range header the upstream answers 200 with the whole file, which shows that
    // nothing of the earlier range stays with the token.
    req.headers.clear();
    r = net::http_get(req);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, file);
    // An upstream failure keeps its status; an upstream that cannot be reached is a 502.
    req.url = relay.open(a.url(QStringLiteral("/missing")), channel_headers(true));
    QCOMPARE(net::http_get(req).status, 404);
    quint16 closed = 0;
    {
        // The server lives only for this block; its port was in use a moment ago and has no
        // listener once the block ends.
        TestHttpServer gone;
        closed = gone.port();
    }
    req.url = relay.open(QStringLiteral("http://127.0.0.1:%1/x").arg(closed), channel_headers(true));
    QCOMPARE(net::http_get(req).status, 502);
    // A playlist beyond what any real one reaches is not held whole.
    QByteArray huge = "#EXTM3U\n";
    // With the 8 bytes of the first line the body is 8 bytes over the limit.
    huge += QByteArray(player::StreamRelay::kMaxPlaylistBytes, 'a');
    a.serve_bytes("/huge.m3u8", huge, "text/plain");
    req.url = relay.open(a.url(QStringLiteral("/huge.m3u8")), channel_headers(true));
    QCOMPARE(net::http_get(req).status, 502);
}

void TestStreamRelay::player_hang_up_ends_the_transfer_and_stop_is_quick()
{
    TestHttpServer a;
    a.stall_after_headers("/stall");
    a.stall("/silent");
    player::StreamRelay relay;
    const QString address = relay.open(a.url(QStringLiteral("/stall")), channel_headers(true));
    // Unlike raw_exchange it reads nothing and hands back the open socket, so a test can hold a
    // transfer open or hang up. The caller closes it; -1 means the connect failed.
    const auto connect_to = [&](const QString& url) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(relay.port());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return -1;
        const QByteArray request = "GET " + QUrl(url).path().toUtf8() + " HTTP/1.1\r\n\r\n";
        (void)!::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        return fd;
    };
    // A player that closes while the upstream sends nothing ends the upstream transfer.
    const int fd = connect_to(address);
    QVERIFY(fd >= 0);
    // Waiting for the upstream to see the request makes sure the transfer is under way before the
    // connection count is read.
    QTRY_COMPARE_WITH_TIMEOUT(a.request_count("/stall"), 1, kLong);
    QCOMPARE(relay.active_connections(), 1);
    ::close(fd);
    // The upstream still sends nothing, so the relay cannot learn of the hang-up from a failed
    // write; it has to notice the closed socket while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(relay.active_connections(), 0, kLong);

    // At most kMaxConnections at once: one more is turned away at once. Stopping ends
    // transfers that wait on the upstream's headers or body.
    // (A transfer goes on when the next stream's open revokes its token.)
    QList<int> open_fds;
    const QString stalled = relay.open(a.url(QStringLiteral("/stall")), channel_headers(true));
    // Starts at 1 and so opens one fewer than the limit, which leaves room for the /silent
    // transfer. The count below still reaches the full limit because the request from the first
    // part of the test is included.
    for (int i = 1; i < player::StreamRelay::kMaxConnections; ++i)
        open_fds << connect_to(stalled);
    QTRY_COMPARE_WITH_TIMEOUT(a.request_count("/stall"), player::StreamRelay::kMaxConnections, kLong);
    // This open() revokes the token in `stalled`, yet the transfers already running on it must go
    // on, as the connection count below confirms.
    open_fds << connect_to(relay.open(a.url(QStringLiteral("/silent")), channel_headers(false)));
    QTRY_COMPARE_WITH_TIMEOUT(a.request_count("/silent"), 1, kLong);
    QCOMPARE(relay.active_connections(), player::StreamRelay::kMaxConnections);
    // The token was revoked by the last open(), so a 404 would be the answer if tokens were looked
    // up first. The 503 shows that the limit is applied before that.
    QCOMPARE(status_of(raw_exchange(relay.port(), "GET " + QUrl(stalled).path().toUtf8() + " HTTP/1.1\r\n\r\n")), 503);
    // The limit's worth of /stall requests plus one for /silent; the connection that was turned
    // away added none.
    QCOMPARE(a.request_count(), player::StreamRelay::kMaxConnections + 1);
    // Kept because port() is 0 after stop(), and the old port is needed to check that nothing
    // listens there any more.
    const quint16 port = relay.port();
    QElapsedTimer clock;
    clock.start();
    relay.stop();
    const qint64 took = clock.elapsed();
    qInfo("relay stopped in %lld ms with %d transfers running", took, player::StreamRelay::kMaxConnections);
    // None of the upstream transfers would end by itself in this time, so stop() has to break them
    // off and not wait for them.
    QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    QCOMPARE(relay.port(), quint16(0));
    QCOMPARE(relay.active_connections(), 0);
    QVERIFY(listening_addresses(port).isEmpty());
    for (const int fd : open_fds)
        ::close(fd);
}

void TestStreamRelay::relayed_channel_reconnects_through_the_relay()
{
    TestHttpServer a;
    TestHttpServer b;
    b.serve_file("/live.ts", video_, "video/mp2t");
    a.redirect("/live", b.url(QStringLiteral("/live.ts")).toUtf8());
    auto w = make_screen();
    QSignalSpy loaded(w->events(), &MpvSignals::file_loaded);
    w->play(channel(a.url(QStringLiteral("/live")), true));
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    const QString first = w->client()->get("path").toString();
    // Forgets the first load, so that the next wait can only be met by the reconnect.
    loaded.clear();
    w->reconnect_stream();
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    // A fresh token for the new attempt; the headers still go to A only.
    const QString second = w->client()->get("path").toString();
    QVERIFY2(second != first && second.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(second));
    // Two requests on each server show that the reconnect starts again from the channel's own
    // address and follows the redirect anew, and does not go straight to the place on B where the
    // first attempt ended.
    QTRY_VERIFY_WITH_TIMEOUT(a.request_count("/live") >= 2 && b.request_count("/live.ts") >= 2, kLong);
    for (const RecordedRequest& r : a.requests())
        QVERIFY2(check_headers(r, true).isEmpty(), qPrintable(check_headers(r, true)));
    for (const RecordedRequest& r : b.requests())
        QVERIFY2(check_headers(r, false).isEmpty(), qPrintable(check_headers(r, false)));
    w->stop();
}

// The test class is declared in this .cpp, so the code moc generates for it is included after the
// class instead of being built from a header.
QTEST_MAIN(TestStreamRelay)
#include "tst_stream_relay.moc"
