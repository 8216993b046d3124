#include "app/main_window.h"

void V9XIPTVPlayer::open_settings_dialog() { }
void V9XIPTVPlayer::set_sleep_timer(int) { }
void V9XIPTVPlayer::cancel_sleep_timer() { }
void V9XIPTVPlayer::update_sleep_timer() { }
