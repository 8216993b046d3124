// Recording, screenshots and the statistics display of a player screen.

#include "app/console.h"
#include "app/i18n.h"
#include "player/mpv_widget.h"
#include "player/player_text.h"
#include "player/stream_address.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using player::MpvResult;
namespace prop = player::prop;

namespace {

// Creates the folder of `filepath` and its parents; the error text when that fails.
QString make_parent_dir(const QString& filepath)
{
    const QString dir = QFileInfo(filepath).absolutePath();
    if (QDir().mkpath(dir) && QFileInfo(dir).isDir())
        return {};
    return QStringLiteral("Cannot create directory: ") + QDir::toNativeSeparators(dir);
}

// Whether the file can be created (a name too long, a folder not writable); the error
// text when not. libmpv would fail silently later. The file is left for libmpv, and an
// existing one is not cut short here.
QString can_create(const QString& filepath)
{
    QFile file(filepath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return {};
    return QStringLiteral("Cannot create file: ") + file.errorString();
}

constexpr int kRecordStallTicks = 10;

// True when the demuxer has read the input to its end (a local file held whole in the cache).
bool demuxer_at_end(const player::MpvClient& client)
{
    return client.get(prop::demuxer_cache_state).toMap().value(QStringLiteral("eof")).toBool();
}

// Whichever of the two ways a recording was started, clearing both closes its file.
player::MpvResult close_recording(player::MpvClient& client)
{
    player::MpvResult r = client.set_property(prop::stream_record, QStringLiteral(""));
    if (player::MpvResult f = client.set_property(prop::record_file, QStringLiteral("")); r.ok())
        r = f;
    return r;
}

}  // namespace

QString MpvWidget::_recording_time() const
{
    return player::recording_time_text(recording_start_time.secsTo(QDateTime::currentDateTime()));
}

void MpvWidget::toggle_stats()
{
    if (!player)
        return;
    stats_visible = !stats_visible;
    if (stats_visible) {
        const std::pair<const char*, QVariant> style[] = {
            {"osd-font", QStringLiteral("Consolas")},
            {"osd-font-size", 14},
            {"osd-color", QStringLiteral("#00ffcc")},
            {"osd-shadow-color", QStringLiteral("#000000")},
            {"osd-shadow-offset", 1},
            {"osd-align-x", QStringLiteral("left")},
            {"osd-align-y", QStringLiteral("top")},
        };
        for (const auto& [name, value] : style) {
            if (const MpvResult r = player->set_property(name, value); !r.ok()) {
                app::console_line(QStringLiteral("Could not configure OSD style: ") + r.error());
                break;
            }
        }
        update_stats_osd();
        stats_timer->start(1000);
    } else {
        stats_timer->stop();
        (void)player->set_property(prop::osd_msg1, QStringLiteral(""));
    }
}

void MpvWidget::update_stats_osd()
{
    if (!player || !stats_visible)
        return;
    player::StatsReadings r;
    // Any failing read ends the refresh; the previous text stays.
    const auto read = [this](const char* name, QVariant* out) { return player->get_property(name, out).ok(); };
    if (!read(prop::width, &r.width) || !read(prop::height, &r.height) || !read("container-fps", &r.container_fps))
        return;
    if ((!r.container_fps.isValid() || r.container_fps.toDouble() == 0) && !read("estimated-vf-fps", &r.estimated_vf_fps))
        return;
    if (!read("video-bitrate", &r.video_bitrate))
        return;
    if ((!r.video_bitrate.isValid() || r.video_bitrate.toDouble() == 0) && !read("file-size", &r.file_size))
        return;
    if (!read("hwdec-current", &r.hwdec_current) || !read(prop::hwdec, &r.hwdec_requested)
        || !read("demuxer-cache-duration", &r.cache_duration)
        || !read("video-codec", &r.video_codec))
        return;
    // libmpv 0.35 has no "download-speed"; its "cache-speed" is the same network rate.
    if (!read("download-speed", &r.download_speed) && !read("cache-speed", &r.download_speed))
        return;
    if (!read("frame-drop-count", &r.frame_drop_count))
        return;
    if ((!r.frame_drop_count.isValid() || r.frame_drop_count.toLongLong() == 0)
        && !read("vo-drop-frame-count", &r.vo_drop_frame_count))
        return;
    const QString text = player::stats_text(r, recording_path.isNull() ? QString() : _recording_time());
    (void)player->set_property(prop::osd_msg1, text);
}

bool MpvWidget::start_recording(const QString& filepath, const QString& stream_url)
{
    if (!player)
        return false;
    recording_path = filepath;
    recording_start_time = QDateTime::currentDateTime();

    bool record_set = false;
    QString error;
    if (current_channel.remote && !player::is_network_stream(stream_url))
        error = QStringLiteral("Refused stream address from a remote playlist");
    if (error.isEmpty())
        error = make_parent_dir(filepath);
    bool created = false;
    if (error.isEmpty()) {
        created = !QFileInfo::exists(filepath);
        error = can_create(filepath);
    }
    // The demuxer writes what it receives from now on, beginning with the packets it holds
    // already: the stream is not opened again, so the picture and the clock go on. A demuxer
    // that has read its input to the end receives nothing more and would write nothing; then
    // the player writes the packets it takes from the cache as it plays them (record-file,
    // set while playing, opens its file at once, without a reload). Neither reopens the
    // stream; libmpv's dump-cache is not used: it copies a range of the cache once, not
    // what plays from the moment the user pressed Record until they stop.
    const char* record_property = demuxer_at_end(*player) ? prop::record_file : prop::stream_record;
    if (error.isEmpty()) {
        if (MpvResult r = player->set_property(record_property, filepath); !r.ok())
            error = r.error();
        else
            record_set = true;
    }
    if (!error.isEmpty()) {
        app::console_line(QStringLiteral("Error starting recording: ") + error);
        // Nothing is being written, so the screen must not claim to record.
        if (record_set)
            (void)player->set_property(record_property, QStringLiteral(""));
        recording_path = QString();
        recording_start_time = QDateTime();
        if (created && QFileInfo(filepath).size() == 0)
            QFile::remove(filepath);
        show_message(i18n::_t(QStringLiteral("record_failed")), 3000);
        Q_EMIT recording_changed();
        return false;
    }

    if (rec_timer == nullptr) {
        rec_timer = new QTimer(this);
        connect(rec_timer, &QTimer::timeout, this, &MpvWidget::_check_recording_growth);
        connect(rec_timer, &QTimer::timeout, this, &MpvWidget::update_recording_osd);
    }
    _recorded_size = 0;
    _record_stall_ticks = 0;
    rec_timer->start(1000);
    update_recording_osd();
    return true;
}

QString MpvWidget::recording_elapsed() const
{
    return recording_path.isNull() ? QString() : _recording_time();
}

void MpvWidget::_check_recording_growth()
{
    if (!player || recording_path.isNull())
        return;
    const QFileInfo file(recording_path);
    const qint64 size = file.exists() ? file.size() : -1;
    if (size > _recorded_size) {
        _recorded_size = size;
        _record_stall_ticks = 0;
        return;
    }
    // Paused, buffering, reconnecting or still opening: no data is due, so no tick counts.
    if (QVariant idle; !player->get_property("core-idle", &idle).ok() || idle.toBool())
        return;
    // Ten seconds of playback give even a radio stream time to fill libmpv's write buffer.
    if (++_record_stall_ticks < kRecordStallTicks)
        return;
    app::console_line(QStringLiteral("[-] Recording failed, the file does not grow: ") + recording_path);
    recording_path = QString();
    recording_start_time = QDateTime();
    rec_timer->stop();
    close_recording(*player);
    if (stats_visible)
        update_stats_osd();
    show_message(i18n::_t(QStringLiteral("record_failed")), 3000);
    Q_EMIT recording_changed();
}

bool MpvWidget::stop_recording(const QString& stream_url)
{
    Q_UNUSED(stream_url)
    if (!player)
        return false;
    recording_path = QString();
    if (rec_timer != nullptr)
        rec_timer->stop();
    Q_EMIT recording_changed();
    // Closing the file ends the recording; the stream plays on untouched.
    if (MpvResult r = close_recording(*player); !r.ok()) {
        app::console_line(QStringLiteral("Error stopping recording: ") + r.error());
        return false;
    }
    if (stats_visible)
        update_stats_osd();
    show_message(i18n::_t(QStringLiteral("record_stopped")), 2000);
    return true;
}

void MpvWidget::update_recording_osd()
{
    if (!player || recording_path.isNull())
        return;
    // The tile shows the running time; the statistics carry it as their recording line.
    if (stats_visible)
        update_stats_osd();
    Q_EMIT recording_changed();
}

bool MpvWidget::take_screenshot(const QString& filepath)
{
    if (!player)
        return false;
    QString error = make_parent_dir(filepath);
    if (error.isEmpty()) {
        if (MpvResult r = player->command({QStringLiteral("screenshot-to-file"), filepath}); !r.ok())
            error = r.error();
    }
    // The command returns once libmpv has written the file; a full disk leaves it empty.
    if (error.isEmpty() && QFileInfo(filepath).size() <= 0) {
        QFile::remove(filepath);
        error = QStringLiteral("Nothing was written to ") + filepath;
    }
    if (!error.isEmpty()) {
        app::console_line(QStringLiteral("Error taking screenshot: ") + error);
        show_message(i18n::_t(QStringLiteral("screenshot_failed")), 3000);
        return false;
    }
    show_message(i18n::_t(QStringLiteral("screenshot_success")), 2000);
    return true;
}
