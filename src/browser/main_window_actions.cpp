// Choosing a channel, and the channel list's context menu.
#include "app/main_window.h"

#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "browser/channel_browser.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/stream_address.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "ui/icons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using i18n::_t;

void V9XIPTVPlayer::on_channel_selected(QListWidgetItem* item)
{
    _channel_browser->activate(item);
}

void V9XIPTVPlayer::_play_listed(const ChannelRecord& listed)
{
    // The record to play may differ from the listed one: playback and the address check below use
    // this one, while the title, history, guide and banner keep the entry as listed.
    const ChannelRecord record = _channel_browser->record_to_play(listed);
    // The active index counts from 0 and the title from 1, so index 0 is shown as screen 1.
    lbl_channel_title->setText(i18n::screen_title(screen_grid()->active_index() + 1, listed.name));
    lbl_epg_now->clear();

    // Without mpv nothing is played or added to the history, but the guide details and the banner
    // below are still updated.
    if (player::MPV_AVAILABLE) {
        screen_grid()->play(record);
        // Both calls wait until control is back in the event loop and 150 ms have passed. With the
        // window as context object, they are dropped if it is destroyed first.
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_reposition_glass_controls);
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_show_glass_controls);
        // A refused address (a remote playlist naming a local file) stays out of the
        // history, where it would later count as the user's own.
        if (!record.remote || player::is_network_stream(record.url))
            config_manager::add_history(listed.name, listed.url);
    }

    update_current_program_info(listed);
    update_epg_schedule_list(listed);
    _show_zap_banner(listed);
}

QMenu* V9XIPTVPlayer::_build_channel_context_menu(QListWidgetItem* item)
{
    return _channel_browser->build_context_menu(item, this);
}

void V9XIPTVPlayer::show_channel_context_menu(const QPoint& position)
{
    _channel_browser->show_context_menu(position, this);
}

void V9XIPTVPlayer::copy_channel_url(const QString& url)
{
    // Qt may have no clipboard to offer, so the pointer is tested before use.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(url);
    screen_grid()->show_message(_t(QStringLiteral("copied_link_msg")), 3000);
}

void V9XIPTVPlayer::add_to_favorites(const QString& name, const QString& url)
{
    _channel_browser->add_to_favorites(name, url);
}

void V9XIPTVPlayer::remove_from_favorites(const QString& url)
{
    _channel_browser->remove_from_favorites(url);
}
