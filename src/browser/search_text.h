#pragma once

#include <QString>

#include <array>
#include <utility>

namespace browser {

// The 67 precomposed lower-case Vietnamese letters and the base letter each folds to.
extern const std::array<std::pair<char16_t, char16_t>, 67> _SEARCH_TRANS_MAP;

// Search form of a text: lower case, precomposed Vietnamese letters folded to their base
// letter. Letters written with combining marks are left as they are.
QString clean_search_string(const QString& text);

}  // namespace browser
