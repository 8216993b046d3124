#include "vod/vod_browser.h"

#include "app/console.h"
#include "app/i18n.h"
#include "player/player_text.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/theme.h"
#include "vod/next_episode_prompt.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

using i18n::_t;

namespace {

// Width the channel panel's place gets while a view is open.
constexpr int kViewWidth = 470;

// Icon font glyphs of the two views.
constexpr QChar kFilmGlyph{0xF008};
constexpr QChar kSeriesGlyph{0xE131};
constexpr QChar kNextGlyph{0xF051};
}  // namespace

VodBrowser::VodBrowser(QSplitter* splitter, QWidget* channel_panel, ScreenGrid* screens, QObject* parent)
    : QObject(parent), splitter_(splitter), channel_panel_(channel_panel), screens_(screens)
{
    qRegisterMetaType<VodPlayRequest>();
    qRegisterMetaType<vod::CatalogueSnapshot>();
    qRegisterMetaType<vod::FilmInfo>();
    qRegisterMetaType<vod::SeriesInfo>();
    // The views lie over the channel panel and take its place in the splitter: the
    // splitter's own panels, and everything that counts them, stay as they are.
    films_ = new VodPanel(vod::Kind::Films, channel_panel_);
    series_ = new VodPanel(vod::Kind::Series, channel_panel_);
    for (VodPanel* panel : {films_, series_}) {
        panel->hide();
        connect(panel, &VodPanel::play_requested, this, &VodBrowser::play);
    }
    channel_panel_->installEventFilter(this);
}

bool VodBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == channel_panel_ && event->type() == QEvent::Resize && open_)
        open_->setGeometry(channel_panel_->rect());
    return QObject::eventFilter(watched, event);
}

VodBrowser::~VodBrowser()
{
    // The window's other parts may be gone already: nothing of them is touched now.
    btn_next_ = nullptr;
    track_stop();
}

void VodBrowser::add_sidebar_buttons(QWidget* sidebar, QVBoxLayout* layout, int position)
{
    auto make = [&](QChar glyph) {
        auto* button = new QPushButton(QString(glyph), sidebar);
        button->setObjectName(QStringLiteral("SidebarBtn"));
        button->setFixedSize(50, 50);
        button->hide();
        layout->insertWidget(position++, button, 0, Qt::AlignHCenter);
        return button;
    };
    btn_films_ = make(kFilmGlyph);
    btn_series_ = make(kSeriesGlyph);
    connect(btn_films_, &QPushButton::clicked, this, [this] { open_view(vod::Kind::Films); });
    connect(btn_series_, &QPushButton::clicked, this, [this] { open_view(vod::Kind::Series); });
    retranslate();
}

void VodBrowser::set_source(const QString& path_or_url)
{
    const xtream::Detection found = xtream::detect_account(path_or_url);
    const bool same = found.account && account_ && found.account->host == account_->host
                      && found.account->username == account_->username && found.account->password == account_->password;
    if (same)
        return;
    if (!found.account) {
        account_.reset();
        close_view();
    } else {
        account_ = found.account;
        store_ = std::make_unique<vod::ResumeStore>(
            db_path, vod::ResumeStore::account_key(account_->host, account_->username));
        films_->set_account(*account_, store_.get());
        series_->set_account(*account_, store_.get());
        if (open_)
            open_->open();
    }
    for (QPushButton* b : {btn_films_, btn_series_})
        if (b)
            b->setVisible(account_.has_value());
}

void VodBrowser::open_view(vod::Kind kind)
{
    if (!account_)
        return;
    VodPanel* panel = this->panel(kind);
    if (open_ != panel) {
        if (!open_) {
            // The grid wants room for three posters side by side; the player gives it. The
            // panel's place keeps that width as its minimum while the view is open, so that
            // whatever sets the splitter's sizes meanwhile (the schedule opening beside it)
            // takes the room from the player instead.
            QList<int> sizes = splitter_->sizes();
            const int index = splitter_->indexOf(channel_panel_);
            channel_width_ = index >= 0 ? sizes.value(index) : channel_panel_->width();
            channel_min_width_ = channel_panel_->minimumWidth();
            if (index >= 0 && index + 1 < sizes.size() && sizes[index] < kViewWidth) {
                const int more = std::min(kViewWidth - sizes[index], std::max(0, sizes[index + 1] - 400));
                sizes[index] += more;
                sizes[index + 1] -= more;
                splitter_->setSizes(sizes);
            }
            const int kept = index >= 0 ? splitter_->sizes().value(index) : channel_width_;
            channel_panel_->setMinimumWidth(std::max(channel_min_width_, std::min(kViewWidth, kept)));
        } else {
            open_->hide();
        }
        open_ = panel;
        panel->setGeometry(channel_panel_->rect());
        panel->show();
        panel->raise();
    }
    panel->open();
    mark_buttons();
    Q_EMIT view_changed(true);
}

