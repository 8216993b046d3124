#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"

#include "app/console.h"

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QStringList>

#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace epg_manager {
namespace {

using MatchKey = QPair<QString, QString>;  // (tvg-id, channel name) exactly as passed in
using NormalizedIds = QList<QPair<QString, QByteArray>>;  // (guide id, its normalised form)

// Guards the three caches below; held only to read or replace them, never across a query
// or a name match.
QMutex _db_channels_lock;
// Matched guide id per key; an empty id is a remembered miss.
QHash<MatchKey, QString> _epg_match_cache;
std::shared_ptr<const QStringList> _db_channels_cache;
std::shared_ptr<const NormalizedIds> _db_channels_normalized;
// Counts resets, so that a result computed from data read before a reset is not stored
// after it (it would then serve until the next reset).
quint64 _db_channels_generation = 0;
// Set by tests only; read and replaced under _db_channels_lock, as queries run on any thread.
std::function<void()> _after_ids_read;

bool is_word_char(char32_t cp)
{
    return cp == U'_' || QChar::isLetterOrNumber(cp);
}

bool is_quality_word(QStringView word)
{
    static const QString words[] = {
        QStringLiteral("hd"),   QStringLiteral("sd"), QStringLiteral("fhd"),   QStringLiteral("uhd"),
        QStringLiteral("hevc"), QStringLiteral("4k"), QStringLiteral("1080p"), QStringLiteral("720p"),
    };
    for (const QString& w : words) {
        if (word == w)
            return true;
    }
    return false;
}

QByteArray normalize_ascii(const QString& name)
{
    if (name.isEmpty())
        return {};
    const QString text = name.toLower().trimmed();
    QByteArray out;
    out.reserve(text.size());
    // Walk maximal runs of word characters: a quality word counts only as a whole run.
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char32_t cp = text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
            : text.at(i).unicode();
        const qsizetype width = cp > 0xffff ? 2 : 1;
        if (!is_word_char(cp)) {
            i += width;
            continue;
        }
        qsizetype end = i;
        while (end < n) {
            const char32_t c = text.at(end).isHighSurrogate() && end + 1 < n && text.at(end + 1).isLowSurrogate()
                ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1))
                : text.at(end).unicode();
            if (!is_word_char(c))
                break;
            end += c > 0xffff ? 2 : 1;
        }
        const QStringView word = QStringView(text).mid(i, end - i);
        if (!is_quality_word(word)) {
            for (QChar c : word) {
                const char16_t u = c.unicode();
                if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
                    out.append(char(u));
            }
        }
        i = end;
    }
    return out;
}

std::string_view trailing_digits(std::string_view s)
{
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9')
        --i;
    return s.substr(i);
}

// Both passes of the name match over the guide ids in ascending byte order.
QString match_by_name(const NormalizedIds& ids, const QByteArray& normalized_name)
{
    const std::string_view name(normalized_name.constData(), std::size_t(normalized_name.size()));
    for (const auto& [id, norm] : ids) {
        if (std::string_view(norm.constData(), std::size_t(norm.size())) == name)
            return id;
    }
    const std::string_view name_digits = trailing_digits(name);
    for (const auto& [id, norm] : ids) {
        const std::string_view candidate(norm.constData(), std::size_t(norm.size()));
        if (candidate.empty())
            continue;
        if (candidate.find(name) == std::string_view::npos && name.find(candidate) == std::string_view::npos)
            continue;
        const std::string_view candidate_digits = trailing_digits(candidate);
        // "channel 1" must not land on "channel10": differing final numbers rule a pair out.
        if (!name_digits.empty() && !candidate_digits.empty() && name_digits != candidate_digits)
            continue;
        return id;
    }
    return {};
}

QString column_text(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    QString s = QString::fromUtf8(text, size);
    if (s.isNull())
        s = QStringLiteral("");  // an empty title stays distinct from a null one
    return s;
}

ProgrammeRecord read_programme(sqlite3_stmt* stmt)
{
    ProgrammeRecord p;
    p.start = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(stmt, 0), Qt::LocalTime);
    p.stop = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(stmt, 1), Qt::LocalTime);
    p.title = column_text(stmt, 2);
    p.desc = column_text(stmt, 3);
    return p;
}

