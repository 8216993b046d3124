#include "browser/channel_item_widget.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "browser/logo_manager.h"
#include "browser/name_marks.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int kLogoSide = 34;
constexpr int kStarSide = 26;
constexpr int kDotSide = 8;
// The row's margins (left, top, right, bottom) and the space between its parts.
constexpr QMargins kMargins(12, 6, 12, 6);
constexpr int kSpacing = 8;
constexpr int kChipSpacing = 4;
constexpr int kTextSpacing = 2;

// How the painted parts look; the window's style sheet holds the same colours for the
// widgets it styles.
namespace look {
const QColor dot_border(255, 255, 255, 51);
const QColor dot_online(0x00, 0xe6, 0x76);
const QColor dot_offline(0xff, 0x17, 0x44);
const QColor dot_untested(255, 255, 255, 38);
const QColor logo_border(255, 255, 255, 30);
const QColor logo_top(50, 40, 80, 180);
const QColor logo_bottom(30, 30, 50, 180);
const QColor logo_behind_picture(20, 20, 28, 160);
const QColor logo_border_with_picture(255, 255, 255, 20);
const QColor white(0xff, 0xff, 0xff);
const QColor dark(0x12, 0x12, 0x14);
const QColor mark(0xff, 0xc4, 0x00);  // a playlist's circled-letter mark in a name

QColor speed_colour(const QString& speed)
{
    if (speed == u"low")
        return {0x2e, 0x7d, 0x32};
    if (speed == u"medium")
        return {0xef, 0x6c, 0x00};
    return {0xc6, 0x28, 0x28};
}

struct BadgeLook {
    QColor from, to, text;
};

BadgeLook badge_look(const QString& klass)
{
    if (klass == u"Badge4K")
        return {QColor(0x7c, 0x4d, 0xff), QColor(0xb3, 0x88, 0xff), white};
    if (klass == u"BadgeFHD")
        return {QColor(0x00, 0xb0, 0xff), QColor(0x00, 0xe5, 0xff), dark};
    if (klass == u"BadgeHD")
        return {QColor(0x00, 0xe6, 0x76), QColor(0x69, 0xf0, 0xae), dark};
    if (klass == u"Badge60FPS")
        return {QColor(0xff, 0x6d, 0x00), QColor(0xff, 0xab, 0x40), white};
    return {QColor(0xff, 0x91, 0x00), QColor(0xff, 0xd6, 0x00), dark};
}
}  // namespace look

// The fonts of the parts, all of the row's family (the style sheet's).
QFont sized(const QFont& base, int pixels, QFont::Weight weight)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}
QFont name_font(const QFont& base) { return sized(base, 12, QFont::Medium); }
QFont epg_font(const QFont& base) { return sized(base, 10, QFont::Normal); }
QFont chip_font(const QFont& base) { return sized(base, 9, QFont::Bold); }
QFont letter_font(const QFont& base) { return sized(base, 13, QFont::Bold); }

// Horizontal padding inside the latency chip and inside a badge; both have 2 above and below.
constexpr int kLatencyPadding = 5;
constexpr int kBadgePadding = 6;

// Sets a property the style sheet selects on; the style is applied again only when the
// value changed (a reused row mostly keeps its values) and the widget may already have
// been styled.
void set_style_property(QWidget* w, const char* name, const QString& value, bool styled)
{
    const QVariant old = w->property(name);
    if (old.isValid() && old.toString() == value)
        return;
    w->setProperty(name, value);
    if (styled)
        theme::repolish(w);
}

QString status_name(std::optional<bool> alive)
{
    if (!alive.has_value())
        return QStringLiteral("untested");
    return *alive ? QStringLiteral("online") : QStringLiteral("offline");
}

// The style sheet selects on these texts, not on booleans.
QString bool_text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QPixmap build_mask(const QPixmap& picture)
{
    QPixmap out(kLogoSide, kLogoSide);
    out.fill(Qt::transparent);
    if (picture.isNull())
        return out;
    const QPixmap scaled = picture.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kLogoSide, kLogoSide), 8, 8);
    painter.setClipPath(clip);
    painter.drawPixmap((kLogoSide - scaled.width()) / 2, (kLogoSide - scaled.height()) / 2, scaled);
    return out;
}

// Never destroyed (see _logo_mem_cache); emptied by clear_logo_masks().
QHash<qint64, QPixmap>& masked_logos()
{
    static auto* masked = new QHash<qint64, QPixmap>();
    return *masked;
}

// Text flags for a line drawn at the left of its box, right for a right-to-left text.
int line_flags(const QString& text)
{
    const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    return int(QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignVCenter))
           | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft)
           | Qt::TextSingleLine;
}

