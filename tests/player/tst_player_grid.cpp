// The main window's screen grid and transport controls with four real libmpv screens in
// a real X11 window (Xvfb).

#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "app/paths.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "player_test_util.h"
#include "stdout_capture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGraphicsEffect>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::Media;

namespace {

// Upper bound in milliseconds for the QTRY waits. A wait ends as soon as its condition holds, so a
// generous limit costs time only when a case fails.
constexpr int kLong = 30000;

// The glyphs are private-use code points compared as button text, so these checks hold whether or
// not a font has a picture for them.
const QString kPlayGlyph = QString(QChar(0xF04B));
const QString kPauseGlyph = QString(QChar(0xF04C));
const QString kVolumeOff = QString(QChar(0xF6A9));  // the speaker struck through
const QString kVolumeHigh = QString(QChar(0xF028));

// Flattens a menu into a list that one QCOMPARE can check for wording, order and check marks. A
// separator becomes "--", so its place in the menu is compared too.
QStringList action_texts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

}  // namespace

using player::Track;

// The cases share one main window, built in initTestCase() and brought back to a known layout,
// mute and playback state by init(). Settings such as the volume or the aspect are not reset
// there, so a case that depends on one sets it itself. Screens are addressed by index from 0,
// while the window's header counts them from 1.
class TestPlayerGrid : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void four_screens_at_start();
    void layouts_data();
    void layouts();
    void click_selects_the_screen();
    void only_the_active_screen_is_audible();
    void mute_covers_every_screen();
    void reports_drive_the_controls();
    void slider_held_ignores_position_reports();
    void grid_reports_playback_and_volume();
    void volume_steps_clamp_data();
    void volume_steps_clamp();
    void track_menus_from_a_multi_track_stream();
    void stream_without_subtitles();
    void stop_hwdec_and_cache_settings();
    void record_and_screenshot_the_active_screen();
    void floating_frame_follows_the_left_button();
    void floating_and_returning_keeps_the_video();

private:
    const ScreenGrid::Controls& controls() const { return window_->screen_grid()->controls(); }
    MpvWidget* screen(int i) const { return window_->screen_grid()->frames()[i]->mpv_widget; }
    bool muted(int i) const { return screen(i)->is_muted(); }
    // Asks the screen afresh at each call, so it can stand inside a QTRY condition and give a new
    // answer at each poll. The call's own result is dropped; callers judge by the list.
    QList<Track> tracks(int i, Track::Kind kind) const
    {
        QList<Track> out;
        (void)screen(i)->tracks(kind, &out);
        return out;
    }
    // The id of the selected track of a kind, -1 for none.
    qint64 selected_track(int i, Track::Kind kind) const
    {
        for (const Track& t : tracks(i, kind)) {
            if (t.selected)
                return t.id;
        }
        return -1;
    }
    void play_and_wait(int i, const QString& url);

    QTemporaryDir tmp_;
    V9XIPTVPlayer* window_ = nullptr;
    QString video_;
};

