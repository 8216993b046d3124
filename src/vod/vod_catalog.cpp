/*
 * Builds the request and playback addresses for the films and series of an Xtream account, and
 * turns the server's JSON answers into plain structures. The parsers share parse_answer, which
 * reports bad JSON as an error text in the result, and they take their texts through text_of,
 * which accepts numbers as well as strings and limits their length. A list answer is read element
 * by element in parse_items, and build_catalogue then takes such items, joins their search names
 * into one text and prepares the sorted orders. Episodes are sorted in parse_series_info, and
 * next_episode relies on that order. The functions keep no state between calls.
 */
#include "vod/vod_catalog.h"

#include "browser/search_text.h"
#include "playlists/xtream_json.h"

#include <QHash>
#include <QLocale>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vod {

namespace {

using json = nlohmann::json;
using xtream::member;

// Used wherever an extension is missing: by item_from and add_episode while reading, and by
// play_url for anything still empty after filtering.
const QString kDefaultExtension = QStringLiteral("mp4");

// Longest texts kept from an answer, in UTF-8 bytes, as for guide texts: names and short
// fields, and plots, cast lists and addresses. Real catalogues stay far below; a server's
// megabytes of text would only freeze every view that lays them out.
constexpr qsizetype kMaxShortBytes = 1024;
constexpr qsizetype kMaxLongBytes = 8192;
// More episodes than any real series has are not read.
constexpr qsizetype kMaxEpisodes = 5000;

// `text` cut to at most `max_bytes` of UTF-8, at a character boundary.
QString capped(QString text, qsizetype max_bytes)
{
    // One UTF-16 unit needs at most 3 bytes of UTF-8, so a text of up to 341 units surely fits in
    // 1024 bytes and is returned without any conversion.
    if (text.size() * 3 <= max_bytes)
        return text;
    // Each unit yields at least one byte, so units past max_bytes could not fit anyway; cutting
    // first avoids converting megabytes.
    QByteArray utf8 = QStringView(text).left(max_bytes).toUtf8();
    // Both tests are needed: 2000 ASCII characters were just cut to 1024 bytes, which pass the
    // first test, yet returning `text` would hand back all 2000.
    if (utf8.size() <= max_bytes && text.size() <= max_bytes)
        return text;
    qsizetype end = std::min(max_bytes, utf8.size());
    // utf8[end] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // falls inside a character and moves back to that character's start. For an "a" followed by
    // many two-byte "é", byte 1024 is a continuation byte, so 1023 bytes remain.
    while (end > 0 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xc0) == 0x80)
        --end;
    utf8.truncate(end);
    return QString::fromUtf8(utf8);
}

// Text of a scalar, trimmed and cut to `max_bytes`; empty for anything without one.
QString text_of(const json& v, qsizetype max_bytes = kMaxShortBytes)
{
    // Trimming comes before the cut, so leading blanks do not use up the byte limit.
    return capped(xtream::text_form(v).value_or(QString()).trimmed(), max_bytes);
}

QString field(const json& object, const char* key, qsizetype max_bytes = kMaxShortBytes)
{
    return text_of(xtream::member(object, key), max_bytes);
}

// A number written as a number or as a text; `fallback` for anything else.
double number_of(const json& object, const char* key, double fallback = 0)
{
    bool ok = false;
    const double d = field(object, key).toDouble(&ok);
    return ok && std::isfinite(d) ? d : fallback;
}

