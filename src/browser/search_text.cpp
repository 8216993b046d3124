#include "browser/search_text.h"

#include <string_view>

namespace browser {
namespace {

constexpr std::array<std::pair<char16_t, char16_t>, 67> build_map()
{
    struct Group {
        char16_t base;
        std::u16string_view letters;
    };
    constexpr Group groups[] = {
        {u'a', u"àáảãạăằắẳẵặâầấẩẫậ"},
        {u'e', u"èéẻẽẹêềếểễệ"},
        {u'i', u"ìíỉĩị"},
        {u'o', u"òóỏõọôồốổỗộơờớởỡợ"},
        {u'u', u"ùúủũụưừứửữự"},
        {u'y', u"ỳýỷỹỵ"},
        {u'd', u"đ"},
    };
    std::array<std::pair<char16_t, char16_t>, 67> map{};
    std::size_t n = 0;
    for (const Group& g : groups)
        for (char16_t c : g.letters)
            map.at(n++) = {c, g.base};  // at(): a miscounted table fails to compile
    return map;
}

// Every folded letter lies below U+1F00, so a flat table over that range answers in one step.
constexpr char16_t kTableEnd = 0x1F00;

struct FoldTable {
    std::array<char16_t, kTableEnd> to{};
    FoldTable()
    {
        for (const auto& [from, base] : _SEARCH_TRANS_MAP)
            to[from] = base;
    }
};

const FoldTable& fold_table()
{
    static const FoldTable table;
    return table;
}

}  // namespace

const std::array<std::pair<char16_t, char16_t>, 67> _SEARCH_TRANS_MAP = build_map();

QString clean_search_string(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString out = text.toLower();
    const FoldTable& table = fold_table();
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0xC0 && c < kTableEnd) {
            if (const char16_t base = table.to[c])
                p[i] = base;
        }
    }
    return out;
}

}  // namespace browser
