#include "player/mpv_widget.h"

#include "app/console.h"
#include "app/i18n.h"
#include "net/masking.h"
#include "player/player_text.h"
#include "player/stream_address.h"
#include "player/stream_failure.h"
#include "player/stream_relay.h"
#include "playlists/stream_headers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <tuple>

using player::MpvEvent;
using player::MpvFormat;
using player::MpvResult;
namespace prop = player::prop;

namespace {

// Observer ids: one per observed property, in the order they are registered.
enum ObserverId : quint64 {
    kObsPause = 1,
    kObsTimePos,
    kObsDuration,
    kObsVolume,
    kObsWidth,
    kObsIdleActive,
    kObsPausedForCache,
    kObsVideoTrack,
    kObsAudioTrack,
    kObsHwdecCurrent,
};

QString or_default_agent(const QString& ua)
{
    return ua.isEmpty() ? QString::fromLatin1(player::kDefaultUserAgent) : ua;
}

// How often the answer to a window-tree question is looked for (5 ms apart) before it is
// given up; an X server that is this slow has not set up libmpv's window either.
constexpr int kRemapPolls = 400;

// Maps the child windows named in the answer to a window-tree question once it has come,
// if the screen still shows its picture. The answer is always taken, even when the screen
// has gone meanwhile, so that libxcb does not keep it.
void map_children_when_answered(QPointer<MpvWidget> screen, xcb_connection_t* connection, unsigned int sequence,
                                int polls_left)
{
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, sequence, &reply, &error) == 0) {
        if (polls_left > 0) {
            QTimer::singleShot(5, QCoreApplication::instance(), [screen, connection, sequence, polls_left] {
                map_children_when_answered(screen, connection, sequence, polls_left - 1);
            });
        } else {
            xcb_discard_reply(connection, sequence);
        }
        return;
    }
    std::free(error);
    auto* tree = static_cast<xcb_query_tree_reply_t*>(reply);
    if (tree == nullptr)
        return;
    if (screen && screen->status() == MpvWidget::Status::Video) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            xcb_map_window(connection, children[i]);
        xcb_flush(connection);
    }
    std::free(tree);
}

}  // namespace

MpvWidget::MpvWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // A native window for libmpv, without turning every ancestor native. Presses on it
    // travel up to this widget and on to the hosting frame.
    _video = new QWidget(this);
    _video->setAttribute(Qt::WA_DontCreateNativeAncestors);
    _video->setAttribute(Qt::WA_NativeWindow);
    _video->setMouseTracking(true);
    _video->setAutoFillBackground(false);
    _video->setAttribute(Qt::WA_NoSystemBackground);
    _video->setAttribute(Qt::WA_OpaquePaintEvent);
    // On X11 without a compositor a native window shows only what is drawn into it: the
    // video window is mapped only while libmpv has a picture for it. Otherwise this widget
    // paints nothing and the hosting tile's own painting shows through.
    _video->hide();

    _events = new MpvSignals(this);
    connect(_events, &MpvSignals::buffering_event, this, &MpvWidget::on_buffering_state_changed);
    connect(_events, &MpvSignals::idle_changed, this, &MpvWidget::on_mpv_idle_changed);

    config = config_manager::load_config();

    reconnect_timer = new QTimer(this);
    reconnect_timer->setSingleShot(true);
    reconnect_timer->setTimerType(Qt::PreciseTimer);
    connect(reconnect_timer, &QTimer::timeout, this, &MpvWidget::reconnect_stream);

    stats_timer = new QTimer(this);
    connect(stats_timer, &QTimer::timeout, this, &MpvWidget::update_stats_osd);

    loading_timer = new QTimer(this);
    loading_timer->setSingleShot(true);
    loading_timer->setTimerType(Qt::PreciseTimer);
    connect(loading_timer, &QTimer::timeout, this, &MpvWidget::on_loading_timeout);

    connect(_events, &MpvSignals::file_loaded, this, &MpvWidget::on_file_loaded);
    connect(_events, &MpvSignals::time_changed, this, &MpvWidget::_on_time_pos);

    if (!player::mpv_available())
        return;
    _init_player();

    // Nothing may keep an instance past the end of the event loop.
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MpvWidget::destroy_player);
}

