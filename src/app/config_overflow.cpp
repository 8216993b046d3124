/*
 * Keeps the oldest entries of very long favourites and history lists as raw text beside the parsed
 * document, and joins both again on save. split_document finds the lists by brackets, commas and
 * quotes alone, and gives a shorter document to parse plus two Overflow texts. Because that scan
 * does not validate the JSON, start_overflow_check parses the texts afterwards on another thread.
 * Searching and removing favourites work on the raw text too, and dump_document takes whichever
 * Overflow values the caller then holds. The texts are immutable and shared by pointer, so a
 * worker and a caller can read the same one without a lock.
 */
#include "app/config_overflow.h"

#include "app/background.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace config_manager::detail {
namespace {

// split_document's error message spells this number out, so the two have to change together.
constexpr int kMaxDepth = 100;

// These four are the whitespace characters of JSON; std::isspace would accept more and depends on
// the locale.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The result points into the same bytes as `s`, so it is valid only as long as they are.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Where one of the two lists stands in the bytes.
struct ListScan {
    int keys = 0;  // how often its key appears at the top level
    // Both offsets are those of the brackets themselves: the elements lie from open + 1 up to, not
    // including, close.
    std::size_t open = 0;
    std::size_t close = 0;
    bool closed = false;
    std::vector<std::size_t> commas;  // between its elements

    std::size_t count(std::string_view bytes) const
    {
        // Two commas mean three elements. Without a comma, the text between the brackets tells an
        // empty list from a single element.
        if (!commas.empty())
            return commas.size() + 1;
        return trimmed(bytes.substr(open + 1, close - open - 1)).empty() ? 0 : 1;
    }
};

// Calls `element` with the raw text of each top-level value in `text`, a comma-separated
// sequence of JSON values.
void for_each_element(std::string_view text, const std::function<void(std::string_view)>& element)
{
    // Commas inside nested arrays, objects or strings do not separate elements: in `{"a":[1,2]},3`
    // only the comma before the 3 is at depth 0.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            element(trimmed(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // No comma follows the last element, so it is handed over here. A blank rest gives no call, so
    // blank text has no elements.
    if (const std::string_view last = trimmed(text.substr(start)); !last.empty())
        element(last);
}

// The element parsed, when its raw text can hold this address at all: an address is
// found as written, or behind an escape.
bool may_hold(std::string_view raw, const std::string& url)
{
    // A cheap filter before parsing: false rules the element out, true only means it must be
    // parsed. The address a/b can stand in the file as a\/b, which a plain search misses, so any
    // backslash counts as a possible match.
    return raw.find(url) != std::string_view::npos || raw.find('\\') != std::string_view::npos;
}

// A missing key and a value that is not a string both read as empty text.
std::string text_of(const AppConfig& entry, const char* key)
{
    if (!entry.is_object())
        return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_url(const AppConfig& entry, const std::string& url)
{
    if (!entry.is_object())
        return false;
    const auto it = entry.find("url");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == url;
}

// Reads a list's elements without building them: checks the JSON and gathers the "url"
// of each element that is an object.
class UrlCollector : public nlohmann::json_sax<AppConfig> {
public:
    // With a null `urls` the pass checks the syntax only, as for the history.
    explicit UrlCollector(std::unordered_set<std::string>* urls)
        : urls_(urls)
    {
    }
    std::string error;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& s) override
    {
        // Depth 2 is directly inside a list element. A "url" in a deeper object is not the
        // favourite's own address and is not gathered.
        if (url_key_ && depth_ == 2 && urls_)
            urls_->insert(s);
        return value();
    }
    bool start_object(std::size_t) override
    {
        ++depth_;
        return value();
    }
    bool key(string_t& k) override
    {
        url_key_ = depth_ == 2 && k == "url";
        return true;
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override
    {
        ++depth_;
        return value();
    }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        // Returning false stops the parse, so `error` keeps the first problem found.
        error = e.what();
        return false;
    }

private:
    bool value()
    {
        // Each value uses up the key before it. For "url": ["x"] the array start clears the flag,
        // so "x" is not taken as an address.
        url_key_ = false;
        return true;
    }
    std::unordered_set<std::string>* urls_;
    // 1 inside the brackets added by check_list, 2 inside an element.
    int depth_ = 0;
    bool url_key_ = false;
};

// An empty overflow passes before its text, a null pointer then, is touched. `error` is written
// only on failure.
bool check_list(const Overflow& list, std::unordered_set<std::string>* urls, std::string* error)
{
    if (list.empty())
        return true;
    // The overflow is a bare sequence of values, which is not a JSON document; the added brackets
    // make it one array.
    std::string wrapped;
    wrapped.reserve(list.text->size() + 2);
    wrapped += '[';
    wrapped += *list.text;
    wrapped += ']';
    UrlCollector reader(urls);
    if (AppConfig::sax_parse(wrapped, &reader))
        return true;
    *error = reader.error;
    return false;
}

void append_indented(std::string& out, const std::string& text, std::string_view indent)
{
    std::size_t from = 0;
    // A dump escapes line breaks inside strings, so each newline found here is layout and
    // indenting after it cannot alter a value.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        out.append(text, from, at + 1 - from);
        out += indent;
        from = at + 1;
    }
    out.append(text, from, std::string::npos);
}

