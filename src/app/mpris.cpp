/*
 * Publishes the player on the session D-Bus through the MPRIS interfaces, so that media keys and
 * desktop applets can read its state and steer it. Incoming calls reach the two adaptors, which go
 * through MprisService to the callbacks in MprisActions. State flows the other way: update()
 * stores a new MprisState and signals the properties that differ, and reads of status, volume and
 * metadata answer from that stored copy. No signal goes out until start() has succeeded.
 * is_playlist_address stands apart: it only tells playlist addresses from stream addresses.
 */
#include "app/mpris.h"

#include "app/console.h"

#include "playlists/xtream.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QUrl>

#include <unistd.h>

#include <algorithm>

namespace app {
namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.v9x_iptv_player");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// An action left empty by the window is skipped, since calling an empty std::function throws
// std::bad_function_call.
void call(const std::function<void()>& action)
{
    if (action)
        action();
}

}  // namespace

// QDBusConnection has no default constructor, so bus_ starts on a connection name that start()
// later replaces with the real bus.
MprisService::MprisService(MprisActions actions, QObject* parent)
    : QObject(parent)
    , actions_(std::move(actions))
    , bus_(QStringLiteral("v9x-unconnected"))
{
    // QtDBus finds adaptors among the children of the registered object, so both must exist before
    // start() exports it. The parent also deletes them.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisService::~MprisService()
{
    // A failed start() leaves nothing registered, so only a completed one is undone here.
    if (registered_) {
        bus_.unregisterObject(kObjectPath);
        bus_.unregisterService(service_name_);
    }
}

bool MprisService::start(const QDBusConnection& bus)
{
    bus_ = bus;
    if (!bus_.isConnected()) {
        console_line(QStringLiteral("[*] No session D-Bus: media keys and screen saver control are off."));
        return false;
    }
    // The object is exported before the name is claimed, so a client that reacts to the name
    // appearing already finds the object there.
    if (!bus_.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        console_line(QStringLiteral("[-] Could not register the media player object on D-Bus."));
        return false;
    }
    // A second copy with other folders takes an instance name, as media players do.
    service_name_ = kServiceName;
    if (!bus_.registerService(service_name_)) {
        // Process 4242, for example, asks for the usual name followed by ".instance4242"; the
        // process id keeps running copies apart.
        service_name_ = kServiceName + QStringLiteral(".instance%1").arg(::getpid());
        if (!bus_.registerService(service_name_)) {
            console_line(QStringLiteral("[-] Could not take the media player name on D-Bus."));
            // Takes back the export made above, because the destructor skips its cleanup while
            // registered_ is false.
            bus_.unregisterObject(kObjectPath);
            return false;
        }
    }
    registered_ = true;
    console_line(QStringLiteral("[+] Media keys available on D-Bus as %1").arg(service_name_));
    return true;
}

// Builds the map from state_ on each call. Empty texts and a length of 0 are left out instead of
// being sent as blank values.
QVariantMap MprisService::metadata() const
{
    QVariantMap map;
    // Without a channel the track is the special "no track" object of the interface.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(state_.track_id.isEmpty()
                                                       ? QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")
                                                       : state_.track_id)));
    if (!state_.title.isEmpty())
        map.insert(QStringLiteral("xesam:title"), state_.title);
    // The xesam:artist entry is a list of strings by definition, so even a single name is wrapped
    // in one.
    if (!state_.artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{state_.artist});
    if (!state_.art_path.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(state_.art_path).toString());
    if (state_.length_us > 0)
        map.insert(QStringLiteral("mpris:length"), state_.length_us);
    return map;
}

// Asks the player at the time of the call, as the position is not part of MprisState. Without a
// track or a callback it is 0, and negative answers are raised to 0.
qlonglong MprisService::position() const
{
    return actions_.position && !state_.track_id.isEmpty() ? std::max<qlonglong>(0, actions_.position()) : 0;
}

void MprisService::seek_to(qlonglong position_us)
{
    if (!state_.can_seek || !actions_.seek_to)
        return;
    // Before the start is the start; past the end the interface asks for the next track,
    // which for a film is its end.
    position_us = std::max<qlonglong>(0, position_us);
    if (state_.length_us > 0)
        position_us = std::min(position_us, state_.length_us);
    // The clamped value goes both to the player and into the signal. With a length of 60000000, a
    // request for 75000000 seeks to and announces 60000000.
    actions_.seek_to(position_us);
    if (registered_) {
        QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
        signal << position_us;
        bus_.send(signal);
    }
}