MpvWidget::~MpvWidget()
{
    // The instance goes before the native window it renders into.
    destroy_player();
}

void MpvWidget::_init_player()
{
    const AppConfig fresh = config_manager::load_config();
    const bool hwdec = config_manager::json_bool(fresh, "hwdec_enabled", true);

    QString error;
    auto client = player::MpvClient::create(&error);
    if (!client) {
        app::console_line(QStringLiteral("Failed to initialize MPV player: ") + error);
        return;
    }

    // Embedding needs an X11 window id; any other platform (offscreen tests) gets no
    // video output at all, so libmpv never opens a window of its own.
    const bool embed = QGuiApplication::platformName() == QLatin1String("xcb");
    QList<std::pair<const char*, QString>> options;
    if (embed) {
        options.append({"wid", QString::number(static_cast<qulonglong>(_video->winId()))});
        // libmpv's window is a child of ours: it has to go before ours does.
        _video_window = _video->windowHandle();
        if (_video_window)
            _video_window->installEventFilter(this);
        options.append({"vo", QStringLiteral("gpu")});
        // Machines with only software OpenGL (VMs, Xvfb) still show video.
        options.append({"gpu-sw", QStringLiteral("yes")});
    } else {
        options.append({"vo", QStringLiteral("null")});
    }
    options.append({"hwdec", hwdec ? QStringLiteral("auto") : QStringLiteral("no")});
    options.append({"ytdl", QStringLiteral("no")});
    options.append({"load-scripts", QStringLiteral("no")});
    // Streams carry account credentials in their addresses: an HTTPS stream whose
    // certificate does not verify fails like an unreachable one.
    options.append({"tls-verify", QStringLiteral("yes")});
    if (const QString ca = player::system_ca_file(); !ca.isEmpty())
        options.append({"tls-ca-file", ca});
    options.append({"audio-fallback-to-null", QStringLiteral("yes")});
    // Only the system sound servers: libmpv's SDL output is not safe while several
    // instances look for a device at once (it crashes where no sound card exists).
    options.append({"ao", QStringLiteral("pipewire,pulse,alsa")});
    // Like load-scripts: none of libmpv's built-in scripts either (one thread each).
    options.append({"load-stats-overlay", QStringLiteral("no")});
    options.append({"load-osd-console", QStringLiteral("no")});
    options.append({"load-auto-profiles", QStringLiteral("no")});
    // Clicks on the video must reach the Qt widgets.
    options.append({"input-cursor", QStringLiteral("no")});
    // On-screen texts (the statistics, messages) on a dark box: readable over any picture.
    options.append({"osd-back-color", QStringLiteral("#CC0A0A0F")});
    for (const auto& [name, value] : options) {
        const MpvResult r = client->set_option(name, value);
        if (!r.ok()) {
            app::console_line(QStringLiteral("Failed to initialize MPV player: ") + r.error());
            return;
        }
    }
    if (const MpvResult r = client->initialize(); !r.ok()) {
        app::console_line(QStringLiteral("Failed to initialize MPV player: ") + r.error());
        return;
    }

    // Group 1.
    if (const MpvResult r = client->set_property(prop::user_agent, QString::fromLatin1(player::kDefaultUserAgent));
        !r.ok())
        app::console_line(QStringLiteral("Could not set custom user-agent on mpv: ") + r.error());

    // Group 2: a failure skips the rest of the group.
    {
        const qint64 cache_bytes = config_manager::json_int(config, "buffer_size_bytes", player::kDefaultCacheBytes);
        MpvResult r = client->set_property(prop::cache, QStringLiteral("yes"));
        if (r.ok())
            r = client->set_property(prop::demuxer_max_bytes, cache_bytes);
        if (r.ok())
            r = client->set_property(prop::demuxer_readahead_secs, 30.0);
        if (!r.ok())
            app::console_line(QStringLiteral("Could not configure cache settings on mpv: ") + r.error());
    }

    // Group 3: keys and mouse belong to the Qt widgets; each one is tried by itself.
    (void)client->set_property("input-default-bindings", QStringLiteral("no"));
    (void)client->set_property("input-vo-keyboard", QStringLiteral("no"));
    (void)client->set_property("input-vo-mouse", QStringLiteral("no"));

    // The tracks come before the position: libmpv reports the changes of one wake-up in
    // this order, so a moving position already knows whether a picture is to come.
    const std::tuple<quint64, const char*, MpvFormat> observed[] = {
        {kObsPause, prop::pause, MpvFormat::Flag},
        {kObsVideoTrack, "current-tracks/video/id", MpvFormat::Int64},
        {kObsAudioTrack, "current-tracks/audio/id", MpvFormat::Int64},
        {kObsTimePos, prop::time_pos, MpvFormat::Double},
        {kObsDuration, prop::duration, MpvFormat::Double},
        {kObsVolume, prop::volume, MpvFormat::Double},
        {kObsWidth, prop::width, MpvFormat::Int64},
        {kObsIdleActive, prop::idle_active, MpvFormat::Flag},
        {kObsPausedForCache, prop::paused_for_cache, MpvFormat::Flag},
        {kObsHwdecCurrent, "hwdec-current", MpvFormat::String},
    };
    for (const auto& [id, name, format] : observed) {
        if (const MpvResult r = client->observe(id, name, format); !r.ok()) {
            app::console_line(QStringLiteral("Failed to initialize MPV player: ") + r.error());
            return;
        }
    }

    // libmpv's thread only queues the drain; the drain runs on the GUI thread.
    client->set_wakeup([this] {
        if (!_wakeup_pending.exchange(true))
            QMetaObject::invokeMethod(this, &MpvWidget::_drain_mpv_events, Qt::QueuedConnection);
    });
    player = std::move(client);
    // Events may have queued before the callback existed.
    QMetaObject::invokeMethod(this, &MpvWidget::_drain_mpv_events, Qt::QueuedConnection);
}