// The setup returns the reason for a failure, or an empty string on success. If it fails, Qt Test
// runs none of the cases but still calls cleanupTestCase(), with window_ still null.
void TestPlayerGrid::initTestCase()
{
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    window_ = new V9XIPTVPlayer;
    window_->show();
    // The cases click on the screens and read pixels back from the display, which needs a window
    // that is really on it.
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void TestPlayerGrid::cleanupTestCase()
{
    if (window_ != nullptr) {
        // close() delivers the close event while the window object is still whole; delete alone
        // would not send one.
        window_->close();
        delete window_;
    }
}

void TestPlayerGrid::init()
{
    // Every case starts from one screen, screen 1 active, sound on, nothing playing.
    if (window_->screen_grid()->is_muted())
        window_->toggle_mute();
    // The combo box signals only a real change of index. Going through 2 makes the step to 0 a
    // change even if the last case ended at 0, and the step from four screens to one also makes
    // screen 0 active again.
    controls().view->setCurrentIndex(2);
    controls().view->setCurrentIndex(0);
    // Screen 0 stays visible through the layout change and would keep its stream, so stopping is
    // done here by hand for all four.
    for (int i = 0; i < 4; ++i)
        screen(i)->stop();
}

void TestPlayerGrid::play_and_wait(int i, const QString& url)
{
    // The spy has to exist before play(), or a load signal could be missed. A loaded file does not
    // yet mean a known duration or a drawn picture, so cases wait for those themselves. A timeout
    // here returns from this helper only: the test is marked as failed, but the calling case runs
    // on.
    QSignalSpy loaded(screen(i)->events(), &MpvSignals::file_loaded);
    screen(i)->play(url);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
}

void TestPlayerGrid::four_screens_at_start()
{
    QCOMPARE(window_->screen_grid()->frames().size(), 4);
    // init() has left one screen showing, so this also requires the three hidden screens to have
    // their libmpv instance and native video window already.
    for (int i = 0; i < 4; ++i) {
        PlayerFrame* frame = window_->screen_grid()->frames()[i];
        QCOMPARE(frame->index, i);
        QCOMPARE(frame->objectName(), QStringLiteral("PlayerFrame"));
        QVERIFY(frame->mpv_widget != nullptr);
        QVERIFY(frame->mpv_widget->has_instance());
        QCOMPARE(frame->mpv_widget->parentWidget(), frame);
        QVERIFY(frame->mpv_widget->video_window_id() != 0);
    }
    QCOMPARE(window_->screen_grid()->active_index(), 0);
    QCOMPARE(window_->screen_grid()->connected_screen(), screen(0));
}

void TestPlayerGrid::layouts_data()
{
    QTest::addColumn<int>("from_view");   // view_combo index: 0, 1, 2 = 1, 2, 4 screens
    QTest::addColumn<int>("active");      // active screen before the change
    QTest::addColumn<int>("to_view");
    QTest::addColumn<int>("expect_active");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<bool>("marked");     // the active frame carries the mark and the glow

    QTest::newRow("four to one") << 2 << 3 << 0 << 0 << QList<int>{0} << false;
    // Screen index 2 is not among the two that stay, so the selection falls back to 0. In the next
    // row index 1 is still shown and keeps the selection.
    QTest::newRow("four to two with screen 3 active") << 2 << 2 << 1 << 0 << QList<int>{0, 1} << true;
    QTest::newRow("four to two with screen 2 active") << 2 << 1 << 1 << 1 << QList<int>{0, 1} << true;
    QTest::newRow("two to four keeps screen 2") << 1 << 1 << 2 << 1 << QList<int>{0, 1, 2, 3} << true;
    QTest::newRow("one screen is never marked") << 1 << 0 << 0 << 0 << QList<int>{0} << false;
}

void TestPlayerGrid::layouts()
{
    QFETCH(int, from_view);
    QFETCH(int, active);
    QFETCH(int, to_view);
    QFETCH(int, expect_active);
    QFETCH(QList<int>, shown);
    QFETCH(bool, marked);

    controls().view->setCurrentIndex(from_view);
    window_->select_active_screen(active);
    // The visible screens are given a stream so that the later check for stopped screens has
    // something to find on those that the new layout hides.
    for (int i = 0; i < 4; ++i) {
        if (window_->screen_grid()->frames()[i]->isVisible())
            screen(i)->play(video_);
    }
    controls().view->setCurrentIndex(to_view);

    QCOMPARE(window_->screen_grid()->active_index(), expect_active);
    // The active index and the connected screen are separate values and must still agree after the
    // layout has changed the selection.
    QCOMPARE(window_->screen_grid()->connected_screen(), screen(expect_active));
    QGridLayout* grid = qobject_cast<QGridLayout*>(window_->screen_area()->layout());
    QCOMPARE(grid->contentsMargins(), QMargins(4, 4, 4, 4));
    QCOMPARE(grid->spacing(), 4);
    for (int i = 0; i < 4; ++i) {
        PlayerFrame* frame = window_->screen_grid()->frames()[i];
        const bool visible = shown.contains(i);
        QCOMPARE(frame->isVisible(), visible);
        if (visible) {
            int row = -1, column = -1, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(frame), &row, &column, &rs, &cs);
            // Cells fill row by row in a grid two wide: index 3 gives row 1, column 1. With two
            // screens, indexes 0 and 1 sit side by side in row 0.
            QCOMPARE(row, i / 2);
            QCOMPARE(column, i % 2);
        } else {
            // Hidden screens are stopped (and stay stopped when shown again).
            QVERIFY(!screen(i)->is_playing_state);
        }
        const bool has_mark = marked && i == expect_active;
        // The tile paints the mark itself; a graphics effect cannot draw over native windows.
        QCOMPARE(frame->is_active, has_mark);
        QVERIFY(frame->graphicsEffect() == nullptr);
    }
    // The dynamic property is a string, not a bool, and is held apart from is_active, so it is
    // compared separately and as text.
    QCOMPARE(window_->screen_grid()->frames()[expect_active]->property("active").toString(),
                 marked ? QStringLiteral("true") : QStringLiteral("false"));
}

