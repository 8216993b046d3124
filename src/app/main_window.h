#pragma once

#include "app/config_manager.h"
#include "playlists/channel_record.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class SleepWarning;
class ZapBanner;
class QSlider;
class QSplitter;
class QVBoxLayout;

class ChannelBrowser;
class ControlBar;
class GuideGridView;
class GuidePanel;
class MpvWidget;
class PlayerFrame;
class ScreenGrid;
class PlaylistDownloadWorker;
struct PlaylistFacts;
class ShortcutsHUD;
class VodBrowser;
namespace epg_manager {
struct ProgrammeRecord;
}
namespace app {
class DesktopIntegration;
class SingleInstance;
}

// The one main window. It owns every panel, the four player screens and every background
// worker for the life of the process. Its operations are defined in one source file per
// subsystem (app/, playlists/, browser/, player/, epg/, ui/).
class V9XIPTVPlayer : public QMainWindow {
    Q_OBJECT

public:
    // `first_playlist`, when given, is loaded at start instead of the stored active one.
    explicit V9XIPTVPlayer(QWidget* parent = nullptr, const QString& first_playlist = QString());
    ~V9XIPTVPlayer() override;

    // ---- Lifecycle and window state (app/main_window.cpp) ----
    bool fullscreen_mode() const { return is_fullscreen; }

    // The helpers that own the channel panel and the guide displays.
    ChannelBrowser* channel_browser() const { return _channel_browser; }
    GuidePanel* guide_panel() const { return _guide_panel; }
    // The window's copy of the configuration, read at start and when the playlist changes.
    const AppConfig& current_config() const { return config; }
    enum class SidebarButton { Live, Favourites, History, Open, Help, Settings, Guide };
    QPushButton* sidebar_button(SidebarButton which) const;
    QFrame* sidebar_frame() const { return sidebar; }
    QFrame* channel_panel_frame() const { return channel_panel; }
    QSplitter* panel_splitter() const { return splitter; }
    ShortcutsHUD* shortcuts_hud() const { return hud; }
    const QList<class QShortcut*>& key_shortcuts() const { return shortcuts; }
    class QShortcut* hud_key_shortcut() const { return hud_shortcut; }
    PlaylistDownloadWorker* playlist_loader() const { return playlist_worker; }
    bool playlist_loading() const { return _playlist_loading; }

    // Closes the window through the normal shutdown from a Unix signal (SIGTERM, SIGINT).
    void install_unix_signal_handlers();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // ---- Session (app/session.cpp) ----
    void save_session_state();
    void restore_session_state();

    // ---- Layout (ui/main_window_layout.cpp) ----
    // Height of the floating control bar, used for its size and for its placement.
    static constexpr int kControlsBarHeight = 80;
    void setup_ui();
    void setup_sidebar();
    void setup_channel_panel();
    void setup_player_panel();
    void retranslate_ui();
    void _reposition_glass_controls();
    void _show_glass_controls();
    QPushButton* _glass_btn(const QString& glyph, int size = 38, const QString& object_name = QStringLiteral("GlassBtn"));

    // The player side: its panel, the screens' area, the floating bar and the header's labels.
    QFrame* player_panel_frame() const { return player_panel; }
    QWidget* screen_area() const { return player_container; }
    ControlBar* control_bar() const { return controls_bar; }
    QLabel* header_title() const { return lbl_channel_title; }
    QLabel* header_now_playing() const { return lbl_epg_now; }
    QPushButton* guide_toggle_button() const { return btn_toggle_epg; }
    QLabel* sleep_status_label() const { return lbl_sleep_status; }
    // The last minute's banner of the sleep timer (null until that minute first came).
    SleepWarning* sleep_warning() const { return _sleep_warning; }
    // The channel banner (null until a channel was first chosen).
    ZapBanner* zap_banner() const { return _zap_banner; }
    // Shows the banner of what the active screen plays (the O key).
    void show_channel_banner();
    QFrame* header_frame() const { return header_bar; }
    QPushButton* fullscreen_button() const { return btn_fullscreen; }
    QPushButton* live_button() const { return btn_back_to_live; }
    QPushButton* sidebar_toggle_button() const { return btn_toggle_sidebar; }
    // Hides the floating bar a while after the pointer stopped (full screen).
    QTimer* controls_hide_timer() const { return _hide_controls_timer; }

    // ---- Theme (ui/theme.cpp) ----
    void apply_theme();

