#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QRect>
#include <QString>

class QPainter;

// Playlists mark channels with circled letters ("Ⓢ", "Ⓣ", "Ⓖ"). Few fonts carry them (none
// of a plain Debian desktop's), so they would show as empty boxes: the row paints each as
// a small round badge holding the plain letter instead.
namespace name_marks {

// True for a circled Latin letter (U+24B6 to U+24E9).
bool is_mark(QChar c);
bool has_marks(const QString& text);
// The plain capital letter of a circled one ("Ⓢ" and "ⓢ" give "S").
QChar plain_letter(QChar mark);

// The width of `text` with every mark drawn as a badge.
int text_width(const QString& text, const QFontMetrics& metrics);
// `text` cut at its end with "…" so that it fits `width` drawn with badges.
QString elided(const QString& text, const QFontMetrics& metrics, int width);
// Draws `text` left-aligned and vertically centred in `box` with the painter's font and
// pen; marks become badges of `mark_colour`. Returns the boxes of the badges drawn.
QList<QRect> draw(QPainter& painter, const QRect& box, const QString& text, const QColor& mark_colour);

}  // namespace name_marks
