#pragma once

// The program's only door to libmpv. The library is loaded at run time and every client
// function the program uses is resolved here; no other file includes <mpv/client.h>.
//
// Library file: "libmpv.so.2", then "libmpv.so". The environment variable V9X_LIBMPV,
// when set, names the one file to load instead (tests set it to a missing path to run
// the program without playback).

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

struct mpv_handle;

namespace player {

// Process-wide: true once libmpv has been loaded and every function resolved.
extern bool MPV_AVAILABLE;

// Loads libmpv once per process (later calls answer the first result). On failure
// MPV_AVAILABLE stays false and `error` receives the loader's reason.
bool load_libmpv(QString* error = nullptr);
bool mpv_available();

// Under a Wayland session, asks Qt for the xcb platform (libmpv embeds into an X11
// window id) unless the user chose a platform. Call before the application object exists.
void prefer_xcb_platform();

// Names of the libmpv properties and commands the program uses.
namespace prop {
inline constexpr char user_agent[] = "user-agent";
inline constexpr char referrer[] = "referrer";
inline constexpr char http_header_fields[] = "http-header-fields";
inline constexpr char cache[] = "cache";
inline constexpr char demuxer_max_bytes[] = "demuxer-max-bytes";
inline constexpr char demuxer_readahead_secs[] = "demuxer-readahead-secs";
inline constexpr char pause[] = "pause";
inline constexpr char volume[] = "volume";
inline constexpr char mute[] = "mute";
inline constexpr char aspect[] = "video-aspect-override";
inline constexpr char keepaspect[] = "keepaspect";
inline constexpr char hwdec[] = "hwdec";
inline constexpr char time_pos[] = "time-pos";
inline constexpr char duration[] = "duration";
inline constexpr char seekable[] = "seekable";
inline constexpr char partially_seekable[] = "partially-seekable";
inline constexpr char demuxer_cache_state[] = "demuxer-cache-state";
inline constexpr char track_list[] = "track-list";
inline constexpr char aid[] = "aid";
inline constexpr char sid[] = "sid";
inline constexpr char width[] = "width";
inline constexpr char height[] = "height";
inline constexpr char idle_active[] = "idle-active";
inline constexpr char paused_for_cache[] = "paused-for-cache";
inline constexpr char osd_msg1[] = "osd-msg1";
inline constexpr char record_file[] = "record-file";
inline constexpr char stream_record[] = "stream-record";
}  // namespace prop

// Outcome of one libmpv call: a negative code is libmpv's error.
struct MpvResult {
    int code = 0;
    bool ok() const { return code >= 0; }
    QString error() const;
};

enum class MpvFormat { Flag, Int64, Double, String };

enum class EndReason { Eof, Stop, Quit, Error, Redirect, Other };

struct MpvEvent {
    enum class Kind { PropertyChange, EndFile, Shutdown, Other };
    Kind kind = Kind::Other;
    quint64 id = 0;          // the observer id of a property change
    QString name;            // property name
    QVariant value;          // invalid when libmpv reports the property as absent
    EndReason end_reason = EndReason::Other;
};

// One libmpv instance. All calls belong on the GUI thread; only the wakeup function runs
// on libmpv's threads. Destruction clears the wakeup callback first, then terminates
// and destroys the instance.
class MpvClient {
public:
    // mpv_create; null (with the reason in `error`) when libmpv is unavailable or refuses.
    static std::unique_ptr<MpvClient> create(QString* error);
    ~MpvClient();
    MpvClient(const MpvClient&) = delete;
    MpvClient& operator=(const MpvClient&) = delete;

    MpvResult set_option(const char* name, const QString& value);
    MpvResult initialize();

    // Values: bool, integers, double, text, lists and maps (converted to mpv nodes).
    MpvResult set_property(const char* name, const QVariant& value);
    // A property that libmpv reports as unavailable reads as success with an invalid
    // value ("absent"); other failures leave `value` invalid and answer the error.
    MpvResult get_property(const char* name, QVariant* value) const;
    // Convenience read: invalid on absence or failure.
    QVariant get(const char* name) const;

    MpvResult command(const QStringList& args);
    MpvResult observe(quint64 id, const char* name, MpvFormat format);

    // `fn` is called on libmpv's own threads whenever events are waiting: it must only
    // queue work for the GUI thread. Passing an empty function clears the callback.
    void set_wakeup(std::function<void()> fn);
    // Takes the next waiting event without blocking; false when there is none.
    bool next_event(MpvEvent* event);

private:
    explicit MpvClient(mpv_handle* handle);
    static void on_wakeup(void* self);

    mpv_handle* handle_;
    std::function<void()> wakeup_;
};

}  // namespace player