QString elided(const QString& text, const QFontMetrics& metrics, int width)
{
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

void paint_chip(QPainter& painter, const QRectF& box, const QBrush& background, const QColor& text_colour,
                const QString& text)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(text_colour);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace

void clear_logo_masks()
{
    masked_logos().clear();
}

QPixmap make_logo_mask(const QPixmap& picture)
{
    // Many rows share a logo: the masked form is made once per picture. The key names the
    // picture's data, so a changed picture gets a new entry.
    QHash<qint64, QPixmap>& masked = masked_logos();
    const qint64 key = picture.cacheKey();
    if (const auto it = masked.constFind(key); it != masked.constEnd())
        return it.value();
    QPixmap out = build_mask(picture);
    // Pictures evicted from the logo cache come back with new keys: keep this bounded too
    // (4096 masks of 34 x 34 are under 20 MB).
    if (masked.size() >= 4096)
        masked.clear();
    if (!picture.isNull())
        masked.insert(key, out);
    return out;
}

QString ChannelItemWidget::style_key_for(bool favourite)
{
    return bool_text(favourite);
}

QString ChannelItemWidget::style_key() const
{
    return btn_fav->property("fav").toString();
}

QString ChannelItemWidget::placeholder_letter(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // A playlist's mark before the name ("Ⓢ Sport") is no letter of the name.
    if (name_marks::is_mark(name.at(0))) {
        qsizetype start = 0;
        while (start < name.size() && (name_marks::is_mark(name.at(start)) || name.at(start).isSpace()))
            ++start;
        return start < name.size() ? placeholder_letter(name.mid(start)) : QString(name_marks::plain_letter(name.at(0)));
    }
    qsizetype len = 1;
    if (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        len = 2;
    return name.left(len).toUpper();
}

ChannelItemWidget::ChannelItemWidget(const QString& name, const QString& address, std::optional<bool> alive,
                                     int latency, const QString& logo_url, const QString& epg_title,
                                     QWidget* parent, std::optional<bool> favourite)
    : QWidget(parent), url(address), is_alive(alive), latency_ms(latency)
{
    setObjectName(QStringLiteral("ChannelItemWidget"));

    btn_fav = new QPushButton(this);
    btn_fav->setObjectName(QStringLiteral("ChannelItemFav"));
    btn_fav->setFixedSize(kStarSide, kStarSide);
    btn_fav->setCursor(Qt::PointingHandCursor);
    connect(btn_fav, &QPushButton::clicked, this, &ChannelItemWidget::toggle_favorite);

    _fill(name, logo_url, epg_title, favourite);
    _styled = true;
}

void ChannelItemWidget::reuse_for(const QString& name, const QString& address, std::optional<bool> alive,
                                  int latency, const QString& logo_url, const QString& epg_title,
                                  std::optional<bool> favourite)
{
    ++_shown_serial;
    url = address;
    is_alive = alive;
    latency_ms = latency;
    // A single check's mark belongs to the channel shown before.
    _status_mark.clear();
    _fill(name, logo_url, epg_title, favourite);
}

void ChannelItemWidget::_fill(const QString& name, const QString& logo_url, const QString& epg_title,
                              std::optional<bool> favourite)
{
    set_status_style(is_alive);
    _set_logo_placeholder(name);

    // A logo still on its way for the channel shown before must not land here.
    _logo_url.clear();
    if (!logo_url.isEmpty()) {
        if (const QPixmap cached = browser::_logo_mem_cache().value(logo_url); !cached.isNull()) {
            _apply_logo_pixmap(cached);
        } else {
            _logo_url = logo_url;
            if (browser::LogoManager* manager = browser::logo_manager())
                manager->fetch_logo(logo_url, this);
        }
    }

    _name = name;
    _epg_title = epg_title;
    // The texts are painted, not labels: screen readers get them from the row itself.
    setAccessibleName(name);
    setAccessibleDescription(epg_title);
    _badges = browser::detect_badges(name);
    // A time is shown only for a channel that answered: a failed probe's time says nothing.
    _latency_shown = latency_ms > 0 && is_alive.value_or(false);

    is_fav = favourite.has_value() ? *favourite : config_manager::is_favorite(url);
    _update_star_icon();
    _invalidate();
}

void ChannelItemWidget::set_epg_title(const QString& epg_title)
{
    if (_epg_title == epg_title)
        return;
    _epg_title = epg_title;
    setAccessibleDescription(epg_title);
    _invalidate();
}

void ChannelItemWidget::set_status_mark(const QString& mark)
{
    if (_status_mark == mark)
        return;
    _status_mark = mark;
    update(status_rect());
}

void ChannelItemWidget::toggle_favorite()
{
    if (is_fav) {
        config_manager::remove_favorite(url);
        is_fav = false;
    } else {
        config_manager::add_favorite(_name, url);
        is_fav = true;
    }
    _update_star_icon();
    Q_EMIT favourite_toggled(url, is_fav);
}

void ChannelItemWidget::show_favourite(bool on)
{
    is_fav = on;
    _update_star_icon();
}

void ChannelItemWidget::deliver_logo(const QString& logo_url, const QPixmap& picture)
{
    // A row the list has reused since shows another channel now.
    if (!_logo_url.isEmpty() && _logo_url == logo_url)
        _apply_logo_pixmap(picture);
}

void ChannelItemWidget::_update_star_icon()
{
    btn_fav->setText(is_fav ? QStringLiteral("★") : QStringLiteral("☆"));
    set_style_property(btn_fav, "fav", bool_text(is_fav), _styled);
}

void ChannelItemWidget::_set_logo_placeholder(const QString& name)
{
    _letter = placeholder_letter(name);
    _logo = QPixmap();
    update();
}

void ChannelItemWidget::_apply_logo_pixmap(const QPixmap& picture)
{
    if (picture.isNull())
        return;
    _logo = make_logo_mask(picture);
    update();
}

QString ChannelItemWidget::status() const
{
    return status_name(is_alive);
}

QString ChannelItemWidget::status_tool_tip() const
{
    return _status_tip;
}

void ChannelItemWidget::set_status_style(std::optional<bool> alive)
{
    // The text in the language of the moment.
    _status_tip = i18n::_t(QStringLiteral("status_") + status_name(alive));
    update();
}

void ChannelItemWidget::set_status(bool alive, int latency)
{
    is_alive = alive;
    set_status_style(is_alive);
    if (alive && latency > 0) {
        set_latency(latency);
    } else if (!alive && _latency_shown) {
        _latency_shown = false;
        _invalidate();
    }
}

void ChannelItemWidget::set_latency(int latency)
{
    latency_ms = latency;
    _latency_shown = latency >= 0;
    _invalidate();
}

QString ChannelItemWidget::latency_text() const
{
    return _latency_shown ? QString::number(latency_ms) + QStringLiteral("ms") : QString();
}

QString ChannelItemWidget::speed() const
{
    return _latency_shown ? browser::latency_speed_class(latency_ms) : QString();
}

QRect ChannelItemWidget::star_rect() const
{
    const QRect content = rect().marginsRemoved(kMargins);
    return {content.right() + 1 - kStarSide, content.top() + (content.height() - kStarSide) / 2, kStarSide, kStarSide};
}

void ChannelItemWidget::_invalidate()
{
    _layout_valid = false;
    update();
}

void ChannelItemWidget::_relayout()
{
    btn_fav->setGeometry(star_rect());
    _invalidate();
}

QList<int> ChannelItemWidget::_chip_widths(const QFontMetrics& metrics) const
{
    QList<int> widths;
    if (_latency_shown)
        widths.append(metrics.horizontalAdvance(latency_text()) + 2 * kLatencyPadding);
    for (const browser::Badge& badge : _badges)
        widths.append(metrics.horizontalAdvance(badge.text) + 2 * kBadgePadding);
    return widths;
}

const ChannelItemWidget::Layout& ChannelItemWidget::_measured() const
{
    // A hidden row gets its resize event only when shown; its size may be new already.
    if (_layout_valid && _layout.size == size())
        return _layout;
    _layout_valid = true;
    Layout& l = _layout;
    l.size = size();
    const QRect content = rect().marginsRemoved(kMargins);
    auto centred = [&content](int left, int width, int height) {
        return QRect(left, content.top() + (content.height() - height) / 2, width, height);
    };
    int x = content.left();
    l.status = centred(x, kDotSide, kDotSide);
    x += kDotSide + kSpacing;
    l.logo = centred(x, kLogoSide, kLogoSide);
    x += kLogoSide + kSpacing;
    const int text_left = x;

    // From the right: the star, then the chips (latency first, badges after it).
    int right = star_rect().left() - kSpacing;
    l.chips.clear();
    const QFontMetrics chip_metrics(chip_font(font()));
    const QList<int> widths = _chip_widths(chip_metrics);
    if (!widths.isEmpty()) {
        int total = kChipSpacing * int(widths.size() - 1);
        for (int w : widths)
            total += w;
        int chip_left = right - total;
        const int chip_height = chip_metrics.height() + 4;
        for (int w : widths) {
            l.chips.append(centred(chip_left, w, chip_height));
            chip_left += w + kChipSpacing;
        }
        right -= total + kSpacing;
    }
    // The texts end one spacing before the free space that separates them from the chips.
    const int text_width = std::max(0, right - kSpacing - text_left);
    const int line_height = (content.height() - kTextSpacing) / 2;
    // Without a programme line the name alone is centred in the row, not left at the top.
    l.name = _epg_title.isEmpty() ? QRect(text_left, content.top(), text_width, content.height())
                                  : QRect(text_left, content.top(), text_width, line_height);
    l.epg = QRect(text_left, content.top() + line_height + kTextSpacing, text_width,
                  content.height() - line_height - kTextSpacing);
    l.shown_name = name_marks::has_marks(_name) ? name_marks::elided(_name, QFontMetrics(name_font(font())), text_width)
                                                : elided(_name, QFontMetrics(name_font(font())), text_width);
    l.shown_epg = elided(_epg_title, QFontMetrics(epg_font(font())), text_width);
    return l;
}

QString ChannelItemWidget::tool_tip_at(const QPoint& pos) const
{
    if (status_rect().contains(pos))
        return _status_tip;
    if (name_rect().contains(pos) || epg_rect().contains(pos))
        return _name;
    return {};
}

QSize ChannelItemWidget::minimumSizeHint() const
{
    const int width = kMargins.left() + kDotSide + kSpacing + kLogoSide + kSpacing + 2 * kSpacing + kStarSide
                      + kMargins.right();
    return {width, kMargins.top() + kLogoSide + kMargins.bottom()};
}

QSize ChannelItemWidget::sizeHint() const
{
    const QFont base = font();
    const QList<int> widths = _chip_widths(QFontMetrics(chip_font(base)));
    int chips = widths.isEmpty() ? 0 : kSpacing + kChipSpacing * int(widths.size() - 1);
    for (int w : widths)
        chips += w;
    const int text = std::max(name_marks::text_width(_name, QFontMetrics(name_font(base))),
                              QFontMetrics(epg_font(base)).horizontalAdvance(_epg_title));
    return {minimumSizeHint().width() + text + chips, minimumSizeHint().height()};
}

bool ChannelItemWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = tool_tip_at(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            const QRect area = status_rect().contains(help->pos()) ? status_rect() : name_rect().united(epg_rect());
            // Escaped and wrapped like every tooltip of the window: names come from outside.
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap), this, area);
        }
        return true;
    }
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        _invalidate();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ChannelItemWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

