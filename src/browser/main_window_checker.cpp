// Reachability checks started from the main window, carried out by its channel browser.
#include "app/main_window.h"

#include "browser/channel_browser.h"

void V9XIPTVPlayer::start_channel_checker()
{
    _channel_browser->start_channel_checker();
}

void V9XIPTVPlayer::_stop_channel_checker_and_wait()
{
    _channel_browser->stop_checker_and_wait();
}

void V9XIPTVPlayer::on_channel_status_updated(const QString& url, bool is_alive, int latency_ms)
{
    _channel_browser->on_channel_status_updated(url, is_alive, latency_ms);
}

void V9XIPTVPlayer::check_single_channel_status(const QString& url, QListWidgetItem* item)
{
    _channel_browser->check_single_channel_status(url, item);
}
