// The settings dialog behind the sidebar button, and the sleep countdown in the header.

#include "app/main_window.h"

#include "app/console.h"
#include "app/i18n.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_grid_view.h"
#include "epg/guide_panel.h"
#include "epg/guide_settings.h"
#include "player/screen_grid.h"
#include "ui/settings_dialog.h"
#include "ui/sleep_warning.h"

#include <QLabel>

using i18n::_t;

void V9XIPTVPlayer::open_settings_dialog()
{
    SettingsDialog dialog(this, sleep_timer_remaining);
    connect(&dialog, &SettingsDialog::settings_saved, this, &V9XIPTVPlayer::apply_settings);
    dialog.exec();
}

void V9XIPTVPlayer::apply_settings(bool hwdec, int sleep_minutes)
{
    retranslate_ui();
    update_player_cache_settings();
    // Guide offsets move the programmes at once: the displays, then the rows, follow.
    epg_manager::reload_guide_settings();
    _guide_panel->refresh_displays();
    if (_guide_grid)
        _guide_grid->guide_changed();
    epg_manager::detail::match_ahead();
    _screens->apply_hwdec(hwdec);
    if (sleep_minutes == 0)
        cancel_sleep_timer();
    else if (sleep_minutes > 0)
        set_sleep_timer(sleep_minutes);
}

void V9XIPTVPlayer::set_sleep_timer(int minutes)
{
    sleep_timer_remaining = minutes * 60;
    // A new choice replaces a running countdown from its full length.
    sleep_countdown_timer->start();
    if (_sleep_warning)
        _sleep_warning->hide();
    app::console_line(QStringLiteral("[*] Sleep timer set for %1 minutes.").arg(minutes));
    _screens->show_message(i18n::fill(_t(QStringLiteral("timer_set_msg")), minutes), 3000);
}

void V9XIPTVPlayer::cancel_sleep_timer()
{
    sleep_timer_remaining = 0;
    sleep_countdown_timer->stop();
    if (lbl_sleep_status)
        lbl_sleep_status->hide();
    if (_sleep_warning)
        _sleep_warning->hide();
    app::console_line(QStringLiteral("[*] Sleep timer cancelled."));
    _screens->show_message(_t(QStringLiteral("timer_cancelled")), 3000);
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
    // The last minute is announced where it is seen (also in fullscreen), with the way out.
    if (sleep_timer_remaining > 0 && sleep_timer_remaining <= 60) {
        if (_sleep_warning == nullptr) {
            _sleep_warning = new SleepWarning(this);
            connect(_sleep_warning, &SleepWarning::keep_watching, this, &V9XIPTVPlayer::cancel_sleep_timer);
        }
        _sleep_warning->show_remaining(sleep_timer_remaining);
    }
    if (sleep_timer_remaining == 0) {
        if (_sleep_warning)
            _sleep_warning->hide();
        sleep_countdown_timer->stop();
        if (lbl_sleep_status)
            lbl_sleep_status->hide();
        app::console_line(QStringLiteral("[*] Sleep timer reached 0. Exiting application."));
        // The normal shutdown: session saved, workers stopped, floating screens closed.
        close();
    }
}

bool V9XIPTVPlayer::sleep_countdown_running() const
{
    return sleep_countdown_timer && sleep_countdown_timer->isActive();
}
