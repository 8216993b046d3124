#include "app/main_window.h"

#include "ui/shortcuts_hud.h"

#include <QKeyEvent>

void V9XIPTVPlayer::setup_shortcuts() { }

bool V9XIPTVPlayer::is_typing() const { return false; }

void V9XIPTVPlayer::keyPressEvent(QKeyEvent* event)
{
    QMainWindow::keyPressEvent(event);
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