void TestPlayerGrid::click_selects_the_screen()
{
    controls().view->setCurrentIndex(2);
    StdoutCapture out;
    // The click goes to the video widget, not to the frame around it: a press on the picture
    // itself must select the screen.
    QTest::mouseClick(screen(3), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(window_->screen_grid()->active_index(), 3);
    QCOMPARE(window_->screen_grid()->frames()[3]->is_active, true);
    QCOMPARE(window_->screen_grid()->frames()[3]->property("active").toString(), QStringLiteral("true"));
    QCOMPARE(window_->screen_grid()->frames()[0]->property("active").toString(), QStringLiteral("false"));
    QVERIFY(out.lines().contains(QStringLiteral("[*] Active Screen set to: 3")));


    // All four play at once, each in its own cell.
    for (int i = 0; i < 4; ++i)
        screen(i)->play(video_);
    // More than 20 colours tells a decoded picture from a blank area. The pixels come from the
    // display because libmpv draws into a native window of its own, which a widget's own grab
    // would not contain. Polling covers the time until the first frame.
    for (int i = 0; i < 4; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(screen(i))) > 20, kLong);
}

void TestPlayerGrid::only_the_active_screen_is_audible()
{
    controls().view->setCurrentIndex(2);
    controls().volume_slider->setValue(55);
    // The slider was moved while another screen was active, so the 55 checked below has to reach
    // this one through the selection.
    window_->select_active_screen(2);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(muted(i), i != 2);
    QCOMPARE(screen(2)->volume(), 55.0);

    // While the application is muted, selecting keeps everything muted.
    window_->toggle_mute();
    // The case ends with the mute on; init() lifts it before the next one.
    window_->select_active_screen(1);
    for (int i = 0; i < 4; ++i)
        QVERIFY(muted(i));
}

void TestPlayerGrid::mute_covers_every_screen()
{
    controls().view->setCurrentIndex(2);
    window_->select_active_screen(1);
    window_->toggle_mute();
    QVERIFY(window_->screen_grid()->is_muted());
    QCOMPARE(controls().volume->text(), kVolumeOff);
    for (int i = 0; i < 4; ++i)
        QVERIFY(muted(i));
    // Lifting the mute must bring back one audible screen, not four: the inactive ones stay muted.
    window_->toggle_mute();
    QCOMPARE(controls().volume->text(), kVolumeHigh);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(muted(i), i != 1);
}

