// The settings dialog behind the sidebar button, and the sleep countdown in the header.

#include "app/main_window.h"

#include "app/console.h"
#include "app/i18n.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "ui/settings_dialog.h"

#include <QLabel>

using i18n::_t;

namespace {

// The active screen's player when it has a live libmpv instance; null otherwise.
MpvWidget* active_player(const V9XIPTVPlayer* window)
{
    const int idx = window->active_player_idx;
    if (idx < 0 || idx >= window->player_frames.size())
        return nullptr;
    MpvWidget* screen = window->player_frames[idx]->mpv_widget;
    return screen && screen->player ? screen : nullptr;
}

}  // namespace

void V9XIPTVPlayer::open_settings_dialog()
{
    SettingsDialog dialog(this);
    dialog.exec();
}

void V9XIPTVPlayer::set_sleep_timer(int minutes)
{
    sleep_timer_remaining = minutes * 60;
    // A new choice replaces a running countdown from its full length.
    sleep_countdown_timer->start();
    app::console_line(QStringLiteral("[*] Sleep timer set for %1 minutes.").arg(minutes));
    if (MpvWidget* screen = active_player(this))
        screen->show_message(i18n::fill(_t(QStringLiteral("timer_set_msg")), minutes), 3000);
}

void V9XIPTVPlayer::cancel_sleep_timer()
{
    sleep_timer_remaining = 0;
    sleep_countdown_timer->stop();
    if (lbl_sleep_status)
        lbl_sleep_status->hide();
    app::console_line(QStringLiteral("[*] Sleep timer cancelled."));
    if (MpvWidget* screen = active_player(this))
        screen->show_message(_t(QStringLiteral("timer_cancelled")), 3000);
}

void V9XIPTVPlayer::update_sleep_timer()
{
    if (sleep_timer_remaining <= 0) {
        if (lbl_sleep_status)
            lbl_sleep_status->hide();
        return;
    }
    --sleep_timer_remaining;
    if (lbl_sleep_status) {
        lbl_sleep_status->setText(QStringLiteral("🕒 %1:%2")
                                      .arg(sleep_timer_remaining / 60)
                                      .arg(sleep_timer_remaining % 60, 2, 10, QLatin1Char('0')));
        lbl_sleep_status->show();
    }
    if (sleep_timer_remaining == 0) {
        sleep_countdown_timer->stop();
        if (lbl_sleep_status)
            lbl_sleep_status->hide();
        app::console_line(QStringLiteral("[*] Sleep timer reached 0. Exiting application."));
        // The normal shutdown: session saved, workers stopped, floating screens closed.
        close();
    }
}
