#include "player/control_bar.h"

#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

namespace {
const QColor kBarColour(18, 18, 24);
const QColor kBarEdge(44, 44, 58);
}  // namespace

ControlBar::ControlBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("GlassControls"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    _overflow = new QPushButton(QStringLiteral("⋯"), this);
    _overflow->setObjectName(QStringLiteral("GlassBtn"));
    _overflow->setFixedSize(34, 34);
    _overflow->setCursor(Qt::PointingHandCursor);
    _menu = new QMenu(this);
    _overflow->setMenu(_menu);
    _overflow->hide();
    connect(_menu, &QMenu::aboutToShow, this, [this] {
        _menu->clear();
        Q_EMIT overflow_requested(_menu);
    });
}

QColor ControlBar::background_colour() { return kBarColour; }

void ControlBar::set_collapsible(const QList<QList<QWidget*>>& groups)
{
    _groups = groups;
    refit();
}

bool ControlBar::is_collapsed(const QWidget* control) const
{
    for (int g = 0; g < _collapsed_groups && g < _groups.size(); ++g) {
        if (_groups[g].contains(const_cast<QWidget*>(control)))
            return true;
    }
    return false;
}

void ControlBar::set_corner_radius(int radius)
{
    if (radius == _radius)
        return;
    _radius = radius;
    _update_mask();
    update();
}

void ControlBar::refit()
{
    QLayout* bar_layout = layout();
    // A hidden bar is fitted when it is shown (see showEvent): at start-up that spares
    // laying the controls out again and again for a size the bar does not keep.
    if (bar_layout == nullptr || !isVisible())
        return;
    const auto apply = [this, bar_layout](int collapsed) {
        for (int g = 0; g < _groups.size(); ++g) {
            for (QWidget* w : std::as_const(_groups[g]))
                w->setVisible(g >= collapsed);
        }
        _overflow->setVisible(collapsed > 0);
        bar_layout->invalidate();
        bar_layout->activate();
    };
    // The fewest groups collapsed that still fit; all of them when nothing else helps.
    int collapsed = 0;
    for (; collapsed < _groups.size(); ++collapsed) {
        apply(collapsed);
        if (bar_layout->minimumSize().width() <= width())
            break;
    }
    if (collapsed == _groups.size())
        apply(collapsed);
    _collapsed_groups = collapsed;
}

void ControlBar::_update_mask()
{
    if (!isVisible())
        return;
    if (_radius <= 0) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ControlBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    _update_mask();
    refit();
}

void ControlBar::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // After the window has been put on screen and painted: the shape and the fit are not
    // needed to show it, and the bar usually gets its real size in the same pass.
    QTimer::singleShot(0, this, [this] {
        _update_mask();
        refit();
    });
}

void ControlBar::paintEvent(QPaintEvent*)
{
    // Opaque everywhere: the corners outside the rounding are not part of the window.
    QPainter painter(this);
    painter.fillRect(rect(), kBarColour);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kBarEdge, 1));
    painter.setBrush(Qt::NoBrush);
    const qreal r = std::max(0, _radius - 1);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}