// The first non-empty text of the keys, in order.
QString first_field(const json& object, std::initializer_list<const char*> keys,
                    qsizetype max_bytes = kMaxShortBytes)
{
    for (const char* key : keys) {
        QString t = field(object, key, max_bytes);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// An address given as a text or as a list of texts (backdrops): the first usable one.
QString first_address(const json& v)
{
    if (v.is_array()) {
        for (const json& e : v) {
            QString t = text_of(e, kMaxLongBytes);
            if (!t.isEmpty())
                return t;
        }
        return {};
    }
    return text_of(v, kMaxLongBytes);
}

// Rating on a scale of 0 to 10. A missing, unreadable or negative "rating" falls back to
// "rating_5based" doubled, so "3.5" there gives 7.0; with neither, the result is 0. A "rating" of
// 0 counts as given and does not fall back.
float rating_of(const json& element)
{
    double r = number_of(element, "rating", -1);
    if (r < 0) {
        const double five = number_of(element, "rating_5based", -1);
        r = five >= 0 ? five * 2 : 0;
    }
    return float(std::clamp(r, 0.0, 10.0));
}

// Category ids and extensions repeat across a whole list: equal texts share one copy.
class Interner {
public:
    void apply(QString* text)
    {
        if (text->isEmpty())
            return;
        // QString shares its buffer on copy, so assigning the stored text releases the duplicate.
        // The table stops growing at 10000 entries; later new texts simply keep their own copy,
        // while known ones are still shared.
        const auto it = seen_.constFind(*text);
        if (it != seen_.constEnd())
            *text = *it;
        else if (seen_.size() < 10000)
            seen_.insert(*text, *text);
    }

private:
    QHash<QString, QString> seen_;
};

// Fills `item` from one list element. On false the item may be partly filled and has to be
// discarded, as parse_items does. Any key newly read here must also be added to kept_key.
bool item_from(const json& element, Kind kind, VodItem* item)
{
    if (!element.is_object())
        return false;
    item->id = field(element, kind == Kind::Films ? "stream_id" : "series_id");
    // The id is what later requests and playback addresses are built from, so an element with an
    // empty or zero id is left out.
    if (item->id.isEmpty() || item->id == QLatin1String("0"))
        return false;
    item->name = field(element, "name");
    if (item->name.isEmpty())
        item->name = field(element, "title");
    // Must follow the fallback to "title", or items without a "name" could not be found by
    // searching.
    item->search_name = search_form(item->name);
    item->category_id = field(element, "category_id");
    if (kind == Kind::Films) {
        item->poster = field(element, "stream_icon", kMaxLongBytes);
        item->extension = field(element, "container_extension");
        if (item->extension.isEmpty())
            item->extension = kDefaultExtension;
        item->added = qint64(number_of(element, "added"));
    } else {
        item->poster = field(element, "cover", kMaxLongBytes);
        item->added = qint64(number_of(element, "last_modified"));
    }
    item->rating = rating_of(element);
    bool year_ok = false;
    // The first non-empty key decides, even if its text holds no year. Four characters are enough
    // for both "2019" and "2019-05-03".
    const int year = first_field(element, {"year", "releaseDate", "releasedate", "release_date"}).left(4).toInt(&year_ok);
    // 0 stands for an unknown year; the bounds also keep the value within quint16.
    item->year = year_ok && year > 1800 && year < 3000 ? quint16(year) : 0;
    // Texts are built piece by piece; give back what a 100,000-item list would waste.
    item->name.squeeze();
    item->search_name.squeeze();
    return true;
}

// The keys a list element keeps while the answer is read; everything else is dropped as
// soon as its key is seen, so a large answer never exists as a whole document in memory.
bool kept_key(const std::string& key)
{
    // Has to cover each key that item_from and rating_of read: a key absent here is dropped during
    // parsing, and its field would then be empty for every item without any error.
    static const char* const keys[] = {"stream_id", "series_id", "name", "title", "category_id",
                                       "stream_icon", "cover", "container_extension", "added",
                                       "last_modified", "rating", "rating_5based", "year", "releaseDate",
                                       "releasedate", "release_date"};
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

// Why an answer could not be read as JSON.
QString not_json_reason(const QByteArray& bytes)
{
    // Only the start of the answer is looked at. Blanks are trimmed so that a page beginning with
    // a line break is still recognised by its "<", and an answer of nothing but blanks counts as
    // empty.
    const QByteArray head = bytes.left(64).trimmed().toLower();
    if (head.startsWith('<'))
        return QStringLiteral("Answer is not JSON (HTML page)");
    if (head.isEmpty())
        return QStringLiteral("Empty answer");
    return QStringLiteral("Invalid JSON");
}

// Every answer is read here: a discarded document, with `error` saying why, when the
// answer is no JSON. `keep` sees each parse event (lists read element by element).
json parse_answer(const QByteArray& bytes, QString* error, const json::parser_callback_t& keep = nullptr)
{
    // The last argument turns exceptions off: a syntax error gives a discarded document, which
    // callers must test for before using it.
    json doc = json::parse(bytes.constBegin(), bytes.constEnd(), keep, false);
    if (doc.is_discarded())
        *error = not_json_reason(bytes);
    return doc;
}

// An answer that must be an object (the info actions); null with `error` set otherwise.
json parse_object(const QByteArray& bytes, QString* error)
{
    json doc = parse_answer(bytes, error);
    if (doc.is_object())
        return doc;
    // A discarded document already has its reason from parse_answer; only valid JSON of another
    // type gets this one.
    if (!doc.is_discarded())
        *error = QStringLiteral("Answer is not an object");
    return nullptr;
}

// Whole number from a text, with 0 for anything unreadable, negative or from a million up: "03"
// gives 3, "2.0" gives 2, "-1" gives 0. The upper bound keeps the conversion to int in range.
// Callers treat 0 as "not given".
int int_of(const QString& text)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    return ok && std::isfinite(d) && d >= 0 && d < 1e6 ? int(d) : 0;
}

Details details_from(const json& info)
{
    Details d;
    d.title = first_field(info, {"name", "title", "o_name"});
    d.year = first_field(info, {"year", "releasedate", "releaseDate", "release_date"}).left(4);
    d.genre = field(info, "genre");
    d.rating = field(info, "rating");
    // Three sources in order: exact seconds, the server's own text, then a running time in
    // minutes. With only "episode_run_time" set to 45, format_duration receives 2700 and returns
    // "45m".
    const int secs = int(number_of(info, "duration_secs"));
    d.duration = secs > 0 ? format_duration(secs) : field(info, "duration");
    if (d.duration.isEmpty()) {
        const int minutes = int(number_of(info, "episode_run_time"));
        if (minutes > 0)
            d.duration = format_duration(minutes * 60);
    }
    d.plot = first_field(info, {"plot", "description"}, kMaxLongBytes);
    d.cast = first_field(info, {"cast", "actors"}, kMaxLongBytes);
    d.director = field(info, "director");
    d.poster = first_field(info, {"movie_image", "cover_big", "cover"}, kMaxLongBytes);
    d.backdrop = first_address(member(info, "backdrop_path"));
    return d;
}

}  // namespace

// `action` and `extra` are inserted as they are, so a caller must encode the values inside `extra`
// beforehand, as film_info_url and series_info_url do.
QString api_url(const xtream::Account& a, const QString& action, const QString& extra)
{
    // The four values are passed in a single arg() call, which replaces all markers at once. With
    // chained calls, a "%40" inside an encoded user name would be taken for a place marker and
    // filled with the next value.
    QString url = QStringLiteral("%1/player_api.php?username=%2&password=%3&action=%4")
                      .arg(a.host, xtream::encode_query_value(a.username),
                           xtream::encode_query_value(a.password), action);
    if (!extra.isEmpty())
        url += u'&' + extra;
    return url;
}

QString categories_url(const xtream::Account& a, Kind kind)
{
    return api_url(a, kind == Kind::Films ? QStringLiteral("get_vod_categories")
                                          : QStringLiteral("get_series_categories"));
}

QString list_url(const xtream::Account& a, Kind kind)
{
    return api_url(a, kind == Kind::Films ? QStringLiteral("get_vod_streams") : QStringLiteral("get_series"));
}

QString film_info_url(const xtream::Account& a, const QString& vod_id)
{
    return api_url(a, QStringLiteral("get_vod_info"), QStringLiteral("vod_id=") + xtream::encode_query_value(vod_id));
}

QString series_info_url(const xtream::Account& a, const QString& series_id)
{
    return api_url(a, QStringLiteral("get_series_info"),
                   QStringLiteral("series_id=") + xtream::encode_query_value(series_id));
}

namespace {

QString play_url(const xtream::Account& a, const char* kind, const QString& id, const QString& extension)
{
    // The extension comes from the server as well: keep it to a plain file suffix.
    QString ext = extension;
    // Drops everything but letters and digits, so ".mkv" becomes "mkv" and a slash or question
    // mark cannot change the address. A text such as "../" ends up empty and gets the default
    // below.
    ext.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    if (ext.isEmpty())
        ext = kDefaultExtension;
    return a.host + u'/' + QLatin1String(kind) + u'/' + xtream::encode_path_segment(a.username) + u'/'
           + xtream::encode_path_segment(a.password) + u'/' + xtream::encode_path_segment(id) + u'.' + ext;
}

}  // namespace

QString film_url(const xtream::Account& a, const QString& stream_id, const QString& extension)
{
    return play_url(a, "movie", stream_id, extension);
}

QString episode_url(const xtream::Account& a, const QString& episode_id, const QString& extension)
{
    return play_url(a, "series", episode_id, extension);
}

// Reads the category list in the server's order. Entries without an id are skipped, since items
// refer to their category by id; one without a name shows its id instead.
CategoryList parse_categories(const QByteArray& bytes)
{
    CategoryList result;
    const json doc = parse_answer(bytes, &result.error);
    if (doc.is_discarded())
        return result;
    if (!doc.is_array()) {
        // null and {} are accepted as an account without categories; any other non-list is
        // reported.
        if (!doc.is_null() && !(doc.is_object() && doc.empty()))
            result.error = QStringLiteral("Category answer is not a list");
        return result;
    }
    for (const json& element : doc) {
        const QString id = field(element, "category_id");
        if (id.isEmpty())
            continue;
        QString name = field(element, "category_name");
        result.categories.append({id, name.isEmpty() ? id : name});
    }
    return result;
}

// Collects items during parsing instead of from a finished document. The callback's depth is 0 for
// the outer container, 1 for its elements and 2 for the keys inside an element. Because only depth
// is checked, an object holding elements by key, {"7": {...}}, is read just like a list.
ItemList parse_items(const QByteArray& bytes, Kind kind)
{
    ItemList result;
    Interner interner;
    bool top_is_container = false;
    bool top_seen = false;
    // Every element is taken out when its object ends and then dropped from the document.
    const json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        switch (event) {
        case json::parse_event_t::array_start:
        case json::parse_event_t::object_start:
            if (depth == 0 && !top_seen) {
                top_seen = true;
                top_is_container = true;
            }
            return true;
        case json::parse_event_t::key:
            // Keys at depth 1 belong to an outer object and are kept, so that the elements below
            // them are still visited.
            if (depth == 2)
                return parsed.is_string() && kept_key(parsed.get_ref<const std::string&>());
            return true;
        case json::parse_event_t::object_end:
            if (depth == 1) {
                // At this event `parsed` is the complete element, reduced to the kept keys.
                // Returning false afterwards removes it from the document, whether or not it made
                // a valid item.
                VodItem item;
                if (item_from(parsed, kind, &item)) {
                    interner.apply(&item.category_id);
                    interner.apply(&item.extension);
                    result.items.push_back(std::move(item));
                }
                return false;
            }
            return true;
        case json::parse_event_t::array_end:
            // Nested lists inside an element are never needed.
            return depth == 0;
        case json::parse_event_t::value:
            if (depth == 0)
                top_seen = true;
            return depth != 1;  // a scalar where an element belongs
        }
        return true;
    };
    const json doc = parse_answer(bytes, &result.error, keep);
    if (doc.is_discarded()) {
        // The items were collected before the error appeared; an answer cut off halfway therefore
        // yields no items rather than an incomplete list that looks whole.
        result.items.clear();
        return result;
    }
    // A bare number, text or boolean is an error, while null passes as an empty list.
    if (!top_is_container && !doc.is_null())
        result.error = QStringLiteral("Answer is not a list");
    result.items.shrink_to_fit();
    return result;
}