void TestPlayerGrid::reports_drive_the_controls()
{
    controls().view->setCurrentIndex(1);
    // Screen 1 is loaded, paused and given its volume while screen 0 is still active. What the
    // controls show after the selection must therefore come from the state screen 1 already had.
    play_and_wait(1, video_);
    QTRY_VERIFY_WITH_TIMEOUT(screen(1)->duration() > 29, kLong);
    screen(1)->set_pause(true);
    QTRY_VERIFY_WITH_TIMEOUT(screen(1)->is_paused(), kLong);
    (void)screen(1)->client()->set_property(player::prop::volume, 33.0);
    // The volume was set on the libmpv client, past the slider. Waiting until the widget knows it
    // keeps the selection below from showing an older value.
    QTRY_COMPARE_WITH_TIMEOUT(screen(1)->volume(), 33.0, kLong);

    // Making a paused screen active shows the play glyph and its volume at once, without
    // writing the volume back (muted, so the selection does not hand it the slider's).
    window_->toggle_mute();
    QSignalSpy slider_changes(controls().volume_slider, &QSlider::valueChanged);
    window_->select_active_screen(1);
    QCOMPARE(controls().play->text(), kPlayGlyph);
    QCOMPARE(controls().volume_slider->value(), 33);
    QCOMPARE(screen(1)->volume(), 33.0);
    QCOMPARE(controls().time_duration->text(), QStringLiteral("00:30"));
    QVERIFY(controls().progress->isEnabled());

    window_->toggle_play();
    QCOMPARE(controls().play->text(), kPauseGlyph);
    QTRY_VERIFY_WITH_TIMEOUT(controls().time_current->text() != QStringLiteral("00:00"), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(controls().progress->value() > 0, kLong);

    // A live stream: no duration.
    window_->on_player_duration_changed(0);
    // The slot was called by hand with 0 while the real clip is still playing. These checks follow
    // without a wait, since waiting would let the clip's own reports in.
    QCOMPARE(controls().time_duration->text(), QStringLiteral("Live"));
    QVERIFY(!controls().progress->isEnabled());
    QCOMPARE(controls().progress->value(), 0);
    window_->on_player_volume_changed(0);
    QCOMPARE(controls().volume->text(), kVolumeOff);
    // The slider went to 33 and then took a report of 0, yet never emitted valueChanged. A signal
    // here would pass a reported value back to the screen as if the user had moved the slider.
    QCOMPARE(slider_changes.count(), 0);
    QVERIFY(screen(1)->volume() != 0);
}

void TestPlayerGrid::grid_reports_playback_and_volume()
{
    // What a remote control reads and drives: the playing state, the volume and the mute.
    ScreenGrid* grid = window_->screen_grid();
    QSignalSpy states(grid, &ScreenGrid::playback_state_changed);
    QSignalSpy volumes(grid, &ScreenGrid::volume_changed);
    QSignalSpy stops(grid, &ScreenGrid::stopped);
    grid->set_paused(true);
    QVERIFY(!screen(0)->is_paused());  // nothing to pause yet
    play_and_wait(0, video_);
    QTRY_VERIFY_WITH_TIMEOUT(grid->is_playing(), kLong);

    // From here on nothing is polled: the screen's state, the signal and the glyph must have
    // changed by the time set_paused() returns.
    grid->set_paused(true);
    QVERIFY(screen(0)->is_paused());
    QVERIFY(!grid->is_playing());
    QCOMPARE(states.last().at(0).toBool(), false);
    QCOMPARE(grid->controls().play->text(), kPlayGlyph);
    grid->set_paused(false);
    QCOMPARE(states.last().at(0).toBool(), true);
    QCOMPARE(grid->controls().play->text(), kPauseGlyph);

    grid->set_volume(150);
    QCOMPARE(grid->volume(), 100);
    QCOMPARE(screen(0)->volume(), 100.0);
    // The signal carries the volume as clamped, 100 and not the 150 asked for, together with the
    // mute state. Muting below changes the second value and leaves the 100 alone.
    QCOMPARE(volumes.last(), (QVariantList{100, false}));
    grid->toggle_mute();
    QCOMPARE(volumes.last(), (QVariantList{100, true}));
    QVERIFY(muted(0));
    grid->toggle_mute();
    grid->set_volume(80);

    grid->stop_play();
    QCOMPARE(stops.count(), 1);
    // The signal names the stopped screen by its index from 0.
    QCOMPARE(stops.last().at(0).toInt(), 0);
    QCOMPARE(states.last().at(0).toBool(), false);
}

void TestPlayerGrid::slider_held_ignores_position_reports()
{
    play_and_wait(0, video_);
    window_->select_active_screen(0);
    QTRY_VERIFY_WITH_TIMEOUT(window_->screen_grid()->duration() > 29, kLong);
    window_->on_slider_pressed();
    // A text that no time report could produce, so any update during the hold would show.
    controls().time_current->setText(QStringLiteral("held"));
    controls().progress->setValue(900);
    window_->on_player_time_changed(3.0);
    QCOMPARE(controls().time_current->text(), QStringLiteral("held"));
    QCOMPARE(controls().progress->value(), 900);
    // Calling the slot moves the label but not the slider, which still stands at 900. The label
    // follows the value passed in, while the release below seeks to where the slider is.
    window_->on_slider_moved(500);
    QCOMPARE(controls().time_current->text(), window_->format_time(window_->screen_grid()->duration() / 2));

    // Release seeks once, to 90 % of the duration.
    window_->on_slider_released();
    QVERIFY(!window_->screen_grid()->is_user_seeking());
    // 900 of 1000 on a clip of about 30 seconds is 27 seconds. The lower bound allows for a seek
    // that lands a little early.
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->position() > 25, kLong);
}

