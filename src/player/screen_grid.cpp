#include "player/screen_grid.h"

#include "app/console.h"
#include "app/i18n.h"
#include "app/media_folders.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "net/masking.h"
#include "player/control_bar.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/pip_placeholder.h"
#include "player/player_frame.h"
#include "player/player_text.h"
#include "player/seek_slider.h"
#include "ui/icons.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using i18n::_t;
using player::MpvResult;
using player::Track;

namespace {

bool has_instance(const MpvWidget* w) { return w != nullptr && w->has_instance(); }

QString glyph(QChar c) { return QString(c); }

// True while the screen has a stream: connecting, reconnecting, picture or sound.
bool has_stream(const MpvWidget* s)
{
    using Status = MpvWidget::Status;
    const Status status = s->status();
    return status == Status::Connecting || status == Status::Reconnecting || status == Status::Video
           || status == Status::Audio;
}

// The floating window of a detached screen. The frame is moved into it rather than turned
// into a window itself: on X11 the toolkit recreates the native window of a child that
// becomes a top-level window, and that destroys the video window libmpv renders into
// (playback stops). Moving the frame between parents keeps its native windows.
class PipWindow : public QWidget {
public:
    PipWindow(PlayerFrame* frame, QWidget* owner, std::function<void(PlayerFrame*)> on_close)
        : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint),
          frame_(frame), on_close_(std::move(on_close))
    {
        setObjectName(name_for(frame));
        // It appears beside the main window without taking the keyboard from it.
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Once the user has clicked into it, P (as in the main window) and Escape bring the
        // screen back. A held key gives one toggle, not one per repeat.
        for (const char* key : {"P", "Escape"}) {
            auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), this);
            shortcut->setContext(Qt::WindowShortcut);
            shortcut->setAutoRepeat(false);
            connect(shortcut, &QShortcut::activated, this, [this] {
                if (frame_->parentWidget() == this)
                    on_close_(frame_);
            });
        }
    }

    static QString name_for(const PlayerFrame* frame) { return QStringLiteral("PipWindow%1").arg(frame->index); }

    // One floating window per frame, made on the first detach and kept with the main window:
    // deleting a window that native child windows have just left can leave the toolkit's
    // repaint bookkeeping pointing at them.
    static PipWindow* for_frame(PlayerFrame* frame, QWidget* owner, std::function<void(PlayerFrame*)> on_close)
    {
        auto* existing = static_cast<PipWindow*>(owner->findChild<QWidget*>(name_for(frame), Qt::FindDirectChildrenOnly));
        return existing ? existing : new PipWindow(frame, owner, std::move(on_close));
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
        if (frame_->parentWidget() == this)
            on_close_(frame_);
    }

private:
    PlayerFrame* frame_;
    std::function<void(PlayerFrame*)> on_close_;
    std::optional<QPoint> drag_;
};

// Fills a track menu from a screen: one entry per track; subtitles also get an entry that
// switches them off, marked while no subtitle track is selected.
void fill_track_menu(QMenu* menu, const MpvWidget* screen, Track::Kind kind,
                     const std::function<void(const QVariant&)>& select)
{
    menu->clear();
    if (screen == nullptr)
        return;
    const bool audio = kind == Track::Kind::Audio;
    QList<Track> tracks;
    if (const MpvResult r = screen->tracks(kind, &tracks); !r.ok()) {
        app::console_line((audio ? QStringLiteral("Error reading audio tracks: ")
                                 : QStringLiteral("Error reading subtitle tracks: "))
                          + r.error());
        return;
    }
    if (audio && tracks.isEmpty()) {
        menu->addAction(_t(QStringLiteral("no_audio_stream")))->setEnabled(false);
        return;
    }
    if (!audio) {
        const bool any_selected = std::any_of(tracks.cbegin(), tracks.cend(), [](const Track& t) { return t.selected; });
        const QString off = _t(QStringLiteral("turn_off_subs"));
        QAction* off_action = menu->addAction(any_selected ? off : QStringLiteral("✓ ") + off);
        off_action->setData(QStringLiteral("no"));
        QObject::connect(off_action, &QAction::triggered, menu, [select] { select(QStringLiteral("no")); });
        if (tracks.isEmpty())
            return;
        menu->addSeparator();
    }
    for (const Track& track : std::as_const(tracks)) {
        QAction* action = menu->addAction(player::menu_text(track.label));
        action->setData(track.id);
        QObject::connect(action, &QAction::triggered, menu, [select, id = track.id] { select(id); });
    }
}

}  // namespace

ScreenGrid::ScreenGrid(QWidget* container, QObject* parent) : QObject(parent), _container(container)
{
    _grid = new QGridLayout(_container);
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->setSpacing(4);
}

// ---- Controls ----

