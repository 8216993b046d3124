/*
 * Measures, shortens and paints text in which circled letters appear as round badges. Measuring
 * and painting split the text alike, into plain runs between marks, and move on by the same amount
 * for a badge, so a measured width matches what is drawn. Shortening tests its cuts with that same
 * measure. Nothing is kept between calls.
 */
#include "browser/name_marks.h"

#include <QPainter>

#include <algorithm>

namespace name_marks {
namespace {

// The capitals run from 0x24B6 to 0x24CF and the small letters follow directly, so one range test
// covers both.
constexpr char16_t kFirstCapital = 0x24B6;  // Ⓐ
constexpr char16_t kFirstSmall = 0x24D0;    // ⓐ
constexpr char16_t kLastSmall = 0x24E9;     // ⓩ

// A badge is as wide as the line is high, with a little room on both sides.
int badge_side(const QFontMetrics& metrics) { return std::max(9, metrics.height() - 1); }
int badge_advance(const QFontMetrics& metrics) { return badge_side(metrics) + 2; }

}  // namespace

bool is_mark(QChar c) { return c.unicode() >= kFirstCapital && c.unicode() <= kLastSmall; }

bool has_marks(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return is_mark(c); });
}

// The offset from the first letter of its case is the place in the alphabet: Ⓢ is 0x24C8, 0x24C8 -
// 0x24B6 = 18, and 'A' + 18 is 'S'. The argument must be a mark; nothing here checks it.
QChar plain_letter(QChar mark)
{
    const char16_t u = mark.unicode();
    return QChar(char16_t(u'A' + (u >= kFirstSmall ? u - kFirstSmall : u - kFirstCapital)));
}

int text_width(const QString& text, const QFontMetrics& metrics)
{
    int width = 0;
    qsizetype run = 0;
    // The index goes one past the end so that the text after the last mark is counted too; that
    // extra round adds no badge.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_mark(text.at(i)))
            continue;
        width += metrics.horizontalAdvance(text.mid(run, i - run));
        if (i < text.size())
            width += badge_advance(metrics);
        run = i + 1;
    }
    return width;
}

QString elided(const QString& text, const QFontMetrics& metrics, int width)
{
    if (text_width(text, metrics) <= width)
        return text;
    const QString ellipsis(QChar(0x2026));
    // Names are short: one character less at a time is quick enough.
    for (qsizetype keep = text.size() - 1; keep > 0; --keep) {
        QString candidate = text.left(keep);
        // A cut here would leave half of a surrogate pair, so one more unit is dropped.
        if (candidate.back().isHighSurrogate())
            continue;
        candidate = candidate.trimmed() + ellipsis;
        if (text_width(candidate, metrics) <= width)
            return candidate;
    }
    // No shortened text fits: the ellipsis stands alone, or nothing is returned when even that is
    // too wide.
    return width >= metrics.horizontalAdvance(ellipsis) ? ellipsis : QString();
}

QList<QRect> draw(QPainter& painter, const QRect& box, const QString& text, const QColor& mark_colour)
{
    QList<QRect> badges;
    const QFontMetrics metrics(painter.font());
    const int side = badge_side(metrics);
    // drawText takes the baseline, so the ascent is added to the centred top: a box 30 high, a
    // line of 20 and an ascent of 16 give 5 + 16 = 21 below the box's top.
    const int baseline = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
    const QFont base_font = painter.font();
    QFont letter_font = base_font;
    letter_font.setBold(true);
    letter_font.setPixelSize(std::max(6, side * 6 / 10));
    const QPen text_pen = painter.pen();
    int x = box.left();
    qsizetype run = 0;
    painter.save();
    painter.setClipRect(box);
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_mark(text.at(i)))
            continue;
        const QString piece = text.mid(run, i - run);
        if (!piece.isEmpty()) {
            painter.setPen(text_pen);
            painter.drawText(QPoint(x, baseline), piece);
            x += metrics.horizontalAdvance(piece);
        }
        if (i < text.size()) {
            // One pixel stays free on each side of the circle, the 2 that badge_advance adds.
            const QRect badge(x + 1, box.top() + (box.height() - side) / 2, side, side);
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark_colour);
            painter.drawEllipse(QRectF(badge).adjusted(0.5, 0.5, -0.5, -0.5));
            painter.setFont(letter_font);
            painter.setPen(QColor(0x12, 0x12, 0x14));
            painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, QString(plain_letter(text.at(i))));
            // The next run must be drawn in the font it was measured with, not in the small bold
            // one.
            painter.setFont(base_font);
            badges.append(badge);
            x += badge_advance(metrics);
        }
        run = i + 1;
    }
    painter.restore();
    return badges;
}

}  // namespace name_marks