// Turns apostrophe look-alikes into the plain one, so "Ocean’s" and "Ocean's" have the same form.
// Item names are stored in this form, so a query needs the same conversion before it is compared
// with them.
QString search_form(const QString& text)
{
    QString out = browser::clean_search_string(text);
    for (QChar& c : out) {
        switch (c.unicode()) {
        case 0x2018:  // ‘
        case 0x2019:  // ’
        case 0x201B:  // ‛
        case 0x02BC:  // ʼ
        case 0x2032:  // ′
        case 0x00B4:  // ´
        case 0x0060:  // `
            c = u'\'';
            break;
        default:
            break;
        }
    }
    return out;
}

namespace {

// The part of a search form that orders it: leading punctuation and spaces ("¿Qué…",
// "\"Heat\"", "...and") do not count.
QStringView sort_key(QStringView form)
{
    qsizetype i = 0;
    while (i < form.size() && !form[i].isLetterOrNumber())
        ++i;
    return i < form.size() ? form.mid(i) : form;
}

}  // namespace

// Takes over the items and categories and builds the search text and three sort orders. The orders
// hold indexes into `items`, as does search_starts, so adding, removing or moving items afterwards
// would invalidate them all.
std::shared_ptr<Catalogue> build_catalogue(Kind kind, std::vector<VodItem> items, QList<VodCategory> categories)
{
    auto c = std::make_shared<Catalogue>();
    c->kind = kind;
    c->items = std::move(items);
    c->categories = std::move(categories);
    qsizetype length = 0;
    for (const VodItem& item : c->items)
        length += item.search_name.size() + 1;
    c->search_text.reserve(length);
    // One entry more than there are items: the last marks the end of the text. "heat" and "up"
    // give "heat\nup\n" with starts 0, 5 and 8.
    c->search_starts.reserve(c->items.size() + 1);
    for (VodItem& item : c->items) {
        c->search_starts.push_back(int(c->search_text.size()));
        // The line break separates names in search_text, so one inside a name would look like the
        // start of another entry.
        item.search_name.remove(u'\n');
        c->search_text += item.search_name;
        c->search_text += u'\n';
        // The form now lives in search_text only; keeping both would double its memory. Later code
        // must read it through search_starts.
        item.search_name = QString();
    }
    c->search_starts.push_back(int(c->search_text.size()));
    const QString& text = c->search_text;
    const auto& starts = c->search_starts;
    auto form_of = [&](int i) {
        // The extra 1 leaves out the line break: for the second name above, 8 - 5 - 1 gives the 2
        // characters of "up".
        return QStringView(text).mid(starts[std::size_t(i)], starts[std::size_t(i) + 1] - starts[std::size_t(i)] - 1);
    };
    std::vector<int> base(c->items.size());
    std::iota(base.begin(), base.end(), 0);
    const auto& v = c->items;
    c->by_name = base;
    // Compares character codes, not the alphabet of a language. The sort is stable, so items with
    // equal keys stay in the server's order; the same holds for the two orders below.
    std::stable_sort(c->by_name.begin(), c->by_name.end(), [&](int a, int b) {
        return sort_key(form_of(a)).compare(sort_key(form_of(b))) < 0;
    });
    c->by_added = base;
    // Newest first; items without a date have 0 and come after those with a positive one.
    std::stable_sort(c->by_added.begin(), c->by_added.end(), [&](int a, int b) { return v[a].added > v[b].added; });
    // `base` is moved only here, after its last copy was taken.
    c->by_rating = std::move(base);
    std::stable_sort(c->by_rating.begin(), c->by_rating.end(), [&](int a, int b) { return v[a].rating > v[b].rating; });
    return c;
}