QPushButton* ScreenGrid::_button(ControlBar* bar, QChar glyph_char, int size, const QString& object_name)
{
    auto* button = new QPushButton(glyph(glyph_char), bar);
    button->setObjectName(object_name);
    button->setFixedSize(size, size);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void ScreenGrid::create_controls(ControlBar* bar, bool hwdec)
{
    const QString time_style = QStringLiteral("color: #888896; font-size: 11px; font-weight: bold;");
    _c.time_current = new QLabel(QStringLiteral("00:00"), bar);
    _c.time_current->setObjectName(QStringLiteral("TimeLabel"));
    _c.time_current->setStyleSheet(time_style);
    auto* progress = new SeekSlider(bar);
    progress->hover_text = [this](int value) {
        return _duration > 0 ? player::format_time(value / 1000.0 * _duration) : QString();
    };
    _c.progress = progress;
    _c.progress->setObjectName(QStringLiteral("GlassProgressSlider"));
    _c.progress->setRange(0, 1000);
    _c.progress->setValue(0);
    _c.progress->setFixedHeight(12);
    _c.progress->setCursor(Qt::PointingHandCursor);
    connect(_c.progress, &QSlider::sliderPressed, this, &ScreenGrid::on_slider_pressed);
    connect(_c.progress, &QSlider::sliderMoved, this, &ScreenGrid::on_slider_moved);
    connect(_c.progress, &QSlider::sliderReleased, this, &ScreenGrid::on_slider_released);
    _c.time_duration = new QLabel(QStringLiteral("Live"), bar);
    _c.time_duration->setObjectName(QStringLiteral("TimeLabel"));
    _c.time_duration->setStyleSheet(time_style);

    const QString plain = QStringLiteral("GlassBtn");
    _c.play = _button(bar, icons::play, 40, QStringLiteral("GlassBtnPrimary"));
    connect(_c.play, &QPushButton::clicked, this, &ScreenGrid::toggle_play);
    _c.seek_back = _button(bar, icons::backward, 36, plain);
    connect(_c.seek_back, &QPushButton::clicked, this, &ScreenGrid::seek_backward_5s);
    _c.seek_forward = _button(bar, icons::forward, 36, plain);
    connect(_c.seek_forward, &QPushButton::clicked, this, &ScreenGrid::seek_forward_5s);
    _c.stop = _button(bar, icons::stop, 36, plain);
    connect(_c.stop, &QPushButton::clicked, this, &ScreenGrid::stop_play);
    // Its click needs the playlist (the file is named after the channel): the window connects it.
    _c.record = _button(bar, icons::record, 34, plain);
    _c.record->setProperty("recording", QStringLiteral("false"));
    _c.volume = _button(bar, icons::volume_high, 34, plain);
    connect(_c.volume, &QPushButton::clicked, this, &ScreenGrid::toggle_mute);
    _c.volume_slider = new QSlider(Qt::Horizontal, bar);
    _c.volume_slider->setObjectName(QStringLiteral("GlassVolumeSlider"));
    _c.volume_slider->setFixedWidth(80);
    _c.volume_slider->setRange(0, 100);
    _c.volume_slider->setValue(80);
    connect(_c.volume_slider, &QSlider::valueChanged, this, &ScreenGrid::on_volume_changed);

    _c.view = new QComboBox(bar);
    _c.view->setObjectName(QStringLiteral("GlassCombo"));
    _c.view->setFixedWidth(150);
    connect(_c.view, &QComboBox::currentIndexChanged, this, &ScreenGrid::on_multiview_changed);

    _c.audio = _button(bar, icons::music, 34, plain);
    // Owned by the bar's window, as a popup of its own.
    _c.audio_menu = new QMenu(bar->window());
    _c.audio->setMenu(_c.audio_menu);
    connect(_c.audio_menu, &QMenu::aboutToShow, this, &ScreenGrid::populate_audio_tracks);
    _c.subs = _button(bar, icons::comment, 34, plain);
    _c.subs_menu = new QMenu(bar->window());
    _c.subs->setMenu(_c.subs_menu);
    connect(_c.subs_menu, &QMenu::aboutToShow, this, &ScreenGrid::populate_subtitle_tracks);

    _c.aspect = new QComboBox(bar);
    _c.aspect->setObjectName(QStringLiteral("GlassCombo"));
    _c.aspect->setFixedWidth(75);
    _c.aspect->addItems({QStringLiteral("Auto"), QStringLiteral("16:9"), QStringLiteral("4:3"), QStringLiteral("2.35:1"),
                         QStringLiteral("Fill")});
    connect(_c.aspect, &QComboBox::currentTextChanged, this, &ScreenGrid::on_aspect_changed);

    // The chip shows the decoder the active screen really uses; a click switches the
    // setting (allowing hardware decoding) for that screen.
    _hwdec_allowed = hwdec;
    _c.hwdec = new QPushButton(bar);
    _c.hwdec->setObjectName(QStringLiteral("GlassChip"));
    _c.hwdec->setCheckable(true);
    _c.hwdec->setCursor(Qt::PointingHandCursor);
    connect(_c.hwdec, &QPushButton::clicked, this, [this] { on_hwdec_toggled(!_hwdec_allowed); });

    _c.screenshot = _button(bar, icons::camera, 34, plain);
    connect(_c.screenshot, &QPushButton::clicked, this, &ScreenGrid::take_active_player_screenshot);
    _c.stats = _button(bar, icons::chart, 34, plain);
    connect(_c.stats, &QPushButton::clicked, this, &ScreenGrid::toggle_active_player_stats);
    retranslate();
}

void ScreenGrid::retranslate()
{
    // The tiles' cards are painted in the interface language: painted again in the new one.
    for (PlayerFrame* f : std::as_const(_frames))
        f->update();
    if (_c.view == nullptr)
        return;
    const QList<QPair<QWidget*, const char*>> tips = {{_c.seek_back, "seek_back_tooltip"},
                                                      {_c.seek_forward, "seek_forward_tooltip"},
                                                      {_c.audio, "audio_tooltip"},
                                                      {_c.subs, "subs_tooltip"},
                                                      {_c.screenshot, "screenshot_tooltip"},
                                                      {_c.stats, "stats_tooltip"}};
    for (const auto& [widget, key] : tips)
        widget->setToolTip(_t(QString::fromLatin1(key)));
    refresh_record_button();
    refresh_decoder_chip();
    // The view selector keeps its choice and says nothing while its texts change.
    const QSignalBlocker blocker(_c.view);
    const int current = _c.view->currentIndex();
    _c.view->clear();
    _c.view->addItems({_t(QStringLiteral("view_1_screen")), _t(QStringLiteral("view_2_screens")),
                       _t(QStringLiteral("view_4_screens"))});
    _c.view->setCurrentIndex(std::max(0, current));
}

void ScreenGrid::create_screens()
{
    if (!player::mpv_available()) {
        auto* label = new QLabel(_t(QStringLiteral("libmpv_error")), _container);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral(
            "color: #ff3366; font-size: 14px; font-weight: bold; background-color: #121214;"));
        _grid->addWidget(label, 0, 0);
        const QList<QWidget*> controls = {_c.play, _c.stop, _c.record, _c.volume_slider, _c.aspect, _c.hwdec,
                                          _c.audio, _c.subs, _c.view};
        for (QWidget* c : controls) {
            if (c != nullptr)
                c->setEnabled(false);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        auto* frame = new PlayerFrame(i, _container);
        auto* screen = new MpvWidget(frame);
        frame->set_player(screen);
        connect(frame, &PlayerFrame::clicked, this, &ScreenGrid::select_active_screen);
        connect(frame, &PlayerFrame::double_clicked, this, &ScreenGrid::double_clicked);
        connect(screen->events(), &MpvSignals::file_loaded, this, &ScreenGrid::file_loaded);
        connect(screen, &MpvWidget::status_changed, this, [this, i] {
            PlayerFrame* f = _frames[i];
            MpvWidget* s = f->mpv_widget;
            if (s->status() == MpvWidget::Status::Connecting) {
                // The channel's picture from the logo cache, when the list has already fetched it.
                QPixmap logo;
                if (const QString& url = s->current_channel.logo; !url.isEmpty()) {
                    logo = browser::_logo_mem_cache().value(url);
                    if (logo.isNull())
                        logo = browser::_load_logo_from_disk(url);
                }
                f->set_logo(logo);
            }
            // A new start and a channel given up on have no position: the bar does not
            // keep the time of what played before.
            if (s == _connected
                && (s->status() == MpvWidget::Status::Connecting || s->status() == MpvWidget::Status::Unavailable))
                _refresh_span();
            Q_EMIT screen_status_changed(i);
        });
        connect(screen, &MpvWidget::recording_changed, this, [this, i] {
            if (i == _active)
                refresh_record_button();
        });
        _frames.append(frame);
    }
    draw_layout();
    select_active_screen(0);
}

// ---- State ----

PlayerFrame* ScreenGrid::frame(int index) const
{
    return index >= 0 && index < _frames.size() ? _frames[index] : nullptr;
}

MpvWidget* ScreenGrid::screen(int index) const
{
    const PlayerFrame* f = frame(index);
    return f != nullptr ? f->mpv_widget : nullptr;
}

MpvWidget* ScreenGrid::connected_screen() const { return _connected; }

int ScreenGrid::volume() const { return _c.volume_slider != nullptr ? _c.volume_slider->value() : 80; }

bool ScreenGrid::is_playing() const
{
    const MpvWidget* s = active_screen();
    return s != nullptr && has_stream(s) && !s->is_paused();
}

bool ScreenGrid::holds(const QObject* object) const
{
    if (object == _container)
        return true;
    return std::any_of(_frames.cbegin(), _frames.cend(),
                       [object](const PlayerFrame* f) { return object == f || object == f->mpv_widget; });
}

// ---- Layout and selection ----

void ScreenGrid::draw_layout()
{
    if (_frames.size() < 4)
        return;
    if (QLayout* old = _container->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                // Reparenting to the same parent would recreate the native windows that
                // libmpv renders into; skip it when nothing changes.
                if (w->parentWidget() != _container)
                    w->setParent(_container);
            }
            delete item;
        }
        delete old;
    }
    _grid = new QGridLayout(_container);
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->setSpacing(4);

    const auto place = [this](int i, int row, int column) {
        if (_frames[i] == _lent)
            return;  // shown elsewhere until it is taken back
        if (_frames[i]->is_pip) {
            // It plays on in its floating window; its card holds the cell.
            PipPlaceholder* card = _pip_card_for(_frames[i]);
            _grid->addWidget(card, row, column);
            card->show();
            return;
        }
        _grid->addWidget(_frames[i], row, column);
        _frames[i]->show();
    };
    const auto park = [this](int i) {
        PlayerFrame* f = _frames[i];
        if (f->is_pip) {
            // A floating screen beyond the new count comes home first, and is parked there.
            f->is_pip = false;
            f->_drag_position.reset();
            f->setParent(_container, Qt::Widget);
        }
        if (MpvWidget* s = f->mpv_widget)
            s->stop();
        f->hide();
    };
    if (_count == 1) {
        place(0, 0, 0);
        _grid->setColumnStretch(0, 1);
        _grid->setRowStretch(0, 1);
        for (int i = 1; i < 4; ++i)
            park(i);
    } else if (_count == 2) {
        place(0, 0, 0);
        place(1, 0, 1);
        _grid->setColumnStretch(0, 1);
        _grid->setColumnStretch(1, 1);
        _grid->setRowStretch(0, 1);
        park(2);
        park(3);
    } else {
        for (int i = 0; i < 4; ++i)
            place(i, i / 2, i % 2);
        _grid->setColumnStretch(0, 1);
        _grid->setColumnStretch(1, 1);
        _grid->setRowStretch(0, 1);
        _grid->setRowStretch(1, 1);
    }
    Q_EMIT layout_changed();
    update_active_frame_glow();
}

