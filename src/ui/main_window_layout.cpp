/*
 * Builds the main window's widgets, places the floating control bar and renews the texts after a
 * language change. Construction runs from the outer frame inwards: sidebar, splitter, then the
 * panels within it, with buttons and screen signals connected as they are made. The screen grid
 * creates the playback controls, while the code here arranges them in the bar. The bar and the
 * shortcuts overlay belong to no layout, so resizing places them by hand. The builders share
 * member pointers, which makes their order matter.
 */
#include "app/main_window.h"

#include "app/i18n.h"
#include "browser/channel_browser.h"
#include "browser/eliding_label.h"
#include "epg/guide_grid_view.h"
#include "epg/guide_panel.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "ui/icons.h"
#include "ui/shortcuts_hud.h"
#include "vod/vod_browser.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

using i18n::_t;

namespace {

// Qt substitutes another family when "Outfit" is not installed, so text widths can differ between
// machines.
QFont outfit(int point_size, bool bold = false)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(bold);
    return font;
}

}  // namespace

// Must run once, before code that uses the panels. The sidebar and the splitter each append
// themselves to main_layout, so the order of these steps is their order from left to right.
void V9XIPTVPlayer::setup_ui()
{
    central_widget = new QWidget(this);
    setCentralWidget(central_widget);
    main_layout = new QHBoxLayout(central_widget);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    setup_sidebar();

    splitter = new QSplitter(Qt::Horizontal, central_widget);
    main_layout->addWidget(splitter);

    // The splitter has to exist by now, as the panels take it for their parent. set_now_label
    // needs the label that setup_player_panel creates, so it can't move further up.
    setup_channel_panel();
    setup_player_panel();
    setup_epg_schedule_panel();
    _guide_panel->set_now_label(lbl_epg_now);

    // The splitter shows its widgets in the order they are added here; adding one that is already
    // its child moves it to the end. The guide panel comes last and thus sits at the right edge.
    splitter->addWidget(channel_panel);
    splitter->addWidget(player_panel);
    if (QFrame* epg_panel = _guide_panel->panel()) {
        splitter->addWidget(epg_panel);
        epg_panel->hide();
    }
    // These are relative weights as much as pixels: the splitter spreads its real width over them,
    // about 27% for the channels and 73% for the player. The guide panel starts with 0, to match
    // its being hidden.
    splitter->setSizes({310, 840, 0});

    // Created after the splitter, the overlay is stacked above it as a later sibling. Once it is
    // hidden, the videos it covered are asked to redraw.
    hud = new ShortcutsHUD(central_widget);
    connect(hud, &ShortcutsHUD::hidden, this, [this] { _screens->redraw_videos(); });

    apply_theme();
}

