#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"
#include "epg/epg_snapshot.h"

#include "epg/guide_settings.h"

#include "app/background.h"
#include "app/console.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <sqlite3.h>

#include <atomic>
#include <memory>

namespace epg_manager {
namespace {

// Every programme of `guide_id` in start order, from the database: one channel's whole
// schedule is asked for when a channel is chosen, not per row.
bool read_schedule(const QString& guide_id, QList<ProgrammeRecord>* out, QString* error)
{
    DbConnection db = get_db_conn(error);
    if (!db)
        return false;
    Statement q(db.get(),
                "SELECT start_time, stop_time, title, desc FROM programmes "
                "WHERE channel_id = ? ORDER BY start_time",
                error);
    if (!q)
        return false;
    const QByteArray id = guide_id.toUtf8();
    sqlite3_bind_text(q.get(), 1, id.constData(), int(id.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        ProgrammeRecord p;
        p.start = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(q.get(), 0), Qt::LocalTime);
        p.stop = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(q.get(), 1), Qt::LocalTime);
        p.title = column_text(q.get(), 2);
        p.desc = column_text(q.get(), 3);
        out->append(std::move(p));
    }
    if (rc != SQLITE_DONE) {
        *error = last_error(db.get());
        return false;
    }
    return true;
}

// What a loaded playlist says about a channel's guide beyond its tvg-id.
struct Hint {
    QString tvg_name;
    qint64 shift_s = 0;
};
using Hints = QHash<QPair<QString, QString>, Hint>;

// Every channel of the loaded playlist, for matching the whole list ahead of the rows.
struct ListedChannel {
    QString tvg_id;
    QString name;
};

QMutex g_hints_lock;
std::shared_ptr<const Hints> g_hints;
std::shared_ptr<const std::vector<ListedChannel>> g_listed;

// The coverage of the latest matching of the whole list; `generation` tells a matching
// that a newer one was asked for.
QMutex g_coverage_lock;
GuideCoverage g_coverage;
quint64 g_ahead_generation = 0;
// Matchings of the whole list asked for and not yet ended.
std::atomic<int> g_ahead_pending{0};

QThreadPool& ahead_pool()
{
    // One thread: a newer request waits for the running one, which ends early once stale.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        // A matching still running when the application object goes would outlive what it
        // reads; it is ended first.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { detail::stop_matching(); });
        return p;
    }();
    return *pool;
}

Hint hint_for(const QString& tvg_id, const QString& name)
{
    QMutexLocker lock(&g_hints_lock);
    return g_hints ? g_hints->value({tvg_id, name}) : Hint{};
}

// The guide channel for a playlist channel in `snap`: the user's own choice first, then the
// automatic match. -1 for none.
int resolve(const detail::Snapshot& snap, const QString& tvg_id, const QString& name, const Hint& hint)
{
    if (const std::optional<GuideChoice> choice = guide_choice(tvg_id, name))
        return choice->no_guide() ? -1 : snap.index.find_id(choice->guide_id);
    return snap.channel_for(tvg_id, hint.tvg_name, name);
}

// How far a channel's programmes move: its tvg-shift and its guide address's offset.
qint64 shift_of(const detail::Snapshot& snap, int channel, const Hint& hint)
{
    return hint.shift_s + guide_offset_seconds(snap.sources.at(std::size_t(channel)));
}

std::optional<ProgrammeRecord> programme_on_air(const detail::Snapshot& snap, int channel, const Hint& hint,
                                                qint64 now_ms)
{
    if (channel < 0)
        return std::nullopt;
    // Stored times stay UTC; a shifted channel is on air at the guide's time minus its shift.
    const qint64 shift_s = shift_of(snap, channel, hint);
    const detail::SnapshotProgramme* p = snap.on_air(channel, now_ms - shift_s * 1000);
    if (!p)
        return std::nullopt;
    ProgrammeRecord r;
    r.start = QDateTime::fromSecsSinceEpoch(p->start + shift_s, Qt::LocalTime);
    r.stop = QDateTime::fromSecsSinceEpoch(p->stop + shift_s, Qt::LocalTime);
    r.title = p->title;
    return r;
}

ProgrammeRecord shifted(ProgrammeRecord p, qint64 shift_s)
{
    if (shift_s != 0) {
        p.start = p.start.addSecs(shift_s);
        p.stop = p.stop.addSecs(shift_s);
    }
    return p;
}

}  // namespace

struct PlaylistGuideFacts {
    std::shared_ptr<const Hints> hints;
    std::shared_ptr<const std::vector<ListedChannel>> listed;
};

