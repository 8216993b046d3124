#pragma once

// The programme table and its indexes; shared by the start-up schema creation and the
// import, which rebuilds the secondary indexes after a large load.

namespace epg_manager::schema {

inline constexpr const char* create_table =
    "CREATE TABLE IF NOT EXISTS programmes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "channel_id TEXT, "
    "start_time INTEGER, "
    "stop_time INTEGER, "
    "title TEXT, "
    "desc TEXT, "
    "UNIQUE(channel_id, start_time) ON CONFLICT IGNORE)";

// The guide's own channels: every <channel id> with each of its display names (an empty
// name for a channel that has none). Matching reads them; programmes do not depend on them.
inline constexpr const char* create_channels_table =
    "CREATE TABLE IF NOT EXISTS guide_channels ("
    "channel_id TEXT NOT NULL, "
    "display_name TEXT NOT NULL, "
    "UNIQUE(channel_id, display_name) ON CONFLICT IGNORE)";

// The guide address each guide channel was last loaded from, for that address's time
// offset. A database from before this table simply has no sources: no offsets apply.
inline constexpr const char* create_sources_table =
    "CREATE TABLE IF NOT EXISTS guide_channel_sources ("
    "channel_id TEXT PRIMARY KEY, "
    "address TEXT NOT NULL)";

inline constexpr const char* create_indexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_programmes_channel ON programmes(channel_id)",
    "CREATE INDEX IF NOT EXISTS idx_programmes_start ON programmes(start_time)",
    "CREATE INDEX IF NOT EXISTS idx_programmes_stop ON programmes(stop_time)",
};

inline constexpr const char* drop_indexes[] = {
    "DROP INDEX IF EXISTS idx_programmes_channel",
    "DROP INDEX IF EXISTS idx_programmes_start",
    "DROP INDEX IF EXISTS idx_programmes_stop",
};

}  // namespace epg_manager::schema
