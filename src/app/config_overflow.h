#pragma once

#include "app/config_manager.h"

#include <QByteArray>

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>

// Favourites and history far beyond real use (a file grown by a script, or a hostile one)
// are kept in config.json but not in memory: the document in memory holds the newest
// favourites and the newest history entries, the others stay as the file wrote them and
// are put back at every save. So a huge file costs one pass over its bytes at start, not
// a parse and copies of every entry.
namespace config_manager::detail {

// Entries kept in memory; the favourites view and the history view list these.
constexpr std::size_t kListedFavourites = 10000;
constexpr std::size_t kListedHistory = 1000;

// The elements of a list left out of memory: JSON values separated by commas, as the file
// wrote them (no brackets). For favourites they are the oldest, before the listed ones;
// for the history the oldest too, after the listed ones.
struct Overflow {
    std::shared_ptr<const std::string> text;
    std::size_t count = 0;
    bool empty() const { return count == 0; }
};

struct SplitDocument {
    bool split = false;  // false: parse the bytes as they are (`listed` is empty)
    std::string listed;  // the document without the overflow elements
    Overflow favourites;
    Overflow history;
};

// One pass over the bytes: throws when they nest more than 100 levels deep (copying,
// comparing and writing a document recurse once per level), and cuts the overflow out of
// the top-level "favorites" and "history" lists where they are longer than the listed
// counts. Nothing is cut from a document whose structure the pass cannot be sure of
// (a repeated or escaped key, an unclosed string or bracket): the parser then decides.
SplitDocument split_document(const QByteArray& bytes);

// What a check of the overflow found: whether it is valid JSON, and the addresses of the
// favourites in it. Done on a worker, as it reads every entry.
struct OverflowCheck {
    bool ok = true;
    std::string error;
    std::unordered_set<std::string> favourite_urls;
    QByteArray damaged;  // the file's bytes, when the overflow is not valid
};

std::future<OverflowCheck> start_overflow_check(const QByteArray& file_bytes, const Overflow& favourites,
                                                const Overflow& history);

// Whether the overflow holds a favourite with exactly this name and address.
bool overflow_has_favourite(const Overflow& favourites, const std::string& name, const std::string& url);
// The overflow without the favourites of this address.
Overflow overflow_without(const Overflow& favourites, const std::string& url);

// The text of `doc` as saved (indent 4), with the overflow put back into its lists.
std::string dump_document(const AppConfig& doc, const Overflow& favourites, const Overflow& history);

}  // namespace config_manager::detail
