// The main window's screen grid, transport and track controls, and its recording,
// screenshot and statistics commands. Every one acts on the active screen.

#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "browser/channel_browser.h"
#include "browser/logo_manager.h"
#include "epg/guide_panel.h"
#include "net/masking.h"
#include "player/mpv_api.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/player_text.h"
#include "ui/icons.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

using i18n::_t;
using player::MpvResult;
namespace prop = player::prop;

namespace {

// The screen of the active frame, or null when there is no such frame or it has none.
MpvWidget* active_screen(const V9XIPTVPlayer* w)
{
    if (w->active_player_idx < 0 || w->active_player_idx >= w->player_frames.size())
        return nullptr;
    return w->player_frames[w->active_player_idx]->mpv_widget;
}

bool has_instance(const MpvWidget* w) { return w != nullptr && w->player != nullptr; }

// True when the active screen carries a live libmpv instance (and libmpv is loaded).
MpvWidget* active_instance(const V9XIPTVPlayer* w)
{
    MpvWidget* screen = active_screen(w);
    return player::mpv_available() && has_instance(screen) ? screen : nullptr;
}

QString glyph(QChar c) { return QString(c); }

}  // namespace

// ---- Screen grid ----

void V9XIPTVPlayer::setup_players()
{
    if (!player::mpv_available()) {
        auto* label = new QLabel(_t(QStringLiteral("libmpv_error")), player_container);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral(
            "color: #ff3366; font-size: 14px; font-weight: bold; background-color: #121214;"));
        grid_layout->addWidget(label, 0, 0);
        const QList<QWidget*> controls = {btn_play,  btn_stop,       volume_slider, aspect_combo, btn_hwdec,
                                          btn_fullscreen, btn_audio, btn_subs,      view_combo};
        for (QWidget* c : controls) {
            if (c != nullptr)
                c->setEnabled(false);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        auto* frame = new PlayerFrame(i, player_container);
        auto* screen = new MpvWidget(frame);
        frame->set_player(screen);
        connect(frame, &PlayerFrame::clicked, this, &V9XIPTVPlayer::select_active_screen);
        connect(frame, &PlayerFrame::double_clicked, this, &V9XIPTVPlayer::on_player_double_clicked);
        connect(screen->signals, &MpvSignals::file_loaded, this, &V9XIPTVPlayer::on_player_file_loaded);
        connect(screen, &MpvWidget::status_changed, this, [this, i] { _on_screen_status_changed(i); });
        frame->installEventFilter(this);
        screen->installEventFilter(this);
        player_frames.append(frame);
    }
    draw_layout();
    select_active_screen(0);
}

void V9XIPTVPlayer::draw_layout()
{
    if (player_frames.size() < 4)
        return;
    if (QLayout* old = player_container->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                // Reparenting to the same parent would recreate the native windows that
                // libmpv renders into; skip it when nothing changes.
                if (w->parentWidget() != player_container)
                    w->setParent(player_container);
            }
            delete item;
        }
        delete old;
    }
    grid_layout = new QGridLayout(player_container);
    grid_layout->setContentsMargins(4, 4, 4, 4);
    grid_layout->setSpacing(4);

    const auto place = [this](int i, int row, int column) {
        grid_layout->addWidget(player_frames[i], row, column);
        player_frames[i]->show();
    };
    const auto park = [this](int i) {
        if (MpvWidget* screen = player_frames[i]->mpv_widget)
            screen->stop();
        player_frames[i]->hide();
    };
    if (num_screens == 1) {
        place(0, 0, 0);
        grid_layout->setColumnStretch(0, 1);
        grid_layout->setRowStretch(0, 1);
        for (int i = 1; i < 4; ++i)
            park(i);
    } else if (num_screens == 2) {
        place(0, 0, 0);
        place(1, 0, 1);
        grid_layout->setColumnStretch(0, 1);
        grid_layout->setColumnStretch(1, 1);
        grid_layout->setRowStretch(0, 1);
        park(2);
        park(3);
    } else {
        for (int i = 0; i < 4; ++i)
            place(i, i / 2, i % 2);
        grid_layout->setColumnStretch(0, 1);
        grid_layout->setColumnStretch(1, 1);
        grid_layout->setRowStretch(0, 1);
        grid_layout->setRowStretch(1, 1);
    }
    _reposition_glass_controls();
    update_active_frame_glow();
}

