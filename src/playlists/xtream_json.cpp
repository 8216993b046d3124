/*
 * Turns single JSON values into text and looks up object fields, giving an empty optional or a
 * null value where there is nothing usable, so calls can be chained without checking types first.
 */
#include "playlists/xtream_json.h"

#include <QLocale>

#include <cmath>

namespace xtream {

using json = nlohmann::json;

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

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
        // The finite check and the 1e15 bound keep the cast within qint64, so 1234.0 becomes
        // "1234"; 2.5 takes the line below.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

const json& member(const json& object, const char* key)
{
    // Static because callers get a reference to it.
    static const json null_value;
    if (!object.is_object())
        return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace xtream