bool MpvWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface && watched == _video_window
        && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()
               == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        destroy_player();
    return QWidget::eventFilter(watched, event);
}

void MpvWidget::resizeEvent(QResizeEvent* event)
{
    _video->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void MpvWidget::_set_status(Status status)
{
    if (status == _status)
        return;
    _status = status;
    _video->setVisible(status == Status::Video);
    if (status == Status::Video) {
        // libmpv may have set up its window while ours was hidden.
        remap_video_window();
        QTimer::singleShot(300, this, &MpvWidget::remap_video_window);
    }
    Q_EMIT status_changed();
}

bool MpvWidget::_delivers_audio() const
{
    if (!player)
        return false;
    QVariant audio;
    QVariant position;
    return player->get_property("current-tracks/audio", &audio).ok() && audio.isValid()
           && player->get_property(prop::time_pos, &position).ok() && position.isValid();
}

void MpvWidget::_on_time_pos()
{
    // A position moves only while something plays. Without a video track that is sound
    // alone: the tile shows the channel instead of a picture. The tracks are the observed
    // ones: a read of libmpv's state here would wait for its busy core at every start.
    if (!player || !is_playing_state
        || (_status != Status::Connecting && _status != Status::Reconnecting))
        return;
    if (!_has_video_track && _has_audio_track) {
        loading_timer->stop();
        _set_status(Status::Audio);
    }
}

void MpvWidget::remap_video_window()
{
    const WId window = video_window_id();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (window == 0 || x11 == nullptr || _status != Status::Video)
        return;
    // The question goes out now and its answer is picked up by the event loop: waiting for
    // it here would hold the GUI thread for as long as a busy X server takes to reply.
    xcb_connection_t* connection = x11->connection();
    const xcb_query_tree_cookie_t cookie = xcb_query_tree(connection, static_cast<xcb_window_t>(window));
    xcb_flush(connection);
    map_children_when_answered(this, connection, cookie.sequence, kRemapPolls);
}

void MpvWidget::redraw_video()
{
    if (!player || _status != Status::Video)
        return;
    // A change of an (empty) on-screen layer of our own: libmpv then draws the current
    // picture again with it, also while paused.
    _redraw_flip = !_redraw_flip;
    (void)player->command({QStringLiteral("osd-overlay"), QStringLiteral("63"), QStringLiteral("ass-events"),
                           _redraw_flip ? QStringLiteral(" ") : QStringLiteral("")});
}

WId MpvWidget::video_window_id() const { return _video_window ? _video->internalWinId() : 0; }

void MpvWidget::destroy_player()
{
    // MpvClient's destructor clears the wakeup callback before terminating.
    player.reset();
    _relay.reset();
}

void MpvWidget::_drain_mpv_events()
{
    _wakeup_pending.store(false);
    MpvEvent ev;
    while (player && player->next_event(&ev)) {
        if (ev.kind == MpvEvent::Kind::EndFile) {
            // libmpv merges quick property changes: a stream that fails or ends before
            // this drain runs may never show idle-active leaving true. Its end is the
            // idle report then (a second report only restarts the same timer).
            if (ev.end_reason == player::EndReason::Eof && plays_file && is_playing_state)
                _on_end_of_file();
            else if (ev.end_reason == player::EndReason::Eof || ev.end_reason == player::EndReason::Error)
                Q_EMIT _events->idle_changed(true);
            continue;
        }
        if (ev.kind != MpvEvent::Kind::PropertyChange)
            continue;
        const QVariant& v = ev.value;
        switch (ev.id) {
        case kObsPause:
            Q_EMIT _events->pause_changed(v.isValid() && v.toBool());
            break;
        case kObsTimePos:
            if (v.isValid())
                Q_EMIT _events->time_changed(v.toDouble());
            break;
        case kObsDuration:
            if (v.isValid())
                Q_EMIT _events->duration_changed(v.toDouble());
            break;
        case kObsVolume:
            if (v.isValid())
                Q_EMIT _events->volume_changed(static_cast<int>(v.toDouble()));
            break;
        case kObsWidth:
            if (v.isValid() && v.toLongLong() > 0)
                Q_EMIT _events->file_loaded();
            break;
        case kObsIdleActive:
            if (v.isValid())
                Q_EMIT _events->idle_changed(v.toBool());
            break;
        case kObsPausedForCache:
            if (v.isValid())
                Q_EMIT _events->buffering_event(v.toBool());
            break;
        case kObsVideoTrack:
            _has_video_track = v.isValid();
            break;
        case kObsAudioTrack:
            _has_audio_track = v.isValid();
            break;
        case kObsHwdecCurrent: {
            // Allowing hardware decoding is not using it: "no" (or nothing) is software.
            const QString name = v.isValid() ? v.toString() : QString();
            const QString hardware = name == QLatin1String("no") ? QString() : name;
            if (hardware != _hardware_decoder) {
                _hardware_decoder = hardware;
                Q_EMIT _events->decoder_changed(hardware);
            }
            break;
        }
        default:
            break;
        }
    }
}

// ---- Playback ----

void MpvWidget::play(const ChannelRecord& channel)
{
    if (!player)
        return;
    archive_of.reset();
    archive_programme = {};
    _play_record(channel);
}

void MpvWidget::play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                             const catchup::ArchiveProgramme& programme)
{
    if (!player)
        return;
    // Set before the play: the state change it reports already shows the programme.
    archive_of = live;
    archive_programme = programme;
    _play_record(archive);
}