void V9XIPTVPlayer::select_active_screen(int index)
{
    active_player_idx = index;
    if (connected_widget != nullptr) {
        MpvSignals* hub = connected_widget->signals;
        disconnect(hub, &MpvSignals::pause_changed, this, &V9XIPTVPlayer::on_player_pause_changed);
        disconnect(hub, &MpvSignals::volume_changed, this, &V9XIPTVPlayer::on_player_volume_changed);
        disconnect(hub, &MpvSignals::time_changed, this, &V9XIPTVPlayer::on_player_time_changed);
        disconnect(hub, &MpvSignals::duration_changed, this, &V9XIPTVPlayer::on_player_duration_changed);
        connected_widget = nullptr;
    }
    for (int i = 0; i < player_frames.size(); ++i) {
        PlayerFrame* frame = player_frames[i];
        frame->set_active(i == index && num_screens > 1);
        MpvWidget* screen = frame->mpv_widget;
        if (!player::mpv_available() || !has_instance(screen))
            continue;
        MpvResult r;
        if (i == index && !is_app_muted) {
            r = screen->player->set_property(prop::mute, false);
            if (r.ok())
                r = screen->player->set_property(prop::volume, static_cast<double>(volume_slider->value()));
        } else {
            r = screen->player->set_property(prop::mute, true);
        }
        if (!r.ok())
            app::console_line(QStringLiteral("[-] Error setting mute/volume for player %1: %2").arg(i).arg(r.error()));
    }
    if (index >= 0 && index < player_frames.size() && player_frames[index]->mpv_widget != nullptr) {
        MpvWidget* screen = player_frames[index]->mpv_widget;
        connected_widget = screen;
        MpvSignals* hub = screen->signals;
        connect(hub, &MpvSignals::pause_changed, this, &V9XIPTVPlayer::on_player_pause_changed);
        connect(hub, &MpvSignals::volume_changed, this, &V9XIPTVPlayer::on_player_volume_changed);
        connect(hub, &MpvSignals::time_changed, this, &V9XIPTVPlayer::on_player_time_changed);
        connect(hub, &MpvSignals::duration_changed, this, &V9XIPTVPlayer::on_player_duration_changed);
        if (player::mpv_available() && has_instance(screen)) {
            const player::MpvClient& mpv = *screen->player;
            on_player_pause_changed(mpv.get(prop::pause).toBool());
            const double volume = mpv.get(prop::volume).toDouble();
            on_player_volume_changed(volume == 0 ? 80 : volume);
            on_player_time_changed(mpv.get(prop::time_pos).toDouble());
            on_player_duration_changed(mpv.get(prop::duration).toDouble());
        }
    }
    app::console_line(QStringLiteral("[*] Active Screen set to: %1").arg(index));
    update_active_frame_glow();
    refresh_active_screen_display();
    if (MpvWidget* screen = active_screen(this); screen != nullptr && lbl_epg_now != nullptr) {
        const MpvWidget::Status status = screen->status();
        if (status != MpvWidget::Status::Idle && status != MpvWidget::Status::Stopped
            && status != MpvWidget::Status::Unavailable)
            update_current_program_info(screen->current_channel);
    }
}

void V9XIPTVPlayer::on_player_double_clicked(int index)
{
    select_active_screen(index);
    if (index < 0 || index >= player_frames.size())
        return;
    if (player_frames[index]->is_pip)
        toggle_pip_mode();
    else
        toggle_fullscreen();
}

void V9XIPTVPlayer::on_multiview_changed(int index)
{
    if (index == 2) {
        num_screens = 4;
    } else if (index == 1) {
        num_screens = 2;
        if (active_player_idx > 1)
            select_active_screen(0);
    } else {
        num_screens = 1;
        select_active_screen(0);
    }
    draw_layout();
}

void V9XIPTVPlayer::update_active_frame_glow()
{
    // The tile paints the mark itself. A graphics effect would not do: Qt draws a widget
    // with an effect through an off-screen picture, which the native video windows inside
    // the tile cover, so neither the glow nor the tile's own painting would show.
    for (PlayerFrame* frame : std::as_const(player_frames))
        frame->set_active(frame->index == active_player_idx && num_screens > 1);
}

