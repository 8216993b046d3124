#include "epg/epg_manager.h"
#include "epg/epg_matching_detail.h"
#include "epg/epg_snapshot.h"

#include "app/console.h"

#include <QHash>
#include <QMutex>

#include <sqlite3.h>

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

QMutex g_hints_lock;
std::shared_ptr<const Hints> g_hints;

Hint hint_for(const QString& tvg_id, const QString& name)
{
    QMutexLocker lock(&g_hints_lock);
    return g_hints ? g_hints->value({tvg_id, name}) : Hint{};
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

void set_playlist_channels(const ChannelList& channels)
{
    // Only channels that carry a hint are kept: most have none.
    auto hints = std::make_shared<Hints>();
    for (const ChannelRecord& c : channels) {
        const bool other_name = !c.tvg_name.isEmpty() && c.tvg_name != c.name;
        if (c.tvg_shift != 0 || other_name)
            hints->insert({c.tvg_id, c.name}, {other_name ? c.tvg_name : QString(), qRound64(c.tvg_shift * 3600)});
    }
    QMutexLocker lock(&g_hints_lock);
    g_hints = std::move(hints);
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
    const int c = snap->channel_for(tvg_id, hint.tvg_name, channel_name);
    if (c < 0)
        return {};
    QList<ProgrammeRecord> rows;
    QString error;
    if (!read_schedule(snap->index.channels().at(c).id, &rows, &error)) {
        app::console_line(QStringLiteral("[-] Error querying schedule: %1").arg(error));
        return {};
    }
    if (hint.shift_s != 0) {
        for (ProgrammeRecord& p : rows)
            p = shifted(std::move(p), hint.shift_s);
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
    // Stored times stay UTC; a shifted channel is on air at the guide's time minus its shift.
    const int c = snap->channel_for(tvg_id, hint.tvg_name, channel_name);
    const SnapshotProgramme* p = snap->on_air(c, now_ms - hint.shift_s * 1000);
    if (!p)
        return std::nullopt;
    ProgrammeRecord r;
    r.start = QDateTime::fromSecsSinceEpoch(p->start + hint.shift_s, Qt::LocalTime);
    r.stop = QDateTime::fromSecsSinceEpoch(p->stop + hint.shift_s, Qt::LocalTime);
    r.title = p->title;
    return r;
}

int detail::guide_channel_of(const Snapshot& snap, const QString& tvg_id, const QString& channel_name,
                             qint64* shift_s)
{
    const Hint hint = hint_for(tvg_id, channel_name);
    *shift_s = hint.shift_s;
    // Not remembered in the snapshot: a caller walking many channels keeps its own bounded memory.
    return snap.index.match(tvg_id, hint.tvg_name, channel_name);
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