bool is_playlist_address(const QString& address)
{
    const QUrl url(address);
    const bool local = url.scheme().isEmpty() || url.isLocalFile();
    const QString path = (local ? address : url.path()).toLower();
    // A remote .m3u8 is an HLS stream, even at an address shaped like an account's.
    if (!local && path.endsWith(QLatin1String(".m3u8")))
        return false;
    if (xtream::detect_account(address).account)
        return true;
    if (path.endsWith(QLatin1String(".m3u")))
        return true;
    if (!path.endsWith(QLatin1String(".m3u8")))
        return false;
    // A local .m3u8 is a channel list unless it is an HLS stream's own playlist.
    QFile file(url.isLocalFile() ? url.toLocalFile() : address);
    // A file that cannot be read still counts as a playlist, going by its name alone.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // Tags beginning with #EXT-X- belong to HLS playlists, and a plain channel list has none. Only
    // the first 64 KiB are searched, which bounds the read for very large lists.
    const QByteArray head = file.read(64 * 1024);
    return !head.contains("#EXT-X-");
}

void MprisService::update(const MprisState& state)
{
    const MprisState old = state_;
    // Stored before the comparison, because metadata() below reads state_ and would otherwise send
    // the previous track.
    state_ = state;
    QVariantMap changed;
    if (old.playback_status != state.playback_status)
        changed.insert(QStringLiteral("PlaybackStatus"), state.playback_status);
    if (old.volume != state.volume)
        changed.insert(QStringLiteral("Volume"), state.volume);
    // Metadata is one property on the bus, so a change in any of its parts sends the whole map
    // again.
    if (old.title != state.title || old.artist != state.artist || old.art_path != state.art_path
        || old.track_id != state.track_id || old.length_us != state.length_us)
        changed.insert(QStringLiteral("Metadata"), metadata());
    if (old.can_seek != state.can_seek)
        changed.insert(QStringLiteral("CanSeek"), state.can_seek);
    if (!changed.isEmpty())
        properties_changed(kPlayerInterface, changed);
}

void MprisService::properties_changed(const QString& interface, const QVariantMap& changed)
{
    if (!registered_)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The third argument lists properties that changed without their value being sent; it stays
    // empty as the values are all in the map.
    signal << interface << changed << QStringList();
    bus_.send(signal);
}

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service)
    , service_(service)
{
}

void MprisRootAdaptor::Raise()
{
    call(service_->actions().raise);
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service)
    , service_(service)
{
}

void MprisPlayerAdaptor::set_volume(double volume)
{
    // Out-of-range requests are clamped, so 1.4 becomes 1.0. The stored volume stays as it was
    // until the window reports the new one through update().
    if (service_->actions().set_volume)
        service_->actions().set_volume(std::clamp(volume, 0.0, 1.0));
}

void MprisPlayerAdaptor::Next() { call(service_->actions().next); }
void MprisPlayerAdaptor::Previous() { call(service_->actions().previous); }
void MprisPlayerAdaptor::Pause() { call(service_->actions().pause); }
void MprisPlayerAdaptor::PlayPause() { call(service_->actions().play_pause); }
void MprisPlayerAdaptor::Stop() { call(service_->actions().stop); }
void MprisPlayerAdaptor::Play() { call(service_->actions().play); }

// Turns the relative offset into an absolute position. At 5000000, an offset of -10000000 gives
// -5000000, which seek_to raises to 0.
void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    if (service_->state().can_seek)
        service_->seek_to(service_->position() + offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& track, qlonglong position)
{
    // A position for another track than the one playing, or outside it, is ignored.
    const MprisState& state = service_->state();
    if (track.path() != state.track_id || position < 0 || (state.length_us > 0 && position > state.length_us))
        return;
    service_->seek_to(position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri, const QDBusMessage& message)
{
    const QUrl url(uri);
    const QString scheme = url.scheme().toLower();
    const bool known = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file");
    // The order matters: open_uri runs only once the scheme and the address have passed, and its
    // result decides which reply is sent.
    const bool opened = known && url.isValid() && service_->actions().open_uri && service_->actions().open_uri(uri);
    // Stops QtDBus from sending its own empty reply after the slot returns; the caller gets
    // exactly the one sent below.
    message.setDelayedReply(true);
    service_->bus().send(opened ? message.createReply()
                                : message.createErrorReply(QDBusError::InvalidArgs,
                                                           QStringLiteral("Cannot open this address: ") + uri));
}

}  // namespace app
