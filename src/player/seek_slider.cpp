/*
 * Turns a horizontal slider into one that can be aimed at directly. A left press off the handle
 * first moves the handle under the pointer and then lets QSlider handle the press, so dragging and
 * releasing stay the base class's work. Pointer moves ask the owner's callback for a text and show
 * it as a tooltip.
 */
#include "player/seek_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>

SeekSlider::SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no text.
    setMouseTracking(true);
}

int SeekSlider::value_at(int x) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's centre travels the groove less one handle width. With a groove of 210 at x 0, a
    // handle of 10 and a range of 0 to 100, x = 105 gives position 100 of 200, so value 50. The
    // minimum of 1 keeps the span positive in a very narrow widget.
    const int span = std::max(1, groove.width() - handle.width());
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x() - handle.width() / 2, span,
                                           option.upsideDown);
}

void SeekSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // The handle jumps under the pointer first: the press then takes hold of it, and
        // the release seeks there as after a drag.
        if (!handle.contains(event->position().toPoint()))
            setSliderPosition(value_at(event->position().toPoint().x()));
    }
    QSlider::mousePressEvent(event);
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event)
{
    QSlider::mouseMoveEvent(event);
    const int x = event->position().toPoint().x();
    // Calling an unset std::function would throw, hence the test. During a drag the text follows
    // the handle's own position, not the pointer's.
    _hover = hover_text ? hover_text(isSliderDown() ? sliderPosition() : value_at(x)) : QString();
    if (_hover.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(mapToGlobal(QPoint(x, -height() - 14)), _hover, this);
}

void SeekSlider::leaveEvent(QEvent* event)
{
    QSlider::leaveEvent(event);
    QToolTip::hideText();
}
