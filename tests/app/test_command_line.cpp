// The command line and the single instance, through the real executable under Xvfb.
#include "app/command_line.h"
#include "http_server.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <QCryptographicHash>
#include <QLocalSocket>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A portable copy of the player in its own folder, with its own runtime folder for the socket.
struct Copy {
    // Both folders are deleted with the Copy, so a test declares its Copy before the processes
    // that use it: locals are destroyed in reverse order, and the processes end first.
    QTemporaryDir dir;
    QTemporaryDir runtime;

    Copy()
    {
        // The executable is copied rather than run in place because config.json is looked for
        // beside it and the socket's name is derived from its folder. Each Copy therefore has its
        // own settings and its own socket.
        QFile::copy(testenv::player_exe(), exe());
        QFile::copy(testenv::icon_font(), dir.filePath(QStringLiteral("fa-solid-900.ttf")));
    }
    QString exe() const { return dir.filePath(QStringLiteral("v9x-iptv-player")); }

    QProcessEnvironment env() const
    {
        // The variables of the test run, such as DISPLAY, are kept and only these two are
        // replaced. The private runtime folder keeps a copy from meeting the socket of another
        // one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // The playlist of a fresh configuration is not there; nothing else is loaded.
        return env;
    }

    QJsonObject config() const
    {
        QFile f(dir.filePath(QStringLiteral("config.json")));
        // A missing or unreadable file gives an empty object, so a later comparison of a value
        // fails in the test instead of crashing it.
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
};


// One started process with its output collected.
struct Started {
    QProcess process;
    // Holds everything printed on standard output since the start. Searches go over the whole
    // text, so a line that was printed before the wait began is still found.
    QString out;

    Started(const Copy& copy, const QStringList& args, const QProcessEnvironment& env)
        : Started(copy.exe(), args, env)
    {
    }
    Started(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        // QProcess takes the environment and the working directory at start(), so both have to be
        // set before it.
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program, args);
    }
    ~Started()
    {
        // A failed QVERIFY returns from the test at once, before its terminate(). The process is
        // then ended here, so that it does not outlive its folders.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Waits (polling the output) until `text` was printed.
    bool wait_for(const QString& text, int timeout_ms = 90000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!read().contains(text)) {
            // When time is up or the process has ended, one last read picks up output that arrived
            // after the check in the loop condition.
            if (timer.elapsed() > timeout_ms || process.state() == QProcess::NotRunning)
                return read().contains(text);
            // No event loop runs here, so this call is also what lets QProcess take in output and
            // notice the exit. The 200 ms bound how late the time limit is checked.
            process.waitForReadyRead(200);
        }
        return true;
    }
    QString read()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }
    int terminate()
    {
        // The signal is sent only once the process has a window. The results below zero tell the
        // failures apart: -3 for no window, -1 for no exit within 60 seconds, -2 for an end by a
        // signal. A result of 0 thus means that the program handled SIGTERM itself and left
        // normally.
        if (!testenv::wait_for_window_of(process.processId()))
            return -3;
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(60000))
            return -1;
        // Collects the lines printed while closing, so that a test can still look for them with
        // read() after the process is gone.
        read();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

QString write_playlist(const QTemporaryDir& dir, const QString& name)
{
    // The list has two entries, which is what the "Loaded 2 channels" lines in the tests count.
    // Their addresses point at the loopback interface.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("#EXTM3U\n#EXTINF:-1 group-title=\"News\",Handed Over One\nhttp://127.0.0.1:9/one.ts\n"
                "#EXTINF:-1,Handed Over Two\nhttp://127.0.0.1:9/two.ts\n");
    return path;
}

// The tests take this line as the sign that a start runs its own window: they wait for it in a
// first start and require its absence in a start that hands over. It depends on the font that Copy
// puts beside the executable.
const QString kWindowShown = QStringLiteral("[+] Loaded icon font family");

// The user id an attacker runs as when the tests run as root.
constexpr uid_t kOtherUser = 65534;

// The socket a copy in `config_folder` listens on, inside `folder`.
QString socket_in(const QString& folder, const QString& config_folder)
{
    // Has to give the same name as the program does: the canonical path of the folder as UTF-8,
    // hashed with SHA-1, cut to the first 12 hexadecimal digits. The folder must exist, since
    // canonicalFilePath() is empty for a missing one.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(QFileInfo(config_folder).canonicalFilePath()).toUtf8(),
                                 QCryptographicHash::Sha1).toHex().left(12);
    return QDir(folder).filePath(QStringLiteral("v9x-iptv-player-%1.sock").arg(QString::fromLatin1(digest)));
}

// A listener someone else planted: a child process binds `path`, becomes user `uid` (when
// the test may), listens, answers every line with "OK" as a running window would, and
// passes on all it was sent.
struct PlantedListener {
    // Above zero only while the child runs and has reported that it listens; ready() rests on
    // this.
    pid_t pid = -1;
    int from_child = -1;
    QByteArray received;

