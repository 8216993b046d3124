#include "ui/sleep_warning.h"

#include "app/i18n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using i18n::_t;

SleepWarning::SleepWarning(QWidget* window) : QFrame(window)
{
    setObjectName(QStringLiteral("SleepWarning"));
    // Over libmpv's native windows only a native window shows; see-through does not
    // composite there, so the style sheet gives it a solid background.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 12, 10);
    layout->setSpacing(14);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("SleepWarningText"));
    _keep = new QPushButton(this);
    _keep->setObjectName(QStringLiteral("SleepWarningKeep"));
    _keep->setCursor(Qt::PointingHandCursor);
    _keep->setMinimumHeight(32);
    connect(_keep, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT keep_watching();
    });
    layout->addWidget(_text);
    layout->addWidget(_keep);
    window->installEventFilter(this);
    hide();
}

void SleepWarning::show_remaining(int seconds)
{
    _seconds = seconds;
    retranslate();
    _place();
    show();
    raise();
}

void SleepWarning::retranslate()
{
    _text->setText(i18n::fill(_t(QStringLiteral("sleep_warning")), _seconds));
    _keep->setText(_t(QStringLiteral("sleep_keep_watching")));
}

void SleepWarning::_place()
{
    const QWidget* window = parentWidget();
    adjustSize();
    const QSize size = sizeHint().expandedTo(QSize(360, 0));
    // Low in the window, clear of the channel banner at the top and above the control bar.
    move((window->width() - size.width()) / 2, window->height() - size.height() - 120);
    resize(size);
}

bool SleepWarning::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QFrame::eventFilter(watched, event);
}
