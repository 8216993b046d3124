// The programme guide's operations on the main window, carried out by its guide panel.
#include "app/main_window.h"

#include "app/i18n.h"
#include "epg/guide_panel.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"

#include <QLabel>
#include <QTimer>

using i18n::_t;

void V9XIPTVPlayer::setup_epg_schedule_panel()
{
    _guide_panel->build_panel(central_widget);
    connect(_guide_panel, &GuidePanel::archive_requested, this, &V9XIPTVPlayer::play_archive);
}

void V9XIPTVPlayer::play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                                 const epg_manager::ProgrammeRecord& programme)
{
    MpvWidget* screen = screen_grid()->active_screen();
    if (!player::MPV_AVAILABLE || screen == nullptr)
        return;
    lbl_channel_title->setText(QStringLiteral("[Màn ") + QString::number(screen_grid()->active_index() + 1)
                               + QStringLiteral("] - ") + live.name);
    // Not in the history: it keeps the live address, which "Live" returns to.
    screen_grid()->play(archive);
    screen->archive_of = live;
    screen->archive_header = i18n::fill(_t(QStringLiteral("catchup_header")), programme.start.toString(QStringLiteral("HH:mm")),
                                        programme.stop.toString(QStringLiteral("HH:mm")), programme.title);
    refresh_active_screen_display();
    QTimer::singleShot(150, this, &V9XIPTVPlayer::_reposition_glass_controls);
    QTimer::singleShot(150, this, &V9XIPTVPlayer::_show_glass_controls);
}

void V9XIPTVPlayer::return_to_live()
{
    MpvWidget* screen = screen_grid()->active_screen();
    if (screen == nullptr || !screen->archive_of)
        return;
    const ChannelRecord live = *screen->archive_of;
    _play_listed(live);
}

void V9XIPTVPlayer::start_epg_update(const QString& epg_url)
{
    _guide_panel->start_epg_update(epg_url);
}

void V9XIPTVPlayer::_stop_epg_workers_and_wait()
{
    _guide_panel->stop_workers_and_wait();
}

void V9XIPTVPlayer::on_epg_load_finished(bool success)
{
    _guide_panel->on_epg_load_finished(success);
}

void V9XIPTVPlayer::update_current_program_info(const ChannelRecord& channel)
{
    _guide_panel->update_current_program_info(channel);
}

void V9XIPTVPlayer::update_epg_schedule_list(const ChannelRecord& channel)
{
    _guide_panel->update_epg_schedule_list(channel);
}

void V9XIPTVPlayer::toggle_epg_panel()
{
    _guide_panel->toggle_epg_panel(btn_toggle_epg, splitter);
}
