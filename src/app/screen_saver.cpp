/*
 * Keeps the desktop's screen saver from starting while asked to, through the
 * org.freedesktop.ScreenSaver service. set_inhibited records the wish in wanted_, and sync()
 * brings the service in line with it. held_ and cookie_ describe what the service has granted, and
 * pending_ allows one request at a time.
 */
#include "app/screen_saver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace app {
namespace {

QDBusMessage screen_saver_call(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , bus_(bus)
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // The cookie has a meaning only after a granted request, hence the test of held_.
    if (held_ && bus_.isConnected()) {
        QDBusMessage release = screen_saver_call(QStringLiteral("UnInhibit"));
        release << cookie_;
        // Waited for (briefly): the process may be about to end, and the message with it.
        bus_.call(release, QDBus::Block, 2000);
    }
}

void ScreenSaverInhibitor::set_inhibited(bool inhibited)
{
    if (wanted_ == inhibited)
        return;
    wanted_ = inhibited;
    sync();
}

void ScreenSaverInhibitor::sync()
{
    // While a request is under way a new wish is only recorded; the reply handler below acts on
    // it.
    if (!bus_.isConnected() || pending_)
        return;
    if (wanted_ && !held_) {
        QDBusMessage request = screen_saver_call(QStringLiteral("Inhibit"));
        request << QStringLiteral("V9X IPTV Player") << QStringLiteral("Playing video");
        pending_ = true;
        // The call does not block, and making this object the watcher's parent ends the watcher
        // with it.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(request, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            const QDBusPendingReply<uint> reply = *watcher;
            watcher->deleteLater();
            pending_ = false;
            // No service: the screen saver simply stays as it is until the next change.
            if (!reply.isValid())
                return;
            cookie_ = reply.value();
            held_ = true;
            // Playback stopped while the request was under way, so the fresh inhibition is
            // released at once.
            if (!wanted_)
                sync();
        });
    } else if (!wanted_ && held_) {
        QDBusMessage release = screen_saver_call(QStringLiteral("UnInhibit"));
        release << cookie_;
        held_ = false;
        bus_.send(release);
    }
}

}  // namespace app