void MpvWidget::_play_record(const ChannelRecord& channel)
{
    current_channel = channel;
    current_channel_is_record = true;
    current_url = channel.url.isNull() ? QStringLiteral("") : channel.url;
    if (_refuse_unsafe_address())
        return;
    _play(current_url, channel);
}

void MpvWidget::play(const QString& url)
{
    if (!player)
        return;
    // Playing the same address again (reload) keeps where it came from.
    const bool remote = current_channel.remote && url == current_url;
    current_channel = ChannelRecord();
    current_channel.url = url;
    current_channel.remote = remote;
    current_channel_is_record = false;
    archive_of.reset();
    archive_programme = {};
    current_url = url;
    if (_refuse_unsafe_address())
        return;
    _play(url, ChannelRecord());
}

bool MpvWidget::_refuse_unsafe_address()
{
    if (!current_channel.remote || player::is_network_stream(current_url))
        return false;
    app::console_line(QStringLiteral("[-] Refused stream address from a remote playlist: ") + current_url);
    stop();
    show_message(i18n::_t(QStringLiteral("channel_unavailable")), 3000);
    return true;
}

void MpvWidget::_on_end_of_file()
{
    // The end of a film is no lost stream: nothing to reconnect, the screen stops there.
    is_playing_state = false;
    reconnect_timer->stop();
    loading_timer->stop();
    _set_status(Status::Stopped);
    Q_EMIT _events->end_of_file();
}

