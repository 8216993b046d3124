#include "browser/channel_item_widget.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "browser/badges.h"
#include "browser/eliding_label.h"
#include "browser/logo_manager.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kLogoSide = 34;

// Sets a property the style sheet selects on; the style is applied again only when the
// value changed (a reused row mostly keeps its values) and the child may already have been
// styled. Children of a row under construction are first styled when the row is shown (or
// polished ahead), with the properties set by then.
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

QString join_style_key(const QString& status, const QString& has_logo, const QString& has_epg,
                       const QString& speed, const QStringList& badge_classes, const QString& fav)
{
    return status + u'|' + has_logo + u'|' + has_epg + u'|' + speed + u'|' + badge_classes.join(u',') + u'|' + fav;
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

QString ChannelItemWidget::style_key_for(const QString& name, std::optional<bool> alive, int latency,
                                         const QString& logo_url, const QString& epg_title, bool favourite)
{
    QStringList classes;
    for (const browser::Badge& badge : browser::detect_badges(name))
        classes.append(badge.klass);
    // A logo on disk is not looked up here: the key only steers which row is reused.
    const bool has_logo = !logo_url.isEmpty() && browser::_logo_mem_cache().contains(logo_url);
    return join_style_key(status_name(alive), bool_text(has_logo), bool_text(!epg_title.isEmpty()),
                          latency > 0 ? browser::latency_speed_class(latency) : QString(), classes, bool_text(favourite));
}

QString ChannelItemWidget::style_key() const
{
    QStringList classes;
    for (const QLabel* label : badge_labels)
        classes.append(label->property("class").toString());
    return join_style_key(lbl_status->property("status").toString(), lbl_logo->property("has_logo").toString(),
                          lbl_epg->property("has_epg").toString(),
                          lbl_latency->isVisibleTo(this) ? lbl_latency->property("speed").toString() : QString(),
                          classes, btn_fav->property("fav").toString());
}

QString ChannelItemWidget::placeholder_letter(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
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

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);

    lbl_status = new QLabel(this);
    lbl_status->setObjectName(QStringLiteral("ChannelItemStatus"));
    lbl_status->setFixedSize(8, 8);

    lbl_logo = new QLabel(this);
    lbl_logo->setObjectName(QStringLiteral("ChannelItemLogo"));
    lbl_logo->setFixedSize(kLogoSide, kLogoSide);
    lbl_logo->setAlignment(Qt::AlignCenter);
    lbl_logo->setScaledContents(false);
    lbl_logo->setTextFormat(Qt::PlainText);

    auto* text_box = new QVBoxLayout();
    text_box->setContentsMargins(0, 0, 0, 0);
    text_box->setSpacing(2);
    // Long names and titles end with "…" at the width the row leaves them, so that the
    // badges and the latency chip always show whole.
    lbl_name = new ElidingLabel(this);
    lbl_name->setObjectName(QStringLiteral("ChannelItemName"));
    // Names and guide titles come from outside: never markup.
    lbl_name->setTextFormat(Qt::PlainText);
    lbl_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_epg = new ElidingLabel(this);
    lbl_epg->setObjectName(QStringLiteral("ChannelItemEpg"));
    lbl_epg->setTextFormat(Qt::PlainText);
    lbl_epg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text_box->addWidget(lbl_name);
    text_box->addWidget(lbl_epg);

    _badge_box = new QHBoxLayout();
    _badge_box->setContentsMargins(0, 0, 0, 0);
    _badge_box->setSpacing(4);
    lbl_latency = new QLabel(this);
    lbl_latency->setObjectName(QStringLiteral("ChannelItemLatency"));
    lbl_latency->setAlignment(Qt::AlignCenter);
    lbl_latency->hide();
    // Chips keep their own height, centred in the row, instead of stretching to fill it.
    _badge_box->addWidget(lbl_latency, 0, Qt::AlignVCenter);

    btn_fav = new QPushButton(this);
    btn_fav->setObjectName(QStringLiteral("ChannelItemFav"));
    btn_fav->setFixedSize(26, 26);
    btn_fav->setCursor(Qt::PointingHandCursor);
    connect(btn_fav, &QPushButton::clicked, this, &ChannelItemWidget::toggle_favorite);

    layout->addWidget(lbl_status);
    layout->addWidget(lbl_logo);
    layout->addLayout(text_box);
    layout->addStretch();
    layout->addLayout(_badge_box);
    layout->addWidget(btn_fav);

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
    lbl_status->clear();
    if (latency_ms <= 0)
        lbl_latency->hide();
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

    lbl_name->setText(name);
    lbl_name->setToolTip(plain_tool_tip(name));
    lbl_epg->setText(epg_title);
    set_style_property(lbl_epg, "has_epg", bool_text(!epg_title.isEmpty()), _styled);

    _set_badges(name);
    if (latency_ms > 0)
        set_latency(latency_ms);

    is_fav = favourite.has_value() ? *favourite : config_manager::is_favorite(url);
    _update_star_icon();
}