void ScreenGrid::_connect_active(MpvWidget* s)
{
    if (_connected != nullptr) {
        MpvSignals* hub = _connected->events();
        disconnect(hub, &MpvSignals::pause_changed, this, &ScreenGrid::on_player_pause_changed);
        disconnect(hub, &MpvSignals::volume_changed, this, &ScreenGrid::on_player_volume_changed);
        disconnect(hub, &MpvSignals::time_changed, this, &ScreenGrid::on_player_time_changed);
        disconnect(hub, &MpvSignals::duration_changed, this, &ScreenGrid::on_player_duration_changed);
        disconnect(hub, &MpvSignals::decoder_changed, this, &ScreenGrid::refresh_decoder_chip);
        _connected = nullptr;
    }
    if (s == nullptr)
        return;
    _connected = s;
    MpvSignals* hub = s->events();
    connect(hub, &MpvSignals::pause_changed, this, &ScreenGrid::on_player_pause_changed);
    connect(hub, &MpvSignals::volume_changed, this, &ScreenGrid::on_player_volume_changed);
    connect(hub, &MpvSignals::time_changed, this, &ScreenGrid::on_player_time_changed);
    connect(hub, &MpvSignals::duration_changed, this, &ScreenGrid::on_player_duration_changed);
    connect(hub, &MpvSignals::decoder_changed, this, &ScreenGrid::refresh_decoder_chip);
}

