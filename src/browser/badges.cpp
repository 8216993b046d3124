#include "browser/badges.h"

namespace browser {

bool upper_contains(const QString& name, QLatin1StringView token)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Upper-casing can change non-ASCII text in length and content (ß, ligatures), so
        // only a pure ASCII name may take the shortcut.
        if (p[i] >= 0x80)
            return name.toUpper().contains(token);
    }
    return name.contains(token, Qt::CaseInsensitive);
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
