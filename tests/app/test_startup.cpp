// The real executable, copied with its font into a fresh folder and run under Xvfb.
#include "stdout_capture.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Polls for a mapped top-level window with the given title; its id once it is there.
QString find_window(const QString& title, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // The window belongs to another process, so it is looked for again and again until the time is
    // up. A search in progress is not cut short, so the call can last somewhat longer than
    // timeout_ms.
    while (timer.elapsed() < timeout_ms) {
        QProcess search;
        // The title is a regular expression anchored at both ends, so a window whose title merely
        // contains the text doesn't match. Hidden windows are left out.
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
        search.waitForFinished(10000);
        const QString ids = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
        // xdotool prints one id per line; the first is taken if several windows match.
        if (search.exitCode() == 0 && !ids.isEmpty())
            return ids.section(QLatin1Char('\n'), 0, 0);
        // Waits with the event loop running, and keeps the search from starting processes without
        // a pause.
        QTest::qWait(100);
    }
    // An empty string means that no window came in time, which is what wait_for_window() tests
    // for.
    return {};
}

bool wait_for_window(const QString& title, int timeout_ms) { return !find_window(title, timeout_ms).isEmpty(); }

// One run of the program in its own folder. The constructor fills the folder and starts the
// process, a test then waits for the window, and terminate() ends the run and collects the
// remaining output. dir is declared before process, so the folder is removed last.
struct Run {
    QTemporaryDir dir;
    QProcess process;
    // Standard output read so far. Reading empties the process's buffer, so earlier text is kept
    // here for later checks.
    QString output;

    // Returns without waiting for the program, so a test has to check waitForStarted() itself. An
    // empty config writes no config.json, which makes it a first start.
    explicit Run(bool with_font, const QStringList& extra_env = {}, const QByteArray& config = {})
    {
        QFile::copy(testenv::player_exe(), dir.filePath(QStringLiteral("v9x-iptv-player")));
        if (!config.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("config.json")));
            if (file.open(QIODevice::WriteOnly))
                file.write(config);
        }
        if (with_font)
            QFile::copy(testenv::icon_font(), dir.filePath(QStringLiteral("fa-solid-900.ttf")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Forces the X11 platform, as xdotool finds and clicks X11 windows.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // "NAME=value" sets a variable, "-NAME" removes it.
        for (const QString& kv : extra_env) {
            // "-DBUS_SESSION_BUS_ADDRESS" removes that variable. For "NAME=value" the text is
            // split at the first equals sign, so a value may contain more of them.
            if (kv.startsWith(QLatin1Char('-')))
                env.remove(kv.mid(1));
            else
                env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        }
        process.setProcessEnvironment(env);
        // The working directory differs from the program folder on purpose.
        process.setWorkingDirectory(QDir::tempPath());
        // Keeps error output out of the lines that the tests compare, and lets a test read it
        // separately.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(dir.filePath(QStringLiteral("v9x-iptv-player")), {});
    }

    // A failed check returns from the test early and leaves the program running. It is killed and
    // awaited here, before the members go and the folder is deleted.
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Adds what has arrived since the last call and returns everything so far, so it can be called
    // repeatedly while waiting for a line.
    QString stdout_text()
    {
        output += QString::fromUtf8(process.readAllStandardOutput());
        return output;
    }

    // Asks the program to quit and returns its exit code, -1 if it is still running after a
    // minute, or -2 if it didn't exit normally. A process that merely dies of SIGTERM gives -2, so
    // a result of 0 shows that the signal led to an orderly exit.
    int terminate()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(60000))
            return -1;
        // Collects the lines printed during the shutdown, so a test can read output directly after
        // terminate().
        stdout_text();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

}  // namespace

