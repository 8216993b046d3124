/*
 * Recognises an Xtream account in an address, builds the addresses for its server and turns the
 * server's JSON answers into channel records. detect_account yields the Account that the address
 * builders take. The category answer is needed before the stream answer, because map_streams looks
 * up each stream's group in the map from map_categories. Streams pass through StreamListReader,
 * which receives parse events and appends finished records straight to the result. Bad input is
 * reported as text in a result's `error`; no request is sent from here, and no state is kept
 * between calls.
 */
#include "playlists/xtream.h"
#include "playlists/xtream_json.h"

#include <QUrl>
#include <QUrlQuery>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <string_view>

namespace xtream {

namespace {

using json = nlohmann::json;

const QString kUnknownChannel = QStringLiteral("Unknown Channel");

// A stream without a usable id (missing, null, zero, empty) is skipped.
std::optional<QString> usable_stream_id(const json& v)
{
    // Integers and floating-point numbers are both read as double, so 0 and 0.0 alike count as no
    // id.
    if (v.is_number() && v.get<double>() == 0.0)
        return std::nullopt;
    std::optional<QString> id = text_form(v);
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

QString field_or(const json& element, const char* key, const QString& fallback)
{
    return text_form(member(element, key)).value_or(fallback);
}

std::optional<QString> query_value(QString query, const QString& key)
{
    // Form encoding: "+" stands for a space, which QUrlQuery would keep.
    query.replace(u'+', QLatin1String("%20"));
    const QUrlQuery items(query);
    // A real plus sign is written "%2B" and survives the replacement above: "a+b%2Bc" is read as
    // "a b+c". The search also goes on past a blank value, so "username=&username=bob" gives
    // "bob".
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded)) {
        if (name == key && !value.isEmpty())  // blank values count as absent
            return value;
    }
    return std::nullopt;
}

// A path segment that names a file ("tv.m3u", "index.m3u8", "list.txt"): the address is a
// playlist on a web server, not "/{user}/{password}".
bool names_a_file(const QString& segment)
{
    static const QStringList extensions = {
        QStringLiteral("m3u"), QStringLiteral("m3u8"), QStringLiteral("txt"),  QStringLiteral("xml"),
        QStringLiteral("gz"),  QStringLiteral("json"), QStringLiteral("php"),  QStringLiteral("pls"),
        QStringLiteral("xspf"), QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("asp"),
        QStringLiteral("aspx"), QStringLiteral("cgi"), QStringLiteral("ts"),   QStringLiteral("mp4"),
        QStringLiteral("mkv"), QStringLiteral("zip"),  QStringLiteral("csv"),  QStringLiteral("conf"),
    };
    const qsizetype dot = segment.lastIndexOf(u'.');
    // Only the last extension counts, so "guide.xml.gz" is judged by "gz". A name that starts with
    // its only dot, such as ".m3u", is no file name here, and neither is a password like "a.b1",
    // whose ending is not in the list.
    return dot > 0 && extensions.contains(segment.mid(dot + 1), Qt::CaseInsensitive);
}

}  // namespace

bool looks_like_file_name(const QString& value)
{
    // Trimmed as detect_account trims its path segments, so both judge the same text.
    return names_a_file(value.trimmed());
}

