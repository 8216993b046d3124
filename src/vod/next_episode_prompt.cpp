/*
 * Counts down on a one-second timer and emits play_next() when the count runs out or the user cuts
 * it short. One card serves many rounds: start() moves it to the given host, sets the count and
 * shows it, and cancel() ends the round without a signal. An event filter on the host keeps the
 * card in its corner when the host is resized.
 */
#include "vod/next_episode_prompt.h"

#include "app/i18n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using i18n::_t;

NextEpisodePrompt::NextEpisodePrompt(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("NextEpisodePrompt"));
    // Painted opaque: it lies over the screen's own card, never over a picture.
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral(
        "QFrame#NextEpisodePrompt { background-color: #1c1c28; border: 1px solid rgba(0, 229, 255, 0.35);"
        " border-radius: 12px; }"
        "QLabel { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("NextEpisodeCountdown"));
    text_->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 14px; font-weight: bold;"));
    layout->addWidget(text_);
    title_ = new QLabel(this);
    title_->setStyleSheet(QStringLiteral("color: #c8c8d0; font-size: 12px;"));
    // A title that looks like markup is shown as it stands instead of being rendered.
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    play_now_ = new QPushButton(this);
    play_now_->setObjectName(QStringLiteral("FilterChipActive"));
    play_now_->setCursor(Qt::PointingHandCursor);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("FilterChip"));
    cancel_->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(play_now_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    layout->addLayout(buttons);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &NextEpisodePrompt::tick);
    connect(play_now_, &QPushButton::clicked, this, [this] {
        // Cancelled before the signal, so that a slot which calls start() again does not have its
        // new round stopped afterwards.
        cancel();
        Q_EMIT play_next();
    });
    connect(cancel_, &QPushButton::clicked, this, &NextEpisodePrompt::cancel);
    retranslate();
    hide();
}

// The host must not be null. A call during a running count replaces it: the timer starts afresh
// and the first tick comes a full second later.
void NextEpisodePrompt::start(QWidget* host, const QString& next_title, int seconds)
{
    if (host_)
        host_->removeEventFilter(this);
    host_ = host;
    // setParent() hides the widget, hence the show() below, and makes the host its owner: the card
    // is deleted with it.
    setParent(host);
    host->installEventFilter(this);
    left_ = seconds;
    title_->setText(next_title);
    retranslate();
    place();
    show();
    raise();
    timer_->start();
}

void NextEpisodePrompt::cancel()
{
    timer_->stop();
    hide();
}

bool NextEpisodePrompt::counting() const
{
    return timer_->isActive();
}

void NextEpisodePrompt::tick()
{
    // Started with 10, the text goes from 10 down to 1 and the tenth tick plays.
    if (--left_ <= 0) {
        cancel();
        Q_EMIT play_next();
        return;
    }
    retranslate();
}

// Rewrites the countdown text as well, which is why tick() calls it for a new second.
void NextEpisodePrompt::retranslate()
{
    text_->setText(i18n::fill(_t(QStringLiteral("vod_next_in")), left_));
    play_now_->setText(_t(QStringLiteral("vod_play_now")));
    cancel_->setText(_t(QStringLiteral("vod_cancel")));
}

void NextEpisodePrompt::place()
{
    if (!host_)
        return;
    adjustSize();
    // A short title still gets 260 pixels; in a host 1280 wide such a card sits at x = 1280 - 260
    // - 24 = 996. A host that is too narrow gives x = 0.
    const QSize size = sizeHint().expandedTo(QSize(260, 0));
    const int margin = 24;
    // Top right: clear of the screen's card in the middle and of the control bar below.
    setGeometry(std::max(0, host_->width() - size.width() - margin), margin, size.width(), size.height());
}

bool NextEpisodePrompt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::Resize)
        place();
    // The event is passed on, so the host still handles its own resize.
    return QFrame::eventFilter(watched, event);
}