void TestPlayerGrid::volume_steps_clamp_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("expected");
    // One step is 5: 98 + 5 = 103 is held at 100, and 3 - 5 = -2 is held at 0. The other two rows
    // show the plain step in each direction.
    QTest::newRow("up at 98") << 98 << true << 100;
    QTest::newRow("up at 50") << 50 << true << 55;
    QTest::newRow("down at 3") << 3 << false << 0;
    QTest::newRow("down at 100") << 100 << false << 95;
}

void TestPlayerGrid::volume_steps_clamp()
{
    QFETCH(int, start);
    QFETCH(bool, up);
    QFETCH(int, expected);
    controls().volume_slider->setValue(start);
    up ? window_->volume_up() : window_->volume_down();
    QCOMPARE(controls().volume_slider->value(), expected);
    // The slider's own change reaches the active screen.
    QCOMPARE(screen(window_->screen_grid()->active_index())->volume(), double(expected));
}

void TestPlayerGrid::track_menus_from_a_multi_track_stream()
{
    const QString multi = testsupport::media_file(Media::MultiTrack, 30);
    QVERIFY2(!multi.isEmpty(), qPrintable(testsupport::media_error()));
    play_and_wait(0, multi);
    // Two audio tracks and one subtitle track. The list may still be incomplete when the file
    // counts as loaded, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(tracks(0, Track::Kind::Audio).size() + tracks(0, Track::Kind::Subtitle).size() == 3, kLong);

    window_->populate_audio_tracks();
    QCOMPARE(action_texts(controls().audio_menu),
             (QStringList{QStringLiteral("✓ Track 1 (ENG) - Main"), QStringLiteral("Track 2 (VIE) - Commentary")}));
    StdoutCapture out;
    // The second entry stands for the track with id 2, since the ids in this stream count from 1.
    controls().audio_menu->actions().at(1)->trigger();
    QCOMPARE(selected_track(0, Track::Kind::Audio), 2LL);
    QVERIFY(out.lines().contains(QStringLiteral("[+] Active Screen 0 switched to Audio Track: 2")));
    // The menu is a snapshot of the track list, so it is filled again before looking for the check
    // mark in its new place.
    window_->populate_audio_tracks();
    QCOMPARE(action_texts(controls().audio_menu),
             (QStringList{QStringLiteral("Track 1 (ENG) - Main"), QStringLiteral("✓ Track 2 (VIE) - Commentary")}));

    // A subtitle has to be on first, or turning subtitles off below would change nothing.
    window_->select_subtitle_track(1);
    QTRY_VERIFY_WITH_TIMEOUT(selected_track(0, Track::Kind::Subtitle) == 1, kLong);
    window_->populate_subtitle_tracks();
    QCOMPARE(action_texts(controls().subs_menu),
             (QStringList{QStringLiteral("Turn off Subtitles"), QStringLiteral("--"),
                          QStringLiteral("✓ Subtitle 1 (ENG) - English")}));
    controls().subs_menu->actions().at(0)->trigger();
    // The track is reported as "no", the value libmpv uses for a track type that is switched off,
    // in place of a number.
    QVERIFY(out.lines().contains(QStringLiteral("[+] Active Screen 0 switched to Subtitle Track: no")));
    window_->populate_subtitle_tracks();
    QCOMPARE(controls().subs_menu->actions().at(0)->text(), QStringLiteral("✓ Turn off Subtitles"));
}