void V9XIPTVPlayer::_on_screen_status_changed(int index)
{
    if (index < 0 || index >= player_frames.size())
        return;
    PlayerFrame* frame = player_frames[index];
    MpvWidget* screen = frame->mpv_widget;
    if (screen->status() == MpvWidget::Status::Connecting) {
        // The channel's picture from the logo cache, when the list has already fetched it.
        QPixmap logo;
        if (const QString& url = screen->current_channel.logo; !url.isEmpty()) {
            logo = browser::_logo_mem_cache().value(url);
            if (logo.isNull())
                logo = browser::_load_logo_from_disk(url);
        }
        frame->set_logo(logo);
        // A channel choice names the channel in the header just before it plays: that name
        // (the list's, which may differ from the record's) stays the screen's title.
        const QString prefix = QStringLiteral("[Màn ") + QString::number(index + 1) + QStringLiteral("] - ");
        frame->set_title(index == active_player_idx && lbl_channel_title != nullptr
                                 && lbl_channel_title->text().startsWith(prefix)
                             ? lbl_channel_title->text()
                             : QString());
    }
    if (index == active_player_idx)
        refresh_active_screen_display();
}

void V9XIPTVPlayer::refresh_active_screen_display()
{
    MpvWidget* screen = active_screen(this);
    if (screen == nullptr || btn_play == nullptr || lbl_channel_title == nullptr)
        return;
    using Status = MpvWidget::Status;
    const Status status = screen->status();
    const int number = active_player_idx + 1;
    switch (status) {
    case Status::Idle:
        // The start-up text stays until something has been played.
        if (lbl_channel_title->text() != _t(QStringLiteral("no_channel_playing")))
            lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_no_channel")), number));
        break;
    case Status::Stopped:
    case Status::Unavailable:
        lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_stopped")), number));
        break;
    default: {
        const QString& title = player_frames[active_player_idx]->title();
        const QString name = screen->current_channel.name.isEmpty() ? net::mask_credentials(screen->current_url)
                                                                    : screen->current_channel.name;
        lbl_channel_title->setText(title.isEmpty()
                                       ? QStringLiteral("[Màn ") + QString::number(number) + QStringLiteral("] - ") + name
                                       : title);
        break;
    }
    }
    const bool playing = status == Status::Connecting || status == Status::Reconnecting || status == Status::Video
                         || status == Status::Audio;
    if (!playing && lbl_epg_now != nullptr)
        lbl_epg_now->clear();
    const bool paused = playing && has_instance(screen) && screen->player->get(prop::pause).toBool();
    btn_play->setText(glyph(playing && !paused ? icons::pause : icons::play));
}

void V9XIPTVPlayer::_fill_overflow_menu(QMenu* menu)
{
    if (controls_bar->is_collapsed(aspect_combo)) {
        QMenu* aspect = menu->addMenu(_t(QStringLiteral("bar_aspect_menu")));
        for (int i = 0; i < aspect_combo->count(); ++i) {
            QAction* action = aspect->addAction(aspect_combo->itemText(i));
            action->setCheckable(true);
            action->setChecked(i == aspect_combo->currentIndex());
            connect(action, &QAction::triggered, this, [this, i] { aspect_combo->setCurrentIndex(i); });
        }
    }
    if (controls_bar->is_collapsed(btn_stats))
        menu->addAction(_t(QStringLiteral("stats_tooltip")), this, &V9XIPTVPlayer::toggle_active_player_stats);
    if (controls_bar->is_collapsed(btn_audio)) {
        audio_menu->setTitle(_t(QStringLiteral("audio_tooltip")));
        menu->addMenu(audio_menu);
    }
    if (controls_bar->is_collapsed(btn_subs)) {
        subs_menu->setTitle(_t(QStringLiteral("subs_tooltip")));
        menu->addMenu(subs_menu);
    }
    if (controls_bar->is_collapsed(btn_hwdec)) {
        QAction* hw = menu->addAction(btn_hwdec->text());
        hw->setCheckable(true);
        hw->setChecked(btn_hwdec->isChecked());
        connect(hw, &QAction::triggered, btn_hwdec, &QPushButton::click);
    }
    if (controls_bar->is_collapsed(btn_screenshot))
        menu->addAction(_t(QStringLiteral("screenshot_tooltip")), this, &V9XIPTVPlayer::take_active_player_screenshot);
    if (controls_bar->is_collapsed(volume_slider)) {
        // The slider's steps, as the arrow keys give them.
        menu->addAction(QStringLiteral("+5%"), this, &V9XIPTVPlayer::volume_up);
        menu->addAction(QStringLiteral("-5%"), this, &V9XIPTVPlayer::volume_down);
    }
}

// ---- Minimise, restore and shutdown over all four frames ----

