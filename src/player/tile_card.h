#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>

// The look of the cards a screen's tile shows (idle, loading, unavailable, picture-in-picture):
// one place, so that every card of the grid looks alike.
namespace tile_card {

inline const QColor kFill(21, 21, 28);
inline const QColor kEdge(42, 42, 54);
inline const QColor kTitle(224, 224, 230);
inline const QColor kAccent(0, 229, 255);

inline QFont font(int pixel_size, bool bold)
{
    QFont font(QStringLiteral("Outfit"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

// The card's rounded face with its edge; leaves the painter antialiased.
inline void paint_face(QPainter& painter, const QRect& card)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kEdge, 1));
    painter.setBrush(kFill);
    painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace tile_card