void ScreenGrid::select_active_screen(int index)
{
    _active = index;
    _connect_active(nullptr);
    for (int i = 0; i < _frames.size(); ++i) {
        PlayerFrame* f = _frames[i];
        f->set_active(i == index && _count > 1);
        MpvWidget* s = f->mpv_widget;
        if (!player::mpv_available() || !has_instance(s))
            continue;
        MpvResult r;
        if (i == index && !_muted) {
            r = s->set_muted(false);
            if (r.ok())
                r = s->set_volume(volume());
        } else {
            r = s->set_muted(true);
        }
        if (!r.ok())
            app::console_line(QStringLiteral("[-] Error setting mute/volume for player %1: %2").arg(i).arg(r.error()));
    }
    if (MpvWidget* s = screen(index)) {
        _connect_active(s);
        if (player::mpv_available() && has_instance(s)) {
            on_player_pause_changed(s->is_paused());
            const double level = s->volume();
            on_player_volume_changed(level == 0 ? 80 : level);
            on_player_time_changed(s->position());
            on_player_duration_changed(s->duration());
        }
    }
    app::console_line(QStringLiteral("[*] Active Screen set to: %1").arg(index));
    update_active_frame_glow();
    refresh_play_button();
    refresh_record_button();
    refresh_decoder_chip();
    Q_EMIT active_screen_changed(index);
}

void ScreenGrid::on_multiview_changed(int index)
{
    if (index == 2) {
        _count = 4;
    } else if (index == 1) {
        _count = 2;
        if (_active > 1)
            select_active_screen(0);
    } else {
        _count = 1;
        select_active_screen(0);
    }
    draw_layout();
}

void ScreenGrid::update_active_frame_glow()
{
    // The tile paints the mark itself. A graphics effect would not do: Qt draws a widget
    // with an effect through an off-screen picture, which the native video windows inside
    // the tile cover, so neither the glow nor the tile's own painting would show.
    for (PlayerFrame* f : std::as_const(_frames))
        f->set_active(f->index == _active && _count > 1);
    for (PipPlaceholder* card : std::as_const(_pip_cards)) {
        if (card)
            card->update();
    }
}

PipPlaceholder* ScreenGrid::pip_placeholder(int index) const
{
    return index >= 0 && index < _pip_cards.size() ? _pip_cards[index] : nullptr;
}

PipPlaceholder* ScreenGrid::_pip_card_for(PlayerFrame* f)
{
    while (_pip_cards.size() < _frames.size())
        _pip_cards.append(nullptr);
    PipPlaceholder*& card = _pip_cards[f->index];
    if (card == nullptr) {
        card = new PipPlaceholder(f, _container);
        connect(card, &PipPlaceholder::clicked, this, [this, f] {
            if (!f->is_pip)
                return;
            select_active_screen(f->index);
            return_pip_frame(f);
        });
    }
    return card;
}

void ScreenGrid::refresh_play_button()
{
    if (_c.play == nullptr || active_screen() == nullptr)
        return;
    const bool playing = is_playing();
    _c.play->setText(glyph(playing ? icons::pause : icons::play));
    Q_EMIT playback_state_changed(playing);
}

void ScreenGrid::refresh_record_button()
{
    if (_c.record == nullptr)
        return;
    const MpvWidget* s = active_screen();
    const bool recording = s != nullptr && !s->recording_path.isNull();
    const QString value = recording ? QStringLiteral("true") : QStringLiteral("false");
    _c.record->setToolTip(_t(recording ? QStringLiteral("record_stop_tooltip") : QStringLiteral("record_tooltip")));
    if (_c.record->property("recording").toString() == value)
        return;
    _c.record->setProperty("recording", value);
    // The style sheet draws it red by this property.
    _c.record->style()->unpolish(_c.record);
    _c.record->style()->polish(_c.record);
}

void ScreenGrid::fill_overflow_menu(QMenu* menu, const ControlBar* bar)
{
    if (bar->is_collapsed(_c.aspect)) {
        QMenu* aspect = menu->addMenu(_t(QStringLiteral("bar_aspect_menu")));
        for (int i = 0; i < _c.aspect->count(); ++i) {
            QAction* action = aspect->addAction(_c.aspect->itemText(i));
            action->setCheckable(true);
            action->setChecked(i == _c.aspect->currentIndex());
            connect(action, &QAction::triggered, this, [this, i] { _c.aspect->setCurrentIndex(i); });
        }
    }
    if (bar->is_collapsed(_c.stats))
        menu->addAction(_t(QStringLiteral("stats_tooltip")), this, &ScreenGrid::toggle_active_player_stats);
    if (bar->is_collapsed(_c.audio)) {
        _c.audio_menu->setTitle(_t(QStringLiteral("audio_tooltip")));
        menu->addMenu(_c.audio_menu);
    }
    if (bar->is_collapsed(_c.subs)) {
        _c.subs_menu->setTitle(_t(QStringLiteral("subs_tooltip")));
        menu->addMenu(_c.subs_menu);
    }
    if (bar->is_collapsed(_c.hwdec)) {
        QAction* hw = menu->addAction(_c.hwdec->text());
        hw->setCheckable(true);
        hw->setChecked(_c.hwdec->isChecked());
        connect(hw, &QAction::triggered, _c.hwdec, &QPushButton::click);
    }
    if (bar->is_collapsed(_c.screenshot))
        menu->addAction(_t(QStringLiteral("screenshot_tooltip")), this, &ScreenGrid::take_active_player_screenshot);
    if (bar->is_collapsed(_c.volume_slider)) {
        // The slider's steps, as the arrow keys give them.
        menu->addAction(QStringLiteral("+5%"), this, &ScreenGrid::volume_up);
        menu->addAction(QStringLiteral("-5%"), this, &ScreenGrid::volume_down);
    }
}

