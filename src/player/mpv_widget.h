#pragma once

#include "app/config_manager.h"
#include "player/mpv_api.h"
#include "player/stream_failure.h"
#include "playlists/catchup.h"
#include "playlists/channel_record.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;
class QWindow;

namespace player {

class StreamRelay;

// One audio or subtitle track of the current stream, as the track menus list it.
struct Track {
    enum class Kind { Audio, Subtitle };
    Kind kind = Kind::Audio;
    qint64 id = 0;
    QString label;  // plain text; the menu escapes it
    bool selected = false;
};

}  // namespace player

// The signals of one player screen. libmpv's notifications become these signals on the
// GUI thread; the hub declares nothing else.
class MpvSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void pause_changed(bool paused);
    void time_changed(double seconds);
    void duration_changed(double seconds);
    void volume_changed(int volume);
    void file_loaded();
    void buffering_event(bool buffering);
    void idle_changed(bool idle);
    // A file with an end (see MpvWidget::plays_file) played to its end; the screen stopped.
    void end_of_file();
    // The decoder libmpv uses now ("hwdec-current": "no", "" or a hardware decoder's name).
    void decoder_changed(const QString& hwdec_current);
};

// One player screen: a widget whose native child window one libmpv instance renders into, with the
// supervision of its stream (time-out, reconnection, dynamic buffering), recording,
// screenshots and the statistics display. Every libmpv call runs on the GUI thread.
class MpvWidget : public QWidget {
    Q_OBJECT
public:
    explicit MpvWidget(QWidget* parent = nullptr);
    ~MpvWidget() override;

    // What the screen gives the user to see. Only Video shows libmpv's window; for every
    // other state the hosting tile paints a card (libmpv draws nothing without a picture).
    enum class Status { Idle, Connecting, Reconnecting, Unavailable, Stopped, Video, Audio };
    Status status() const { return _status; }
    // Why the screen gave up on its channel (None while it has not).
    player::StreamFailure failure() const { return _failure; }

    // libmpv's reports about this screen.
    MpvSignals* events() const { return _events; }
    // True while the screen has a libmpv instance (false without libmpv or when set-up failed).
    bool has_instance() const { return player != nullptr; }
    // The instance itself, for tests and benchmarks that read libmpv's state directly;
    // the program goes through the operations below.
    player::MpvClient* client() const { return player.get(); }
    AppConfig config;
    QString current_url;                        // null until the first play
    ChannelRecord current_channel;              // the record (or only the address) last played
    QString recording_path;                     // null when not recording
    QDateTime recording_start_time;
    bool is_playing_state = false;
    int reconnect_count = 0;
    int max_reconnects = 3;
    QTimer* reconnect_timer = nullptr;
    bool stats_visible = false;
    QTimer* stats_timer = nullptr;
    QTimer* loading_timer = nullptr;
    int buffering_count = 0;
    QTimer* rec_timer = nullptr;  // made with the first recording

    // True when current_channel came from a playlist record rather than a plain address.
    bool current_channel_is_record = false;
    // True while what plays is a file with an end (a film or an episode): its end stops the
    // screen and is reported by end_of_file, where a live stream would be reconnected.
    // Every play clears it; whoever starts such a file sets it after the play.
    bool plays_file = false;
    // While an archived programme plays: the live channel it belongs to (history, favourites
    // and the session keep its address) and the programme. Set by play_archive, cleared by
    // every other play.
    std::optional<ChannelRecord> archive_of;
    catchup::ArchiveProgramme archive_programme;
    // The address that stands for what plays: the live one during an archive.
    QString live_url() const { return archive_of ? archive_of->url : current_url; }

