#pragma once

#include "app/config_manager.h"
#include "playlists/catchup.h"
#include "playlists/channel_record.h"

#include <QList>
#include <QObject>
#include <QPointer>

class ControlBar;
class MpvWidget;
class PipPlaceholder;
class PlayerFrame;
class QComboBox;
class QGridLayout;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QWidget;

// The four player screens of the window and the controls that act on them. The grid owns
// the frames, knows which one is active and how many show, floats a frame as a
// picture-in-picture window and brings it back, and connects the control bar's transport,
// volume, track and tool controls to the active screen. What the window shows around the
// screens (header, guide) follows its signals.
class ScreenGrid : public QObject {
    Q_OBJECT
public:
    // The controls of the bar that the grid creates and drives, all children of the bar.
    struct Controls {
        QLabel* time_current = nullptr;
        QSlider* progress = nullptr;
        QLabel* time_duration = nullptr;
        QPushButton* play = nullptr;
        QPushButton* seek_back = nullptr;
        QPushButton* seek_forward = nullptr;
        QPushButton* stop = nullptr;
        // Starts and stops the active screen's recording; red while it records.
        QPushButton* record = nullptr;
        QPushButton* volume = nullptr;
        QSlider* volume_slider = nullptr;
        QComboBox* view = nullptr;
        QPushButton* audio = nullptr;
        QMenu* audio_menu = nullptr;
        QPushButton* subs = nullptr;
        QMenu* subs_menu = nullptr;
        QComboBox* aspect = nullptr;
        QPushButton* hwdec = nullptr;
        QPushButton* screenshot = nullptr;
        QPushButton* stats = nullptr;
    };

    // The screens live in `container`; the grid's layout is the container's.
    ScreenGrid(QWidget* container, QObject* parent);

    // Creates the bar's controls (the caller places them) with the hardware decoding
    // choice of the configuration, and the four screens when libmpv is there; without it a
    // notice fills the area and the controls are disabled.
    void create_controls(ControlBar* bar, bool hwdec);
    void create_screens();
    const Controls& controls() const { return _c; }
    // Texts of the controls in the current language.
    void retranslate();

    // ---- State ----
    const QList<PlayerFrame*>& frames() const { return _frames; }
    // The frame or its screen at an index; null outside 0..3 or without libmpv.
    PlayerFrame* frame(int index) const;
    MpvWidget* screen(int index) const;
    int active_index() const { return _active; }
    MpvWidget* active_screen() const { return screen(_active); }
    PlayerFrame* active_frame() const { return frame(_active); }
    int screen_count() const { return _count; }
    // The screen whose reports drive the controls (the active one once selected).
    MpvWidget* connected_screen() const;
    bool is_muted() const { return _muted; }
    int volume() const;
    // Length of the active stream in seconds (0 for live), and whether the user holds the
    // position slider.
    double duration() const { return _duration; }
    bool is_user_seeking() const { return _user_seeking; }
    // True while the active screen plays (connecting, reconnecting, picture or sound) and
    // is not paused.
    bool is_playing() const;
    // True for the container, a frame or a frame's screen.
    bool holds(const QObject* object) const;

