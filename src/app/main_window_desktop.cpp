#include "app/main_window.h"

#include "app/command_line.h"
#include "app/config_manager.h"
#include "app/console.h"
#include "app/mpris.h"
#include "app/screen_saver.h"
#include "app/single_instance.h"
#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "vod/vod_browser.h"
#include "vod/vod_grid.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDateTime>
#include <QEvent>
#include <QHash>
#include <QFileInfo>
#include <QListWidget>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>

namespace app {

// The window as the desktop sees it: media keys (MPRIS) and the screen saver. Both follow
// the window's state, read again after every player report and on a short timer (the
// active screen and the window state change without a report of their own).
class DesktopIntegration : public QObject {
public:
    explicit DesktopIntegration(V9XIPTVPlayer* window);
    void refresh();
    void raise_window();

    MprisService* mpris = nullptr;
    ScreenSaverInhibitor* screen_saver = nullptr;

protected:
    // The window's close (always accepted) releases the screen saver at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MprisState read_state();
    // The programme on air is looked up when the channel changes and then once a minute.
    QString programme_title(const ChannelRecord& channel);

    V9XIPTVPlayer* window_;
    // Each screen's pause as its reports told it: the short timer must not ask libmpv,
    // whose answer can wait for a busy core.
    QHash<const MpvWidget*, bool> paused_;
    QTimer refresh_timer_;
    bool closed_ = false;
    QString programme_url_;
    QString programme_title_;
    QDateTime programme_checked_;
};

}  // namespace app

void V9XIPTVPlayer::setup_desktop_integration(app::SingleInstance* instance)
{
    if (desktop)
        return;
    desktop = new app::DesktopIntegration(this);

    if (instance) {
        connect(instance, &app::SingleInstance::activation_requested, this, [this](const QString& target) {
            app::console_line(QStringLiteral("[*] Another start asked for the window"));
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            show();
            raise();
            activateWindow();
            if (!target.isEmpty())
                open_playlist_argument(target);
        });
    }

    // Zapping keys, guarded like the other single keys; a text entry keeps its Backspace.
    const QList<QPair<QString, void (V9XIPTVPlayer::*)()>> zapping = {
        {QStringLiteral("PgUp"), &V9XIPTVPlayer::zap_previous_channel},
        {QStringLiteral("PgDown"), &V9XIPTVPlayer::zap_next_channel},
        {QStringLiteral("Backspace"), &V9XIPTVPlayer::zap_last_channel},
    };
    for (const auto& [key, action] : zapping) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, _create_shortcut_handler(action));
    }
}

void V9XIPTVPlayer::open_playlist_argument(const QString& target)
{
    // Shown, not stored: a request on the socket must not add playlists to the settings.
    // The user keeps it through the playlist manager if wanted.
    load_playlist(target);
}

namespace {

// Index of `url` in `list`, or -1.
int index_of(const ChannelList& list, const QString& url)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).url == url)
            return i;
    }
    return -1;
}

}  // namespace

// Plays row `row` of the current list as a click on it would, building the rows down to it
// first when the list has not shown them yet.
static void play_row(V9XIPTVPlayer* window, int row)
{
    ChannelBrowser* browser = window->channel_browser();
    QListWidget* list = browser->channel_list();
    while (list->count() <= row && browser->loaded_item_count() < browser->filtered_channels().size()) {
        const int before = browser->loaded_item_count();
        browser->load_more_channels();
        if (browser->loaded_item_count() == before)
            break;
    }
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    list->setCurrentItem(item);
    list->scrollToItem(item);
    window->on_channel_selected(item);
}

static void zap_by(V9XIPTVPlayer* window, int step)
{
    MpvWidget* screen = window->screen_grid()->active_screen();
    if (screen == nullptr)
        return;
    const ChannelList& listed = window->channel_browser()->filtered_channels();
    const std::optional<ChannelRecord> next = window->channel_browser()->adjacent_channel(screen->live_url(), step);
    if (!next)
        return;
    const int row = index_of(listed, next->url);
    if (row >= 0)
        play_row(window, row);
}

void V9XIPTVPlayer::zap_next_channel()
{
    zap_by(this, 1);
}

void V9XIPTVPlayer::zap_previous_channel()
{
    zap_by(this, -1);
}