    PlantedListener(const QString& path, int uid)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // The name is encoded before the fork, so the child gets by with plain system calls and
        // leaves Qt alone.
        const QByteArray native = QFile::encodeName(path);
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The structure starts zeroed and the last byte is never written, so the path stays
            // terminated. It has to fit into sun_path, as a longer one would be cut.
            std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
            // Binding comes before the change of user, because another user could not create a
            // file in a folder of mode 0700. On failure the child leaves through _exit, which does
            // not run the exit handlers it inherited from the test process.
            if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            ::chmod(native.constData(), 0777);
            // The group is changed first, since the right to change it is gone once the user has
            // changed. Setting the real, effective and saved ids leaves no way back. A negative
            // `uid` skips the step and keeps the current user.
            if (uid >= 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(3);
            // The credentials a client sees for its peer on Linux are those in effect at listen(),
            // so the call must follow the change of user. The "R" goes out after it, when
            // connections can already be made.
            if (::listen(s, 16) != 0 || ::write(fds[1], "R", 1) != 1)
                ::_exit(4);
            for (;;) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c < 0)
                    ::_exit(5);
                char buffer[4096];
                ssize_t n = 0;
                // Reads until the line is complete or the client closes. Each block is passed to
                // the parent before the "OK" is sent, so once a client has its answer, its request
                // is already in the pipe.
                while ((n = ::read(c, buffer, sizeof buffer)) > 0) {
                    if (::write(fds[1], buffer, size_t(n)) != n)
                        ::_exit(6);
                    if (std::memchr(buffer, '\n', size_t(n))) {
                        if (::write(c, "OK\n", 3) != 3)
                            ::_exit(7);
                        break;
                    }
                }
                ::close(c);
            }
        }
        ::close(fds[1]);
        // With the parent's write end closed, the child holds the only one left. If the child
        // exits early, the read below returns 0 bytes instead of waiting.
        from_child = fds[0];
        // Waits up to 30 seconds for the "R". A timeout, a closed pipe or another byte leads to
        // stop(), after which ready() is false. On success the pipe becomes non-blocking, because
        // the child keeps its end open and a read of an empty pipe would otherwise wait.
        pollfd ready {from_child, POLLIN, 0};
        char r = 0;
        if (::poll(&ready, 1, 30000) != 1 || ::read(from_child, &r, 1) != 1 || r != 'R')
            stop();
        else
            ::fcntl(from_child, F_SETFL, O_NONBLOCK);
    }
    ~PlantedListener() { stop(); }
    bool ready() const { return pid > 0; }
    QByteArray read_all()
    {
        // The loop ends when the pipe has nothing more to give for now. The bytes are appended to
        // `received`, so repeated calls return everything heard so far, even after stop().
        char buffer[4096];
        ssize_t n = 0;
        while (from_child >= 0 && (n = ::read(from_child, buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
        return received;
    }
    void stop()
    {
        // The check matters beyond saving a call: kill() with a pid of -1 would signal every
        // process the test may reach. waitpid() then collects the child, so that no zombie is
        // left.
        if (pid > 0) {
            read_all();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // Resetting both members lets stop() run again, as it does in the destructor after a
        // failed constructor, without signalling or closing anything twice.
        pid = -1;
        if (from_child >= 0)
            ::close(from_child);
        from_child = -1;
    }
};

}  // namespace

// parse() and activate_adds_a_new_playlist_once() call the program's functions in this process.
// The other tests start copies of the executable and judge them by exit code, printed lines and
// the config.json they leave. Functions ending in _data supply the rows with which Qt Test calls
// the function of the same name.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test skips the remaining tests when initTestCase() fails, so a missing executable or
        // font is reported once rather than as a timeout in each test.
        QVERIFY2(QFile::exists(testenv::player_exe()), "player executable not built");
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("more");

        using A = app::CommandLine::Action;
        // Relative arguments are expected back as absolute paths, so the expected values are built
        // from the folder the test runs in.
        const QString cwd = QDir::currentPath();
        const QStringList none;
        QTest::newRow("nothing") << QStringList{} << int(A::Run) << QString() << none;
        QTest::newRow("relative file") << QStringList{"lists/tv.m3u"} << int(A::Run) << cwd + "/lists/tv.m3u" << none;
        QTest::newRow("absolute file") << QStringList{"/srv/tv.m3u"} << int(A::Run) << "/srv/tv.m3u" << none;
        // A file address becomes a plain path with its escapes decoded, so "my%20tv.m3u" turns
        // into "my tv.m3u". A web address, as in the next row, keeps its text unchanged.
        QTest::newRow("file address") << QStringList{"file:///srv/my%20tv.m3u"} << int(A::Run) << "/srv/my tv.m3u" << none;
        QTest::newRow("web address") << QStringList{"https://h.example/get.php?username=u&password=p&output=ts"}
                                     << int(A::Run) << "https://h.example/get.php?username=u&password=p&output=ts" << none;
        // After "--" a leading dash no longer marks an option, so "-odd.m3u" is taken as a file
        // name in the current folder.
        QTest::newRow("after --") << QStringList{"--", "-odd.m3u"} << int(A::Run) << cwd + "/-odd.m3u" << none;
        // The action is decided by the option even though a file came first, and the target is
        // filled in all the same.
        QTest::newRow("help wins") << QStringList{"x.m3u", "--help"} << int(A::Help) << cwd + "/x.m3u" << none;
        QTest::newRow("version") << QStringList{"-v"} << int(A::Version) << QString() << none;
        QTest::newRow("unknown option") << QStringList{"--fullscreen"} << int(A::Error) << QString() << none;
        // A desktop entry's %U with several files: the first is opened, the others listed.
        QTest::newRow("several playlists")
            << QStringList{"a.m3u", "file:///srv/b.m3u", "http://h.example/c.m3u"} << int(A::Run) << cwd + "/a.m3u"
            << QStringList{"/srv/b.m3u", "http://h.example/c.m3u"};
        // The error comes from the second argument; the target read from the first one stays in
        // the result.
        QTest::newRow("empty argument") << QStringList{"a.m3u", ""} << int(A::Error) << cwd + "/a.m3u" << none;
    }

    void parse()
    {
        QFETCH(QStringList, args);
        const app::CommandLine command = app::parse_command_line(args);
        QTEST(int(command.action), "action");
        QTEST(command.target, "target");
        QTEST(command.more, "more");
        // The error text is set exactly when the action is Error, so either of them can be used to
        // detect a bad command line.
        QCOMPARE(command.error.isEmpty(), command.action != app::CommandLine::Action::Error);
    }

    void activate_adds_a_new_playlist_once()
    {
        AppConfig config = config_manager::default_config();
        // The password holds an escaped ampersand: "p%261" is "p", "%26" and "1", which decodes to
        // "p&1". The record below has to hold the decoded form, while the active address keeps the
        // escaped one.
        const QString xtream = QStringLiteral("http://h.example:8080/get.php?username=u1&password=p%261&output=ts");
        // The result tells whether a record was added. The first call gives true; the second finds
        // the address and gives false, which leaves two records: the default one and this one.
        QVERIFY(app::activate_playlist(config, xtream));
        QVERIFY(!app::activate_playlist(config, xtream));
        QCOMPARE(config["playlists"].size(), size_t(2));
        const AppConfig& added = config["playlists"][1];
        QCOMPARE(config_manager::json_text(added, "name"), QStringLiteral("h.example"));
        // The fallback is the opposite of the expected value, so a record without the key fails
        // the check too.
        QCOMPARE(config_manager::json_bool(added, "is_local", true), false);
        QCOMPARE(config_manager::json_text(added["xtream"], "password"), QStringLiteral("p&1"));
        QCOMPARE(config_manager::json_text(config, "active_playlist_url"), xtream);
        // A known address only becomes active again.
        QVERIFY(!app::activate_playlist(config, QStringLiteral("playlist.m3u")));
        QCOMPARE(config["playlists"].size(), size_t(2));
        QCOMPARE(config_manager::json_text(config, "active_playlist_url"), QStringLiteral("playlist.m3u"));
    }

    void exits_without_a_window_data()
    {
        QTest::addColumn<QStringList>("args");
        // When false, the variables that lead to a display are removed. Help and version have to
        // work in that state as well, with exit code 0.
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");  // start of standard output
        QTest::addColumn<QString>("err");  // start of standard error

        QTest::newRow("help") << QStringList{"--help"} << false << 0 << "Usage: v9x-iptv-player" << "";
        // Only the start of the version is compared, so the row holds for any release whose number
        // begins with "0.".
        QTest::newRow("version") << QStringList{"--version"} << false << 0 << "V9X IPTV Player 0." << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 2 << ""
                                        << "v9x-iptv-player: unknown option: --bogus\nUsage: v9x-iptv-player";
        QTest::newRow("no display") << QStringList{} << false << 1 << ""
                                    << "v9x-iptv-player: no display to open the window on";
    }

    void exits_without_a_window()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        Copy copy;
        QProcessEnvironment env = copy.env();
        // QT_QPA_PLATFORM has to go as well, because Copy::env() has set it to xcb.
        if (!display) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(copy.exe(), args);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString stdout_text = QString::fromUtf8(process.readAllStandardOutput());
        const QString stderr_text = QString::fromUtf8(process.readAllStandardError());
        // Compared by hand instead of with QCOMPARE, so that a wrong exit code shows what the
        // program printed.
        QVERIFY2(process.exitCode() == code, qPrintable(stdout_text + stderr_text));
        // An empty expectation means nothing at all on that stream.
        QVERIFY2(out.isEmpty() ? stdout_text.isEmpty() : stdout_text.startsWith(out), qPrintable(stdout_text));
        QVERIFY2(err.isEmpty() ? stderr_text.isEmpty() : stderr_text.startsWith(err), qPrintable(stderr_text));
        // Exit code 1 belongs to the row without a display. Exactly one line end on standard error
        // means that the message stands alone, with no usage text or further output after it.
        if (code == 1)
            QCOMPARE(stderr_text.count(QLatin1Char('\n')), 1);
        // Nothing was written: no settings folder work happens before the checks.
        QVERIFY(!QFile::exists(copy.dir.filePath(QStringLiteral("config.json"))));
    }

    void second_start_hands_its_playlist_to_the_first()
    {
        Copy copy;
        QTemporaryDir lists;
        const QString playlist = write_playlist(lists, QStringLiteral("handed.m3u"));
        Started first(copy, {}, copy.env());
        // The second start may come only after the first is up, otherwise there would be no
        // running window to hand over to.
        QVERIFY2(first.wait_for(kWindowShown), qPrintable(first.read()));

        QProcess second;
        second.setProcessEnvironment(copy.env());
        second.start(copy.exe(), {playlist});
        QVERIFY(second.waitForFinished(60000));
        const QString second_out = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second_out.contains(QStringLiteral("[*] Handed over to the running window.")), qPrintable(second_out));
        // An exit code of 0 alone would not prove the hand-over, so the output must also show that
        // the second start opened no window of its own.
        QVERIFY2(!second_out.contains(kWindowShown), qPrintable(second_out));

        // The first process was started without arguments, so it can know this path only from the
        // second one.
        QVERIFY2(first.wait_for(QStringLiteral("[+] Loaded 2 channels from %1").arg(playlist)), qPrintable(first.read()));
        // Shown, not stored: a request on the socket adds nothing to the settings.
        QCOMPARE(first.terminate(), 0);
        // Read after the first process has ended, so the check covers what is saved on closing as
        // well. The single record expected below is that of the default playlist.
        const QJsonObject config = copy.config();
        QCOMPARE(config.value(QStringLiteral("active_playlist_url")).toString(), QStringLiteral("playlist.m3u"));
        const QJsonArray records = config.value(QStringLiteral("playlists")).toArray();
        QCOMPARE(records.size(), 1);
    }

    void second_start_checks_its_files_data()
    {
        QTest::addColumn<QStringList>("names");  // files in a temporary folder; "-" marks a missing one
        QTest::addColumn<int>("code");
        // The dash is only a mark within the test: "-gone.m3u" becomes the path of "gone.m3u",
        // which is never created. One missing file makes the whole start fail, even if another one
        // exists.
        QTest::newRow("missing file") << QStringList{"-gone.m3u"} << 1;
        QTest::newRow("one of several missing") << QStringList{"first.m3u", "-gone.m3u"} << 1;
        QTest::newRow("several files") << QStringList{"first.m3u", "second.m3u", "third.m3u"} << 0;
    }

    // A later start reports a file it cannot open itself; several files are all taken: the
    // first is opened by the running window, the others are listed in its manager.
    void second_start_checks_its_files()
    {
        QFETCH(QStringList, names);
        QFETCH(int, code);
        Copy copy;
        QTemporaryDir lists;
        QStringList paths;
        for (const QString& name : names) {
            paths << (name.startsWith(u'-') ? lists.filePath(name.mid(1)) : write_playlist(lists, name));
        }
        Started first(copy, {}, copy.env());
        QVERIFY2(first.wait_for(kWindowShown), qPrintable(first.read()));

        QProcess second;
        second.setProcessEnvironment(copy.env());
        second.start(copy.exe(), paths);
        QVERIFY(second.waitForFinished(60000));
        const QString second_out = QString::fromUtf8(second.readAllStandardOutput());
        const QString second_err = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(second.exitCode(), code);
        if (code != 0) {
            // `names` and `paths` have the same order, so the position of the marked name is also
            // the position of its path. For "first.m3u" and "-gone.m3u" that is index 1.
            const QString missing = paths.at(names.indexOf(QRegularExpression(QStringLiteral("^-.*"))));
            const QString line = QStringLiteral("v9x-iptv-player: cannot open playlist %1: no such file\n").arg(missing);
            // Only the end is compared, which allows for other lines on standard error before the
            // message.
            QVERIFY2(second_err.endsWith(line), qPrintable(second_err));
            QVERIFY2(!second_out.contains(QStringLiteral("Handed over")), qPrintable(second_out));
            // The running window was not disturbed and nothing was stored.
            QVERIFY(!first.read().contains(QStringLiteral("[*] Another start asked for the window")));
            QCOMPARE(copy.config().value(QStringLiteral("playlists")).toArray().size(), 1);
        } else {
            QVERIFY2(second_out.contains(QStringLiteral("[*] Handed over to the running window.")), qPrintable(second_out));
            QVERIFY2(first.wait_for(QStringLiteral("[+] Loaded 2 channels from %1").arg(paths.first())),
                     qPrintable(first.read()));
            // The opened file is loaded without being stored (the user keeps it through the
            // manager); the others are listed there.
            const QJsonObject config = copy.config();
            // The first process is still running at this point, so the additional playlists must
            // reach the file when they are taken over and not only at the close.
            QCOMPARE(config.value(QStringLiteral("active_playlist_url")).toString(), QStringLiteral("playlist.m3u"));
            QStringList urls;
            for (const QJsonValue& record : config.value(QStringLiteral("playlists")).toArray())
                urls << record.toObject().value(QStringLiteral("url")).toString();
            // Of the three files only the second and third are added, in the order given and after
            // the default record. The first, which was opened, is absent.
            const QStringList expected = {QStringLiteral("playlist.m3u"), paths.at(1), paths.at(2)};
            QCOMPARE(urls, expected);
        }
        QCOMPARE(first.terminate(), 0);
    }

    void stale_socket_of_a_killed_copy_is_replaced()
    {
        Copy copy;
        {
            Started killed(copy, {}, copy.env());
            QVERIFY2(killed.wait_for(kWindowShown), qPrintable(killed.read()));
            // SIGKILL cannot be handled, so the program gets no chance to remove its socket.
            killed.process.kill();
            QVERIFY(killed.process.waitForFinished(30000));
        }
        // Sockets are listed only with the QDir::System filter. The check makes sure that a
        // leftover socket really is there before the next start is judged.
        QCOMPARE(QDir(copy.runtime.path()).entryList({QStringLiteral("*.sock")}, QDir::System).size(), 1);

        Started next(copy, {}, copy.env());
        QVERIFY2(next.wait_for(kWindowShown), qPrintable(next.read()));
        QVERIFY2(next.read().contains(QStringLiteral("[*] Replacing a stale instance socket")), qPrintable(next.read()));
        // The replaced socket answers: a third start hands over to this copy.
        QProcess third;
        // A new file at the old path would not be enough: the third start has to get an answer
        // through it, and the second copy has to report the request.
        third.setProcessEnvironment(copy.env());
        third.start(copy.exe(), {});
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(next.wait_for(QStringLiteral("[*] Another start asked for the window")));
        QCOMPARE(next.terminate(), 0);
    }

    // A folder or socket that someone else controls never gets the playlist address (it
    // may hold a password): the start runs its own window instead.
    void foreign_instance_socket_gets_nothing_data()
    {
        // `kind` selects how the folder and the listener are prepared, `root_only` marks the rows
        // that need a change of user, and `line` is the reason the program has to print.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("root_only");
        QTest::addColumn<QString>("line");
        QTest::newRow("temporary folder of another user") << "other owner" << true << "owned by another user";
        QTest::newRow("temporary folder open to others") << "open" << false << "open to other users";
        QTest::newRow("link in place of the temporary folder") << "link" << false << "not a folder";
        QTest::newRow("socket of another user in the runtime folder") << "other peer" << true
                                                                       << "runs as another user";
    }

    void foreign_instance_socket_gets_nothing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, root_only);
        QFETCH(QString, line);
        if (root_only && ::geteuid() != 0)
            QSKIP("needs root to act as another user");
        Copy copy;
        QTemporaryDir tmp;
        QProcessEnvironment env = copy.env();
        QString folder = copy.runtime.path();
        // The "other peer" row keeps the private runtime folder, so there the listener's user is
        // the only thing out of order. The other rows prepare the folder used when XDG_RUNTIME_DIR
        // is missing.
        if (kind != QLatin1String("other peer")) {
            // No runtime folder (after su, over ssh): the shared temporary folder is used.
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("TMPDIR"), tmp.path());
            // The name carries the user id, so it must match what the program builds for the user
            // running the test.
            const QString fallback = tmp.filePath(QStringLiteral("v9x-iptv-player-%1").arg(::getuid()));
            if (kind == QLatin1String("link")) {
                folder = tmp.filePath(QStringLiteral("elsewhere"));
                QVERIFY(QDir().mkdir(folder));
                // The target of the link has the right owner and mode, which leaves the link
                // itself as the only reason to refuse it.
                QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
                QVERIFY(QFile::link(folder, fallback));
            } else {
                folder = fallback;
                QVERIFY(QDir().mkdir(folder));
                const QByteArray native = QFile::encodeName(folder);
                // The mode given to mkdir() is subject to the umask, so it is set explicitly. For
                // "other owner" it is 0700, so that only the owner is wrong.
                QVERIFY(::chmod(native.constData(), kind == QLatin1String("open") ? 0777 : 0700) == 0);
                if (kind == QLatin1String("other owner"))
                    QVERIFY(::chown(native.constData(), kOtherUser, kOtherUser) == 0);
            }
        }
        // In the "open" and "link" rows the listener keeps the test's own user, so a refusal must
        // come from the folder and not from the peer.
        const bool other_user = ::geteuid() == 0 && kind != QLatin1String("open") && kind != QLatin1String("link");
        // The listener has to be in place before the program starts, because a start looks for a
        // running window first. It answers "OK", so a start that did send its request would
        // believe it was handed over.
        PlantedListener listener(socket_in(folder, copy.dir.path()), other_user ? int(kOtherUser) : -1);
        QVERIFY(listener.ready());

        const QString secret_address = QStringLiteral("http://127.0.0.1:9/get.php?username=victim&password=s3cret");
        Started victim(copy, {secret_address}, env);
        // This line shows that the start went on to open its own window, and the next check that
        // it did so for the expected reason.
        QVERIFY2(victim.wait_for(kWindowShown), qPrintable(victim.read()));
        QVERIFY2(victim.read().contains(line), qPrintable(victim.read()));
        QVERIFY2(!victim.read().contains(QStringLiteral("Handed over")), qPrintable(victim.read()));
        QCOMPARE(victim.terminate(), 0);
        // Read after the program has ended, so nothing more can arrive. Neither the request word
        // nor the password may be in it; a bare connection would be accepted.
        const QByteArray heard = listener.read_all();
        QVERIFY2(!heard.contains("OPEN") && !heard.contains("s3cret"), heard.constData());
    }

    // The running window answers its own user only, one short line each, a few at a time.
    void running_window_turns_away_strangers_and_crowds()
    {
        Copy copy;
        Started first(copy, {}, copy.env());
        QVERIFY2(first.wait_for(kWindowShown), qPrintable(first.read()));
        const QString path = socket_in(copy.runtime.path(), copy.dir.path());
        // Confirms that socket_in() and the program agree on the name. Without this, the
        // connections below could fail for an unrelated reason.
        QVERIFY(QFile::exists(path));

        if (::geteuid() == 0) {
            // Root can open the socket to anyone; the window still checks who is calling.
            QVERIFY(::chmod(QFile::encodeName(copy.runtime.path()).constData(), 0711) == 0);
            // Connecting needs search permission on the folder and write permission on the socket.
            // With both granted, the file system no longer stops the other user, and only the
            // program's own check is left.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
            int fds[2];
            QVERIFY(::pipe(fds) == 0);
            const QByteArray native = QFile::encodeName(path);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                // The change of user comes before connect(), as the credentials passed to the
                // listening side are those in effect at that call. The group again goes first.
                if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0
                    || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                    ::_exit(3);
                const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
                if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(4);
                const char request[] = "OPEN /tmp/stranger.m3u\n";
                // The length leaves out the terminating zero byte of the string, so the request
                // ends with its line end.
                if (::write(s, request, sizeof request - 1) < 0)
                    ::_exit(5);
                pollfd answer {s, POLLIN, 0};
                char buffer[16] = {};
                ssize_t n = 0;
                // A closed connection wakes poll() too, and read() then gives 0. An answer is
                // passed to the parent through the pipe; silence leaves the pipe empty.
                if (::poll(&answer, 1, 10000) == 1)
                    n = ::read(s, buffer, sizeof buffer);
                if (n > 0 && ::write(fds[1], buffer, size_t(n)) != n)
                    ::_exit(6);
                ::_exit(0);
            }
            ::close(fds[1]);
            int status = 0;
            QVERIFY(::waitpid(pid, &status, 0) == pid);
            // The codes 3 to 6 name the step that failed in the child: changing the user,
            // connecting, sending, or passing on the answer.
            QCOMPARE(WEXITSTATUS(status), 0);
            char buffer[16] = {};
            // The child has ended and the parent's write end is closed, so this read returns at
            // once, with 0 bytes if the stranger got no answer.
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            ::close(fds[0]);
            QVERIFY2(n <= 0, buffer);
            // The folder becomes private again before the rest of the test starts another copy
            // with it.
            QVERIFY(::chmod(QFile::encodeName(copy.runtime.path()).constData(), 0700) == 0);
        }

        // Idle clients and one that never ends its line are all let go.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(path);
            QVERIFY(idle.back()->waitForConnected(10000));
        }
        QLocalSocket endless;
        endless.connectToServer(path);
        QVERIFY(endless.waitForConnected(10000));
        // One mebibyte without a line end: the request starts like a valid one but never becomes a
        // complete line.
        const QByteArray block(1024 * 1024, 'x');
        endless.write(QByteArrayLiteral("OPEN ") + block);
        const auto all_gone = [&] {
            bool gone = endless.state() == QLocalSocket::UnconnectedState;
            for (const auto& s : idle) {
                // A wait of 0 ms does not block, but lets the socket notice that the other side
                // has closed. It stands before the `&&`, so every socket is served in each round,
                // even after one was found still connected.
                s->waitForReadyRead(0);
                gone = gone && s->state() == QLocalSocket::UnconnectedState;
            }
            // Pushes out more of the queued block and notices a close. The state of this socket
            // was read at the top, so a change shows in the next round of the retrying check.
            endless.waitForBytesWritten(0);
            return gone;
        };
        QTRY_VERIFY_WITH_TIMEOUT(all_gone(), 60000);

        // After the crowd has gone, an ordinary start must still get through, which shows that the
        // window went on listening.
        QProcess second;
        second.setProcessEnvironment(copy.env());
        second.start(copy.exe(), {});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(first.wait_for(QStringLiteral("[*] Another start asked for the window")));
        // Exactly one request counts, that of the second start. The idle connections, the endless
        // line and the stranger must not have raised the window.
        QCOMPARE(first.read().count(QStringLiteral("[*] Another start asked for the window")), 1);
        QVERIFY(!first.read().contains(QStringLiteral("stranger")));
        QCOMPARE(first.terminate(), 0);
    }

    void first_start_loads_only_the_asked_playlist_data()
    {
        QTest::addColumn<bool>("served");  // the asked playlist is an address on the server; else a missing file
        QTest::newRow("address") << true;
        QTest::newRow("missing file") << false;
    }

    // The playlist named at the first start is the only one loaded: the stored active
    // playlist is never asked for.
    void first_start_loads_only_the_asked_playlist()
    {
        QFETCH(bool, served);
        // The server counts requests per path, which lets the test prove that an address was not
        // asked for.
        testsupport::TestHttpServer server;
        QVERIFY(server.is_listening());
        const QByteArray list = "#EXTM3U\n#EXTINF:-1,Asked One\nhttp://127.0.0.1:9/one.ts\n"
                                "#EXTINF:-1,Asked Two\nhttp://127.0.0.1:9/two.ts\n";
        server.serve_bytes("/asked.m3u", list, "audio/x-mpegurl");
        server.serve_bytes("/stored.m3u", list, "audio/x-mpegurl");
        // The guide address also points at this server and gets a 404, so fetching it stays local
        // and ends quickly.
        server.serve_status("/guide.xml", 404);

        Copy copy;
        const QString stored = server.url(QStringLiteral("/stored.m3u"));
        QJsonObject config;
        // The settings hold the stored playlist as their only record and as the active one, so a
        // start without an argument would have a reason to load it.
        config[QStringLiteral("playlists")] = QJsonArray{QJsonObject{
            {QStringLiteral("name"), QStringLiteral("stored")}, {QStringLiteral("url"), stored},
            {QStringLiteral("is_local"), false}}};
        config[QStringLiteral("active_playlist_url")] = stored;
        config[QStringLiteral("epg_url")] = server.url(QStringLiteral("/guide.xml"));
        QFile file(copy.dir.filePath(QStringLiteral("config.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
        // Closing writes out the buffered text, which has to be on disk before the program starts.
        file.close();

        const QString asked = served ? server.url(QStringLiteral("/asked.m3u"))
                                     : copy.dir.filePath(QStringLiteral("missing.m3u"));
        Started run(copy, {asked}, copy.env());
        const QString outcome = served ? QStringLiteral("[+] Loaded 2 channels from %1").arg(asked)
                                       : QStringLiteral("[-] Could not load playlist: ") + asked;
        // Waiting for the outcome, good or bad, gives the program time to finish loading before
        // the requests are counted.
        QVERIFY2(run.wait_for(outcome), qPrintable(run.read()));
        QCOMPARE(run.terminate(), 0);

        // This holds for the missing file too: a failed load must not fall back to the stored
        // playlist.
        QCOMPARE(server.request_count("/stored.m3u"), 0);
        QCOMPARE(server.request_count("/asked.m3u"), served ? 1 : 0);
        // Unlike a playlist handed over by a later start, an address given at the first start
        // becomes the active one. A missing file leaves the stored address in place.
        QCOMPARE(copy.config().value(QStringLiteral("active_playlist_url")).toString(), served ? asked : stored);
    }

    void file_name_not_valid_in_the_system_encoding_data()
    {
        QTest::addColumn<bool>("running");  // a window of the same folders runs already
        QTest::newRow("first start opens it") << false;
        QTest::newRow("later start reports it") << true;
    }

    // A file name in bytes that are not UTF-8 (here Latin-1 "ÿþ.m3u") has no text that
    // names it again: the file is read through the descriptor the start opened, and not
    // stored (the name would mean nothing to a later start), nor handed over.
    void file_name_not_valid_in_the_system_encoding()
    {
        QFETCH(bool, running);
        Copy copy;
        {
            // No guide from the network: nothing goes beyond the loopback address.
            QFile file(copy.dir.filePath(QStringLiteral("config.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"epg_url\": \"\"}");
        }
        QTemporaryDir lists;
        // Put together as bytes, because 0xFF and 0xFE never occur in UTF-8 and would not survive
        // a trip through a QString.
        const QByteArray raw = QFile::encodeName(lists.path()) + "/\xff\xfe.m3u";
        {
            // The system call takes the raw bytes as they are, whereas QFile would need the name
            // as a QString. O_EXCL makes sure that the file is a new one.
            const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            const QByteArray list = "#EXTM3U\n#EXTINF:-1,Latin One\nhttp://127.0.0.1:9/one.ts\n"
                                    "#EXTINF:-1,Latin Two\nhttp://127.0.0.1:9/two.ts\n";
            QCOMPARE(::write(fd, list.constData(), size_t(list.size())), ssize_t(list.size()));
            ::close(fd);
        }
        // Optional because only one of the rows has a running window. It is built in place, since
        // a QProcess cannot be moved, and lives until the end of the test.
        std::optional<Started> first;
        if (running) {
            first.emplace(copy, QStringList(), copy.env());
            QVERIFY2(first->wait_for(kWindowShown), qPrintable(first->read()));
        }
        // The name reaches the program as the bytes a shell passes, which a QString cannot hold.
        const QStringList shell = {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '%s/\\377\\376.m3u' \"$1\")\""),
                                   copy.exe(), lists.path()};
        if (running) {
            QProcess second;
            second.setProcessEnvironment(copy.env());
            // After "-c" and the script, the shell takes the next argument as $0, here the
            // executable, and the one after it as $1, the folder. printf turns the octal \377\376
            // into the bytes 0xFF and 0xFE.
            second.start(QStringLiteral("/bin/sh"), shell);
            QVERIFY(second.waitForFinished(60000));
            QCOMPARE(second.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(second.readAllStandardError()),
                     QStringLiteral("v9x-iptv-player: cannot hand the playlist over to the running window: its file "
                                    "name is not valid in the system's file name encoding\n"));
            // The first window must not even be raised: the start gives up before it sends a
            // request.
            QVERIFY(!first->read().contains(QStringLiteral("[*] Another start asked for the window")));
            QCOMPARE(first->terminate(), 0);
        } else {
            // The script uses exec, so the player replaces the shell and keeps its process id.
            // terminate() relies on that id to find the window and to send the signal.
            Started run(QStringLiteral("/bin/sh"), shell, copy.env());
            // The descriptor's number can differ between runs, so the text stops before it.
            QVERIFY2(run.wait_for(QStringLiteral("[+] Loaded 2 channels from /proc/self/fd/")), qPrintable(run.read()));
            QVERIFY2(run.read().contains(QStringLiteral("[*] Opening a playlist file whose name is not valid in the "
                                                        "system's encoding (read through /proc/self/fd/")),
                     qPrintable(run.read()));
            QCOMPARE(run.terminate(), 0);
        }
        // Checked for both rows: whether the file was opened or refused, the settings keep the
        // default playlist as the only and active one.
        const QJsonObject config = copy.config();
        QCOMPARE(config.value(QStringLiteral("active_playlist_url")).toString(), QStringLiteral("playlist.m3u"));
        QCOMPARE(config.value(QStringLiteral("playlists")).toArray().size(), 1);
    }

    void endless_local_playlist_does_not_hold_the_close_data()
    {
        // Either the word "fifo", for which the test creates a pipe, or a path that is passed on
        // as it is.
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe nobody writes to") << "fifo";
        QTest::newRow("device without end") << "/dev/zero";
    }

    // A playlist that never ends, named on the command line: the window opens and closes
    // at once (the close used to wait for the read forever, after "Saved session state").
    void endless_local_playlist_does_not_hold_the_close()
    {
        QFETCH(QString, kind);
        Copy copy;
        {
            QFile file(copy.dir.filePath(QStringLiteral("config.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"epg_url\": \"\"}");
        }
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            path = copy.dir.filePath(QStringLiteral("list.m3u"));
            // Nobody opens the pipe for writing, so whoever opens or reads it in the ordinary
            // blocking way waits without end.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        Started run(copy, {path}, copy.env());
        QVERIFY2(run.wait_for(kWindowShown), qPrintable(run.read()));
        // terminate() waits for the window as well. Doing it here first keeps the time the window
        // takes to appear out of the measured close.
        QVERIFY(testenv::wait_for_window_of(run.process.processId()));
        QElapsedTimer clock;
        clock.start();
        // A close held up by the read would give -1 after 60 seconds. The measured time is only
        // printed and has no limit of its own.
        QCOMPARE(run.terminate(), 0);
        qInfo("closed in %lld ms", clock.elapsed());
        // The line is printed while closing, so it is found only because terminate() reads the
        // remaining output.
        QVERIFY2(run.read().contains(QStringLiteral("[+] Saved session state successfully.")), qPrintable(run.read()));
    }

    void missing_file_shows_the_load_failure()
    {
        Copy copy;
        // The path lies in the copy's own new folder, where nothing creates a file of that name.
        const QString missing = copy.dir.filePath(QStringLiteral("missing.m3u"));
        Started run(copy, {missing}, copy.env());
        // The failure is reported by the window's own loading and not by an early exit: the
        // process keeps running, and terminate() below still finds its window.
        QVERIFY2(run.wait_for(QStringLiteral("[-] Could not load playlist: ") + missing), qPrintable(run.read()));
        QCOMPARE(run.terminate(), 0);
        // Nothing about the missing file was stored.
        QCOMPARE(copy.config().value(QStringLiteral("active_playlist_url")).toString(), QStringLiteral("playlist.m3u"));
    }
};

// The test program itself uses a QCoreApplication and opens no window; the windows belong to the
// processes it starts. The generated file is included below because the class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
