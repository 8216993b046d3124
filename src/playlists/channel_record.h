#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// One channel of a loaded playlist. The stream address identifies a channel everywhere.
struct ChannelRecord {
    QString name;
    QString url;
    QString logo;
    QString group;
    QString tvg_id;
    QString tvg_name;       // the playlist's guide name (tvg-name), empty when absent
    double tvg_shift = 0;   // hours the guide's times move for this channel (tvg-shift)
    QString search_name;  // folded name for searching, kept in memory only
    QString user_agent;   // optional HTTP headers sent by the player when present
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
    // Loaded from a web address or an Xtream account: only network streams may play,
    // never a local file or a libmpv pseudo-protocol named by a server.
    bool remote = false;

    bool operator==(const ChannelRecord&) const = default;
};

using ChannelList = QList<ChannelRecord>;

// Group of a channel that names none.
inline const QString kDefaultGroup = QStringLiteral("Default");

Q_DECLARE_METATYPE(ChannelRecord)
