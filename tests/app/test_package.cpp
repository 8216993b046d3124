// The Debian package: built with cpack, unpacked with dpkg-deb, and the unpacked program
// started under Xvfb with a fresh home folder.
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Runs a command to its end; its output when it failed.
QString run(const QString& program, const QStringList& args, const QString& dir = {}, int timeout_ms = 300000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms))
        return program + QStringLiteral(": did not finish");
    const QString out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString() : program + QStringLiteral(": ") + out;
}



}  // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString root_;  // the unpacked package

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        const QString build = qEnvironmentVariable("V9X_TEST_BINARY_DIR");
        const QString out = work_.filePath(QStringLiteral("out"));
        QString failed = run(qEnvironmentVariable("V9X_CPACK"),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                              QDir(build).filePath(QStringLiteral("CPackConfig.cmake")), QStringLiteral("-B"), out},
                             build);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 1);
        deb_ = QDir(out).filePath(debs.first());
        root_ = work_.filePath(QStringLiteral("root"));
        failed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void package_holds_the_installed_layout()
    {
        for (const char* path : {"usr/bin/v9x-iptv-player", "usr/share/v9x-iptv-player/fa-solid-900.ttf",
                                 "usr/share/applications/org.v9x.IPTVPlayer.desktop",
                                 "usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml",
                                 "usr/share/icons/hicolor/scalable/apps/org.v9x.IPTVPlayer.svg",
                                 "usr/share/icons/hicolor/48x48/apps/org.v9x.IPTVPlayer.png",
                                 "usr/share/icons/hicolor/256x256/apps/org.v9x.IPTVPlayer.png"})
            QVERIFY2(QFile::exists(QDir(root_).filePath(QLatin1String(path))), path);
        QCOMPARE(QImage(QDir(root_).filePath(QStringLiteral("usr/share/icons/hicolor/48x48/apps/org.v9x.IPTVPlayer.png"))).size(),
                 QSize(48, 48));

        QFile desktop(QDir(root_).filePath(QStringLiteral("usr/share/applications/org.v9x.IPTVPlayer.desktop")));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(desktop.readAll());
        QVERIFY(entry.contains(QStringLiteral("\nExec=v9x-iptv-player %U\n")));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=audio/x-mpegurl;application/vnd.apple.mpegurl;audio/mpegurl;\n")));

        const QString failed = run(QStringLiteral("appstreamcli"),
                                   {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                    QDir(root_).filePath(QStringLiteral("usr/share/metainfo/org.v9x.IPTVPlayer.metainfo.xml"))});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        QProcess info;
        info.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Depends")});
        QVERIFY(info.waitForFinished(60000));
        const QString depends = QString::fromUtf8(info.readAllStandardOutput());
        for (const char* package : {"libmpv2", "libqt6widgets6", "libqt6dbus6", "libcurl4", "fonts-dejavu-core"})
            QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
        // Without a CJK font the Chinese texts are empty boxes.
        info.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Recommends")});
        QVERIFY(info.waitForFinished(60000));
        const QString recommends = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(recommends.contains(QLatin1String("fonts-wqy-microhei")), qPrintable(recommends));
    }

    void unpacked_program_uses_the_xdg_folders()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_VIDEOS_DIR", "XDG_PICTURES_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QDir(home.path()).mkdir(QStringLiteral("Videos"));

        QProcess player;
        player.setProcessEnvironment(env);
        player.setWorkingDirectory(home.path());
        player.start(QDir(root_).filePath(QStringLiteral("usr/bin/v9x-iptv-player")), {});
        QVERIFY(player.waitForStarted(30000));
        QString out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains(QStringLiteral("[+] Loaded icon font family")) && timer.elapsed() < 90000
               && player.state() == QProcess::Running) {
            player.waitForReadyRead(200);
            out += QString::fromUtf8(player.readAllStandardOutput());
        }
        QVERIFY2(out.contains(QStringLiteral("[+] Loaded icon font family: Font Awesome 6 Free")), qPrintable(out));
        QVERIFY(testenv::wait_for_window_of(player.processId()));

        const QString config = home.filePath(QStringLiteral(".config/v9x-iptv-player"));
        const QString cache = home.filePath(QStringLiteral(".cache/v9x-iptv-player"));
        QVERIFY2(out.contains(QStringLiteral("[*] Settings folder: ") + config), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("[*] Cache folder: ") + cache), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("[*] Recordings folder: ") + home.filePath(QStringLiteral("Videos/V9X Recordings"))),
                 qPrintable(out));
        // ~/Pictures is missing: snapshots go to the data folder.
        QVERIFY2(out.contains(QStringLiteral("[*] Snapshots folder: ")
                              + home.filePath(QStringLiteral(".local/share/v9x-iptv-player/V9X Snapshots"))),
                 qPrintable(out));
        QVERIFY(QFile::exists(QDir(config).filePath(QStringLiteral("config.json"))));
        QVERIFY(QFileInfo(QDir(cache).filePath(QStringLiteral("logo_cache"))).isDir());
        QVERIFY(QFileInfo(QDir(cache).filePath(QStringLiteral("epg_cache"))).isDir());
        // Nothing was written beside the executable.
        QCOMPARE(QDir(QDir(root_).filePath(QStringLiteral("usr/bin"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("v9x-iptv-player")});

        ::kill(pid_t(player.processId()), SIGTERM);
        QVERIFY(player.waitForFinished(60000));
        QCOMPARE(player.exitCode(), 0);
    }

private:
    QString deb_;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
