#include "browser/channel_filter.h"

#include "browser/badges.h"
#include "browser/search_text.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace browser {
namespace {

// Maps a UTF-16 code unit so that comparing mapped units orders texts by code point:
// surrogates (U+D800..U+DFFF) move above U+E000..U+FFFF.
inline char16_t code_point_order(char16_t c)
{
    if (c >= 0xD800)
        return c >= 0xE000 ? char16_t(c - 0x800) : char16_t(c + 0x2000);
    return c;
}

QString json_string(const AppConfig& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

bool code_point_less(const QString& a, const QString& b)
{
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return code_point_order(pa[i]) < code_point_order(pb[i]);
    }
    return a.size() < b.size();
}

bool LatencySortKey::operator<(const LatencySortKey& o) const
{
    if (rank != o.rank)
        return rank < o.rank;
    if (latency != o.latency)
        return latency < o.latency;
    return code_point_less(name, o.name);
}

LatencySortKey latency_sort_key(const ChannelRecord& record,
                                const QHash<QString, bool>& statuses,
                                const QHash<QString, int>& latencies)
{
    const QString lower = record.name.toLower();
    const auto st = statuses.constFind(record.url);
    if (st != statuses.constEnd() && !st.value())
        return {2, 999999, lower};
    const auto lat = latencies.constFind(record.url);
    const int latency = lat != latencies.constEnd() ? lat.value() : 999999;
    return {0, latency > 0 ? latency : 99999, lower};
}

bool passes_resolution(const QString& name, const QString& res_filter)
{
    if (res_filter == u"4k")
        return upper_contains(name, QLatin1StringView("4K")) || upper_contains(name, QLatin1StringView("UHD"));
    if (res_filter == u"fhd")
        return upper_contains(name, QLatin1StringView("FHD")) || upper_contains(name, QLatin1StringView("1080"));
    if (res_filter == u"hd")
        return upper_contains(name, QLatin1StringView("HD")) || upper_contains(name, QLatin1StringView("720"));
    return true;
}

ChannelList filter_channel_list(ChannelList& source, const FilterCriteria& criteria,
                                const QHash<QString, bool>& statuses,
                                const QHash<QString, int>& latencies)
{
    const QString query = criteria.query.trimmed();
    const QString folded = clean_search_string(query);
    const bool by_group = criteria.view == u"live" && criteria.group != criteria.all_groups_text;
    const bool by_res = criteria.res_filter != u"all";
    static const QString kDefaultGroup = QStringLiteral("Default");

    ChannelList out;
    for (ChannelRecord& rec : source) {
        if (!query.isEmpty()) {
            if (rec.search_name.isEmpty() && !rec.name.isEmpty())
                rec.search_name = clean_search_string(rec.name);
            if (!rec.search_name.contains(folded))
                continue;
        }
        if (by_group && (rec.group.isEmpty() ? kDefaultGroup : rec.group) != criteria.group)
            continue;
        if (by_res && !passes_resolution(rec.name, criteria.res_filter))
            continue;
        out.append(rec);
    }

    if (criteria.sort_index == 1) {
        std::vector<QString> keys;
        keys.reserve(size_t(out.size()));
        for (const ChannelRecord& rec : std::as_const(out))
            keys.push_back(rec.name.toLower());
        std::vector<qsizetype> order(keys.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return code_point_less(keys[size_t(a)], keys[size_t(b)]); });
        ChannelList sorted;
        sorted.reserve(out.size());
        for (qsizetype i : order)
            sorted.append(std::move(out[i]));
        out = std::move(sorted);
    } else if (criteria.sort_index == 2) {
        std::vector<LatencySortKey> keys;
        keys.reserve(size_t(out.size()));
        for (const ChannelRecord& rec : std::as_const(out))
            keys.push_back(latency_sort_key(rec, statuses, latencies));
        std::vector<qsizetype> order(keys.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return keys[size_t(a)] < keys[size_t(b)]; });
        ChannelList sorted;
        sorted.reserve(out.size());
        for (qsizetype i : order)
            sorted.append(std::move(out[i]));
        out = std::move(sorted);
    }
    return out;
}

ChannelList records_from_refs(const AppConfig& list)
{
    ChannelList out;
    if (!list.is_array())
        return out;
    for (const AppConfig& entry : list) {
        if (!entry.is_object())
            continue;
        ChannelRecord rec;
        rec.name = json_string(entry, "name");
        rec.url = json_string(entry, "url");
        rec.logo = json_string(entry, "logo");
        rec.tvg_id = json_string(entry, "tvg-id");
        out.append(std::move(rec));
    }
    return out;
}

}  // namespace browser
