#include "epg/epg_snapshot.h"

#include "app/background.h"
#include "app/console.h"
#include "epg/epg_manager.h"
#include "epg/xmltv_reader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace epg_manager {

SnapshotNotifier* snapshot_notifier()
{
    static SnapshotNotifier* notifier = [] {
        auto* n = new SnapshotNotifier;
        if (QCoreApplication* app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notifier;
}

namespace detail {
namespace {

// After a failed build, lookups wait this long before asking for another.
constexpr qint64 kRetryAfterFailure = 30;

bool step_failed(int rc) { return rc != SQLITE_ROW && rc != SQLITE_DONE; }

// Guide channels by id in ascending byte order: every id that has programmes or that the
// guide lists, with its display names.
bool read_channels(sqlite3* db, QMap<QByteArray, GuideChannel>* out, QHash<QByteArray, QString>* sources,
                   QString* error)
{
    // The recursive query seeks the channel index once per guide id instead of walking
    // every programme's entry, as a plain SELECT DISTINCT would.
    Statement ids(db,
                  "WITH RECURSIVE ids(id) AS ("
                  " SELECT min(channel_id) FROM programmes"
                  " UNION ALL"
                  " SELECT (SELECT min(channel_id) FROM programmes WHERE channel_id > ids.id) FROM ids"
                  " WHERE ids.id IS NOT NULL)"
                  " SELECT id FROM ids WHERE id IS NOT NULL",
                  error);
    if (!ids)
        return false;
    int rc;
    while ((rc = sqlite3_step(ids.get())) == SQLITE_ROW) {
        const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(ids.get(), 0)),
                            sqlite3_column_bytes(ids.get(), 0));
        (*out)[id].id = QString::fromUtf8(id);
    }
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    Statement names(db, "SELECT channel_id, display_name FROM guide_channels ORDER BY rowid", error);
    if (!names)
        return false;
    while ((rc = sqlite3_step(names.get())) == SQLITE_ROW) {
        const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)),
                            sqlite3_column_bytes(names.get(), 0));
        GuideChannel& ch = (*out)[id];
        if (ch.id.isNull())
            ch.id = QString::fromUtf8(id);
        const QString name = column_text(names.get(), 1);
        // Bounded as at import, also for a guide stored before that bound: each name is
        // compared with at most that many.
        if (!name.isEmpty() && ch.display_names.size() < qsizetype(detail::XmltvReader::kMaxDisplayNames)
            && !ch.display_names.contains(name))
            ch.display_names.append(name);
    }
    if (step_failed(rc)) {
        *error = last_error(db);
        return false;
    }
    // A database that predates the sources has none: its channels take no offset.
    QString no_sources;
    Statement sources_q(db, "SELECT channel_id, address FROM guide_channel_sources", &no_sources);
    while (sources_q && sqlite3_step(sources_q.get()) == SQLITE_ROW) {
        const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(sources_q.get(), 0)),
                            sqlite3_column_bytes(sources_q.get(), 0));
        if (out->contains(id))
            sources->insert(id, column_text(sources_q.get(), 1));
    }
    return true;
}

// The guide addresses of the loaded playlist; absent until one names them.
QMutex g_sources_lock;
std::optional<QSet<QString>> g_wanted_sources;

std::optional<QSet<QString>> wanted_sources()
{
    QMutexLocker lock(&g_sources_lock);
    return g_wanted_sources;
}

// Whether the database holds the guide's tables. A database that was never set up (a
// process that did not create it, or the file deleted since) has no guide to read.
bool has_guide_tables(sqlite3* db)
{
    QString error;
    Statement q(db,
                "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                "AND name IN ('programmes', 'guide_channels')",
                &error);
    return q && sqlite3_step(q.get()) == SQLITE_ROW && sqlite3_column_int(q.get(), 0) == 2;
}

