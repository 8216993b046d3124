#pragma once

#include <QList>
#include <QString>

namespace browser {

struct Badge {
    QString text;   // shown on the label
    QString klass;  // value of the label's "class" property

    bool operator==(const Badge&) const = default;
};

// Quality badges of a channel name: at most one resolution badge, then at most one
// frame-rate badge, found by case-insensitive substring tests.
QList<Badge> detect_badges(const QString& name);

// Style class of a latency chip: "low" below 150 ms, "medium" below 400 ms, else "high".
QString latency_speed_class(int latency_ms);

// True when `name`, converted to upper case, contains `token` (upper-case ASCII).
// Pure ASCII names are tested without building the upper-case copy.
bool upper_contains(const QString& name, QLatin1StringView token);

}  // namespace browser