// ---- Minimise, restore and shutdown over all four frames ----

void ScreenGrid::redraw_videos()
{
    for (PlayerFrame* f : std::as_const(_frames)) {
        if (f->mpv_widget && f->isVisible())
            f->mpv_widget->redraw_video();
    }
}

void ScreenGrid::pause_for_minimise()
{
    for (PlayerFrame* f : std::as_const(_frames)) {
        MpvWidget* s = f->mpv_widget;
        if (!has_instance(s) || s->is_paused())
            continue;
        if (s->set_pause(true).ok())
            f->_auto_paused = true;
    }
}

void ScreenGrid::resume_auto_paused()
{
    for (PlayerFrame* f : std::as_const(_frames)) {
        if (!f->_auto_paused)
            continue;
        if (has_instance(f->mpv_widget))
            (void)f->mpv_widget->set_pause(false);
        f->_auto_paused = false;
    }
}

void ScreenGrid::close_pip_frames()
{
    take_back_frame();
    for (PlayerFrame* f : std::as_const(_frames)) {
        if (f->is_pip)
            f->close();
    }
}

// ---- Reports from the active screen ----

void ScreenGrid::on_player_pause_changed(bool paused)
{
    // Only a screen that really plays shows pause: an idle, stopped or unavailable screen
    // reports "not paused" as well.
    const MpvWidget* s = active_screen();
    const bool playing = !paused && s != nullptr && s->is_playing_state && s->status() != MpvWidget::Status::Idle
                         && s->status() != MpvWidget::Status::Stopped
                         && s->status() != MpvWidget::Status::Unavailable;
    _c.play->setText(glyph(playing ? icons::pause : icons::play));
    Q_EMIT playback_state_changed(playing);
}

void ScreenGrid::_set_volume_glyph(int value)
{
    // While the application is muted the button keeps the muted glyph, whatever the level.
    _c.volume->setText(glyph(value == 0 || _muted ? icons::volume_off : icons::volume_high));
}

void ScreenGrid::on_player_volume_changed(double level)
{
    const int value = static_cast<int>(level);
    {
        // Not written back to the screen.
        const QSignalBlocker blocker(_c.volume_slider);
        _c.volume_slider->setValue(value);
    }
    _set_volume_glyph(value);
    Q_EMIT volume_changed(value, _muted);
}

const catchup::ArchiveProgramme* ScreenGrid::_connected_archive() const
{
    return _connected != nullptr && _connected->archive_of ? &_connected->archive_programme : nullptr;
}

void ScreenGrid::_refresh_span()
{
    // A new stream starts with no known length; an archived programme has its own.
    on_player_duration_changed(0);
    on_player_time_changed(0);
}

void ScreenGrid::on_player_time_changed(double seconds)
{
    if (_user_seeking)
        return;
    if (const catchup::ArchiveProgramme* programme = _connected_archive()) {
        // While an archive (re)opens, positions of the stream it left may still come in;
        // the bar stays at the programme time being opened.
        if (_connected->status() == MpvWidget::Status::Connecting && seconds != 0)
            return;
        seconds = programme->offset_at(seconds);
    }
    _c.time_current->setText(player::format_time(seconds));
    const QSignalBlocker blocker(_c.progress);
    if (_duration > 0)
        _c.progress->setValue(static_cast<int>(seconds / _duration * 1000));
    else
        _c.progress->setValue(0);
}

void ScreenGrid::on_player_duration_changed(double seconds)
{
    // Archive servers often send an endless stream: the programme gives the span.
    if (const catchup::ArchiveProgramme* programme = _connected_archive())
        seconds = double(programme->length());
    _duration = seconds;
    if (seconds > 0) {
        _c.time_duration->setText(player::format_time(seconds));
        _c.progress->setEnabled(true);
    } else {
        _c.time_duration->setText(QStringLiteral("Live"));
        const QSignalBlocker blocker(_c.progress);
        _c.progress->setValue(0);
        _c.progress->setEnabled(false);
    }
}

// ---- Transport commands ----

void ScreenGrid::play(const ChannelRecord& record)
{
    if (MpvWidget* s = active_screen()) {
        // A chosen channel is meant to be watched, and libmpv keeps its pause across
        // loads: a screen paused on the previous channel plays the new one.
        if (s->has_instance() && s->is_paused())
            (void)s->set_pause(false);
        const bool was_archive = s->archive_of.has_value();
        s->play(record);
        if (was_archive && s == _connected)
            _refresh_span();
    }
    if (_c.play != nullptr)
        _c.play->setText(glyph(icons::pause));
}

void ScreenGrid::play_archive(const ChannelRecord& archive, const ChannelRecord& live,
                              const catchup::ArchiveProgramme& programme)
{
    MpvWidget* s = active_screen();
    if (s == nullptr)
        return;
    s->play_archive(archive, live, programme);
    if (s == _connected)
        _refresh_span();
    if (_c.play != nullptr)
        _c.play->setText(glyph(icons::pause));
}

