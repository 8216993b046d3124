// The Debian package: built with cpack, unpacked with dpkg-deb, and the unpacked program
// started under Xvfb with a fresh home folder.
#include "test_env.h"
#include "vod/resume_store.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Runs a command to its end; its output when it failed.
QString run(const QString& program, const QStringList& args, const QString& dir = {}, int timeout_ms = 300000)
{
    // An empty result means success. A failure always gives some text, because the program name is
    // put in front even if the command printed nothing. Merging the channels keeps errors in their
    // place among the ordinary output.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    // The arguments are passed as a list without a shell, so paths with spaces need no quoting.
    p.start(program, args);
    // Also false when the program could not be started, for example because it is not installed.
    // On a timeout the QProcess destructor kills the command as the function returns.
    if (!p.waitForFinished(timeout_ms))
        return program + QStringLiteral(": did not finish");
    const QString out = QString::fromUtf8(p.readAll());
    // The exit code means nothing after a crash, so the exit status is tested first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString() : program + QStringLiteral(": ") + out;
}

// Standard output of a command that must succeed; a failure shows in the text.
QString output_of(const QString& program, const QStringList& args)
{
    // The channels stay separate here, so warnings on standard error do not mix with the text the
    // callers search.
    QProcess p;
    p.start(program, args);
    // There is no separate error result: the "FAILED" text fails the caller's own check and is
    // then printed by it. A check that something is absent would pass on it, so callers need a
    // positive check too.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("FAILED ") + program + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}


}  // namespace

