#include "app/main_window.h"

// Placeholder definitions; the subsystem replaces them.
void V9XIPTVPlayer::toggle_active_player_stats() { }
void V9XIPTVPlayer::take_active_player_screenshot() { }
void V9XIPTVPlayer::toggle_active_player_recording() { }
void V9XIPTVPlayer::setup_players() { }
void V9XIPTVPlayer::draw_layout() { }
void V9XIPTVPlayer::select_active_screen(int) { }
void V9XIPTVPlayer::on_player_double_clicked(int) { }
void V9XIPTVPlayer::on_multiview_changed(int) { }
void V9XIPTVPlayer::update_active_frame_glow() { }
void V9XIPTVPlayer::populate_audio_tracks() { }
void V9XIPTVPlayer::select_audio_track(const QVariant&) { }
void V9XIPTVPlayer::populate_subtitle_tracks() { }
void V9XIPTVPlayer::select_subtitle_track(const QVariant&) { }
void V9XIPTVPlayer::on_player_pause_changed(bool) { }
void V9XIPTVPlayer::on_player_volume_changed(double) { }
void V9XIPTVPlayer::on_player_file_loaded() { }
void V9XIPTVPlayer::toggle_play() { }
void V9XIPTVPlayer::stop_play() { }
void V9XIPTVPlayer::toggle_mute() { }
void V9XIPTVPlayer::on_volume_changed(int) { }
void V9XIPTVPlayer::on_aspect_changed(const QString&) { }
void V9XIPTVPlayer::on_hwdec_toggled(bool) { }
void V9XIPTVPlayer::update_player_cache_settings() { }
void V9XIPTVPlayer::volume_up() { }
void V9XIPTVPlayer::volume_down() { }
void V9XIPTVPlayer::reload_active_player() { }
void V9XIPTVPlayer::seek_backward_5s() { }
void V9XIPTVPlayer::seek_forward_5s() { }
void V9XIPTVPlayer::on_player_time_changed(double) { }
void V9XIPTVPlayer::on_player_duration_changed(double) { }
QString V9XIPTVPlayer::format_time(double) { return {}; }
void V9XIPTVPlayer::on_slider_pressed() { }
void V9XIPTVPlayer::on_slider_moved(int) { }
void V9XIPTVPlayer::on_slider_released() { }
void V9XIPTVPlayer::_pause_players_for_minimise() { }
void V9XIPTVPlayer::_resume_auto_paused_players() { }
void V9XIPTVPlayer::_close_pip_frames() { }
