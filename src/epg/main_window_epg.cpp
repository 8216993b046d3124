#include "app/main_window.h"

// Placeholder definitions; the subsystem replaces them.
void V9XIPTVPlayer::setup_epg_schedule_panel() { }
void V9XIPTVPlayer::start_epg_update(const QString&) { }
void V9XIPTVPlayer::on_epg_load_finished(bool) { }
void V9XIPTVPlayer::update_current_program_info(const ChannelRecord&) { }
void V9XIPTVPlayer::update_epg_schedule_list(const ChannelRecord&) { }
void V9XIPTVPlayer::toggle_epg_panel() { }
void V9XIPTVPlayer::_stop_epg_workers_and_wait() { }
