#pragma once

// Texts and numbers of the player screens that need no widgets and no libmpv: time
// labels, the statistics display, recording and screenshot file names, track labels and
// the cache arithmetic of the dynamic buffering.

#include "playlists/channel_record.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace player {

inline constexpr qint64 kDefaultCacheBytes = 52428800;   // 50 MiB
inline constexpr qint64 kMaxCacheBytes = 524288000;      // 500 MiB
inline constexpr char kDefaultUserAgent[] = "VLC/3.0.18 LibVLC/3.0.18";

// "MM:SS", or "HH:MM:SS" from one hour on; an invalid, NaN or negative value gives "00:00".
QString format_time(const QVariant& seconds);
QString format_time(double seconds);

// Elapsed recording time: "MM:SS", or "HH:MM:SS" from one hour on.
QString recording_time_text(qint64 seconds);

// Values read from libmpv for one statistics refresh; an invalid QVariant is a value
// libmpv reported as absent.
struct StatsReadings {
    QVariant width;
    QVariant height;
    QVariant container_fps;
    QVariant estimated_vf_fps;
    QVariant video_bitrate;
    QVariant file_size;
    QVariant hwdec_current;
    QVariant hwdec_requested;  // the "hwdec" setting given to libmpv ("auto", "no", ...)
    QVariant cache_duration;
    QVariant video_codec;
    QVariant download_speed;
    QVariant frame_drop_count;
    QVariant vo_drop_frame_count;
};

QString bitrate_text(double bits_per_second);  // without the "Calculating..." case
QString net_speed_text(double bytes_per_second);

// The statistics display, line by line. `recording_time` is null when not recording.
QString stats_text(const StatsReadings& r, const QString& recording_time = QString());

// The "REC" text shown while recording without the statistics.
QString recording_osd_text(const QString& recording_time);

// Channel name for a recording file: the first record of `channels` with this address,
// "Kênh" when there is none or it has no name.
QString recording_channel_name(const ChannelList& channels, const QString& url);
// Letters and digits of any script, spaces, "_" and "-"; trimmed; spaces become "_"; at
// most kMaxChannelNameChars characters and kMaxChannelNameBytes bytes of UTF-8, so the
// file name stays within 255 bytes.
inline constexpr qsizetype kMaxChannelNameChars = 100;
inline constexpr qsizetype kMaxChannelNameBytes = 200;
QString clean_channel_name(const QString& name);
QString recording_file_name(const QString& channel_name, const QDateTime& when);
QString screenshot_file_name(const QDateTime& when);

// A track title from the stream as a menu entry shows it: "&" is no mnemonic and a tab
// no shortcut column.
QString menu_text(const QString& label);

// Value of the aspect override for a text of the aspect selector.
QString aspect_value(const QString& combo_text);

// Menu label of a track of libmpv's track-list: `base` followed by the language and
// title, ticked when selected.
QString track_label(const QVariantMap& track, const QString& base);
QString audio_track_label(const QVariantMap& track);
QString subtitle_track_label(const QVariantMap& track);
// The id of a track, 1 when it has none.
qint64 track_id(const QVariantMap& track);

// Dynamic buffering: three times the current demuxer cache (50 MiB when unknown or 0),
// at most 500 MiB.
qint64 increased_cache_size(const QVariant& current);
// Bytes as MiB with at least one decimal, the shortest text that reads back the value
// (157286400 -> "150.0").
QString mib_text(qint64 bytes);

}  // namespace player