FilmInfo parse_film_info(const QByteArray& bytes)
{
    FilmInfo result;
    const json doc = parse_object(bytes, &result.error);
    if (!doc.is_object())
        return result;
    const json& info = member(doc, "info");
    const json& data = member(doc, "movie_data");
    result.details = details_from(info);
    if (result.details.title.isEmpty())
        result.details.title = field(data, "name");
    // May stay empty here, unlike in lists and episodes; play_url supplies the default when such a
    // value reaches it.
    result.details.extension = field(data, "container_extension");
    // One of the two objects is enough; the answer is an error only when both are absent or of
    // another type.
    if (!info.is_object() && !data.is_object())
        result.error = QStringLiteral("Answer has no film details");
    return result;
}

namespace {

// Appends one episode, or silently nothing when the element is no object, has no id or the limit
// is reached. `season_hint` is the season key the episode was listed under, 0 if there was none.
void add_episode(const json& e, int season_hint, SeriesInfo* out)
{
    if (!e.is_object() || out->episodes.size() >= kMaxEpisodes)
        return;
    Episode ep;
    ep.id = field(e, "id");
    if (ep.id.isEmpty())
        return;
    ep.season = int_of(field(e, "season"));
    // The episode's own season wins over the hint. Under the key "2", an episode with an empty
    // "season" goes to season 2, and one stating 3 goes to season 3.
    if (ep.season == 0)
        ep.season = season_hint;
    ep.number = int_of(field(e, "episode_num"));
    ep.title = field(e, "title");
    ep.extension = field(e, "container_extension");
    if (ep.extension.isEmpty())
        ep.extension = kDefaultExtension;
    const json& info = member(e, "info");
    ep.duration_secs = int(number_of(info, "duration_secs"));
    ep.duration = ep.duration_secs > 0 ? format_duration(ep.duration_secs) : field(info, "duration");
    ep.plot = field(info, "plot", kMaxLongBytes);
    ep.still = first_field(info, {"movie_image", "cover_big"}, kMaxLongBytes);
    out->episodes.append(std::move(ep));
}

}  // namespace

