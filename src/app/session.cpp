#include "app/main_window.h"

// Placeholder definitions; the session subsystem replaces them.
void V9XIPTVPlayer::save_session_state() { }
void V9XIPTVPlayer::restore_session_state() { }