void TestPlayerGrid::stream_without_subtitles()
{
    const QString audio = testsupport::media_file(Media::AudioOnlyTs, 90);
    QVERIFY2(!audio.isEmpty(), qPrintable(testsupport::media_error()));
    play_and_wait(0, video_);
    window_->populate_subtitle_tracks();
    // Without subtitle tracks there is nothing to set apart, so the entry for turning them off
    // stands alone, marked and with no separator.
    QCOMPARE(action_texts(controls().subs_menu), QStringList{QStringLiteral("✓ Turn off Subtitles")});

    // No audio at all: one disabled entry. A stopped screen has an empty track list.
    screen(0)->stop();
    // stop() returns before libmpv has dropped its tracks; filling the menu earlier could still
    // list the old ones.
    QTRY_VERIFY_WITH_TIMEOUT(tracks(0, Track::Kind::Audio).isEmpty() && tracks(0, Track::Kind::Subtitle).isEmpty(), kLong);
    window_->populate_audio_tracks();
    QCOMPARE(action_texts(controls().audio_menu), QStringList{QStringLiteral("No audio streams")});
    QVERIFY(!controls().audio_menu->actions().at(0)->isEnabled());
}

void TestPlayerGrid::stop_hwdec_and_cache_settings()
{
    controls().view->setCurrentIndex(2);
    window_->select_active_screen(2);
    play_and_wait(2, video_);
    // The header line and the schedule are filled by hand, and the progress is awaited below, so
    // that finding them empty after the stop proves they were cleared.
    window_->header_now_playing()->setText(QStringLiteral("20:00 - 21:00 News"));
    window_->guide_panel()->schedule_list()->addItem(QStringLiteral("20:00 News"));
    QTRY_VERIFY_WITH_TIMEOUT(controls().progress->value() > 0, kLong);
    window_->stop_play();
    QVERIFY(!screen(2)->is_playing_state);
    QCOMPARE(controls().play->text(), kPlayGlyph);
    // The bar keeps no time of the stream that was stopped.
    QCOMPARE(controls().progress->value(), 0);
    QCOMPARE(controls().time_current->text(), QStringLiteral("00:00"));
    QCOMPARE(controls().time_duration->text(), QStringLiteral("Live"));
    // Screen index 2 is shown to the user as Screen 3.
    QCOMPARE(window_->header_title()->text(), QStringLiteral("[Screen 3] - Stopped"));
    QVERIFY(window_->header_now_playing()->text().isEmpty());
    QCOMPARE(window_->guide_panel()->schedule_list()->count(), 0);

    window_->on_hwdec_toggled(false);
    QCOMPARE(controls().hwdec->text(), QStringLiteral("HW: Off"));
    QCOMPARE(controls().hwdec->toolTip(), i18n::_t(QStringLiteral("hw_refused_tooltip")));
    // The switch applies to the active screen; its neighbour keeps hardware decoding.
    QVERIFY(!screen(2)->hardware_decoding());
    QVERIFY(screen(1)->hardware_decoding());
    window_->on_hwdec_toggled(true);
    // Allowed again, but no hardware decodes on this machine: the chip does not claim it.
    QCOMPARE(controls().hwdec->text(), QStringLiteral("HW: Off"));
    QCOMPARE(controls().hwdec->toolTip(), i18n::_t(QStringLiteral("hw_allowed_tooltip")));

    window_->on_aspect_changed(QStringLiteral("16:9"));
    // 16:9 is about 1.778 and is compared with a tolerance, as the value is a fraction. The -1 on
    // the next line is libmpv's value for no override.
    QVERIFY(qAbs(screen(2)->aspect_override() - 16.0 / 9.0) < 0.01);
    QCOMPARE(screen(1)->aspect_override(), -1.0);

    AppConfig config = config_manager::load_config();
    // 104857600 is 100 * 1024 * 1024, which the message prints as 100 MB. The value goes through
    // the saved configuration, and the window is then told to apply it.
    config["buffer_size_bytes"] = 104857600;
    config_manager::save_config(config);
    StdoutCapture out;
    window_->update_player_cache_settings();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(out.lines().contains(QStringLiteral("[+] Updated active screen %1 cache size to 100 MB").arg(i)));
        // Both places must follow: the cache size in the player and the screen's own copy of the
        // configuration.
        QCOMPARE(screen(i)->cache_bytes(), 104857600LL);
        QCOMPARE(config_manager::json_int(screen(i)->config, "buffer_size_bytes", 0), 104857600LL);
    }
}

