// The main window's side of the screen grid: the operations on the screens, which the grid
// carries out, and the header that follows the active screen.

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "net/masking.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/player_text.h"
#include "player/screen_grid.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using i18n::_t;

// ---- Screen grid ----

void V9XIPTVPlayer::setup_players()
{
    connect(_screens, &ScreenGrid::start_requested, this, &V9XIPTVPlayer::_start_active_screen);
    connect(_screens, &ScreenGrid::active_screen_changed, this, &V9XIPTVPlayer::_follow_playback_in_list);
    connect(_screens, &ScreenGrid::screen_status_changed, this, [this](int index) {
        if (index == _screens->active_index())
            _follow_playback_in_list();
    });
    if (QPushButton* record = _screens->controls().record)
        connect(record, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_active_player_recording);
    _screens->create_screens();
    if (_screens->frames().isEmpty()) {
        if (btn_fullscreen != nullptr)
            btn_fullscreen->setEnabled(false);
        return;
    }
    // The fullscreen bar shows again when the mouse moves over a screen.
    for (PlayerFrame* frame : _screens->frames()) {
        frame->installEventFilter(this);
        frame->mpv_widget->installEventFilter(this);
    }
}

void V9XIPTVPlayer::draw_layout() { _screens->draw_layout(); }

void V9XIPTVPlayer::select_active_screen(int index) { _screens->select_active_screen(index); }

void V9XIPTVPlayer::on_player_double_clicked(int index)
{
    select_active_screen(index);
    const PlayerFrame* frame = _screens->frame(index);
    if (frame == nullptr)
        return;
    if (frame->is_pip)
        toggle_pip_mode();
    else
        toggle_fullscreen();
}

void V9XIPTVPlayer::on_multiview_changed(int index) { _screens->on_multiview_changed(index); }

void V9XIPTVPlayer::update_active_frame_glow() { _screens->update_active_frame_glow(); }

void V9XIPTVPlayer::_on_screen_status_changed(int index)
{
    PlayerFrame* frame = _screens->frame(index);
    if (frame == nullptr)
        return;
    if (frame->mpv_widget->status() == MpvWidget::Status::Connecting) {
        // A channel choice names the channel in the header just before it plays: that name
        // (the list's, which may differ from the record's) stays the screen's title. Only
        // the name is kept: the prefix follows the interface language.
        const QString prefix = i18n::screen_title(index + 1, QString());
        frame->set_title(index == _screens->active_index() && lbl_channel_title != nullptr
                                 && lbl_channel_title->text().startsWith(prefix)
                             ? lbl_channel_title->text().mid(prefix.size())
                             : QString());
    }
    // A channel a screen gave up on is marked in the list like a failed check.
    if (const MpvWidget* screen = frame->mpv_widget;
        screen->status() == MpvWidget::Status::Unavailable && !screen->live_url().isEmpty())
        _channel_browser->on_channel_status_updated(screen->live_url(), false, -1);
    if (index == _screens->active_index())
        refresh_active_screen_display();
}

void V9XIPTVPlayer::refresh_active_screen_display()
{
    MpvWidget* screen = _screens->active_screen();
    if (screen == nullptr || lbl_channel_title == nullptr)
        return;
    using Status = MpvWidget::Status;
    const Status status = screen->status();
    const int number = _screens->active_index() + 1;
    switch (status) {
    case Status::Idle:
        // The start-up text stays until something has been played.
        if (lbl_channel_title->text() != _t(QStringLiteral("no_channel_playing")))
            lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_no_channel")), number));
        break;
    case Status::Stopped:
        lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_stopped")), number));
        break;
    default: {
        const QString& title = _screens->active_frame()->title();
        const QString name = screen->current_channel.name.isEmpty() ? net::mask_credentials(screen->current_url)
                                                                    : screen->current_channel.name;
        lbl_channel_title->setText(i18n::screen_title(number, title.isEmpty() ? name : title));
        break;
    }
    }
    // An unavailable channel keeps its name in the header: the card says what went wrong.
    const bool playing = status == Status::Connecting || status == Status::Reconnecting || status == Status::Video
                         || status == Status::Audio;
    if (!playing && lbl_epg_now != nullptr)
        lbl_epg_now->clear();
    // An archived programme names itself in the header; "Live" leads back.
    const QString catchup = _catchup_header();
    const bool archive = !catchup.isEmpty();
    if (archive && lbl_epg_now != nullptr)
        lbl_epg_now->setText(catchup);
    if (btn_back_to_live != nullptr)
        btn_back_to_live->setVisible(archive);
    _screens->refresh_play_button();
}

