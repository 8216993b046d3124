// The channel banner of the main window: shown at every channel choice and by the O key.

#include "app/main_window.h"

#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "ui/zap_banner.h"

void V9XIPTVPlayer::_show_zap_banner(const ChannelRecord& listed)
{
    const PlayerFrame* frame = _screens->active_frame();
    if (frame == nullptr)
        return;
    ZapInfo info;
    info.name = listed.name.isEmpty() ? listed.url : listed.name;
    const ChannelList& shown = _channel_browser->filtered_channels();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].url == listed.url) {
            info.number = int(i) + 1;
            break;
        }
    }
    if (!listed.logo.isEmpty()) {
        info.logo = browser::_logo_mem_cache().value(listed.logo);
        if (info.logo.isNull())
            info.logo = browser::_load_logo_from_disk(listed.logo);
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (const auto on_air = epg_manager::get_current_program(listed.tvg_id, listed.name)) {
        info.now_title = on_air->title;
        info.now_start = on_air->start;
        info.now_stop = on_air->stop;
        // The next programme is the first that starts once this one has ended.
        for (const auto& p : epg_manager::get_schedule(listed.tvg_id, listed.name)) {
            if (p.start >= on_air->stop) {
                info.next_title = p.title;
                info.next_start = p.start;
                break;
            }
        }
    }
    if (_zap_banner == nullptr)
        _zap_banner = new ZapBanner(this);
    // Over the screen that plays the channel, wherever the window shows it.
    const QWidget* over = isAncestorOf(frame) ? static_cast<const QWidget*>(frame) : screen_area();
    if (over == nullptr || !isAncestorOf(over))
        return;
    const QRect area(over->mapTo(this, QPoint(0, 0)), over->size());
    _zap_banner->show_info(info, area, now);
}

void V9XIPTVPlayer::show_channel_banner()
{
    const MpvWidget* screen = _screens->active_screen();
    if (screen == nullptr || screen->current_url.isEmpty() || screen->status() == MpvWidget::Status::Idle)
        return;
    // The listed record of what plays (its name as the list shows it), else the screen's own.
    ChannelRecord listed = screen->archive_of ? *screen->archive_of : screen->current_channel;
    for (const ChannelRecord& record : _channel_browser->filtered_channels()) {
        if (record.url == listed.url) {
            listed = record;
            break;
        }
    }
    _show_zap_banner(listed);
}
