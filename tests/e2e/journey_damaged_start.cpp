// Starts of the real executable with something broken beside it: a damaged config.json, a
// program folder it may not write to, a guide database replaced by garbage. Each time the
// window opens, the console says what failed, and SIGTERM ends the program normally.

#include "e2e_support.h"
#include "test_env.h"
#include "local_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

enum class Damage { Config, ReadOnlyFolder, GuideDatabase };

}  // namespace

Q_DECLARE_METATYPE(Damage)

class JourneyDamagedStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
    }

    void window_opens_and_the_failure_is_told_data()
    {
        QTest::addColumn<Damage>("damage");
        // Console lines that must appear (workers report in any order).
        QTest::addColumn<QStringList>("expected");
        // The defaults name a playlist file that is not there, so no guide is asked for.
        QTest::newRow("damaged config.json")
            << Damage::Config
            << QStringList{QStringLiteral("Error loading config: "), QStringLiteral("[-] Could not load playlist: playlist.m3u")};
        // Nothing can be written beside the program: it keeps its settings and caches in the
        // user's folders instead, starting from the defaults.
        QTest::newRow("read-only program folder")
            << Damage::ReadOnlyFolder
            << QStringList{QStringLiteral("[*] Settings folder: "), QStringLiteral("[*] Cache folder: "),
                           QStringLiteral("[-] Could not load playlist: playlist.m3u")};
        // The unreadable database is kept aside and a new one started: the guide loads.
        QTest::newRow("garbage guide database")
            << Damage::GuideDatabase
            << QStringList{QStringLiteral("[-] Error initializing EPG database: file is not a database"),
                           QStringLiteral("[*] Kept the unreadable EPG database as epg_cache.db.damaged and started a new one."),
                           QStringLiteral("[+] Loaded 2 channels from "),
                           QStringLiteral("[+] EPG loaded successfully, updating active channel info.")};
    }

    void window_opens_and_the_failure_is_told()
    {
        QFETCH(Damage, damage);
        QFETCH(QStringList, expected);

        LocalPlaylist fx;
        fx.serve(QString(), 0, 2);
        QTemporaryDir dir;
        QVERIFY(install_program(dir.path()));
        const QString config = dir.filePath(QStringLiteral("config.json"));
        QStringList wrapper;
        QStringList env;
        QTemporaryDir home;

        switch (damage) {
        case Damage::Config: {
            // Cut off in the middle of the playlist list.
            const QByteArray whole = fx.config_json();
            QVERIFY(write_file(config, whole.left(whole.size() / 2)));
            break;
        }
        case Damage::ReadOnlyFolder:
            QVERIFY(write_file(config, fx.config_json()));
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            if (::geteuid() == 0) {
                // Root writes anywhere: the program runs as an unprivileged user instead.
                QVERIFY(QFile::setPermissions(home.path(), QFile::Permissions(0x7777)));
                wrapper = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups")};
                env = {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_RUNTIME_DIR=") + home.path(),
                       QStringLiteral("XDG_CACHE_HOME=") + home.path(),
                       QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral(".config"))};
            }
            break;
        case Damage::GuideDatabase: {
            QVERIFY(write_file(config, fx.config_json()));
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("epg_cache")));
            QByteArray garbage(256 * 1024, Qt::Uninitialized);
            QRandomGenerator gen(7);
            for (char& c : garbage)
                c = char(gen.bounded(256));
            QVERIFY(write_file(dir.filePath(QStringLiteral("epg_cache/epg_cache.db")), garbage));
            break;
        }
        }

        PlayerProcess run;
        QVERIFY(run.start(dir.path(), wrapper, env));
        QVERIFY2(run.wait_window(60000) != 0, qPrintable(run.out() + run.err()));
        for (const QString& line : expected) {
            QVERIFY2(run.wait_line(line, 60000) >= 0, qPrintable(QStringLiteral("missing '%1' in:\n%2").arg(line, run.out())));
        }
        // Still alive and answering after the failures.
        QTest::qWait(1000);
        QVERIFY(run.running());
        QCOMPARE(run.terminate(), 0);
        const QString out = run.out();
        QVERIFY(!out.contains(QStringLiteral("Downloading EPG (1/1) from https://")));

        switch (damage) {
        case Damage::Config: {
            // The close saved a whole, valid document in place of the damaged one.
            const QJsonObject saved = read_config(dir.path()).object();
            QVERIFY2(saved.contains(QStringLiteral("last_session")), qPrintable(out));
            QVERIFY(out.contains(QStringLiteral("[+] Saved session state successfully.")));
            break;
        }
        case Damage::ReadOnlyFolder:
            // Nothing was written beside the program; the session went to the user's
            // settings folder.
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("epg_cache"))));
            QCOMPARE(QFile(config).size(), fx.config_json().size());
            if (::geteuid() == 0) {
                QVERIFY2(out.contains(QStringLiteral("[+] Saved session state successfully.")), qPrintable(out));
                QVERIFY(read_config(home.filePath(QStringLiteral(".config/v9x-iptv-player")))
                            .object()
                            .contains(QStringLiteral("last_session")));
            }
            QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7700)));
            break;
        case Damage::GuideDatabase:
            QVERIFY(out.contains(QStringLiteral("[+] Saved session state successfully.")));
            QVERIFY2(!out.contains(QStringLiteral("[-] Error parsing EPG cache file")), qPrintable(out));
            QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("epg_cache/epg_cache.db.damaged"))).size(), 256 * 1024);
            break;
        }
    }
};

QTEST_MAIN(JourneyDamagedStart)
#include "journey_damaged_start.moc"
