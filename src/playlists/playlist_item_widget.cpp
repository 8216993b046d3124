/*
 * Draws one row of the playlist list from a config record. The record is first classified by
 * playlist_kind(), look_of() turns the kind into glyph, colours and type text, and the constructor
 * lays out the labels from that. After construction only the account line can change, through
 * set_account_status(), so a changed record needs a new widget.
 */
#include "playlists/playlist_item_widget.h"

#include "app/i18n.h"
#include "net/masking.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

struct KindLook {
    char16_t glyph;
    const char* icon_colour;
    const char* type_key;
    const char* badge_colour;
};

// Url is answered after the switch, which gives every path a return value.
KindLook look_of(PlaylistKind kind)
{
    switch (kind) {
    case PlaylistKind::Xtream:
        return {0xF1E6, "#00e676", "pl_type_xtream", "#1b5e20"};
    case PlaylistKind::Local:
        return {0xF07B, "#29b6f6", "pl_type_local", "#01579b"};
    case PlaylistKind::Url:
        break;
    }
    return {0xF0C1, "#ab47bc", "pl_type_url", "#4a148c"};
}

QFont outfit(int point_size, bool bold = false)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(bold);
    return font;
}

}  // namespace

// An empty `xtream` object does not make an account: such a record is judged by `is_local`, and
// without that flag it counts as Url.
PlaylistKind playlist_kind(const AppConfig& record)
{
    if (record.is_object()) {
        const auto xtream = record.find("xtream");
        if (xtream != record.end() && xtream->is_object() && !xtream->empty())
            return PlaylistKind::Xtream;
    }
    return config_manager::json_bool(record, "is_local", false) ? PlaylistKind::Local : PlaylistKind::Url;
}

QString PlaylistItemWidget::display_address(const QString& url)
{
    return net::mask_credentials(url);
}

PlaylistItemWidget::PlaylistItemWidget(const AppConfig& record, bool is_active, QWidget* parent)
    : QWidget(parent), kind_(playlist_kind(record))
{
    // The manager's style sheet selects rows by this name to keep their background transparent, so
    // both must change together.
    setObjectName(QStringLiteral("PlaylistItemWidget"));
    const KindLook look = look_of(kind_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);

    // The glyphs are private-use characters, which show as icons only in the icon font set below.
    icon_label_ = new QLabel(QString(QChar(look.glyph)), this);
    icon_label_->setFont(QFont(QStringLiteral("Font Awesome 6 Free"), 14));
    icon_label_->setFixedWidth(24);
    icon_label_->setAlignment(Qt::AlignCenter);
    icon_label_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(look.icon_colour)));
    row->addWidget(icon_label_);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // Names and addresses are the user's or a server's text: never markup.
    name_label_ = new QLabel(this);
    name_label_->setTextFormat(Qt::PlainText);
    name_label_->setText(config_manager::json_text(record, "name"));
    name_label_->setFont(outfit(10, true));
    name_label_->setStyleSheet(QStringLiteral("color: #ffffff;"));
    column->addWidget(name_label_);

    address_label_ = new QLabel(this);
    address_label_->setTextFormat(Qt::PlainText);
    address_label_->setFont(outfit(8));
    address_label_->setStyleSheet(QStringLiteral("color: #888899;"));
    // Masking comes first, so the 260 pixels are measured on the text that is really shown. The
    // label's font must already be set, since the metrics are taken from it.
    const QString address = display_address(config_manager::json_text(record, "url"));
    address_label_->setText(QFontMetrics(address_label_->font()).elidedText(address, Qt::ElideRight, 260));
    column->addWidget(address_label_);
    status_label_ = new QLabel(this);
    status_label_->setTextFormat(Qt::PlainText);
    status_label_->setFont(outfit(8, true));
    // Stays hidden until set_account_status() brings a text, so other rows show two lines.
    status_label_->hide();
    column->addWidget(status_label_);
    row->addLayout(column);

    row->addStretch();

    badge_label_ = new QLabel(i18n::_t(QLatin1String(look.type_key)), this);
    badge_label_->setFont(outfit(8, true));
    badge_label_->setAlignment(Qt::AlignCenter);
    badge_label_->setStyleSheet(
        QStringLiteral("color: white; background-color: %1; padding: 2px 8px; border-radius: 4px;")
            .arg(QLatin1String(look.badge_colour)));
    row->addWidget(badge_label_);

    // is_active() tests this pointer, so it must stay null for inactive rows.
    if (is_active) {
        star_label_ = new QLabel(QStringLiteral("⭐"), this);
        star_label_->setFont(outfit(10));
        row->addWidget(star_label_);
    }
}

void PlaylistItemWidget::set_account_status(const QString& text, Tone tone)
{
    const char* colour = tone == Tone::Warning ? "#ff5252" : tone == Tone::Fine ? "#9ccc65" : "#888899";
    status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    status_label_->setText(text);
    // An empty text takes the third line away again.
    status_label_->setVisible(!text.isEmpty());
}