    // ---- Playlists (playlists/main_window_playlists.cpp) ----
    void load_playlist(const QString& path_or_url);
    // `path` is the source the result was loaded from (bound when the load started).
    void on_playlist_loaded(const ChannelList& loaded, const QString& epg_url, const QString& path);
    void on_playlist_failed(const QString& error);
    void open_playlist_manager();
    // Guide address configured for the active playlist (record, then config, then built-in).
    QString get_active_epg_url();
    void on_active_playlist_changed();
    // A first playlist added from the welcome card (0 file, 1 address, 2 Xtream account),
    // made the active one and loaded.
    void add_first_playlist(int source);
    // The guide address a configuration names for its active playlist.
    static QString guide_address_of(const AppConfig& config);
    // True while the current playlist worker's thread runs.
    bool playlist_worker_running() const;
    // Shutdown step: stop the playlist worker and wait for its thread.
    void _stop_playlist_worker_and_wait();
    // on_playlist_loaded with what the loading thread gathered for the list.
    void _take_loaded_playlist(const ChannelList& loaded, const QString& epg_url, const QString& path,
                               PlaylistFacts facts);

    // ---- Channel list, checker, activation (browser/main_window_*.cpp) ----
    void set_resolution_filter(const QString& key);
    void switch_view(const QString& view);
    void filter_channels();
    void load_more_channels();
    void on_list_scroll(int value);
    void on_category_changed(const QString& text);
    void start_channel_checker();
    void on_channel_status_updated(const QString& url, bool reachable, int latency);
    void check_single_channel_status(const QString& url, QListWidgetItem* item);
    void on_channel_selected(QListWidgetItem* item);
    void show_channel_context_menu(const QPoint& pos);
    void copy_channel_url(const QString& url);
    void add_to_favorites(const QString& name, const QString& url);
    void remove_from_favorites(const QString& url);
    // The context menu of a row (null for no row or a text row); the caller runs it.
    QMenu* _build_channel_context_menu(QListWidgetItem* item);
    // Shutdown step: stop the bulk checker and wait for its thread.
    void _stop_channel_checker_and_wait();

    // ---- Player screens and transport (player/main_window_player.cpp) ----
    // The four screens, the active one and the controls acting on it.
    ScreenGrid* screen_grid() const { return _screens; }
    void toggle_active_player_stats();
    void take_active_player_screenshot();
    void toggle_active_player_recording();
    void setup_players();
    void draw_layout();
    void select_active_screen(int index);
    void on_player_double_clicked(int index);
    void on_multiview_changed(int index);
    void update_active_frame_glow();
    // The header, the now-playing line and the play glyph from the active screen's state.
    void refresh_active_screen_display();
    void populate_audio_tracks();
    void select_audio_track(const QVariant& id);
    void populate_subtitle_tracks();
    void select_subtitle_track(const QVariant& id);
    void on_player_pause_changed(bool paused);
    void on_player_volume_changed(double volume);
    void on_player_file_loaded();
    void toggle_play();
    void stop_play();
    void toggle_mute();
    void on_volume_changed(int value);
    void on_aspect_changed(const QString& text);
    void on_hwdec_toggled(bool checked);
    void update_player_cache_settings();
    void volume_up();
    void volume_down();
    void reload_active_player();
    void seek_backward_5s();
    void seek_forward_5s();
    void on_player_time_changed(double seconds);
    void on_player_duration_changed(double seconds);
    static QString format_time(double seconds);
    void on_slider_pressed();
    void on_slider_moved(int value);
    void on_slider_released();

private:
    ScreenGrid* _screens = nullptr;
    // The header follows a screen's state; the bar's overflow menu gets the grid's controls.
    void _on_screen_status_changed(int index);
    void _fill_overflow_menu(QMenu* menu);
    // Play on a screen with nothing to resume: its last channel (this run's, else the saved
    // session's), else the list's chosen row, else the newest of the watch history.
    void _start_active_screen();
    // The list marks the channel the active screen plays (none for an idle screen).
    void _follow_playback_in_list();
    // Minimise/restore and shutdown steps over all four frames.
    void _pause_players_for_minimise();
    void _resume_auto_paused_players();
    void _close_pip_frames();

public:
    // ---- Programme guide (epg/main_window_epg.cpp) ----
    void setup_epg_schedule_panel();
    void start_epg_update(const QString& epg_url);
    void on_epg_load_finished(bool success);
    void update_current_program_info(const ChannelRecord& channel);
    void update_epg_schedule_list(const ChannelRecord& channel);
    void toggle_epg_panel();
    // Catch-up: an archived programme on the active screen, and back to its live stream.
    void play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                      const epg_manager::ProgrammeRecord& programme);
    void return_to_live();
    // "Catch-up" with the title and times of the archived programme the active screen
    // plays, in the current language; empty when it plays none.
    QString _catchup_header() const;
    // Shutdown step: stop every running guide worker and wait for each thread.
    void _stop_epg_workers_and_wait();

    // ---- TV guide grid (epg/main_window_guide_grid.cpp) ----
    // Opens the guide grid over the channel list and the player area, the active screen
    // playing on in its corner; closing puts everything back as it was.
    void toggle_guide_grid();
    void close_guide_grid();
    bool guide_grid_open() const;
    // Null until built: when the window has been idle after its start, or at the first opening.
    GuideGridView* guide_grid() const { return _guide_grid; }
    void _build_guide_grid();
    // Builds the grid ahead of its first opening once the started window is idle.
    void _prepare_guide_grid_when_idle();

    // ---- Shortcuts (ui/main_window_shortcuts.cpp) ----
    void setup_shortcuts();
    // Wraps one action so that it stays silent while a text entry has the focus.
    std::function<void()> _create_shortcut_handler(void (V9XIPTVPlayer::*action)());
    bool is_typing() const;
    void toggle_shortcuts_hud();

    // ---- Window modes (ui/main_window_modes.cpp) ----
    void toggle_fullscreen();
    void exit_fullscreen();
    void toggle_sidebar_panel();
    void _slide_hide_controls();
    void toggle_pip_mode();

    // ---- Settings and sleep timer (ui/main_window_settings.cpp) ----
    void open_settings_dialog();
    void set_sleep_timer(int minutes);
    void cancel_sleep_timer();
    void update_sleep_timer();
    // What the settings dialog saved: language (from the file), cache, decoding, sleep timer.
    void apply_settings(bool hwdec, int sleep_minutes);
    int sleep_seconds_left() const { return sleep_timer_remaining; }
    bool sleep_countdown_running() const;
    // Moves a running countdown to an exact number of seconds (the dialog offers minutes).
    void set_sleep_seconds_left(int seconds) { sleep_timer_remaining = seconds; }

    // ---- Films and series of Xtream accounts (vod/main_window_vod.cpp) ----
    void setup_vod();
    VodBrowser* vod_browser() const { return _vod; }

    // ---- Desktop integration (app/main_window_desktop.cpp) ----
    // Hand-over from later starts, channel zapping keys, media keys and the screen saver.
    void setup_desktop_integration(app::SingleInstance* instance);
    // A playlist named on the command line: becomes the active playlist (a missing file
    // only shows the normal load failure).
    void open_playlist_argument(const QString& target);
    void zap_next_channel();
    void zap_previous_channel();
    void zap_last_channel();
    app::DesktopIntegration* desktop_integration() const { return desktop; }

