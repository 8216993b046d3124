/*
 * Drives PlaylistDownloadWorker through complete loads against a local HTTP server, temporary
 * files and named pipes, and checks the channels, guide address, console lines and requests that
 * result. Most tests set up server routes or files, start a StdoutCapture, call run_load() and
 * compare the returned Outcome with a row from the matching _data() table. Tests that need the
 * worker itself, to stop it, set its limits or take its facts, create it directly or through
 * start_worker(). Worker signals reach the test thread through its event loop, so a test has to
 * wait for the worker and then let events run before it reads the counts. The program folder,
 * working directory and remembered stream headers are shared by the whole process, so the tests
 * that change them put them back.
 */
#include "app/paths.h"
#include "http_server.h"
#include "playlists/playlist_download_worker.h"
#include "playlists/stream_headers.h"
#include "scoped_thread.h"
#include "stdout_capture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

const QString kUser = QStringLiteral("alice_u");
const QString kPass = QStringLiteral("Secr3tPw");

// JSON fixtures written with apostrophes for readability.
QByteArray j(const char* text)
{
    // Each apostrophe becomes a double quote, so a fixture passed through here cannot hold an
    // apostrophe inside a value. Other bytes, including UTF-8 letters such as the one in "Kênh",
    // pass unchanged.
    return QByteArray(text).replace('\'', '"');
}

const QByteArray kCategories = j("[{'category_id':'1','category_name':'News'},{'category_id':'2','category_name':'Sport'}]");
// Four elements that yield three channels: the one without a stream_id is dropped. Ids come both
// as numbers and as texts (11 and '12', category 1 and '2'), and category 9 is absent from
// kCategories, so "Other" ends up in the Default group.
const QByteArray kStreams = j(
    "[{'stream_id':11,'name':'VTV1','stream_icon':'http://l/1.png','category_id':1,'epg_channel_id':'vtv1.vn'},"
    "{'name':'no id'},"
    "{'stream_id':'12','name':'Kênh 2','category_id':'2'},"
    "{'stream_id':13,'name':'Other','category_id':'9'}]");
// The guide address and the channel name differ from anything the API fixtures give, so a result
// shows at once whether it was built from the API or from this playlist.
const QByteArray kM3u = "#EXTM3U url-tvg=\"http://g/m3u.xml\"\n#EXTINF:-1 group-title=\"M\",From M3U\nhttp://s/m3u\n";

// Collects the worker's result signals on the test thread.
struct Outcome {
    // Counters rather than flags, so that a signal delivered twice fails a comparison with 1.
    int finished = 0;
    int failed = 0;
    ChannelList channels;
    QString epg_url;
    QString error;
};

// The caller owns the returned worker. The slots write through the bare pointer out, so the
// Outcome must stay alive for as long as signals from this worker can still be delivered.
std::unique_ptr<PlaylistDownloadWorker> start_worker(const QString& source, QObject* context, Outcome* out)
{
    auto worker = std::make_unique<PlaylistDownloadWorker>(source);
    // Both connections are made before start(), so a load that ends at once cannot emit its result
    // unheard. With context as receiver, the slots run on the thread context lives in, and Outcome
    // needs no lock.
    QObject::connect(worker.get(), &PlaylistDownloadWorker::finished, context,
                     [out](const ChannelList& channels, const QString& epg) {
                         ++out->finished;
                         out->channels = channels;
                         out->epg_url = epg;
                     });
    QObject::connect(worker.get(), &PlaylistDownloadWorker::failed, context, [out](const QString& error) {
        ++out->failed;
        out->error = error;
    });
    worker->start();
    return worker;
}

// Runs a load to its end and delivers its queued signals.
Outcome run_load(const QString& source, QObject* context)
{
    Outcome out;
    auto worker = start_worker(source, context, &out);
    // Waiting here blocks the test thread without running its event loop, so the result signal is
    // still queued when wait() returns. The qWaitFor() below is what delivers it.
    if (!worker->wait(QDeadlineTimer(60000)))
        qWarning("worker did not end");
    // Either signal ends the wait. A time-out merely prints a warning and returns an Outcome with
    // both counts at zero, which leaves the failure to the caller's own checks.
    if (!QTest::qWaitFor([&] { return out.finished + out.failed > 0; }, 10000))
        qWarning("no result signal arrived");
    return out;
}

// Joins name and group as "VTV1|News", so one list comparison covers the number of channels, their
// order and their grouping.
QStringList names_and_groups(const ChannelList& channels)
{
    QStringList out;
    for (const ChannelRecord& c : channels)
        out.append(c.name + u'|' + c.group);
    return out;
}

