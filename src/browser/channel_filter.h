#pragma once

#include "app/config_manager.h"
#include "playlists/channel_record.h"

#include <QCollator>
#include <QHash>
#include <QStringList>
#include <QString>

#include <tuple>

namespace browser {

// Sort key of the latency order: reachable and measured first (fastest first), then
// reachable with a latency of 0 or less, then never checked, then unreachable; equal
// ranks and latencies go by name (filter_channel_list collates the names).
struct LatencySortKey {
    int rank = 0;       // 0 reachable (or unknown), 2 unreachable
    int latency = 0;    // measured ms, 99999 when <= 0, 999999 when never measured
    QString name;       // lower-cased name

    bool operator==(const LatencySortKey&) const = default;
};

LatencySortKey latency_sort_key(const ChannelRecord& record,
                                const QHash<QString, bool>& statuses,
                                const QHash<QString, int>& latencies);

// Orders texts as readers of the interface language expect (CURRENT_LANG: Vietnamese,
// English or Chinese), ignoring case: "Âm nhạc" and "Đài" sort among the A's and D's,
// not after "Z" as by character code.
QCollator interface_collator();

// Sorts texts by interface_collator(); texts that compare equal keep their order.
void sort_for_interface(QStringList& texts);

// What narrows and orders the listed channels.
struct FilterCriteria {
    QString view = QStringLiteral("live");  // "live", "favorites" or "history"
    QString query;                          // search text as typed
    QString group;                          // selected group
    QString all_groups_text;                // the current text of the all-groups entry
    QString res_filter = QStringLiteral("all");  // "all", "4k", "fhd" or "hd"
    int sort_index = 0;                     // 0 source order, 1 by name, 2 by latency
};

// Drops a list; when it held the last reference to many records, they are freed on a pool
// thread, since freeing 100,000 records takes tens of milliseconds.
void release_in_background(ChannelList&& list);

// The records of `source` that pass the search, group (live view only) and resolution
// filters, in the order chosen by `sort_index`; both sorts are stable. The folded name of
// a record that has none yet is computed and stored on it in `source`.
ChannelList filter_channel_list(ChannelList& source, const FilterCriteria& criteria,
                                const QHash<QString, bool>& statuses,
                                const QHash<QString, int>& latencies);

// True when a name passes the resolution chip `res_filter`.
bool passes_resolution(const QString& name, const QString& res_filter);

// Records of a favourites or history list of the configuration. Entries that are not
// objects are skipped; a missing name or address reads as empty text.
ChannelList records_from_refs(const AppConfig& list);

}  // namespace browser