    // ---- Operations on the active screen ----
    void select_active_screen(int index);
    // The view selector's entry: 0 one screen, 1 two, 2 four.
    void on_multiview_changed(int index);
    void draw_layout();
    void update_active_frame_glow();
    void play(const ChannelRecord& record);
    // Plays an archived programme of `live` from the address in `archive`; the seek bar
    // then spans the programme.
    void play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                      const catchup::ArchiveProgramme& programme);
    void toggle_play();
    // Pauses or resumes the active screen (nothing while it has no stream).
    void set_paused(bool paused);
    void stop_play();
    void toggle_mute();
    // Moves the volume control (0-100), which sets the active screen's volume.
    void set_volume(int value);
    // The volume control moved.
    void on_volume_changed(int value);
    void volume_up();
    void volume_down();
    void seek_backward_5s();
    void seek_forward_5s();
    void reload_active_player(const QString& note);
    void populate_audio_tracks();
    void select_audio_track(const QVariant& id);
    void populate_subtitle_tracks();
    void select_subtitle_track(const QVariant& id);
    void on_aspect_changed(const QString& text);
    void on_hwdec_toggled(bool checked);
    // The bar's decoder chip: the decoder the active screen really uses.
    void refresh_decoder_chip();
    void toggle_active_player_stats();
    void take_active_player_screenshot();
    // `channels` names the recording after the playlist's channel of the stream.
    void toggle_active_player_recording(const ChannelList& channels);
    void show_message(const QString& message, int duration = 3000);
    // Sets the play glyph from the active screen's state.
    void refresh_play_button();
    // Shows on the record button whether the active screen records.
    void refresh_record_button();
    void fill_overflow_menu(QMenu* menu, const ControlBar* bar);

    // ---- Settings and session ----
    // New cache size and hardware decoding for every screen (the settings dialog's save).
    void apply_cache_settings(const AppConfig& config);
    void apply_hwdec(bool enabled);
    // Volume, mute, screen count and active screen as a saved session left them.
    void restore(int volume, bool muted, int screens, int active);

    // ---- Window modes ----
    void set_fullscreen(bool fullscreen);
    // Detaches the active screen into a floating window, or brings a floating screen back
    // (the active one when it floats, else the one that floats).
    void toggle_pip_mode();
    void return_pip_frame(PlayerFrame* frame);
    // The card that stands in a floating screen's cell; null before its first detach.
    PipPlaceholder* pip_placeholder(int index) const;
    // Shows the active frame inside `holder` (its layout takes it), video playing on, until
    // take_back_frame(); null without a frame, when it floats or when one is lent already.
    PlayerFrame* lend_active_frame(QWidget* holder);
    void take_back_frame();
    PlayerFrame* lent_frame() const;
    // Something that covered the screens has gone: every picture is drawn again (libmpv
    // leaves a paused picture as the cover left it).
    void redraw_videos();
    // Minimise/restore and shutdown steps over all four frames.
    void pause_for_minimise();
    void resume_auto_paused();
    void close_pip_frames();

    // ---- Reports of the active screen ----
    void on_player_pause_changed(bool paused);
    void on_player_volume_changed(double volume);
    void on_player_time_changed(double seconds);
    void on_player_duration_changed(double seconds);
    void on_slider_pressed();
    void on_slider_moved(int value);
    void on_slider_released();

Q_SIGNALS:
    void active_screen_changed(int index);
    // A screen's state changed (connecting, playing, stopped, ...).
    void screen_status_changed(int index);
    void double_clicked(int index);
    // The active screen was stopped from the controls.
    void stopped(int index);
    // The active screen opened a stream.
    void file_loaded();
    // The frames were laid out anew: the bar follows the player area.
    void layout_changed();
    // A video window moved above the bar: the bar goes back on top.
    void bar_covered();
    // Playing or paused on the active screen changed.
    void playback_state_changed(bool playing);
    // Play was asked of a screen that has nothing to pause or resume (idle, stopped, given
    // up): the window starts its channel.
    void start_requested(int index);
    // The volume of the controls (0-100) or the application's mute changed.
    void volume_changed(int volume, bool muted);

private:
    void _connect_active(MpvWidget* screen);
    void _remap_after_move(PlayerFrame* frame);
    QPushButton* _button(ControlBar* bar, QChar glyph, int size, const QString& object_name);
    void _set_volume_glyph(int value);
    // The archived programme of the screen whose reports drive the bar; null for others.
    const catchup::ArchiveProgramme* _connected_archive() const;
    // The bar's span and position again from the connected screen (after a new stream).
    void _refresh_span();
    // Moves the active screen's archived programme to `offset` seconds into it.
    void _seek_archive(MpvWidget* screen, double offset);

    QWidget* _container;
    QGridLayout* _grid = nullptr;
    QList<PlayerFrame*> _frames;
    int _active = 0;
    int _count = 1;
    bool _muted = false;
    bool _hwdec_allowed = true;  // the setting: hardware decoding may be used
    double _duration = 0;
    bool _user_seeking = false;
    QPointer<MpvWidget> _connected;
    QPointer<PlayerFrame> _lent;
    // One per frame, made at its first detach.
    QList<PipPlaceholder*> _pip_cards;
    PipPlaceholder* _pip_card_for(PlayerFrame* frame);
    Controls _c;
};
