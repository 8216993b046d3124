/*
 * Picks the grid's rows in one walk over a ready sort order, dropping items that fail the search,
 * the category or the favourites switch.
 */
#include "vod/vod_filter.h"

#include "browser/search_text.h"

#include <QStringMatcher>

#include <algorithm>

namespace vod {

std::vector<int> filter_items(const Catalogue& catalogue, const FilterSpec& spec)
{
    const std::vector<int>& order = spec.order == SortOrder::Added    ? catalogue.by_added
                                    : spec.order == SortOrder::Rating ? catalogue.by_rating
                                                                      : catalogue.by_name;
    QString needle = search_form(spec.search.trimmed());
    // Names in search_text are parted by line breaks; a needle holding one could match across two
    // names.
    needle.remove(u'\n');
    // One pass of a matcher over all names marks the items that hold the text.
    std::vector<char> found;
    if (!needle.isEmpty()) {
        found.assign(catalogue.items.size(), 0);
        const QStringMatcher matcher(needle);
        const auto& starts = catalogue.search_starts;
        qsizetype at = matcher.indexIn(catalogue.search_text, 0);
        while (at >= 0) {
            // The first start beyond the hit ends its name. With starts {0, 4, 9}, a hit at 5
            // finds 9, so item 1 is marked and the search goes on from 9, skipping further hits in
            // that name.
            const auto next = std::upper_bound(starts.begin(), starts.end(), int(at));
            const std::size_t item = std::size_t(next - starts.begin()) - 1;
            if (item >= found.size())
                break;
            found[item] = 1;
            at = matcher.indexIn(catalogue.search_text, *next);
        }
    }
    std::vector<int> rows;
    rows.reserve(order.size());
    for (const int i : order) {
        const VodItem& item = catalogue.items[std::size_t(i)];
        if (!found.empty() && !found[std::size_t(i)])
            continue;
        if (!spec.category_id.isEmpty() && item.category_id != spec.category_id)
            continue;
        if (spec.favourites_only && !spec.favourites.contains(item.id))
            continue;
        rows.push_back(i);
    }
    return rows;
}

}  // namespace vod
