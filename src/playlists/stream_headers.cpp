/*
 * Carries the HTTP headers a playlist names from its text to the requests that need them.
 * split_suffix and parse_exthttp turn text into a HeaderList without judging the values; apply is
 * the filter that decides what enters a channel record. request_headers reads a record back as one
 * list, gather_channels indexes these lists by address and by origin, and remember publishes the
 * index for headers_for to search. A published index is not changed any more, only replaced, so
 * the mutex has to guard just the pointer to it.
 */
#include "playlists/stream_headers.h"

#include "app/background.h"
#include "app/console.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QUrl>

#include <memory>

namespace stream_headers {

namespace {

bool same_name(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString canonical_name(const QString& name)
{
    // Both spellings end up under one key, so "Referrer" set after "Referer" replaces the value
    // instead of adding a second item.
    if (same_name(name, u"referrer"))
        return QStringLiteral("Referer");
    return name;
}

// Headers that frame the request or belong to one connection: the HTTP layer writes them
// itself, and a value from a playlist would desynchronise or redirect the request.
bool is_reserved_name(QStringView name)
{
    static constexpr QStringView kReserved[] = {
        u"host", u"content-length", u"transfer-encoding", u"expect", u"connection", u"keep-alive",
        u"proxy-connection", u"proxy-authenticate", u"proxy-authorization", u"te", u"trailer", u"upgrade",
    };
    for (const QStringView reserved : kReserved) {
        if (same_name(name, reserved))
            return true;
    }
    return false;
}

// Guards the pointer only: the index behind it is const and may be searched after the lock is
// released.
QMutex g_remembered_lock;
std::shared_ptr<const Remembered> g_remembered;

}  // namespace

struct Remembered {
    QHash<QString, HeaderList> by_url;
    // Keyed by origin_of; the first channel with headers on an origin keeps the entry, while in
    // by_url the last channel with an address wins.
    QHash<QString, HeaderList> by_origin;
};

bool is_safe_value(QStringView value)
{
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return false;
    }
    return true;
}

bool is_token(QStringView name)
{
    // The loop below finds no fault in an empty name, so it is refused here.
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && !QStringView(u"!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

void HeaderSet::set(const QString& name, const QString& value)
{
    const QString key = canonical_name(name);
    // Replacing in place keeps the position of the first naming and works on a full list too; only
    // a new name can be dropped.
    for (auto& item : items_) {
        if (same_name(item.first, key)) {
            item.second = value;
            return;
        }
    }
    // Bounded, so that each set costs at most kMaxHeaders comparisons.
    if (items_.size() < kMaxHeaders)
        items_.append({key, value});
    else
        dropped_ = true;
}

void HeaderSet::merge(const HeaderList& headers)
{
    for (const auto& [name, value] : headers)
        set(name, value);
}

QString split_suffix(const QString& address, HeaderList* headers)
{
    const qsizetype bar = address.indexOf(u'|');
    if (bar < 0)
        return address;
    // Collected apart from `headers`, so that an address without a header list leaves the caller's
    // list untouched, even when the first parts looked like headers.
    HeaderList found;
    const QStringView rest = QStringView(address).sliced(bar + 1);
    for (const QStringView part : rest.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first "=" separates: "Cookie=a=b" gives the name "Cookie" and the value "a=b".
        const qsizetype eq = part.indexOf(u'=');
        if (eq <= 0 || !is_token(part.first(eq)))
            return address;  // no header list: the bar belongs to the address
        // Decoding can turn "%0D%0A" into a real line break, which is why apply tests the decoded
        // value.
        const QByteArray raw = part.sliced(eq + 1).toUtf8();
        found.append({part.first(eq).toString(), QString::fromUtf8(QByteArray::fromPercentEncoding(raw))});
    }
    headers->append(found);
    return address.first(bar).trimmed();
}

HeaderList parse_exthttp(QByteArrayView json)
{
    // An over-long line is refused as a whole, before any of it is parsed.
    if (json.size() > kMaxLineBytes) {
        app::console_line(QStringLiteral("[!] Ignored an #EXTHTTP line of %1 bytes: longer than %2.")
                              .arg(json.size())
                              .arg(kMaxLineBytes));
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &error);
    HeaderList headers;
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return headers;
    const QJsonObject object = doc.object();
    // QJsonObject iterates in key order, not in the order of the line, so the limit keeps the
    // first names by key. Skipped values do not count towards it.
    for (auto it = object.begin(); it != object.end() && headers.size() < kMaxHeaders; ++it) {
        if (it.value().isString())
            headers.append({it.key(), it.value().toString()});
    }
    return headers;
}

void apply(ChannelRecord& channel, const HeaderList& headers)
{
    bool too_many = false;
    for (const auto& [name, value] : headers) {
        if (is_reserved_name(name)) {
            app::console_line(QStringLiteral("[!] Ignored HTTP header \"%1\" of channel \"%2\": the player sets it "
                                             "itself.")
                                  .arg(name, channel.name));
            continue;
        }
        // The size limit counts UTF-16 units of name and value together, not encoded bytes.
        if (!is_token(name) || !is_safe_value(value) || name.size() + value.size() > kMaxLineBytes) {
            // Only the name is printed: the value is what cannot be trusted on a line.
            app::console_line(QStringLiteral("[!] Dropped HTTP header \"%1\" of channel \"%2\": unusable name or "
                                             "control characters in its value.")
                                  .arg(is_safe_value(name) ? name : QStringLiteral("?"), channel.name));
            continue;
        }
        // User agent and referrer have fields of their own: they take no place in http_headers,
        // and a later value overwrites an earlier one.
        if (same_name(name, u"user-agent"))
            channel.edit_details().user_agent = value;
        else if (same_name(name, u"referer") || same_name(name, u"referrer"))
            channel.edit_details().referer = value;
        else {
            bool replaced = false;
            for (auto& item : channel.edit_details().http_headers) {
                if (same_name(item.first, name)) {
                    item.second = value;
                    replaced = true;
                }
            }
            if (replaced)
                continue;
            // Names already in the list were handled above, so a full list still accepts new
            // values for them.
            if (channel.details().http_headers.size() < kMaxHeaders)
                channel.edit_details().http_headers.append({name, value});
            else
                too_many = true;
        }
    }
    // Reported after the loop, so one call prints one line however many headers were left out.
    if (too_many)
        report_too_many(channel);
}

void report_too_many(const ChannelRecord& channel)
{
    app::console_line(QStringLiteral("[!] Channel \"%1\" names more than %2 HTTP headers; the rest are ignored.")
                          .arg(channel.name)
                          .arg(kMaxHeaders));
}

HeaderList request_headers(const ChannelRecord& channel)
{
    HeaderList out;
    const StreamDetails& details = channel.details();
    if (!details.user_agent.isEmpty())
        out.append({QStringLiteral("User-Agent"), details.user_agent});
    if (!details.referer.isEmpty())
        out.append({QStringLiteral("Referer"), details.referer});
    for (const auto& item : details.http_headers) {
        if (!item.second.isEmpty())
            out.append(item);
    }
    return out;
}

QString origin_of(const QString& url)
{
    const QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty())
        return {};
    return QStringLiteral("%1://%2:%3").arg(u.scheme().toLower(), u.host().toLower()).arg(u.port(-1));
}

void remember_channels(const ChannelList& channels)
{
    remember(gather_channels(channels));
}

std::shared_ptr<const Remembered> gather_channels(const ChannelList& channels)
{
    auto remembered = std::make_shared<Remembered>();
    for (const ChannelRecord& c : channels) {
        HeaderList headers = request_headers(c);
        // A channel without headers gets no by_url entry; a lookup of its address goes on to the
        // origin.
        if (headers.isEmpty())
            continue;
        const QString origin = origin_of(c.url);
        // The origin takes its copy first, because the list is moved away into by_url below.
        if (!origin.isEmpty() && !remembered->by_origin.contains(origin))
            remembered->by_origin.insert(origin, headers);
        remembered->by_url.insert(c.url, std::move(headers));
    }
    return remembered;
}

void remember(std::shared_ptr<const Remembered> gathered)
{
    // Receives the old index so that it outlives the lock: freeing a large one inside would hold
    // up every headers_for call.
    std::shared_ptr<const Remembered> old;
    {
        QMutexLocker lock(&g_remembered_lock);
        old = std::exchange(g_remembered, std::move(gathered));
    }
    app::release_in_background(std::move(old));
}

HeaderList headers_for(const QString& url)
{
    // This copy keeps the index alive during the search, even if remember swaps in another one
    // meanwhile.
    std::shared_ptr<const Remembered> remembered;
    {
        QMutexLocker lock(&g_remembered_lock);
        remembered = g_remembered;
    }
    if (!remembered)
        return {};
    if (const auto hit = remembered->by_url.constFind(url); hit != remembered->by_url.constEnd())
        return *hit;
    // An address without a host gives an empty origin, which gather_channels does not store, so
    // the result is an empty list.
    return remembered->by_origin.value(origin_of(url));
}

}  // namespace stream_headers
