#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace app {

// What the media keys and the desktop's player applets see of the active screen.
struct MprisState {
    QString playback_status = QStringLiteral("Stopped");  // "Playing", "Paused" or "Stopped"
    double volume = 1.0;                                   // 0 to 1
    QString title;                                         // programme on air, else channel name
    QString artist;                                        // channel name
    QString art_path;                                      // cached logo file; empty for none
    QString track_id;                                      // stable per channel; empty when idle
    qlonglong length_us = 0;                               // length of a film or recording; 0 live
    bool can_seek = false;                                 // true for anything with a length
    bool operator==(const MprisState&) const = default;
};

// The player's actions, done by the window on its active screen.
struct MprisActions {
    std::function<void()> raise, play, pause, play_pause, stop, next, previous;
    std::function<void(double)> set_volume;
    // Position in microseconds; seeking to an absolute position in microseconds.
    std::function<qlonglong()> position;
    std::function<void(qlonglong)> seek_to;
    // Opens an http(s) or file address; false when it cannot be opened.
    std::function<bool(const QString&)> open_uri;
};

// True when `address` (a path or an http(s) address) names a playlist rather than a stream:
// an Xtream account's address, an .m3u file or address, or a local .m3u8 file that lists
// channels (a remote .m3u8 is an HLS stream).
bool is_playlist_address(const QString& address);

// org.mpris.MediaPlayer2.v9x_iptv_player on the session bus. The window hands it the new
// state after every change; it sends PropertiesChanged for what differs.
class MprisService : public QObject {
    Q_OBJECT

public:
    MprisService(MprisActions actions, QObject* parent = nullptr);
    ~MprisService() override;

    // Registers on `bus`; false (with one console line) when there is no bus or the
    // name cannot be had.
    bool start(const QDBusConnection& bus);
    bool registered() const { return registered_; }

    const MprisState& state() const { return state_; }
    void update(const MprisState& state);

    const MprisActions& actions() const { return actions_; }
    QVariantMap metadata() const;
    const QDBusConnection& bus() const { return bus_; }
    // The position now, in microseconds (0 when unknown).
    qlonglong position() const;
    // Seeks to `position_us` when the item can seek and the position lies in it, and tells
    // the bus (Seeked).
    void seek_to(qlonglong position_us);

private:
    void properties_changed(const QString& interface, const QVariantMap& changed);

    MprisActions actions_;
    MprisState state_;
    QDBusConnection bus_;
    QString service_name_;
    bool registered_ = false;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ can_quit)
    Q_PROPERTY(bool CanRaise READ can_raise)
    Q_PROPERTY(bool HasTrackList READ has_track_list)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mime_types)

public:
    explicit MprisRootAdaptor(MprisService* service);
    bool can_quit() const { return false; }
    bool can_raise() const { return true; }
    bool has_track_list() const { return false; }
    QString identity() const { return QStringLiteral("V9X IPTV Player"); }
    QString desktop_entry() const { return QStringLiteral("org.v9x.IPTVPlayer"); }
    QStringList uri_schemes() const
    {
        return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")};
    }
    QStringList mime_types() const
    {
        return {QStringLiteral("audio/x-mpegurl"), QStringLiteral("application/x-mpegurl"),
                QStringLiteral("application/vnd.apple.mpegurl"), QStringLiteral("video/mp2t"),
                QStringLiteral("video/mp4"), QStringLiteral("video/x-matroska")};
    }

public Q_SLOTS:
    void Raise();
    void Quit() {}

private:
    MprisService* service_;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ can_seek)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit MprisPlayerAdaptor(MprisService* service);
    QString playback_status() const { return service_->state().playback_status; }
    double rate() const { return 1.0; }
    void set_rate(double) {}
    QVariantMap metadata() const { return service_->metadata(); }
    double volume() const { return service_->state().volume; }
    void set_volume(double volume);
    qlonglong position() const { return service_->position(); }
    bool can_seek() const { return service_->state().can_seek; }
    bool yes() const { return true; }

public Q_SLOTS:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& track, qlonglong position);
    void OpenUri(const QString& uri, const QDBusMessage& message);

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    MprisService* service_;
};

}  // namespace app
