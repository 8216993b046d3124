#pragma once

// Search, category and order over a loaded catalogue: the rows the grid shows.

#include "vod/vod_catalog.h"

#include <QSet>
#include <QString>

#include <vector>

namespace vod {

enum class SortOrder { Name, Added, Rating };

struct FilterSpec {
    QString search;            // as typed; folded like the channel search
    QString category_id;       // empty: every category
    SortOrder order = SortOrder::Name;
    bool favourites_only = false;
    QSet<QString> favourites;  // item ids, used when favourites_only
};

// Indexes into `catalogue.items` of the matching items, in the chosen order. Walks a sort
// order built with the catalogue, so it never sorts.
std::vector<int> filter_items(const Catalogue& catalogue, const FilterSpec& spec);

}  // namespace vod
