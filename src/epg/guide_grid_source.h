#pragma once

// The programmes the guide grid shows, read per guide channel in stretches of six hours
// through the database's (channel, start) index and kept in a bounded cache: only what the
// grid asks for is read, so rows far off screen cost nothing.

#include "epg/guide_grid_model.h"
#include "playlists/channel_record.h"

#include <QCache>
#include <QHash>

#include <memory>
#include <utility>
#include <vector>

namespace epg_manager::detail {
class Snapshot;
}

namespace guide_grid {

class Source {
public:
    static constexpr qint64 kChunk = 6 * 3600;

    explicit Source(int max_chunks = 600, int max_links = 2000);
    ~Source();

    // Follows the guide: true (and everything read is forgotten) when another guide
    // snapshot has been published since the last call. Without one, a build is started.
    // Also true when the guide choices or offsets changed: the channels' guide channels
    // and shifts are then looked up again.
    bool sync();
    bool has_guide() const { return bool(snap_); }

    // A listed channel's guide channel (-1 for none) and the seconds its times move
    // (tvg-shift and its guide address's offset).
    struct Link {
        int channel = -1;
        qint64 shift_s = 0;
    };
    Link link(const ChannelRecord& channel);

    // Reads, over one connection, every stretch still missing for `channels` in [from, to).
    void prefetch(const std::vector<const ChannelRecord*>& channels, qint64 from, qint64 to);
    // The channel's programmes reaching into [from, to), by start, with its offset applied;
    // reads what is missing.
    Row row(const ChannelRecord& channel, qint64 from, qint64 to);
    // The stored description of the channel's programme starting at `start` (offset applied).
    QString description(const ChannelRecord& channel, qint64 start);
    // First start and last stop in the database (without offsets); {0, 0} for none.
    std::pair<qint64, qint64> stored_range();

    // Stretches read from the database so far, and those held now.
    quint64 chunks_read() const { return chunks_read_; }
    int cached_chunks() const { return int(chunks_.size()); }
    void clear();

private:
    using Chunk = std::vector<Programme>;
    static quint64 key(int channel, qint64 chunk) { return (quint64(quint32(channel)) << 32) | quint32(qint32(chunk)); }
    static qint64 chunk_of(qint64 t);
    bool read_missing(const std::vector<std::pair<int, qint64>>& wanted);

    std::shared_ptr<const epg_manager::detail::Snapshot> snap_;
    QCache<quint64, Chunk> chunks_;
    QHash<QString, Link> links_;
    int max_links_;
    quint64 settings_generation_ = 0;
    quint64 chunks_read_ = 0;
};

}  // namespace guide_grid
