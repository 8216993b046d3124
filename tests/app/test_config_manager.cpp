// Configuration store: defaults, filling, favourites, history, encoding and crash safety.
#include "app/config_manager.h"
#include "app/paths.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace config_manager;

namespace {

// A file that cannot be opened and an empty file both give an empty array, so a test that must
// tell them apart also asks QFile::exists.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY returns only from this helper: a failed open marks the test as failed, but the caller
// still runs on. The file is truncated and rewritten in place rather than replaced by a new one.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The keys come in the document's own order, so comparing the result with a list checks the order
// of the members as well as their presence.
QStringList keys_of(const AppConfig& doc)
{
    QStringList keys;
    for (const auto& [key, value] : doc.items())
        keys << QString::fromStdString(key);
    return keys;
}

// A document whose lists reach beyond what is kept in memory: favourite i is "F<i>" at
// http://f/<i> (F2's address written with escapes, as http://f/esc), history entry j "H<j>".
QByteArray long_lists(int favourites, int history, const QByteArray& key = "\"favorites\"")
{
    // The key is pasted in verbatim, quotes included. A caller can therefore pass an escaped
    // spelling, or even a whole extra member followed by a second key.
    QByteArray bytes = "{" + key + ": [";
    for (int i = 0; i < favourites; ++i) {
        const QByteArray url = i == 2 ? QByteArray("http:\\/\\/f\\/esc") : "http://f/" + QByteArray::number(i);
        bytes += (i ? ",\n  " : "") + QByteArray("{\"name\": \"F") + QByteArray::number(i) + "\", \"url\": \"" + url + "\"}";
    }
    bytes += "], \"history\": [";
    for (int i = 0; i < history; ++i)
        bytes += (i ? "," : "") + QByteArray("{\"name\": \"H") + QByteArray::number(i) + "\", \"url\": \"http://h/"
                 + QByteArray::number(i) + "\"}";
    return bytes + "], \"volume\": 7}";
}

// Parses the file directly, going round the store, so it shows what was really written and not
// what is kept in memory. It throws if the file is missing or is not valid JSON.
AppConfig file_document() { return AppConfig::parse(read_file(config_manager::config_path()).toStdString()); }

std::string name_at(const AppConfig& list, std::size_t i) { return list.at(i).at("name").get<std::string>(); }

}  // namespace