std::shared_ptr<Snapshot> build(qint64 around, QString* error)
{
    // No guide stored is an empty guide, not a failure; nothing is created to find that out.
    auto empty = [around] {
        auto snap = std::make_shared<Snapshot>();
        snap->built_at = around;
        return snap;
    };
    if (!QFileInfo::exists(db_path()))
        return empty();
    DbConnection db = get_db_conn(error);
    if (!db)
        return nullptr;
    if (!has_guide_tables(db.get()))
        return empty();
    // One read transaction: channels and programmes come from the same committed state.
    Transaction tx(db.get(), false, error);
    if (!tx.active())
        return nullptr;
    QMap<QByteArray, GuideChannel> by_id;
    QHash<QByteArray, QString> sources;
    if (!read_channels(db.get(), &by_id, &sources, error))
        return nullptr;
    // Channels of a guide the loaded playlist does not name (another playlist's) stay out.
    if (const std::optional<QSet<QString>> wanted = wanted_sources()) {
        for (auto it = by_id.begin(); it != by_id.end();) {
            const QString source = sources.value(it.key());
            if (!source.isEmpty() && !wanted->contains(source)) {
                sources.remove(it.key());
                it = by_id.erase(it);
            } else {
                ++it;
            }
        }
    }

    auto snap = std::make_shared<Snapshot>();
    snap->built_at = around;
    snap->programmes.resize(std::size_t(by_id.size()));
    // Per channel through the (channel_id, start_time) index: a channel's rows lie together
    // in the table, so this reads few pages. A programme longer than a day that began
    // before the window is left out.
    Statement q(db.get(),
                "SELECT start_time, stop_time, title FROM programmes "
                "WHERE channel_id = ?1 AND start_time >= ?2 AND start_time <= ?3 AND +stop_time >= ?4 "
                "ORDER BY start_time",
                error);
    if (!q)
        return nullptr;
    const qint64 from = around - Snapshot::kReach;
    const qint64 to = around + Snapshot::kReach;
    QList<GuideChannel> channels;
    channels.reserve(by_id.size());
    std::size_t c = 0;
    for (auto it = by_id.cbegin(); it != by_id.cend(); ++it, ++c) {
        channels.append(it.value());
        snap->sources.push_back(sources.value(it.key()));
        sqlite3_reset(q.get());
        sqlite3_bind_text(q.get(), 1, it.key().constData(), int(it.key().size()), SQLITE_STATIC);
        sqlite3_bind_int64(q.get(), 2, from - 86400);
        sqlite3_bind_int64(q.get(), 3, to);
        sqlite3_bind_int64(q.get(), 4, from);
        std::vector<SnapshotProgramme>& list = snap->programmes[c];
        int rc;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
            list.push_back({sqlite3_column_int64(q.get(), 0), sqlite3_column_int64(q.get(), 1), column_text(q.get(), 2)});
        if (step_failed(rc)) {
            *error = last_error(db.get());
            return nullptr;
        }
        list.shrink_to_fit();
    }
    snap->index = GuideIndex(std::move(channels));
    return snap;
}

struct State {
    QMutex lock;
    std::shared_ptr<const Snapshot> current;
    quint64 generation = 0;  // bumped by every publish and drop: an older build is stale
    bool building = false;
    qint64 failed_at = 0;
    std::thread thread;

    ~State()
    {
        if (thread.joinable())
            thread.join();
    }
};

State& state()
{
    static State s;
    return s;
}

void print_failure(const QString& error)
{
    app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
}

// Starts a background build unless one runs or one failed a moment ago. Called with the
// lock held.
void request_build_locked(State& s, qint64 now)
{
    if (s.building || (s.failed_at != 0 && now - s.failed_at < kRetryAfterFailure))
        return;
    if (s.thread.joinable())
        s.thread.join();  // ended: it cleared `building` as its last step under the lock
    s.building = true;
    const quint64 generation = s.generation;
    const bool announce = !s.current;
    s.thread = std::thread([generation = generation, announce = announce, now = now]() mutable {
        app::lower_thread_priority();
        State& st = state();
        for (;;) {
            QString error;
            std::shared_ptr<Snapshot> snap;
            // A failure there has printed its line; it counts as a failed build.
            app::run_guarded("Guide index build", [&] { snap = build(now, &error); });
            // Rows built before have nothing to gain from an empty guide: no rebuild is asked for.
            const bool has_guide = snap && !snap->index.channels().isEmpty();
            bool published = false;
            bool again = false;
            {
                QMutexLocker lock(&st.lock);
                if (generation == st.generation) {
                    if (snap) {
                        st.current = std::move(snap);
                        st.failed_at = 0;
                        published = true;
                    } else {
                        st.failed_at = now;
                    }
                } else if (!st.current) {
                    // Dropped while this build ran (another playlist's guides): the request
                    // that came meanwhile found this build busy and started none. Without
                    // another, nothing would ever announce a guide to the rows waiting for it.
                    generation = st.generation;
                    announce = true;
                    now = QDateTime::currentSecsSinceEpoch();
                    again = true;
                }
            }
            if (again)
                continue;
            if (!published && !error.isEmpty())
                print_failure(error);
            if (published && announce && has_guide)
                Q_EMIT snapshot_notifier()->published();
            if (published)
                match_ahead();
            break;
        }
        QMutexLocker lock(&st.lock);
        st.building = false;
    });
}

}  // namespace

int Snapshot::channel_for(const QString& tvg_id, const QString& tvg_name, const QString& name) const
{
    return match_for(tvg_id, tvg_name, name).channel;
}

