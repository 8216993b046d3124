#include "app/main_window.h"

#include <QEvent>
#include <QFrame>

void V9XIPTVPlayer::toggle_fullscreen() { }
void V9XIPTVPlayer::exit_fullscreen() { }
void V9XIPTVPlayer::toggle_sidebar_panel() { }
void V9XIPTVPlayer::_slide_hide_controls() { }
void V9XIPTVPlayer::toggle_pip_mode() { }

bool V9XIPTVPlayer::eventFilter(QObject* watched, QEvent* event)
{
    // The floating bar follows every size change of the player panel, splitter drags included.
    if (watched == player_panel && event->type() == QEvent::Resize)
        _reposition_glass_controls();
    return QMainWindow::eventFilter(watched, event);
}
