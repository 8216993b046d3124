#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

// One channel of a loaded playlist. The stream address identifies a channel everywhere.
// How one stream is fetched and rewound: request headers and the archive of past
// programmes. Most channels carry none of it, so records keep it apart (see below).
struct StreamDetails {
    QString user_agent;  // optional HTTP headers sent by the player when present
    QString referer;
    // Further request headers the playlist names for this stream (Origin, Cookie, ...),
    // each value free of control characters.
    QList<QPair<QString, QString>> http_headers;
    // Archive of past programmes: the playlist's catch-up type ("default", "append",
    // "shift", "flussonic", "xc"; empty for none), its address template, the days it
    // reaches back, and the time zone its date placeholders are written in (empty: UTC).
    QString catchup_type;
    QString catchup_source;
    int catchup_days = 0;
    QString catchup_zone;

    bool operator==(const StreamDetails&) const = default;
};

struct ChannelRecord {
    QString name;
    QString url;
    QString logo;
    QString group;
    QString tvg_id;
    QString tvg_name;       // the playlist's guide name (tvg-name), empty when absent
    double tvg_shift = 0;   // hours the guide's times move for this channel (tvg-shift)
    QString search_name;  // folded name for searching, kept in memory only
    // Loaded from a web address or an Xtream account: only network streams may play,
    // never a local file or a libmpv pseudo-protocol named by a server.
    bool remote = false;

    // The stream's headers and archive; empty for most channels.
    const StreamDetails& details() const;
    // For changing them: the record gets its own copy first.
    StreamDetails& edit_details();

    bool operator==(const ChannelRecord& other) const;

    // Held apart and shared between copies of the record: lists of 100,000 records are
    // copied whole by every filtering, and a pointer costs 8 bytes where the details
    // cost 150.
    struct SharedDetails : QSharedData, StreamDetails {};
    QSharedDataPointer<SharedDetails> _details;
};

inline const StreamDetails& ChannelRecord::details() const
{
    static const StreamDetails none;
    const SharedDetails* held = _details.constData();
    return held ? *held : none;
}

inline StreamDetails& ChannelRecord::edit_details()
{
    if (!_details.constData())
        _details = new SharedDetails;
    return *_details.data();
}

inline bool ChannelRecord::operator==(const ChannelRecord& other) const
{
    return name == other.name && url == other.url && logo == other.logo && group == other.group
           && tvg_id == other.tvg_id && tvg_name == other.tvg_name && tvg_shift == other.tvg_shift
           && search_name == other.search_name && remote == other.remote && details() == other.details();
}

using ChannelList = QList<ChannelRecord>;

// Group of a channel that names none.
inline const QString kDefaultGroup = QStringLiteral("Default");

Q_DECLARE_METATYPE(ChannelRecord)