void V9XIPTVPlayer::zap_last_channel()
{
    // The watch history holds every channel played, newest first: the last channel is the
    // newest one that the active screen is not playing now.
    MpvWidget* screen = screen_grid()->active_screen();
    if (screen == nullptr)
        return;
    const AppConfig stored = config_manager::load_config();
    const auto history = stored.find("history");
    if (history == stored.end() || !history->is_array())
        return;
    for (const AppConfig& entry : *history) {
        const QString url = config_manager::json_text(entry, "url");
        if (url.isEmpty() || url == screen->current_url)
            continue;
        const int row = index_of(channel_browser()->filtered_channels(), url);
        if (row >= 0)
            play_row(this, row);
        else
            app::console_line(QStringLiteral("[*] The last channel is not in the current list."));
        return;
    }
}

namespace app {

namespace {

// An address handed over by the desktop: a playlist loads as the active playlist, anything
// else plays in the active screen.
bool open_address(V9XIPTVPlayer* window, const QString& uri)
{
    const QUrl url(uri);
    const QString address = url.isLocalFile() ? url.toLocalFile() : uri;
    if (url.isLocalFile() && !QFileInfo(address).isFile())
        return false;
    if (is_playlist_address(address)) {
        console_line(QStringLiteral("[*] Opening a playlist handed over by the desktop"));
        window->open_playlist_argument(address);
        return true;
    }
    MpvWidget* screen = window->screen_grid()->active_screen();
    if (screen == nullptr)
        return false;
    ChannelRecord record;
    record.name = url.isLocalFile() ? QFileInfo(address).fileName() : url.fileName();
    if (record.name.isEmpty())
        record.name = url.host();
    record.url = address;
    window->screen_grid()->play(record);
    return true;
}

}  // namespace

DesktopIntegration::DesktopIntegration(V9XIPTVPlayer* window)
    : QObject(window)
    , window_(window)
{
    MprisActions actions;
    actions.raise = [this] { raise_window(); };
    actions.play = [window] {
        MpvWidget* screen = window->screen_grid()->active_screen();
        if (screen == nullptr || screen->current_url.isEmpty())
            return;
        if (screen->status() == MpvWidget::Status::Stopped || screen->status() == MpvWidget::Status::Idle)
            window->reload_active_player();
        else
            window->screen_grid()->set_paused(false);
    };
    actions.pause = [window] { window->screen_grid()->set_paused(true); };
    actions.play_pause = [this, window] {
        if (mpris->state().playback_status == QLatin1String("Stopped"))
            mpris->actions().play();
        else
            window->toggle_play();
    };
    actions.stop = [window] { window->stop_play(); };
    // While a film or an episode plays, Next goes to the next episode and neither key
    // jumps to a live channel.
    actions.next = [window] {
        if (!window->vod_browser() || !window->vod_browser()->play_next_episode())
            window->zap_next_channel();
    };
    actions.previous = [window] {
        if (!window->vod_browser() || !window->vod_browser()->plays_item())
            window->zap_previous_channel();
    };
    actions.set_volume = [window](double volume) { window->screen_grid()->set_volume(qRound(volume * 100)); };
    actions.position = [window]() -> qlonglong {
        MpvWidget* screen = window->screen_grid()->active_screen();
        return screen ? qlonglong(screen->position() * 1e6) : 0;
    };
    actions.seek_to = [window](qlonglong position_us) {
        if (MpvWidget* screen = window->screen_grid()->active_screen())
            screen->seek(position_us / 1e6);
    };
    actions.open_uri = [window](const QString& uri) { return open_address(window, uri); };
    const QDBusConnection bus = QDBusConnection::sessionBus();
    mpris = new MprisService(std::move(actions), this);
    mpris->start(bus);
    screen_saver = new ScreenSaverInhibitor(bus, this);

    for (PlayerFrame* frame : window->screen_grid()->frames()) {
        MpvWidget* screen = frame ? frame->mpv_widget : nullptr;
        if (screen == nullptr)
            continue;
        connect(screen, &MpvWidget::status_changed, this, &DesktopIntegration::refresh);
        if (MpvSignals* events = screen->events()) {
            connect(events, &MpvSignals::pause_changed, this, [this, screen](bool paused) {
                paused_.insert(screen, paused);
                refresh();
            });
            connect(events, &MpvSignals::file_loaded, this, &DesktopIntegration::refresh);
            connect(events, &MpvSignals::duration_changed, this, &DesktopIntegration::refresh);
        }
    }
    ScreenGrid* grid = window->screen_grid();
    connect(grid, &ScreenGrid::active_screen_changed, this, &DesktopIntegration::refresh);
    connect(grid, &ScreenGrid::playback_state_changed, this, &DesktopIntegration::refresh);
    connect(grid, &ScreenGrid::volume_changed, this, &DesktopIntegration::refresh);
    refresh_timer_.setInterval(500);
    connect(&refresh_timer_, &QTimer::timeout, this, &DesktopIntegration::refresh);
    refresh_timer_.start();
    window->installEventFilter(this);
    refresh();
}

bool DesktopIntegration::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Close) {
        closed_ = true;
        refresh_timer_.stop();
        screen_saver->set_inhibited(false);
    }
    return QObject::eventFilter(watched, event);
}

