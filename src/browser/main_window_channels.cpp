/*
 * Gives the channel list, checker, context menu and favourites operations of the main window empty
 * bodies: a call returns at once and changes no state. The sibling main_window files define the
 * same members with working bodies, and a program may hold only one definition of each, so the two
 * sets are alternatives when linking.
 */
#include "app/main_window.h"

// Placeholder definitions; the subsystem replaces them.
void V9XIPTVPlayer::set_resolution_filter(const QString&) { }
void V9XIPTVPlayer::switch_view(const QString&) { }
void V9XIPTVPlayer::filter_channels() { }
void V9XIPTVPlayer::load_more_channels() { }
void V9XIPTVPlayer::on_list_scroll(int) { }
void V9XIPTVPlayer::on_category_changed(const QString&) { }
void V9XIPTVPlayer::start_channel_checker() { }
void V9XIPTVPlayer::on_channel_status_updated(const QString&, bool, int) { }
void V9XIPTVPlayer::check_single_channel_status(const QString&, QListWidgetItem*) { }
void V9XIPTVPlayer::on_channel_selected(QListWidgetItem*) { }
void V9XIPTVPlayer::show_channel_context_menu(const QPoint&) { }
void V9XIPTVPlayer::copy_channel_url(const QString&) { }
void V9XIPTVPlayer::add_to_favorites(const QString&, const QString&) { }
void V9XIPTVPlayer::remove_from_favorites(const QString&) { }
void V9XIPTVPlayer::_stop_channel_checker_and_wait() { }