void TestPlayerGrid::record_and_screenshot_the_active_screen()
{
    StdoutCapture out;
    window_->select_active_screen(0);
    // An empty address is what makes the recording refuse to start, so it is cleared here by hand.
    screen(0)->current_url.clear();
    window_->toggle_active_player_recording();
    QVERIFY(out.lines().contains(QStringLiteral("[-] No stream playing on active player to record.")));

    ChannelRecord ch;
    // The name has blanks and a plus sign, which become underscores in the file name. The stream
    // is started directly on the screen, so its address is the one thing that ties it to this
    // channel.
    ch.name = QStringLiteral("Sport 1 HD+");
    ch.url = video_;
    window_->channel_browser()->set_channels({ch});
    play_and_wait(0, video_);
    // The file has been read whole by now: its recording must not open it again either.
    QSignalSpy loaded(screen(0)->events(), &MpvSignals::file_loaded);
    window_->toggle_active_player_recording();
    const QString dir = tmp_.filePath(QStringLiteral("recordings"));
    QVERIFY(!screen(0)->recording_path.isNull());
    QCOMPARE(QFileInfo(screen(0)->recording_path).absolutePath(), dir);
    QVERIFY(QFileInfo(screen(0)->recording_path).fileName().startsWith(QStringLiteral("Sport_1_HD_")));
    QVERIFY(out.lines().contains(QStringLiteral("[+] Recording started: ") + screen(0)->recording_path));
    // Kept in a copy, because stopping the recording sets the member back to null and the file is
    // examined after that.
    const QString path = screen(0)->recording_path;
    // Wait for more than 100 KiB, so that the file holds enough of the stream for its codecs to be
    // probed.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 100 * 1024, kLong);
    window_->toggle_active_player_recording();
    QVERIFY(screen(0)->recording_path.isNull());
    QVERIFY(out.lines().contains(QStringLiteral("[*] Stopped recording active player.")));
    QCOMPARE(loaded.count(), 0);
    QVERIFY(playertest::probe_codecs(path).contains(QStringLiteral("h264")));

    window_->take_active_player_screenshot();
    // The folder is read right after the call, so the picture must be on disk when it returns. The
    // size check has to come before front(), which needs a list that is not empty.
    const QStringList shots = QDir(tmp_.filePath(QStringLiteral("snapshots"))).entryList({QStringLiteral("screenshot_*.png")});
    QCOMPARE(shots.size(), 1);
    QVERIFY(out.lines().contains(QStringLiteral("[+] Screenshot saved to: ")
                                 + QDir(tmp_.filePath(QStringLiteral("snapshots"))).filePath(shots.front())));

    window_->toggle_active_player_stats();
    QVERIFY(screen(0)->stats_visible);
    window_->toggle_active_player_stats();
    QVERIFY(!screen(0)->stats_visible);
}