void V9XIPTVPlayer::_pause_players_for_minimise()
{
    for (PlayerFrame* frame : std::as_const(player_frames)) {
        MpvWidget* screen = frame->mpv_widget;
        if (!has_instance(screen))
            continue;
        QVariant paused;
        if (!screen->player->get_property(prop::pause, &paused).ok() || paused.toBool())
            continue;
        if (screen->player->set_property(prop::pause, true).ok())
            frame->_auto_paused = true;
    }
}

void V9XIPTVPlayer::_resume_auto_paused_players()
{
    for (PlayerFrame* frame : std::as_const(player_frames)) {
        if (!frame->_auto_paused)
            continue;
        if (has_instance(frame->mpv_widget))
            (void)frame->mpv_widget->player->set_property(prop::pause, false);
        frame->_auto_paused = false;
    }
}

void V9XIPTVPlayer::_close_pip_frames()
{
    for (PlayerFrame* frame : std::as_const(player_frames)) {
        if (frame->is_pip)
            frame->close();
    }
}

// ---- Reports from the active screen ----

void V9XIPTVPlayer::on_player_pause_changed(bool paused)
{
    // Only a screen that really plays shows pause: an idle, stopped or unavailable screen
    // reports "not paused" as well.
    const MpvWidget* screen = active_screen(this);
    const bool playing = !paused && screen != nullptr && screen->is_playing_state
                         && screen->status() != MpvWidget::Status::Idle
                         && screen->status() != MpvWidget::Status::Stopped
                         && screen->status() != MpvWidget::Status::Unavailable;
    btn_play->setText(glyph(playing ? icons::pause : icons::play));
}

void V9XIPTVPlayer::on_player_volume_changed(double volume)
{
    const int value = static_cast<int>(volume);
    {
        // Not written back to the screen.
        const QSignalBlocker blocker(volume_slider);
        volume_slider->setValue(value);
    }
    // While the application is muted the button keeps the muted glyph, whatever the level.
    btn_volume->setText(glyph(value == 0 || is_app_muted ? icons::volume_off : icons::volume_high));
}

void V9XIPTVPlayer::on_player_time_changed(double seconds)
{
    if (_user_seeking)
        return;
    lbl_time_current->setText(format_time(seconds));
    const QSignalBlocker blocker(progress_slider);
    if (current_player_duration > 0)
        progress_slider->setValue(static_cast<int>(seconds / current_player_duration * 1000));
    else
        progress_slider->setValue(0);
}

void V9XIPTVPlayer::on_player_duration_changed(double seconds)
{
    current_player_duration = seconds;
    if (seconds > 0) {
        lbl_time_duration->setText(format_time(seconds));
        progress_slider->setEnabled(true);
    } else {
        lbl_time_duration->setText(QStringLiteral("Live"));
        const QSignalBlocker blocker(progress_slider);
        progress_slider->setValue(0);
        progress_slider->setEnabled(false);
    }
}

void V9XIPTVPlayer::on_player_file_loaded()
{
    _reposition_glass_controls();
    _show_glass_controls();
    if (_hide_controls_timer != nullptr)
        _hide_controls_timer->start(2000);
}

QString V9XIPTVPlayer::format_time(double seconds) { return player::format_time(seconds); }

// ---- Transport commands ----

void V9XIPTVPlayer::toggle_play()
{
    if (!player::mpv_available())
        return;
    MpvWidget* screen = active_screen(this);
    if (screen == nullptr)
        return;
    screen->toggle_pause();
    if (screen->player)
        on_player_pause_changed(screen->player->get(prop::pause).toBool());
}

void V9XIPTVPlayer::stop_play()
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* screen = active_screen(this))
        screen->stop();
    btn_play->setText(glyph(icons::play));
    lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_stopped")), active_player_idx + 1));
    lbl_epg_now->clear();
    _guide_panel->clear_schedule();
}

void V9XIPTVPlayer::toggle_mute()
{
    if (!player::mpv_available())
        return;
    is_app_muted = !is_app_muted;
    btn_volume->setText(glyph(is_app_muted ? icons::volume_off : icons::volume_high));
    for (int i = 0; i < player_frames.size(); ++i) {
        MpvWidget* screen = player_frames[i]->mpv_widget;
        if (!has_instance(screen))
            continue;
        const bool audible = i == active_player_idx && !is_app_muted;
        (void)screen->player->set_property(prop::mute, !audible);
    }
}

void V9XIPTVPlayer::on_volume_changed(int value)
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* screen = active_screen(this))
        screen->set_volume(value);
}

