#include "browser/eliding_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Layouts ask often; the ellipsis is measured once per font.
    QSize size = QLabel::minimumSizeHint();
    const QFont f = font();
    if (_ellipsis_width < 0 || f != _ellipsis_font) {
        _ellipsis_font = f;
        _ellipsis_width = fontMetrics().horizontalAdvance(QString(QChar(0x2026)));
    }
    const QMargins m = contentsMargins();
    size.setWidth(std::min(size.width(), _ellipsis_width + m.left() + m.right() + 2 * margin()));
    return size;
}

QRect ElidingLabel::_text_rect() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidingLabel::shown_text() const
{
    const QString full = text();
    const int width = _text_rect().width();
    const QFont f = font();
    if (width != _elided_width || full != _elided_from || f != _elided_font) {
        _elided_from = full;
        _elided_font = f;
        _elided_width = width;
        // The label has measured its whole text for its size hint already: a text that
        // fits needs no second measuring.
        const QMargins m = contentsMargins();
        const int text_width = QLabel::sizeHint().width() - m.left() - m.right() - 2 * margin();
        _elided = text_width <= width ? full : fontMetrics().elidedText(full, Qt::ElideRight, width);
    }
    return _elided;
}

void ElidingLabel::paintEvent(QPaintEvent* /*event*/)
{
    // As QLabel paints plain text, with the elided text in place of the whole one.
    QPainter painter(this);
    drawFrame(&painter);
    const QString shown = shown_text();
    const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int flags = int(QStyle::visualAlignment(direction, alignment()))
        | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style()->drawItemText(&painter, _text_rect(), flags, palette(), isEnabled(), shown, foregroundRole());
}
