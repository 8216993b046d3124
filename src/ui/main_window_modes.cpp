// Window modes: fullscreen with the auto-hiding control bar, the collapsible sidebar pair,
// and picture-in-picture for the active screen.

#include "app/main_window.h"

#include "app/console.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "ui/zap_banner.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr int kShowBarDelayMs = 80;
constexpr int kFirstHideDelayMs = 300;
constexpr int kHideAfterMoveMs = 2000;
constexpr int kHideAfterLeaveMs = 800;

}  // namespace

void V9XIPTVPlayer::toggle_fullscreen()
{
    // The channel banner was placed for the other layout: over the list or the header it
    // would cover what it does not describe.
    if (_zap_banner)
        _zap_banner->hide();
    if (!is_fullscreen) {
        // The guide grid holds the active screen's tile: it goes back first.
        close_guide_grid();
        _sidebar_collapsed_before_fullscreen = sidebar && sidebar->isHidden();
        for (QWidget* w : {static_cast<QWidget*>(sidebar), static_cast<QWidget*>(channel_panel),
                           static_cast<QWidget*>(header_bar)}) {
            if (w)
                w->hide();
        }
        showFullScreen();
        is_fullscreen = true;
        QTimer::singleShot(kShowBarDelayMs, this, [this] {
            if (controls_bar)
                controls_bar->show();
        });
        QTimer::singleShot(kShowBarDelayMs, this, [this] {
            if (controls_bar)
                controls_bar->raise();
        });
        // The bar disappears shortly after the switch unless the mouse moves.
        QTimer::singleShot(kFirstHideDelayMs, this, &V9XIPTVPlayer::_slide_hide_controls);
        _screens->set_fullscreen(true);
        return;
    }

    // The sidebar pair comes back as it was before entering, and the header button with it.
    if (!_sidebar_collapsed_before_fullscreen) {
        if (sidebar)
            sidebar->show();
        if (channel_panel)
            channel_panel->show();
    }
    if (btn_toggle_sidebar)
        btn_toggle_sidebar->setText(_sidebar_collapsed_before_fullscreen ? QStringLiteral("»") : QStringLiteral("☰"));
    if (header_bar)
        header_bar->show();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    is_fullscreen = false;
    _screens->set_fullscreen(false);
    _reposition_glass_controls();
    _show_glass_controls();
}

void V9XIPTVPlayer::exit_fullscreen()
{
    // Escape also closes the guide grid, wherever the focus is inside it.
    if (guide_grid_open()) {
        close_guide_grid();
        return;
    }
    if (is_fullscreen)
        toggle_fullscreen();
}

bool V9XIPTVPlayer::eventFilter(QObject* watched, QEvent* event)
{
    // The floating bar follows every size change of the player panel, splitter drags included.
    if (watched == player_panel && event->type() == QEvent::Resize)
        _reposition_glass_controls();

    if (is_fullscreen) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseMove || type == QEvent::Enter || type == QEvent::Leave) {
            const bool is_watched = watched == player_panel || (_screens != nullptr && _screens->holds(watched));
            if (is_watched && _hide_controls_timer) {
                if (type == QEvent::Leave) {
                    _hide_controls_timer->start(kHideAfterLeaveMs);
                } else {
                    _show_glass_controls();
                    _hide_controls_timer->start(kHideAfterMoveMs);
                }
            }
        }
    }
    // The filter only watches; every event goes on to its receiver.
    return QMainWindow::eventFilter(watched, event);
}

void V9XIPTVPlayer::_slide_hide_controls()
{
    // A hide still pending from fullscreen does nothing once the window has left it.
    if (is_fullscreen && controls_bar)
        controls_bar->hide();
}

void V9XIPTVPlayer::toggle_sidebar_panel()
{
    if (!sidebar)
        return;
    const bool show = sidebar->isHidden();
    sidebar->setVisible(show);
    if (channel_panel)
        channel_panel->setVisible(show);
    if (btn_toggle_sidebar)
        // "»" brings the panels back; a triangle here read as Play.
        btn_toggle_sidebar->setText(show ? QStringLiteral("☰") : QStringLiteral("»"));
    // The bar follows the player panel's new width once the layout has settled.
    QTimer::singleShot(50, this, &V9XIPTVPlayer::_reposition_glass_controls);
}

void V9XIPTVPlayer::toggle_pip_mode() { _screens->toggle_pip_mode(); }