void MpvWidget::_play(const QString& url, const ChannelRecord& headers)
{
    is_playing_state = true;
    plays_file = false;
    reconnect_count = 0;
    _failure = player::StreamFailure::None;
    reconnect_timer->stop();
    loading_timer->start(35000);
    // Clears the previous picture; a failure does not matter.
    (void)player->command({QStringLiteral("stop")});
    _set_status(Status::Connecting);
    ++_pending_starts;
    QTimer::singleShot(600, Qt::PreciseTimer, this, [this, url, headers] {
        --_pending_starts;
        _deferred_start(url, headers);
    });
}

void MpvWidget::_deferred_start(const QString& url, const ChannelRecord& headers)
{
    // A later play or a stop has taken over.
    if (!is_playing_state || current_url != url || !player)
        return;
    QString address = url;
    MpvResult r = _apply_headers(headers, &address);
    if (r.ok())
        r = player->command({QStringLiteral("loadfile"), address, QStringLiteral("replace")});
    if (!r.ok())
        app::console_line(QStringLiteral("Deferred play failed: ") + r.error());
}

void MpvWidget::stop()
{
    is_playing_state = false;
    reconnect_timer->stop();
    loading_timer->stop();
    if (player)
        (void)player->command({QStringLiteral("stop")});
    // A screen that never played stays idle; a channel that could not be reached keeps
    // saying so.
    if (_status != Status::Idle && _status != Status::Unavailable)
        _set_status(Status::Stopped);
}

void MpvWidget::retry()
{
    if (!player || current_url.isNull())
        return;
    if (archive_of) {
        // Copies: play_archive overwrites the fields they come from.
        const ChannelRecord archive = current_channel;
        const ChannelRecord live = *archive_of;
        const catchup::ArchiveProgramme programme = archive_programme;
        play_archive(archive, live, programme);
    } else if (current_channel_is_record) {
        const ChannelRecord channel = current_channel;
        play(channel);
    } else {
        play(QString(current_url));
    }
}

void MpvWidget::_give_up(player::StreamFailure failure)
{
    _failure = failure;
    reconnect_timer->stop();
    const QString name = current_channel.name.isEmpty() ? net::mask_credentials(current_url) : current_channel.name;
    app::console_line(QStringLiteral("[-] Channel unavailable: %1: %2")
                          .arg(name, i18n::text_in(QStringLiteral("en"), player::failure_key(failure))));
    _set_status(Status::Unavailable);
}

void MpvWidget::on_file_loaded()
{
    loading_timer->stop();
    if (is_playing_state)
        _set_status(Status::Video);
}

MpvResult MpvWidget::set_pause(bool state)
{
    if (!player)
        return {};
    return player->set_property(prop::pause, state);
}

