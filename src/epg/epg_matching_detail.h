#pragma once

// Internals of the matching module that tests reach.

#include "epg/epg_manager.h"

namespace epg_manager::detail {

// get_current_program at a given instant (milliseconds since the epoch).
std::optional<ProgrammeRecord> current_program_at(const QString& tvg_id, const QString& channel_name, qint64 now_ms);

class Snapshot;
// The guide channel of a playlist channel in `snap` (-1 for none; a choice made by hand
// first), and the seconds its programmes are moved by (tvg-shift and its guide address's
// offset).
int guide_channel_of(const Snapshot& snap, const QString& tvg_id, const QString& channel_name, qint64* shift_s);

}  // namespace epg_manager::detail
