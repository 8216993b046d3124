#include "browser/channel_filter.h"

#include "browser/badges.h"
#include "browser/search_text.h"

#include "app/background.h"
#include "app/i18n.h"

#include <QLocale>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <memory>
#include <numeric>
#include <vector>

namespace browser {
namespace {

QString json_string(const AppConfig& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// Exact code-unit substring test, as QString::contains, without its per-call set-up:
// the filter runs it once for every channel of the list.
bool contains_units(const QString& hay, const QString& needle)
{
    const qsizetype m = needle.size();
    const qsizetype n = hay.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    const char16_t* h = reinterpret_cast<const char16_t*>(hay.constData());
    const char16_t* q = reinterpret_cast<const char16_t*>(needle.constData());
    const char16_t first = q[0];
    const qsizetype last = n - m;
    for (qsizetype i = 0; i <= last; ++i) {
        if (h[i] == first && std::equal(q + 1, q + m, h + i + 1))
            return true;
    }
    return false;
}

// Runs work(from, to, second_half) over [0, count): a long range in two halves at once,
// the second on a pool thread, or on the calling thread when no pool thread is free.
// A failure of either half (out of memory included) reaches the caller once both have
// ended: an exception left in a pool thread would end the process, and the second half
// uses what the caller's frame holds.
template <typename Work>
void in_two_halves(qsizetype count, Work&& work)
{
    constexpr qsizetype kWorthASecondThread = 20000;
    if (count < kWorthASecondThread) {
        work(0, count, false);
        return;
    }
    const qsizetype middle = count / 2;
    QSemaphore second_done;
    std::exception_ptr second_failure;
    const bool started = QThreadPool::globalInstance()->tryStart([&] {
        try {
            work(middle, count, true);
        } catch (...) {
            second_failure = std::current_exception();
        }
        second_done.release();
    });
    std::exception_ptr first_failure;
    try {
        work(0, middle, false);
    } catch (...) {
        first_failure = std::current_exception();
    }
    if (started)
        second_done.acquire();
    else if (!first_failure)
        work(middle, count, true);
    if (first_failure)
        std::rethrow_exception(first_failure);
    if (second_failure)
        std::rethrow_exception(second_failure);
}

// Collation keys of n names, made in two halves at once for long lists (making a key
// costs far more than comparing two). Each half has its own collator.
template <typename NameAt>
std::vector<QCollatorSortKey> collation_keys(size_t n, NameAt name_at)
{
    std::vector<QCollatorSortKey> halves[2];
    in_two_halves(qsizetype(n), [&](qsizetype from, qsizetype to, bool second_half) {
        const QCollator collator = interface_collator();
        std::vector<QCollatorSortKey>& out = halves[second_half ? 1 : 0];
        out.reserve(size_t(to - from));
        for (qsizetype k = from; k < to; ++k)
            out.push_back(collator.sortKey(name_at(size_t(k))));
    });
    std::vector<QCollatorSortKey> keys = std::move(halves[0]);
    keys.insert(keys.end(), std::make_move_iterator(halves[1].begin()), std::make_move_iterator(halves[1].end()));
    return keys;
}

// Lower case of a name for sorting; pure ASCII names skip the general Unicode mapping.
QString sort_lower(const QString& name)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype n = name.size();
    bool upper_seen = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return name.toLower();
        upper_seen = upper_seen || (p[i] >= u'A' && p[i] <= u'Z');
    }
    if (!upper_seen)
        return name;
    QString out(n, Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        o[i] = (p[i] >= u'A' && p[i] <= u'Z') ? char16_t(p[i] + 0x20) : p[i];
    return out;
}

}  // namespace

QCollator interface_collator()
{
    const QString& lang = i18n::CURRENT_LANG;
    const QLocale locale = lang == u"en" ? QLocale(QLocale::English, QLocale::UnitedStates)
                           : lang == u"cn" ? QLocale(QLocale::Chinese, QLocale::China)
                                           : QLocale(QLocale::Vietnamese, QLocale::Vietnam);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sort_for_interface(QStringList& texts)
{
    const QCollator collator = interface_collator();
    std::stable_sort(texts.begin(), texts.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}

namespace {

// Rank and latency of the latency order, without the name.
std::pair<int, int> latency_place(const ChannelRecord& record, const QHash<QString, bool>& statuses,
                                  const QHash<QString, int>& latencies)
{
    // Reachable by latency, then unreachable, then what the last check has not reached
    // (a latency kept from an earlier check does not count: it may be long out of date).
    const auto st = statuses.constFind(record.url);
    if (st == statuses.constEnd())
        return {2, 999999};
    if (!st.value())
        return {1, 999999};
    const auto lat = latencies.constFind(record.url);
    const int latency = lat != latencies.constEnd() ? lat.value() : 999999;
    return {0, latency > 0 ? latency : 99999};
}

}  // namespace

LatencySortKey latency_sort_key(const ChannelRecord& record,
                                const QHash<QString, bool>& statuses,
                                const QHash<QString, int>& latencies)
{
    const auto [rank, latency] = latency_place(record, statuses, latencies);
    return {rank, latency, sort_lower(record.name)};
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

    // Positions first, records last: the result is allocated once at its exact size, and
    // a list that keeps every record in order is the source itself, shared, not copied.
    const qsizetype count = source.size();
    const ChannelList& records = source;
    struct Scan {
        std::vector<qsizetype> picked;
        // Search names folded on the way, stored on the records once the scan is over.
        std::vector<std::pair<qsizetype, QString>> folded_names;
    };
    auto scan = [&](qsizetype from, qsizetype to, Scan& out) {
        for (qsizetype i = from; i < to; ++i) {
            const ChannelRecord& rec = records[i];
            if (!query.isEmpty()) {
                const QString* search_name = &rec.search_name;
                if (rec.search_name.isEmpty() && !rec.name.isEmpty()) {
                    out.folded_names.emplace_back(i, clean_search_string(rec.name));
                    search_name = &out.folded_names.back().second;
                }
                if (!contains_units(*search_name, folded))
                    continue;
            }
            if (by_group && (rec.group.isEmpty() ? kDefaultGroup : rec.group) != criteria.group)
                continue;
            if (by_res && !passes_resolution(rec.name, criteria.res_filter))
                continue;
            out.picked.push_back(i);
        }
    };

    // A long list is scanned in two halves at once: the scan waits on memory far more
    // than it computes.
    Scan first;
    Scan second;
    in_two_halves(count, [&](qsizetype from, qsizetype to, bool second_half) {
        scan(from, to, second_half ? second : first);
    });
    std::vector<qsizetype> picked = std::move(first.picked);
    picked.insert(picked.end(), second.picked.begin(), second.picked.end());
    for (Scan* part : {&first, &second}) {
        for (auto& [i, name] : part->folded_names)
            source[i].search_name = std::move(name);  // kept on the record
    }

    if (criteria.sort_index == 1) {
        // One collation key per name, made once: comparing two keys is far cheaper than
        // collating two names.
        const std::vector<QCollatorSortKey> keys =
            collation_keys(picked.size(), [&](size_t k) -> const QString& { return std::as_const(source)[picked[k]].name; });
        std::vector<size_t> order(picked.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a].compare(keys[b]) < 0; });
        std::vector<qsizetype> sorted(picked.size());
        for (size_t k = 0; k < order.size(); ++k)
            sorted[k] = picked[order[k]];
        picked = std::move(sorted);
    } else if (criteria.sort_index == 2) {
        // Names are collated below, for ties only: the places alone are computed here.
        std::vector<std::pair<int, int>> keys;
        keys.reserve(picked.size());
        for (qsizetype i : picked)
            keys.push_back(latency_place(std::as_const(source)[i], statuses, latencies));
        std::vector<size_t> order(picked.size());
        std::iota(order.begin(), order.end(), size_t(0));
        const auto same_place = [&](size_t a, size_t b) { return keys[a] == keys[b]; };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        // Names decide only among equal ranks and latencies: collation keys are made for
        // those channels alone (measured latencies rarely tie).
        for (size_t first = 0; first < order.size();) {
            size_t end = first + 1;
            while (end < order.size() && same_place(order[first], order[end]))
                ++end;
            if (end - first > 1) {
                const std::vector<QCollatorSortKey> names = collation_keys(end - first, [&](size_t k) -> const QString& {
                    return std::as_const(source)[picked[order[first + k]]].name;
                });
                std::vector<size_t> run(end - first);
                std::iota(run.begin(), run.end(), size_t(0));
                std::stable_sort(run.begin(), run.end(),
                                 [&](size_t a, size_t b) { return names[a].compare(names[b]) < 0; });
                std::vector<size_t> places(order.begin() + qsizetype(first), order.begin() + qsizetype(end));
                for (size_t k = 0; k < run.size(); ++k)
                    order[first + k] = places[run[k]];
            }
            first = end;
        }
        std::vector<qsizetype> sorted(picked.size());
        for (size_t k = 0; k < order.size(); ++k)
            sorted[k] = picked[order[k]];
        picked = std::move(sorted);
    }

    bool identity = qsizetype(picked.size()) == count;
    for (size_t k = 0; identity && k < picked.size(); ++k)
        identity = picked[k] == qsizetype(k);
    if (identity)
        return source;

    ChannelList out;
    out.reserve(qsizetype(picked.size()));
    for (qsizetype i : picked)
        out.append(std::as_const(source)[i]);
    return out;
}

void release_in_background(ChannelList&& list)
{
    constexpr qsizetype kWorthAThread = 5000;
    ChannelList doomed = std::move(list);
    if (doomed.size() < kWorthAThread || !doomed.isDetached())
        return;  // small, or still shared: dropping it here costs nothing
    app::release_in_background(std::make_shared<const ChannelList>(std::move(doomed)));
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
