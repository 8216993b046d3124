// Window modes: fullscreen with the auto-hiding control bar, the collapsible sidebar pair,
// and picture-in-picture for the active screen.

#include "app/main_window.h"

#include "app/console.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int kShowBarDelayMs = 80;
constexpr int kFirstHideDelayMs = 300;
constexpr int kHideAfterMoveMs = 2000;
constexpr int kHideAfterLeaveMs = 800;

}  // namespace

void V9XIPTVPlayer::toggle_fullscreen()
{
    const auto set_frames_fullscreen = [this](bool on) {
        for (PlayerFrame* frame : std::as_const(player_frames)) {
            frame->setProperty("fullscreen", on ? QStringLiteral("true") : QStringLiteral("false"));
            theme::repolish(frame);
        }
    };

    if (!is_fullscreen) {
        _sidebar_collapsed_before_fullscreen = sidebar && sidebar->isHidden();
        for (QWidget* w : {static_cast<QWidget*>(sidebar), static_cast<QWidget*>(channel_panel),
                           static_cast<QWidget*>(header_bar)}) {
            if (w)
                w->hide();
        }
        showFullScreen();
        is_fullscreen = true;
        if (grid_layout) {
            grid_layout->setContentsMargins(0, 0, 0, 0);
            grid_layout->setSpacing(0);
        }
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
        set_frames_fullscreen(true);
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
        btn_toggle_sidebar->setText(_sidebar_collapsed_before_fullscreen ? QStringLiteral("▶") : QStringLiteral("☰"));
    if (header_bar)
        header_bar->show();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    is_fullscreen = false;
    if (grid_layout) {
        grid_layout->setContentsMargins(4, 4, 4, 4);
        grid_layout->setSpacing(4);
    }
    _reposition_glass_controls();
    _show_glass_controls();
    set_frames_fullscreen(false);
}

void V9XIPTVPlayer::exit_fullscreen()
{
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
            bool is_watched = watched == player_panel || watched == player_container;
            for (int i = 0; !is_watched && i < player_frames.size(); ++i) {
                PlayerFrame* frame = player_frames[i];
                is_watched = watched == frame || watched == frame->mpv_widget;
            }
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
        btn_toggle_sidebar->setText(show ? QStringLiteral("☰") : QStringLiteral("▶"));
    // The bar follows the player panel's new width once the layout has settled.
    QTimer::singleShot(50, this, &V9XIPTVPlayer::_reposition_glass_controls);
}

void V9XIPTVPlayer::toggle_pip_mode()
{
    if (player_frames.isEmpty() || active_player_idx < 0 || active_player_idx >= player_frames.size())
        return;
    PlayerFrame* frame = player_frames[active_player_idx];

    if (frame->is_pip) {
        frame->is_pip = false;
        frame->_drag_position.reset();
        frame->setParent(player_container, Qt::Widget);
        draw_layout();
        frame->show();
        raise();
        activateWindow();
        app::console_line(QStringLiteral("[*] Exited PiP mode"));
        return;
    }

    frame->is_pip = true;
    if (grid_layout)
        grid_layout->removeWidget(frame);
    // One reparenting with the final flags: the frame's native window (and libmpv's video
    // window inside it) is moved, not recreated, so playback goes on undisturbed.
    frame->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                  Qt::CustomizeWindowHint);
    frame->resize(480, 270);
    // The whole screen counts, task bar area included.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect full = screen->geometry();
        frame->move(full.width() - 500, full.height() - 320);
    }
    frame->show();
    frame->raise();
    frame->activateWindow();
    // Out of the window's ownership while it floats: it must still not outlive the window.
    connect(this, &QObject::destroyed, frame, [frame] {
        if (frame->is_pip)
            delete frame;
    });
    app::console_line(QStringLiteral("[*] Entered PiP mode"));
}
