#pragma once

// Reading fields of Xtream Codes answers. Servers write the same field as a text, a
// number or null from one answer to the next; these readers take what is usable and
// never throw.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace xtream {

QString from_std(const std::string& s);

// Text form of a scalar: a text as it is, a number by its decimal digits. Null, booleans,
// objects and arrays have none.
std::optional<QString> text_form(const nlohmann::json& v);

// The value of `key` in `object`; null when `object` is no object or has no such key.
const nlohmann::json& member(const nlohmann::json& object, const char* key);

}  // namespace xtream