void ScreenGrid::_seek_archive(MpvWidget* s, double offset)
{
    if (!s->archive_of)
        return;
    const ChannelRecord live = *s->archive_of;
    const catchup::ArchiveProgramme programme = s->archive_programme;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool can_reopen = catchup::archive_stream_start(live, programme.start_s, now).has_value();
    const catchup::SeekPlan plan = catchup::plan_seek(programme, offset, s->seeking(), can_reopen);
    if (plan.kind == catchup::SeekPlan::Kind::InStream) {
        s->seek(plan.stream_pos);
        return;
    }
    if (plan.kind != catchup::SeekPlan::Kind::Reopen)
        return;
    // libmpv cannot get there in this stream: the archive opens again from that time.
    ChannelRecord archive = live;
    archive.url = catchup::archive_url(live, plan.reopen_at_s, programme.stop_s, now);
    if (archive.url.isEmpty())
        return;  // the programme has left the archive meanwhile
    catchup::ArchiveProgramme moved = programme;
    moved.stream_start_s = catchup::archive_stream_start(live, plan.reopen_at_s, now).value_or(plan.reopen_at_s);
    app::console_line(QStringLiteral("[*] Catch-up of \"%1\" from %2: %3")
                          .arg(programme.title, player::format_time(double(plan.reopen_at_s - programme.start_s)),
                               net::mask_credentials(archive.url)));
    s->play_archive(archive, live, moved);
    if (s == _connected)
        _refresh_span();
}

void ScreenGrid::toggle_play()
{
    if (!player::mpv_available())
        return;
    MpvWidget* s = active_screen();
    if (s == nullptr)
        return;
    // Nothing to pause or resume: libmpv's pause flag alone would change nothing on screen.
    if (s->has_instance() && !has_stream(s)) {
        Q_EMIT start_requested(_active);
        return;
    }
    s->toggle_pause();
    if (s->has_instance())
        on_player_pause_changed(s->is_paused());
}

void ScreenGrid::set_paused(bool paused)
{
    MpvWidget* s = active_screen();
    if (!has_instance(s) || !has_stream(s) || s->is_paused() == paused)
        return;
    (void)s->set_pause(paused);
    on_player_pause_changed(s->is_paused());
}

void ScreenGrid::stop_play()
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* s = active_screen())
        s->stop();
    _c.play->setText(glyph(icons::play));
    // Nothing plays: the bar shows no time of the stream that was stopped.
    _refresh_span();
    Q_EMIT playback_state_changed(false);
    Q_EMIT stopped(_active);
}

void ScreenGrid::toggle_mute()
{
    if (!player::mpv_available())
        return;
    _muted = !_muted;
    _c.volume->setText(glyph(_muted ? icons::volume_off : icons::volume_high));
    for (int i = 0; i < _frames.size(); ++i) {
        MpvWidget* s = _frames[i]->mpv_widget;
        if (!has_instance(s))
            continue;
        const bool audible = i == _active && !_muted;
        (void)s->set_muted(!audible);
    }
    Q_EMIT volume_changed(volume(), _muted);
}

void ScreenGrid::set_volume(int value) { _c.volume_slider->setValue(std::clamp(value, 0, 100)); }

void ScreenGrid::on_volume_changed(int value)
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* s = active_screen())
        (void)s->set_volume(value);
    Q_EMIT volume_changed(value, _muted);
}

void ScreenGrid::volume_up() { _c.volume_slider->setValue(std::min(100, _c.volume_slider->value() + 5)); }

void ScreenGrid::volume_down() { _c.volume_slider->setValue(std::max(0, _c.volume_slider->value() - 5)); }

void ScreenGrid::on_aspect_changed(const QString& text)
{
    if (!player::mpv_available())
        return;
    if (MpvWidget* s = active_screen())
        s->set_aspect_ratio(player::aspect_value(text));
}

void ScreenGrid::on_hwdec_toggled(bool checked)
{
    _hwdec_allowed = checked;
    if (MpvWidget* s = active_screen(); s != nullptr && player::mpv_available())
        s->toggle_hwdec(checked);
    refresh_decoder_chip();
}

void ScreenGrid::refresh_decoder_chip()
{
    if (_c.hwdec == nullptr)
        return;
    const MpvWidget* s = active_screen();
    const QString hardware = s != nullptr ? s->hardware_decoder() : QString();
    const QString text = hardware.isEmpty() ? _t(QStringLiteral("hw_off"))
                                            : i18n::fill(_t(QStringLiteral("hw_in_use")), hardware.toUpper());
    _c.hwdec->setText(text);
    // Lit only while a hardware decoder works; the setting is in the tooltip.
    _c.hwdec->setChecked(!hardware.isEmpty());
    _c.hwdec->setToolTip(_t(_hwdec_allowed ? QStringLiteral("hw_allowed_tooltip") : QStringLiteral("hw_refused_tooltip")));
    _c.hwdec->setFixedSize(std::max(56, _c.hwdec->fontMetrics().horizontalAdvance(text) + 18), 28);
}

void ScreenGrid::seek_backward_5s()
{
    MpvWidget* s = active_screen();
    if (!player::mpv_available() || !has_instance(s))
        return;
    if (s->archive_of) {
        _seek_archive(s, s->archive_programme.offset_at(s->position()) - 5);
        return;
    }
    if (const MpvResult r = s->seek_relative(-5); !r.ok())
        app::console_line(QStringLiteral("Error seeking relative backward: ") + r.error());
}

