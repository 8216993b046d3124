// Playback when libmpv cannot be loaded: the loader's answer, screens without an
// instance, and the main window's error text with its controls disabled.

#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/screen_grid.h"
#include "stdout_capture.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Points the loader at a libmpv file that does not exist, then checks the result at three levels:
// the loader itself, one MpvWidget, and the whole main window. Calls must be refused or have no
// effect, and the window must show an error text in place of its screens. The slots run in
// declaration order and share one temporary directory; the environment variable has to be set
// before the first load, because that answer is kept for the rest of the run.
class TestPlayerNoLibmpv : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loader_reports_the_failure();
    void screen_without_instance_ignores_commands();
    void main_window_shows_the_error_text();

private:
    // The directory starts empty and nothing here creates "missing" inside it, so the library path
    // cannot exist. It is removed together with the test object.
    QTemporaryDir tmp_;
};

void TestPlayerNoLibmpv::initTestCase()
{
    // The loader's switch for a machine without libmpv.
    qputenv("V9X_LIBMPV", tmp_.filePath(QStringLiteral("missing/libmpv.so.2")).toUtf8());
    // The window test looks for a stray "snapshots" directory under this same path.
    app::set_program_dir(tmp_.path());
    i18n::CURRENT_LANG = QStringLiteral("en");
}

void TestPlayerNoLibmpv::loader_reports_the_failure()
{
    QString error;
    QVERIFY(!player::load_libmpv(&error));
    QVERIFY2(error.contains(QStringLiteral("libmpv.so.2")), qPrintable(error));
    QVERIFY(!player::mpv_available());
    QVERIFY(!player::MPV_AVAILABLE);
    // Asking again gives the same answer, without a second attempt.
    QString again;
    QVERIFY(!player::load_libmpv(&again));
    QCOMPARE(again, error);
    QString ignored;
    QVERIFY(player::MpvClient::create(&ignored) == nullptr);
}

void TestPlayerNoLibmpv::screen_without_instance_ignores_commands()
{
    MpvWidget w;
    QVERIFY(!w.has_instance());
    // The signal object exists even without an instance, so callers can connect to it without
    // asking has_instance first.
    QVERIFY(w.events() != nullptr);
    QCOMPARE(w.max_reconnects, 3);

    // play changes nothing at all, not even the address.
    w.play(QStringLiteral("http://127.0.0.1:9/a.ts"));
    ChannelRecord record;
    record.url = QStringLiteral("http://127.0.0.1:9/b.ts");
    w.play(record);
    // isNull is stricter than isEmpty: it would also catch an assignment of an empty but non-null
    // string.
    QVERIFY(w.current_url.isNull());
    QVERIFY(!w.is_playing_state);
    QVERIFY(!w.loading_timer->isActive());

    // stop still clears the flag and both timers.
    w.is_playing_state = true;
    // The flag and the timers are set by hand, since play leaves them untouched here and stop
    // would otherwise have nothing to clear.
    w.loading_timer->start(35000);
    w.reconnect_timer->start(2000);
    w.stop();
    QVERIFY(!w.is_playing_state);
    QVERIFY(!w.loading_timer->isActive());
    QVERIFY(!w.reconnect_timer->isActive());

    // From here on everything printed is captured, and the check near the end expects no line at
    // all from these calls.
    StdoutCapture out;
    QVERIFY(!w.take_screenshot(tmp_.filePath(QStringLiteral("snapshots/x.png"))));
    QVERIFY(!w.start_recording(tmp_.filePath(QStringLiteral("recordings/x.ts")), QStringLiteral("http://x")));
    QVERIFY(w.recording_path.isNull());
    QVERIFY(!w.stop_recording(QStringLiteral("http://x")));
    w.toggle_stats();
    QVERIFY(!w.stats_visible);
    w.on_buffering_state_changed(true);
    QCOMPARE(w.buffering_count, 0);
    w.show_message(QStringLiteral("hello"));
    w.set_volume(50);
    w.toggle_pause();
    w.seek(10);
    // An address and the playing flag give reconnect_stream the look of a running stream, so the
    // count staying at 0 comes from the missing instance and not from an idle screen.
    w.current_url = QStringLiteral("http://x");
    w.is_playing_state = true;
    w.reconnect_stream();
    QCOMPARE(w.reconnect_count, 0);
    QVERIFY(out.lines().isEmpty());
    QVERIFY(!QDir(tmp_.filePath(QStringLiteral("snapshots"))).exists());
}

void TestPlayerNoLibmpv::main_window_shows_the_error_text()
{
    V9XIPTVPlayer window;
    QVERIFY(window.screen_grid()->frames().isEmpty());
    QLabel* error = nullptr;
    for (QLabel* label : window.screen_area()->findChildren<QLabel*>()) {
        if (label->text() == i18n::_t(QStringLiteral("libmpv_error")))
            error = label;
    }
    QVERIFY(error != nullptr);
    QCOMPARE(error->alignment(), Qt::AlignCenter);
    QVERIFY(error->styleSheet().contains(QStringLiteral("color: #ff3366")));
    QCOMPARE(qobject_cast<QGridLayout*>(window.screen_area()->layout())->indexOf(error), 0);

    // These controls are disabled one by one, not through their parent: seek_back stays enabled,
    // as checked below.
    const ScreenGrid::Controls& c = window.screen_grid()->controls();
    const QList<QWidget*> disabled = {c.play,  c.stop, c.volume_slider, c.aspect, c.hwdec,
                                      window.fullscreen_button(), c.audio, c.subs, c.view};
    for (QWidget* w : disabled)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(c.seek_back->isEnabled());

    // Every command is harmless without screens.
    StdoutCapture out;
    const QString title = window.header_title()->text();
    window.toggle_active_player_recording();
    window.take_active_player_screenshot();
    window.toggle_active_player_stats();
    window.toggle_play();
    window.stop_play();
    window.toggle_mute();
    window.reload_active_player();
    window.seek_forward_5s();
    window.populate_audio_tracks();
    window.populate_subtitle_tracks();
    window.update_player_cache_settings();
    window.on_multiview_changed(2);
    window.toggle_pip_mode();
    // (The playlist loader may print its own lines meanwhile.)
    for (const QString& line : out.lines()) {
        // Only words from the messages of the commands above are searched for, so unrelated output
        // cannot fail the test.
        for (const char* mine : {"record", "Screenshot", "Reloading", "Updated active screen", "seeking", "tracks"})
            QVERIFY2(!line.contains(QLatin1String(mine)), qPrintable(line));
    }
    QCOMPARE(window.header_title()->text(), title);
    QVERIFY(!window.screen_grid()->is_muted());
    QVERIFY(window.screen_grid()->controls().audio_menu->actions().isEmpty());
    QVERIFY(window.screen_grid()->controls().subs_menu->actions().isEmpty());
    QVERIFY(!QDir(tmp_.filePath(QStringLiteral("snapshots"))).exists());

    // The volume steps do not depend on libmpv.
    window.screen_grid()->controls().volume_slider->setValue(98);
    window.volume_up();
    QCOMPARE(window.screen_grid()->controls().volume_slider->value(), 100);
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestPlayerNoLibmpv)
#include "tst_player_no_libmpv.moc"