void V9XIPTVPlayer::_start_active_screen()
{
    MpvWidget* screen = _screens->active_screen();
    if (screen == nullptr || !screen->has_instance())
        return;
    if (screen->archive_of) {
        // A stopped archived programme opens again where it was.
        reload_active_player();
        return;
    }
    const auto listed_name = [this](const QString& url, const QString& fallback) {
        for (const ChannelRecord& channel : _channel_browser->channels()) {
            if (channel.url == url && !channel.name.isEmpty())
                return channel.name;
        }
        return fallback;
    };
    ChannelRecord listed;
    if (!screen->current_url.isEmpty()) {
        listed.url = screen->current_url;
        listed.name = listed_name(listed.url, screen->current_channel.name);
    }
    const AppConfig stored = config_manager::load_config();
    if (listed.url.isEmpty()) {
        // What this screen played when the program was last closed.
        const auto session = stored.find("last_session");
        if (session != stored.end() && session->is_object()) {
            const auto channels = session->find("active_channels");
            if (channels != session->end() && channels->is_array()) {
                for (const AppConfig& entry : *channels) {
                    if (!entry.is_object() || config_manager::json_int(entry, "index", -1) != _screens->active_index())
                        continue;
                    listed.url = config_manager::json_text(entry, "url");
                    listed.name = listed_name(listed.url, config_manager::json_text(entry, "name"));
                    break;
                }
            }
        }
    }
    if (listed.url.isEmpty()) {
        ChannelRecord chosen;
        if (_channel_browser->current_channel(&chosen) == ChannelBrowser::Current::Channel)
            listed = chosen;
    }
    if (listed.url.isEmpty()) {
        const auto history = stored.find("history");
        if (history != stored.end() && history->is_array() && !history->empty() && history->front().is_object()) {
            listed.url = config_manager::json_text(history->front(), "url");
            listed.name = config_manager::json_text(history->front(), "name");
        }
    }
    if (listed.url.isEmpty())
        return;
    if (listed.name.isEmpty())
        listed.name = net::mask_credentials(listed.url);
    _play_listed(listed);
}

void V9XIPTVPlayer::_follow_playback_in_list()
{
    const MpvWidget* screen = _screens->active_screen();
    _channel_browser->show_playing(screen != nullptr ? screen->live_url() : QString());
}

void V9XIPTVPlayer::_fill_overflow_menu(QMenu* menu) { _screens->fill_overflow_menu(menu, controls_bar); }

// ---- Minimise, restore and shutdown over all four frames ----

void V9XIPTVPlayer::_pause_players_for_minimise() { _screens->pause_for_minimise(); }

void V9XIPTVPlayer::_resume_auto_paused_players() { _screens->resume_auto_paused(); }

void V9XIPTVPlayer::_close_pip_frames() { _screens->close_pip_frames(); }

// ---- Reports from the active screen ----

void V9XIPTVPlayer::on_player_pause_changed(bool paused) { _screens->on_player_pause_changed(paused); }

void V9XIPTVPlayer::on_player_volume_changed(double volume) { _screens->on_player_volume_changed(volume); }

void V9XIPTVPlayer::on_player_time_changed(double seconds) { _screens->on_player_time_changed(seconds); }

void V9XIPTVPlayer::on_player_duration_changed(double seconds) { _screens->on_player_duration_changed(seconds); }

void V9XIPTVPlayer::on_player_file_loaded()
{
    _reposition_glass_controls();
    _show_glass_controls();
    if (_hide_controls_timer != nullptr)
        _hide_controls_timer->start(2000);
}

QString V9XIPTVPlayer::format_time(double seconds) { return player::format_time(seconds); }

// ---- Transport commands ----

void V9XIPTVPlayer::toggle_play() { _screens->toggle_play(); }

void V9XIPTVPlayer::stop_play() { _screens->stop_play(); }

void V9XIPTVPlayer::toggle_mute() { _screens->toggle_mute(); }

void V9XIPTVPlayer::on_volume_changed(int value) { _screens->on_volume_changed(value); }

void V9XIPTVPlayer::volume_up() { _screens->volume_up(); }

void V9XIPTVPlayer::volume_down() { _screens->volume_down(); }

void V9XIPTVPlayer::on_aspect_changed(const QString& text) { _screens->on_aspect_changed(text); }

void V9XIPTVPlayer::on_hwdec_toggled(bool checked) { _screens->on_hwdec_toggled(checked); }

void V9XIPTVPlayer::seek_backward_5s() { _screens->seek_backward_5s(); }

void V9XIPTVPlayer::seek_forward_5s() { _screens->seek_forward_5s(); }

void V9XIPTVPlayer::reload_active_player() { _screens->reload_active_player(_t(QStringLiteral("reloading_stream"))); }

void V9XIPTVPlayer::update_player_cache_settings()
{
    config = config_manager::load_config();
    _screens->apply_cache_settings(config);
}

// ---- Position slider ----

void V9XIPTVPlayer::on_slider_pressed() { _screens->on_slider_pressed(); }

void V9XIPTVPlayer::on_slider_moved(int value) { _screens->on_slider_moved(value); }

void V9XIPTVPlayer::on_slider_released() { _screens->on_slider_released(); }

// ---- Track menus ----

void V9XIPTVPlayer::populate_audio_tracks() { _screens->populate_audio_tracks(); }

void V9XIPTVPlayer::select_audio_track(const QVariant& id) { _screens->select_audio_track(id); }

void V9XIPTVPlayer::populate_subtitle_tracks() { _screens->populate_subtitle_tracks(); }

void V9XIPTVPlayer::select_subtitle_track(const QVariant& id) { _screens->select_subtitle_track(id); }

// ---- Recording, screenshots, statistics ----

void V9XIPTVPlayer::toggle_active_player_stats() { _screens->toggle_active_player_stats(); }

void V9XIPTVPlayer::take_active_player_screenshot() { _screens->take_active_player_screenshot(); }

void V9XIPTVPlayer::toggle_active_player_recording()
{
    _screens->toggle_active_player_recording(_channel_browser->channels());
}
