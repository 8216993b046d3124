#pragma once

// Archive (catch-up) addresses of past programmes, built from what the playlist or the
// Xtream account says about a channel's archive. Pure functions.

#include "playlists/channel_record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace catchup {

// The guide keeps past programmes for at least a day and never more than two weeks.
inline constexpr int kMinRetentionDays = 1;
inline constexpr int kMaxRetentionDays = 14;
// Days of archive when a playlist names a catch-up type but no day count.
inline constexpr int kDefaultArchiveDays = 1;

// The type written in a playlist in its lower-case form ("fs" is "flussonic"); empty for
// a type this program does not know.
QString normalized_type(QStringView type);

// True when the channel has an archive that reaches the programme [start_s, stop_s]:
// the programme has ended by now_s and began no earlier than the archive's days back.
bool in_archive(const ChannelRecord& channel, qint64 start_s, qint64 stop_s, qint64 now_s);

// Address of the archived programme [start_s, stop_s] (Unix seconds) as seen at now_s;
// empty when the channel has no usable archive or the programme is outside it.
QString archive_url(const ChannelRecord& channel, qint64 start_s, qint64 stop_s, qint64 now_s);

// The time an archive address built for `start_s` really starts at: an address that
// names its start to the minute (as Xtream archives do) starts at that minute. Empty
// when the address names no start, so the archive cannot be opened at another time.
std::optional<qint64> archive_stream_start(const ChannelRecord& channel, qint64 start_s, qint64 now_s);

// Replaces the placeholders of an address template. Unknown ones stay as written.
//   {utc} {start} ${start}      programme start, Unix seconds
//   {utcend} {end} ${end}       programme end, Unix seconds
//   {lutc} {now} {timestamp}    now, Unix seconds
//   {duration} {duration:N}     length in seconds, or in units of N seconds (rounded up)
//   {offset:N}                  time since the start in units of N seconds
//   {Y} {m} {d} {H} {M} {S}     start date and time in `zone` (IANA id; empty: UTC)
//   {utc:FORMAT} {utcend:FORMAT} start or end in UTC, Y m d H M S in FORMAT replaced
QString fill_template(const QString& tmpl, qint64 start_s, qint64 stop_s, qint64 now_s,
                      const QString& zone = QString());

// True for an IANA time zone name the system knows ("Europe/Paris", "UTC"): letters,
// digits, "/", "_", "+", "-", no "..", no leading "/". A server's text is used as a zone
// only then.
bool is_known_zone_name(const QString& id);

// The placeholders of a template that fill_template leaves as written, each once.
QStringList unknown_placeholders(QStringView tmpl);

// Days of past programmes the guide keeps for these channels: their longest archive,
// at least kMinRetentionDays and at most kMaxRetentionDays.
int retention_days(const ChannelList& channels);

// An archived programme as a screen plays it. Archive servers often send an endless or
// unknown-length stream, so the programme, not the stream, gives the seek bar its span.
struct ArchiveProgramme {
    QString title;
    qint64 start_s = 0;         // the programme, Unix seconds
    qint64 stop_s = 0;
    qint64 stream_start_s = 0;  // the time the playing stream begins at
    qint64 length() const { return stop_s > start_s ? stop_s - start_s : 0; }
    // Seconds into the programme at `stream_pos` seconds into the stream, within [0, length()].
    double offset_at(double stream_pos) const;
};

// What libmpv can seek in the stream it plays.
struct StreamSeeking {
    bool seekable = false;    // libmpv says it can seek in the stream itself...
    bool cache_only = false;  // ...or only inside the cached ranges
    double duration = 0;      // 0 when unknown or live
    QList<std::pair<double, double>> cached;  // seekable ranges of the cache, stream seconds
};

// How to reach an offset of the programme: inside the playing stream, or by opening the
// archive again from a later or earlier start.
struct SeekPlan {
    enum class Kind { None, InStream, Reopen };
    Kind kind = Kind::None;
    double stream_pos = 0;  // InStream: the position in the stream
    qint64 reopen_at_s = 0; // Reopen: the programme time (Unix seconds) to open at
};

// `offset` seconds into the programme; `can_reopen` when the archive address names a start.
SeekPlan plan_seek(const ArchiveProgramme& programme, double offset, const StreamSeeking& stream, bool can_reopen);

}  // namespace catchup