Detection detect_account(const QString& url)
{
    Detection result;
    const qsizetype scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end <= 0)
        return result;
    const QString scheme = url.left(scheme_end);
    const QString rest = url.mid(scheme_end + 3);

    // The authority ends at whichever of the three characters comes first, or at the end of the
    // text: "h:8080?username=a" gives "h:8080".
    qsizetype authority_end = rest.size();
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype i = rest.indexOf(c);
        if (i >= 0 && i < authority_end)
            authority_end = i;
    }
    const QString authority = rest.left(authority_end);
    if (authority.contains(u'[') != authority.contains(u']')) {
        result.error = QStringLiteral("Invalid IPv6 URL");
        return result;
    }

    // The fragment is cut before the "?" is looked for, so a "?" behind "#" does not start a
    // query.
    QString after = rest.mid(authority_end);
    if (const qsizetype hash = after.indexOf(u'#'); hash >= 0)
        after.truncate(hash);
    const qsizetype q = after.indexOf(u'?');
    const QString path = q >= 0 ? after.left(q) : after;
    const QString query = q >= 0 ? after.mid(q + 1) : QString();

    QString user = query_value(query, QStringLiteral("username")).value_or(QString());
    QString pass = query_value(query, QStringLiteral("password")).value_or(QString());
    // One missing value is enough to try the path, which then replaces both. A user from the query
    // is thus never paired with a password from the path.
    if (user.isEmpty() || pass.isEmpty()) {
        QStringList segments;
        // Empty and blank segments are dropped, so "/bob//pw/" still counts as two.
        for (const QString& s : path.split(u'/')) {
            const QString t = s.trimmed();
            if (!t.isEmpty())
                segments.append(t);
        }
        if (segments.size() == 2 && !names_a_file(segments[1])) {
            user = segments[0];
            pass = segments[1];
        } else if (segments.size() == 3 && segments[0] == QLatin1String("get.php")) {
            user = segments[1];
            pass = segments[2];
        }
    }
    if (user.isEmpty() || pass.isEmpty())
        return result;
    // The host holds scheme and authority without a trailing slash, because the address builders
    // append "/..." directly.
    result.account = Account{scheme + QStringLiteral("://") + authority, user, pass};
    return result;
}