void MpvWidget::toggle_pause()
{
    if (!player)
        return;
    QVariant paused;
    if (player->get_property(prop::pause, &paused).ok())
        (void)player->set_property(prop::pause, !paused.toBool());
}

bool MpvWidget::is_paused() const { return player && player->get(prop::pause).toBool(); }

MpvResult MpvWidget::set_volume(int value)
{
    if (!player)
        return {};
    return player->set_property(prop::volume, static_cast<double>(value));
}

double MpvWidget::volume() const { return player ? player->get(prop::volume).toDouble() : 0; }

MpvResult MpvWidget::set_muted(bool muted)
{
    if (!player)
        return {};
    return player->set_property(prop::mute, muted);
}

bool MpvWidget::is_muted() const { return player && player->get(prop::mute).toBool(); }

double MpvWidget::aspect_override() const { return player ? player->get(prop::aspect).toDouble() : -1; }

QVariant MpvWidget::read_property(const char* name) const
{
    QVariant value;
    if (player && player->get_property(name, &value).ok())
        return value;
    return {};
}

bool MpvWidget::hardware_decoding() const
{
    return player && player->get(prop::hwdec).toString() != QLatin1String("no");
}

MpvResult MpvWidget::seek_relative(double seconds)
{
    if (!player)
        return {};
    return player->command({QStringLiteral("seek"), QString::number(seconds), QStringLiteral("relative")});
}

double MpvWidget::position() const { return player ? player->get(prop::time_pos).toDouble() : 0; }

double MpvWidget::duration() const { return player ? player->get(prop::duration).toDouble() : 0; }

catchup::StreamSeeking MpvWidget::seeking() const
{
    catchup::StreamSeeking out;
    if (!player)
        return out;
    out.seekable = player->get(prop::seekable).toBool();
    out.cache_only = player->get(prop::partially_seekable).toBool();
    out.duration = player->get(prop::duration).toDouble();
    const QVariantMap cache = player->get(prop::demuxer_cache_state).toMap();
    for (const QVariant& range : cache.value(QStringLiteral("seekable-ranges")).toList()) {
        const QVariantMap r = range.toMap();
        out.cached.append({r.value(QStringLiteral("start")).toDouble(), r.value(QStringLiteral("end")).toDouble()});
    }
    return out;
}

MpvResult MpvWidget::tracks(player::Track::Kind kind, QList<player::Track>* out) const
{
    out->clear();
    if (!player)
        return {};
    QVariant list;
    if (const MpvResult r = player->get_property(prop::track_list, &list); !r.ok())
        return r;
    const bool audio = kind == player::Track::Kind::Audio;
    const QLatin1String type = audio ? QLatin1String("audio") : QLatin1String("sub");
    for (const QVariant& t : list.toList()) {
        const QVariantMap track = t.toMap();
        if (track.value(QStringLiteral("type")).toString() != type)
            continue;
        out->append({kind, player::track_id(track),
                     audio ? player::audio_track_label(track) : player::subtitle_track_label(track),
                     track.value(QStringLiteral("selected")).toBool()});
    }
    return {};
}

MpvResult MpvWidget::select_track(player::Track::Kind kind, const QVariant& id)
{
    if (!player)
        return {};
    return player->set_property(kind == player::Track::Kind::Audio ? prop::aid : prop::sid, id);
}

MpvResult MpvWidget::set_cache_bytes(qint64 bytes)
{
    if (!player)
        return {};
    return player->set_property(prop::demuxer_max_bytes, bytes);
}

qint64 MpvWidget::cache_bytes() const { return player ? player->get(prop::demuxer_max_bytes).toLongLong() : 0; }

void MpvWidget::set_aspect_ratio(const QString& ratio)
{
    if (!player)
        return;
    // "no" (Fill) stretches the picture over the whole screen. libmpv's own "no" only
    // takes the pixels as square and keeps the proportions, black bands and all.
    (void)player->set_property(prop::aspect, ratio);
    (void)player->set_property(prop::keepaspect, ratio != QLatin1String("no"));
}

