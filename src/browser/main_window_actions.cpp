// Choosing a channel, and the channel list's context menu.
#include "app/main_window.h"

#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "browser/channel_item_widget.h"
#include "net/masking.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/stream_address.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "ui/icons.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using i18n::_t;

namespace {

const char* const kContextMenuStyle =
    "QMenu { background-color: #18181c; border: 1px solid #282830; color: #e0e0e6; padding: 4px; }"
    "QMenu::item { padding: 6px 20px; border-radius: 4px; }"
    "QMenu::item:selected { background-color: #7c4dff; color: #ffffff; }";

}  // namespace

ChannelRecord V9XIPTVPlayer::_record_to_play(const ChannelRecord& listed) const
{
    // A live record with its own header values is complete; otherwise the loaded
    // playlist's record for the same address brings them along.
    if (current_view == u"live" && !listed.user_agent.isEmpty())
        return listed;
    for (const ChannelRecord& channel : channels) {
        if (channel.url == listed.url)
            return channel;
    }
    return listed;
}

void V9XIPTVPlayer::on_channel_selected(QListWidgetItem* item)
{
    if (!item)
        return;
    const int row = channel_list->row(item);
    if (row < 0 || row >= filtered_channels.size())
        return;
    const ChannelRecord listed = filtered_channels.at(row);
    const ChannelRecord record = _record_to_play(listed);

    lbl_channel_title->setText(QStringLiteral("[Màn ") + QString::number(screen_grid()->active_index() + 1)
                               + QStringLiteral("] - ") + listed.name);
    lbl_epg_now->clear();

    if (player::MPV_AVAILABLE) {
        screen_grid()->play(record);
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_reposition_glass_controls);
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_show_glass_controls);
        // A refused address (a remote playlist naming a local file) stays out of the
        // history, where it would later count as the user's own.
        if (!record.remote || player::is_network_stream(record.url))
            config_manager::add_history(listed.name, listed.url);
    }

    update_current_program_info(listed);
    update_epg_schedule_list(listed);
}

QMenu* V9XIPTVPlayer::_build_channel_context_menu(QListWidgetItem* item)
{
    if (!item)
        return nullptr;
    const int row = channel_list->row(item);
    if (row < 0 || row >= filtered_channels.size())
        return nullptr;
    const QString name = filtered_channels.at(row).name;
    const QString url = filtered_channels.at(row).url;

    auto* menu = new QMenu(this);
    menu->setStyleSheet(QString::fromLatin1(kContextMenuStyle));
    if (config_manager::is_favorite(url)) {
        menu->addAction(_t(QStringLiteral("context_remove_fav")), this, [this, url] { remove_from_favorites(url); });
    } else {
        menu->addAction(_t(QStringLiteral("context_add_fav")), this, [this, name, url] { add_to_favorites(name, url); });
    }
    // The list may be rebuilt while the menu is open (the search delay, a finished load);
    // the item then no longer exists and the check goes to the maps only.
    const quint64 generation = _list_generation;
    menu->addAction(_t(QStringLiteral("context_check_channel")), this, [this, url, item, generation] {
        check_single_channel_status(url, generation == _list_generation ? item : nullptr);
    });
    menu->addAction(_t(QStringLiteral("context_copy_link")), this, [this, url] { copy_channel_url(url); });
    return menu;
}

void V9XIPTVPlayer::show_channel_context_menu(const QPoint& position)
{
    QMenu* menu = _build_channel_context_menu(channel_list->itemAt(position));
    if (!menu)
        return;
    menu->exec(QCursor::pos());
    menu->deleteLater();
}

void V9XIPTVPlayer::copy_channel_url(const QString& url)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(url);
    screen_grid()->show_message(_t(QStringLiteral("copied_link_msg")), 3000);
}

namespace {

ChannelItemWidget* first_row_with_url(QListWidget* list, const QString& url)
{
    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(i)));
        if (row && row->url == url)
            return row;
    }
    return nullptr;
}

}  // namespace

void V9XIPTVPlayer::add_to_favorites(const QString& name, const QString& url)
{
    if (!config_manager::add_favorite(name, url))
        return;
    app::console_line(QStringLiteral("[+] Added ") + name + QStringLiteral(" to favorites."));
    if (ChannelItemWidget* row = first_row_with_url(channel_list, url)) {
        row->is_fav = true;
        row->_update_star_icon();
    }
    if (current_view == u"favorites")
        filter_channels();
}

void V9XIPTVPlayer::remove_from_favorites(const QString& url)
{
    if (!config_manager::remove_favorite(url))
        return;
    app::console_line(QStringLiteral("[-] Removed stream ") + net::mask_credentials(url)
                      + QStringLiteral(" from favorites."));
    if (ChannelItemWidget* row = first_row_with_url(channel_list, url)) {
        row->is_fav = false;
        row->_update_star_icon();
    }
    if (current_view == u"favorites")
        filter_channels();
}