void VodBrowser::close_view()
{
    if (!open_)
        return;
    open_->hide();
    open_ = nullptr;
    channel_panel_->setMinimumWidth(channel_min_width_);
    // The channel panel gets the width it had back, from or to the player; the other
    // panels keep what they have now (the schedule may have opened or closed meanwhile).
    QList<int> sizes = splitter_->sizes();
    const int index = splitter_->indexOf(channel_panel_);
    if (index >= 0 && index + 1 < sizes.size() && channel_width_ > 0) {
        const int both = sizes[index] + sizes[index + 1];
        sizes[index] = std::min(channel_width_, both);
        sizes[index + 1] = both - sizes[index];
        splitter_->setSizes(sizes);
    }
    mark_buttons();
    Q_EMIT view_changed(false);
}

void VodBrowser::mark_buttons()
{
    for (QPushButton* b : {btn_films_, btn_series_}) {
        if (!b)
            continue;
        const bool active = open_ && b == button(open_->kind);
        b->setObjectName(active ? QStringLiteral("SidebarBtnActive") : QStringLiteral("SidebarBtn"));
        theme::repolish(b);
    }
}

void VodBrowser::retranslate()
{
    if (btn_films_)
        btn_films_->setToolTip(_t(QStringLiteral("vod_films_title")));
    if (btn_series_)
        btn_series_->setToolTip(_t(QStringLiteral("vod_series_title")));
    if (btn_next_)
        btn_next_->setToolTip(_t(QStringLiteral("vod_next_episode")));
    if (prompt_)
        prompt_->retranslate();
    films_->retranslate();
    series_->retranslate();
}

void VodBrowser::play(const VodPlayRequest& request)
{
    if (!store_ || request.url.isEmpty())
        return;
    double from = 0;
    if (const auto point = store_->point(request.kind, request.id); point && point->position > 0) {
        QMessageBox question(QMessageBox::Question, _t(QStringLiteral("vod_resume_title")),
                             i18n::fill(_t(QStringLiteral("vod_resume_text")), player::format_time(point->position)),
                             QMessageBox::NoButton, splitter_->window());
        question.setObjectName(QStringLiteral("VodResumeQuestion"));
        QPushButton* resume = question.addButton(_t(QStringLiteral("vod_resume")), QMessageBox::AcceptRole);
        question.addButton(_t(QStringLiteral("vod_start_over")), QMessageBox::RejectRole);
        question.setDefaultButton(resume);
        question.exec();
        from = question.clickedButton() == resume ? point->position : 0;
    }
    start(request, from);
}

