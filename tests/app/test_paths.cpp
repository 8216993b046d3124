// Folder choice: portable beside the executable, or the user's XDG folders when installed.
#include "app/media_folders.h"
#include "app/config_manager.h"
#include "app/paths.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using app::FolderInputs;
using app::Folders;

namespace {

void touch(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

class TestPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choose_folders_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("portable_files");
        QTest::addColumn<bool>("xdg_set");       // XDG_CONFIG/CACHE/DATA_HOME and the media dirs
        QTest::addColumn<bool>("home_media");    // ~/Videos and ~/Pictures exist
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("recordings");
        QTest::addColumn<QString>("snapshots");
        QTest::addColumn<QString>("resources");

        const QString exe = QStringLiteral("/opt/v9x/bin");
        QTest::newRow("build folder, first start") << true << false << false << false << true << true << exe << exe
                                                   << exe + "/recordings" << exe + "/snapshots" << exe;
        QTest::newRow("build folder with config.json") << true << false << true << true << true << true << exe << exe
                                                       << exe + "/recordings" << exe + "/snapshots" << exe;
        QTest::newRow("writable installed layout, no config.json")
            << true << true << false << false << true << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << "/home/u/Videos/V9X Recordings" << "/home/u/Pictures/V9X Snapshots"
            << "/opt/v9x/share/v9x-iptv-player";
        QTest::newRow("writable installed layout with config.json or marker")
            << true << true << true << false << true << true << exe << exe << exe + "/recordings" << exe + "/snapshots"
            << exe;
        QTest::newRow("read-only folder, XDG variables unset")
            << false << false << false << false << true << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << "/home/u/Videos/V9X Recordings" << "/home/u/Pictures/V9X Snapshots"
            << exe;
        QTest::newRow("read-only folder with config.json stays out of it")
            << false << false << true << false << true << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << "/home/u/Videos/V9X Recordings" << "/home/u/Pictures/V9X Snapshots"
            << exe;
        QTest::newRow("read-only installed, XDG variables set")
            << false << true << false << true << true << false << "/x/conf/v9x-iptv-player" << "/x/cache/v9x-iptv-player"
            << "/x/films/V9X Recordings" << "/x/photos/V9X Snapshots" << "/opt/v9x/share/v9x-iptv-player";
        QTest::newRow("no media folders at all: the data folder")
            << false << true << false << false << false << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << "/home/u/.local/share/v9x-iptv-player/V9X Recordings"
            << "/home/u/.local/share/v9x-iptv-player/V9X Snapshots" << "/opt/v9x/share/v9x-iptv-player";
    }

    void choose_folders()
    {
        QFETCH(bool, writable);
        QFETCH(bool, installed);
        QFETCH(bool, portable_files);
        QFETCH(bool, xdg_set);
        QFETCH(bool, home_media);

        FolderInputs in;
        in.exe_dir = QStringLiteral("/opt/v9x/bin");
        in.exe_dir_writable = writable;
        in.installed_layout = installed;
        in.portable_files = portable_files;
        in.home = QStringLiteral("/home/u");
        if (xdg_set) {
            in.xdg_config_home = QStringLiteral("/x/conf");
            in.xdg_cache_home = QStringLiteral("/x/cache/");
            in.xdg_data_home = QStringLiteral("/x/data");
            in.xdg_videos_dir = QStringLiteral("/x/films");
            in.xdg_pictures_dir = QStringLiteral("/x/photos");
        } else {
            // A relative value is not a valid XDG base folder and counts as unset.
            in.xdg_config_home = QStringLiteral("relative/conf");
        }
        in.home_videos_exists = in.home_pictures_exists = home_media;

        const Folders f = app::choose_folders(in);
        QTEST(f.portable, "portable");
        QTEST(f.config, "config");
        QTEST(f.cache, "cache");
        QTEST(f.recordings, "recordings");
        QTEST(f.snapshots, "snapshots");
        QTEST(f.resources, "resources");
    }

    void probe_reads_the_file_system_data()
    {
        QTest::addColumn<QString>("layout");  // files created under the temporary root
        QTest::addColumn<QString>("exe_dir");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("portable_files");
        QTest::addColumn<QString>("videos");  // expected, relative to the root; "" for none
        QTest::addColumn<QString>("pictures");

        QTest::newRow("plain folder") << "app/v9x-iptv-player" << "app" << false << false << "" << "";
        QTest::newRow("installed layout") << "usr/bin/v9x-iptv-player,usr/share/v9x-iptv-player/fa-solid-900.ttf"
                                          << "usr/bin" << true << false << "" << "";
        QTest::newRow("share folder but not bin") << "opt/v9x-iptv-player,share/v9x-iptv-player/x" << "opt" << false
                                                  << false << "" << "";
        QTest::newRow("config.json beside") << "app/config.json" << "app" << false << true << "" << "";
        QTest::newRow("portable marker beside") << "usr/bin/portable,usr/share/v9x-iptv-player/x" << "usr/bin" << true
                                                << true << "" << "";
        QTest::newRow("user-dirs.dirs") << "home/.config/user-dirs.dirs=XDG_VIDEOS_DIR=\"$HOME/Filme\"\\n"
                                           "XDG_PICTURES_DIR=\"$HOME/\"\\n"
                                        << "home" << false << false << "home/Filme" << "";
    }

    void probe_reads_the_file_system()
    {
        QFETCH(QString, layout);
        QFETCH(QString, exe_dir);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString& entry : layout.split(QLatin1Char(','))) {
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            const QString content = entry.section(QLatin1Char('='), 1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            touch(root.filePath(name), content.toUtf8());
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));

        const FolderInputs in = app::probe_folder_inputs(root.filePath(exe_dir), env);
        QVERIFY(in.exe_dir_writable);
        QTEST(in.installed_layout, "installed");
        QTEST(in.portable_files, "portable_files");
        auto rel = [&](const QString& path) { return path.isEmpty() ? path : QDir(root.path()).relativeFilePath(path); };
        QTEST(rel(in.xdg_videos_dir), "videos");
        QTEST(rel(in.xdg_pictures_dir), "pictures");
    }

    void chosen_media_folders_come_from_the_settings()
    {
        QTemporaryDir dir;
        app::set_program_dir(dir.path());
        QCOMPARE(app::recordings_folder(), dir.filePath(QStringLiteral("recordings")));
        QCOMPARE(app::snapshots_folder(), dir.filePath(QStringLiteral("snapshots")));
        AppConfig config = config_manager::load_config();
        config["recordings_dir"] = "/media/tv/rec";
        config["snapshots_dir"] = "  ";
        QVERIFY(config_manager::save_config(config));
        QCOMPARE(app::recordings_folder(), QStringLiteral("/media/tv/rec"));
        // A blank choice means the default.
        QCOMPARE(app::snapshots_folder(), dir.filePath(QStringLiteral("snapshots")));
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
