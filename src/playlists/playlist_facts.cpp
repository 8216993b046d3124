/*
 * Gathers, in one call, what the GUI needs to know about a loaded channel list; `xtream_api` keeps
 * its default here, since it is not derived from the channels.
 */
#include "playlists/playlist_facts.h"

#include "playlists/catchup.h"

#include <QSet>

PlaylistFacts gather_playlist_facts(const ChannelList& channels)
{
    PlaylistFacts facts;
    facts.guide = epg_manager::gather_playlist_channels(channels);
    facts.request_headers = stream_headers::gather_channels(channels);
    QSet<QString> seen;
    for (const ChannelRecord& channel : channels) {
        const QString& group = channel.group.isEmpty() ? kDefaultGroup : channel.group;
        // The set answers quickly whether a group was seen, while the list keeps the order.
        if (!seen.contains(group)) {
            seen.insert(group);
            facts.groups.append(group);
        }
    }
    facts.retention_days = catchup::retention_days(channels);
    return facts;
}