void ChannelItemWidget::set_epg_title(const QString& epg_title)
{
    if (lbl_epg->text() == epg_title)
        return;
    lbl_epg->setText(epg_title);
    set_style_property(lbl_epg, "has_epg", bool_text(!epg_title.isEmpty()), _styled);
}

void ChannelItemWidget::_set_badges(const QString& name)
{
    const QList<browser::Badge> badges = browser::detect_badges(name);
    while (badge_labels.size() > badges.size()) {
        QLabel* label = badge_labels.takeLast();
        label->hide();
        _spare_badges.prepend(label);
    }
    for (qsizetype i = 0; i < badges.size(); ++i) {
        QLabel* label = nullptr;
        if (i < badge_labels.size()) {
            label = badge_labels[i];
        } else if (!_spare_badges.isEmpty()) {
            // Spares sit right after the labels in use, in order, so the box keeps the
            // badges in the order detected.
            label = _spare_badges.takeFirst();
            label->show();
            badge_labels.append(label);
        } else {
            label = new QLabel(this);
            label->setAlignment(Qt::AlignCenter);
            _badge_box->insertWidget(int(1 + i), label, 0, Qt::AlignVCenter);
            badge_labels.append(label);
        }
        label->setText(badges[i].text);
        set_style_property(label, "class", badges[i].klass, _styled);
    }
}

void ChannelItemWidget::toggle_favorite()
{
    if (is_fav) {
        config_manager::remove_favorite(url);
        is_fav = false;
    } else {
        config_manager::add_favorite(lbl_name->text(), url);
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
    lbl_logo->setText(placeholder_letter(name));
    // The font never changes; setting it again would restyle the label for nothing.
    if (!_placeholder_font_set) {
        QFont font(QStringLiteral("Outfit"), 13);
        font.setBold(true);
        lbl_logo->setFont(font);
        _placeholder_font_set = true;
    }
    set_style_property(lbl_logo, "has_logo", bool_text(false), _styled);
}

void ChannelItemWidget::_apply_logo_pixmap(const QPixmap& picture)
{
    if (picture.isNull())
        return;
    lbl_logo->setPixmap(make_logo_mask(picture));
    lbl_logo->setText(QString());
    set_style_property(lbl_logo, "has_logo", bool_text(true), _styled);
}

void ChannelItemWidget::set_status_style(std::optional<bool> alive)
{
    const QString status = status_name(alive);
    lbl_status->setToolTip(i18n::_t(QStringLiteral("status_") + status));
    set_style_property(lbl_status, "status", status, _styled);
}

void ChannelItemWidget::set_status(bool alive, int latency)
{
    is_alive = alive;
    set_status_style(is_alive);
    if (latency > 0)
        set_latency(latency);
}

void ChannelItemWidget::set_latency(int latency)
{
    latency_ms = latency;
    if (latency < 0) {
        lbl_latency->hide();
        return;
    }
    lbl_latency->setText(QString::number(latency) + QStringLiteral("ms"));
    // The property first: showing the chip may style it.
    set_style_property(lbl_latency, "speed", browser::latency_speed_class(latency), _styled);
    lbl_latency->show();
}
