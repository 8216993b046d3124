#pragma once

// Extended M3U reader: channel list plus the guide address named in the header.

#include "playlists/channel_record.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <optional>

namespace m3u_parser {

struct ParseResult {
    ChannelList channels;              // in playlist order
    std::optional<QString> epg_url;    // from the "#EXTM3U" header; never an empty text
};

// Limits of a remote playlist: generous for the largest real playlists, yet a server
// that never stops sending, or sends a byte now and then, is given up on.
inline constexpr qint64 kMaxRemoteBytes = qint64(512) * 1024 * 1024;
inline constexpr int kRemoteDeadlineMs = 2 * 60 * 1000;

struct ReadOptions {
    // Aborts a remote fetch or a file read in progress; a stopped read prints nothing.
    const std::atomic<bool>* stop = nullptr;
    // Remote playlists only: largest body, and the longest time for the whole fetch.
    qint64 max_body_bytes = kMaxRemoteBytes;
    int deadline_ms = kRemoteDeadlineMs;
    // Credentials to hide in printed errors beyond the usual query and /live/ masking.
    QStringList mask_secrets;
};

// Reads a playlist from a web address ("http://" or "https://", exact lower case) or from a
// file (relative to the working directory, UTF-8). Never throws: a failure prints one
// console line and returns an empty result.
ParseResult parse_m3u(const QString& file_path_or_url, const ReadOptions& options = {});

// Parses playlist text. A byte-order mark at the start is ignored.
ParseResult parse_m3u_text(QStringView text);
// Same for text that is already known to be valid UTF-8.
ParseResult parse_m3u_utf8(QByteArrayView utf8);

}  // namespace m3u_parser
