#pragma once

// Films and series of an Xtream Codes account: the API addresses, the play addresses and
// the mapping of the API's JSON answers. Pure functions, no network.
//
// Servers answer with anything: HTML error pages, null in every field, numbers as texts
// and texts as numbers. Every reader here turns what it cannot use into an empty result
// with an error text and never throws.

#include "playlists/xtream.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace vod {

enum class Kind { Films, Series };

// One entry of the catalogue list: only what the grid, the search and the sort need, so a
// list of 100,000 stays small. Everything else comes from the info answer when opened.
struct VodItem {
    QString id;          // stream_id of a film, series_id of a series
    QString name;
    QString search_name; // search form of the name; moved into Catalogue::search_text
    QString category_id;
    QString poster;      // stream_icon / cover
    QString extension;   // container_extension of a film ("mp4" when missing)
    qint64 added = 0;    // Unix time (series: last_modified)
    float rating = 0;    // 0..10
    quint16 year = 0;    // release year when the list gives one, else 0
};

struct VodCategory {
    QString id;
    QString name;
};

// A loaded catalogue with its three sort orders ready, built once on the worker and then
// only read.
struct Catalogue {
    Kind kind = Kind::Films;
    std::vector<VodItem> items;        // in the server's order
    QList<VodCategory> categories;     // in the server's order
    // The search forms of every name, each ended by a line break, in item order, and where
    // each one starts (one more entry than items): a search is one pass over one text.
    QString search_text;
    std::vector<int> search_starts;
    std::vector<int> by_name;          // indexes, name ascending
    std::vector<int> by_added;         // newest first
    std::vector<int> by_rating;        // best first
};
using CatalogueSnapshot = std::shared_ptr<const Catalogue>;

// ---- Addresses ----
// "{server}/player_api.php?username=…&password=…&action={action}" (+ "&{extra}").
QString api_url(const xtream::Account& account, const QString& action, const QString& extra = {});
QString categories_url(const xtream::Account& account, Kind kind);
QString list_url(const xtream::Account& account, Kind kind);
QString film_info_url(const xtream::Account& account, const QString& vod_id);
QString series_info_url(const xtream::Account& account, const QString& series_id);
// "{server}/movie/{user}/{password}/{stream_id}.{ext}"
QString film_url(const xtream::Account& account, const QString& stream_id, const QString& extension);
// "{server}/series/{user}/{password}/{episode_id}.{ext}"
QString episode_url(const xtream::Account& account, const QString& episode_id, const QString& extension);

// ---- Lists ----
struct CategoryList {
    QList<VodCategory> categories;
    QString error;  // why nothing (or not everything) could be read
};
CategoryList parse_categories(const QByteArray& json);

struct ItemList {
    std::vector<VodItem> items;
    QString error;  // set when the answer is not a list; unusable elements are skipped silently
};
ItemList parse_items(const QByteArray& json, Kind kind);

// The form names are searched and sorted in: folded like the channel search, with every
// kind of apostrophe written as the plain one.
QString search_form(const QString& text);

// Sorts and indexes a parsed list into a catalogue (worker thread).
std::shared_ptr<Catalogue> build_catalogue(Kind kind, std::vector<VodItem> items, QList<VodCategory> categories);

// ---- Details ----
struct Details {
    QString title;
    QString year;
    QString genre;
    QString rating;      // as the server gives it, "" when none
    QString duration;    // "1h 52m" or the server's text
    QString plot;
    QString cast;
    QString director;
    QString poster;
    QString backdrop;
    QString extension;   // films: container_extension of the info answer, when given
};

struct Episode {
    QString id;
    QString title;
    int season = 0;
    int number = 0;
    QString duration;
    int duration_secs = 0;
    QString plot;
    QString still;
    QString extension;   // "mp4" when missing
};

struct SeriesInfo {
    Details details;
    QList<int> seasons;        // ascending, every season with at least one episode
    QList<Episode> episodes;   // by season, then episode number
    QString error;
};

struct FilmInfo {
    Details details;
    QString error;
};

FilmInfo parse_film_info(const QByteArray& json);
SeriesInfo parse_series_info(const QByteArray& json);

// The episode after `episode_id` in play order (next number, then the next season's
// first); null when it is the last one or unknown.
const Episode* next_episode(const QList<Episode>& episodes, const QString& episode_id);

// "1h 52m", "45m", "" for none.
QString format_duration(int seconds);

}  // namespace vod