// Builds the package once and lets all tests look at the same unpacked copy. initTestCase() fills
// deb_ and root_; if it fails, Qt Test runs none of the other tests, so they can rely on both. The
// temporary folder is removed together with the object.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString root_;  // the unpacked package

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        // The build folder and the cpack program come from the environment, so this test has to be
        // started with both variables set.
        const QString build = qEnvironmentVariable("V9X_TEST_BINARY_DIR");
        const QString out = work_.filePath(QStringLiteral("out"));
        // The package is written to the temporary folder through -B, so the build folder gets no
        // .deb that a later run could pick up by mistake.
        QString failed = run(qEnvironmentVariable("V9X_CPACK"),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                              QDir(build).filePath(QStringLiteral("CPackConfig.cmake")), QStringLiteral("-B"), out},
                             build);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")});
        // Exactly one package makes first() below both valid and unambiguous.
        QCOMPARE(debs.size(), 1);
        deb_ = QDir(out).filePath(debs.first());
        root_ = work_.filePath(QStringLiteral("root"));
        // Option -x only unpacks the files. It installs nothing, runs no maintainer scripts and
        // needs no root rights.
        failed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    // Looks at the files as a desktop would find them after installation, then at the package's
    // own dependency fields.
    void package_holds_the_installed_layout()
    {
        for (const char* path : {"usr/bin/v9x-iptv-player", "usr/share/v9x-iptv-player/fa-solid-900.ttf",
                                 "usr/share/applications/org.v9x.IPTVPlayer.desktop",
                                 "usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml",
                                 "usr/share/icons/hicolor/scalable/apps/org.v9x.IPTVPlayer.svg",
                                 "usr/share/icons/hicolor/48x48/apps/org.v9x.IPTVPlayer.png",
                                 "usr/share/icons/hicolor/256x256/apps/org.v9x.IPTVPlayer.png"})
            QVERIFY2(QFile::exists(QDir(root_).filePath(QLatin1String(path))), path);
        // An unreadable image has the size 0x0, so this also proves that the PNG can be decoded.
        QCOMPARE(QImage(QDir(root_).filePath(QStringLiteral("usr/share/icons/hicolor/48x48/apps/org.v9x.IPTVPlayer.png"))).size(),
                 QSize(48, 48));

        QFile desktop(QDir(root_).filePath(QStringLiteral("usr/share/applications/org.v9x.IPTVPlayer.desktop")));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(desktop.readAll());
        // The line breaks on both sides make the whole line match, so an extra argument or a
        // changed field code fails. %U lets a desktop pass several files or addresses at once.
        QVERIFY(entry.contains(QStringLiteral("\nExec=v9x-iptv-player %U\n")));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=audio/x-mpegurl;application/vnd.apple.mpegurl;audio/mpegurl;\n")));

        // With --no-net the links in the metainfo are not fetched, so the result does not depend
        // on a connection.
        const QString failed = run(QStringLiteral("appstreamcli"),
                                   {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                    QDir(root_).filePath(QStringLiteral("usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml"))});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        QProcess info;
        // With a field name, -f prints only the value of that field.
        info.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Depends")});
        QVERIFY(info.waitForFinished(60000));
        const QString depends = QString::fromUtf8(info.readAllStandardOutput());
        // The names are searched as plain substrings, so version conditions and longer package
        // names pass too, such as "libcurl4" within "libcurl4t64".
        for (const char* package : {"libmpv2", "libqt6widgets6", "libqt6dbus6", "libcurl4", "fonts-dejavu-core"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
        // Without a CJK font the Chinese texts are empty boxes.
        info.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Recommends")});
        // The same QProcess can be started again because its first run has ended.
        QVERIFY(info.waitForFinished(60000));
        const QString recommends = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(recommends.contains(QLatin1String("fonts-wqy-microhei")), qPrintable(recommends));
    }

    // What Debian's tools expect of a package: a stripped program, the copyright file, a
    // changelog, a manual page that follows --help, a real maintainer address, and a desktop
    // entry that desktop-file-validate accepts.
    void package_follows_debian_conventions()
    {
        const QString exe = QDir(root_).filePath(QStringLiteral("usr/bin/v9x-iptv-player"));
        // Option -W keeps each section on one line.
        const QString sections = output_of(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), exe});
        // Proves that readelf really listed the sections. The "FAILED" text of output_of() holds
        // no debug section names either and would satisfy the next check by itself.
        QVERIFY2(sections.contains(QLatin1String(".text")), qPrintable(sections));
        QVERIFY2(!sections.contains(QLatin1String(".debug_")) && !sections.contains(QLatin1String(".symtab")),
                 "the packaged program still has its symbols");
        // The field counts in KiB. toInt() gives 0 for text that is no number, so the lower bound
        // below also catches a failed command.
        const int installed_kb = output_of(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Installed-Size")})
                                     .trimmed().toInt();
        QVERIFY2(installed_kb > 0 && installed_kb < 20000, qPrintable(QString::number(installed_kb)));

        const QString maintainer = output_of(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Maintainer")});
        // The pattern asks for a name, then an address in angle brackets whose domain has a dot. A
        // bare "localhost" has none and fails; "localhost.localdomain" has one, which is why the
        // word is looked for separately.
        QVERIFY2(QRegularExpression(QStringLiteral("^[^<>]+ <[^@<> ]+@[^@<> ]+\\.[a-z]+>\n$")).match(maintainer).hasMatch()
                     && !maintainer.contains(QLatin1String("localhost")),
                 qPrintable(maintainer));

        // Every file lies under /usr and belongs to root.
        const QStringList listing = output_of(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb_}).split(u'\n', Qt::SkipEmptyParts);
        // A failed or nearly empty listing would leave the loop with little or nothing to check.
        QVERIFY(listing.size() > 10);
        for (const QString& line : listing) {
            // The package root itself is listed as "./" and cannot lie under /usr, so it is passed
            // over.
            if (line.endsWith(QLatin1String(" ./")))
                continue;
            QVERIFY2(line.contains(QLatin1String(" root/root ")) && line.contains(QLatin1String(" ./usr/")), qPrintable(line));
        }

        const QString doc = QDir(root_).filePath(QStringLiteral("usr/share/doc/v9x-iptv-player/"));
        QFile copyright(doc + QStringLiteral("copyright"));
        QVERIFY(copyright.open(QIODevice::ReadOnly));
        const QByteArray terms = copyright.readAll();
        QVERIFY(terms.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        QVERIFY(terms.contains("Files: usr/share/v9x-iptv-player/fa-solid-900.ttf\n"));
        // The shipped changelog is compressed, so it is unpacked to a plain file that
        // dpkg-parsechangelog can read.
        const QString changelog = work_.filePath(QStringLiteral("changelog"));
        {
            // The inner block closes the file and so writes out its data before the next command
            // reads it.
            QFile out(changelog);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(output_of(QStringLiteral("gzip"), {QStringLiteral("-dc"), doc + QStringLiteral("changelog.gz")}).toUtf8());
        }
        const QString parsed = output_of(QStringLiteral("dpkg-parsechangelog"), {QStringLiteral("-l"), changelog});
        // The line break after the version matters: without it, "Version: 0.10" would match as
        // well.
        QVERIFY2(parsed.contains(QStringLiteral("Source: v9x-iptv-player\n")) && parsed.contains(QStringLiteral("Version: 0.1\n")),
                 qPrintable(parsed));

        // The manual page names every option --help names and formats without a warning.
        const QString page = QDir(root_).filePath(QStringLiteral("usr/share/man/man1/v9x-iptv-player.1.gz"));
        const QString roff = output_of(QStringLiteral("gzip"), {QStringLiteral("-dc"), page});
        // In roff a literal hyphen is written "\-", so the title is searched in its escaped form.
        QVERIFY2(roff.startsWith(QStringLiteral(".TH V9X\\-IPTV\\-PLAYER 1 ")), qPrintable(roff.left(200)));
        // The unpacked program itself is run. The help has to arrive on standard output with exit
        // code 0, or output_of() returns its "FAILED" text.
        const QString help = output_of(exe, {QStringLiteral("--help")});
        QVERIFY2(help.startsWith(QStringLiteral("Usage:")), qPrintable(help));
        for (const QString& option : {QStringLiteral("-h, --help"), QStringLiteral("-v, --version"), QStringLiteral("FILE-OR-URL")}) {
            QVERIFY2(help.contains(option), qPrintable(option));
            // Turns the option into the form used in the page: "-h, --help" becomes "\-h,
            // \-\-help". The copy is needed because replace() changes its string in place and
            // option is const.
            QVERIFY2(roff.contains(QStringLiteral(".B ") + QString(option).replace(u'-', QStringLiteral("\\-"))), qPrintable(option));
        }
        // Punctuation of the help text comes through (a semicolon once split the lines).
        QVERIFY2(roff.contains(QStringLiteral("get.php address;\n")), qPrintable(roff));
        QProcess groff;
        // Option -ww turns on all warnings and -z drops the formatted page, so only complaints are
        // left to read.
        groff.start(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-z")});
        QVERIFY(groff.waitForStarted());
        groff.write(roff.toUtf8());
        // Signals the end of the input. Without it groff would go on waiting for more text until
        // the timeout below.
        groff.closeWriteChannel();
        QVERIFY(groff.waitForFinished(60000));
        QCOMPARE(groff.exitCode(), 0);
        // A warning does not change groff's exit code, so standard error has to be empty as well.
        QCOMPARE(QString::fromUtf8(groff.readAllStandardError()), QString());

        const QString entry = QDir(root_).filePath(QStringLiteral("usr/share/applications/org.v9x.IPTVPlayer.desktop"));
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.waitForFinished(60000), "desktop-file-validate (Debian desktop-file-utils) did not run");
        const QString said = QString::fromUtf8(validate.readAll());
        // The validator can print warnings or hints and still exit with 0, so any output counts as
        // a failure.
        QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), qPrintable(said));

        QFile metainfo(QDir(root_).filePath(QStringLiteral("usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QByteArray about = metainfo.readAll();
        QVERIFY(about.contains("films") && about.contains("series"));
    }

    // The copyright file says what the source says about its licence and nothing more: with
    // no licence file in the source every right is reserved; each file it names is shipped;
    // the AppStream text's own licence is the one its metadata_license gives.
    void copyright_matches_the_source()
    {
        QFile file(QDir(root_).filePath(QStringLiteral("usr/share/doc/v9x-iptv-player/copyright")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Paragraphs by file pattern: the licence line and its text.
        QHash<QString, QString> licence_of;
        QHash<QString, QString> terms_of;
        // A blank line ends a paragraph. Inside a licence text this format writes an empty line as
        // " .", so one paragraph is never cut in two.
        for (const QString& paragraph : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            // The multiline option lets ^ and $ match at every line, as "Files:" need not be the
            // first field. Paragraphs without it, such as the header, are skipped.
            const QRegularExpressionMatch files = QRegularExpression(QStringLiteral("^Files: (.+)$"),
                                                                     QRegularExpression::MultilineOption).match(paragraph);
            if (!files.hasMatch())
                continue;
            // The first capture is the short licence name, the second the indented lines that
            // follow it. "License: OFL-1.1" followed by two lines starting with a space gives
            // "OFL-1.1" and those two lines.
            const QRegularExpressionMatch licence =
                QRegularExpression(QStringLiteral("^License: (\\S+)\n((?: .*\n?)*)"), QRegularExpression::MultilineOption)
                    .match(paragraph);
            QVERIFY2(licence.hasMatch(), qPrintable(paragraph));
            QVERIFY2(!licence.captured(2).trimmed().isEmpty(), qPrintable(paragraph));  // its terms are spelt out
            // The whole value of "Files:" is the key, so each paragraph is expected to name a
            // single path; two paths on one line would fail the check for existence below.
            licence_of.insert(files.captured(1), licence.captured(1));
            terms_of.insert(files.captured(1), licence.captured(2));
            // "*" stands for everything else and is no path that could be looked up.
            if (files.captured(1) != QLatin1String("*"))
                QVERIFY2(QFile::exists(QDir(root_).filePath(files.captured(1))), qPrintable(files.captured(1)));
        }
        QVERIFY2(licence_of.contains(QStringLiteral("*")), qPrintable(text));

        const QDir source(qEnvironmentVariable("V9X_TEST_SOURCE_DIR"));
        // Makes sure the variable points at the source tree. A wrong folder would list no licence
        // files and be taken for the case where all rights are reserved.
        QVERIFY(source.exists(QStringLiteral("CMakeLists.txt")));
        const QStringList licence_files = source.entryList({QStringLiteral("LICENSE*"), QStringLiteral("LICENCE*"),
                                                            QStringLiteral("COPYING*")}, QDir::Files);
        if (licence_files.isEmpty()) {
            QCOMPARE(licence_of.value(QStringLiteral("*")), QStringLiteral("all-rights-reserved"));
            QVERIFY2(terms_of.value(QStringLiteral("*")).contains(QLatin1String("All rights reserved")), qPrintable(text));
            // No free licence is claimed for the program anywhere in the file.
            for (const char* free : {"GPL", "MIT", "BSD", "Apache", "MPL", "Expat"})
                QVERIFY2(!terms_of.value(QStringLiteral("*")).contains(QLatin1String(free))
                             && !licence_of.value(QStringLiteral("*")).contains(QLatin1String(free)),
                         free);
        } else {
            // A published licence is named, not "all rights reserved".
            QVERIFY2(licence_of.value(QStringLiteral("*")) != QLatin1String("all-rights-reserved"), qPrintable(licence_files.join(u',')));
        }

        const QString metainfo = QStringLiteral("usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml");
        QFile about(QDir(root_).filePath(metainfo));
        QVERIFY(about.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch declared =
            QRegularExpression(QStringLiteral("<metadata_license>([^<]+)</metadata_license>")).match(QString::fromUtf8(about.readAll()));
        QVERIFY(declared.hasMatch());
        // value() gives an empty string for a file without a paragraph, and the captured licence
        // has at least one character, so a missing paragraph fails here too.
        QCOMPARE(licence_of.value(metainfo), declared.captured(1));
        QCOMPARE(licence_of.value(QStringLiteral("usr/share/v9x-iptv-player/fa-solid-900.ttf")), QStringLiteral("OFL-1.1"));
    }

    // Starts the real program with an empty home, reads the folders it reports on standard output,
    // checks them on disk and ends it with SIGTERM.
    void unpacked_program_uses_the_xdg_folders()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        // Starts from the present environment so that DISPLAY and the search paths survive; only
        // what decides the folders is changed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these unset, the program has to work out its folders from HOME alone.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_VIDEOS_DIR", "XDG_PICTURES_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Asks for X11 explicitly, so the window opens on the X server even when the test is run
        // from a Wayland session.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Videos is made and Pictures is left out on purpose, so both cases are covered in one
        // start.
        QDir(home.path()).mkdir(QStringLiteral("Videos"));
        // A films and series store an older version kept in the cache.
        const QString old_store = home.filePath(QStringLiteral(".cache/v9x-iptv-player/epg_cache/vod.db"));
        // The store is a temporary object that is gone at the end of this statement, so the
        // database is closed before the program starts and moves it.
        QVERIFY(vod::ResumeStore(old_store, QStringLiteral("acct")).set_favourite(QStringLiteral("series"), QStringLiteral("7"), true));

        // Declared after the temporary folders and so destroyed before them: if a check fails, the
        // program is killed before its home is removed.
        QProcess player;
        player.setProcessEnvironment(env);
        player.setWorkingDirectory(home.path());
        player.start(QDir(root_).filePath(QStringLiteral("usr/bin/v9x-iptv-player")), {});
        QVERIFY(player.waitForStarted(30000));
        QString out;
        QElapsedTimer timer;
        timer.start();
        // Ends at the awaited line, after 90 seconds, or as soon as the program stops, so an early
        // crash does not cost the full wait.
        while (!out.contains(QStringLiteral("[+] Loaded icon font family")) && timer.elapsed() < 90000
               && player.state() == QProcess::Running) {
            player.waitForReadyRead(200);
            // Added piece by piece, since one read may end in the middle of a line.
            out += QString::fromUtf8(player.readAllStandardOutput());
        }
        QVERIFY2(out.contains(QStringLiteral("[+] Loaded icon font family: Font Awesome 6 Free")), qPrintable(out));
        QVERIFY(testenv::wait_for_window_of(player.processId()));

        const QString config = home.filePath(QStringLiteral(".config/v9x-iptv-player"));
        const QString cache = home.filePath(QStringLiteral(".cache/v9x-iptv-player"));
        // Nothing more is added to out after the loop, so the folder lines have to be printed no
        // later than the icon font line.
        QVERIFY2(out.contains(QStringLiteral("[*] Settings folder: ") + config), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("[*] Cache folder: ") + cache), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("[*] Recordings folder: ") + home.filePath(QStringLiteral("Videos/V9X Recordings"))),
                 qPrintable(out));
        // ~/Pictures is missing: it is still where snapshots go (the first one creates it).
        QVERIFY2(out.contains(QStringLiteral("[*] Snapshots folder: ") + home.filePath(QStringLiteral("Pictures/V9X Snapshots"))),
                 qPrintable(out));
        const QString data = home.filePath(QStringLiteral(".local/share/v9x-iptv-player"));
        QVERIFY2(out.contains(QStringLiteral("[*] Data folder: ") + data), qPrintable(out));
        const QString store = QDir(data).filePath(QStringLiteral("vod.db"));
        QVERIFY2(out.contains(QStringLiteral("[+] Moved vod.db from the cache folder to ") + store), qPrintable(out));
        // The store must be moved and not copied, as a file left in the cache would be a second
        // set of records.
        QVERIFY(!QFile::exists(old_store));
        // The favourite written before the start has to be found under the same account in the new
        // place.
        QCOMPARE(vod::ResumeStore(store, QStringLiteral("acct")).favourites(QStringLiteral("series")),
                 QSet<QString>{QStringLiteral("7")});
        QVERIFY(QFile::exists(QDir(config).filePath(QStringLiteral("config.json"))));
        QVERIFY(QFileInfo(QDir(cache).filePath(QStringLiteral("logo_cache"))).isDir());
        QVERIFY(QFileInfo(QDir(cache).filePath(QStringLiteral("epg_cache"))).isDir());
        // Nothing was written beside the executable.
        QCOMPARE(QDir(QDir(root_).filePath(QStringLiteral("usr/bin"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("v9x-iptv-player")});

        ::kill(pid_t(player.processId()), SIGTERM);
        // The program has to handle SIGTERM and leave in the normal way. Ended by the signal
        // itself, it would not report exit code 0.
        QVERIFY(player.waitForFinished(60000));
        QCOMPARE(player.exitCode(), 0);
    }

private:
    // Path of the package built by initTestCase(), kept for the tests that read its control fields
    // and its listing.
    QString deb_;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