void VodBrowser::start(const VodPlayRequest& request, double from)
{
    save_progress();
    track_stop();
    ended_.reset();
    if (prompt_)
        prompt_->cancel();
    MpvWidget* screen = screens_->active_screen();
    app::console_line(QStringLiteral("[*] Playing %1: %2").arg(request.title, request.url));
    if (!player::mpv_available() || !screen)
        return;
    // The header names the item before the screen starts: the screen keeps that title.
    Q_EMIT playing(request.title);
    ChannelRecord record;
    record.name = request.title;
    record.url = request.url;
    screens_->play(record);
    // A film ends: its end is no lost stream.
    screen->plays_file = true;
    current_ = request;
    screen_ = screen;
    seek_to_ = from;
    seek_clock_.invalidate();
    last_saved_ = -1;
    finished_ = false;
    last_position_ = from;
    last_duration_ = 0;
    recorded_ = false;
    links_.append(connect(screen->events(), &MpvSignals::file_loaded, this, [this] {
        if (seek_to_ > 0 && screen_) {
            screen_->seek(seek_to_);
            seek_clock_.start();
        }
    }));
    links_.append(connect(screen->events(), &MpvSignals::time_changed, this, &VodBrowser::on_time));
    links_.append(connect(screen->events(), &MpvSignals::end_of_file, this, &VodBrowser::on_end_of_file));
    links_.append(connect(screen->events(), &MpvSignals::duration_changed, this, [this](double seconds) {
        if (seconds > 0)
            last_duration_ = seconds;
    }));
    links_.append(connect(screen, &QObject::destroyed, this, [this] { track_stop(); }));
    // Series: this episode is where the series goes on until it has been watched.
    if (request.kind == QLatin1String("episode") && !request.series_id.isEmpty())
        store_->set_series_point({request.series_id, request.id, request.title, request.poster, request.extension});
    if (open_)
        open_->refresh_marks();
    update_next_button();
}

void VodBrowser::on_time(double seconds)
{
    if (!current_ || !screen_ || !store_)
        return;
    // The screen moved on to something else: nothing of it belongs to this item.
    if (screen_->current_url != current_->url) {
        track_stop();
        return;
    }
    if (seconds < 0)
        return;
    if (seek_to_ <= 0 || seconds >= seek_to_ - 2.0)
        last_position_ = seconds;
    if (seek_to_ > 0) {
        // A server without byte ranges lets libmpv seek only as far as it has read: the
        // seek is repeated until the position is there.
        if (seconds >= seek_to_ - 2.0) {
            seek_to_ = 0;
        } else {
            if (seek_clock_.isValid() && seek_clock_.elapsed() > 1000) {
                screen_->seek(seek_to_);
                seek_clock_.restart();
            }
            return;
        }
    }
    if (last_saved_ >= 0 && std::abs(seconds - last_saved_) < 1.0)
        return;
    vod::ResumePoint p{current_->kind, current_->id, current_->series_id, current_->title, current_->poster,
                       current_->extension, seconds, screen_->duration(), false};
    const vod::Progress verdict = vod::judge_progress(p.position, p.duration);
    if (verdict == vod::Progress::Ignore)
        return;
    last_saved_ = seconds;
    store_->record_progress(p);
    if (verdict == vod::Progress::Watched && !finished_) {
        finished_ = true;
        // An episode seen to the end moves its series on to the next one; after the last
        // one the series has nowhere to go on.
        if (current_->kind == QLatin1String("episode") && !current_->next_id.isEmpty())
            store_->set_series_point({current_->series_id, current_->next_id, current_->next_title, current_->poster,
                                      current_->next_extension});
        else if (current_->kind == QLatin1String("episode"))
            store_->remove_series_point(current_->series_id);
        refresh_views();
    } else if (!recorded_) {
        // The first point kept: the continue row shows it now, not on the next visit.
        refresh_views();
    }
    recorded_ = true;
}

void VodBrowser::refresh_views()
{
    for (VodPanel* panel : {films_, series_})
        if (panel->isVisible())
            panel->refresh_marks();
}