    // Playback.
    void play(const ChannelRecord& channel);
    void play(const QString& url);
    // Plays `archive` (the live channel `live` with an archive address) as `programme`.
    void play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                      const catchup::ArchiveProgramme& programme);
    void stop();
    // Plays what the screen last played again (the Retry of an unavailable channel).
    void retry();
    void on_file_loaded();
    player::MpvResult set_pause(bool state);
    void toggle_pause();
    // False without an instance, and when libmpv cannot say.
    bool is_paused() const;
    // The hardware decoder in use ("vaapi", ...); empty while software decodes or nothing plays.
    QString hardware_decoder() const { return _hardware_decoder; }
    // libmpv's value of a property now (invalid when absent or without libmpv).
    QVariant read_property(const char* name) const;
    player::MpvResult set_volume(int value);
    // The instance's volume (0 without an instance).
    double volume() const;
    player::MpvResult set_muted(bool muted);
    bool is_muted() const;
    void set_aspect_ratio(const QString& ratio);
    // The aspect override in effect: a ratio, or -1 for the stream's own.
    double aspect_override() const;
    void toggle_hwdec(bool enabled);
    bool hardware_decoding() const;
    void seek(double position);
    player::MpvResult seek_relative(double seconds);
    // Position and length of the stream in seconds; 0 when unknown.
    double position() const;
    double duration() const;
    // How far libmpv can seek in the current stream.
    catchup::StreamSeeking seeking() const;
    // The stream's tracks of one kind, in libmpv's order.
    player::MpvResult tracks(player::Track::Kind kind, QList<player::Track>* out) const;
    // `id` is a track id, or "no" to switch subtitles off.
    player::MpvResult select_track(player::Track::Kind kind, const QVariant& id);
    // The demuxer cache limit in bytes.
    player::MpvResult set_cache_bytes(qint64 bytes);
    qint64 cache_bytes() const;
    void show_message(const QString& message, int duration = 3000);

    // Supervision.
    void on_buffering_state_changed(bool is_buffering);
    void on_mpv_idle_changed(bool is_idle);
    void on_loading_timeout();
    void reconnect_stream();

    // Recording, screenshots and statistics.
    void toggle_stats();
    void update_stats_osd();
    bool start_recording(const QString& filepath, const QString& stream_url);
    bool stop_recording(const QString& stream_url);
    void update_recording_osd();
    bool take_screenshot(const QString& filepath);
    // How long the running recording has been going ("03:07"); empty when not recording.
    QString recording_elapsed() const;

    // Terminates the libmpv instance (wakeup callback first); the screen then has none.
    void destroy_player();

    // The native window libmpv renders into (a child filling this widget), 0 off X11.
    WId video_window_id() const;
    // Maps libmpv's own window inside ours again. libmpv can leave it unmapped when our
    // window is hidden and shown while it sets up its video output, as when the tile moves
    // into or out of its picture-in-picture window.
    void remap_video_window();
    // Draws the current picture again, paused or not (after something that covered it
    // has gone: libmpv does not redraw a paused picture by itself then).
    void redraw_video();

Q_SIGNALS:
    void clicked();
    void double_clicked();
    void status_changed();
    // A recording started, ended or counted another second.
    void recording_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<player::MpvClient> player;  // null without libmpv or when set-up failed
    std::unique_ptr<player::StreamRelay> _relay;  // made for the first channel that needs it
    MpvSignals* _events = nullptr;

    void _init_player();
    void _play_record(const ChannelRecord& channel);
    void _play(const QString& url, const ChannelRecord& headers);
    void _deferred_start(const QString& url, const ChannelRecord& headers);
    // Sets user agent, referrer and the further header fields of `headers` (a channel) for
    // loading `address`; a channel whose further headers must stay with its origin gets the
    // relay's address for it instead.
    player::MpvResult _apply_headers(const ChannelRecord& headers, QString* address);
    // Sends the headers of current_channel when it is a record (reconnection, recording).
    player::MpvResult _apply_channel_headers(QString* address);
    void _drain_mpv_events();
    QString _recording_time() const;
    // A channel from a web playlist or an Xtream account may only name a network stream;
    // any other address is refused like an unreachable one. True when refused.
    bool _refuse_unsafe_address();
    // Recording timer: a recording whose file does not grow while the stream plays has
    // stopped writing (disk full, file gone); it is ended and reported.
    void _check_recording_growth();
    void _set_status(Status status);
    void _on_end_of_file();
    // Ends the supervision of a channel that cannot play, tells why and says so.
    void _give_up(player::StreamFailure failure);
    void _on_time_pos();
    // True while libmpv plays sound for the current stream (a radio stream has no picture).
    bool _delivers_audio() const;

    // The native child window libmpv draws into. The screen itself stays a plain widget:
    // Qt destroys the native windows of a widget's direct native children when that widget
    // moves between the grid and a window of its own (picture-in-picture), and libmpv's
    // window inside them would go with them.
    QWidget* _video = nullptr;
    QPointer<QWindow> _video_window;

    std::atomic<bool> _wakeup_pending{false};
    // Deferred starts still waiting; idle reports in between come from our own stop.
    int _pending_starts = 0;
    // Size of the recording file at the last timer tick, and the ticks of playback since
    // it last grew.
    qint64 _recorded_size = 0;
    int _record_stall_ticks = 0;
    Status _status = Status::Idle;
    player::StreamFailure _failure = player::StreamFailure::None;
    // Alternates, so that every redraw request changes libmpv's on-screen layer.
    bool _redraw_flip = false;
    // What libmpv last reported of the current stream's tracks.
    bool _has_video_track = false;
    bool _has_audio_track = false;
    QString _hardware_decoder;
};