// Qt Test runs each private slot as a test and calls init() before it; a slot ending in _data
// supplies the rows its namesake is run with, once per row. The tests share one directory and one
// process, so whatever the store remembers or leaves beside config.json carries over unless a test
// clears it.
class TestConfigManager : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    // Only config.json is removed here. Tests that cause .damaged copies must delete them
    // themselves, or a later test finds them.
    void init()
    {
        QVERIFY(dir.isValid());
        app::set_program_dir(dir.path());
        QFile::remove(config_path());
    }

    void missing_file_writes_defaults()
    {
        const AppConfig doc = load_config();
        // This is the order of insertion, not of the alphabet, so a document type that sorts its
        // keys would fail here.
        const QStringList expected{"playlists", "favorites", "history", "active_playlist_url"};
        QCOMPARE(keys_of(doc), expected);
        QVERIFY(QFile::exists(config_path()));
        const AppConfig on_disk = AppConfig::parse(read_file(config_path()).toStdString());
        QCOMPARE(keys_of(on_disk), expected);
        QCOMPARE(on_disk["playlists"][0]["name"].get<std::string>(), std::string("Default Playlist"));
        QCOMPARE(on_disk["playlists"][0]["url"].get<std::string>(), std::string("playlist.m3u"));
        QCOMPARE(on_disk["playlists"][0]["is_local"].get<bool>(), true);
        QCOMPARE(on_disk["active_playlist_url"].get<std::string>(), std::string("playlist.m3u"));
        // Account passwords live in this file: owner-only.
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(config_path()).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions. Comparing for equality
        // means that one extra bit for group or others fails the test.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Indent of four spaces, one member per line.
        QVERIFY(read_file(config_path()).contains("\n    \"playlists\": ["));
    }

    void fills_missing_keys_without_writing()
    {
        const QByteArray original = "{\"language\": \"en\"}";
        write_file(config_path(), original);
        const AppConfig doc = load_config();
        // Keys from the file come first and the missing defaults are appended after them, in the
        // order of the defaults.
        QCOMPARE(keys_of(doc), (QStringList{"language", "playlists", "favorites", "history", "active_playlist_url"}));
        QCOMPARE(read_file(config_path()), original);
    }

    void damaged_file_gives_defaults_and_stays_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"playlists\": [{\"name\": \"x\"");
        // This row is valid JSON, so a successful parse alone is not enough: the top level must be
        // an object.
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
        // The length is given because the data begins with a zero byte, where a constructor
        // without a length would stop. It covers 11 characters and the closing zero.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
        // Copying or writing such a tree recursed once per level until the stack ran out.
        QTest::newRow("nested a million levels deep")
            << QByteArray("{\"history\": ") + QByteArray(1000000, '[') + QByteArray(1000000, ']') + "}";
    }
    void damaged_file_gives_defaults_and_stays()
    {
        QFETCH(QByteArray, content);
        // The pattern matches both the plain .damaged copy and the dated ones. It is run first to
        // clear leftovers, then again by the guard however the test ends, since a failing check
        // returns early.
        const auto remove_copies = [] {
            const QDir dir(QFileInfo(config_path()).path());
            for (const QString& name : dir.entryList({QStringLiteral("config.json.damaged*")}))
                QFile::remove(dir.filePath(name));
        };
        remove_copies();
        const auto cleanup = qScopeGuard(remove_copies);
        write_file(config_path(), content);
        StdoutCapture capture;
        const AppConfig doc = load_config();
        QCOMPARE(doc, default_config());
        QVERIFY2(capture.text().startsWith(QStringLiteral("Error loading config: ")), qPrintable(capture.text()));
        // Loading must not repair or replace the damaged file; its bytes are still the ones
        // written above.
        QCOMPARE(read_file(config_path()), content);

        // The next save writes a whole new document; what the damaged one held stays in a
        // private copy beside it (an empty file holds nothing worth keeping).
        const QString copy = config_path() + QStringLiteral(".damaged");
        QVERIFY(save_config(default_config()));
        QCOMPARE(load_config(), default_config());
        if (content.isEmpty()) {
            QVERIFY(!QFile::exists(copy));
            return;
        }
        QCOMPARE(read_file(copy), content);
        QCOMPARE(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        // A second, different damage keeps the first copy and adds a dated one.
        write_file(config_path(), QByteArray("{broken"));
        // No save follows, so the dated copy has to exist after the load alone. The pattern below
        // contains a hyphen and so does not count the first copy.
        load_config();
        QCOMPARE(read_file(copy), content);
        const QStringList copies = QDir(QFileInfo(copy).path()).entryList({QStringLiteral("config.json.damaged-*")});
        QCOMPARE(copies.size(), 1);
    }

    void json_int_reads_numbers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray("67108864") << qint64(67108864);
        QTest::newRow("negative") << QByteArray("-3") << qint64(-3);
        // The fraction is cut off, not rounded: 2.9 gives 2, where rounding would give 3.
        QTest::newRow("fraction truncated") << QByteArray("2.9") << qint64(2);
        // The 7 here and in the rows below is the fallback passed to json_int, returned whenever
        // the value is not a usable number. Text is not converted, even if it spells a number.
        QTest::newRow("text") << QByteArray("\"3\"") << qint64(7);
        QTest::newRow("null") << QByteArray("null") << qint64(7);
        // Found by fuzzing: converting these to an integer was undefined or wrapped around.
        QTest::newRow("huge float") << QByteArray("1e300") << qint64(7);
        QTest::newRow("huge negative float") << QByteArray("-1e300") << qint64(7);
        // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one; a plain
        // cast would turn it into -1.
        QTest::newRow("above the integer range") << QByteArray("18446744073709551615") << qint64(7);
    }
    void json_int_reads_numbers()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        write_file(config_path(), "{\"buffer_size_bytes\": " + value + "}");
        QCOMPARE(json_int(load_config(), "buffer_size_bytes", 7), expected);
    }

    // Adding compares name and address together, while is_favorite and remove_favorite go by the
    // address alone.
    void favourites()
    {
        QVERIFY(add_favorite(QStringLiteral("VTV1"), QStringLiteral("http://a/1")));
        const QByteArray after_first = read_file(config_path());
        QVERIFY(!add_favorite(QStringLiteral("VTV1"), QStringLiteral("http://a/1")));
        // A refused duplicate leaves the bytes of the file as they were.
        QCOMPARE(read_file(config_path()), after_first);
        // Same stream under another name is a second entry.
        QVERIFY(add_favorite(QStringLiteral("VTV1 HD"), QStringLiteral("http://a/1")));
        QVERIFY(is_favorite(QStringLiteral("http://a/1")));
        QVERIFY(!is_favorite(QStringLiteral("http://A/1")));
        QCOMPARE(load_config()["favorites"].size(), size_t(2));
        QVERIFY(remove_favorite(QStringLiteral("http://a/1")));
        // One removal takes out both entries, VTV1 and VTV1 HD, because they share the address.
        // The next removal finds nothing and returns false.
        QCOMPARE(load_config()["favorites"].size(), size_t(0));
        QVERIFY(!remove_favorite(QStringLiteral("http://a/1")));
    }

    void favourites_that_are_not_a_list_count_as_empty()
    {
        // The object holds the very address asked for below, so code that walked its values as if
        // they were list entries could report a false match.
        write_file(config_path(), "{\"favorites\": {\"url\": \"http://a/1\"}, \"history\": 5}");
        QVERIFY(!is_favorite(QStringLiteral("http://a/1")));
        QVERIFY(!remove_favorite(QStringLiteral("http://a/1")));
        QVERIFY(add_favorite(QStringLiteral("A"), QStringLiteral("http://a/1")));
        add_history(QStringLiteral("A"), QStringLiteral("http://a/1"));
        // The number 5 has been replaced by a real list holding just the new entry.
        QCOMPARE(load_config()["history"].size(), size_t(1));
    }

    void history_is_capped_newest_first()
    {
        // One more than the cap of 20: the first channel drops out, leaving 21 at index 0 and 2 at
        // index 19.
        for (int i = 1; i <= 21; ++i)
            add_history(QStringLiteral("Ch %1").arg(i), QStringLiteral("http://h/%1").arg(i));
        AppConfig doc = load_config();
        QCOMPARE(doc["history"].size(), size_t(20));
        QCOMPARE(doc["history"][0]["url"].get<std::string>(), std::string("http://h/21"));
        QCOMPARE(doc["history"][19]["url"].get<std::string>(), std::string("http://h/2"));

        // Re-adding an older channel moves it to the front without duplicating it.
        add_history(QStringLiteral("Ch 5"), QStringLiteral("http://h/5"));
        doc = load_config();
        // Channel 5 was still in the list, so it only changes place: nothing is dropped, and 21
        // moves from index 0 to 1.
        QCOMPARE(doc["history"].size(), size_t(20));
        QCOMPARE(doc["history"][0]["url"].get<std::string>(), std::string("http://h/5"));
        QCOMPARE(doc["history"][1]["url"].get<std::string>(), std::string("http://h/21"));
    }

    void history_readd_of_first_still_writes()
    {
        add_history(QStringLiteral("A"), QStringLiteral("http://h/a"));
        // Rewrite the file compactly; an unconditional save puts the indented form back.
        write_file(config_path(), QByteArray::fromStdString(load_config().dump()));
        add_history(QStringLiteral("A"), QStringLiteral("http://h/a"));
        QVERIFY(read_file(config_path()).contains("\n    \"history\""));
        QCOMPARE(load_config()["history"].size(), size_t(1));
    }

    void non_ascii_is_written_as_utf8()
    {
        QVERIFY(add_favorite(QStringLiteral("Thời sự VTV1 – 中文"), QStringLiteral("http://a/ü")));
        const QByteArray bytes = read_file(config_path());
        QVERIFY(bytes.contains(QStringLiteral("Thời sự VTV1 – 中文").toUtf8()));
        QVERIFY(!bytes.contains("\\u"));
    }

    void failed_save_keeps_previous_content()
    {
        QVERIFY(add_favorite(QStringLiteral("A"), QStringLiteral("http://a")));
        const QByteArray before = read_file(config_path());
        // A file-size limit makes the write fail part-way, for root too (a full disk).
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        struct rlimit limit = old_limit;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
        // without special rights.
        limit.rlim_cur = 200;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        StdoutCapture capture;
        // The name is 37 characters repeated ten times, so this entry alone exceeds the 200 bytes
        // allowed. The call still returns true: its result tells that the entry was new, not that
        // it reached the disk.
        QVERIFY(add_favorite(QStringLiteral("B with a long name to pass the limit ").repeated(10), QStringLiteral("http://b")));
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        QVERIFY2(capture.text().startsWith(QStringLiteral("Error saving config: ")), qPrintable(capture.text()));
        QCOMPARE(read_file(config_path()), before);
        // The failed save must leave no temporary file behind. This also relies on earlier tests
        // having removed their .damaged copies.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.json")});
        // Reads give what the file holds, not the change that failed to reach it.
        QVERIFY(!is_favorite(QStringLiteral("http://b")));
        QCOMPARE(load_config()["favorites"].size(), size_t(1));
    }

    // The store keeps the parsed document between calls; whoever changes the file, every
    // read still gives what reading the file would give.
    void reads_follow_changes_by_others_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("replaced by renaming") << "rename";
        QTest::newRow("rewritten in place, same size, at once") << "in-place";
        QTest::newRow("rewritten in place, same size, time stamp put back") << "in-place-old-time";
        QTest::newRow("rewritten at once after a save of ours") << "after-save";
        QTest::newRow("deleted") << "delete";
        QTest::newRow("damaged") << "damage";
    }
    void reads_follow_changes_by_others()
    {
        QFETCH(QString, change);
        const QString a = QStringLiteral("http://a/1");
        // The equal length matters: swapping one address for the other keeps the file size the
        // same, so size alone cannot reveal the change.
        const QString b = QStringLiteral("http://b/1");  // as long as a
        const QByteArray with_a = "{\"favorites\": [{\"name\": \"A\", \"url\": \"http://a/1\"}]}";
        QByteArray with_b = with_a;
        with_b.replace("http://a/1", "http://b/1");
        write_file(config_path(), with_a);
        if (change == QLatin1String("in-place-old-time")) {
            // An old time stamp, so that the document is trusted without a look at it.
            struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(config_path()).constData(), old, 0), 0);
        }
        // These reads make the store take in the first document before the file is changed behind
        // its back; without them there would be nothing outdated to detect.
        QVERIFY(is_favorite(a));
        QVERIFY(!is_favorite(b));

        StdoutCapture capture;
        const QByteArray path = QFile::encodeName(config_path());
        if (change == QLatin1String("rename")) {
            // The new content is a separate file moved over the old name, so the path afterwards
            // leads to a different inode.
            write_file(config_path() + ".new", with_b);
            QCOMPARE(::rename((path + ".new").constData(), path.constData()), 0);
        } else if (change.startsWith(QLatin1String("in-place"))) {
            struct stat before{};
            QCOMPARE(::stat(path.constData(), &before), 0);
            QFile f(config_path());
            // ReadWrite does not truncate, so the bytes are overwritten in the same inode and the
            // size never changes.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(with_b), with_b.size());
            f.close();
            if (change == QLatin1String("in-place-old-time")) {
                // This restores the access and modification times, taken before the rewrite. The
                // inode's change time cannot be set this way and moves on instead.
                struct timespec times[2] = {before.st_atim, before.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            }
        } else if (change == QLatin1String("after-save")) {
            // The store has just written the file itself, so its record of the file is as fresh as
            // possible when the other writer changes it.
            QVERIFY(add_favorite(QStringLiteral("C"), QStringLiteral("http://c/1")));
            const QByteArray ours = read_file(config_path());
            QByteArray theirs = ours;
            theirs.replace("http://a/1", "http://b/1");
            QFile f(config_path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(theirs), theirs.size());
        } else if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(config_path()));
        } else {
            write_file(config_path(), "{\"favorites\": [");
        }

        const bool has_b = change != QLatin1String("delete") && change != QLatin1String("damage");
        QCOMPARE(is_favorite(a), false);
        QCOMPARE(is_favorite(b), has_b);
        // For a deleted or damaged file the plain defaults are expected. Otherwise it is the
        // parsed file with the missing defaults appended, built here independently of load_config.
        AppConfig expected = default_config();
        if (has_b) {
            expected = AppConfig::parse(read_file(config_path()).toStdString());
            const AppConfig defaults = default_config();
            for (const auto& [key, value] : defaults.items()) {
                if (!expected.contains(key))
                    expected[key] = value;
            }
        }
        QCOMPARE(load_config(), expected);
        if (change == QLatin1String("damage"))
            QVERIFY(capture.text().startsWith(QStringLiteral("Error loading config: ")));
        // Needed after the damage row, since init() does not remove this copy; in the other rows
        // there is nothing to delete.
        QFile::remove(config_path() + QStringLiteral(".damaged"));
    }

    // A file grown far beyond real use: the newest 10,000 favourites and 1,000 history
    // entries are in memory, every other entry stays in the file through every change.
    void lists_beyond_use_stay_in_the_file()
    {
        // Five favourites and three history entries too many. Favourites grow at the end and
        // history at the front, so the lists are cut at opposite ends: F0 to F4 and H1000 to H1002
        // stay in the file.
        const int favourites = 10005;
        const int history = 1003;
        write_file(config_path(), long_lists(favourites, history));
        const auto cleanup = qScopeGuard([] {
            QFile::remove(config_path());
            load_config();  // forgets the overflow
        });
        StdoutCapture capture;
        AppConfig doc = load_config();
        QVERIFY2(capture.text().contains(QStringLiteral("[*] config.json: 5 older favourites and 3 older history "
                                                        "entries are kept in the file but not listed.")),
                 qPrintable(capture.text()));
        QCOMPARE(doc["favorites"].size(), size_t(10000));
        QCOMPARE(name_at(doc["favorites"], 0), std::string("F5"));
        QCOMPARE(name_at(doc["favorites"], 9999), std::string("F10004"));
        QCOMPARE(doc["history"].size(), size_t(1000));
        QCOMPARE(name_at(doc["history"], 0), std::string("H0"));
        // The older favourites count as favourites once the background check has read them.
        QTRY_VERIFY_WITH_TIMEOUT(is_favorite(QStringLiteral("http://f/0")), 30000);
        // F2 is matched by its decoded address, although the file spells it with escapes.
        QVERIFY(is_favorite(QStringLiteral("http://f/esc")));
        QVERIFY(!is_favorite(QStringLiteral("http://f/none")));

        // A save of the document in memory writes the rest back, in the file's order.
        doc["volume"] = 50;
        QVERIFY(save_config(doc));
        AppConfig on_disk = file_document();
        QCOMPARE(on_disk["volume"].get<int>(), 50);
        QCOMPARE(on_disk["favorites"].size(), size_t(favourites));
        // Indexes 0 and 4 are the ends of the part held only in the file, 5 is the first entry
        // from memory and the last index its end; together they check the seam.
        for (int i : {0, 4, 5, favourites - 1})
            QCOMPARE(name_at(on_disk["favorites"], std::size_t(i)), "F" + std::to_string(i));
        QCOMPARE(on_disk["favorites"][2]["url"].get<std::string>(), std::string("http://f/esc"));
        QCOMPARE(on_disk["history"].size(), size_t(history));
        QCOMPARE(name_at(on_disk["history"], history - 1), "H" + std::to_string(history - 1));

        // Repeats, additions and removals reach the entries that are not in memory.
        QVERIFY(!add_favorite(QStringLiteral("F0"), QStringLiteral("http://f/0")));
        QVERIFY(add_favorite(QStringLiteral("New"), QStringLiteral("http://f/new")));
        QVERIFY(remove_favorite(QStringLiteral("http://f/0")));
        QVERIFY(remove_favorite(QStringLiteral("http://f/esc")));
        QVERIFY(!is_favorite(QStringLiteral("http://f/0")));
        QVERIFY(!is_favorite(QStringLiteral("http://f/esc")));
        QVERIFY(!remove_favorite(QStringLiteral("http://f/0")));
        on_disk = file_document();
        // 10005 entries plus New, less F0 and F2, make 10004. F1 and F3 therefore lead the list,
        // and New is last at index 10003.
        QCOMPARE(on_disk["favorites"].size(), size_t(favourites - 1));
        QCOMPARE(name_at(on_disk["favorites"], 0), std::string("F1"));
        QCOMPARE(name_at(on_disk["favorites"], 1), std::string("F3"));
        QCOMPARE(name_at(on_disk["favorites"], favourites - 2), std::string("New"));
        QCOMPARE(load_config()["favorites"].back()["name"].get<std::string>(), std::string("New"));

        // The history keeps its newest 20, as always.
        add_history(QStringLiteral("X"), QStringLiteral("http://x"));
        // Adding to the history also drops the older entries held only in the file, while the
        // favourites there are left alone.
        QCOMPARE(file_document()["history"].size(), size_t(20));
        QCOMPARE(file_document()["favorites"].size(), size_t(favourites - 1));

        // A file removed by someone else took its entries along: a later save has none to add.
        QFile::remove(config_path());
        QVERIFY(save_config(default_config()));
        QCOMPARE(file_document()["favorites"].size(), size_t(0));
    }

    // An overflow that is not valid JSON is found by the background check: the entries in
    // memory are saved, the file as it was is kept beside it.
    void broken_overflow_is_set_aside()
    {
        QByteArray bytes = long_lists(10003, 0);
        // Without its quotes the name is no longer valid JSON. F0 to F2 are the three entries
        // beyond the limit, so the fault lies outside the part kept in memory and the load below
        // still succeeds.
        bytes.replace("\"F0\"", "F0");
        write_file(config_path(), bytes);
        const auto cleanup = qScopeGuard([] {
            QFile::remove(config_path() + QStringLiteral(".damaged"));
            QFile::remove(config_path());
            load_config();
        });
        StdoutCapture capture;
        QCOMPARE(load_config()["favorites"].size(), size_t(10000));
        // The comma expression calls is_favorite on every try for its effect, drops the result and
        // then looks for the message. The outer parentheses make it one macro argument.
        QTRY_VERIFY_WITH_TIMEOUT((is_favorite(QStringLiteral("http://f/1")),
                                  capture.text().contains(QStringLiteral("Error loading config: "))),
                                 30000);
        // F1 is well formed itself, but the older entries are given up as a whole once one of them
        // cannot be read.
        QVERIFY(!is_favorite(QStringLiteral("http://f/1")));
        QVERIFY(save_config(load_config()));
        QCOMPARE(read_file(config_path() + QStringLiteral(".damaged")), bytes);
        QCOMPARE(file_document()["favorites"].size(), size_t(10000));
        // Only the entries from memory were saved, so the list now starts at F3; F0 to F2 remain
        // in the copy.
        QCOMPARE(name_at(file_document()["favorites"], 0), std::string("F3"));
    }

    // Where a key is repeated or escaped, which list the parser keeps is its decision: the
    // document is read whole.
    void lists_that_cannot_be_cut_safely_are_read_whole_data()
    {
        QTest::addColumn<QByteArray>("key");
        // Pasted into the document, this gives an empty list followed by the long one under the
        // same name. The long one is expected to win.
        QTest::newRow("repeated key") << QByteArray("\"favorites\": [], \"favorites\"");
        QTest::newRow("escaped key") << QByteArray("\"f\\u0061vorites\"");
    }
    void lists_that_cannot_be_cut_safely_are_read_whole()
    {
        QFETCH(QByteArray, key);
        write_file(config_path(), long_lists(10005, 0, key));
        StdoutCapture capture;
        // Five more than the usual 10,000: the limit is not applied when the document is read
        // whole, and so no entry is left behind in the file.
        QCOMPARE(load_config()["favorites"].size(), size_t(10005));
        QVERIFY(!capture.text().contains(QStringLiteral("kept in the file")));
        QVERIFY(save_config(load_config()));
        QCOMPARE(file_document()["favorites"].size(), size_t(10005));
    }

    // A process killed at any moment of a save leaves either the old or the new document.
    void killed_save_never_damages_the_file()
    {
        // Three thousand entries make each save long enough for a kill to land inside it, yet stay
        // below the limit above which entries are left in the file.
        AppConfig big = default_config();
        for (int i = 0; i < 3000; ++i)
            big["favorites"].push_back({{"name", "Kênh " + std::to_string(i)}, {"url", "http://x/" + std::to_string(i)}});
        save_config(big);
        for (int trial = 0; trial < 20; ++trial) {
            int ready[2];
            QCOMPARE(::pipe(ready), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(ready[0]);
                AppConfig doc = big;
                // The child never leaves this loop and ends only by SIGKILL, so it cannot run the
                // remaining tests or the destructors that would delete the shared directory.
                for (int n = 0;; ++n) {
                    doc["history"] = AppConfig::array({{{"name", "n"}, {"url", std::to_string(n)}}});
                    save_config(doc);
                    // One byte after the first finished save tells the parent that the child is up
                    // and running; later rounds save without signalling.
                    if (n == 0)
                        (void)::write(ready[1], "x", 1);
                }
            }
            ::close(ready[1]);
            char byte;
            // The parent has closed its own writing end, so if the child dies early the read
            // returns 0 and the test fails rather than hanging.
            QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));  // the child is saving now
            ::close(ready[0]);
            ::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            // The kill came after a random pause of up to 20 milliseconds, and waitpid has
            // collected the child, so no process is still writing when the file is read.
            const QByteArray bytes = read_file(config_path());
            AppConfig doc;
            try {
                doc = AppConfig::parse(bytes.toStdString());
            } catch (const std::exception& e) {
                QFAIL(qPrintable(QStringLiteral("trial %1: damaged file: %2").arg(trial).arg(QString::fromUtf8(e.what()))));
            }
            // Valid JSON is not enough: the count shows that the whole document is there, not a
            // shorter one or the defaults.
            QCOMPARE(doc["favorites"].size(), size_t(3000));
        }
    }
};

// Runs the tests under a QCoreApplication, without a display. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigManager)
#include "test_config_manager.moc"