// Starts the built program as a separate process and judges it from outside: by its window title,
// its output, its exit code and the files in its folder. The tests share no state, as each one
// makes its own Run.
class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Checked once up front, so a missing build or font is reported by name and not as a
        // window that never comes.
        QVERIFY2(QFile::exists(testenv::player_exe()), "player executable not built");
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
    }

    void first_start_writes_defaults_and_opens_the_window()
    {
        Run run(true);
        QVERIFY(run.process.waitForStarted(30000));
        QVERIFY2(wait_for_window(QStringLiteral("V9X IPTV Player"), 60000), qPrintable(run.stdout_text()));

        // config.json was written before the window showed, with the four default keys.
        QFile file(run.dir.filePath(QStringLiteral("config.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Text that can't be parsed gives an empty object, so a damaged file fails at the first
        // key below.
        const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
        for (const char* key : {"playlists", "favorites", "history", "active_playlist_url"})
            QVERIFY2(doc.contains(QLatin1String(key)), key);
        QVERIFY(QFileInfo(run.dir.filePath(QStringLiteral("logo_cache"))).isDir());
        QVERIFY(QFileInfo(run.dir.filePath(QStringLiteral("epg_cache"))).isDir());

        QCOMPARE(run.terminate(), 0);
        const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Looks for a whole line, not a part of one. Its index also serves as the reference point
        // for the session line, which may not come before it.
        const int font_line = lines.indexOf(QStringLiteral("[+] Loaded icon font family: Font Awesome 6 Free"));
        QVERIFY2(font_line >= 0, qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("Error loading config")), qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("Error loading libmpv")), qPrintable(run.output));
        // The session is saved as the first step of the shutdown.
        const int saved = lines.indexOf(QStringLiteral("[+] Saved session state successfully."));
        if (saved >= 0)
            QVERIFY(saved > font_line);
    }

    // A config.json grown far beyond real use. Its parse once took time growing faster than
    // its size (the window never came within minutes at 30 MB). The window answers a click
    // on the favourites button with the newest 10,000 of them; every entry survives a save.
    void big_configuration_opens_the_window_and_keeps_every_entry_data()
    {
        QTest::addColumn<int>("favourites");
        QTest::newRow("10,000 favourites") << 10000;
        QTest::newRow("500,000 favourites") << 500000;
    }
    void big_configuration_opens_the_window_and_keeps_every_entry()
    {
        QFETCH(int, favourites);
        QByteArray config = "{\"playlists\": [{\"name\": \"Default Playlist\", \"url\": \"playlist.m3u\", "
                            "\"is_local\": true}], \"active_playlist_url\": \"playlist.m3u\", \"history\": [], "
                            "\"favorites\": [";
        // Reserves 80 bytes per entry, 40,000,000 for the larger row, so the text is not moved
        // again and again as it grows. An entry with a six-digit number takes 76 bytes including
        // its separator.
        config.reserve(favourites * 80);
        // Brackets and an escaped quote inside the names are text, not nesting.
        for (int i = 0; i < favourites; ++i) {
            // The separator goes before each entry but the first, so no comma is left at the end.
            // Entry 7 is written with an escaped quote and reads back as the name Channel [{7".
            config += (i ? ",\n" : "") + QByteArray("{\"name\": \"Channel [{") + QByteArray::number(i)
                      + "\\\"\", \"url\": \"http://127.0.0.1:9/live/" + QByteArray::number(i) + ".ts\"}";
        }
        config += "]}";
        Run run(true, {}, config);
        // The text is in the file by now, so its memory is released before the program is timed.
        config = QByteArray();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run.process.waitForStarted(30000));
        // The id is kept because the click below is given relative to this window.
        const QString window = find_window(QStringLiteral("V9X IPTV Player"), 120000);
        QVERIFY2(!window.isEmpty(), qPrintable(run.stdout_text()));
        qInfo("window after %lld ms", clock.elapsed());
        // The sidebar's star, as a user clicks it.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                                      QStringLiteral("35"), QStringLiteral("162"),
                                                      QStringLiteral("click"), QStringLiteral("1")});
        // Both rows expect "0 to 150 of 10000": the smaller one has just that many favourites and
        // the larger one is cut to it.
        const QString listed = QStringLiteral("[+] Lazy loaded channels: 0 to 150 of %1").arg(std::min(favourites, 10000));
        QTRY_VERIFY2_WITH_TIMEOUT(run.stdout_text().contains(listed), qPrintable(run.output), 60000);
        qInfo("favourites listed after %lld ms", clock.elapsed());
        // Restarted so that the time for closing doesn't include the start and the list.
        clock.restart();
        QCOMPARE(run.terminate(), 0);
        qInfo("closed in %lld ms", clock.elapsed());
        QVERIFY2(!run.output.contains(QStringLiteral("Error loading config")), qPrintable(run.output));
        QFile file(run.dir.filePath(QStringLiteral("config.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read after the program has ended, so this is the file as the shutdown left it.
        const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray stored = doc.value(QStringLiteral("favorites")).toArray();
        QCOMPARE(stored.size(), favourites);
        // With 500,000 favourites the last name must be Channel [{499999". Together with the count
        // this shows that the end of the list was not cut off and the escaped quote survived.
        QCOMPARE(stored.last().toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Channel [{%1\"").arg(favourites - 1));
    }

    void missing_font_and_libmpv_still_open_the_window()
    {
        // Leaves the font out of the folder and points libmpv at a path that doesn't exist. Both
        // must be reported, and the program must still show its window and exit with 0.
        Run run(false, {QStringLiteral("V9X_LIBMPV=/nonexistent/libmpv.so.2")});
        QVERIFY(run.process.waitForStarted(30000));
        QVERIFY2(wait_for_window(QStringLiteral("V9X IPTV Player"), 60000), qPrintable(run.stdout_text()));
        QCOMPARE(run.terminate(), 0);
        // The message must name the program's own folder. The process runs in another working
        // directory, so a path taken from there would not match.
        const QString expected =
            QStringLiteral("[-] FontAwesome font not found at %1").arg(run.dir.filePath(QStringLiteral("fa-solid-900.ttf")));
        QVERIFY2(run.output.contains(expected), qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("Error loading libmpv: ")), qPrintable(run.output));
        // libmpv is loaded before the language and the window.
        QVERIFY(run.output.indexOf(QStringLiteral("Error loading libmpv")) < run.output.indexOf(expected));
    }

    // A desktop without a session bus: the program must not try to start one. libdbus's
    // fallback runs dbus-launch (found on PATH when not installed in /usr/bin); a stand-in
    // there records any call.
    void no_session_bus_starts_without_launching_one()
    {
        QTemporaryDir tools;
        QTemporaryDir runtime;  // empty: no bus socket at the standard place
        const QString marker = tools.filePath(QStringLiteral("launched"));
        const QString fake = tools.filePath(QStringLiteral("dbus-launch"));
        {
            QFile script(fake);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nexit 1\n").arg(marker).toUtf8());
        }
        QVERIFY(QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        Run run(true, {QStringLiteral("-DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path(),
                       QStringLiteral("PATH=") + tools.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")});
        QVERIFY(run.process.waitForStarted(30000));
        QVERIFY2(wait_for_window(QStringLiteral("V9X IPTV Player"), 60000), qPrintable(run.stdout_text()));
        // The line may be printed after the window has appeared, so it is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(run.stdout_text().contains(QStringLiteral("[*] No session D-Bus: media keys and screen "
                                                                           "saver control are off.")),
                                 30000);
        QCOMPARE(run.terminate(), 0);
        // Checked after the program has ended, so a call during the shutdown would be caught as
        // well.
        QVERIFY2(!QFile::exists(marker), "dbus-launch was started");
        // stdout_text() reads the other channel, so the error output of the whole run is still
        // waiting here.
        const QString errors = QString::fromUtf8(run.process.readAllStandardError());
        QVERIFY2(!errors.contains(QStringLiteral("X11 connection broke")), qPrintable(errors));
    }
};

// This process shows no window of its own, so a QCoreApplication is enough for QProcess and the
// waits.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
