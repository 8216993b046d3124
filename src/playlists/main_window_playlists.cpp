#include "app/main_window.h"

// Placeholder definitions; the subsystem replaces them.
void V9XIPTVPlayer::load_playlist(const QString&) { }
void V9XIPTVPlayer::on_playlist_loaded(const ChannelList&, const QString&) { }
void V9XIPTVPlayer::on_playlist_failed(const QString&) { }
void V9XIPTVPlayer::open_playlist_manager() { }
QString V9XIPTVPlayer::get_active_epg_url(const QString&) { return {}; }
void V9XIPTVPlayer::on_active_playlist_changed() { }
void V9XIPTVPlayer::_stop_playlist_worker_and_wait() { }
bool V9XIPTVPlayer::playlist_worker_running() const { return false; }