void ScreenGrid::seek_forward_5s()
{
    MpvWidget* s = active_screen();
    if (!player::mpv_available() || !has_instance(s))
        return;
    if (s->archive_of) {
        _seek_archive(s, s->archive_programme.offset_at(s->position()) + 5);
        return;
    }
    if (const MpvResult r = s->seek_relative(5); !r.ok())
        app::console_line(QStringLiteral("Error seeking relative forward: ") + r.error());
}

void ScreenGrid::reload_active_player(const QString& note)
{
    MpvWidget* s = active_screen();
    if (s == nullptr || s->current_url.isEmpty())
        return;
    const QString url = s->current_url;
    const QString name = s->current_channel.name;
    const std::optional<ChannelRecord> archive_of = s->archive_of;
    const catchup::ArchiveProgramme programme = s->archive_programme;
    app::console_line(QStringLiteral("[*] Reloading active player %1: %2").arg(_active).arg(net::mask_credentials(url)));
    // As a plain address: the record's own headers are not reused. The name stays for the
    // card and the header, and an archived programme stays one.
    s->play(url);
    s->current_channel.name = name;
    if (archive_of) {
        s->archive_of = archive_of;
        s->archive_programme = programme;
        if (s == _connected)
            _refresh_span();
    }
    if (s->has_instance()) {
        s->show_message(note, 2000);
        // libmpv's message needs a picture; the card shows the reload meanwhile.
        _frames[_active]->set_note(note);
        Q_EMIT screen_status_changed(_active);
    }
}

void ScreenGrid::show_message(const QString& message, int duration)
{
    if (MpvWidget* s = active_screen(); has_instance(s))
        s->show_message(message, duration);
}

// ---- Position slider ----

void ScreenGrid::on_slider_pressed() { _user_seeking = true; }

void ScreenGrid::on_slider_moved(int value)
{
    if (_duration > 0)
        _c.time_current->setText(player::format_time(value / 1000.0 * _duration));
}

void ScreenGrid::on_slider_released()
{
    _user_seeking = false;
    if (_duration <= 0)
        return;
    MpvWidget* s = active_screen();
    if (s != nullptr && s->archive_of)
        _seek_archive(s, _c.progress->value() / 1000.0 * _duration);
    else if (s != nullptr)
        s->seek(_c.progress->value() / 1000.0 * _duration);
}

// ---- Track menus ----

void ScreenGrid::populate_audio_tracks()
{
    const MpvWidget* s = player::mpv_available() && has_instance(active_screen()) ? active_screen() : nullptr;
    fill_track_menu(_c.audio_menu, s, Track::Kind::Audio, [this](const QVariant& id) { select_audio_track(id); });
}

void ScreenGrid::populate_subtitle_tracks()
{
    const MpvWidget* s = player::mpv_available() && has_instance(active_screen()) ? active_screen() : nullptr;
    fill_track_menu(_c.subs_menu, s, Track::Kind::Subtitle, [this](const QVariant& id) { select_subtitle_track(id); });
}

void ScreenGrid::select_audio_track(const QVariant& id)
{
    MpvWidget* s = active_screen();
    if (!has_instance(s))
        return;
    if (const MpvResult r = s->select_track(Track::Kind::Audio, id); r.ok())
        app::console_line(QStringLiteral("[+] Active Screen %1 switched to Audio Track: %2").arg(_active).arg(id.toString()));
    else
        app::console_line(r.error());
}

void ScreenGrid::select_subtitle_track(const QVariant& id)
{
    MpvWidget* s = active_screen();
    if (!has_instance(s))
        return;
    if (const MpvResult r = s->select_track(Track::Kind::Subtitle, id); r.ok())
        app::console_line(
            QStringLiteral("[+] Active Screen %1 switched to Subtitle Track: %2").arg(_active).arg(id.toString()));
    else
        app::console_line(r.error());
}

// ---- Recording, screenshots, statistics ----

void ScreenGrid::toggle_active_player_stats()
{
    if (MpvWidget* s = active_screen())
        s->toggle_stats();
}

void ScreenGrid::take_active_player_screenshot()
{
    MpvWidget* s = active_screen();
    if (s == nullptr)
        return;
    const QString path = QDir(app::snapshots_folder())
                             .filePath(player::screenshot_file_name(QDateTime::currentDateTime()));
    if (s->take_screenshot(path))
        app::console_line(QStringLiteral("[+] Screenshot saved to: ") + path);
}

void ScreenGrid::toggle_active_player_recording(const ChannelList& channels)
{
    if (_active < 0 || _active >= _frames.size())
        return;
    MpvWidget* s = active_screen();
    if (s == nullptr || s->current_url.isEmpty()) {
        app::console_line(QStringLiteral("[-] No stream playing on active player to record."));
        return;
    }
    const QString url = s->current_url;
    if (!s->recording_path.isNull()) {
        s->stop_recording(url);
        app::console_line(QStringLiteral("[*] Stopped recording active player."));
        return;
    }
    const QString name = player::clean_channel_name(player::recording_channel_name(channels, url));
    const QString path = QDir(app::recordings_folder())
                             .filePath(player::recording_file_name(name, QDateTime::currentDateTime()));
    if (s->start_recording(path, url))
        app::console_line(QStringLiteral("[+] Recording started: ") + path);
}

// ---- Settings and session ----

void ScreenGrid::apply_cache_settings(const AppConfig& config)
{
    const qint64 size = config_manager::json_int(config, "buffer_size_bytes", player::kDefaultCacheBytes);
    for (PlayerFrame* f : std::as_const(_frames)) {
        MpvWidget* s = f->mpv_widget;
        if (s == nullptr)
            continue;
        s->config = config;
        if (!s->has_instance())
            continue;
        const MpvResult r = s->set_cache_bytes(size);
        if (r.ok())
            app::console_line(QStringLiteral("[+] Updated active screen %1 cache size to %2 MB")
                                  .arg(f->index)
                                  .arg(static_cast<qint64>(std::nearbyint(static_cast<double>(size) / 1048576.0))));
        else
            app::console_line(
                QStringLiteral("[-] Could not update demuxer-max-bytes for screen %1: %2").arg(f->index).arg(r.error()));
    }
}

