// Single-key shortcuts of the main window, its own key handler, and the shortcuts overlay.

#include "app/main_window.h"

#include "ui/shortcuts_hud.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QSlider>

namespace {

struct Binding {
    const char* key;
    void (V9XIPTVPlayer::*action)();
};

// Key names in the toolkit's portable text form, in registration order.
const Binding kBindings[] = {
    {"Space", &V9XIPTVPlayer::toggle_play},
    {"F", &V9XIPTVPlayer::toggle_fullscreen},
    {"M", &V9XIPTVPlayer::toggle_mute},
    {"I", &V9XIPTVPlayer::toggle_active_player_stats},
    {"S", &V9XIPTVPlayer::take_active_player_screenshot},
    {"P", &V9XIPTVPlayer::toggle_pip_mode},
    {"R", &V9XIPTVPlayer::toggle_active_player_recording},
    {"F5", &V9XIPTVPlayer::reload_active_player},
    {"Up", &V9XIPTVPlayer::volume_up},
    {"Down", &V9XIPTVPlayer::volume_down},
    {"Escape", &V9XIPTVPlayer::exit_fullscreen},
    {"Left", &V9XIPTVPlayer::seek_backward_5s},
    {"Right", &V9XIPTVPlayer::seek_forward_5s},
    {"L", &V9XIPTVPlayer::return_to_live},
};

}  // namespace

void V9XIPTVPlayer::setup_shortcuts()
{
    for (const Binding& binding : kBindings) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(binding.key)), this);
        shortcut->setContext(Qt::WindowShortcut);
        // A held P would send the screen out and back with every repeat of the key, and
        // leave it wherever the last repeat put it.
        if (binding.action == &V9XIPTVPlayer::toggle_pip_mode)
            shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, _create_shortcut_handler(binding.action));
        shortcuts.append(shortcut);
    }

    // H is not one of the table's keys, yet the overlay, its footer and the help button's
    // tooltip all name it. As a guarded shortcut it works wherever the focus is (a list
    // would otherwise take the letter for its keyboard search) and types into the search field.
    hud_shortcut = new QShortcut(QKeySequence(QStringLiteral("H")), this);
    hud_shortcut->setContext(Qt::WindowShortcut);
    connect(hud_shortcut, &QShortcut::activated, this, _create_shortcut_handler(&V9XIPTVPlayer::toggle_shortcuts_hud));

    // G opens and closes the guide grid, guarded the same way.
    guide_shortcut = new QShortcut(QKeySequence(QStringLiteral("G")), this);
    guide_shortcut->setContext(Qt::WindowShortcut);
    connect(guide_shortcut, &QShortcut::activated, this, _create_shortcut_handler(&V9XIPTVPlayer::toggle_guide_grid));

    // O shows the channel banner again, guarded the same way.
    auto* banner = new QShortcut(QKeySequence(QStringLiteral("O")), this);
    banner->setContext(Qt::WindowShortcut);
    connect(banner, &QShortcut::activated, this, _create_shortcut_handler(&V9XIPTVPlayer::show_channel_banner));
}

std::function<void()> V9XIPTVPlayer::_create_shortcut_handler(void (V9XIPTVPlayer::*action)())
{
    return [this, action] {
        if (!is_typing())
            (this->*action)();
    };
}

bool V9XIPTVPlayer::is_typing() const
{
    return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
}

void V9XIPTVPlayer::keyPressEvent(QKeyEvent* event)
{
    // Keys that reach the window without having been taken as shortcuts.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        toggle_play();
        break;
    case Qt::Key_F:
        toggle_fullscreen();
        break;
    case Qt::Key_M:
        toggle_mute();
        break;
    case Qt::Key_I:
        toggle_active_player_stats();
        break;
    case Qt::Key_F12:
        // No shortcut takes F12: it is the second key for the screenshot.
        take_active_player_screenshot();
        break;
    case Qt::Key_Up:
        volume_up();
        break;
    case Qt::Key_Down:
        volume_down();
        break;
    case Qt::Key_Left:
        seek_backward_5s();
        break;
    case Qt::Key_Right:
        seek_forward_5s();
        break;
    default:
        QMainWindow::keyPressEvent(event);
        break;
    }
}

void V9XIPTVPlayer::toggle_shortcuts_hud()
{
    if (!hud)
        return;
    if (hud->isVisible())
        hud->hide();
    else
        hud->show_hud();
}