void V9XIPTVPlayer::setup_sidebar()
{
    sidebar = new QFrame(central_widget);
    sidebar->setObjectName(QStringLiteral("Sidebar"));
    sidebar->setFixedWidth(70);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->setSpacing(15);
    layout->setAlignment(Qt::AlignHCenter);

    auto* logo = new QLabel(QStringLiteral("V9X"), sidebar);
    logo->setObjectName(QStringLiteral("LogoLabel"));
    logo->setFont(outfit(16, true));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo, 0, Qt::AlignHCenter);

    auto* line = new QFrame(sidebar);
    line->setObjectName(QStringLiteral("SidebarLine"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    // Each call also appends the button to the layout, so the order of the calls is the order on
    // screen. The captures are references to locals, which is fine only while the lambda stays
    // within this function.
    auto make = [&](QChar glyph, const QString& name) {
        auto* button = new QPushButton(QString(glyph), sidebar);
        button->setObjectName(name);
        button->setFixedSize(50, 50);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        return button;
    };
    // Live is the view marked at the start: its object name differs from that of the other
    // buttons, which lets a style sheet tell it apart.
    btn_live = make(icons::tv, QStringLiteral("SidebarBtnActive"));
    btn_fav = make(icons::star, QStringLiteral("SidebarBtn"));
    btn_history = make(icons::history, QStringLiteral("SidebarBtn"));
    btn_guide = make(icons::table_cells, QStringLiteral("SidebarBtn"));
    // The stretch takes up the free height, which keeps the four buttons above it at the top and
    // pushes the three below it to the bottom.
    layout->addStretch();
    btn_open = make(icons::folder_open, QStringLiteral("SidebarBtn"));
    btn_help = make(icons::question, QStringLiteral("SidebarBtn"));
    btn_settings = make(icons::gear, QStringLiteral("SidebarBtn"));

    connect(btn_live, &QPushButton::clicked, this, [this] { switch_view(QStringLiteral("live")); });
    connect(btn_fav, &QPushButton::clicked, this, [this] { switch_view(QStringLiteral("favorites")); });
    connect(btn_history, &QPushButton::clicked, this, [this] { switch_view(QStringLiteral("history")); });
    connect(btn_guide, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_guide_grid);
    connect(btn_open, &QPushButton::clicked, this, &V9XIPTVPlayer::open_playlist_manager);
    connect(btn_help, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_shortcuts_hud);
    connect(btn_settings, &QPushButton::clicked, this, &V9XIPTVPlayer::open_settings_dialog);

    main_layout->addWidget(sidebar);
}

void V9XIPTVPlayer::setup_channel_panel()
{
    channel_panel = _channel_browser->build_panel(splitter);
}

// The button becomes a child of controls_bar, so the bar must exist before this is called. The
// caller still has to put the button into a layout.
QPushButton* V9XIPTVPlayer::_glass_btn(const QString& glyph, int size, const QString& object_name)
{
    auto* button = new QPushButton(glyph, controls_bar);
    button->setObjectName(object_name);
    button->setFixedSize(size, size);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Works from top to bottom: header, player area, then the floating bar with its controls. The grid
// needs player_container, create_controls needs both the grid and the bar, and the bar's layout
// needs the controls, so these steps can't change places.
void V9XIPTVPlayer::setup_player_panel()
{
    player_panel = new QFrame(splitter);
    player_panel->setObjectName(QStringLiteral("PlayerPanel"));
    auto* layout = new QVBoxLayout(player_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header bar.
    header_bar = new QFrame(player_panel);
    header_bar->setObjectName(QStringLiteral("HeaderBar"));
    header_bar->setFixedHeight(54);
    auto* header = new QHBoxLayout(header_bar);
    header->setContentsMargins(20, 0, 20, 0);
    header->setSpacing(12);

    btn_toggle_sidebar = new QPushButton(QStringLiteral("☰"), header_bar);
    btn_toggle_sidebar->setObjectName(QStringLiteral("HeaderToggleBtn"));
    btn_toggle_sidebar->setFixedSize(34, 34);
    btn_toggle_sidebar->setCursor(Qt::PointingHandCursor);
    btn_toggle_sidebar->setToolTip(_t(QStringLiteral("toggle_sidebar_tooltip")));
    connect(btn_toggle_sidebar, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_sidebar_panel);
    header->addWidget(btn_toggle_sidebar);

    lbl_ch_dot = new QLabel(QStringLiteral("●"), header_bar);
    lbl_ch_dot->setStyleSheet(QStringLiteral("color: #00e5ff; font-size: 10px;"));
    header->addWidget(lbl_ch_dot);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    lbl_channel_title = new QLabel(_t(QStringLiteral("no_channel_playing")), header_bar);
    lbl_channel_title->setObjectName(QStringLiteral("ChannelTitle"));
    // Channel names and guide titles come from outside: never markup.
    lbl_channel_title->setTextFormat(Qt::PlainText);
    lbl_channel_title->setFont(outfit(11, true));
    titles->addWidget(lbl_channel_title);
    // Elided: a long programme line ("Catch-up" with its title) never squeezes the
    // header's buttons.
    lbl_epg_now = new ElidingLabel(header_bar);
    lbl_epg_now->setObjectName(QStringLiteral("EpgNowLabel"));
    lbl_epg_now->setTextFormat(Qt::PlainText);
    lbl_epg_now->setFont(outfit(9));
    lbl_epg_now->setStyleSheet(QStringLiteral("color: #00e5ff;"));
    titles->addWidget(lbl_epg_now);
    header->addLayout(titles);
    header->addStretch();

    btn_toggle_epg = new QPushButton(_t(QStringLiteral("epg_schedule_btn")), header_bar);
    btn_toggle_epg->setObjectName(QStringLiteral("HeaderEpgBtn"));
    btn_toggle_epg->setFixedHeight(34);
    btn_toggle_epg->setCursor(Qt::PointingHandCursor);
    btn_toggle_epg->setToolTip(_t(QStringLiteral("toggle_epg_tooltip")));
    connect(btn_toggle_epg, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_epg_panel);
    header->addWidget(btn_toggle_epg);

    btn_back_to_live = new QPushButton(_t(QStringLiteral("catchup_live_btn")), header_bar);
    // Shares its object name with the guide button, so one style rule covers both. Code that
    // searches by this name would find two buttons.
    btn_back_to_live->setObjectName(QStringLiteral("HeaderEpgBtn"));
    btn_back_to_live->setFixedHeight(34);
    btn_back_to_live->setCursor(Qt::PointingHandCursor);
    btn_back_to_live->setToolTip(_t(QStringLiteral("catchup_live_tooltip")));
    // Starts hidden because nothing plays from the archive yet. The layout gives a hidden widget
    // no room, so the header shows no gap.
    btn_back_to_live->hide();
    connect(btn_back_to_live, &QPushButton::clicked, this, &V9XIPTVPlayer::return_to_live);
    header->addWidget(btn_back_to_live);

    lbl_sleep_status = new QLabel(QString(), header_bar);
    lbl_sleep_status->setStyleSheet(QStringLiteral(
        "color: #ffb300; font-weight: bold; font-size: 12px; background-color: rgba(0, 0, 0, 120);"
        " border-radius: 6px; padding: 2px 8px;"));
    lbl_sleep_status->hide();
    header->addWidget(lbl_sleep_status);
    layout->addWidget(header_bar);

    // Player area; the screen grid fills it.
    player_container = new QWidget(player_panel);
    player_container->setObjectName(QStringLiteral("PlayerContainer"));
    player_container->setMouseTracking(true);
    _screens = new ScreenGrid(player_container, this);
    // The stretch of 1 gives the player area all the height that the fixed 54 pixels of the header
    // leave.
    layout->addWidget(player_container, 1);

    // The control bar floats over the player area, outside the panel's layout. As a native
    // child window it can be stacked above the native video windows; it paints itself opaque.
    controls_bar = new ControlBar(player_panel);
    controls_bar->setAttribute(Qt::WA_NativeWindow);
    connect(controls_bar, &ControlBar::overflow_requested, this, &V9XIPTVPlayer::_fill_overflow_menu);
    controls_bar->setFixedHeight(kControlsBarHeight);

    _hide_controls_timer = new QTimer(this);
    // Single shot: each start leads to one hide at most, and starting it again while it runs sets
    // the wait back to its full length.
    _hide_controls_timer->setSingleShot(true);
    connect(_hide_controls_timer, &QTimer::timeout, this, &V9XIPTVPlayer::_slide_hide_controls);

    // Without tracking, Qt reports mouse moves only while a button is held. The panel and the
    // container each need it, along with the filter, for this window to notice a pointer that
    // merely passes over them.
    player_panel->setMouseTracking(true);
    player_panel->installEventFilter(this);
    player_container->installEventFilter(this);

    // Fills the set of controls that the reference below reads, so it has to come first.
    _screens->create_controls(controls_bar, config_manager::json_bool(config, "hwdec_enabled", true));
    const ScreenGrid::Controls& c = _screens->controls();
    // The header is refreshed at every change of screen, but the current programme is looked up
    // only for a live channel. A screen that is idle, stopped or unavailable has none to show, and
    // for an archive programme or a file the guide's present entry would describe something other
    // than the picture.
    connect(_screens, &ScreenGrid::active_screen_changed, this, [this] {
        refresh_active_screen_display();
        if (MpvWidget* screen = _screens->active_screen(); screen != nullptr && lbl_epg_now != nullptr) {
            const MpvWidget::Status status = screen->status();
            if (status != MpvWidget::Status::Idle && status != MpvWidget::Status::Stopped
                && status != MpvWidget::Status::Unavailable && !screen->archive_of && !screen->plays_file)
                update_current_program_info(screen->current_channel);
        }
    });
    connect(_screens, &ScreenGrid::screen_status_changed, this, &V9XIPTVPlayer::_on_screen_status_changed);
    connect(_screens, &ScreenGrid::double_clicked, this, &V9XIPTVPlayer::on_player_double_clicked);
    connect(_screens, &ScreenGrid::file_loaded, this, &V9XIPTVPlayer::on_player_file_loaded);
    connect(_screens, &ScreenGrid::layout_changed, this, &V9XIPTVPlayer::_reposition_glass_controls);
    connect(_screens, &ScreenGrid::bar_covered, this, &V9XIPTVPlayer::_show_glass_controls);
    // Screens are counted from 0 in code and from 1 in the title, so index 0 is shown as 1. The
    // programme line and the schedule are emptied too, as they belonged to the channel that ended.
    connect(_screens, &ScreenGrid::stopped, this, [this](int index) {
        lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_stopped")), index + 1));
        lbl_epg_now->clear();
        _guide_panel->clear_schedule();
    });

    auto* bar = new QVBoxLayout(controls_bar);
    bar->setContentsMargins(15, 6, 15, 6);
    bar->setSpacing(4);

    auto* progress = new QHBoxLayout();
    progress->setContentsMargins(5, 0, 5, 0);
    progress->setSpacing(10);
    progress->addWidget(c.time_current);
    // Only the slider has a stretch factor, so it takes the width that the two time labels leave.
    progress->addWidget(c.progress, 1);
    progress->addWidget(c.time_duration);
    bar->addLayout(progress);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    // The casts give the list one element type; a braced list of different pointer types could not
    // be deduced by the range loop.
    for (QWidget* w : {static_cast<QWidget*>(c.play), static_cast<QWidget*>(c.seek_back),
                       static_cast<QWidget*>(c.seek_forward), static_cast<QWidget*>(c.stop),
                       static_cast<QWidget*>(c.record), static_cast<QWidget*>(c.volume),
                       static_cast<QWidget*>(c.volume_slider)})
        buttons->addWidget(w);
    // Splits the row: playback and volume stay at the left, while view, track and picture controls
    // move to the right edge along with the overflow and full screen buttons.
    buttons->addStretch();
    for (QWidget* w : {static_cast<QWidget*>(c.view), static_cast<QWidget*>(c.audio), static_cast<QWidget*>(c.subs),
                       static_cast<QWidget*>(c.aspect), static_cast<QWidget*>(c.hwdec),
                       static_cast<QWidget*>(c.screenshot), static_cast<QWidget*>(c.stats)})
        buttons->addWidget(w);
    QPushButton* more = controls_bar->overflow_button();
    more->setToolTip(_t(QStringLiteral("bar_more_tooltip")));
    buttons->addWidget(more);
    // Made here and not by the screen grid, since full screen concerns the whole window. It is
    // also missing from the collapsible groups below, so it stays in the narrowest bar.
    btn_fullscreen = _glass_btn(QString(icons::expand), 38, QStringLiteral("GlassBtnPrimary"));
    connect(btn_fullscreen, &QPushButton::clicked, this, &V9XIPTVPlayer::toggle_fullscreen);
    buttons->addWidget(btn_fullscreen);
    bar->addLayout(buttons);
    // What leaves a narrow bar first: the least used controls, the volume slider last (the
    // arrow keys and the mute button still reach the volume).
    controls_bar->set_collapsible(
        {{c.aspect}, {c.stats}, {c.audio, c.subs}, {c.hwdec}, {c.screenshot}, {c.volume_slider}});
}

// No layout manages the bar or the overlay, so without these calls they would keep their old place
// and size. A hidden overlay is skipped here, so whatever shows it has to size it.
void V9XIPTVPlayer::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    _reposition_glass_controls();
    if (hud && hud->isVisible())
        hud->setGeometry(rect());
}

void V9XIPTVPlayer::_show_glass_controls()
{
    // The grid's signals are connected while the panel is still being set up, and events can
    // arrive early as well; the pointer is therefore tested first.
    if (!controls_bar)
        return;
    controls_bar->show();
    // Showing alone does not change the stacking order; raising puts the bar back above the video
    // windows that may have covered it.
    controls_bar->raise();
}

// Places the bar at the bottom of player_panel, in that panel's coordinates. A panel 840 wide
// gives 840 - 2 * 16 = 808, so the bar floats at x = 16 with round corners. At 520 only 488 would
// be left, below the limit of 500, so the bar fills the full width, flush with the bottom and
// square. In full screen the margin of 32 moves that switch from a width of 532 to 564.
void V9XIPTVPlayer::_reposition_glass_controls()
{
    if (!controls_bar || !player_panel)
        return;
    const int width = player_panel->width();
    const int height = player_panel->height();
    const int bar_height = kControlsBarHeight;
    const int margin = is_fullscreen ? 32 : 16;
    const int bar_width = width - 2 * margin;
    if (bar_width < 500) {
        controls_bar->setGeometry(0, height - bar_height, width, bar_height);
        controls_bar->set_corner_radius(0);
    } else {
        // The gap below the bar is 16 in both modes; only the side margin grows in full screen.
        controls_bar->setGeometry(margin, height - bar_height - 16, bar_width, bar_height);
        controls_bar->set_corner_radius(16);
    }
}

// Writes the translated texts again into widgets that already exist, so a new widget with a text
// of its own needs an entry here too. Several members are tested for null because they may not
// have been created when this runs.
void V9XIPTVPlayer::retranslate_ui()
{
    setWindowTitle(QStringLiteral("V9X IPTV Player"));
    if (_guide_grid)
        _guide_grid->retranslate();

    // Pairs each sidebar button with the key of its tooltip. This is where these buttons get their
    // tooltips, as setup_sidebar sets none.
    const QList<QPair<QPushButton*, const char*>> sidebar_tips = {
        {btn_live, "live_tv_tooltip"},         {btn_fav, "favorites_tooltip"},
        {btn_history, "history_tooltip"},      {btn_open, "playlist_manager_tooltip"},
        {btn_help, "shortcuts_tooltip"},       {btn_settings, "settings_tooltip"},
        {btn_guide, "guide_grid_tooltip"}};
    for (const auto& [button, key] : sidebar_tips) {
        if (button)
            button->setToolTip(_t(QString::fromLatin1(key)));
    }

    // The null test comes first, so the worker is asked about its state only when there is one.
    _channel_browser->retranslate(playlist_worker && playlist_worker_running());
    if (_vod)
        _vod->retranslate();

    if (btn_toggle_sidebar)
        btn_toggle_sidebar->setToolTip(_t(QStringLiteral("toggle_sidebar_tooltip")));

    // The label keeps no record of which message it shows, so the message is recognised by its
    // text. That text may still be in the previous language, which is why each case lists the
    // wording of all three. A new language, or a changed wording of these messages, has to be
    // added here as well, or the title stays untranslated.
    if (lbl_channel_title) {
        const QString text = lbl_channel_title->text();
        // The active index starts at 0, so the first screen is written as "1".
        const QString screen = QString::number(_screens->active_index() + 1);
        auto contains_any = [&](const QStringList& needles) {
            for (const QString& needle : needles) {
                // A substring test, since the message can have the screen number or other text
                // around it.
                if (text.contains(needle))
                    return true;
            }
            return false;
        };
        if (contains_any({QStringLiteral("Chưa phát kênh nào"), QStringLiteral("No channel playing"),
                          QStringLiteral("未播放任何频道")}))
            lbl_channel_title->setText(_t(QStringLiteral("no_channel_playing")));
        else if (contains_any({QStringLiteral("Chưa chọn kênh"), QStringLiteral("No channel selected"),
                               QStringLiteral("未选择频道"), QStringLiteral("📺")}))
            lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_no_channel")), screen));
        else if (contains_any({QStringLiteral("Đã dừng"), QStringLiteral("Stopped"), QStringLiteral("已停止")}))
            lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_stopped")), screen));
        else if (const MpvWidget* active = _screens->active_screen();
                 active != nullptr && active->status() != MpvWidget::Status::Idle)
            refresh_active_screen_display();  // "[Screen n] - {channel}" in the new language
    }

    if (btn_toggle_epg) {
        btn_toggle_epg->setToolTip(_t(QStringLiteral("toggle_epg_tooltip")));
        // The caption says what a click will do, so it has to follow the panel's present state:
        // the hide text while the panel is shown, otherwise the schedule text.
        const bool shown = _guide_panel->is_shown();
        btn_toggle_epg->setText(_t(shown ? QStringLiteral("epg_hide_btn") : QStringLiteral("epg_schedule_btn")));
    }

    if (btn_back_to_live) {
        btn_back_to_live->setText(_t(QStringLiteral("catchup_live_btn")));
        btn_back_to_live->setToolTip(_t(QStringLiteral("catchup_live_tooltip")));
    }
    // The catch-up line holds translated words, so it is composed anew. An empty result leaves the
    // label as it is.
    if (const QString catchup = _catchup_header(); !catchup.isEmpty() && lbl_epg_now)
        lbl_epg_now->setText(catchup);

    if (_screens)
        _screens->retranslate();
    if (controls_bar)
        controls_bar->overflow_button()->setToolTip(_t(QStringLiteral("bar_more_tooltip")));

    _guide_panel->retranslate();

    // The overlay is replaced instead of translated in place. deleteLater leaves the old one alive
    // until control returns to the event loop, so a call still running inside it can finish. Its
    // signal connection goes with it, hence the new connect. The new overlay stays hidden until
    // something shows it.
    if (central_widget) {
        if (hud)
            hud->deleteLater();
        hud = new ShortcutsHUD(central_widget);
        connect(hud, &ShortcutsHUD::hidden, this, [this] { _screens->redraw_videos(); });
    }
}