SeriesInfo parse_series_info(const QByteArray& bytes)
{
    SeriesInfo result;
    const json doc = parse_object(bytes, &result.error);
    if (!doc.is_object())
        return result;
    result.details = details_from(member(doc, "info"));
    // Episodes come keyed by season ({"1": [...]}) or as a list of lists.
    const json& episodes = member(doc, "episodes");
    if (episodes.is_object()) {
        for (auto it = episodes.begin(); it != episodes.end(); ++it) {
            const int hint = int_of(QString::fromStdString(it.key()));
            if (it->is_array())
                for (const json& e : *it)
                    add_episode(e, hint, &result);
        }
    } else if (episodes.is_array()) {
        // Without season keys there is no hint, so the season comes from the episode alone.
        // Episodes placed directly in the outer list are accepted too.
        for (const json& season : episodes) {
            if (season.is_array())
                for (const json& e : season)
                    add_episode(e, 0, &result);
            else
                add_episode(season, 0, &result);
        }
    }
    // Object keys are visited in text order, "1", "10", "2", so sorting by number is what puts
    // season 2 before season 10. Episodes with the same season and number keep their order.
    std::stable_sort(result.episodes.begin(), result.episodes.end(), [](const Episode& a, const Episode& b) {
        return a.season != b.season ? a.season < b.season : a.number < b.number;
    });
    // Comparing with the last entry is enough to avoid duplicates only because the episodes are
    // already sorted by season.
    for (const Episode& e : result.episodes)
        if (result.seasons.isEmpty() || result.seasons.last() != e.season)
            result.seasons.append(e.season);
    // The details read above stay in the result, so a caller can get both an error and a filled
    // description.
    if (result.episodes.isEmpty())
        result.error = QStringLiteral("Series has no episodes");
    return result;
}

// Follows the list order, so after the last episode of one season comes the first of the next.
// Null means the last episode or an unknown id. The pointer refers into `episodes` and must not
// outlive that list or a change to it.
const Episode* next_episode(const QList<Episode>& episodes, const QString& episode_id)
{
    for (qsizetype i = 0; i < episodes.size(); ++i)
        if (episodes[i].id == episode_id)
            return i + 1 < episodes.size() ? &episodes[i + 1] : nullptr;
    return nullptr;
}

QString format_duration(int seconds)
{
    if (seconds <= 0)
        return {};
    // Rounds to the nearest minute before choosing the format: 3569 seconds give "59m", while 3570
    // give 60 minutes and so "1h 00m".
    const int minutes = (seconds + 30) / 60;
    // Lengths under 30 seconds round to 0 and are raised to "1m", since an empty text means no
    // known duration.
    if (minutes < 60)
        return QStringLiteral("%1m").arg(std::max(minutes, 1));
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace vod