GuideMatch Snapshot::match_for(const QString& tvg_id, const QString& tvg_name, const QString& name) const
{
    const QPair<QString, QPair<QString, QString>> key(tvg_id, {name, tvg_name});
    {
        QMutexLocker lock(&lock_);
        if (const auto it = matches_.constFind(key); it != matches_.constEnd())
            return *it;
    }
    const GuideMatch m = index.find(tvg_id, tvg_name, name);
    QMutexLocker lock(&lock_);
    matches_.insert(key, m);
    return m;
}

std::optional<int> Snapshot::cached_channel(const QString& tvg_id, const QString& tvg_name, const QString& name) const
{
    if (const auto m = cached_match(tvg_id, tvg_name, name))
        return m->channel;
    return std::nullopt;
}

std::optional<GuideMatch> Snapshot::cached_match(const QString& tvg_id, const QString& tvg_name,
                                                 const QString& name) const
{
    const QPair<QString, QPair<QString, QString>> key(tvg_id, {name, tvg_name});
    QMutexLocker lock(&lock_);
    if (const auto it = matches_.constFind(key); it != matches_.constEnd())
        return *it;
    return std::nullopt;
}

const SnapshotProgramme* Snapshot::on_air(int channel, qint64 now_ms) const
{
    if (channel < 0 || std::size_t(channel) >= programmes.size())
        return nullptr;
    for (const SnapshotProgramme& p : programmes[std::size_t(channel)]) {
        if (p.start * 1000 > now_ms)
            break;
        if (p.stop * 1000 >= now_ms)
            return &p;
    }
    return nullptr;
}

std::size_t Snapshot::memory_bytes() const
{
    std::size_t bytes = sizeof(*this);
    for (const auto& list : programmes) {
        bytes += sizeof(list) + list.capacity() * sizeof(SnapshotProgramme);
        for (const SnapshotProgramme& p : list)
            bytes += p.title.isEmpty() ? 0 : std::size_t(p.title.size()) * 2 + 24;
    }
    for (const GuideChannel& ch : index.channels()) {
        bytes += sizeof(ch) + std::size_t(ch.id.size()) * 2 + 24;
        for (const QString& n : ch.display_names)
            bytes += std::size_t(n.size()) * 2 * 4 + 96;  // the name, its folded forms and index entries
    }
    return bytes;
}

std::shared_ptr<const Snapshot> current_snapshot()
{
    State& s = state();
    QMutexLocker lock(&s.lock);
    if (!s.current)
        request_build_locked(s, QDateTime::currentSecsSinceEpoch());
    return s.current;
}

std::shared_ptr<const Snapshot> peek_snapshot()
{
    State& s = state();
    QMutexLocker lock(&s.lock);
    return s.current;
}

std::shared_ptr<const Snapshot> snapshot_at(qint64 now_ms)
{
    State& s = state();
    QMutexLocker lock(&s.lock);
    const qint64 now = now_ms / 1000;
    if (!s.current || std::abs(now - s.current->built_at) > Snapshot::kFreshFor)
        request_build_locked(s, QDateTime::currentSecsSinceEpoch());
    return s.current;
}

bool publish_snapshot(std::optional<qint64> around_s)
{
    QString error;
    std::shared_ptr<Snapshot> snap = build(around_s.value_or(QDateTime::currentSecsSinceEpoch()), &error);
    if (!snap) {
        print_failure(error);
        return false;
    }
    State& s = state();
    QMutexLocker lock(&s.lock);
    ++s.generation;
    s.current = std::move(snap);
    s.failed_at = 0;
    lock.unlock();
    match_ahead();
    return true;
}

}  // namespace detail

void use_guide_addresses(const QStringList& addresses)
{
    const QSet<QString> wanted(addresses.cbegin(), addresses.cend());
    {
        QMutexLocker lock(&detail::g_sources_lock);
        if (detail::g_wanted_sources == wanted)
            return;
        detail::g_wanted_sources = wanted;
    }
    // A guide in memory made only of these guides' channels stays (as at every start: the
    // stored guide is the playlist's own). Otherwise the rows and the displays take the
    // new one when its build is announced.
    if (const auto snap = detail::peek_snapshot()) {
        const bool all_wanted = std::all_of(snap->sources.cbegin(), snap->sources.cend(), [&](const QString& source) {
            return source.isEmpty() || wanted.contains(source);
        });
        if (all_wanted)
            return;
    }
    detail::drop_snapshot();
    detail::current_snapshot();
}

namespace detail {

void drop_snapshot()
{
    State& s = state();
    QMutexLocker lock(&s.lock);
    ++s.generation;
    s.current.reset();
    s.failed_at = 0;
}

void wait_for_snapshot_build()
{
    State& s = state();
    std::thread ended;
    {
        QMutexLocker lock(&s.lock);
        ended = std::move(s.thread);
    }
    if (ended.joinable())
        ended.join();
}

}  // namespace detail
}  // namespace epg_manager