void bind_qstring(sqlite3_stmt* stmt, int column, const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    sqlite3_bind_text(stmt, column, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

bool step_failed(int rc) { return rc != SQLITE_ROW && rc != SQLITE_DONE; }

// Every programme of `guide_id` in start order.
bool read_schedule(sqlite3* db, const QString& guide_id, QList<ProgrammeRecord>* out, QString* error)
{
    Statement q(db,
                "SELECT start_time, stop_time, title, desc FROM programmes "
                "WHERE channel_id = ? ORDER BY start_time",
                error);
    if (!q)
        return false;
    bind_qstring(q.get(), 1, guide_id);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
        out->append(read_programme(q.get()));
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    return true;
}

// The first programme of `guide_id`, in start order, that is on air at `now_ms`.
bool read_on_air(sqlite3* db, const QString& guide_id, qint64 now_ms, std::optional<ProgrammeRecord>* out,
                 QString* error)
{
    // The unary plus keeps the planner on the (channel_id, start_time) index.
    Statement q(db,
                "SELECT start_time, stop_time, title, desc FROM programmes "
                "WHERE channel_id = ?1 AND start_time <= ?2 AND +stop_time >= ?3 "
                "ORDER BY start_time LIMIT 1",
                error);
    if (!q)
        return false;
    bind_qstring(q.get(), 1, guide_id);
    // start <= now and stop >= now, compared on whole seconds.
    const qint64 floor_s = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
    const qint64 ceil_s = floor_s * 1000 == now_ms ? floor_s : floor_s + 1;
    sqlite3_bind_int64(q.get(), 2, floor_s);
    sqlite3_bind_int64(q.get(), 3, ceil_s);
    const int rc = sqlite3_step(q.get());
    if (rc == SQLITE_ROW)
        *out = read_programme(q.get());
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    return true;
}

bool has_programmes(sqlite3* db, const QString& guide_id, bool* found, QString* error)
{
    Statement q(db, "SELECT 1 FROM programmes WHERE channel_id = ? LIMIT 1", error);
    if (!q)
        return false;
    bind_qstring(q.get(), 1, guide_id);
    const int rc = sqlite3_step(q.get());
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    *found = rc == SQLITE_ROW;
    return true;
}

// The distinct guide ids in ascending byte order. The recursive query seeks the channel
// index once per guide id instead of walking every programme's index entry, as a plain
// SELECT DISTINCT would, and runs as one statement, so one read transaction.
bool read_distinct_ids(sqlite3* db, QStringList* ids, QString* error)
{
    Statement q(db,
                "WITH RECURSIVE ids(id) AS ("
                " SELECT min(channel_id) FROM programmes"
                " UNION ALL"
                " SELECT (SELECT min(channel_id) FROM programmes WHERE channel_id > ids.id) FROM ids"
                " WHERE ids.id IS NOT NULL)"
                " SELECT id FROM ids WHERE id IS NOT NULL",
                error);
    if (!q)
        return false;
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
        ids->append(QString::fromUtf8(text, sqlite3_column_bytes(q.get(), 0)));
    }
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    return true;
}

// Both id lists, built from the database when a reset dropped them.
std::shared_ptr<const NormalizedIds> channel_ids(sqlite3* db, QString* error)
{
    quint64 generation;
    std::function<void()> after_read;
    {
        QMutexLocker lock(&_db_channels_lock);
        if (_db_channels_normalized)
            return _db_channels_normalized;
        generation = _db_channels_generation;
        after_read = _after_ids_read;  // a copy, called unlocked: it may replace itself
    }
    auto ids = std::make_shared<QStringList>();
    if (!read_distinct_ids(db, ids.get(), error))
        return nullptr;
    auto normalized = std::make_shared<NormalizedIds>();
    normalized->reserve(ids->size());
    for (const QString& id : std::as_const(*ids))
        normalized->append({id, normalize_ascii(id)});
    if (after_read)
        after_read();

    QMutexLocker lock(&_db_channels_lock);
    if (generation == _db_channels_generation && !_db_channels_normalized) {
        _db_channels_cache = std::move(ids);
        _db_channels_normalized = normalized;
    }
    return normalized;
}

void remember(const MatchKey& key, const QString& guide_id, quint64 generation)
{
    QMutexLocker lock(&_db_channels_lock);
    if (generation == _db_channels_generation)
        _epg_match_cache.insert(key, guide_id);
}

// Where a channel's guide id comes from.
struct Match {
    enum Kind { Unknown, Miss, Remembered } kind = Unknown;
    QString guide_id;
    quint64 generation = 0;
};

Match remembered_match(const MatchKey& key)
{
    Match m;
    QMutexLocker lock(&_db_channels_lock);
    m.generation = _db_channels_generation;
    const auto it = _epg_match_cache.constFind(key);
    if (it == _epg_match_cache.constEnd()) {
        return m;  // not matched yet
    }
    m.guide_id = *it;
    m.kind = m.guide_id.isEmpty() ? Match::Miss : Match::Remembered;
    return m;
}

// Matches by name (steps after a tvg-id without rows) and remembers the outcome.
bool match_name(sqlite3* db, const MatchKey& key, quint64 generation, QString* guide_id, QString* error)
{
    const auto ids = channel_ids(db, error);
    if (!ids)
        return false;
    const QByteArray name = normalize_ascii(key.second);
    *guide_id = name.isEmpty() ? QString() : match_by_name(*ids, name);
    remember(key, *guide_id, generation);
    return true;
}

DbConnection query_connection(QString* error)
{
    return lease_connection(db_path(), error);
}

void print_error(const char* line, const QString& error)
{
    app::console_line(QString::fromLatin1(line).arg(error));
}

}  // namespace