void VodBrowser::on_end_of_file()
{
    if (!current_ || !screen_ || !store_)
        return;
    const VodPlayRequest request = *current_;
    MpvWidget* screen = screen_;
    const double length = last_duration_;
    // A file that stops well before its end was cut off: it goes on from where it stopped.
    if (length > 0 && last_position_ < length * vod::kWatchedShare && restarts_ < 3) {
        const int restarts = restarts_ + 1;
        app::console_line(QStringLiteral("[*] %1 stopped at %2 of %3; going on from there (%4/3)")
                              .arg(request.title, player::format_time(last_position_), player::format_time(length))
                              .arg(restarts));
        start(request, last_position_);
        restarts_ = restarts;
        return;
    }
    app::console_line(QStringLiteral("[*] Played to the end: %1").arg(request.title));
    track_stop();
    store_->set_watched(request.kind, {request.id}, true);
    if (request.kind == QLatin1String("film")) {
        // The film stops on its details, which say it was watched.
        open_view(vod::Kind::Films);
        films_->show_item(request.id);
        refresh_views();
        update_next_button();
        return;
    }
    if (request.next_id.isEmpty()) {
        store_->remove_series_point(request.series_id);
        refresh_views();
        update_next_button();
        return;
    }
    store_->set_series_point({request.series_id, request.next_id, request.next_title, request.poster,
                              request.next_extension});
    refresh_views();
    ended_ = request;
    ended_screen_ = screen;
    if (!prompt_) {
        prompt_ = new NextEpisodePrompt(screen);
        connect(prompt_, &NextEpisodePrompt::play_next, this, [this] { play_next_episode(); });
    }
    QWidget* host = screen->parentWidget() ? screen->parentWidget() : screen;
    prompt_->start(host, request.next_title);
    // Anything else started on that screen ends the countdown.
    disconnect(prompt_link_);
    prompt_link_ = connect(screen, &MpvWidget::status_changed, this, [this, screen] {
        if (screen->status() != MpvWidget::Status::Stopped && prompt_ && prompt_->counting()) {
            prompt_->cancel();
            ended_.reset();
        }
    });
    update_next_button();
}

bool VodBrowser::plays_item() const
{
    MpvWidget* active = screens_->active_screen();
    return active && ((current_ && screen_ == active) || (ended_ && ended_screen_ == active));
}

QPushButton* VodBrowser::next_button() const
{
    return btn_next_;
}

NextEpisodePrompt* VodBrowser::next_prompt() const
{
    return prompt_;
}

std::optional<VodPlayRequest> VodBrowser::active_item() const
{
    if (!plays_item())
        return std::nullopt;
    return current_ && screen_ == screens_->active_screen() ? current_ : ended_;
}

bool VodBrowser::play_next_episode()
{
    if (!plays_item() || !account_)
        return false;
    const VodPlayRequest from = *active_item();
    if (from.kind != QLatin1String("episode") || from.next_id.isEmpty())
        return true;
    VodPlayRequest next;
    for (int i = 0; i < from.episodes.size(); ++i)
        if (from.episodes[i].id == from.next_id)
            next = make_episode_request(*account_, from.series_id, from.series_title, from.poster, from.episodes, i);
    if (next.id.isEmpty()) {
        next.kind = QStringLiteral("episode");
        next.id = from.next_id;
        next.series_id = from.series_id;
        next.title = from.next_title;
        next.poster = from.poster;
        next.extension = from.next_extension;
        next.url = vod::episode_url(*account_, from.next_id, from.next_extension);
    }
    // The next episode goes on where it was left, without asking: the user asked for it.
    const auto point = store_ ? store_->point(QStringLiteral("episode"), next.id) : std::nullopt;
    start(next, point && !point->watched ? point->position : 0);
    return true;
}

void VodBrowser::add_next_button(QWidget* bar, QBoxLayout* layout, int position)
{
    btn_next_ = new QPushButton(QString(kNextGlyph), bar);
    btn_next_->setObjectName(QStringLiteral("GlassBtn"));
    btn_next_->setFixedSize(36, 36);
    btn_next_->setCursor(Qt::PointingHandCursor);
    btn_next_->hide();
    layout->insertWidget(position, btn_next_);
    connect(btn_next_, &QPushButton::clicked, this, [this] { play_next_episode(); });
    connect(screens_, &ScreenGrid::active_screen_changed, this, &VodBrowser::update_next_button);
    retranslate();
}

void VodBrowser::update_next_button()
{
    if (!btn_next_)
        return;
    const MpvWidget* active = screens_->active_screen();
    const bool episode = (current_ && screen_ == active && current_->kind == QLatin1String("episode")
                          && !current_->next_id.isEmpty())
                         || (ended_ && ended_screen_ == active);
    btn_next_->setVisible(episode);
}

void VodBrowser::save_progress()
{
    if (!current_ || !screen_ || seek_to_ > 0)
        return;
    last_saved_ = -1;
    on_time(screen_->position());
}

void VodBrowser::track_stop()
{
    for (const QMetaObject::Connection& c : links_)
        disconnect(c);
    links_.clear();
    current_.reset();
    screen_ = nullptr;
    restarts_ = 0;
    update_next_button();
}
