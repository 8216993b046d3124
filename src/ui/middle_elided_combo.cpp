/*
 * Paints the closed combo box in two passes, first the frame and arrow from the style, then the
 * label, so that the label can carry the entry cut to the width the style leaves for text.
 */
#include "ui/middle_elided_combo.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

QRect MiddleElidedCombo::text_rect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString MiddleElidedCombo::shown_text() const
{
    // A little room at the ends, as the style's own label leaves.
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, std::max(0, text_rect().width() - 4));
}

void MiddleElidedCombo::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only this paint's option gets the cut text; the entry itself stays whole.
    option.currentText = shown_text();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