void ChannelItemWidget::paintEvent(QPaintEvent* /*event*/)
{
    const Layout& l = _measured();
    const theme::Palette& colours = theme::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Status dot, and the mark of a running check inside it.
    const QRectF dot = QRectF(l.status).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!is_alive.has_value()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(look::dot_untested);
    } else {
        painter.setPen(QPen(look::dot_border, 1));
        painter.setBrush(*is_alive ? look::dot_online : look::dot_offline);
    }
    painter.drawEllipse(dot);
    if (!_status_mark.isEmpty()) {
        painter.save();
        painter.setClipRect(l.status);
        painter.setPen(colours.text);
        painter.drawText(l.status, Qt::AlignCenter, _status_mark);
        painter.restore();
    }

    // Logo: the masked picture on a dark square, or the letter on a gradient.
    const QRectF logo = QRectF(l.logo).adjusted(0.5, 0.5, -0.5, -0.5);
    if (has_logo()) {
        painter.setPen(QPen(look::logo_border_with_picture, 1));
        painter.setBrush(look::logo_behind_picture);
        painter.drawRoundedRect(logo, 8, 8);
        painter.drawPixmap(l.logo.topLeft(), _logo);
    } else {
        QLinearGradient gradient(l.logo.topLeft(), l.logo.bottomRight());
        gradient.setColorAt(0, look::logo_top);
        gradient.setColorAt(1, look::logo_bottom);
        painter.setPen(QPen(look::logo_border, 1));
        painter.setBrush(gradient);
        painter.drawRoundedRect(logo, 8, 8);
        painter.setFont(letter_font(font()));
        painter.setPen(colours.text);
        painter.drawText(l.logo, Qt::AlignCenter | Qt::TextSingleLine, _letter);
    }

    // Name above the programme on air.
    painter.setFont(name_font(font()));
    painter.setPen(colours.text);
    if (name_marks::has_marks(l.shown_name))
        name_marks::draw(painter, l.name, l.shown_name, look::mark);
    else
        painter.drawText(l.name, line_flags(l.shown_name), l.shown_name);
    if (!l.shown_epg.isEmpty()) {
        painter.setFont(epg_font(font()));
        painter.setPen(colours.accent);
        painter.drawText(l.epg, line_flags(l.shown_epg), l.shown_epg);
    }

    // Latency chip, then the badges.
    painter.setFont(chip_font(font()));
    qsizetype chip = 0;
    if (_latency_shown && chip < l.chips.size())
        paint_chip(painter, l.chips.at(chip++), look::speed_colour(speed()), look::white, latency_text());
    for (const browser::Badge& badge : _badges) {
        if (chip >= l.chips.size())
            break;
        const QRectF box = l.chips.at(chip++);
        const look::BadgeLook badge_look = look::badge_look(badge.klass);
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, badge_look.from);
        gradient.setColorAt(1, badge_look.to);
        paint_chip(painter, box, gradient, badge_look.text, badge.text);
    }
}
