// The programme guide's operations on the main window, carried out by its guide panel.
#include "app/main_window.h"

#include "epg/guide_panel.h"

#include <QTimer>

void V9XIPTVPlayer::setup_epg_schedule_panel()
{
    _guide_panel->build_panel(central_widget);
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
