#include "player/player_frame.h"

#include "app/i18n.h"
#include "net/masking.h"
#include "player/mpv_widget.h"
#include "player/stream_failure.h"
#include "player/tile_card.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using i18n::_t;

namespace {

constexpr int kCardMaxWidth = 360;
constexpr int kCardHeight = 112;
// An unavailable channel's card is taller: its Retry button sits under the reason.
constexpr int kTallCardHeight = 150;
constexpr int kRetryHeight = 30;
constexpr int kLogoSize = 48;

using tile_card::kAccent;
using tile_card::kEdge;
using tile_card::kTitle;
const QColor kTextColour(136, 136, 150);
const QColor kWarning(255, 51, 102);

// Where a card sits in a tile of the given rectangle, whether or not one is shown.
QRect card_geometry(const QRect& tile, bool tall = false)
{
    const QRect inner = tile.adjusted(12, 12, -12, -12);
    const int width = std::min(kCardMaxWidth, inner.width());
    const int height = std::min(tall ? kTallCardHeight : kCardHeight, inner.height());
    if (width <= 0 || height <= 0)
        return {};
    QRect card(0, 0, width, height);
    card.moveCenter(tile.center());
    return card;
}

// The strip of a card that holds its progress dots: all a tick of the dots repaints.
QRect dots_strip(const QRect& card)
{
    return card.isEmpty() ? QRect() : QRect(card.left(), card.bottom() - 16, card.width(), 6);
}

// The running recording's mark. A native window of its own, so that it stays above libmpv's
// video window; it paints every one of its pixels (X11 composites nothing), and its
// rounded corners are cut out of the window itself.
class RecordingBadge : public QWidget {
public:
    explicit RecordingBadge(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("RecordingBadge"));
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    static QColor colour() { return {229, 57, 53}; }

