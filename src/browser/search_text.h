#pragma once

#include <QString>

#include <array>
#include <utility>

namespace browser {

// The 67 precomposed lower-case Vietnamese letters and the base letter each folds to.
extern const std::array<std::pair<char16_t, char16_t>, 67> _SEARCH_TRANS_MAP;

// Search form of a text: lower case, every letter with diacritics folded to its base
// letter in any script ("Ü" -> "u", "ç" -> "c", Vietnamese "đ" -> "d"), and combining marks
// dropped, so a name written with them reads like one written precomposed.
QString clean_search_string(const QString& text);

}  // namespace browser