void MpvWidget::toggle_hwdec(bool enabled)
{
    if (player)
        (void)player->set_property(prop::hwdec, enabled ? QStringLiteral("auto") : QStringLiteral("no"));
}

void MpvWidget::seek(double position)
{
    if (player)
        (void)player->command({QStringLiteral("seek"), QString::number(position, 'f', 3), QStringLiteral("absolute")});
}

void MpvWidget::show_message(const QString& message, int duration)
{
    if (!player)
        return;
    const MpvResult r = player->command({QStringLiteral("show-text"), message, QString::number(duration)});
    if (!r.ok())
        app::console_line(QStringLiteral("[-] Error showing OSD message: ") + r.error());
}

// ---- Mouse and close ----

void MpvWidget::mousePressEvent(QMouseEvent* event)
{
    Q_EMIT clicked();
    // The default handling ignores the press, so it travels on to the hosting frame.
    QWidget::mousePressEvent(event);
}

void MpvWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT double_clicked();
    // Qt's default runs the press handling, so a double click also emits clicked.
    QWidget::mouseDoubleClickEvent(event);
}

void MpvWidget::closeEvent(QCloseEvent* event)
{
    destroy_player();
    QWidget::closeEvent(event);
}

// ---- Supervision ----

void MpvWidget::on_buffering_state_changed(bool is_buffering)
{
    if (!is_buffering || !player)
        return;
    ++buffering_count;
    app::console_line(QStringLiteral("[!] Buffering event detected! Count: %1").arg(buffering_count));
    if (buffering_count < 2)
        return;
    QVariant current;
    MpvResult r = player->get_property(prop::demuxer_max_bytes, &current);
    const qint64 size = player::increased_cache_size(current);
    if (r.ok())
        r = player->set_property(prop::demuxer_max_bytes, size);
    if (r.ok())
        r = player->set_property(prop::demuxer_readahead_secs, 90.0);
    if (!r.ok()) {
        app::console_line(QStringLiteral("Could not dynamically adjust buffer: ") + r.error());
        return;
    }
    app::console_line(QStringLiteral("[+] Dynamic buffering triggered: Increased demuxer-max-bytes to %1MB")
                          .arg(player::mib_text(size)));
    buffering_count = 0;
}