void ScreenGrid::apply_hwdec(bool enabled)
{
    for (PlayerFrame* f : std::as_const(_frames)) {
        if (f->mpv_widget)
            f->mpv_widget->toggle_hwdec(enabled);
    }
    _hwdec_allowed = enabled;
    refresh_decoder_chip();
}

void ScreenGrid::restore(int level, bool muted, int screens, int active)
{
    if (_c.volume_slider)
        _c.volume_slider->setValue(level);
    _muted = muted;
    const auto show_mute = [this] {
        if (_c.volume)
            _c.volume->setText(glyph(_muted ? icons::volume_off : icons::volume_high));
    };
    show_mute();

    // Kept as stored; the selector shows its first entry for a count it does not have.
    _count = screens;
    if (_c.view) {
        const QSignalBlocker blocker(_c.view);
        _c.view->setCurrentIndex(_count == 4 ? 2 : _count == 2 ? 1 : 0);
    }

    if (!_frames.isEmpty()) {
        draw_layout();
        const int index = active >= 0 && active <= 3 ? active : 0;
        _active = index;
        select_active_screen(index);
        // Selecting reads the volume back from the screen's player, which a muted session
        // never set (it would show that player's own volume and an unmuted glyph): the
        // session's volume and mute glyph are applied once more.
        if (_c.volume_slider)
            _c.volume_slider->setValue(level);
        show_mute();
    }
}

// ---- Window modes ----

void ScreenGrid::set_fullscreen(bool fullscreen)
{
    if (_grid != nullptr) {
        const int gap = fullscreen ? 0 : 4;
        _grid->setContentsMargins(gap, gap, gap, gap);
        _grid->setSpacing(gap);
    }
    for (PlayerFrame* f : std::as_const(_frames))
        f->set_fullscreen(fullscreen);
}

void ScreenGrid::_remap_after_move(PlayerFrame* f)
{
    // libmpv handles the hide and show of its parent window on its own thread: map its
    // window now and once more after it has seen them.
    if (MpvWidget* s = f->mpv_widget) {
        s->remap_video_window();
        QTimer::singleShot(300, s, &MpvWidget::remap_video_window);
    }
}

void ScreenGrid::return_pip_frame(PlayerFrame* f)
{
    f->is_pip = false;
    f->_drag_position.reset();
    // Leaving its floating window makes that window go.
    f->setParent(_container, Qt::Widget);
    draw_layout();
    f->show();
    _remap_after_move(f);
    // The returning video window lands on top of its new siblings: the bar goes back above it.
    Q_EMIT bar_covered();
    QWidget* main_window = _container->window();
    main_window->raise();
    main_window->activateWindow();
    app::console_line(QStringLiteral("[*] Exited PiP mode"));
}

PlayerFrame* ScreenGrid::lend_active_frame(QWidget* holder)
{
    PlayerFrame* f = active_frame();
    if (f == nullptr || f->is_pip || _lent || holder == nullptr || holder->layout() == nullptr)
        return nullptr;
    if (_grid)
        _grid->removeWidget(f);
    // As for a floating window: the holder's native window must exist before the frame's
    // video window is handed over to it.
    (void)holder->winId();
    holder->layout()->addWidget(f);
    f->show();
    _remap_after_move(f);
    _lent = f;
    return f;
}

PlayerFrame* ScreenGrid::lent_frame() const
{
    return _lent;
}

void ScreenGrid::take_back_frame()
{
    PlayerFrame* f = _lent;
    _lent = nullptr;
    if (f == nullptr)
        return;
    f->setParent(_container, Qt::Widget);
    draw_layout();
    _remap_after_move(f);
    Q_EMIT bar_covered();
}

void ScreenGrid::toggle_pip_mode()
{
    PlayerFrame* f = active_frame();
    if (f == nullptr || f == _lent)
        return;
    if (!f->is_pip) {
        // P from the main window brings a floating screen back even when another screen
        // has become the active one meanwhile.
        for (PlayerFrame* other : std::as_const(_frames)) {
            if (other->is_pip) {
                return_pip_frame(other);
                return;
            }
        }
    }
    if (f->is_pip) {
        return_pip_frame(f);
        return;
    }

    f->is_pip = true;
    // The frame's cell keeps its place in the grid: the card goes where the frame was.
    int row = 0, column = 0, rows = 1, columns = 1;
    const int at = _grid ? _grid->indexOf(f) : -1;
    if (at >= 0)
        _grid->getItemPosition(at, &row, &column, &rows, &columns);
    if (_grid)
        _grid->removeWidget(f);
    // Owned by the main window, so it never outlives it.
    PipWindow* floating =
        PipWindow::for_frame(f, _container->window(), [this](PlayerFrame* p) { return_pip_frame(p); });
    // The floating window's own native window must exist before the frame moves in: the
    // native video window inside the frame is handed over to it. Without one it would go to
    // the nearest native ancestor instead, the main window, and stay there.
    (void)floating->winId();
    floating->take_frame();
    if (_grid && at >= 0) {
        PipPlaceholder* card = _pip_card_for(f);
        _grid->addWidget(card, row, column, rows, columns);
        card->show();
    }
    floating->resize(480, 270);
    // The whole primary screen counts, task bar area included.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect full = primary->geometry();
        floating->move(full.width() - 500, full.height() - 320);
    }
    f->show();
    floating->show();
    floating->raise();
    _remap_after_move(f);
    app::console_line(QStringLiteral("[*] Entered PiP mode"));
}