private:
    // A listed channel chosen in the list: played on the active screen.
    void _play_listed(const ChannelRecord& listed);
    // Marks the sidebar button of a view as the chosen one.
    void _show_view_button(const QString& view);

    // ---- Window state ----
    AppConfig config;
    // Whether the sidebar pair was collapsed when fullscreen was entered; leaving restores it.
    bool _sidebar_collapsed_before_fullscreen = false;
    PlaylistDownloadWorker* playlist_worker = nullptr;
    // Set from load_playlist until the current worker's result has been taken in.
    bool _playlist_loading = false;
    ChannelBrowser* _channel_browser = nullptr;
    GuidePanel* _guide_panel = nullptr;
    VodBrowser* _vod = nullptr;
    GuideGridView* _guide_grid = nullptr;
    // What had the focus when the guide grid opened; it gets it back at the close.
    QPointer<QWidget> _focus_before_guide;

    // ---- Window parts outside the player panel ----
    QWidget* central_widget = nullptr;
    QHBoxLayout* main_layout = nullptr;
    QFrame* sidebar = nullptr;
    QPushButton* btn_live = nullptr;
    QPushButton* btn_fav = nullptr;
    QPushButton* btn_history = nullptr;
    QPushButton* btn_guide = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_help = nullptr;
    QPushButton* btn_settings = nullptr;
    QSplitter* splitter = nullptr;
    QFrame* channel_panel = nullptr;
    ShortcutsHUD* hud = nullptr;
    // The thirteen single-key shortcuts, in table order, for the window's lifetime.
    QList<class QShortcut*> shortcuts;
    // H opens and closes the shortcuts overlay (the key its footer and tooltip name).
    class QShortcut* hud_shortcut = nullptr;

    bool is_fullscreen = false;
    QFrame* player_panel = nullptr;
    QFrame* header_bar = nullptr;
    QPushButton* btn_toggle_sidebar = nullptr;
    QLabel* lbl_ch_dot = nullptr;
    QLabel* lbl_channel_title = nullptr;
    QLabel* lbl_epg_now = nullptr;
    QPushButton* btn_toggle_epg = nullptr;
    QPushButton* btn_back_to_live = nullptr;  // shown while the active screen plays an archive
    QLabel* lbl_sleep_status = nullptr;
    QWidget* player_container = nullptr;
    ControlBar* controls_bar = nullptr;
    QTimer* _hide_controls_timer = nullptr;
    QPushButton* btn_fullscreen = nullptr;
    // The countdown's seconds left, and its one-second tick.
    int sleep_timer_remaining = 0;
    QTimer* sleep_countdown_timer = nullptr;
    SleepWarning* _sleep_warning = nullptr;
    ZapBanner* _zap_banner = nullptr;
    void _show_zap_banner(const ChannelRecord& listed);
    app::DesktopIntegration* desktop = nullptr;
    // G opens and closes the guide grid.
    class QShortcut* guide_shortcut = nullptr;
};
