// The TV guide grid in the main window: opened over the channel list and the player area,
// with the active screen's tile playing on in its corner.

#include "app/main_window.h"

#include "browser/channel_browser.h"
#include "epg/guide_grid_view.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/shortcuts_hud.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

#include <functional>

namespace {

QString playing_url(const ScreenGrid* screens)
{
    const MpvWidget* screen = screens ? screens->active_screen() : nullptr;
    return screen ? screen->current_url : QString();
}

// Long enough after the window first shows for the start-up's own deferred work (the
// first layout passes, the stored guide read into memory, the playlist's arrival).
constexpr int kPrepareAfterShowMs = 1500;

// Runs `work` once the events waiting now have all been handled: a zero timer fires only
// when the window system's queue is empty.
void when_idle(QObject* context, std::function<void()> work)
{
    QTimer::singleShot(0, context, std::move(work));
}

// Runs `work` once, after the window has first shown, the start-up has had its time and
// the event loop has found nothing to do: work that nothing waits for, done when nobody
// notices.
class WhenIdleAfterShow : public QObject {
public:
    WhenIdleAfterShow(QWidget* window, std::function<void()> work)
        : QObject(window), _work(std::move(work))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            QTimer::singleShot(kPrepareAfterShowMs, this, [this] { when_idle(this, _work); });
        }
        return false;
    }

private:
    std::function<void()> _work;
};

}  // namespace

bool V9XIPTVPlayer::guide_grid_open() const
{
    return _guide_grid != nullptr && !_guide_grid->isHidden();
}

void V9XIPTVPlayer::_build_guide_grid()
{
    if (_guide_grid != nullptr)
        return;
    _guide_grid = new GuideGridView(central_widget);
    _guide_grid->hide();
    main_layout->addWidget(_guide_grid, 1);
    connect(_guide_grid, &GuideGridView::play_requested, this, [this](const ChannelRecord& listed) {
        _play_listed(listed);
        _guide_grid->set_playing_url(playing_url(_screens));
    });
    connect(_guide_grid, &GuideGridView::archive_requested, this,
            [this](const ChannelRecord& archive, const ChannelRecord& live,
                   const epg_manager::ProgrammeRecord& programme) {
                play_archive(archive, live, programme);
                _guide_grid->set_playing_url(live.url);
            });
    connect(_guide_grid, &GuideGridView::close_requested, this, &V9XIPTVPlayer::close_guide_grid);
    // The grid lists what the channel list lists, through every filtering.
    connect(_channel_browser, &ChannelBrowser::list_changed, _guide_grid, [this] {
        if (guide_grid_open())
            _guide_grid->set_channels(_channel_browser->filtered_channels());
    });
    connect(_screens, &ScreenGrid::screen_status_changed, _guide_grid, [this] {
        if (guide_grid_open())
            _guide_grid->set_playing_url(playing_url(_screens));
    });
}

void V9XIPTVPlayer::_prepare_guide_grid_when_idle()
{
    // Two short stops of the loop rather than one longer: the widgets, then their polish.
    new WhenIdleAfterShow(this, [this] {
        if (_guide_grid != nullptr)
            return;
        _build_guide_grid();
        when_idle(_guide_grid, [this] {
            if (!guide_grid_open())
                _guide_grid->prepare();
        });
    });
}

void V9XIPTVPlayer::toggle_guide_grid()
{
    if (guide_grid_open()) {
        close_guide_grid();
        return;
    }
    if (is_fullscreen)
        toggle_fullscreen();
    _build_guide_grid();
    if (hud)
        hud->hide();
    _focus_before_guide = QApplication::focusWidget();
    _guide_grid->set_channels(_channel_browser->filtered_channels());
    _guide_grid->set_playing_url(playing_url(_screens));
    _guide_grid->show();
    _screens->lend_active_frame(_guide_grid->preview_holder());
    splitter->hide();
    _guide_grid->open_at_now();
    if (btn_guide) {
        btn_guide->setObjectName(QStringLiteral("SidebarBtnActive"));
        theme::repolish(btn_guide);
    }
}

void V9XIPTVPlayer::close_guide_grid()
{
    if (!guide_grid_open())
        return;
    splitter->show();
    _screens->take_back_frame();
    _guide_grid->hide();
    if (btn_guide) {
        btn_guide->setObjectName(QStringLiteral("SidebarBtn"));
        theme::repolish(btn_guide);
    }
    _reposition_glass_controls();
    if (_focus_before_guide)
        _focus_before_guide->setFocus(Qt::OtherFocusReason);
}
