#include "app/main_window.h"

#include "app/console.h"
#include "app/startup.h"
#include "browser/channel_browser.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_channel_dialog.h"
#include "epg/guide_panel.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/plain_text.h"
#include "vod/vod_browser.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler only writes a byte; the GUI thread closes the window.
int g_signal_fds[2] = {-1, -1};

void on_unix_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_fds[0], &byte, 1);
}

}  // namespace

V9XIPTVPlayer::V9XIPTVPlayer(QWidget* parent, const QString& first_playlist)
    : QMainWindow(parent)
{
    app::register_icon_font();
    ui::install_plain_tooltips();

    setWindowTitle(QStringLiteral("V9X IPTV Player"));
    resize(1400, 800);
    setMinimumSize(1000, 600);

    config = config_manager::load_config();

    // The state fields take their first values from their initialisers.
    sleep_countdown_timer = new QTimer(this);
    sleep_countdown_timer->setInterval(1000);
    connect(sleep_countdown_timer, &QTimer::timeout, this, &V9XIPTVPlayer::update_sleep_timer);

    // The channel panel and the guide displays; they report back through their signals.
    _channel_browser = new ChannelBrowser(this);
    connect(_channel_browser, &ChannelBrowser::view_switched, this, &V9XIPTVPlayer::_show_view_button);
    connect(_channel_browser, &ChannelBrowser::channel_activated, this, &V9XIPTVPlayer::_play_listed);
    connect(_channel_browser, &ChannelBrowser::copy_link_requested, this, &V9XIPTVPlayer::copy_channel_url);
    // The header's programme line and the schedule describe what the active screen plays
    // (the live channel under an archived programme), whichever row was clicked last.
    // Without libmpv nothing plays, and the list's chosen channel stands in.
    _guide_panel = new GuidePanel(
        [this](ChannelRecord* out) {
            if (!player::MPV_AVAILABLE)
                return _channel_browser->current_channel(out);
            const MpvWidget* screen = _screens != nullptr ? _screens->active_screen() : nullptr;
            if (screen == nullptr || screen->current_url.isNull())
                return ChannelBrowser::Current::NoItem;
            using Status = MpvWidget::Status;
            const Status status = screen->status();
            if (status == Status::Idle || status == Status::Stopped || status == Status::Unavailable)
                return ChannelBrowser::Current::NoItem;
            *out = screen->archive_of ? *screen->archive_of : screen->current_channel;
            return ChannelBrowser::Current::Channel;
        },
        this);
    // The list's programme titles follow a guide update.
    connect(_guide_panel, &GuidePanel::guide_loaded, _channel_browser, &ChannelBrowser::filter_channels);
    connect(_guide_panel, &GuidePanel::toggled, this,
            [this] { QTimer::singleShot(50, this, &V9XIPTVPlayer::_reposition_glass_controls); });
    // The stored guide reaches memory in the background at start: rows built before that
    // are rebuilt with their programme lines once it is there.
    connect(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::published, _channel_browser,
            &ChannelBrowser::filter_channels);
    // The whole list is matched in the background: rows built before that get their lines now.
    connect(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::matches_ready, this, [this] {
        _channel_browser->refresh_programme_lines();
        _guide_panel->show_coverage();
    });
    connect(_channel_browser, &ChannelBrowser::guide_choice_requested, this, [this](const ChannelRecord& listed) {
        GuideChannelDialog dialog(listed, this);
        if (dialog.exec() == QDialog::Accepted)
            _guide_panel->refresh_displays();
    });

    setup_ui();
    setup_players();
    setup_vod();

    // The first placement needs the window's real size, known only once the loop runs;
    // the second repeats it after the first layout passes have settled.
    QTimer::singleShot(0, this, &V9XIPTVPlayer::_reposition_glass_controls);
    QTimer::singleShot(200, this, &V9XIPTVPlayer::_reposition_glass_controls);

    load_playlist(first_playlist.isEmpty()
                      ? config_manager::json_text(config, "active_playlist_url", QStringLiteral("playlist.m3u"))
                      : first_playlist);

    connect(_channel_browser->channel_list(), &QWidget::customContextMenuRequested, this,
            &V9XIPTVPlayer::show_channel_context_menu);

    setup_shortcuts();
    restore_session_state();
    retranslate_ui();
    _prepare_guide_grid_when_idle();
}

V9XIPTVPlayer::~V9XIPTVPlayer() = default;

void V9XIPTVPlayer::install_unix_signal_handlers()
{
    if (g_signal_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signal_fds[1], &byte, 1);
        close();
    });
    struct sigaction action = {};
    action.sa_handler = on_unix_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void V9XIPTVPlayer::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        if (windowState() & Qt::WindowMinimized) {
            app::console_line(QStringLiteral("[*] Window minimized. Pausing all active players to save resources..."));
            _pause_players_for_minimise();
        } else {
            app::console_line(QStringLiteral("[*] Window restored. Resuming players that were auto-paused..."));
            _resume_auto_paused_players();
        }
    }
    QMainWindow::changeEvent(event);
}

void V9XIPTVPlayer::closeEvent(QCloseEvent* event)
{
    // The session is saved first, while every player still holds its stream.
    save_session_state();
    if (_vod)
        _vod->save_progress();
    _stop_channel_checker_and_wait();
    _stop_playlist_worker_and_wait();
    _stop_epg_workers_and_wait();
    _close_pip_frames();
    QMainWindow::closeEvent(event);
    event->accept();
    // Closing this window ends the program. Qt's own last-window check is not relied on: a
    // SIGTERM in the first seconds after start was seen to leave the process running with
    // no window at all.
    QCoreApplication::quit();
}