std::shared_ptr<const PlaylistGuideFacts> gather_playlist_channels(const ChannelList& channels)
{
    // Only channels that carry a hint are kept: most have none.
    auto hints = std::make_shared<Hints>();
    for (const ChannelRecord& c : channels) {
        const bool other_name = !c.tvg_name.isEmpty() && c.tvg_name != c.name;
        if (c.tvg_shift != 0 || other_name)
            hints->insert({c.tvg_id, c.name}, {other_name ? c.tvg_name : QString(), qRound64(c.tvg_shift * 3600)});
    }
    auto listed = std::make_shared<std::vector<ListedChannel>>();
    listed->reserve(std::size_t(channels.size()));
    for (const ChannelRecord& c : channels)
        listed->push_back({c.tvg_id, c.name});
    auto facts = std::make_shared<PlaylistGuideFacts>();
    facts->hints = std::move(hints);
    facts->listed = std::move(listed);
    return facts;
}

void take_playlist_channels(std::shared_ptr<const PlaylistGuideFacts> facts)
{
    if (!facts)
        facts = gather_playlist_channels({});
    std::shared_ptr<const Hints> old_hints;
    std::shared_ptr<const std::vector<ListedChannel>> old_listed;
    {
        QMutexLocker lock(&g_hints_lock);
        old_hints = std::exchange(g_hints, facts->hints);
        old_listed = std::exchange(g_listed, facts->listed);
    }
    // The last playlist's list is freed away from the calling (GUI) thread.
    app::release_in_background(std::move(old_hints));
    app::release_in_background(std::move(old_listed));
    detail::match_ahead();
}

void set_playlist_channels(const ChannelList& channels)
{
    take_playlist_channels(gather_playlist_channels(channels));
}

GuideCoverage guide_coverage()
{
    QMutexLocker lock(&g_coverage_lock);
    return g_coverage;
}

void detail::match_ahead()
{
    {
        // Without a playlist (an import on its own) there is nothing to match.
        QMutexLocker lock(&g_hints_lock);
        if (!g_listed)
            return;
    }
    quint64 generation;
    {
        QMutexLocker lock(&g_coverage_lock);
        generation = ++g_ahead_generation;
    }
    g_ahead_pending.fetch_add(1);
    ahead_pool().start([generation] {
        // The end is announced only once this run no longer counts as pending: rows that
        // are filled in on the announcement would otherwise still read "not come to it
        // yet" for a channel the run did not match (a favourite under its own name) and
        // stay empty, as the announcement is the last one.
        struct Ended {
            bool announce = false;
            ~Ended()
            {
                g_ahead_pending.fetch_sub(1);
                if (!announce)
                    return;
                // Announced from the notifier's own (GUI) thread, as a guide's arrival is.
                SnapshotNotifier* notifier = snapshot_notifier();
                QMetaObject::invokeMethod(notifier, [notifier] { Q_EMIT notifier->matches_ready(); },
                                          Qt::QueuedConnection);
            }
        } ended;
        app::lower_thread_priority();
        app::run_guarded("Guide matching", [&] {
            auto stale = [generation] {
                QMutexLocker lock(&g_coverage_lock);
                return generation != g_ahead_generation;
            };
            if (stale())
                return;
            std::shared_ptr<const std::vector<ListedChannel>> listed;
            {
                QMutexLocker lock(&g_hints_lock);
                listed = g_listed;
            }
            // No guide in memory yet: the end of its build asks again.
            const auto snap = peek_snapshot();
            GuideCoverage coverage;
            coverage.total = listed ? int(listed->size()) : 0;
            if (snap && listed) {
                int n = 0;
                for (const ListedChannel& c : *listed) {
                    // Checked now and then, so that a newer list or guide does not wait long.
                    if ((++n & 1023) == 0 && stale())
                        return;
                    coverage.matched += resolve(*snap, c.tvg_id, c.name, hint_for(c.tvg_id, c.name)) >= 0;
                }
                coverage.known = true;
            }
            {
                QMutexLocker lock(&g_coverage_lock);
                if (generation != g_ahead_generation)
                    return;
                g_coverage = coverage;
            }
            ended.announce = true;
        });
    });
}

void detail::wait_for_matching()
{
    ahead_pool().waitForDone();
}

void detail::stop_matching()
{
    {
        QMutexLocker lock(&g_coverage_lock);
        ++g_ahead_generation;
    }
    ahead_pool().waitForDone();
}

std::optional<ProgrammeRecord> known_current_program(const QString& tvg_id, const QString& channel_name, bool* known)
{
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    const auto snap = detail::snapshot_at(now_ms);
    *known = false;
    if (!snap)
        return std::nullopt;
    const Hint hint = hint_for(tvg_id, channel_name);
    int c = -1;
    if (const std::optional<GuideChoice> choice = guide_choice(tvg_id, channel_name)) {
        c = choice->no_guide() ? -1 : snap->index.find_id(choice->guide_id);
    } else if (const std::optional<int> cached = snap->cached_channel(tvg_id, hint.tvg_name, channel_name)) {
        c = *cached;
    } else if (g_ahead_pending.load() > 0) {
        return std::nullopt;  // the matching of the whole list has not come to it yet
    } else {
        // Not in the loaded list (a favourite or a history entry from elsewhere): one match.
        c = snap->channel_for(tvg_id, hint.tvg_name, channel_name);
    }
    *known = true;
    return programme_on_air(*snap, c, hint, now_ms);
}

