/*
 * Supplies the look of the application: a set of shared colour values, the Qt style sheet for the
 * main window, a way to make one widget take up its rules again, and a fontconfig change that
 * keeps one font family away from Qt. The style sheet is a fixed text that reaches the widgets
 * when the player window installs it on itself, and from there Qt hands it down to the child
 * widgets. Its rules pick widgets by class, object name and dynamic property, so a widget whose
 * name or property changes later has to go through the repolish step. The fontconfig change is
 * separate and acts on process-wide state.
 */
#include "ui/theme.h"

#include "app/main_window.h"

#include <QStyle>
#include <QWidget>

#include <fontconfig/fontconfig.h>

namespace theme {

// Hands out one shared, read-only set of colours by reference, so callers pay for no copy and see
// the same object on each call. The style sheet below does not read from it: its colours are
// written out as literals, so changing a value in Palette leaves the sheet as it was, and the
// other way round.
const Palette& palette()
{
    // Built on the first call and kept until the program ends; the language guarantees that this
    // happens once even if two threads arrive together. Being const with no initialiser, it takes
    // its values from Palette itself, so a plain member added there without a default value would
    // stop this line from compiling.
    static const Palette colours;
    return colours;
}

// Makes a widget match the style sheet afresh. Qt does not look at the rules again when a dynamic
// property changes, so a selector such as QPushButton#GlassBtn[recording="true"] would otherwise
// keep its old result. Set the property or object name first and call this afterwards: with
// recording set to true, the button turns #e53935; called before the change, it would settle on
// the old look. Only the widget passed in is handled, its children are not walked, so a child
// styled through its parent's state needs a call of its own.
void repolish(QWidget* widget)
{
    // A null widget is accepted and ignored, so callers need not test for one that has not been
    // created yet.
    if (!widget)
        return;
    // The order matters: unpolish first drops what the style had set up on the widget, then polish
    // works it out again from the current name and properties. The style is asked from the widget
    // and not from the application, because a widget under a style sheet has a style that knows
    // those rules.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    // Only schedules a repaint; the new look appears when control returns to the event loop, and
    // several calls before that are merged into one paint.
    widget->update();
}

// Replaces fontconfig's current configuration with one that is loaded the usual way but rejects
// the Symbola family, so that text in widgets falls back to another font for emoji. It changes
// state of the whole process and has to run before Qt reads its fonts, since a list Qt has already
// built is not corrected here. Fonts that were added at run time to the previous current
// configuration belong to that one and are not carried over, so such additions must come after
// this call.
void keep_colour_emoji_for_widgets()
{
    // libmpv's renderer (libass) builds a fontconfig configuration of its own, where the
    // outline font stays and comes before the colour one; only the configuration that Qt
    // reads (the current one) leaves it out.
    static const char kRule[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><selectfont><rejectfont><pattern>
  <patelt name="family"><string>Symbola</string></patelt>
</pattern></rejectfont></selectfont></fontconfig>
)";
    // Reads the system's and user's configuration files but scans no fonts yet. That gap is what
    // makes the extra rule possible: it can still be added before the font set is built. The
    // returned object belongs to this function until it is released at the end.
    FcConfig* config = FcInitLoadConfig();
    // Without a configuration there is nothing to add the rule to; fontconfig's current one stays
    // in place and Symbola remains available to Qt.
    if (!config)
        return;
    // The rule must be parsed before the fonts are built, because rejected families are left out
    // while the set is being put together; added afterwards, the rule could not be relied on to
    // remove them. The && keeps that order and stops at the first failure, so a half-prepared
    // configuration does not become the current one. FcTrue lets fontconfig report a problem with
    // the rule on stderr, the only sign of it, as this function returns nothing.
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRule), FcTrue)
        && FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);  // takes its own reference
    // Gives up this function's own reference on both paths. After a successful switch the count
    // goes from 2 to 1 and the configuration lives on as the current one; after a failure it goes
    // from 1 to 0 and the memory is freed.
    FcConfigDestroy(config);
}