    void set_time(const QString& time)
    {
        const QString text = QStringLiteral("REC  ") + time;
        if (text == text_)
            return;
        text_ = text;
        const QFontMetrics metrics(font_());
        const QSize size(kDot + 3 * kPad + metrics.horizontalAdvance(text_), 26);
        if (size != this->size()) {
            resize(size);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRect(kPad, (height() - kDot) / 2, kDot, kDot));
        painter.setFont(font_());
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(kDot + 2 * kPad, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    static constexpr int kDot = 10;
    static constexpr int kPad = 8;
    static QFont font_() { return tile_card::font(13, true); }
    QString text_;
};

}  // namespace

PlayerFrame::PlayerFrame(int index_, QWidget* parent) : QFrame(parent), index(index_)
{
    setObjectName(QStringLiteral("PlayerFrame"));
    setMouseTracking(true);
    // A native window of its own, carrying libmpv's window inside it: picture-in-picture
    // moves the tile into a floating window and back, and only a native widget takes its
    // native children along (Qt leaves those of a plain widget behind in the old window).
    // It is never made a top-level window itself, which would destroy them.
    // Everything the tile shows is painted in paintEvent; the style sheet draws nothing.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    _layout->setSpacing(0);
    setProperty("active", QStringLiteral("false"));

    _dots_timer = new QTimer(this);
    _dots_timer->setInterval(400);
    connect(_dots_timer, &QTimer::timeout, this, [this] {
        _dots_phase = (_dots_phase + 1) % 3;
        if (isVisible())
            update(dots_strip(card_rect()));
    });
}

QColor PlayerFrame::background_colour() { return {10, 10, 15}; }

QColor PlayerFrame::border_colour() { return kAccent; }

void PlayerFrame::set_player(MpvWidget* widget)
{
    mpv_widget = widget;
    _layout->addWidget(widget);
    connect(widget, &MpvWidget::clicked, this, [this] { Q_EMIT clicked(index); });
    connect(widget, &MpvWidget::double_clicked, this, [this] { Q_EMIT double_clicked(index); });
    connect(widget, &MpvWidget::status_changed, this, &PlayerFrame::_on_status_changed);

    _retry = new QPushButton(this);
    _retry->setObjectName(QStringLiteral("TileRetryButton"));
    _retry->setCursor(Qt::PointingHandCursor);
    _retry->hide();
    connect(_retry, &QPushButton::clicked, this, [this] {
        Q_EMIT clicked(index);
        mpv_widget->retry();
    });
    connect(widget, &MpvWidget::recording_changed, this, &PlayerFrame::_show_recording);
}

void PlayerFrame::_show_recording()
{
    const QString elapsed = mpv_widget->recording_elapsed();
    if (elapsed.isEmpty()) {
        if (_rec_badge)
            _rec_badge->hide();
        return;
    }
    if (_rec_badge == nullptr)
        _rec_badge = new RecordingBadge(this);
    static_cast<RecordingBadge*>(_rec_badge)->set_time(elapsed);
    _place_badge();
    if (!_rec_badge->isVisible()) {
        _rec_badge->show();
        // Above libmpv's window, which may have been made after the badge's.
        _rec_badge->raise();
    }
}

void PlayerFrame::_place_badge()
{
    if (_rec_badge)
        _rec_badge->move(width() - _rec_badge->width() - 12, 12);
}

void PlayerFrame::set_active(bool active)
{
    is_active = active;
    // Kept for the style sheet and anyone reading it; the border itself is painted here.
    setProperty("active", active ? QStringLiteral("true") : QStringLiteral("false"));
    update();
}

void PlayerFrame::set_fullscreen(bool fullscreen)
{
    _fullscreen = fullscreen;
    setProperty("fullscreen", fullscreen ? QStringLiteral("true") : QStringLiteral("false"));
    const int inset = fullscreen ? 0 : kBorderWidth;
    _layout->setContentsMargins(inset, inset, inset, inset);
    update();
}

void PlayerFrame::set_logo(const QPixmap& logo)
{
    // Scaled once here rather than at every repaint of the card.
    _logo = logo.isNull() ? logo : logo.scaled(kLogoSize, kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (_card_visible())
        update(card_rect());
}

void PlayerFrame::set_note(const QString& note)
{
    _note = note;
    if (_card_visible())
        update(card_rect());
}

void PlayerFrame::_on_status_changed()
{
    _note.clear();
    const MpvWidget::Status status = mpv_widget->status();
    const bool busy = status == MpvWidget::Status::Connecting || status == MpvWidget::Status::Reconnecting;
    if (busy && !_dots_timer->isActive()) {
        _dots_phase = 0;
        _dots_timer->start();
    } else if (!busy) {
        _dots_timer->stop();
    }
    if (_rec_badge && _rec_badge->isVisible() && status == MpvWidget::Status::Video)
        _rec_badge->raise();
    // A state changes only the card (the border stays): only its rectangle is painted
    // again, whether the card appears, changes or goes away under the picture.
    update(card_geometry(rect(), true));
    _place_retry();
}

void PlayerFrame::_place_retry()
{
    if (_retry == nullptr)
        return;
    const QRect card = card_rect();
    const bool shown = mpv_widget != nullptr && mpv_widget->status() == MpvWidget::Status::Unavailable
                       && card.height() >= kTallCardHeight;
    if (!shown) {
        _retry->hide();
        return;
    }
    _retry->setText(_t(QStringLiteral("tile_retry")));
    const int width = std::max(96, _retry->sizeHint().width() + 24);
    _retry->setGeometry(card.center().x() - width / 2, card.bottom() - 14 - kRetryHeight, width, kRetryHeight);
    _retry->raise();
    _retry->show();
}

void PlayerFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    _place_retry();
    _place_badge();
}

bool PlayerFrame::_card_visible() const
{
    return mpv_widget == nullptr || mpv_widget->status() != MpvWidget::Status::Video;
}

QRect PlayerFrame::card_rect() const
{
    if (!_card_visible())
        return {};
    return card_geometry(rect(), mpv_widget != nullptr && mpv_widget->status() == MpvWidget::Status::Unavailable);
}

void PlayerFrame::paintEvent(QPaintEvent* event)
{
    // Only what was asked for: a tick of the progress dots repaints a thin strip.
    const QRect dirty = event->rect();
    QPainter painter(this);
    painter.fillRect(dirty, background_colour());
    if (const QRect card = card_rect(); card.intersects(dirty))
        _paint_card(painter, card);
    const QRect inner = rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    if (is_active && !_fullscreen && !inner.contains(dirty)) {
        // Inside the inset that the layout keeps free of the video window.
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        const QRect r = rect();
        painter.drawRect(QRect(r.left(), r.top(), r.width(), kBorderWidth));
        painter.drawRect(QRect(r.left(), r.bottom() - kBorderWidth + 1, r.width(), kBorderWidth));
        painter.drawRect(QRect(r.left(), r.top(), kBorderWidth, r.height()));
        painter.drawRect(QRect(r.right() - kBorderWidth + 1, r.top(), kBorderWidth, r.height()));
    }
}

void PlayerFrame::_paint_card(QPainter& painter, const QRect& card)
{
    using Status = MpvWidget::Status;
    const Status status = mpv_widget ? mpv_widget->status() : Status::Idle;

    QString title;
    QString line;
    QColor line_colour = kTextColour;
    bool show_logo = false;
    bool dots = false;
    if (status == Status::Idle || mpv_widget == nullptr) {
        title = i18n::fill(_t(QStringLiteral("tile_screen")), index + 1);
        line = _t(QStringLiteral("tile_idle_hint"));
    } else {
        const ChannelRecord& channel = mpv_widget->current_channel;
        title = channel.name.isEmpty() ? net::mask_credentials(mpv_widget->current_url) : channel.name;
        show_logo = true;
        switch (status) {
        case Status::Connecting:
            line = _t(QStringLiteral("tile_connecting"));
            line_colour = kAccent;
            dots = true;
            break;
        case Status::Reconnecting:
            line = i18n::fill(_t(QStringLiteral("tile_reconnecting")), mpv_widget->reconnect_count,
                              mpv_widget->max_reconnects);
            line_colour = kAccent;
            dots = true;
            break;
        case Status::Unavailable: {
            // The reason when one is known: the user can tell a dead address from a busy one.
            const QString reason = player::failure_key(mpv_widget->failure());
            line = _t(reason.isEmpty() ? QStringLiteral("tile_unavailable") : reason);
            line_colour = kWarning;
            break;
        }
        case Status::Audio:
            line = _t(QStringLiteral("tile_audio_only"));
            line_colour = kAccent;
            break;
        default:
            line = _t(QStringLiteral("tile_stopped"));
            break;
        }
    }
    if (!_note.isEmpty())
        line = _note;

    const qreal ratio = devicePixelRatioF();
    const QString key = QStringList{title, line, line_colour.name(QColor::HexArgb), show_logo ? QStringLiteral("1") : QString(),
                                    QString::number(_logo.cacheKey()), QString::number(card.width()),
                                    QString::number(card.height()), QString::number(ratio)}
                            .join(QChar(0));
    if (key != _card_face_key || _card_face.isNull()) {
        // Drawn over the tile's own background, so that the copy matches a direct paint
        // pixel for pixel (antialiased edges blend with the same colour).
        _card_face = QPixmap((QSizeF(card.size()) * ratio).toSize());
        _card_face.setDevicePixelRatio(ratio);
        _card_face.fill(background_colour());
        QPainter face(&_card_face);
        face.translate(-card.topLeft());
        _draw_card_face(face, card, title, line, line_colour, show_logo);
        _card_face_key = key;
    }
    painter.drawPixmap(card.topLeft(), _card_face);

    QRect text_area = card.adjusted(16, 14, -16, -14);
    if (show_logo && text_area.width() > 3 * kLogoSize)
        text_area.setLeft(QRect(text_area.topLeft(), QSize(kLogoSize, kLogoSize)).right() + 14);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (dots) {
        // Progress dots under the text: one lit at a time.
        const int size = 6;
        const int gap = 6;
        const int total = 3 * size + 2 * gap;
        int x = show_logo ? text_area.left() : card.center().x() - total / 2;
        const int y = card.bottom() - 16;
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i, x += size + gap) {
            painter.setBrush(i == _dots_phase ? kAccent : kEdge);
            painter.drawEllipse(QRect(x, y, size, size));
        }
    }
    painter.restore();
}

void PlayerFrame::_draw_card_face(QPainter& painter, const QRect& card, const QString& title, const QString& line,
                                  const QColor& line_colour, bool show_logo)
{
    tile_card::paint_face(painter, card);

    QRect text_area = card.adjusted(16, 14, -16, -14);
    if (card.height() >= kTallCardHeight)
        text_area.setBottom(text_area.bottom() - kRetryHeight - 6);
    if (show_logo && text_area.width() > 3 * kLogoSize) {
        const QRect logo(text_area.left(), text_area.center().y() - kLogoSize / 2, kLogoSize, kLogoSize);
        if (!_logo.isNull()) {
            QRect placed(QPoint(0, 0), _logo.size());
            placed.moveCenter(logo.center());
            painter.drawPixmap(placed, _logo);
        } else {
            // The first letter stands in for a missing picture.
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(124, 77, 255));
            painter.drawEllipse(logo);
            painter.setPen(QColor(255, 255, 255));
            painter.setFont(tile_card::font(22, true));
            painter.drawText(logo, Qt::AlignCenter, title.left(1).toUpper());
        }
        text_area.setLeft(logo.right() + 14);
    }

    const int title_height = 26;
    const QRect title_rect(text_area.left(), text_area.top() + 4, text_area.width(), title_height);
    const QRect line_rect(text_area.left(), title_rect.bottom() + 4, text_area.width(), 36);
    const Qt::Alignment align = show_logo ? Qt::AlignLeft : Qt::AlignHCenter;
    painter.setFont(tile_card::font(17, true));
    painter.setPen(kTitle);
    painter.drawText(title_rect, align | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, title_rect.width()));
    painter.setFont(tile_card::font(13, false));
    painter.setPen(line_colour);
    const QString shown_line = painter.fontMetrics().elidedText(line, Qt::ElideRight, line_rect.width() * 2);
    painter.drawText(line_rect, align | Qt::AlignTop | Qt::TextWordWrap, shown_line);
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
