#pragma once

#include <QDBusConnection>
#include <QObject>

namespace app {

// Keeps the screen from blanking while video plays, through org.freedesktop.ScreenSaver on
// the session bus. Without that service (or without a bus) it does nothing, silently.
class ScreenSaverInhibitor : public QObject {
public:
    explicit ScreenSaverInhibitor(const QDBusConnection& bus, QObject* parent = nullptr);
    // Releases a held inhibition before the program goes.
    ~ScreenSaverInhibitor() override;

    void set_inhibited(bool inhibited);
    bool inhibited() const { return wanted_; }

private:
    void sync();

    QDBusConnection bus_;
    bool wanted_ = false;
    bool pending_ = false;  // an Inhibit call is on its way
    bool held_ = false;     // an inhibition is held under cookie_
    uint cookie_ = 0;
};

}  // namespace app
