/*
 * Turns small programme records into XMLTV text, gives a test its own program directory and
 * queries the guide database directly through SQLite. Records pass through programme_xml() into
 * xmltv(), and the bytes can be served over HTTP or stored with GuideDir::write_cache(). GuideDir
 * redirects the guide code to a temporary directory, so it has to exist before that code is
 * called. Db does not create a database: the guide code must have made the file first.
 */
#pragma once

// Small builders for guide tests: XMLTV documents, a program directory of their own, and
// direct reads of the programme table.

#include "app/paths.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sqlite3.h>

#include <optional>

namespace epgtest {

// An aggregate, filled in the order channel, start, stop, title, desc. The optionals keep a
// missing child apart from an empty one, which is still written as an element.
struct Prog {
    QString channel;
    qint64 start = 0;  // Unix seconds
    qint64 stop = 0;
    std::optional<QString> title = QStringLiteral("Title");  // nullopt: no <title> child
    std::optional<QString> desc;                             // nullopt: no <desc> child
};

// XMLTV stamp of a Unix time, written with the given offset in minutes ("+0700" = 420).
inline QString stamp(qint64 secs, int offset_minutes = 0)
{
    // The offset changes the clock digits and not the instant: second 0 at 420 minutes gives
    // "19700101070000 +0700".
    const QDateTime t = QDateTime::fromSecsSinceEpoch(secs, QTimeZone(offset_minutes * 60));
    // The sign is split off so that hours and minutes are both padded as positive numbers: -210
    // gives 3 and 30, written "-0330".
    const int a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return t.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(" %1%2%3")
               .arg(offset_minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(a / 60, 2, 10, QLatin1Char('0'))
               .arg(a % 60, 2, 10, QLatin1Char('0'));
}

// The entities this produces for angle brackets, ampersands and double quotes are also predefined
// in XML, so it serves for text and attributes.
inline QString escaped(const QString& s) { return s.toHtmlEscaped(); }

inline QByteArray programme_xml(const Prog& p, int offset_minutes = 420)
{
    QString x = QStringLiteral("  <programme start=\"%1\" stop=\"%2\"").arg(stamp(p.start, offset_minutes),
                                                                          stamp(p.stop, offset_minutes));
    // Only a null channel drops the attribute; an empty but non-null one is written as an empty
    // attribute.
    if (!p.channel.isNull())
        x += QStringLiteral(" channel=\"%1\"").arg(escaped(p.channel));
    x += QStringLiteral(">\n");
    if (p.title)
        x += QStringLiteral("    <title lang=\"vi\">%1</title>\n").arg(escaped(*p.title));
    if (p.desc)
        x += QStringLiteral("    <desc lang=\"vi\">%1</desc>\n").arg(escaped(*p.desc));
    x += QStringLiteral("  </programme>\n");
    return x.toUtf8();
}

// Channel elements come first, once per id in order of first appearance. A programme with a null
// or empty channel gets no channel element but is still written itself.
inline QByteArray xmltv(const QList<Prog>& progs, int offset_minutes = 420)
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n";
    QStringList channels;
    for (const Prog& p : progs) {
        if (!p.channel.isEmpty() && !channels.contains(p.channel))
            channels.append(p.channel);
    }
    for (const QString& c : channels)
        doc += QStringLiteral("  <channel id=\"%1\"><display-name>%1</display-name></channel>\n")
                   .arg(escaped(c))
                   .toUtf8();
    for (const Prog& p : progs)
        doc += programme_xml(p, offset_minutes);
    doc += "</tv>\n";
    return doc;
}

// `count` consecutive half-hour programmes of one channel starting at `first`.
inline QList<Prog> run_of(const QString& channel, qint64 first, int count, const QString& title_prefix = "Show")
{
    QList<Prog> out;
    for (int i = 0; i < count; ++i)
        out.append({channel, first + i * 1800, first + (i + 1) * 1800, QStringLiteral("%1 %2").arg(title_prefix).arg(i),
                    QStringLiteral("About %1 %2").arg(title_prefix).arg(i)});
    return out;
}

inline qint64 now_s() { return QDateTime::currentSecsSinceEpoch(); }

// A program directory of its own with an initialised guide database.
class GuideDir {
public:
    GuideDir()
    {
        // A snapshot still being built reads the previous directory: let it end first.
        epg_manager::detail::wait_for_snapshot_build();
        epg_manager::detail::wait_for_matching();
        app::set_program_dir(dir.path());
        // Cleared after the switch, so that no channel read from the previous directory is kept.
        epg_manager::clear_epg_channels_cache();
    }
    ~GuideDir()
    {
        // A finished build starts a matching of the list; neither outlives the directory.
        epg_manager::detail::wait_for_snapshot_build();
        epg_manager::detail::wait_for_matching();
    }
    QString cache_dir() const { return dir.filePath(QStringLiteral("epg_cache")); }
    QString cache_file(const QString& name) const { return QDir(cache_dir()).filePath(name); }
    QString db_file() const { return cache_file(QStringLiteral("epg_cache.db")); }

    // Replaces a file of the same name; false means that it could not be opened or was not taken
    // in full.
    bool write_cache(const QString& name, const QByteArray& content) const
    {
        QDir().mkpath(cache_dir());
        QFile f(cache_file(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
    }

    // Members are destroyed after the destructor's body, so the folder is removed only when the
    // waits there have ended.
    QTemporaryDir dir;
};

// Direct read access to the programme table.
class Db {
public:
    // SQLite can hand back a handle even when opening fails, and it must still be closed. With db
    // null, scalar() gives a null string, count() 0 and exec() false.
    explicit Db(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
        if (db)
            sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // First column of the first row as text, or a null string.
    QString scalar(const QString& sql) const
    {
        sqlite3_stmt* st = nullptr;
        QString out;
        if (db && sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // Finalizing a null statement does nothing, so this also covers a failed prepare.
        sqlite3_finalize(st);
        return out;
    }
    // A null string converts to 0, so a failed query looks the same as an empty table.
    qint64 count(const QString& where = QString()) const
    {
        return scalar(QStringLiteral("SELECT count(*) FROM programmes") + (where.isEmpty() ? QString() : " WHERE " + where))
            .toLongLong();
    }
    bool exec(const QString& sql) const
    {
        return db && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The texts go straight into the SQL, so neither may contain a single quote.
    bool insert(const QString& channel, qint64 start, qint64 stop, const QString& title = QStringLiteral("T"))
    {
        return exec(QStringLiteral("INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) "
                                   "VALUES ('%1', %2, %3, '%4', '')")
                        .arg(channel)
                        .arg(start)
                        .arg(stop)
                        .arg(title));
    }

    sqlite3* db = nullptr;
};

}  // namespace epgtest
