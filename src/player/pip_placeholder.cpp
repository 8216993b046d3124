#include "player/pip_placeholder.h"

#include "app/i18n.h"
#include "player/player_frame.h"
#include "player/tile_card.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using i18n::_t;

// The frame is only pointed to, not owned, and painting dereferences it unchecked: it must be
// non-null and outlive the last paint.
PipPlaceholder::PipPlaceholder(PlayerFrame* frame, QWidget* parent) : QWidget(parent), _frame(frame)
{
    setObjectName(QStringLiteral("PipPlaceholder"));
    // Every pixel is painted here: the cell must not keep what the screen showed before.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    hide();
}

QRect PipPlaceholder::card_rect() const
{
    // A 300x80 cell leaves 276x56 for the card; a side of 24 pixels or less leaves nothing, and
    // the result is an empty rectangle.
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    const int width = std::min(380, inner.width());
    const int height = std::min(96, inner.height());
    if (width <= 0 || height <= 0)
        return {};
    QRect card(0, 0, width, height);
    card.moveCenter(rect().center());
    return card;
}

void PipPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PlayerFrame::background_colour());
    if (_frame->is_active) {
        // The active mark, as the tile would draw it.
        const int ring = PlayerFrame::kBorderWidth;
        const QRect r = rect();
        painter.fillRect(QRect(r.left(), r.top(), r.width(), ring), PlayerFrame::border_colour());
        // QRect::bottom() is the last row inside, hence the + 1: at height 100 and ring 2, rows 98
        // and 99 are filled.
        painter.fillRect(QRect(r.left(), r.bottom() - ring + 1, r.width(), ring), PlayerFrame::border_colour());
        painter.fillRect(QRect(r.left(), r.top(), ring, r.height()), PlayerFrame::border_colour());
        painter.fillRect(QRect(r.right() - ring + 1, r.top(), ring, r.height()), PlayerFrame::border_colour());
    }
    const QRect card = card_rect();
    if (card.isEmpty())
        return;
    tile_card::paint_face(painter, card);

    const QRect text = card.adjusted(16, 14, -16, -14);
    const QRect title(text.left(), text.top() + 4, text.width(), 26);
    const QRect line(text.left(), title.bottom() + 6, text.width(), 22);
    painter.setFont(tile_card::font(17, true));
    painter.setPen(tile_card::kTitle);
    painter.drawText(title, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(_t(QStringLiteral("tile_pip_title")), Qt::ElideRight, title.width()));
    painter.setFont(tile_card::font(13, false));
    painter.setPen(tile_card::kAccent);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(_t(QStringLiteral("tile_pip_hint")), Qt::ElideRight, line.width()));
}

void PipPlaceholder::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        Q_EMIT clicked();
        return;
    }
    QWidget::mousePressEvent(event);
}
