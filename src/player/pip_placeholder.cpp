#include "player/pip_placeholder.h"

#include "app/i18n.h"
#include "player/player_frame.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using i18n::_t;

namespace {

const QColor kCardColour(21, 21, 28);
const QColor kCardEdge(42, 42, 54);
const QColor kTitleColour(224, 224, 230);
const QColor kAccent(0, 229, 255);

QFont card_font(int pixel_size, bool bold)
{
    QFont font(QStringLiteral("Outfit"));
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    return font;
}

}  // namespace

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
        painter.fillRect(QRect(r.left(), r.bottom() - ring + 1, r.width(), ring), PlayerFrame::border_colour());
        painter.fillRect(QRect(r.left(), r.top(), ring, r.height()), PlayerFrame::border_colour());
        painter.fillRect(QRect(r.right() - ring + 1, r.top(), ring, r.height()), PlayerFrame::border_colour());
    }
    const QRect card = card_rect();
    if (card.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kCardEdge, 1));
    painter.setBrush(kCardColour);
    painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const QRect text = card.adjusted(16, 14, -16, -14);
    const QRect title(text.left(), text.top() + 4, text.width(), 26);
    const QRect line(text.left(), title.bottom() + 6, text.width(), 22);
    painter.setFont(card_font(17, true));
    painter.setPen(kTitleColour);
    painter.drawText(title, Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(_t(QStringLiteral("tile_pip_title")), Qt::ElideRight, title.width()));
    painter.setFont(card_font(13, false));
    painter.setPen(kAccent);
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
