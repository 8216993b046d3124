#pragma once

// The guide as the displays read it: an immutable snapshot of the guide channels (with
// their matching indexes) and of every channel's programmes around now, built from the
// database off the GUI thread and swapped in whole. Lookups read it without a database
// connection; the database stays the store.

#include "epg/guide_match.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace epg_manager {

// Announces, on its own (GUI) thread, a snapshot built where none was: at start from the
// stored guide, or after a reset. An import's snapshot is announced by the update's end.
class SnapshotNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void published();
    // The whole playlist has been matched against the current guide (guide_coverage() has
    // the count); rows still waiting for their programme line can ask again.
    void matches_ready();
};
SnapshotNotifier* snapshot_notifier();

namespace detail {

struct SnapshotProgramme {
    qint64 start = 0;  // Unix seconds
    qint64 stop = 0;
    QString title;     // null when stored as null
};

class Snapshot {
public:
    // Programmes that are on air at any instant within this many seconds of the build.
    static constexpr qint64 kReach = 12 * 3600;
    // Older than this, a lookup asks for a new one (the old one keeps serving meanwhile).
    static constexpr qint64 kFreshFor = 2 * 3600;

    qint64 built_at = 0;  // Unix seconds the window is centred on
    GuideIndex index;
    // Per guide channel, the guide address it was loaded from; empty when not known.
    std::vector<QString> sources;
    std::vector<std::vector<SnapshotProgramme>> programmes;  // per guide channel, by start

    // Guide channel of (tvg-id, tvg-name, name), remembered per snapshot; -1 for none.
    int channel_for(const QString& tvg_id, const QString& tvg_name, const QString& name) const;
    // The same with the reason of the match.
    GuideMatch match_for(const QString& tvg_id, const QString& tvg_name, const QString& name) const;
    // The remembered answer of channel_for, if that key was matched already.
    std::optional<int> cached_channel(const QString& tvg_id, const QString& tvg_name, const QString& name) const;
    std::optional<GuideMatch> cached_match(const QString& tvg_id, const QString& tvg_name, const QString& name) const;
    // First programme of `channel`, by start, on air at `now_ms` (both ends inclusive).
    const SnapshotProgramme* on_air(int channel, qint64 now_ms) const;
    // Bytes the snapshot holds, roughly.
    std::size_t memory_bytes() const;

private:
    mutable QMutex lock_;
    mutable QHash<QPair<QString, QPair<QString, QString>>, GuideMatch> matches_;
};

// The current snapshot; null before the first one or after a reset, when a build is
// started in the background.
std::shared_ptr<const Snapshot> current_snapshot();

// The current snapshot without asking for a build when there is none.
std::shared_ptr<const Snapshot> peek_snapshot();

// The snapshot for a lookup at `now_ms`: one built too far from that instant is replaced in
// the background and serves until then.
std::shared_ptr<const Snapshot> snapshot_at(qint64 now_ms);

// Builds a snapshot from the database around `around_s` (default now) on the calling
// thread and publishes it. False (with the query failure line) when the database cannot
// be read; the previous snapshot then stays.
bool publish_snapshot(std::optional<qint64> around_s = std::nullopt);

// Drops the snapshot; lookups start a new build.
void drop_snapshot();

// Waits until no background build runs (tests, shutdown).
void wait_for_snapshot_build();

// Matches every channel of the loaded playlist against the current guide on a background
// thread, remembering each answer in the snapshot, and announces matches_ready with the
// new coverage. A newer request makes a running one end early.
void match_ahead();
// Waits until no matching of the whole list runs (tests).
void wait_for_matching();
// Makes a running matching end early and waits for it (shutdown).
void stop_matching();

}  // namespace detail
}  // namespace epg_manager
