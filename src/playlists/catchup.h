#pragma once

// Archive (catch-up) addresses of past programmes, built from what the playlist or the
// Xtream account says about a channel's archive. Pure functions.

#include "playlists/channel_record.h"

#include <QString>
#include <QStringList>
#include <QStringView>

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

// The placeholders of a template that fill_template leaves as written, each once.
QStringList unknown_placeholders(QStringView tmpl);

// Days of past programmes the guide keeps for these channels: their longest archive,
// at least kMinRetentionDays and at most kMaxRetentionDays.
int retention_days(const ChannelList& channels);

}  // namespace catchup