// Invalid UTF-8 is replaced when written; the default handler would throw and the save would fail.
std::string dumped(const AppConfig& value) { return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace); }

// A top-level list with its overflow: before the listed elements for the favourites,
// after them for the history (both keep the file's order).
void append_list(std::string& out, const AppConfig& listed, const Overflow& overflow, bool overflow_first)
{
    constexpr std::string_view kItem = "\n        ";
    // Callers pass only a non-empty overflow, since its text is dereferenced without a test. It
    // goes in as one item because it already holds the commas between its own elements.
    out += '[';
    bool first = true;
    const auto separate = [&] {
        out += first ? "" : ",";
        out += kItem;
        first = false;
    };
    if (overflow_first) {
        separate();
        out += *overflow.text;
    }
    for (const AppConfig& entry : listed) {
        separate();
        append_indented(out, dumped(entry), "        ");
    }
    if (!overflow_first) {
        separate();
        out += *overflow.text;
    }
    out += "\n    ]";
}

}  // namespace

SplitDocument split_document(const QByteArray& data)
{
    const std::string_view bytes(data.constData(), std::size_t(data.size()));
    std::array<ListScan, 2> lists;  // favourites, history
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    bool sure = true;
    std::size_t string_start = 0;
    std::string_view last_string;  // the last string closed at the top level
    int pending = -1;              // the list whose value comes next
    int active = -1;               // the list whose brackets are open
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
                if (depth == 1)
                    last_string = bytes.substr(string_start + 1, i - string_start - 1);
            }
            // Brackets, commas and colons inside a string are text, not structure.
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            string_start = i;
            if (depth == 1)
                pending = -1;
            break;
        case ':':
            if (depth == 1) {
                if (last_string.find('\\') != std::string_view::npos)
                    sure = false;  // an escaped key may name a list in another spelling
                // Only a string followed by a colon at depth 1 is a key, so a value that reads
                // "history" does not select a list.
                pending = last_string == "favorites" ? 0 : last_string == "history" ? 1 : -1;
                if (pending >= 0)
                    ++lists[std::size_t(pending)].keys;
            }
            break;
        case '[':
        case '{':
            // The test comes before anything is parsed, so too deep a document never reaches the
            // recursive code. Level 100 passes, level 101 throws.
            if (++depth > kMaxDepth)
                throw std::runtime_error("the document is nested more than 100 levels deep");
            // Only the first list under a key is recorded. A repeated key raises `keys` to 2, and
            // the list is then not cut.
            if (depth == 2 && c == '[' && pending >= 0 && lists[std::size_t(pending)].keys == 1) {
                active = pending;
                lists[std::size_t(active)].open = i;
            }
            if (depth == 2)
                pending = -1;
            break;
        case ']':
        case '}':
            if (depth == 2 && active >= 0 && c == ']') {
                lists[std::size_t(active)].close = i;
                lists[std::size_t(active)].closed = true;
                active = -1;
            }
            --depth;
            break;
        case ',':
            // At depth 2 with a list open, a comma stands between two of its elements; commas
            // within an element are deeper.
            if (depth == 2 && active >= 0)
                lists[std::size_t(active)].commas.push_back(i);
            else if (depth == 1)
                pending = -1;
            break;
        default:
            break;
        }
    }
    SplitDocument result;
    if (!sure || in_string || depth != 0)
        return result;

    // Byte ranges left out of the listed document, in file order.
    std::vector<std::pair<std::size_t, std::size_t>> cut;
    const ListScan& favourites = lists[0];
    if (favourites.closed && favourites.keys == 1) {
        const std::size_t n = favourites.count(bytes);
        if (n > kListedFavourites) {
            // With 10003 favourites the index is 10003 - 10000 - 1 = 2, the third comma: three
            // elements before it overflow and the last 10000 stay listed.
            const std::size_t comma = favourites.commas[n - kListedFavourites - 1];
            result.favourites.text =
                std::make_shared<const std::string>(trimmed(bytes.substr(favourites.open + 1, comma - favourites.open - 1)));
            result.favourites.count = n - kListedFavourites;
            // The comma is cut too, or the listed array would begin with one.
            cut.emplace_back(favourites.open + 1, comma + 1);
        }
    }
    const ListScan& history = lists[1];
    if (history.closed && history.keys == 1) {
        const std::size_t n = history.count(bytes);
        if (n > kListedHistory) {
            // With 1003 history entries this is commas[999], the one after the 1000th entry; the
            // three entries behind it overflow.
            const std::size_t comma = history.commas[kListedHistory - 1];
            result.history.text = std::make_shared<const std::string>(trimmed(bytes.substr(comma + 1, history.close - comma - 1)));
            result.history.count = n - kListedHistory;
            // The cut starts at the comma and stops before the bracket, so the shortened list
            // still closes properly.
            cut.emplace_back(comma, history.close);
        }
    }
    if (cut.empty())
        return result;
    // The history may stand before the favourites in the file, and the loop below copies the kept
    // pieces from front to back.
    std::sort(cut.begin(), cut.end());
    std::size_t kept_from = 0;
    for (const auto& [from, to] : cut) {
        result.listed.append(bytes.substr(kept_from, from - kept_from));
        kept_from = to;
    }
    result.listed.append(bytes.substr(kept_from));
    result.split = true;
    return result;
}

