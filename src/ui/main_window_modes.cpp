// Window modes: fullscreen with the auto-hiding control bar, the collapsible sidebar pair,
// and picture-in-picture for the active screen.

#include "app/main_window.h"

#include "app/console.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"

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

// The floating window of a detached screen. The frame is moved into it rather than turned
// into a window itself: on X11 the toolkit recreates the native window of a child that
// becomes a top-level window, and that destroys the video window libmpv renders into
// (playback stops). Moving the frame between parents keeps its native windows.
class PipWindow : public QWidget {
public:
    PipWindow(PlayerFrame* frame, QWidget* owner)
        : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint),
          frame_(frame)
    {
        setObjectName(name_for(frame));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    static QString name_for(const PlayerFrame* frame) { return QStringLiteral("PipWindow%1").arg(frame->index); }

    // One floating window per frame, made on the first detach and kept with the main window:
    // deleting a window that native child windows have just left can leave the toolkit's
    // repaint bookkeeping pointing at them.
    static PipWindow* for_frame(PlayerFrame* frame, QWidget* owner)
    {
        auto* existing = static_cast<PipWindow*>(owner->findChild<QWidget*>(name_for(frame), Qt::FindDirectChildrenOnly));
        return existing ? existing : new PipWindow(frame, owner);
    }

    void take_frame()
    {
        layout()->addWidget(frame_);
        frame_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != frame_)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            // The press still reaches the frame, which makes its screen the active one.
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton)
                drag_ = press->globalPosition().toPoint() - frameGeometry().topLeft();
            break;
        }
        case QEvent::MouseMove: {
            // Dragging anywhere on the screen moves the whole floating window.
            const auto* move_event = static_cast<QMouseEvent*>(event);
            if (move_event->buttons() == Qt::LeftButton && drag_) {
                move(move_event->globalPosition().toPoint() - *drag_);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            drag_.reset();
            break;
        case QEvent::Close:
            // The main window's shutdown closes every detached frame. Hidden, not closed:
            // closing a window destroys the native windows inside it, libmpv's included.
            hide();
            break;
        case QEvent::ParentChange:
            // Returned to the grid (by the P key, a double click or a redraw of the grid).
            // This arrives before the frame's native window has moved: hidden, not closed.
            if (frame_->parentWidget() != this) {
                frame_->removeEventFilter(this);
                hide();
            }
            break;
        default:
            break;
        }
        return false;
    }

    void closeEvent(QCloseEvent* event) override
    {
        // Closed from outside (the window manager): the screen goes back into the grid
        // instead of losing its video window with this one.
        event->ignore();
        if (auto* owner = qobject_cast<V9XIPTVPlayer*>(parentWidget()); owner && frame_->parentWidget() == this)
            owner->_return_pip_frame(frame_);
    }

private:
    PlayerFrame* frame_;
    std::optional<QPoint> drag_;
};

}  // namespace

void V9XIPTVPlayer::toggle_fullscreen()
{
    const auto set_frames_fullscreen = [this](bool on) {
        for (PlayerFrame* frame : std::as_const(player_frames))
            frame->set_fullscreen(on);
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

void V9XIPTVPlayer::_remap_after_move(PlayerFrame* frame)
{
    // libmpv handles the hide and show of its parent window on its own thread: map its
    // window now and once more after it has seen them.
    if (MpvWidget* screen = frame->mpv_widget) {
        screen->remap_video_window();
        QTimer::singleShot(300, screen, &MpvWidget::remap_video_window);
    }
}

void V9XIPTVPlayer::_return_pip_frame(PlayerFrame* frame)
{
    frame->is_pip = false;
    frame->_drag_position.reset();
    // Leaving its floating window makes that window go.
    frame->setParent(player_container, Qt::Widget);
    draw_layout();
    frame->show();
    _remap_after_move(frame);
    // The returning video window lands on top of its new siblings: the bar goes back above it.
    _show_glass_controls();
    raise();
    activateWindow();
    app::console_line(QStringLiteral("[*] Exited PiP mode"));
}

void V9XIPTVPlayer::toggle_pip_mode()
{
    if (player_frames.isEmpty() || active_player_idx < 0 || active_player_idx >= player_frames.size())
        return;
    PlayerFrame* frame = player_frames[active_player_idx];

    if (frame->is_pip) {
        _return_pip_frame(frame);
        return;
    }

    frame->is_pip = true;
    if (grid_layout)
        grid_layout->removeWidget(frame);
    // Owned by the main window, so it never outlives it; the grid keeps the frame's cell empty.
    PipWindow* floating = PipWindow::for_frame(frame, this);
    // The floating window's own native window must exist before the frame moves in: the
    // native video window inside the frame is handed over to it. Without one it would go to
    // the nearest native ancestor instead, the main window, and stay there.
    (void)floating->winId();
    floating->take_frame();
    floating->resize(480, 270);
    // The whole primary screen counts, task bar area included.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect full = screen->geometry();
        floating->move(full.width() - 500, full.height() - 320);
    }
    frame->show();
    floating->show();
    floating->raise();
    floating->activateWindow();
    _remap_after_move(frame);
    app::console_line(QStringLiteral("[*] Entered PiP mode"));
}