void write_file(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // QVERIFY leaves the enclosing function with a plain return, which is why this helper returns
    // void. A failure here marks the test as failed but does not leave the calling test function.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Serves the Xtream API: the categories and stream list answers given.
void serve_api(TestHttpServer& server, const TestResponse& categories, const TestResponse& streams)
{
    // The answers are captured by value because the handler runs for requests that come in after
    // this function has returned, when the references passed in may be gone.
    server.route("/player_api.php", [categories, streams](const RecordedRequest& req) {
        const QString action = req.query_value(QStringLiteral("action"));
        if (action == QLatin1String("get_live_categories"))
            return categories;
        if (action == QLatin1String("get_live_streams"))
            return streams;
        // Any other action, or a request with none, gets status 400, so a test using these routes
        // cannot mistake an unplanned request for an empty but valid list.
        TestResponse none;
        none.status = 400;
        return none;
    });
}

TestResponse json_answer(const QByteArray& body, int status = 200)
{
    TestResponse r;
    r.status = status;
    r.body = body;
    r.content_type = "application/json";
    return r;
}

}  // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the rows for
// the slot of the same name. QFETCH then reads the columns by name and type, so a renamed column
// has to change in both places.
class TestPlaylistLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Archive times are written in the server's zone, asked for only when a stream has an
    // archive; without an answer they stay in UTC.
    void xtream_archive_in_the_server_zone_data()
    {
        // An empty zone column means that the channel must carry no zone. That is expected both
        // when the account request fails and when it succeeds with a name that is refused.
        QTest::addColumn<int>("info_status");
        QTest::addColumn<QString>("served");  // the answer's time zone; "<fifo>" a pipe made here
        QTest::addColumn<QString>("zone");
        QTest::newRow("zone named") << 200 << "Europe/Paris" << "Europe/Paris";
        QTest::newRow("account answer fails") << 500 << "Europe/Paris" << "";
        QTest::newRow("path to standard input") << 200 << "../../../../dev/stdin" << "";
        QTest::newRow("path to a pipe") << 200 << "<fifo>" << "";
        QTest::newRow("unknown name") << 200 << "Mars/Olympus_Mons" << "";
    }

    void xtream_archive_in_the_server_zone()
    {
        QFETCH(int, info_status);
        QFETCH(QString, served);
        QFETCH(QString, zone);
        QTemporaryDir dir;
        // Opening a pipe for reading blocks until a writer appears, and none ever does here. A
        // load that opened the served name as a file would therefore hang, and run_load() would
        // report that the worker did not end.
        if (served == QLatin1String("<fifo>")) {
            served = dir.filePath(QStringLiteral("zone"));
            QVERIFY(::mkfifo(QFile::encodeName(served).constData(), 0600) == 0);
        }
        // The name is put in after j() has run, so it lands in the JSON exactly as served, and the
        // pipe's absolute path is sent as the time zone.
        const QByteArray info = j("{'user_info':{},'server_info':{'timezone':'%1'}}").replace("%1", served.toUtf8());
        TestHttpServer server;
        const QByteArray streams = j("[{'stream_id':21,'name':'Archived','tv_archive':1,'tv_archive_duration':'4'},"
                                     "{'stream_id':22,'name':'Live only'}]");
        server.route("/player_api.php", [streams, info_status, info](const RecordedRequest& req) {
            const QString action = req.query_value(QStringLiteral("action"));
            if (action == QLatin1String("get_live_streams"))
                return json_answer(streams);
            // The account request is recognised by having no action parameter at all. The
            // remaining request, for the categories, gets an empty array, which is enough since
            // groups are not checked here.
            if (action.isNull())
                return json_answer(info, info_status);
            return json_answer("[]");
        });
        const QString source = server.url(QStringLiteral("/get.php?username=%1&password=%2&output=ts").arg(kUser, kPass));
        StdoutCapture capture;
        const Outcome out = run_load(source, this);
        QCOMPARE(out.channels.size(), 2);
        QCOMPARE(out.channels.at(0).details().catchup_type, QStringLiteral("xc"));
        // The fixture gives the duration as the text '4', so this also covers reading a number out
        // of a string.
        QCOMPARE(out.channels.at(0).details().catchup_days, 4);
        QCOMPARE(out.channels.at(0).details().catchup_zone, zone);
        QVERIFY(out.channels.at(1).details().catchup_type.isEmpty());
        // One archived stream among the two is enough to cause the third request. The count is the
        // same in the row where the account answer is a 500, so a failed account request is not
        // repeated.
        QCOMPARE(server.requests("/player_api.php").size(), 3);  // categories, streams, account
        QVERIFY(!capture.text().contains(kPass));
        // The console line is expected when the account answered and its zone was turned down.
        // "Mars/Olympus_Mons" with status 200 gives true; the 500 row also ends without a zone but
        // gives false, because no name was ever judged.
        const bool refused = info_status == 200 && zone.isEmpty();
        QCOMPARE(capture.text().contains(QStringLiteral("[-] The server's time zone is not a known zone name")), refused);
    }

    // Walks the plain successful path: the user and password are taken from the get.php query, and
    // the stream, guide and API addresses are all built from them.
    void xtream_account_from_query()
    {
        TestHttpServer server;
        serve_api(server, json_answer(kCategories), json_answer(kStreams));
        const QString source = server.url(QStringLiteral("/get.php?username=%1&password=%2&output=ts").arg(kUser, kPass));
        // The server address with an empty path, used as the prefix of the addresses expected
        // below and as the host the console line may show.
        const QString host = server.url(QString());

        StdoutCapture capture;
        const Outcome out = run_load(source, this);
        QCOMPARE(out.failed, 0);
        QCOMPARE(out.finished, 1);
        QCOMPARE(names_and_groups(out.channels), (QStringList{"VTV1|News", "Kênh 2|Sport", "Other|Default"}));
        const ChannelRecord& first = out.channels.front();
        QCOMPARE(first.url, host + QStringLiteral("/live/%1/%2/11.ts").arg(kUser, kPass));
        QCOMPARE(first.logo, QStringLiteral("http://l/1.png"));
        QCOMPARE(first.tvg_id, QStringLiteral("vtv1.vn"));
        // Stream 12 came as a text id and yields the same form of address as the numeric 11.
        QCOMPARE(out.channels[1].url, host + QStringLiteral("/live/%1/%2/12.ts").arg(kUser, kPass));
        QCOMPARE(out.epg_url, host + QStringLiteral("/xmltv.php?username=%1&password=%2").arg(kUser, kPass));

        const auto api = server.requests("/player_api.php");
        // Two requests, in this order: none of these streams has an archive, so no account request
        // follows. The queries are compared as whole strings, so a change in parameter order fails
        // as well.
        QCOMPARE(api.size(), 2);
        QCOMPARE(api[0].query, QStringLiteral("username=%1&password=%2&action=get_live_categories").arg(kUser, kPass).toUtf8());
        QCOMPARE(api[1].query, QStringLiteral("username=%1&password=%2&action=get_live_streams").arg(kUser, kPass).toUtf8());
        for (const RecordedRequest& r : api)
            QCOMPARE(r.header("User-Agent"), QByteArray("Mozilla/5.0"));
        // With a usable stream list the playlist address itself is not fetched.
        QCOMPARE(server.request_count("/get.php"), 0);

        const QStringList lines = capture.lines();
        // The whole output is compared, so an extra line fails too. The first line shows the host
        // alone, without the user or password from the source address.
        QCOMPARE(lines, (QStringList{"[+] Detected Xtream Codes URL. Fetching via player_api.php: " + host,
                                     "[+] Loaded 3 channels via Xtream Codes JSON API."}));
    }

    // Category and stream list answers, and what the load makes of them. The source is a
    // get.php address; its M3U form holds one channel "From M3U".
    void xtream_answers_data()
    {
        QTest::addColumn<QByteArray>("categories");  // "drop", "500", or JSON
        QTest::addColumn<QByteArray>("streams");     // "drop", "404", or body (served as JSON)
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("epg");            // "xtream", "m3u" or ""
        // An empty text here is a check of its own: xtream_answers() then requires that no "[-]"
        // line appears at all.
        QTest::addColumn<QString>("line");           // a console line start expected

        const QStringList xtream_channels{"VTV1|News", "Kênh 2|Sport", "Other|Default"};
        const QStringList all_default{"VTV1|Default", "Kênh 2|Default", "Other|Default"};
        const QStringList from_m3u{"From M3U|M"};

        QTest::newRow("categories unreachable") << QByteArray("drop") << kStreams << all_default << "xtream"
                                                << "[-] Failed to fetch Xtream categories: ";
        // A failed category request costs the group names but not the channels: all three fall to
        // Default and the API result is kept.
        QTest::newRow("categories status 500, silent") << QByteArray("500") << kStreams << all_default << "xtream" << "";
        QTest::newRow("categories object, silent") << j("{'user_info':{}}") << kStreams << all_default << "xtream" << "";
        QTest::newRow("categories not json") << QByteArray("<html>") << kStreams << all_default << "xtream"
                                             << "[-] Failed to fetch Xtream categories: ";
        // Reading stops at the element 'x' and keeps what came before it. News is already known,
        // so VTV1 keeps its group, while Sport comes after the break and "Kênh 2" falls to
        // Default.
        QTest::newRow("categories partly read")
            << j("[{'category_id':1,'category_name':'News'},'x',{'category_id':'2','category_name':'Sport'}]") << kStreams
            << QStringList{"VTV1|News", "Kênh 2|Default", "Other|Default"} << "xtream"
            << "[-] Failed to fetch Xtream categories: ";
        // Valid JSON that holds no streams counts as an answer, so the load ends with zero
        // channels and the M3U address is left alone. The fallback rows below need a failed
        // request or a list that cannot be read.
        QTest::newRow("refused login: object, no fallback")
            << kCategories << j("{'user_info':{'auth':0}}") << QStringList{} << "xtream" << "[+] Loaded 0 channels via";
        QTest::newRow("empty array, no fallback") << kCategories << QByteArray("[]") << QStringList{} << "xtream"
                                                  << "[+] Loaded 0 channels via";
        QTest::newRow("stream list not json") << kCategories << QByteArray("#EXTM3U\n") << from_m3u << "m3u"
                                              << "[-] Xtream API fetch failed, falling back to standard M3U: ";
        QTest::newRow("stream list 404") << kCategories << QByteArray("404") << from_m3u << "m3u"
                                         << "[-] Xtream API fetch failed, falling back to standard M3U: ";
        QTest::newRow("stream list unreachable") << kCategories << QByteArray("drop") << from_m3u << "m3u"
                                                 << "[-] Xtream API fetch failed, falling back to standard M3U: ";
        // Unlike the categories, a stream list is not used in part: the valid first element 'a' is
        // discarded and the result is the M3U channel alone.
        QTest::newRow("stream element not an object") << kCategories << j("[{'stream_id':1,'name':'a'},[1]]")
                                                       << from_m3u << "m3u"
                                                       << "[-] Xtream API fetch failed, falling back to standard M3U: ";
        // The category id is the number 7 in one answer and the text '7' in the other. They must
        // compare as equal for the channel to land in "Seven".
        QTest::newRow("ids as numbers and texts") << j("[{'category_id':7,'category_name':'Seven'}]")
                                                  << j("[{'stream_id':1,'name':'a','category_id':'7'}]")
                                                  << QStringList{"a|Seven"} << "xtream" << "";
    }
    void xtream_answers()
    {
        QFETCH(QByteArray, categories);
        QFETCH(QByteArray, streams);
        QFETCH(QStringList, channels);
        QFETCH(QString, epg);
        QFETCH(QString, line);

        // Turns a table cell into an answer: "drop" closes the connection before any headers,
        // "500" and "404" become that status with a short body, and anything else is sent as the
        // JSON body with status 200.
        auto answer = [](const QByteArray& spec) {
            TestResponse r = json_answer(spec);
            if (spec == "drop") {
                r.drop_before_headers = true;
            } else if (spec == "500" || spec == "404") {
                r.status = spec.toInt();
                r.body = "error";
            }
            return r;
        };
        TestHttpServer server;
        serve_api(server, answer(categories), answer(streams));
        // The M3U form is served in every row, so the request count for /get.php tells whether the
        // load fell back, not whether a fallback was possible.
        server.serve_bytes("/get.php", kM3u, "audio/x-mpegurl");
        const QString source = server.url(QStringLiteral("/get.php?username=%1&password=%2&output=ts").arg(kUser, kPass));

        StdoutCapture capture;
        const Outcome out = run_load(source, this);
        QCOMPARE(out.failed, 0);
        QCOMPARE(out.finished, 1);
        QCOMPARE(names_and_groups(out.channels), channels);
        if (epg == QLatin1String("xtream")) {
            QCOMPARE(out.epg_url, server.url(QStringLiteral("/xmltv.php?username=%1&password=%2").arg(kUser, kPass)));
            QCOMPARE(server.request_count("/get.php"), 0);
        } else {
            QCOMPARE(out.epg_url, QStringLiteral("http://g/m3u.xml"));
            QCOMPARE(server.request_count("/get.php"), 1);
            // The playlist request identifies itself differently from the API requests, which send
            // "Mozilla/5.0".
            QCOMPARE(server.requests("/get.php").front().header("User-Agent"), QByteArray("VLC/3.0.18 LibVLC/3.0.18"));
        }
        const QString text = capture.text();
        // The text must stand at the start of a console line: either after a line break or at the
        // very beginning of the output, where no break precedes it.
        if (!line.isEmpty())
            QVERIFY2(text.contains(u'\n' + line) || text.startsWith(line), qPrintable(text));
        else
            QVERIFY2(!text.contains(QLatin1String("[-]")), qPrintable(text));
        // Applies to each row, so the error lines that quote a failed request must leave the
        // credentials out as well.
        QVERIFY2(!text.contains(kUser) && !text.contains(kPass), qPrintable(text));
    }

    // An address of two path segments is tried as an account first; when the API does not
    // answer with JSON, the same address loads as M3U. Neither segment reaches the console.
    void two_segment_path_falls_back_to_m3u_data()
    {
        // Both forms must give the same user and password: a leading get.php segment is skipped
        // and the two segments after it are used.
        QTest::addColumn<QString>("path");
        QTest::newRow("user/password") << QStringLiteral("/%1/%2").arg(kUser, kPass);
        QTest::newRow("get.php/user/password") << QStringLiteral("/get.php/%1/%2").arg(kUser, kPass);
    }
    void two_segment_path_falls_back_to_m3u()
    {
        QFETCH(QString, path);
        TestHttpServer server;
        // The HTML page answers the category and the stream request alike, so both fail to parse
        // and the stream failure starts the fallback.
        server.serve_bytes("/player_api.php", "<html>not json</html>", "text/html");
        server.serve_bytes(path.toUtf8(), kM3u, "audio/x-mpegurl");

        StdoutCapture capture;
        Outcome out = run_load(server.url(path), this);
        QCOMPARE(out.finished, 1);
        QCOMPARE(names_and_groups(out.channels), QStringList{"From M3U|M"});
        QCOMPARE(out.epg_url, QStringLiteral("http://g/m3u.xml"));
        const auto api = server.requests("/player_api.php");
        // The category failure does not end the attempt; the stream list is still asked for before
        // the load turns to the M3U address.
        QCOMPARE(api.size(), 2);
        QCOMPARE(api[0].query_value(QStringLiteral("username")), kUser);
        QCOMPARE(api[0].query_value(QStringLiteral("password")), kPass);
        QCOMPARE(server.request_count(path.toUtf8()), 1);

        // And when the M3U address fails as well, its error line is masked too.
        server.serve_status(path.toUtf8(), 404);
        // The same capture stays active, so the text checked below holds the output of both loads.
        // The Outcome is replaced as a whole, which is why finished is 1 again and not 2.
        out = run_load(server.url(path), this);
        // A playlist that cannot be fetched still ends in finished(), with an empty list. The
        // reason is found on the console, not in failed().
        QCOMPARE(out.finished, 1);
        QVERIFY(out.channels.isEmpty());
        const QString text = capture.text();
        QVERIFY2(text.contains(QLatin1String("Error fetching remote playlist: 404")), qPrintable(text));
        QVERIFY2(!text.contains(kUser) && !text.contains(kPass), qPrintable(text));
    }

    void plain_m3u_address_skips_api()
    {
        TestHttpServer server;
        server.serve_bytes("/list.m3u", kM3u, "audio/x-mpegurl");
        StdoutCapture capture;
        const Outcome out = run_load(server.url(QStringLiteral("/list.m3u")), this);
        QCOMPARE(names_and_groups(out.channels), QStringList{"From M3U|M"});
        QCOMPARE(server.request_count("/player_api.php"), 0);
        // A successful M3U load prints nothing, in contrast to the API path, which reports what it
        // detected and loaded.
        QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.text()));
    }

    // Channels of a web playlist or an Xtream account may only play network streams: each
    // record carries where it came from.
    void records_know_where_they_came_from_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("remote");
        QTest::newRow("web M3U") << "web" << true;
        QTest::newRow("Xtream account") << "xtream" << true;
        QTest::newRow("local file") << "file" << false;
    }
    void records_know_where_they_came_from()
    {
        QFETCH(QString, kind);
        QFETCH(bool, remote);
        const QByteArray hostile = "#EXTM3U\n#EXTINF:-1,Passwd\nfile:///etc/passwd\n#EXTINF:-1,Lavfi\nav://lavfi:testsrc\n";
        TestHttpServer server;
        QTemporaryDir dir;
        QString source;
        if (kind == "web") {
            server.serve_bytes("/list.m3u", hostile, "audio/x-mpegurl");
            source = server.url(QStringLiteral("/list.m3u"));
        } else if (kind == "xtream") {
            serve_api(server, json_answer(kCategories), json_answer(kStreams));
            source = server.url(QStringLiteral("/get.php?username=%1&password=%2&output=ts").arg(kUser, kPass));
        } else {
            source = dir.filePath(QStringLiteral("list.m3u"));
            write_file(source, hostile);
        }
        const Outcome out = run_load(source, this);
        // Without this check an empty list would skip the loop and pass. It also shows that the
        // entries stay in the list and are marked rather than removed.
        QVERIFY(out.channels.size() >= 2);
        for (const ChannelRecord& c : out.channels)
            QCOMPARE(c.remote, remote);
    }

    void local_files_data()
    {
        QTest::addColumn<QString>("where");  // "cwd", "program", "absolute", "nowhere", "header-only"
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("epg");
        // "beside the program" expects one line although it succeeds: the attempt in the working
        // directory fails first and is reported, then the copy in the program folder is read.
        QTest::addColumn<int>("error_lines");
        QTest::newRow("working directory") << "cwd" << 1 << "http://g/m3u.xml" << 0;
        QTest::newRow("beside the program") << "program" << 1 << "http://g/m3u.xml" << 1;
        QTest::newRow("absolute path") << "absolute" << 1 << "http://g/m3u.xml" << 0;
        QTest::newRow("nowhere") << "nowhere" << 0 << "" << 1;
        QTest::newRow("header only") << "header-only" << 0 << "http://g/only.xml" << 0;
        // Both fallbacks name the file already read: it is read (and reported) once.
        QTest::newRow("unreadable, working directory is the program's")
            << "same-dir-bad" << 0 << "" << 1;
    }
    void local_files()
    {
        QFETCH(QString, where);
        QFETCH(int, channels);
        QFETCH(QString, epg);
        QFETCH(int, error_lines);
        QTemporaryDir program_dir, work_dir;
        QVERIFY(program_dir.isValid() && work_dir.isValid());
        // Both settings belong to the whole process. They are saved here and restored right after
        // the load, before any result is compared, because a failing QCOMPARE returns at once and
        // would leave them changed for later tests.
        const QString old_program = app::program_dir();
        const QString old_cwd = QDir::currentPath();
        app::set_program_dir(program_dir.path());
        QVERIFY(QDir::setCurrent(work_dir.path()));

        // A relative name, so where it is found depends on the two folders set above. The
        // "absolute" branch replaces it with a full path, and "nowhere" matches no branch and
        // writes nothing. The last branch makes both folders the same and writes a lone 0xE9 byte,
        // which is not valid UTF-8, so that the file exists but is refused.
        QString source = QStringLiteral("playlist.m3u");
        if (where == QLatin1String("cwd"))
            write_file(work_dir.filePath(source), kM3u);
        else if (where == QLatin1String("program"))
            write_file(program_dir.filePath(source), kM3u);
        else if (where == QLatin1String("absolute"))
            write_file(source = program_dir.filePath(QStringLiteral("abs.m3u")), kM3u);
        else if (where == QLatin1String("header-only"))
            write_file(work_dir.filePath(source), "#EXTM3U url-tvg=\"http://g/only.xml\"\n");
        else if (where == QLatin1String("same-dir-bad") && QDir::setCurrent(program_dir.path()))
            write_file(program_dir.filePath(source), "#EXTINF:-1,Caf\xe9\nhttp://s/1\n");

        StdoutCapture capture;
        const Outcome out = run_load(source, this);
        QDir::setCurrent(old_cwd);
        app::set_program_dir(old_program);

        QCOMPARE(out.failed, 0);
        QCOMPARE(out.finished, 1);
        QCOMPARE(out.channels.size(), channels);
        QCOMPARE(out.epg_url, epg);
        const QStringList lines = capture.lines();
        // The number of lines equals the number of failed reads reported, so a file tried twice
        // under two names would show up here as 2 instead of 1.
        QCOMPARE(lines.size(), error_lines);
        for (const QString& l : lines)
            QVERIFY2(l.startsWith(QLatin1String("Error reading local playlist: ")), qPrintable(l));
    }

    // The request headers are gathered by the loading thread; what it hands over is what
    // later requests to the channels' addresses carry.
    void gathered_headers_reach_requests()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("headers.m3u"));
        write_file(path, "#EXTM3U\n"
                         "#EXTINF:-1 tvg-id=\"a\" tvg-shift=\"2\",Kênh A\n"
                         "#EXTVLCOPT:http-user-agent=Gathered/1.0\n"
                         "http://a.example:8080/live/1.ts\n"
                         "#EXTINF:-1,Plain\n"
                         "http://b.example/live/2.ts\n");
        // Declared before the worker, so they outlive it; the slot below writes to them by
        // reference.
        Outcome out;
        std::shared_ptr<const stream_headers::Remembered> gathered;
        auto worker = std::make_unique<PlaylistDownloadWorker>(path);
        PlaylistDownloadWorker* raw = worker.get();
        // Connected by hand instead of through start_worker(), because the slot has to call
        // take_facts() on the worker. It accepts the channels alone, as Qt lets a slot take fewer
        // arguments than the signal carries.
        connect(raw, &PlaylistDownloadWorker::finished, this, [&](const ChannelList& channels) {
            ++out.finished;
            out.channels = channels;
            // Moves the facts out of the worker while it is still alive. The shared pointer kept
            // in gathered then holds the headers independently of it.
            PlaylistFacts facts = raw->take_facts();
            gathered = facts.request_headers;
            QVERIFY(facts.guide != nullptr);
            QCOMPARE(facts.groups, QStringList{kDefaultGroup});
            // Taken once: the worker keeps nothing of a large playlist.
            QVERIFY(raw->take_facts().request_headers == nullptr);
        });
        worker->start();
        // First the thread ends, then the next line runs the event loop until the queued
        // finished() has been delivered and gathered is set.
        QVERIFY(worker->wait(QDeadlineTimer(60000)));
        QTRY_COMPARE_WITH_TIMEOUT(out.finished, 1, 10000);
        QCOMPARE(out.channels.size(), 2);
        QVERIFY(gathered != nullptr);

        // Nothing applies until this call: gathering on the loading thread fills the object, and
        // remember() makes it the set that headers_for() looks in.
        stream_headers::remember(gathered);
        const stream_headers::HeaderList own = stream_headers::headers_for(QStringLiteral("http://a.example:8080/live/1.ts"));
        // The http-user-agent option in the playlist comes back as one pair under the HTTP name
        // "User-Agent".
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().first, QStringLiteral("User-Agent"));
        QCOMPARE(own.first().second, QStringLiteral("Gathered/1.0"));
        // Same origin (a logo, a probe) carries them too; another host does not.
        QCOMPARE(stream_headers::headers_for(QStringLiteral("http://a.example:8080/logo.png")), own);
        QVERIFY(stream_headers::headers_for(QStringLiteral("http://b.example/live/2.ts")).isEmpty());
        // Replaces the remembered set with one gathered from no channels, so that the Gathered/1.0
        // header does not leak into later tests.
        stream_headers::remember(stream_headers::gather_channels({}));
    }

    // A stop during a download that never answers ends the worker within a second and
    // suppresses both signals.
    void stop_during_stalled_download_data()
    {
        // The address loaded and the address that stalls are separate columns: in the "categories"
        // row the source is get.php, but the request left hanging is the one to the API.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("stalled");
        QTest::newRow("categories") << QStringLiteral("/get.php?username=u&password=p") << QByteArray("/player_api.php");
        QTest::newRow("m3u") << QStringLiteral("/list.m3u") << QByteArray("/list.m3u");
        QTest::newRow("m3u body") << QStringLiteral("/slow.m3u") << QByteArray("/slow.m3u");
    }
    void stop_during_stalled_download()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, stalled);
        TestHttpServer server;
        if (stalled == "/slow.m3u") {
            // The 2000 added entries bring the body to more than 50,000 bytes, so the slow
            // transfer is still under way when the stop comes.
            QByteArray body = kM3u;
            for (int i = 0; i < 2000; ++i)
                body += "#EXTINF:-1,x\nhttp://s/" + QByteArray::number(i) + '\n';
            server.serve_slow(stalled, body, 64, 200);
        } else {
            server.stall(stalled);
        }

        StdoutCapture capture;
        Outcome out;
        auto worker = start_worker(server.url(path), this, &out);
        // Waits until the request has reached the server, so the stop interrupts a transfer in
        // progress and not a worker that has yet to connect.
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count(stalled) == 1, 15000);
        QTest::qWait(200);
        // Shows that the worker was still busy just before the stop. Without it, a load that had
        // already ended would satisfy the wait below for the wrong reason.
        QVERIFY(worker->isRunning());
        worker->request_stop();
        // Left alone, the stalled or slow transfer would run into its 15 s time-out.
        QVERIFY(worker->wait(QDeadlineTimer(5000)));
        // Gives a signal queued during shutdown the chance to arrive, so the zero counts below
        // mean that nothing was emitted and not that nothing was delivered yet.
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QCOMPARE(out.finished, 0);
        QCOMPARE(out.failed, 0);
        QVERIFY2(!capture.text().contains(QLatin1String("Error")), qPrintable(capture.text()));
    }

    // A local read that would never end (a pipe fed without end) stops when asked.
    void stop_during_local_read()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("endless.m3u"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Once the worker closes its end of the pipe, the feeder's next write would raise SIGPIPE
        // and end the test program. Ignored, it makes write() return -1 instead, which ends the
        // feeding loop.
        std::signal(SIGPIPE, SIG_IGN);
        // Shared between the feeder thread and the test thread, hence atomic: done tells the
        // feeder to stop, fed tells the test how far it got.
        std::atomic<bool> done{false};
        std::atomic<qint64> fed{0};
        ScopedThread feeder([&] {
            // Blocks until the worker opens the pipe for reading, so it has to happen on a thread
            // of its own.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            QByteArray block;
            // The block comes to 637,780 bytes of valid entries. fed grows by whole blocks, so it
            // passes the 8 MiB mark (8,388,608) awaited below after 14 of them.
            for (int i = 0; i < 20000; ++i)
                block += "#EXTINF:-1,K" + QByteArray::number(i) + "\nhttp://s/" + QByteArray::number(i) + '\n';
            while (fd >= 0 && !done && ::write(fd, block.constData(), size_t(block.size())) > 0)
                fed += block.size();
            if (fd >= 0)
                ::close(fd);
        }, [&] {
            // This second function must release the feeder from either place it can wait: the flag
            // ends the loop, and opening the read end lets a blocked open() return. O_NONBLOCK
            // keeps this open from waiting for a writer in turn.
            done = true;
            // A feeder still waiting for a reader in open() is let through.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });

        StdoutCapture capture;
        Outcome out;
        auto worker = start_worker(fifo, this, &out);
        QTRY_VERIFY_WITH_TIMEOUT(fed > 8 * 1024 * 1024, 30000);  // the parse is under way
        worker->request_stop();
        // The result is kept and checked after the feeder has been told to stop and joined, so a
        // worker that did not end in time is reported once the thread is cleaned up.
        const bool ended = worker->wait(QDeadlineTimer(30000));
        done = true;
        feeder.join();
        QVERIFY(ended);
        QCoreApplication::processEvents();
        QCOMPARE(out.finished, 0);
        QCOMPARE(out.failed, 0);
        QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.text()));
    }

    // API answers and playlists above the size limit, or too slow, fall back and end with
    // a clear line each.
    void xtream_limits_data()
    {
        QTest::addColumn<QByteArray>("kind");
        // The same reason is expected twice, once for the stream list and once for the playlist,
        // since the limits apply to each of the two downloads.
        QTest::addColumn<QString>("reason");
        QTest::newRow("too large") << QByteArray("big") << "Response too large: more than 20000 bytes";
        QTest::newRow("dribbling") << QByteArray("slow") << "Gave up after 1500 ms: the server is too slow";
    }
    void xtream_limits()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);
        QByteArray streams = "[";
        QByteArray m3u = "#EXTM3U\n";
        // The loop makes both bodies larger than the 20,000 byte limit: the stream list comes to
        // 28,894 bytes and the playlist to 25,901. The categories stay far below it, so they load
        // normally.
        for (int i = 1; i <= 1000; ++i) {
            streams += (i > 1 ? "," : "") + j("{'stream_id':") + QByteArray::number(i) + j(",'name':'K'}");
            m3u += "#EXTINF:-1,K\nhttp://s/" + QByteArray::number(i) + '\n';
        }
        streams += ']';
        TestHttpServer server;
        TestResponse stream_answer = json_answer(streams);
        TestResponse m3u_answer;
        m3u_answer.body = m3u;
        if (kind == "slow") {
            // One byte every 100 ms lets about 15 bytes through before the 1500 ms deadline, while
            // the stream list would need some 48 minutes. Data keeps arriving all the while, so
            // this tests a limit on the whole transfer and not on silence.
            stream_answer.chunk_size = m3u_answer.chunk_size = 1;
            stream_answer.chunk_delay_ms = m3u_answer.chunk_delay_ms = 100;
        }
        serve_api(server, json_answer(kCategories), stream_answer);
        server.route("/get.php", m3u_answer);

        StdoutCapture capture;
        Outcome out;
        // Created directly because the limits have to be set between construction and start(), and
        // start_worker() starts the thread itself.
        auto worker = std::make_unique<PlaylistDownloadWorker>(
            server.url(QStringLiteral("/get.php?username=u&password=p&output=ts")));
        // In the "slow" row the size limit is raised to 1 MiB, well above both bodies, so that the
        // deadline alone can end the transfer.
        worker->max_body_bytes = kind == "big" ? 20000 : 1024 * 1024;
        worker->deadline_ms = 1500;
        connect(worker.get(), &PlaylistDownloadWorker::finished, this, [&] { ++out.finished; });
        worker->start();
        QVERIFY(worker->wait(QDeadlineTimer(60000)));
        // Both sources failed, yet the load still ends in finished().
        QTRY_COMPARE(out.finished, 1);
        const QStringList lines = capture.lines();
        QVERIFY2(lines.contains("[-] Xtream API fetch failed, falling back to standard M3U: " + reason),
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("Error fetching remote playlist: " + reason), qPrintable(lines.join('\n')));
    }

    void stop_before_start_emits_nothing()
    {
        TestHttpServer server;
        server.serve_bytes("/list.m3u", kM3u);
        Outcome out;
        PlaylistDownloadWorker worker(server.url(QStringLiteral("/list.m3u")));
        connect(&worker, &PlaylistDownloadWorker::finished, this, [&] { ++out.finished; });
        // The request is made before the thread exists, so the worker must remember it through
        // start() and check it before its first download.
        worker.request_stop();
        worker.start();
        QVERIFY(worker.wait(QDeadlineTimer(10000)));
        QCoreApplication::processEvents();
        QCOMPARE(out.finished, 0);
        // Called without a path, this covers requests to any address: the stopped worker must not
        // have contacted the server at all.
        QCOMPARE(server.request_count(), 0);
    }

    // Large account: 50,000 streams arrive in array order.
    void large_stream_list()
    {
        QByteArray body = "[";
        // Category ids run from "0" to "39" as texts, while kCategories names just 1 and 2. Stream
        // 1 has 1 % 40 = 1 and so belongs to News, which is checked below.
        for (int i = 1; i <= 50000; ++i) {
            if (i > 1)
                body += ',';
            body += "{\"num\":" + QByteArray::number(i) + ",\"name\":\"Kênh " + QByteArray::number(i)
                    + "\",\"stream_type\":\"live\",\"stream_id\":" + QByteArray::number(i)
                    + ",\"stream_icon\":\"http://logo.example/" + QByteArray::number(i)
                    + ".png\",\"epg_channel_id\":\"ch" + QByteArray::number(i) + "\",\"category_id\":\""
                    + QByteArray::number(i % 40) + "\",\"tv_archive\":0,\"direct_source\":\"\"}";
        }
        body += ']';
        TestHttpServer server;
        serve_api(server, json_answer(kCategories), json_answer(body));
        StdoutCapture capture;
        const Outcome out = run_load(server.url(QStringLiteral("/get.php?username=u&password=p")), this);
        // The full count together with the first and last entries shows that nothing was lost and
        // that the ends of the list kept their places. run_load() allows the worker 60 seconds for
        // it.
        QCOMPARE(out.channels.size(), 50000);
        QCOMPARE(out.channels.front().name, QStringLiteral("Kênh 1"));
        QCOMPARE(out.channels.front().group, QStringLiteral("News"));
        QCOMPARE(out.channels.back().name, QStringLiteral("Kênh 50000"));
        QVERIFY(out.channels.back().url.endsWith(QLatin1String("/live/u/p/50000.ts")));
    }
};

// Supplies a main() with a QCoreApplication, which gives the event loop that queued signals need
// without requiring a display. The .moc include after it is needed because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPlaylistLoader)
#include "test_playlist_loader.moc"