std::future<OverflowCheck> start_overflow_check(const QByteArray& file_bytes, const Overflow& favourites,
                                                const Overflow& history)
{
    // The copies are cheap: QByteArray shares its data and each Overflow shares its text. Holding
    // them keeps both alive until the check has run.
    auto work = [bytes = file_bytes, favourites, history]() {
        OverflowCheck result;
        app::lower_thread_priority();
        // Out of memory here leaves the overflow unchecked but kept: it is written back as read.
        app::run_guarded("Reading the older favourites and history of config.json", [&] {
            // Addresses are gathered for the favourites only. If they are damaged the history is
            // not checked, so `error` tells of the first failing list.
            result.ok = check_list(favourites, &result.favourite_urls, &result.error)
                        && check_list(history, nullptr, &result.error);
        });
        if (!result.ok)
            result.damaged = bytes;
        return result;
    };
    try {
        // `work` is passed as a copy, so it is still whole for the second attempt when no thread
        // can be started.
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        // No thread to be had: the check runs when its answer is first needed.
        return std::async(std::launch::deferred, work);
    }
}

bool overflow_has_favourite(const Overflow& favourites, const std::string& name, const std::string& url)
{
    if (favourites.empty())
        return false;
    bool found = false;
    for_each_element(*favourites.text, [&](std::string_view raw) {
        // The walk cannot be stopped early; once a match is found the remaining elements are
        // passed over without parsing.
        if (found || !may_hold(raw, url))
            return;
        // Without exceptions, invalid text gives a discarded value, which is not an object and so
        // matches no address.
        const AppConfig entry = AppConfig::parse(raw, nullptr, false);
        // An entry without a name matches an empty `name`.
        found = has_url(entry, url) && text_of(entry, "name") == name;
    });
    return found;
}

// Every element with the address goes, duplicates included, and the others keep their raw text and
// order. The given Overflow stays unchanged, as others may share its text.
Overflow overflow_without(const Overflow& favourites, const std::string& url)
{
    if (favourites.empty())
        return favourites;
    std::string kept;
    kept.reserve(favourites.text->size());
    std::size_t count = 0;
    for_each_element(*favourites.text, [&](std::string_view raw) {
        if (may_hold(raw, url) && has_url(AppConfig::parse(raw, nullptr, false), url))
            return;
        // The same line break and indent as append_list puts between items.
        if (count++ > 0)
            kept += ",\n        ";
        kept += raw;
    });
    Overflow result;
    // With nothing left the count is 0 and the text stays null, which is what empty() stands for.
    result.count = count;
    if (count > 0)
        result.text = std::make_shared<const std::string>(std::move(kept));
    return result;
}

std::string dump_document(const AppConfig& doc, const Overflow& favourites, const Overflow& history)
{
    // Without overflow the plain dump is enough. The code below builds the same indent-4 layout by
    // hand.
    if (!doc.is_object() || (favourites.empty() && history.empty()))
        return dumped(doc);
    std::string out;
    out.reserve((favourites.empty() ? 0 : favourites.text->size()) + (history.empty() ? 0 : history.text->size())
                + 4096);
    out += '{';
    bool first = true;
    const auto put_key = [&](const std::string& key) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        // Dumping the key as a JSON string gives it its quotes and escapes.
        out += AppConfig(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ": ";
    };
    bool favourites_written = favourites.empty();
    bool history_written = history.empty();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        put_key(it.key());
        if (it.key() == "favorites" && !favourites.empty() && it->is_array()) {
            append_list(out, *it, favourites, true);
            favourites_written = true;
        } else if (it.key() == "history" && !history.empty() && it->is_array()) {
            append_list(out, *it, history, false);
            history_written = true;
        } else {
            // A list key whose value is not an array is also written here as it stands; the
            // contains() tests below then keep that key from appearing twice.
            append_indented(out, dumped(*it), "    ");
        }
    }
    // A list taken out of the document keeps its overflow all the same.
    if (!favourites_written && !doc.contains("favorites")) {
        put_key("favorites");
        append_list(out, AppConfig::array(), favourites, true);
    }
    if (!history_written && !doc.contains("history")) {
        put_key("history");
        append_list(out, AppConfig::array(), history, false);
    }
    out += "\n}";
    return out;
}

}  // namespace config_manager::detail