void V9XIPTVPlayer::volume_up() { volume_slider->setValue(std::min(100, volume_slider->value() + 5)); }

void V9XIPTVPlayer::volume_down() { volume_slider->setValue(std::max(0, volume_slider->value() - 5)); }

void V9XIPTVPlayer::on_aspect_changed(const QString& text)
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* screen = active_screen(this))
        screen->set_aspect_ratio(player::aspect_value(text));
}

void V9XIPTVPlayer::on_hwdec_toggled(bool checked)
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* screen = active_screen(this))
        screen->toggle_hwdec(checked);
    btn_hwdec->setText(checked ? QStringLiteral("HW: On") : QStringLiteral("HW: Off"));
}

void V9XIPTVPlayer::seek_backward_5s()
{
    if (MpvWidget* screen = active_instance(this)) {
        const MpvResult r = screen->player->command({QStringLiteral("seek"), QStringLiteral("-5"), QStringLiteral("relative")});
        if (!r.ok())
            app::console_line(QStringLiteral("Error seeking relative backward: ") + r.error());
    }
}

void V9XIPTVPlayer::seek_forward_5s()
{
    if (MpvWidget* screen = active_instance(this)) {
        const MpvResult r = screen->player->command({QStringLiteral("seek"), QStringLiteral("5"), QStringLiteral("relative")});
        if (!r.ok())
            app::console_line(QStringLiteral("Error seeking relative forward: ") + r.error());
    }
}

void V9XIPTVPlayer::reload_active_player()
{
    MpvWidget* screen = active_screen(this);
    if (screen == nullptr || screen->current_url.isEmpty())
        return;
    const QString url = screen->current_url;
    const QString name = screen->current_channel.name;
    app::console_line(QStringLiteral("[*] Reloading active player %1: %2").arg(active_player_idx).arg(net::mask_credentials(url)));
    // As a plain address: the record's own headers are not reused. The name stays for the
    // card and the header.
    screen->play(url);
    screen->current_channel.name = name;
    if (screen->player) {
        screen->show_message(_t(QStringLiteral("reloading_stream")), 2000);
        // libmpv's message needs a picture; the card shows the reload meanwhile.
        player_frames[active_player_idx]->set_note(_t(QStringLiteral("reloading_stream")));
        refresh_active_screen_display();
    }
}

void V9XIPTVPlayer::update_player_cache_settings()
{
    config = config_manager::load_config();
    const qint64 size = config_manager::json_int(config, "buffer_size_bytes", player::kDefaultCacheBytes);
    for (PlayerFrame* frame : std::as_const(player_frames)) {
        MpvWidget* screen = frame->mpv_widget;
        if (screen == nullptr)
            continue;
        screen->config = config;
        if (!screen->player)
            continue;
        const MpvResult r = screen->player->set_property(prop::demuxer_max_bytes, size);
        if (r.ok())
            app::console_line(QStringLiteral("[+] Updated active screen %1 cache size to %2 MB")
                                  .arg(frame->index)
                                  .arg(static_cast<qint64>(std::nearbyint(static_cast<double>(size) / 1048576.0))));
        else
            app::console_line(
                QStringLiteral("[-] Could not update demuxer-max-bytes for screen %1: %2").arg(frame->index).arg(r.error()));
    }
}

// ---- Position slider ----

void V9XIPTVPlayer::on_slider_pressed() { _user_seeking = true; }

void V9XIPTVPlayer::on_slider_moved(int value)
{
    if (current_player_duration > 0)
        lbl_time_current->setText(format_time(value / 1000.0 * current_player_duration));
}

void V9XIPTVPlayer::on_slider_released()
{
    _user_seeking = false;
    if (current_player_duration <= 0)
        return;
    if (MpvWidget* screen = active_screen(this))
        screen->seek(progress_slider->value() / 1000.0 * current_player_duration);
}

// ---- Track menus ----

void V9XIPTVPlayer::populate_audio_tracks()
{
    audio_menu->clear();
    MpvWidget* screen = active_instance(this);
    if (screen == nullptr)
        return;
    QVariant list;
    if (const MpvResult r = screen->player->get_property(prop::track_list, &list); !r.ok()) {
        app::console_line(QStringLiteral("Error reading audio tracks: ") + r.error());
        return;
    }
    QList<QVariantMap> tracks;
    for (const QVariant& t : list.toList()) {
        const QVariantMap track = t.toMap();
        if (track.value(QStringLiteral("type")).toString() == QLatin1String("audio"))
            tracks.append(track);
    }
    if (tracks.isEmpty()) {
        audio_menu->addAction(_t(QStringLiteral("no_audio_stream")))->setEnabled(false);
        return;
    }
    for (const QVariantMap& track : std::as_const(tracks)) {
        QAction* action = audio_menu->addAction(player::menu_text(player::audio_track_label(track)));
        const qint64 id = player::track_id(track);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { select_audio_track(id); });
    }
}