QString normalize_name(const QString& name)
{
    return name_words(name).join(QString());
}

QList<ProgrammeRecord> get_schedule(const QString& tvg_id, const QString& channel_name)
{
    const auto snap = detail::current_snapshot();
    if (!snap)
        return {};
    const Hint hint = hint_for(tvg_id, channel_name);
    const int c = resolve(*snap, tvg_id, channel_name, hint);
    if (c < 0)
        return {};
    const qint64 shift_s = shift_of(*snap, c, hint);
    QList<ProgrammeRecord> rows;
    QString error;
    if (!read_schedule(snap->index.channels().at(c).id, &rows, &error)) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return {};
    }
    if (shift_s != 0) {
        for (ProgrammeRecord& p : rows)
            p = shifted(std::move(p), shift_s);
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
    const auto snap = snapshot_at(now_ms);
    if (!snap)
        return std::nullopt;
    const Hint hint = hint_for(tvg_id, channel_name);
    return programme_on_air(*snap, resolve(*snap, tvg_id, channel_name, hint), hint, now_ms);
}

QList<GuideChannelInfo> guide_channel_list()
{
    QList<GuideChannelInfo> out;
    const qint64 now_ms = QDateTime::currentMSecsSinceEpoch();
    const auto snap = detail::snapshot_at(now_ms);
    if (!snap)
        return out;
    const QList<GuideChannel>& channels = snap->index.channels();
    out.reserve(channels.size());
    for (int c = 0; c < channels.size(); ++c) {
        GuideChannelInfo info{channels.at(c).id, channels.at(c).display_names, QString()};
        if (const auto p = programme_on_air(*snap, c, Hint{}, now_ms))
            info.on_air = p->title;
        out.append(std::move(info));
    }
    return out;
}

QStringList guide_addresses()
{
    QStringList out;
    const auto snap = detail::current_snapshot();
    if (!snap)
        return out;
    QSet<QString> seen;
    for (const QString& source : snap->sources) {
        if (!source.isEmpty() && !seen.contains(source)) {
            seen.insert(source);
            out.append(source);
        }
    }
    out.sort();
    return out;
}

QString matched_guide_id(const QString& tvg_id, const QString& channel_name)
{
    const auto snap = detail::current_snapshot();
    if (!snap)
        return QString();
    const int c = resolve(*snap, tvg_id, channel_name, hint_for(tvg_id, channel_name));
    return c < 0 ? QString() : snap->index.channels().at(c).id;
}

namespace {

GuideReason reason_of(const GuideMatch& m)
{
    switch (m.channel < 0 ? MatchKind::none : m.kind) {
    case MatchKind::tvg_id: return GuideReason::tvg_id;
    case MatchKind::name: return GuideReason::name;
    case MatchKind::similar_name: return GuideReason::similar_name;
    case MatchKind::none: break;
    }
    return GuideReason::none;
}

}  // namespace

GuideReason matched_guide_reason(const QString& tvg_id, const QString& channel_name)
{
    if (const std::optional<GuideChoice> choice = guide_choice(tvg_id, channel_name))
        return choice->no_guide() ? GuideReason::none : GuideReason::chosen;
    const auto snap = detail::current_snapshot();
    if (!snap)
        return GuideReason::none;
    return reason_of(snap->match_for(tvg_id, hint_for(tvg_id, channel_name).tvg_name, channel_name));
}

GuideReason known_guide_reason(const QString& tvg_id, const QString& channel_name)
{
    if (const std::optional<GuideChoice> choice = guide_choice(tvg_id, channel_name))
        return choice->no_guide() ? GuideReason::none : GuideReason::chosen;
    const auto snap = detail::peek_snapshot();
    if (!snap)
        return GuideReason::none;
    const auto m = snap->cached_match(tvg_id, hint_for(tvg_id, channel_name).tvg_name, channel_name);
    return m ? reason_of(*m) : GuideReason::none;
}

int detail::guide_channel_of(const Snapshot& snap, const QString& tvg_id, const QString& channel_name,
                             qint64* shift_s)
{
    const Hint hint = hint_for(tvg_id, channel_name);
    int c = -1;
    if (const std::optional<GuideChoice> choice = guide_choice(tvg_id, channel_name))
        c = choice->no_guide() ? -1 : snap.index.find_id(choice->guide_id);
    else
        // Not remembered in the snapshot: a caller walking many channels keeps its own bounded memory.
        c = snap.index.match(tvg_id, hint.tvg_name, channel_name);
    // The same move as what is on air and the schedule show.
    *shift_s = c >= 0 ? shift_of(snap, c, hint) : hint.shift_s;
    return c;
}

void start_snapshot_build()
{
    detail::current_snapshot();
}

void clear_epg_channels_cache()
{
    detail::drop_snapshot();
}

}  // namespace epg_manager