void DesktopIntegration::raise_window()
{
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QString DesktopIntegration::programme_title(const ChannelRecord& channel)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (channel.url != programme_url_ || !programme_checked_.isValid() || programme_checked_.secsTo(now) >= 60) {
        programme_url_ = channel.url;
        programme_checked_ = now;
        const auto programme = epg_manager::get_current_program(channel.tvg_id, channel.name);
        programme_title_ = programme ? programme->title : QString();
    }
    return programme_title_;
}

MprisState DesktopIntegration::read_state()
{
    MprisState state;
    state.volume = window_->screen_grid()->volume() / 100.0;
    MpvWidget* screen = window_->screen_grid()->active_screen();
    if (screen == nullptr || screen->current_url.isEmpty())
        return state;
    const MpvWidget::Status status = screen->status();
    const bool stopped = status == MpvWidget::Status::Idle || status == MpvWidget::Status::Stopped
                         || status == MpvWidget::Status::Unavailable;
    const bool paused = paused_.value(screen, false);
    state.playback_status = stopped ? QStringLiteral("Stopped") : paused ? QStringLiteral("Paused") : QStringLiteral("Playing");

    // Anything with a length can be sought in; an archive moves by its own addresses.
    const double length = window_->screen_grid()->duration();
    if (length > 0 && !screen->archive_of && !stopped) {
        state.length_us = qlonglong(length * 1e6);
        state.can_seek = true;
    }
    // A film or an episode is its own title, with its poster.
    if (VodBrowser* vod = window_->vod_browser()) {
        if (const std::optional<VodPlayRequest> item = vod->active_item()) {
            state.title = item->title;
            if (!item->poster.isEmpty()) {
                const QString poster = browser::_picture_cache_path(
                    item->poster, VodPosterDelegate::poster_box(window_->devicePixelRatioF()));
                if (QFileInfo::exists(poster))
                    state.art_path = poster;
            }
            state.track_id = QStringLiteral("/org/v9x/%1/").arg(item->kind)
                             + QString::fromLatin1(QCryptographicHash::hash(item->id.toUtf8(), QCryptographicHash::Md5).toHex());
            return state;
        }
    }

    ChannelRecord channel = screen->current_channel;
    if (channel.name.isEmpty()) {
        for (const ChannelRecord& listed : window_->channel_browser()->channels()) {
            if (listed.url == screen->current_url) {
                channel = listed;
                break;
            }
        }
    }
    const QString name = channel.name.isEmpty() ? screen->current_url : channel.name;
    const QString programme = programme_title(channel);
    state.title = programme.isEmpty() ? name : programme;
    state.artist = name;
    if (!channel.logo.isEmpty()) {
        const QString logo = browser::_logo_cache_path(channel.logo);
        if (QFileInfo::exists(logo))
            state.art_path = logo;
    }
    state.track_id = QStringLiteral("/org/v9x/channel/")
                     + QString::fromLatin1(QCryptographicHash::hash(screen->current_url.toUtf8(), QCryptographicHash::Md5).toHex());
    return state;
}

void DesktopIntegration::refresh()
{
    if (closed_)
        return;
    mpris->update(read_state());

    // Video on any screen, playing, in a window that is not minimised keeps the screen on.
    bool video = false;
    if (!(window_->windowState() & Qt::WindowMinimized)) {
        for (PlayerFrame* frame : window_->screen_grid()->frames()) {
            MpvWidget* screen = frame ? frame->mpv_widget : nullptr;
            if (screen && screen->status() == MpvWidget::Status::Video && !paused_.value(screen, false))
                video = true;
        }
    }
    screen_saver->set_inhibited(video);
}

}  // namespace app
