#include "vod/vod_filter.h"

#include "browser/search_text.h"

namespace vod {

std::vector<int> filter_items(const Catalogue& catalogue, const FilterSpec& spec)
{
    const std::vector<int>& order = spec.order == SortOrder::Added    ? catalogue.by_added
                                    : spec.order == SortOrder::Rating ? catalogue.by_rating
                                                                      : catalogue.by_name;
    const QString needle = browser::clean_search_string(spec.search.trimmed());
    std::vector<int> rows;
    rows.reserve(order.size());
    for (const int i : order) {
        const VodItem& item = catalogue.items[std::size_t(i)];
        if (!spec.category_id.isEmpty() && item.category_id != spec.category_id)
            continue;
        if (spec.favourites_only && !spec.favourites.contains(item.id))
            continue;
        if (!needle.isEmpty() && !item.search_name.contains(needle))
            continue;
        rows.push_back(i);
    }
    return rows;
}

}  // namespace vod
