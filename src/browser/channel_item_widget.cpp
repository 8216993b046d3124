#include "browser/channel_item_widget.h"

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/badges.h"
#include "browser/logo_manager.h"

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

void repolish(QWidget* w)
{
    // A child not yet polished takes its properties into account when it is first shown.
    if (!w->testAttribute(Qt::WA_WState_Polished))
        return;
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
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

}  // namespace

namespace {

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
    if (!picture.isNull())
        masked.insert(key, out);
    return out;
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
    set_status_style(is_alive);

    lbl_logo = new QLabel(this);
    lbl_logo->setObjectName(QStringLiteral("ChannelItemLogo"));
    lbl_logo->setFixedSize(kLogoSide, kLogoSide);
    lbl_logo->setAlignment(Qt::AlignCenter);
    lbl_logo->setScaledContents(false);
    _set_logo_placeholder(name);

    if (!logo_url.isEmpty()) {
        const QHash<QString, QPixmap>& mem = browser::_logo_mem_cache();
        if (const auto it = mem.constFind(logo_url); it != mem.constEnd()) {
            _apply_logo_pixmap(it.value());
        } else {
            _logo_url = logo_url;
            if (browser::LogoManager* manager = browser::logo_manager())
                manager->fetch_logo(logo_url, this);
        }
    }

    auto* text_box = new QVBoxLayout();
    text_box->setContentsMargins(0, 0, 0, 0);
    text_box->setSpacing(2);
    lbl_name = new QLabel(name, this);
    lbl_name->setObjectName(QStringLiteral("ChannelItemName"));
    lbl_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_epg = new QLabel(this);
    lbl_epg->setObjectName(QStringLiteral("ChannelItemEpg"));
    lbl_epg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (!epg_title.isEmpty()) {
        lbl_epg->setText(epg_title);
        lbl_epg->setProperty("has_epg", QStringLiteral("true"));
    } else {
        lbl_epg->setProperty("has_epg", QStringLiteral("false"));
    }
    text_box->addWidget(lbl_name);
    text_box->addWidget(lbl_epg);

    auto* badge_box = new QHBoxLayout();
    badge_box->setContentsMargins(0, 0, 0, 0);
    badge_box->setSpacing(4);
    lbl_latency = new QLabel(this);
    lbl_latency->setObjectName(QStringLiteral("ChannelItemLatency"));
    lbl_latency->setAlignment(Qt::AlignCenter);
    lbl_latency->hide();
    // Chips keep their own height, centred in the row, instead of stretching to fill it.
    badge_box->addWidget(lbl_latency, 0, Qt::AlignVCenter);
    for (const browser::Badge& badge : browser::detect_badges(name)) {
        auto* label = new QLabel(badge.text, this);
        label->setProperty("class", badge.klass);
        label->setAlignment(Qt::AlignCenter);
        badge_box->addWidget(label, 0, Qt::AlignVCenter);
        badge_labels.append(label);
    }
    if (latency_ms > 0)
        set_latency(latency_ms);

    btn_fav = new QPushButton(this);
    btn_fav->setObjectName(QStringLiteral("ChannelItemFav"));
    btn_fav->setFixedSize(26, 26);
    btn_fav->setCursor(Qt::PointingHandCursor);
    is_fav = favourite.has_value() ? *favourite : config_manager::is_favorite(url);
    _update_star_icon();
    connect(btn_fav, &QPushButton::clicked, this, &ChannelItemWidget::toggle_favorite);

    layout->addWidget(lbl_status);
    layout->addWidget(lbl_logo);
    layout->addLayout(text_box);
    layout->addStretch();
    layout->addLayout(badge_box);
    layout->addWidget(btn_fav);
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
    // The favourites view is rebuilt at once; the rebuild removes this row later (list
    // rows are deleted through the event loop), so returning from here is safe.
    if (auto* window = qobject_cast<V9XIPTVPlayer*>(this->window());
        window && window->current_view == QStringLiteral("favorites"))
        window->filter_channels();
}

void ChannelItemWidget::_update_star_icon()
{
    if (is_fav) {
        btn_fav->setText(QStringLiteral("★"));
        btn_fav->setProperty("fav", QStringLiteral("true"));
    } else {
        btn_fav->setText(QStringLiteral("☆"));
        btn_fav->setProperty("fav", QStringLiteral("false"));
    }
    repolish(btn_fav);
}

void ChannelItemWidget::_set_logo_placeholder(const QString& name)
{
    lbl_logo->setText(placeholder_letter(name));
    QFont font(QStringLiteral("Outfit"), 13);
    font.setBold(true);
    lbl_logo->setFont(font);
    lbl_logo->setProperty("has_logo", QStringLiteral("false"));
    repolish(lbl_logo);
}

void ChannelItemWidget::_apply_logo_pixmap(const QPixmap& picture)
{
    if (picture.isNull())
        return;
    lbl_logo->setPixmap(make_logo_mask(picture));
    lbl_logo->setText(QString());
    lbl_logo->setProperty("has_logo", QStringLiteral("true"));
    repolish(lbl_logo);
}

void ChannelItemWidget::set_status_style(std::optional<bool> alive)
{
    if (alive.has_value() && *alive) {
        lbl_status->setProperty("status", QStringLiteral("online"));
        lbl_status->setToolTip(i18n::_t(QStringLiteral("status_online")));
    } else if (alive.has_value()) {
        lbl_status->setProperty("status", QStringLiteral("offline"));
        lbl_status->setToolTip(i18n::_t(QStringLiteral("status_offline")));
    } else {
        lbl_status->setProperty("status", QStringLiteral("untested"));
        lbl_status->setToolTip(i18n::_t(QStringLiteral("status_untested")));
    }
    repolish(lbl_status);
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
    lbl_latency->show();
    lbl_latency->setProperty("speed", browser::latency_speed_class(latency));
    repolish(lbl_latency);
}
