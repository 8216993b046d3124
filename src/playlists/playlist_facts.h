#pragma once

#include "epg/epg_manager.h"
#include "playlists/channel_record.h"
#include "playlists/stream_headers.h"

#include <QStringList>

#include <memory>

// What the window needs of a loaded playlist besides its channels. Gathering it walks the
// whole list, so the loading thread does it and the GUI thread only takes it over.
struct PlaylistFacts {
    std::shared_ptr<const epg_manager::PlaylistGuideFacts> guide;
    std::shared_ptr<const stream_headers::Remembered> request_headers;
    // The channels' groups, each once, in the order first seen; kDefaultGroup stands for
    // channels without one. Not sorted: the order depends on the interface language.
    QStringList groups;
    // How far back past programmes are kept: as far as some channel's archive reaches.
    int retention_days = 0;
    // The channels came from an Xtream Codes server's API (not from its M3U fallback).
    bool xtream_api = false;
};

PlaylistFacts gather_playlist_facts(const ChannelList& channels);
