#include "player/player_frame.h"

#include "player/mpv_widget.h"

#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

PlayerFrame::PlayerFrame(int index_, QWidget* parent) : QFrame(parent), index(index_)
{
    setObjectName(QStringLiteral("PlayerFrame"));
    setMouseTracking(true);
    // Not a native window: on X11, turning a native frame into a window of its own
    // (picture-in-picture) destroys the native windows inside it, libmpv's included.
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setProperty("active", QStringLiteral("false"));
}

void PlayerFrame::set_player(MpvWidget* widget)
{
    mpv_widget = widget;
    layout->addWidget(widget);
    connect(widget, &MpvWidget::clicked, this, [this] { Q_EMIT clicked(index); });
    connect(widget, &MpvWidget::double_clicked, this, [this] { Q_EMIT double_clicked(index); });
}

void PlayerFrame::set_active(bool active)
{
    is_active = active;
    setProperty("active", active ? QStringLiteral("true") : QStringLiteral("false"));
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void PlayerFrame::mousePressEvent(QMouseEvent* event)
{
    Q_EMIT clicked(index);
    if (event->button() == Qt::LeftButton && is_pip) {
        _drag_position = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void PlayerFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::LeftButton && is_pip && _drag_position) {
        move(event->globalPosition().toPoint() - *_drag_position);
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}