QString normalize_name(const QString& name)
{
    return QString::fromLatin1(normalize_ascii(name));
}

QList<ProgrammeRecord> get_schedule(const QString& tvg_id, const QString& channel_name)
{
    const MatchKey key(tvg_id, channel_name);
    const Match m = remembered_match(key);
    if (m.kind == Match::Miss)
        return {};
    QString error;
    QList<ProgrammeRecord> rows;
    if (m.kind == Match::Remembered) {
        DbConnection db = query_connection(&error);
        if (!db || !read_schedule(db.get(), m.guide_id, &rows, &error)) {
            print_error("[-] Error querying cached schedule: %1", error);
            return {};
        }
        return rows;
    }

    DbConnection db = query_connection(&error);
    bool ok = bool(db);
    if (ok && !tvg_id.isEmpty()) {
        ok = read_schedule(db.get(), tvg_id, &rows, &error);
        if (ok && !rows.isEmpty()) {
            remember(key, tvg_id, m.generation);
            return rows;
        }
    }
    QString guide_id;
    ok = ok && match_name(db.get(), key, m.generation, &guide_id, &error);
    if (ok && !guide_id.isEmpty())
        ok = read_schedule(db.get(), guide_id, &rows, &error);
    if (!ok) {
        print_error("[-] Error querying schedule: %1", error);
        return {};
    }
    return rows;
}

std::optional<ProgrammeRecord> get_current_program(const QString& tvg_id, const QString& channel_name)
{
    return detail::current_program_at(tvg_id, channel_name, QDateTime::currentMSecsSinceEpoch());
}

std::optional<ProgrammeRecord> detail::current_program_at(const QString& tvg_id, const QString& channel_name,
                                                          qint64 now_ms)
{
    const MatchKey key(tvg_id, channel_name);
    Match m = remembered_match(key);
    if (m.kind == Match::Miss)
        return std::nullopt;
    QString error;
    std::optional<ProgrammeRecord> on_air;
    DbConnection db = query_connection(&error);
    bool ok = bool(db);
    if (m.kind == Match::Remembered) {
        if (!ok || !read_on_air(db.get(), m.guide_id, now_ms, &on_air, &error)) {
            print_error("[-] Error querying cached schedule: %1", error);
            return std::nullopt;
        }
        return on_air;
    }

    QString guide_id;
    bool by_tvg_id = false;
    if (ok && !tvg_id.isEmpty()) {
        ok = has_programmes(db.get(), tvg_id, &by_tvg_id, &error);
        if (ok && by_tvg_id) {
            guide_id = tvg_id;
            remember(key, tvg_id, m.generation);
        }
    }
    if (ok && !by_tvg_id)
        ok = match_name(db.get(), key, m.generation, &guide_id, &error);
    if (ok && !guide_id.isEmpty())
        ok = read_on_air(db.get(), guide_id, now_ms, &on_air, &error);
    if (!ok) {
        print_error("[-] Error querying schedule: %1", error);
        return std::nullopt;
    }
    return on_air;
}

void detail::set_after_ids_read_hook(std::function<void()> hook)
{
    QMutexLocker lock(&_db_channels_lock);
    _after_ids_read = std::move(hook);
}

void clear_epg_channels_cache()
{
    QMutexLocker lock(&_db_channels_lock);
    _epg_match_cache.clear();
    _db_channels_cache.reset();
    _db_channels_normalized.reset();
    ++_db_channels_generation;
}

}  // namespace epg_manager
