#include "playlists/xtream.h"

#include <QLocale>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>

namespace xtream {

namespace {

using json = nlohmann::json;

const QString kDefault = QStringLiteral("Default");
const QString kUnknownChannel = QStringLiteral("Unknown Channel");

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Text form of a scalar: a text as it is, a number by its decimal digits. Null, booleans,
// objects and arrays have none.
std::optional<QString> text_form(const json& v)
{
    switch (v.type()) {
    case json::value_t::string:
        return from_std(v.get_ref<const std::string&>());
    case json::value_t::number_integer:
        return QString::number(v.get<std::int64_t>());
    case json::value_t::number_unsigned:
        return QString::number(v.get<std::uint64_t>());
    case json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

// A stream without a usable id (missing, null, zero, empty) is skipped.
std::optional<QString> stream_id_of(const json& element)
{
    const auto it = element.find("stream_id");
    if (it == element.end())
        return std::nullopt;
    const json& v = *it;
    if (v.is_number() && v.get<double>() == 0.0)
        return std::nullopt;
    std::optional<QString> id = text_form(v);
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

QString field_or(const json& element, const char* key, const QString& fallback)
{
    const auto it = element.find(key);
    if (it == element.end())
        return fallback;
    return text_form(*it).value_or(fallback);
}

std::optional<QString> query_value(const QString& query, const QString& key)
{
    const QStringList pairs = query.split(u'&');
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            continue;
        auto decode = [](QString part) {
            part.replace(u'+', u' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
        };
        const QString value = decode(pair.mid(eq + 1));
        if (value.isEmpty())
            continue;  // blank values count as absent
        if (decode(pair.left(eq)) == key)
            return value;
    }
    return std::nullopt;
}

}  // namespace

Detection detect_account(const QString& url)
{
    Detection result;
    const qsizetype scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end <= 0)
        return result;
    const QString scheme = url.left(scheme_end);
    const QString rest = url.mid(scheme_end + 3);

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

    QString after = rest.mid(authority_end);
    if (const qsizetype hash = after.indexOf(u'#'); hash >= 0)
        after.truncate(hash);
    const qsizetype q = after.indexOf(u'?');
    const QString path = q >= 0 ? after.left(q) : after;
    const QString query = q >= 0 ? after.mid(q + 1) : QString();

    QString user = query_value(query, QStringLiteral("username")).value_or(QString());
    QString pass = query_value(query, QStringLiteral("password")).value_or(QString());
    if (user.isEmpty() || pass.isEmpty()) {
        QStringList segments;
        for (const QString& s : path.split(u'/')) {
            const QString t = s.trimmed();
            if (!t.isEmpty())
                segments.append(t);
        }
        if (segments.size() == 2) {
            user = segments[0];
            pass = segments[1];
        } else if (segments.size() == 3 && segments[0] == QLatin1String("get.php")) {
            user = segments[1];
            pass = segments[2];
        }
    }
    if (user.isEmpty() || pass.isEmpty())
        return result;
    result.account = Account{scheme + QStringLiteral("://") + authority, user, pass};
    return result;
}

QString category_url(const Account& a)
{
    return QStringLiteral("%1/player_api.php?username=%2&password=%3&action=get_live_categories")
        .arg(a.host, a.username, a.password);
}

QString streams_url(const Account& a)
{
    return QStringLiteral("%1/player_api.php?username=%2&password=%3&action=get_live_streams")
        .arg(a.host, a.username, a.password);
}

QString stream_url(const Account& a, const QString& stream_id)
{
    return a.host + QStringLiteral("/live/") + a.username + u'/' + a.password + u'/' + stream_id
           + QStringLiteral(".ts");
}

QString guide_url(const Account& a)
{
    return QStringLiteral("%1/xmltv.php?username=%2&password=%3").arg(a.host, a.username, a.password);
}

CategoryResult map_categories(const QByteArray& bytes)
{
    CategoryResult result;
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded()) {
        result.error = QStringLiteral("Invalid JSON in category list");
        return result;
    }
    if (!doc.is_array())
        return result;
    for (const json& element : doc) {
        if (!element.is_object()) {
            result.error = QStringLiteral("Category entry is not an object");
            return result;
        }
        const auto id_it = element.find("category_id");
        if (id_it == element.end())
            continue;
        const std::optional<QString> id = text_form(*id_it);
        if (!id)
            continue;
        result.categories.insert(*id, field_or(element, "category_name", kDefault));
    }
    return result;
}

StreamResult map_streams(const QByteArray& bytes, const Account& account, const CategoryMap& categories)
{
    StreamResult result;
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (doc.is_discarded()) {
        result.error = QStringLiteral("Invalid JSON in live stream list");
        return result;
    }
    if (!doc.is_array())
        return result;
    result.channels.reserve(qsizetype(doc.size()));
    for (const json& element : doc) {
        if (!element.is_object()) {
            result.error = QStringLiteral("Live stream entry is not an object");
            result.channels.clear();
            return result;
        }
        const std::optional<QString> id = stream_id_of(element);
        if (!id)
            continue;
        ChannelRecord rec;
        rec.name = field_or(element, "name", kUnknownChannel);
        rec.url = stream_url(account, *id);
        rec.logo = field_or(element, "stream_icon", QString());
        rec.group = kDefault;
        if (const auto cat = element.find("category_id"); cat != element.end()) {
            if (const std::optional<QString> key = text_form(*cat)) {
                if (const auto hit = categories.constFind(*key); hit != categories.constEnd())
                    rec.group = *hit;
            }
        }
        rec.tvg_id = field_or(element, "epg_channel_id", QString());
        result.channels.append(std::move(rec));
    }
    return result;
}

}  // namespace xtream
