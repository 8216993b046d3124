/*
 * Maps a playlist channel to a guide channel index and a time shift, reads that guide channel's
 * programmes from SQLite in fixed stretches, and cuts rows for a time window out of them. sync()
 * must have taken a snapshot first: without one, link() answers -1 and rows, prefetches and
 * descriptions come back empty. Cached stretches keep the guide's own times, so the shift is
 * subtracted before a lookup and added to what row() returns.
 */
#include "epg/guide_grid_source.h"

#include "app/console.h"
#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_settings.h"

#include <sqlite3.h>

#include <algorithm>

namespace guide_grid {

Source::Source(int max_chunks, int max_links)
    : chunks_(max_chunks), max_links_(max_links), settings_generation_(epg_manager::guide_settings_generation())
{
}

Source::~Source() = default;

qint64 Source::chunk_of(qint64 t)
{
    // Rounds down for negative times too, where plain division would round toward zero. With 21600
    // seconds a stretch, 21599 gives 0, -1 gives -(21600 / 21600) = -1 and -21601 gives -(43200 /
    // 21600) = -2.
    return t >= 0 ? t / kChunk : -((-t + kChunk - 1) / kChunk);
}

bool Source::sync()
{
    auto now = epg_manager::detail::current_snapshot();
    const quint64 generation = epg_manager::guide_settings_generation();
    if (now == snap_) {
        if (generation == settings_generation_)
            return false;
        // What was read stays right: stretches hold the guide's own times.
        settings_generation_ = generation;
        links_.clear();
        return true;
    }
    snap_ = std::move(now);
    settings_generation_ = generation;
    // Stretch keys contain indexes into the previous snapshot's channel list, which may stand for
    // other channels in the new one.
    clear();
    return true;
}

void Source::clear()
{
    chunks_.clear();
    links_.clear();
}

Source::Link Source::link(const ChannelRecord& channel)
{
    if (!snap_)
        return {};
    // The address alone is the key, so records that share a URL also share the link found first.
    if (const auto it = links_.constFind(channel.url); it != links_.constEnd())
        return *it;
    Link l;
    l.channel = epg_manager::detail::guide_channel_of(*snap_, channel.tvg_id, channel.name, &l.shift_s);
    // Walking through a long list must not keep every channel it passed.
    if (links_.size() >= max_links_)
        links_.clear();
    links_.insert(channel.url, l);
    return l;
}

void Source::prefetch(const std::vector<const ChannelRecord*>& channels, qint64 from, qint64 to)
{
    if (!snap_ || to <= from)
        return;
    std::vector<std::pair<int, qint64>> wanted;
    for (const ChannelRecord* c : channels) {
        const Link l = link(*c);
        if (l.channel < 0)
            continue;
        // The window is half open, hence to - 1. With a shift of 3600, the window 21600 to 43200
        // becomes 18000 to 39599 in guide time and needs stretches 0 and 1.
        for (qint64 k = chunk_of(from - l.shift_s); k <= chunk_of(to - 1 - l.shift_s); ++k) {
            if (!chunks_.contains(key(l.channel, k)))
                wanted.emplace_back(l.channel, k);
        }
    }
    if (!wanted.empty())
        read_missing(wanted);
}

bool Source::read_missing(const std::vector<std::pair<int, qint64>>& wanted)
{
    QString error;
    epg_manager::DbConnection db = epg_manager::get_db_conn(&error);
    if (!db) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return false;
    }
    // A programme up to a day long that began before the stretch still reaches into it.
    epg_manager::Statement q(db.get(),
                             "SELECT start_time, stop_time, title FROM programmes "
                             "WHERE channel_id = ?1 AND start_time >= ?2 AND start_time < ?3 AND +stop_time > ?4 "
                             "ORDER BY start_time",
                             &error);
    if (!q) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return false;
    }
    const QList<epg_manager::GuideChannel>& guide = snap_->index.channels();
    for (const auto& [channel, k] : wanted) {
        // Two listed channels can lead to one guide channel and ask for the same stretch twice.
        if (chunks_.contains(key(channel, k)) || channel >= guide.size())
            continue;
        const QByteArray id = guide.at(channel).id.toUtf8();
        const qint64 begin = k * kChunk;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(q.get());
        // SQLITE_STATIC means SQLite keeps the pointer without copying, so id must stay alive and
        // unchanged through the step loop.
        sqlite3_bind_text(q.get(), 1, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_int64(q.get(), 2, begin - 86400);
        sqlite3_bind_int64(q.get(), 3, begin + kChunk);
        sqlite3_bind_int64(q.get(), 4, begin);
        auto chunk = std::make_unique<Chunk>();
        int rc;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW)
            chunk->push_back({sqlite3_column_int64(q.get(), 0), sqlite3_column_int64(q.get(), 1),
                              epg_manager::column_text(q.get(), 2)});
        // A stretch cut short by an error is dropped rather than cached, so a later request reads
        // it again; those finished before it stay.
        if (rc != SQLITE_DONE) {
            app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(epg_manager::last_error(db.get())));
            return false;
        }
        chunk->shrink_to_fit();
        // The cache takes ownership and may delete older stretches to make room. An empty stretch
        // is stored as well, so a gap in the guide is not queried each time.
        chunks_.insert(key(channel, k), chunk.release());
        ++chunks_read_;
    }
    return true;
}