void V9XIPTVPlayer::select_audio_track(const QVariant& id)
{
    MpvWidget* screen = active_screen(this);
    if (!has_instance(screen))
        return;
    const MpvResult r = screen->player->set_property(prop::aid, id);
    if (r.ok())
        app::console_line(QStringLiteral("[+] Active Screen %1 switched to Audio Track: %2").arg(active_player_idx).arg(id.toString()));
    else
        app::console_line(r.error());
}

void V9XIPTVPlayer::populate_subtitle_tracks()
{
    subs_menu->clear();
    MpvWidget* screen = active_instance(this);
    if (screen == nullptr)
        return;
    QVariant list;
    if (const MpvResult r = screen->player->get_property(prop::track_list, &list); !r.ok()) {
        app::console_line(QStringLiteral("Error reading subtitle tracks: ") + r.error());
        return;
    }
    QList<QVariantMap> tracks;
    bool any_selected = false;
    for (const QVariant& t : list.toList()) {
        const QVariantMap track = t.toMap();
        if (track.value(QStringLiteral("type")).toString() != QLatin1String("sub"))
            continue;
        tracks.append(track);
        any_selected = any_selected || track.value(QStringLiteral("selected")).toBool();
    }
    const QString off = _t(QStringLiteral("turn_off_subs"));
    QAction* off_action = subs_menu->addAction(any_selected ? off : QStringLiteral("✓ ") + off);
    off_action->setData(QStringLiteral("no"));
    connect(off_action, &QAction::triggered, this, [this] { select_subtitle_track(QStringLiteral("no")); });
    if (tracks.isEmpty())
        return;
    subs_menu->addSeparator();
    for (const QVariantMap& track : std::as_const(tracks)) {
        QAction* action = subs_menu->addAction(player::menu_text(player::subtitle_track_label(track)));
        const qint64 id = player::track_id(track);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { select_subtitle_track(id); });
    }
}

void V9XIPTVPlayer::select_subtitle_track(const QVariant& id)
{
    MpvWidget* screen = active_screen(this);
    if (!has_instance(screen))
        return;
    const MpvResult r = screen->player->set_property(prop::sid, id);
    if (r.ok())
        app::console_line(
            QStringLiteral("[+] Active Screen %1 switched to Subtitle Track: %2").arg(active_player_idx).arg(id.toString()));
    else
        app::console_line(r.error());
}

// ---- Recording, screenshots, statistics ----

void V9XIPTVPlayer::toggle_active_player_stats()
{
    if (MpvWidget* screen = active_screen(this))
        screen->toggle_stats();
}

void V9XIPTVPlayer::take_active_player_screenshot()
{
    MpvWidget* screen = active_screen(this);
    if (screen == nullptr)
        return;
    const QString path = QDir(app::program_path(QStringLiteral("snapshots")))
                             .filePath(player::screenshot_file_name(QDateTime::currentDateTime()));
    if (screen->take_screenshot(path))
        app::console_line(QStringLiteral("[+] Screenshot saved to: ") + path);
}

void V9XIPTVPlayer::toggle_active_player_recording()
{
    if (active_player_idx < 0 || active_player_idx >= player_frames.size())
        return;
    MpvWidget* screen = active_screen(this);
    if (screen == nullptr || screen->current_url.isEmpty()) {
        app::console_line(QStringLiteral("[-] No stream playing on active player to record."));
        return;
    }
    const QString url = screen->current_url;
    if (!screen->recording_path.isNull()) {
        screen->stop_recording(url);
        app::console_line(QStringLiteral("[*] Stopped recording active player."));
        return;
    }
    const QString name = player::clean_channel_name(player::recording_channel_name(_channel_browser->channels(), url));
    const QString path = QDir(app::program_path(QStringLiteral("recordings")))
                             .filePath(player::recording_file_name(name, QDateTime::currentDateTime()));
    if (screen->start_recording(path, url))
        app::console_line(QStringLiteral("[+] Recording started: ") + path);
}