void TestPlayerGrid::floating_frame_follows_the_left_button()
{
    PlayerFrame frame(0);
    frame.is_pip = true;
    // Without window decorations the frame's outer corner and its content corner are the same
    // point, which keeps the drag sums below exact.
    frame.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    frame.setGeometry(100, 100, 200, 120);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTRY_COMPARE(frame.frameGeometry().topLeft(), QPoint(100, 100));
    QSignalSpy clicks(&frame, &PlayerFrame::clicked);

    QTest::mousePress(&frame, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(clicks.count(), 1);
    // The drag offset is the press point less the window corner on the desktop: (110, 110) - (100,
    // 100) = (10, 10).
    QCOMPARE(*frame._drag_position, QPoint(10, 10));
    // The new corner comes from the global position: (150, 140) - (10, 10) = (140, 130). The local
    // point (40, 30) deliberately does not match it. A move event names no button of its own; the
    // held one is in the buttons argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(150, 140), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&frame, &move);
    QTRY_COMPARE(frame.pos(), QPoint(140, 130));
    QTest::mouseRelease(&frame, Qt::LeftButton, {}, QPoint(40, 30));

    // Another button starts no drag.
    frame._drag_position.reset();
    // The offset was emptied first, so that a value left by the left-button drag cannot pass for
    // one set by this press.
    QTest::mousePress(&frame, Qt::RightButton, {}, QPoint(10, 10));
    QVERIFY(!frame._drag_position);
    QMouseEvent right_move(QEvent::MouseMove, QPointF(40, 30), QPointF(300, 300), Qt::NoButton, Qt::RightButton, {});
    QApplication::sendEvent(&frame, &right_move);
    // Had the right button dragged the frame, the global point (300, 300) would have taken it far
    // from here.
    QCOMPARE(frame.pos(), QPoint(140, 130));
}

void TestPlayerGrid::floating_and_returning_keeps_the_video()
{
    window_->select_active_screen(0);
    play_and_wait(0, video_);
    PlayerFrame* frame = window_->screen_grid()->frames()[0];
    // The native id is remembered because a window that was destroyed and made again would
    // normally come back with another one. Finding the same id after both moves shows that
    // libmpv's window was never torn down.
    const WId video = screen(0)->video_window_id();
    QVERIFY(video != 0);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::has_mpv_window(video), kLong);
    QSignalSpy times(screen(0)->events(), &MpvSignals::time_changed);

    // Out of the grid into the frameless picture-in-picture window on top. The frame moves
    // into that window (a native child carries libmpv's window along); it never becomes a
    // window itself, which would destroy the native windows inside it.
    window_->toggle_pip_mode();
    QVERIFY(frame->is_pip);
    // A different top-level window above the frame shows that it has left the main window,
    // although the frame itself is still a child.
    QVERIFY(frame->window() != window_);
    QVERIFY(QTest::qWaitForWindowExposed(frame->window()));
    QVERIFY(screen(0)->has_instance());
    QCOMPARE(screen(0)->video_window_id(), video);
    QVERIFY(playertest::has_mpv_window(video));
    // Reports from before the move are dropped, so the count that follows proves that playback is
    // still advancing afterwards.
    times.clear();
    QTRY_VERIFY_WITH_TIMEOUT(times.count() > 3, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(frame)) > 20, 60000);

    // And back into its cell.
    window_->toggle_pip_mode();
    QVERIFY(!frame->is_pip);
    // The frame must be a child of the grid's own area again, not merely somewhere inside the main
    // window.
    QCOMPARE(frame->parentWidget(), window_->screen_area());
    QVERIFY(screen(0)->has_instance());
    QCOMPARE(screen(0)->video_window_id(), video);
    QVERIFY(playertest::has_mpv_window(video));
    times.clear();
    QTRY_VERIFY_WITH_TIMEOUT(times.count() > 3, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(screen(0))) > 20, kLong);
    screen(0)->stop();
}

// Makes the main() that runs the slots. Since the class with Q_OBJECT is declared in this source
// file, moc's output has to be included after it.
QTEST_MAIN(TestPlayerGrid)
#include "tst_player_grid.moc"
