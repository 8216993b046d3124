#include "browser/search_text.h"

#include <memory>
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

// Marker in the table for a combining mark: it is dropped from the search form.
constexpr char16_t kDrop = 0xFFFF;

// The search form of every character of the Basic Multilingual Plane, worked out once:
// lower case, and a letter whose canonical decomposition is a base letter followed by
// combining marks folds to that base letter ("Ü" -> "u", "ç" -> "c", "ё" -> "е"), as the
// guide's name matching folds them. Letters that carry their mark inside the letter
// ("đ") come from the Vietnamese table. Other characters stay as they are lower-cased.
struct FoldTable {
    std::array<char16_t, 0x10000> to{};
    FoldTable()
    {
        for (char32_t c = 0; c < 0x10000; ++c) {
            const auto lower = char16_t(QChar::toLower(c));
            to[c] = lower;
            if (c < 0xC0)
                continue;
            if (QChar::category(c) == QChar::Mark_NonSpacing) {
                to[c] = kDrop;
                continue;
            }
            if (QChar::isSurrogate(c) || QChar::decompositionTag(lower) != QChar::Canonical)
                continue;
            // Decompose fully: a letter may decompose into another composed letter.
            QString d = QChar::decomposition(lower);
            while (!d.isEmpty() && QChar::decompositionTag(d.at(0).unicode()) == QChar::Canonical)
                d = QChar::decomposition(d.at(0).unicode()) + d.mid(1);
            if (d.size() < 2 || !d.at(0).isLetter())
                continue;
            bool marks_only = true;
            for (qsizetype i = 1; i < d.size(); ++i)
                marks_only = marks_only && d.at(i).category() == QChar::Mark_NonSpacing;
            if (marks_only)
                to[c] = d.at(0).toLower().unicode();
        }
        for (const auto& [from, base] : _SEARCH_TRANS_MAP) {
            to[from] = base;
            to[char16_t(QChar::toUpper(char32_t(from)))] = base;
        }
        // The guide's matching reads these as plain letters as well.
        for (const auto& [from, base] : {std::pair{u'ø', u'o'}, std::pair{u'ł', u'l'}, std::pair{u'ħ', u'h'}, std::pair{u'ı', u'i'}}) {
            to[from] = base;
            if (const auto upper = char16_t(QChar::toUpper(char32_t(from))); upper != from && upper != u'I')
                to[upper] = base;
        }
    }
};

const FoldTable& fold_table()
{
    static const auto table = std::make_unique<const FoldTable>();
    return *table;
}

}  // namespace

const std::array<std::pair<char16_t, char16_t>, 67> _SEARCH_TRANS_MAP = build_map();

QString clean_search_string(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const FoldTable& table = fold_table();
    QString out(text.size(), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype w = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            o[w++] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            // Outside the table: lower case only (emoji and rare scripts stay as written).
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, p[i + 1]));
            o[w++] = QChar::highSurrogate(lower);
            o[w++] = QChar::lowSurrogate(lower);
            ++i;
            continue;
        }
        const char16_t f = table.to[c];
        if (f != kDrop)
            o[w++] = f;
    }
    out.truncate(w);
    return out;
}

}  // namespace browser
