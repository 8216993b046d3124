// Folder choice: portable beside the executable, or the user's XDG folders when installed.
#include "app/media_folders.h"
#include "app/config_manager.h"
#include "app/data_files.h"
#include "app/paths.h"
#include "vod/resume_store.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using app::FolderInputs;
using app::Folders;

namespace {

// Creates the missing parent folders as well. A failed QVERIFY in a helper leaves only the helper:
// the test is marked as failed, but its caller runs on.
void touch(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

using Outcome = app::DatabaseMove::Outcome;
// write_records() and verify_records() must open the store under the same account to see each
// other's records.
const QString kAccount = QStringLiteral("acct");

// What a user built up: a film left half way, a watched episode, a favourite series.
void write_records(const QString& path)
{
    // Stopping at 600 of 3600 leaves the film with a point to resume from, while the episode at
    // 3590 of 3600 is so near its end that the store is expected to list it as watched.
    vod::ResumeStore store(path, kAccount);
    QVERIFY(store.record_progress({QStringLiteral("film"), QStringLiteral("101"), {}, QStringLiteral("Film"), {}, {},
                                   600, 3600, false}));
    QVERIFY(store.record_progress({QStringLiteral("episode"), QStringLiteral("e1"), QStringLiteral("s1"),
                                   QStringLiteral("Ep"), {}, {}, 3590, 3600, false}));
    QVERIFY(store.set_favourite(QStringLiteral("series"), QStringLiteral("s1"), true));
}

// Opens the store anew, so the records are read from the file and not from an object still in
// memory. It checks the three records of write_records() and leaves others alone.
void verify_records(const QString& path)
{
    vod::ResumeStore store(path, kAccount);
    const auto film = store.point(QStringLiteral("film"), QStringLiteral("101"));
    QVERIFY2(film && film->position == 600, qPrintable(path));
    QCOMPARE(store.watched(QStringLiteral("episode")), QSet<QString>{QStringLiteral("e1")});
    QCOMPARE(store.favourites(QStringLiteral("series")), QSet<QString>{QStringLiteral("s1")});
}

// A bare SQLite connection that plays another program using the file. It owns its handle and a
// copy would close it twice, so the tests hold it in a unique_ptr.
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &db); }
    ~RawDb() { sqlite3_close(db); }
    // sqlite3_exec() runs several statements separated by semicolons, which the locking case
    // needs.
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// Gives an empty array for a file that cannot be read, so comparing it with known contents fails
// as it should.
QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each test that touches the disk works in its own temporary folder. The last two point the
// application at theirs with set_program_dir() before they ask for any path.
class TestPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows show the order of the rules. A folder that cannot be written is never portable. A
    // writable one is portable unless it has the installed layout, and then only with a
    // config.json or marker beside the program.
    void choose_folders_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("portable_files");
        QTest::addColumn<bool>("xdg_set");       // XDG_CONFIG/CACHE/DATA_HOME and the media dirs
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("recordings");
        QTest::addColumn<QString>("snapshots");
        QTest::addColumn<QString>("resources");

        const QString exe = QStringLiteral("/opt/v9x/bin");
        const QString data = QStringLiteral("/home/u/.local/share/v9x-iptv-player");
        QTest::newRow("build folder, first start") << true << false << false << false << true << exe << exe << exe
                                                   << exe + "/recordings" << exe + "/snapshots" << exe;
        // The XDG variables are set here and must have no effect, because a portable copy keeps
        // everything beside the program.
        QTest::newRow("build folder with config.json") << true << false << true << true << true << exe << exe << exe
                                                       << exe + "/recordings" << exe + "/snapshots" << exe;
        QTest::newRow("writable installed layout, no config.json")
            << true << true << false << false << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << data << "/home/u/Videos/V9X Recordings"
            << "/home/u/Pictures/V9X Snapshots" << "/opt/v9x/share/v9x-iptv-player";
        // The files beside the program win over the installed layout, and the resources are then
        // also taken from the program's own folder.
        QTest::newRow("writable installed layout with config.json or marker")
            << true << true << true << false << true << exe << exe << exe << exe + "/recordings" << exe + "/snapshots"
            << exe;
        QTest::newRow("read-only folder, XDG variables unset")
            << false << false << false << false << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << data << "/home/u/Videos/V9X Recordings"
            << "/home/u/Pictures/V9X Snapshots" << exe;
        // An existing config.json does not help if the folder is read-only, since the settings
        // could not be saved there.
        QTest::newRow("read-only folder with config.json stays out of it")
            << false << false << true << false << false << "/home/u/.config/v9x-iptv-player"
            << "/home/u/.cache/v9x-iptv-player" << data << "/home/u/Videos/V9X Recordings"
            << "/home/u/Pictures/V9X Snapshots" << exe;
        // The resources come from the share folder next to bin, whatever the XDG variables say;
        // those only move the user's own files.
        QTest::newRow("read-only installed, XDG variables set")
            << false << true << false << true << false << "/x/conf/v9x-iptv-player" << "/x/cache/v9x-iptv-player"
            << "/x/data/v9x-iptv-player" << "/x/films/V9X Recordings" << "/x/photos/V9X Snapshots"
            << "/opt/v9x/share/v9x-iptv-player";
    }

    void choose_folders()
    {
        QFETCH(bool, writable);
        QFETCH(bool, installed);
        QFETCH(bool, portable_files);
        QFETCH(bool, xdg_set);

        // All inputs are made up and choose_folders() gets nothing else, so paths such as
        // /opt/v9x/bin need not exist.
        FolderInputs in;
        in.exe_dir = QStringLiteral("/opt/v9x/bin");
        in.exe_dir_writable = writable;
        in.installed_layout = installed;
        in.portable_files = portable_files;
        in.home = QStringLiteral("/home/u");
        if (xdg_set) {
            in.xdg_config_home = QStringLiteral("/x/conf");
            // The trailing slash is deliberate: the expected path is "/x/cache/v9x-iptv-player",
            // with no doubled slash.
            in.xdg_cache_home = QStringLiteral("/x/cache/");
            in.xdg_data_home = QStringLiteral("/x/data");
            in.xdg_videos_dir = QStringLiteral("/x/films");
            in.xdg_pictures_dir = QStringLiteral("/x/photos");
        } else {
            // A relative value is not a valid XDG base folder and counts as unset.
            in.xdg_config_home = QStringLiteral("relative/conf");
        }

        // Whether ~/Videos and ~/Pictures exist makes no difference: the media folders are
        // where the README says, created by the first recording or snapshot.
        const Folders f = app::choose_folders(in);
        // QTEST compares the value with the column of that name in the current row.
        QTEST(f.portable, "portable");
        QTEST(f.config, "config");
        QTEST(f.cache, "cache");
        QTEST(f.data, "data");
        QTEST(f.recordings, "recordings");
        QTEST(f.snapshots, "snapshots");
        QTEST(f.resources, "resources");
    }

    // A layout is a list of files separated by commas, each with optional contents after "=". Line
    // breaks are written as a backslash and an n, which the test turns into real ones.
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
        // A share folder alongside is not enough; the program's own folder must be called bin to
        // count as installed.
        QTest::newRow("share folder but not bin") << "opt/v9x-iptv-player,share/v9x-iptv-player/x" << "opt" << false
                                                  << false << "" << "";
        QTest::newRow("config.json beside") << "app/config.json" << "app" << false << true << "" << "";
        QTest::newRow("portable marker beside") << "usr/bin/portable,usr/share/v9x-iptv-player/x" << "usr/bin" << true
                                                << true << "" << "";
        // The videos folder is given relative to $HOME and has to be expanded. The pictures entry
        // names the home folder itself, which by the xdg-user-dirs convention means the folder is
        // switched off, so none is expected.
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
            // Takes everything after the first "=", so the further "=" signs inside the
            // user-dirs.dirs lines are kept.
            const QString content = entry.section(QLatin1Char('='), 1).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            touch(root.filePath(name), content.toUtf8());
        }
        // Starts out empty and gets only HOME, so the variables and folders of the user running
        // the test play no part.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));

        const FolderInputs in = app::probe_folder_inputs(root.filePath(exe_dir), env);
        QVERIFY(in.exe_dir_writable);
        QTEST(in.installed_layout, "installed");
        QTEST(in.portable_files, "portable_files");
        // Makes the paths comparable with the rows, as the root has a new name on every run. An
        // empty path stays empty, which is how the rows write "none".
        auto rel = [&](const QString& path) { return path.isEmpty() ? path : QDir(root.path()).relativeFilePath(path); };
        QTEST(rel(in.xdg_videos_dir), "videos");
        QTEST(rel(in.xdg_pictures_dir), "pictures");
    }

    // Each row names a state of the old file, the outcome expected of the move, and whether the
    // program should go on with the new path or the old one.
    void old_store_moves_to_the_data_folder_data()
    {
        QTest::addColumn<QString>("old");  // what the cache folder holds
        // Held as a plain int, which QTest can store and print without the enum being registered
        // as a meta type.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("uses_new");

        QTest::newRow("nothing there") << "" << int(Outcome::Nothing) << true;
        QTest::newRow("records") << "store" << int(Outcome::Moved) << true;
        QTest::newRow("records still in the write-ahead log") << "log" << int(Outcome::Moved) << true;
        QTest::newRow("not a database") << "garbage" << int(Outcome::Damaged) << true;
        // The records are still in the old place, so that is the path to use until a later start
        // can move them.
        QTest::newRow("held by another program") << "locked" << int(Outcome::InUse) << false;
        QTest::newRow("data folder cannot be made") << "blocked" << int(Outcome::Failed) << false;
    }

    // The move happens once; whatever goes wrong, the old file and its records survive.
    void old_store_moves_to_the_data_folder()
    {
        QFETCH(QString, old);
        QFETCH(int, outcome);
        QFETCH(bool, uses_new);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("cache/epg_cache/vod.db"));
        // The data folder is not created here, so move_database() has to make it itself.
        const QString to = dir.filePath(QStringLiteral("data/vod.db"));
        // Comes to 4600 bytes, more than the 100-byte header of an SQLite file, so the contents
        // are refused and not merely found too short.
        const QByteArray garbage = QByteArray("this is not a database\n").repeated(200);
        // Lives outside the branches because the connection must stay open during the move.
        std::unique_ptr<RawDb> holder;
        if (old == QLatin1String("garbage")) {
            touch(from, garbage);
        } else if (!old.isEmpty()) {
            QDir().mkpath(QFileInfo(from).absolutePath());
            // An idle reader keeps the last writes in the log, as a running program would.
            if (old == QLatin1String("log")) {
                // Creates the table first, so that the SELECT of the second connection has
                // something to read.
                QVERIFY(vod::ResumeStore(from, kAccount).set_favourite(QStringLiteral("film"), QStringLiteral("0"), true));
                // SQLite copies the log into the database and deletes it when the last connection
                // closes. This one stays open, so the records written next remain in the -wal
                // file, and a move that took only vod.db would lose them.
                holder = std::make_unique<RawDb>(from);
                QVERIFY(holder->exec("SELECT count(*) FROM vod_favourites"));
            }
            write_records(from);
            if (old == QLatin1String("log"))
                QVERIFY(QFileInfo(from + QStringLiteral("-wal")).size() > 0);
        }
        if (old == QLatin1String("locked")) {
            holder = std::make_unique<RawDb>(from);
            // The transaction is left open on purpose, which keeps the lock until holder is reset.
            QVERIFY(holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"));
        }
        // A plain file takes the name of the data folder, so the folder cannot be created.
        if (old == QLatin1String("blocked"))
            touch(dir.filePath(QStringLiteral("data")), "a file where the folder should be");

        const app::DatabaseMove move = app::move_database(from, to, 200);
        QCOMPARE(int(move.outcome), outcome);
        QCOMPARE(move.use, uses_new ? to : from);
        // Only the row with no old file is silent; every other outcome has something to tell the
        // user.
        QCOMPARE(move.message.isEmpty(), old.isEmpty());
        // No half-finished copy may stay behind, whatever the outcome.
        QVERIFY(!QFileInfo::exists(to + QStringLiteral(".part")));
        // Releases the lock, as the checks below open the old file again and try the move a second
        // time.
        holder.reset();

        switch (Outcome(outcome)) {
        case Outcome::Nothing:
            QVERIFY(!QFileInfo::exists(to));
            break;
        case Outcome::Moved: {
            verify_records(to);
            for (const char* suffix : {"", "-wal", "-shm"})
                QVERIFY2(!QFileInfo::exists(from + QLatin1String(suffix)), suffix);
            // Once only: a later start keeps the moved file.
            write_records(from);
            // Both files exist now. The one in the data folder wins and is not overwritten by the
            // one in the cache.
            const app::DatabaseMove again = app::move_database(from, to, 200);
            QCOMPARE(int(again.outcome), int(Outcome::Kept));
            QCOMPARE(again.use, to);
            verify_records(to);
            break;
        }
        case Outcome::Damaged: {
            // The unreadable file is set aside beside the new store, and the message tells the
            // user where. The next checks compare it byte for byte and make sure the old path is
            // free.
            QVERIFY2(move.message.contains(QStringLiteral("kept as ") + to + QStringLiteral(".damaged")), qPrintable(move.message));
            QCOMPARE(bytes_of(to + QStringLiteral(".damaged")), garbage);
            QVERIFY(!QFileInfo::exists(from));
            // The new store works.
            vod::ResumeStore store(to, kAccount);
            QVERIFY(store.set_favourite(QStringLiteral("film"), QStringLiteral("7"), true));
            // Exactly one entry shows that the new store started out empty.
            QCOMPARE(store.favourites(QStringLiteral("film")).size(), 1);
            break;
        }
        case Outcome::InUse: {
            QVERIFY2(move.message.contains(QStringLiteral("in use")), qPrintable(move.message));
            // Nothing may be created at the new path here: a later start would take it for a
            // finished move and leave the real records behind.
            QVERIFY(!QFileInfo::exists(to));
            verify_records(from);
            // Released, it moves at the next start.
            const app::DatabaseMove later = app::move_database(from, to, 200);
            QCOMPARE(int(later.outcome), int(Outcome::Moved));
            verify_records(to);
            break;
        }
        // Only the "blocked" row ends here. No row expects Kept from the first call, so it merely
        // shares the check that the old records are still there.
        case Outcome::Failed:
        case Outcome::Kept:
            verify_records(from);
            break;
        }
    }

    // A portable copy keeps its store beside the executable, not in epg_cache/.
    void store_path_follows_the_data_folder()
    {
        QTemporaryDir dir;
        // Where the store used to lie in a portable copy; the new place is one level up, next to
        // the program.
        const QString old = dir.filePath(QStringLiteral("epg_cache/vod.db"));
        QDir().mkpath(QFileInfo(old).absolutePath());
        write_records(old);
        app::set_program_dir(dir.path());
        // Nothing in this test calls move_database(), so setting the program folder and asking for
        // the path must be enough to bring the old store over.
        QCOMPARE(vod::ResumeStore::default_path(), dir.filePath(QStringLiteral("vod.db")));
        verify_records(dir.filePath(QStringLiteral("vod.db")));
        QVERIFY(!QFileInfo::exists(old));
    }

    void chosen_media_folders_come_from_the_settings()
    {
        QTemporaryDir dir;
        app::set_program_dir(dir.path());
        // Read before any settings are saved, so these are the defaults of a portable copy.
        QCOMPARE(app::recordings_folder(), dir.filePath(QStringLiteral("recordings")));
        QCOMPARE(app::snapshots_folder(), dir.filePath(QStringLiteral("snapshots")));
        // The loaded settings are changed and saved as a whole, so the other entries keep their
        // values.
        AppConfig config = config_manager::load_config();
        config["recordings_dir"] = "/media/tv/rec";
        config["snapshots_dir"] = "  ";
        QVERIFY(config_manager::save_config(config));
        // Asked again without a restart or a new set_program_dir(), so a saved choice has to take
        // effect at once.
        QCOMPARE(app::recordings_folder(), QStringLiteral("/media/tv/rec"));
        // A blank choice means the default.
        QCOMPARE(app::snapshots_folder(), dir.filePath(QStringLiteral("snapshots")));
    }
};

// Needs no display, since only files, paths and databases are involved.
QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
