#pragma once

// Internals of the matching module that tests reach.

#include "epg/epg_manager.h"

#include <functional>

namespace epg_manager::detail {

// get_current_program at a given instant (milliseconds since the epoch).
std::optional<ProgrammeRecord> current_program_at(const QString& tvg_id, const QString& channel_name, qint64 now_ms);

// Runs `hook` (when set) between reading the guide ids from the database and storing the
// id lists: where a concurrent reset can slip in.
void set_after_ids_read_hook(std::function<void()> hook);

}  // namespace epg_manager::detail