QString encode_query_value(const QString& value)
{
    // Everything outside the unreserved characters: a password "a&b" must not end the
    // value at "&", and quotes or angle brackets never stand raw in an address.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString encode_path_segment(const QString& value)
{
    // A "/" inside a value is encoded as well: "a/b" becomes "a%2Fb" and stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString category_url(const Account& a)
{
    // The three values go into a single arg call, which replaces the markers in one pass. With
    // chained calls, the "%20" of an encoded space could be taken for a marker by the next call.
    return QStringLiteral("%1/player_api.php?username=%2&password=%3&action=get_live_categories")
        .arg(a.host, encode_query_value(a.username), encode_query_value(a.password));
}

QString streams_url(const Account& a)
{
    return QStringLiteral("%1/player_api.php?username=%2&password=%3&action=get_live_streams")
        .arg(a.host, encode_query_value(a.username), encode_query_value(a.password));
}

QString account_info_url(const Account& a)
{
    return a.host + QStringLiteral("/player_api.php?username=") + encode_query_value(a.username)
        + QStringLiteral("&password=") + encode_query_value(a.password);
}

// Fills in account and stream but leaves the time placeholders as literal text. For stream "42"
// the result ends in "/{duration:60}/{Y}-{m}-{d}:{H}-{M}/42.ts".
QString timeshift_template(const Account& a, const QString& stream_id)
{
    // Encoded segments hold no braces, so nothing of the account reads as a placeholder.
    return a.host + QStringLiteral("/timeshift/") + encode_path_segment(a.username) + u'/'
        + encode_path_segment(a.password) + QStringLiteral("/{duration:60}/{Y}-{m}-{d}:{H}-{M}/")
        + encode_path_segment(stream_id) + QStringLiteral(".ts");
}

QString server_time_zone(const QByteArray& bytes)
{
    // The last argument turns parse exceptions off: broken bytes give a discarded value instead of
    // a throw.
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    const json& zone = member(member(doc, "server_info"), "timezone");
    // get_ref throws when the type does not match, so this check has to come before it.
    if (!zone.is_string())
        return {};
    return from_std(zone.get_ref<const std::string&>()).trimmed();
}

QString stream_url(const Account& a, const QString& stream_id)
{
    return a.host + QStringLiteral("/live/") + encode_path_segment(a.username) + u'/'
           + encode_path_segment(a.password) + u'/' + encode_path_segment(stream_id) + QStringLiteral(".ts");
}

QString guide_url(const Account& a)
{
    return QStringLiteral("%1/xmltv.php?username=%2&password=%3")
        .arg(a.host, encode_query_value(a.username), encode_query_value(a.password));
}

CategoryResult map_categories(const QByteArray& bytes)
{
    CategoryResult result;
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded()) {
        result.error = QStringLiteral("Invalid JSON in category list");
        return result;
    }
    // Valid JSON of another shape counts as a list without categories, not as an error.
    if (!doc.is_array())
        return result;
    for (const json& element : doc) {
        // Categories read before the bad entry stay in the result beside the error.
        if (!element.is_object()) {
            result.error = QStringLiteral("Category entry is not an object");
            return result;
        }
        // Ids pass through text_form here and in finish_element, so the two answers are matched as
        // text.
        const std::optional<QString> id = text_form(member(element, "category_id"));
        if (!id)
            continue;
        result.categories.insert(*id, field_or(element, "category_name", kDefaultGroup));
    }
    return result;
}

namespace {

// Reads the stream list as a stream of parse events and keeps only the five fields used
// per element: a 50,000-stream answer never exists as a document tree in memory.
// Missing fields, nulls, objects and arrays all read as null, which every field treats
// alike (no id, default text). A repeated key takes its last value, as a document would.
class StreamListReader : public nlohmann::json_sax<json> {
public:
    // The values from kStreamId to kArchiveDays index fields_, and kFieldCount sizes it. kOther
    // lies outside the array, so key_ must be compared with it before each use as an index.
    enum Field { kStreamId, kName, kIcon, kCategory, kEpgId, kArchive, kArchiveDays, kFieldCount, kOther = -1 };

    StreamListReader(const Account& account, const CategoryMap& categories, StreamResult* result)
        : account_(account), categories_(categories), result_(result)
    {
    }

    // Tells a wrong element from broken JSON: sax_parse returns false for both, so map_streams
    // looks at this flag first.
    bool not_an_object = false;

    bool null() override { return scalar(json()); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    // The parser passes its text by non-const reference, so it can be moved out instead of copied.
    bool string(string_t& v) override { return scalar(json(std::move(v))); }
    bool binary(binary_t&) override { return scalar(json()); }

    bool start_object(std::size_t) override
    {
        // A new element begins. The fields are cleared because they are reused: a stream without a
        // name would otherwise take the name of the one before it.
        if (depth_ == 1 && in_array_) {
            for (json& f : fields_)
                f = nullptr;
            key_ = kOther;
        } else if (depth_ == 2 && in_array_ && key_ != kOther) {
            fields_[key_] = nullptr;  // an object as a field value
        }
        ++depth_;
        return true;
    }

    bool end_object() override
    {
        --depth_;
        // Depth 1 after the decrement means that an element itself was closed, not an object
        // nested in one of its fields.
        if (depth_ == 1 && in_array_)
            finish_element();
        return true;
    }

    bool start_array(std::size_t) override
    {
        // Only an outermost array sets the flag. With any other outermost value the events pass
        // without effect, and map_streams returns an empty list without an error.
        if (depth_ == 0) {
            in_array_ = true;
        } else if (depth_ == 1 && in_array_) {
            return element_is_not_an_object();
        } else if (depth_ == 2 && in_array_ && key_ != kOther) {
            fields_[key_] = nullptr;
        }
        ++depth_;
        return true;
    }

    bool end_array() override
    {
        --depth_;
        return true;
    }

    bool key(string_t& k) override
    {
        // Keys of nested objects arrive at depth 3 or more and are ignored, so a "name" in there
        // does not replace the stream's own.
        if (depth_ == 2 && in_array_)
            key_ = field_of(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        // Stops the parse and makes sax_parse return false, which map_streams turns into its error
        // text.
        return false;
    }

private:
    static Field field_of(const std::string& k)
    {
        if (k == "stream_id")
            return kStreamId;
        if (k == "name")
            return kName;
        if (k == "stream_icon")
            return kIcon;
        if (k == "category_id")
            return kCategory;
        if (k == "epg_channel_id")
            return kEpgId;
        if (k == "tv_archive")
            return kArchive;
        if (k == "tv_archive_duration")
            return kArchiveDays;
        return kOther;
    }

    bool scalar(json&& v)
    {
        // A plain value directly in the outer array is an element of the wrong type. Values deeper
        // than an element's own fields fall through both tests and are ignored.
        if (depth_ == 1 && in_array_)
            return element_is_not_an_object();
        if (depth_ == 2 && in_array_ && key_ != kOther)
            fields_[key_] = std::move(v);
        return true;
    }

    bool element_is_not_an_object()
    {
        not_an_object = true;
        return false;  // ends the parse
    }

    void finish_element()
    {
        // Without an id no stream address can be built, so the element is left out and the parse
        // goes on.
        const std::optional<QString> id = usable_stream_id(fields_[kStreamId]);
        if (!id)
            return;
        ChannelRecord rec;
        rec.name = text_form(fields_[kName]).value_or(kUnknownChannel);
        rec.url = stream_url(account_, *id);
        rec.logo = text_form(fields_[kIcon]).value_or(QString());
        rec.group = kDefaultGroup;
        if (const std::optional<QString> key = text_form(fields_[kCategory])) {
            // A category id missing from the map leaves the stream in the default group.
            if (const auto hit = categories_.constFind(*key); hit != categories_.constEnd())
                rec.group = *hit;
        }
        rec.tvg_id = text_form(fields_[kEpgId]).value_or(QString());
        // Servers write both as numbers or as texts ("1", "7").
        const int archive = text_form(fields_[kArchive]).value_or(QString()).toInt();
        const int days = text_form(fields_[kArchiveDays]).value_or(QString()).toInt();
        // toInt gives 0 for a missing or non-numeric value, so either one turns catch-up off. An
        // archive of "1" with a duration of "7" gives seven days.
        if (archive > 0 && days > 0) {
            // From here to the end of the block `archive` means the stream's details and hides the
            // number of the same name.
            StreamDetails& archive = rec.edit_details();
            archive.catchup_type = QStringLiteral("xc");
            archive.catchup_source = timeshift_template(account_, *id);
            archive.catchup_days = days;  // in UTC until the server names its zone
        }
        result_->channels.append(std::move(rec));
    }

    // Borrowed, like the two members below: map_streams owns or receives all three, and they
    // outlive the reader.
    const Account& account_;
    const CategoryMap& categories_;
    StreamResult* result_;
    json fields_[kFieldCount];
    int key_ = kOther;
    // Number of open containers: 0 outside, 1 in the outer array, 2 in an element, 3 or more
    // inside a field's value. The start events test it before counting up, the end events after
    // counting down.
    int depth_ = 0;
    bool in_array_ = false;  // the answer is an array (depth 1 holds its elements)
};

}  // namespace

StreamResult map_streams(const QByteArray& bytes, const Account& account, const CategoryMap& categories)
{
    StreamResult result;
    // Every record has a "stream_id" key: counting them sizes the list once.
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    qsizetype ids = 0;
    // The step of 11 is the length of the key with its quotes. The count only reserves room: a
    // nested key or a skipped stream makes it too high, which does not change the result.
    for (size_t pos = text.find("\"stream_id\""); pos != std::string_view::npos; pos = text.find("\"stream_id\"", pos + 11))
        ++ids;
    result.channels.reserve(ids);
    StreamListReader reader(account, categories, &result);
    const bool parsed = json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    if (reader.not_an_object) {
        result.error = QStringLiteral("Live stream entry is not an object");
        // Records finished before the stop are already in the list. Clearing them keeps a partial
        // list from being returned along with the error.
        result.channels.clear();
    } else if (!parsed) {
        result.error = QStringLiteral("Invalid JSON in live stream list");
        result.channels.clear();
    }
    return result;
}

}  // namespace xtream