// Returns the complete sheet as one string whose data is laid down at compile time, so a call
// copies no text. Object names in the selectors are a contract with the code that builds the
// widgets: QFrame#SleepWarning applies only to a frame named exactly "SleepWarning", and renaming
// either side drops the styling without any error. The same holds for property names and values
// such as active, fav, running and recording.
QString main_style_sheet()
{
    // More specific selectors win, and order decides between equals. A recording GlassBtn stays
    // red under the mouse because its rule follows :hover, :pressed and :checked, which weigh the
    // same. ZapBannerNumber is written with its parent's name since QLabel#ZapBannerNumber alone,
    // with one name and one class, would lose to "QFrame#ZapBanner QLabel", with one name and two
    // classes, and its background would turn transparent. The * rule gives widgets a dark
    // background, hence the many labels set to transparent. The raw string ends at its QSS
    // delimiter, so quotes and brackets need no escaping.
    return QStringLiteral(R"QSS(
* {
    background-color: #0A0A0F;
    color: #e0e0e6;
    font-family: "Outfit", "Segoe UI", sans-serif;
    font-size: 13px;
}
QToolTip { background-color: #18181c; color: #e0e0e6; border: 1px solid rgba(255, 255, 255, 0.1); }

/* Sidebar and header */
QFrame#Sidebar { background-color: rgba(14, 14, 20, 0.95); border-right: 1px solid rgba(255, 255, 255, 0.05); }
QLabel#LogoLabel { color: #00e5ff; font-weight: 800; margin-bottom: 5px; background: transparent; }
QFrame#SidebarLine { background-color: rgba(255, 255, 255, 0.05); max-height: 1px; border: none; }
QPushButton#SidebarBtn {
    background: transparent; border: none; border-radius: 12px; color: #888896;
    font-family: "Font Awesome 6 Free"; font-weight: 900; font-size: 18px;
}
QPushButton#SidebarBtn:hover { background-color: rgba(0, 229, 255, 0.08); color: #00e5ff; }
QPushButton#SidebarBtnActive {
    background-color: rgba(0, 229, 255, 0.1); border: 1px solid rgba(0, 229, 255, 0.4); border-radius: 12px;
    color: #00e5ff; font-family: "Font Awesome 6 Free"; font-weight: 900; font-size: 18px;
}
QPushButton#HeaderToggleBtn {
    background: transparent; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px;
    color: #e0e0e6; font-size: 16px;
}
QPushButton#HeaderToggleBtn:hover { background-color: rgba(255, 255, 255, 0.05); color: #00e5ff; border-color: rgba(0, 229, 255, 0.5); }
QPushButton#HeaderEpgBtn {
    background: transparent; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px;
    color: #e0e0e6; font-size: 12px; font-weight: 500; padding-left: 12px; padding-right: 12px;
}
QPushButton#HeaderEpgBtn:hover { background-color: rgba(255, 255, 255, 0.05); color: #00e5ff; border-color: rgba(0, 229, 255, 0.5); }
QPushButton#HeaderEpgBtn[active="true"] { background-color: rgba(124, 77, 255, 0.15); border: 1px solid rgba(124, 77, 255, 0.5); color: #7c4dff; }
QFrame#HeaderBar { background-color: rgba(14, 14, 20, 0.85); border-bottom: 1px solid rgba(255, 255, 255, 0.05); }
QFrame#HeaderBar QLabel { background: transparent; }
QLabel#ChannelTitle { color: #ffffff; }

/* Channel panel, rows and guide list */
QFrame#ChannelPanel { background-color: rgba(18, 18, 26, 0.95); border-left: 1px solid rgba(255, 255, 255, 0.05); border-right: 1px solid rgba(255, 255, 255, 0.05); }
QLabel#ViewTitleLabel { color: #ffffff; font-weight: bold; margin-bottom: 2px; background: transparent; }
QLineEdit#SearchBar {
    background-color: rgba(10, 10, 15, 0.8); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 10px;
    padding: 10px 14px; color: #ffffff;
}
QLineEdit#SearchBar:focus { border: 1px solid #7c4dff; }
QComboBox#CategorySelector {
    background-color: rgba(10, 10, 15, 0.8); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 10px;
    padding: 8px 12px; color: #e0e0e6;
}
QComboBox#CategorySelector:focus { border: 1px solid #7c4dff; }
QComboBox#CategorySelector::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 25px; border: none; }
QPushButton#FilterChip {
    background-color: rgba(30, 30, 38, 0.4); border: 1px solid rgba(255, 255, 255, 0.06); border-radius: 14px;
    padding: 6px 14px; color: #888896; font-size: 11px; font-weight: 500;
}
QPushButton#FilterChip:hover { background-color: rgba(0, 229, 255, 0.08); border-color: rgba(0, 229, 255, 0.3); color: #00e5ff; }
QPushButton#FilterChipActive {
    background-color: rgba(124, 77, 255, 0.15); border: 1px solid rgba(124, 77, 255, 0.6); border-radius: 14px;
    padding: 6px 14px; color: #7c4dff; font-size: 11px; font-weight: bold;
}
QListWidget#ChannelList { background: transparent; border: none; outline: none; }
QListWidget#ChannelList::item {
    background-color: rgba(30, 30, 38, 0.4); border: 1px solid rgba(255, 255, 255, 0.03); border-radius: 10px;
    padding: 0px; margin-bottom: 8px; color: #e0e0e6;
}
QListWidget#ChannelList::item:hover { background-color: rgba(45, 45, 58, 0.7); border-color: rgba(0, 229, 255, 0.25); }
QListWidget#ChannelList::item:selected { background-color: rgba(124, 77, 255, 0.18); border: 1px solid rgba(124, 77, 255, 0.6); color: #ffffff; }
QWidget#ChannelItemWidget { background: transparent; border: none; }
QPushButton#ChannelItemFav { color: rgba(220, 220, 240, 70); font-size: 17px; background: transparent; border: none; }
QPushButton#ChannelItemFav:hover { color: rgba(220, 220, 240, 200); }
QPushButton#ChannelItemFav[fav="true"] { color: #ffd54f; }
QPushButton#ChannelItemFav[fav="true"]:hover { color: #ffe082; }
QLabel#GuideCoverageLabel { color: #00e5ff; background: transparent; font-size: 11px; font-weight: 500; }
QListWidget#EpgList { background: transparent; border: none; outline: none; color: #e0e0e6; }
QListWidget#EpgList::item {
    background-color: rgba(30, 30, 38, 0.4); border: 1px solid rgba(255, 255, 255, 0.03); border-radius: 10px;
    padding: 8px 12px; margin-bottom: 8px;
}
QListWidget#EpgList::item:disabled { background-color: transparent; border: none; padding: 10px 4px 0px 4px; margin-bottom: 2px; }

