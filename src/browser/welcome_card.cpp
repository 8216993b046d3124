/*
 * Builds a card with a greeting and three buttons, and keeps it as large as its parent. A click on
 * any button leaves through one signal that carries the source it stands for, so the card itself
 * adds no playlist. Texts are set in one place, which the constructor uses and which can be called
 * again after a change of language. An event filter on the parent reports its resizes.
 */
#include "browser/welcome_card.h"

#include "app/i18n.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using i18n::_t;

WelcomeCard::WelcomeCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("WelcomeCard"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 28, 20, 20);
    layout->setSpacing(10);

    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("WelcomeTitle"));
    _title->setWordWrap(true);
    _title->setAlignment(Qt::AlignHCenter);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("WelcomeText"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignHCenter);
    _add = new QLabel(this);
    _add->setObjectName(QStringLiteral("WelcomeAdd"));
    _add->setAlignment(Qt::AlignHCenter);
    layout->addWidget(_title);
    layout->addWidget(_text);
    layout->addSpacing(8);
    layout->addWidget(_add);

    const auto make = [this, layout](Source source) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("WelcomeButton"));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(38);
        // The source is captured by value because the click comes long after this helper has
        // returned.
        connect(b, &QPushButton::clicked, this, [this, source] { Q_EMIT add_requested(source); });
        layout->addWidget(b);
        return b;
    };
    _file = make(Source::File);
    _address = make(Source::Address);
    _xtream = make(Source::Xtream);
    layout->addStretch(1);
    // Must come after the labels and buttons are created, since it uses all six pointers
    // unchecked.
    retranslate();

    // The parent must not be null. The filter only sees later resizes, so the present size is
    // taken over by hand on the next line.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
}

QPushButton* WelcomeCard::button(Source source) const
{
    switch (source) {
    case Source::File: return _file;
    case Source::Address: return _address;
    case Source::Xtream: return _xtream;
    }
    return nullptr;
}

void WelcomeCard::retranslate()
{
    _title->setText(_t(QStringLiteral("welcome_title")));
    _text->setText(_t(QStringLiteral("welcome_text")));
    _add->setText(_t(QStringLiteral("welcome_add")));
    _file->setText(_t(QStringLiteral("welcome_file")));
    _address->setText(_t(QStringLiteral("welcome_address")));
    _xtream->setText(_t(QStringLiteral("welcome_xtream")));
}

bool WelcomeCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is only observed: passing it to the base class lets the parent still handle its
    // own resize.
    return QFrame::eventFilter(watched, event);
}