void MpvWidget::on_mpv_idle_changed(bool is_idle)
{
    // While a deferred start waits, the idle report comes from play's own stop command.
    if (!is_idle || !is_playing_state || _pending_starts > 0)
        return;
    // A report drained late (the GUI thread was busy) can describe a moment already past,
    // such as play's own stop after the next stream started loading: libmpv is no longer
    // idle then, and nothing was lost.
    if (QVariant idle_now; player && player->get_property(prop::idle_active, &idle_now).ok() && !idle_now.toBool())
        return;
    const auto decide = [this] {
        // A channel that never opened because nothing listens, the name does not resolve or
        // the server refuses the address: a retry would only meet the same answer. A
        // stream that played and dropped is retried as before (its server may be restarting).
        if (player::is_permanent(_failure) && _status == Status::Connecting) {
            // libmpv is idle already: only the supervision ends.
            is_playing_state = false;
            loading_timer->stop();
            _give_up(_failure);
            return;
        }
        if (reconnect_count < max_reconnects)
            reconnect_timer->start(2000);
        else if (_status != Status::Unavailable)
            _give_up(player::is_permanent(_failure) ? _failure : player::StreamFailure::Lost);
    };
    if (_status == Status::Connecting) {
        // Why the opening failed is asked of the server, once, on a worker thread: libmpv
        // does not say (FFmpeg's log goes to one instance of the process, whichever screen
        // the message is about, and a 401 is not logged at all).
        const QString url = current_url;
        const QString agent = or_default_agent(current_channel.details().user_agent);
        QMetaObject::invokeMethod(
            this,
            [this, decide, url, agent] {
                if (!is_playing_state || _status != Status::Connecting || current_url != url)
                    return;
                if (_failure != player::StreamFailure::None) {
                    decide();
                    return;
                }
                QPointer<MpvWidget> self(this);
                QThreadPool::globalInstance()->start([self, decide, url, agent] {
                    const player::StreamFailure failure = player::probe_stream_failure(url, agent);
                    QMetaObject::invokeMethod(
                        qApp,
                        [self, decide, url, failure] {
                            if (!self || !self->is_playing_state || self->_status != Status::Connecting
                                || self->current_url != url)
                                return;
                            if (self->_failure == player::StreamFailure::None)
                                self->_failure = failure;
                            decide();
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
        return;
    }
    decide();
}

player::MpvResult MpvWidget::_apply_headers(const ChannelRecord& channel, QString* address)
{
    const StreamDetails& headers = channel.details();
    MpvResult r = player->set_property(prop::user_agent, or_default_agent(headers.user_agent));
    if (r.ok())
        r = player->set_property(prop::referrer, headers.referer.isNull() ? QStringLiteral("") : headers.referer);
    QStringList fields;
    // libmpv would send the further headers (cookies, keys) to every host the stream leads
    // to; the relay sends them only to the channel's own origin.
    if (player::needs_stream_relay(channel)) {
        if (!_relay)
            _relay = std::make_unique<player::StreamRelay>();
        const QString relayed = _relay->open(*address, stream_headers::request_headers(channel));
        if (relayed.isEmpty()) {
            // Never direct instead: the headers would go wherever the stream leads.
            app::console_line(QStringLiteral("[-] Could not start the local stream relay"));
            return MpvResult{-13};  // MPV_ERROR_LOADING_FAILED
        }
        *address = relayed;
    } else {
        if (_relay)
            _relay->revoke();
        // One list element per header: a value is never joined into an option text, where a
        // comma or line break in it would start another header.
        for (const auto& [name, value] : headers.http_headers) {
            if (stream_headers::is_token(name) && stream_headers::is_safe_value(value))
                fields.append(name + QStringLiteral(": ") + value);
        }
    }
    if (r.ok())
        r = player->set_property(prop::http_header_fields, fields);
    return r;
}

player::MpvResult MpvWidget::_apply_channel_headers(QString* address)
{
    if (!current_channel_is_record || !player)
        return {};
    return _apply_headers(current_channel, address);
}

void MpvWidget::reconnect_stream()
{
    if (!player || !is_playing_state || current_url.isEmpty())
        return;
    ++reconnect_count;
    _failure = player::StreamFailure::None;
    _set_status(Status::Reconnecting);
    show_message(i18n::fill(i18n::_t(QStringLiteral("lost_connection")), reconnect_count, max_reconnects), 3000);
    app::console_line(QStringLiteral("[*] Stream lost. Reconnect attempt %1/%2 for %3")
                          .arg(reconnect_count)
                          .arg(max_reconnects)
                          .arg(net::mask_credentials(current_url)));
    QString address = current_url;
    MpvResult r = _apply_channel_headers(&address);
    if (r.ok())
        r = player->command({QStringLiteral("loadfile"), address, QStringLiteral("replace")});
    if (!r.ok())
        app::console_line(QStringLiteral("[-] Reconnect play failed: ") + r.error());
}

void MpvWidget::on_loading_timeout()
{
    // Sound without a picture (radio) is a stream that plays: only a stream that delivers
    // neither is given up.
    if (_delivers_audio()) {
        if (_status != Status::Video)
            _set_status(Status::Audio);
        return;
    }
    app::console_line(QStringLiteral("[-] Playback timeout for ") + net::mask_credentials(current_url));
    // A screen that already gave up (its reconnections spent) has said why.
    const bool told = _status == Status::Unavailable;
    stop();
    if (!told)
        _give_up(player::StreamFailure::TimedOut);
    show_message(i18n::_t(QStringLiteral("channel_unavailable")), 3000);
}