/* Films and series views */
QFrame#VodPanel { background-color: #12121a; border-left: 1px solid rgba(255, 255, 255, 0.05); border-right: 1px solid rgba(255, 255, 255, 0.05); }
QListView#VodGrid { background: transparent; border: none; outline: none; }
QStackedWidget#VodPages, QStackedWidget#VodPages > QWidget, QListView#VodGrid > QWidget { background: transparent; }
QListWidget#VodContinueList { background: transparent; border: none; outline: none; }
QListWidget#VodContinueList::item {
    background-color: rgba(0, 229, 255, 0.08); border: 1px solid rgba(0, 229, 255, 0.3); border-radius: 10px;
    padding: 6px 12px; margin-right: 8px; color: #00e5ff;
}
QLabel#VodSectionLabel { color: #888896; font-size: 11px; font-weight: bold; background: transparent; }
QLabel#VodEmptyLabel { color: #888896; font-size: 13px; background: transparent; }
QLabel#VodMeta { color: #00e5ff; font-size: 12px; background: transparent; }
QLabel#VodPlot { color: #c8c8d0; font-size: 12px; background: transparent; }
QLabel#VodWatched { color: #00e676; font-size: 12px; font-weight: bold; background: transparent; }
QLabel#VodPoster, QLabel#VodBackdrop {
    border-radius: 8px; color: rgba(255, 255, 255, 60); font-size: 40px; font-weight: bold;
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(50, 40, 80, 255), stop:1 rgba(30, 30, 50, 255));
}
QScrollArea#VodDetails, QScrollArea#VodDetails > QWidget > QWidget { background: transparent; }