Row Source::row(const ChannelRecord& channel, qint64 from, qint64 to)
{
    Row out;
    const Link l = link(channel);
    if (l.channel < 0 || to <= from)
        return out;
    prefetch({&channel}, from, to);
    const qint64 lo = from - l.shift_s;
    const qint64 hi = to - l.shift_s;
    for (qint64 k = chunk_of(lo); k <= chunk_of(hi - 1); ++k) {
        const Chunk* chunk = chunks_.object(key(l.channel, k));
        if (!chunk)
            continue;  // the read failed; its line is printed
        for (const Programme& p : *chunk) {
            // A programme that ends exactly at lo is left out; one without length counts when it
            // starts inside the window.
            if (p.start < hi && (p.stop > lo || (p.stop == p.start && p.start >= lo)))
                out.push_back({p.start + l.shift_s, p.stop + l.shift_s, p.title});
        }
    }
    // Neighbouring stretches both hold a programme that crosses their border.
    std::stable_sort(out.begin(), out.end(), [](const Programme& a, const Programme& b) { return a.start < b.start; });
    // Only the start is compared. A programme from 20000 to 23000 is read into stretches 0 and 1,
    // and the sort puts its two copies side by side for one to be removed.
    out.erase(std::unique(out.begin(), out.end(), [](const Programme& a, const Programme& b) { return a.start == b.start; }),
              out.end());
    return out;
}

QString Source::description(const ChannelRecord& channel, qint64 start)
{
    const Link l = link(channel);
    if (l.channel < 0)
        return {};
    QString error;
    epg_manager::DbConnection db = epg_manager::get_db_conn(&error);
    epg_manager::Statement q;
    if (db)
        q = epg_manager::Statement(db.get(), "SELECT desc FROM programmes WHERE channel_id = ?1 AND start_time = ?2",
                                   &error);
    if (!q) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return {};
    }
    // A link of 0 or more exists only while a snapshot is set, so snap_ is not null here.
    const QByteArray id = snap_->index.channels().at(l.channel).id.toUtf8();
    sqlite3_bind_text(q.get(), 1, id.constData(), int(id.size()), SQLITE_STATIC);
    // Callers pass the shifted start that row() gave them; the table holds the unshifted one.
    sqlite3_bind_int64(q.get(), 2, start - l.shift_s);
    return sqlite3_step(q.get()) == SQLITE_ROW ? epg_manager::column_text(q.get(), 0) : QString();
}

std::pair<qint64, qint64> Source::stored_range()
{
    QString error;
    epg_manager::DbConnection db = epg_manager::get_db_conn(&error);
    // Two queries: SQLite answers a lone min() or max() from its index, both together by
    // reading every row.
    epg_manager::Statement first;
    epg_manager::Statement last;
    if (db) {
        first = epg_manager::Statement(db.get(), "SELECT min(start_time) FROM programmes", &error);
        last = epg_manager::Statement(db.get(), "SELECT max(stop_time) FROM programmes", &error);
    }
    if (!first || !last) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return {0, 0};
    }
    // min() over an empty table still yields one row, holding NULL, so the type check is what
    // detects an empty guide.
    if (sqlite3_step(first.get()) != SQLITE_ROW || sqlite3_column_type(first.get(), 0) == SQLITE_NULL
        || sqlite3_step(last.get()) != SQLITE_ROW)
        return {0, 0};
    return {sqlite3_column_int64(first.get(), 0), sqlite3_column_int64(last.get(), 0)};
}

}  // namespace guide_grid
