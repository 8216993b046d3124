// The programme guide's operations on the main window, carried out by its guide panel.
#include "app/main_window.h"

#include "app/i18n.h"
#include "epg/guide_panel.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"

#include <QDateTime>
#include <QLabel>
#include <QTimer>

using i18n::_t;

// Needs _guide_panel and central_widget to exist already. The override captures the window and
// asks _catchup_header afresh on each call, so it follows the active screen without being set
// again.
void V9XIPTVPlayer::setup_epg_schedule_panel()
{
    _guide_panel->build_panel(central_widget);
    connect(_guide_panel, &GuidePanel::archive_requested, this, &V9XIPTVPlayer::play_archive);
    // While an archived programme plays, the header names it, whatever the guide refreshes.
    _guide_panel->set_now_override([this] { return _catchup_header(); });
}

// Gives an empty string unless the active screen holds an archived programme and is connecting or
// playing.
QString V9XIPTVPlayer::_catchup_header() const
{
    const MpvWidget* screen = _screens != nullptr ? _screens->active_screen() : nullptr;
    if (screen == nullptr || !screen->archive_of)
        return {};
    using Status = MpvWidget::Status;
    // Connecting and Reconnecting count as playing, so the archive's header stays in place while a
    // dropped stream is being picked up again.
    const Status status = screen->status();
    if (status != Status::Connecting && status != Status::Reconnecting && status != Status::Video
        && status != Status::Audio)
        return {};
    const catchup::ArchiveProgramme& p = screen->archive_programme;
    const auto hhmm = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("HH:mm")); };
    return i18n::fill(_t(QStringLiteral("catchup_header")), hhmm(p.start_s), hhmm(p.stop_s), p.title);
}

// Starts an archived programme on the active screen. The live record goes along with the archive
// one: it names the channel in the title, and return_to_live later takes its channel from the
// screen's archive_of.
void V9XIPTVPlayer::play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                                 const epg_manager::ProgrammeRecord& programme)
{
    MpvWidget* screen = screen_grid()->active_screen();
    if (!player::MPV_AVAILABLE || screen == nullptr)
        return;
    lbl_channel_title->setText(i18n::screen_title(screen_grid()->active_index() + 1, live.name));
    // Not in the history: it keeps the live address, which "Live" returns to.
    catchup::ArchiveProgramme span;
    span.title = programme.title;
    span.start_s = programme.start.toSecsSinceEpoch();
    span.stop_s = programme.stop.toSecsSinceEpoch();
    // Where no stream start can be worked out for this channel, the programme's own start stands
    // in for it.
    span.stream_start_s = catchup::archive_stream_start(live, span.start_s, QDateTime::currentSecsSinceEpoch())
                              .value_or(span.start_s);
    screen_grid()->play_archive(archive, live, span);
    refresh_active_screen_display();
    // Both calls wait for the event loop, 150 ms after this method has asked for playback. With
    // the window as context they are dropped if it is destroyed first.
    QTimer::singleShot(150, this, &V9XIPTVPlayer::_reposition_glass_controls);
    QTimer::singleShot(150, this, &V9XIPTVPlayer::_show_glass_controls);
}

void V9XIPTVPlayer::return_to_live()
{
    MpvWidget* screen = screen_grid()->active_screen();
    if (screen == nullptr || !screen->archive_of)
        return;
    // Copied, not referenced: the record belongs to the screen, and _play_listed is about to
    // change what that screen plays.
    const ChannelRecord live = *screen->archive_of;
    _play_listed(live);
}

void V9XIPTVPlayer::start_epg_update(const QString& epg_url)
{
    _guide_panel->start_epg_update(epg_url);
}

void V9XIPTVPlayer::_stop_epg_workers_and_wait()
{
    _guide_panel->stop_workers_and_wait();
}

void V9XIPTVPlayer::on_epg_load_finished(bool success)
{
    _guide_panel->on_epg_load_finished(success);
}

void V9XIPTVPlayer::update_current_program_info(const ChannelRecord& channel)
{
    _guide_panel->update_current_program_info(channel);
}

void V9XIPTVPlayer::update_epg_schedule_list(const ChannelRecord& channel)
{
    _guide_panel->update_epg_schedule_list(channel);
}

void V9XIPTVPlayer::toggle_epg_panel()
{
    _guide_panel->toggle_epg_panel(btn_toggle_epg, splitter);
}