/* Player area and control bar */
QFrame#PlayerPanel { background-color: #050508; }
QWidget#PlayerContainer { background-color: #030305; }
QFrame#PlayerFrame { border: none; }
QPushButton#TileRetryButton {
    background-color: rgba(0, 229, 255, 0.12); border: 1px solid rgba(0, 229, 255, 0.5); border-radius: 15px;
    color: #00e5ff; font-size: 13px; font-weight: bold; padding: 0 14px;
}
QPushButton#TileRetryButton:hover { background-color: rgba(0, 229, 255, 0.22); }
QFrame#WelcomeCard { background: transparent; }
QLabel#CheckProgress { color: #00e5ff; font-size: 12px; padding: 2px 4px; background: transparent; }
QLabel#CheckProgress[running="false"] { color: #888896; }
QFrame#SleepWarning { background-color: #1c1c26; border: 1px solid #ffb300; border-radius: 0px; }
QLabel#SleepWarningText { color: #ffd54f; font-size: 14px; font-weight: bold; background: transparent; }
QPushButton#SleepWarningKeep {
    background-color: #ffb300; color: #121214; border: none; border-radius: 6px; font-weight: bold; padding: 4px 14px;
}
QPushButton#SleepWarningKeep:hover { background-color: #ffca28; }
QFrame#ZapBanner { background-color: #15151c; border: 1px solid #2a2a36; border-radius: 0px; }
QFrame#ZapBanner QLabel { background: transparent; }
QFrame#ZapBanner QLabel#ZapBannerNumber { color: #121214; background-color: #00e5ff; border-radius: 6px; padding: 1px 8px; font-size: 15px; font-weight: bold; }
QLabel#ZapBannerName { color: #ffffff; font-size: 18px; font-weight: bold; }
QLabel#ZapBannerNow { color: #e0e0e6; font-size: 13px; }
QLabel#ZapBannerTimes { color: #888896; font-size: 12px; }
QLabel#ZapBannerNext { color: #888896; font-size: 12px; }
QProgressBar#ZapBannerProgress { background-color: #2a2a36; border: none; border-radius: 2px; }
QProgressBar#ZapBannerProgress::chunk { background-color: #00e5ff; border-radius: 2px; }
QPushButton#GuideGridStartOver {
    background-color: rgba(0, 229, 255, 0.12); border: 1px solid rgba(0, 229, 255, 0.5); border-radius: 12px;
    color: #00e5ff; font-size: 12px; font-weight: bold; padding: 4px 14px;
}
QPushButton#GuideGridStartOver:hover { background-color: rgba(0, 229, 255, 0.25); }
QLabel#WelcomeTitle { color: #e0e0e6; font-size: 18px; font-weight: bold; background: transparent; }
QLabel#WelcomeText { color: #888896; font-size: 13px; background: transparent; }
QLabel#WelcomeAdd { color: #00e5ff; font-size: 12px; font-weight: bold; letter-spacing: 1px; background: transparent; }
QPushButton#WelcomeButton {
    background-color: rgba(124, 77, 255, 0.15); border: 1px solid rgba(124, 77, 255, 0.5); border-radius: 10px;
    color: #e0e0e6; font-size: 13px; padding: 6px 12px;
}
QPushButton#WelcomeButton:hover { background-color: rgba(124, 77, 255, 0.3); color: #ffffff; }
QFrame#GlassControls QLabel { background: transparent; }
QPushButton#GlassBtnPrimary {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #7c4dff, stop:1 #00e5ff); border: none; border-radius: 18px;
    color: #121214; font-family: "Font Awesome 6 Free"; font-weight: 900; font-size: 15px;
}
QPushButton#GlassBtnPrimary:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #9575ff, stop:1 #33ecff); }
QPushButton#GlassBtnPrimary:pressed { background: #5028b4; }
QPushButton#GlassBtn {
    background-color: rgba(30, 30, 40, 0.6); border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 17px;
    color: #e2e8f0; font-family: "Font Awesome 6 Free"; font-weight: 900; font-size: 14px; padding-left: 0px; padding-right: 0px;
}
QPushButton#GlassBtn::menu-indicator { image: none; width: 0px; }
QPushButton#GlassBtn:hover { background-color: rgba(255, 255, 255, 0.12); border-color: rgba(0, 229, 255, 0.5); color: #00e5ff; }
QPushButton#GlassBtn:pressed { background-color: rgba(0, 229, 255, 0.3); }
QPushButton#GlassBtn:checked { background-color: rgba(0, 229, 255, 0.15); border-color: #00e5ff; color: #00e5ff; }
QPushButton#GlassBtn[recording="true"] { background-color: #e53935; border-color: #ff8a80; color: #ffffff; }
QLabel#ListEmptyNote { color: #a0a0b0; font-size: 13px; background: transparent; }
QPushButton#GlassChip {
    background-color: rgba(255, 255, 255, 0.06); border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 6px;
    color: rgba(180, 180, 200, 200); font-size: 10px; font-weight: bold; padding: 0px;
}
QPushButton#GlassChip:checked { background-color: rgba(0, 229, 255, 0.15); border-color: #00e5ff; color: #00e5ff; }
QPushButton#GlassChip:hover { border-color: rgba(0, 229, 255, 0.5); }
QComboBox#GlassCombo {
    background-color: rgba(255, 255, 255, 0.06); border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 8px;
    padding: 4px 8px; color: rgba(220, 220, 240, 230); font-size: 11px;
}
QComboBox#GlassCombo:hover { border-color: rgba(124, 77, 255, 0.5); }
QComboBox#GlassCombo::drop-down { width: 16px; border: none; }
QSlider#GlassVolumeSlider::groove:horizontal { height: 3px; background: rgba(255, 255, 255, 0.15); border-radius: 2px; }
QSlider#GlassVolumeSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #7c4dff, stop:1 #00e5ff); border-radius: 2px; }
QSlider#GlassVolumeSlider::handle:horizontal {
    background: #ffffff; width: 10px; height: 10px; border-radius: 5px; border: 1px solid rgba(124, 77, 255, 0.8); margin: -4px 0;
}
QSlider#GlassVolumeSlider::handle:horizontal:hover { background: #00e5ff; border-color: #00e5ff; }
QSlider#GlassProgressSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 0.12); border-radius: 2px; }
QSlider#GlassProgressSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #7c4dff, stop:1 #00e5ff); border-radius: 2px; }
QSlider#GlassProgressSlider::handle:horizontal {
    background: #ffffff; width: 10px; height: 10px; border-radius: 5px; border: 1px solid rgba(124, 77, 255, 0.8); margin: -3px 0;
}
QSlider#GlassProgressSlider::handle:horizontal:hover { background: #00e5ff; border-color: #00e5ff; width: 12px; height: 12px; border-radius: 6px; margin: -4px 0; }
QSlider::groove:horizontal { height: 4px; background: #282830; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #7c4dff; border-radius: 2px; }
QSlider::handle:horizontal { background: #ffffff; width: 12px; height: 12px; border-radius: 6px; margin: -4px 0; }
QSlider::handle:horizontal:hover { background: #00e5ff; }
QScrollBar:vertical { width: 8px; background: transparent; border: none; margin: 0px; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.1); min-height: 20px; border-radius: 4px; }
QScrollBar::handle:vertical:hover { background: rgba(124, 77, 255, 0.5); }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }

/* TV guide grid */
QFrame#GuideGridBar { background-color: #121218; border-bottom: 1px solid rgba(255, 255, 255, 0.05); }
QLabel#GuideGridTitle { color: #00e5ff; font-size: 17px; font-weight: bold; background: transparent; }
QComboBox#GuideGridDays {
    background-color: #18181c; border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px;
    padding: 5px 10px; color: #e0e0e6;
}
QComboBox#GuideGridDays:focus { border: 1px solid #7c4dff; }
QPushButton#GuideGridNowBtn {
    background-color: rgba(124, 77, 255, 0.18); border: 1px solid rgba(124, 77, 255, 0.5); border-radius: 8px;
    padding: 0px 14px; color: #e0e0e6; font-weight: bold;
}
QPushButton#GuideGridNowBtn:hover { background-color: rgba(124, 77, 255, 0.35); }
QPushButton#GuideGridCloseBtn {
    background: transparent; border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 8px; color: #888896; font-size: 15px;
}
QPushButton#GuideGridCloseBtn:hover { color: #ff3d71; border-color: rgba(255, 61, 113, 0.5); }
QFrame#GuideGridDetail { background-color: #121218; border-top: 1px solid rgba(255, 255, 255, 0.05); }
QLabel#GuideGridDetailTitle { color: #e0e0e6; font-size: 16px; font-weight: bold; background: transparent; }
QLabel#GuideGridDetailTimes { color: #00e5ff; font-size: 13px; background: transparent; }
QLabel#GuideGridDetailText { color: #b8b8c4; font-size: 13px; background: transparent; }
QLabel#GuideGridHint { color: #888896; font-size: 11px; background: transparent; }
QWidget#GuideGridPreview { background-color: #000000; }
QAbstractScrollArea#GuideGridCanvas QScrollBar:horizontal { height: 12px; background: #121218; border: none; margin: 0px; }
QAbstractScrollArea#GuideGridCanvas QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.22); min-width: 40px; border-radius: 5px; margin: 2px 0px; }
QAbstractScrollArea#GuideGridCanvas QScrollBar::handle:horizontal:hover { background: rgba(124, 77, 255, 0.6); }
QAbstractScrollArea#GuideGridCanvas QScrollBar::add-line:horizontal, QAbstractScrollArea#GuideGridCanvas QScrollBar::sub-line:horizontal { width: 0px; border: none; background: none; }
QAbstractScrollArea#GuideGridCanvas QScrollBar::add-page:horizontal, QAbstractScrollArea#GuideGridCanvas QScrollBar::sub-page:horizontal { background: none; }
)QSS");
}

}  // namespace theme

// Installs the sheet on the player window, from where it also covers its descendants, including
// ones created later and dialogs that have the window as parent. A sheet set directly on a
// descendant takes precedence over this one where both set the same property, as with the labels
// of the shortcuts overlay.
void V9XIPTVPlayer::apply_theme()
{
    // Replaces whatever sheet the window had, so rules added to it elsewhere would be lost here.
    // Qt restyles the whole widget tree on this call, which makes it far heavier than repolishing
    // a single widget.
    setStyleSheet(theme::main_style_sheet());
}
