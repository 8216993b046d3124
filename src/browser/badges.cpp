#include "browser/badges.h"

namespace browser {

namespace {

// Upper-case form of one UTF-16 unit for matching against ASCII tokens: ASCII letters are
// upper-cased; 0 marks a unit whose upper case is certainly not ASCII (letters of the
// Latin-1, Latin Extended-A/B and Vietnamese blocks, and caseless CJK and Hangul); -1 marks
// a unit that needs the full Unicode mapping (ß, ı, ſ, ligatures... may turn into ASCII).
inline int ascii_upper_or_class(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? c - 0x20 : c;
    if (c >= 0xC0 && c <= 0x24F) {
        if (c == 0xDF || c == 0x131 || c == 0x149 || c == 0x17F || c == 0x1F0)
            return -1;
        return 0;
    }
    if ((c >= 0x1EA0 && c <= 0x1EFF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3))
        return 0;
    return -1;
}

}  // namespace

bool upper_contains(const QString& name, QLatin1StringView token)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype n = name.size();
    const qsizetype m = token.size();
    if (m == 0)
        return true;
    // One pass that upper-cases on the fly without building a copy; a unit outside the
    // known blocks sends the name to the exact path.
    for (qsizetype i = 0; i < n; ++i) {
        if (ascii_upper_or_class(p[i]) < 0)
            return name.toUpper().contains(token);
    }
    for (qsizetype i = 0; i + m <= n; ++i) {
        qsizetype j = 0;
        while (j < m && ascii_upper_or_class(p[i + j]) == token.at(j).unicode())
            ++j;
        if (j == m)
            return true;
    }
    return false;
}

QList<Badge> detect_badges(const QString& name)
{
    const QString up = name.toUpper();
    QList<Badge> badges;
    if (up.contains(u"4K") || up.contains(u"UHD"))
        badges.append({QStringLiteral("4K"), QStringLiteral("Badge4K")});
    else if (up.contains(u"FHD") || up.contains(u"1080"))
        badges.append({QStringLiteral("FHD"), QStringLiteral("BadgeFHD")});
    else if (up.contains(u"HD") || up.contains(u"720"))
        badges.append({QStringLiteral("HD"), QStringLiteral("BadgeHD")});

    if (up.contains(u"60FPS") || up.contains(u"60 FPS"))
        badges.append({QStringLiteral("60FPS"), QStringLiteral("Badge60FPS")});
    else if (up.contains(u"50FPS") || up.contains(u"50 FPS"))
        badges.append({QStringLiteral("50FPS"), QStringLiteral("Badge50FPS")});
    return badges;
}

QString latency_speed_class(int latency_ms)
{
    if (latency_ms < 150)
        return QStringLiteral("low");
    if (latency_ms < 400)
        return QStringLiteral("medium");
    return QStringLiteral("high");
}

}  // namespace browser
