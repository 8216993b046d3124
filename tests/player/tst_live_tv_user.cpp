// Live TV tried as a user tries it: the real window with real libmpv screens under Xvfb,
// driven only by real key presses and clicks (xdotool, through the X server, to whichever
// window has the focus). Play on an empty screen, recording without reopening the stream,
// the way back from picture-in-picture, a paused picture after the shortcuts overlay, the
// list that marks what plays, and the search across playlists and empty results. Where a
// case is about what is shown, it reads the X server's pixels.

#include "app/config_manager.h"
#include "app/i18n.h"
#include "ui/zap_banner.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/epg_manager.h"
#include "http_server.h"
#include "player/control_bar.h"
#include "player/mpv_widget.h"
#include "player/pip_placeholder.h"
#include "player/player_frame.h"
#include "player/player_text.h"
#include "player/screen_grid.h"
#include "player_test_util.h"
#include "stdout_capture.h"
#include "test_env.h"
#include "ui/shortcuts_hud.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

using Status = MpvWidget::Status;

namespace {

constexpr int kLong = 30000;

bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool click_at(const QPoint& global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())})
           && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

bool click_on(const QWidget* w) { return click_at(w->mapToGlobal(w->rect().center())); }

bool key(const QString& name) { return xdotool({QStringLiteral("key"), name}); }

QRect global_rect(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

QImage grab_global(const QRect& r)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ between two pictures of the same size, outside `skip` (the control
// bar, whose clock moves on).
int differing_pixels(const QImage& a, const QImage& b, const QRect& skip = QRect())
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += !skip.contains(x, y) && a.pixel(x, y) != b.pixel(x, y);
    return n;
}

int count_pixels(const QImage& image, const std::function<bool(QColor)>& pred)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += pred(image.pixelColor(x, y));
    return n;
}

bool is_record_red(QColor c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }

// Pictures for a person to look at: kept when V9X_SHOTS names a folder, and for failed checks.
void keep(const QImage& image, const QString& name)
{
    QString dir = qEnvironmentVariable("V9X_SHOTS");
    if (dir.isEmpty())
        dir = QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR", QDir::tempPath())).filePath(QStringLiteral("visual-artefacts"));
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

}  // namespace

class TestLiveTvUser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void play_starts_an_empty_screen_data();
    void play_starts_an_empty_screen();
    void recording_keeps_the_stream_running();
    void picture_in_picture_way_back_data();
    void picture_in_picture_way_back();
    void held_p_toggles_once();
    void decoder_chip_tells_the_truth();
    void idle_card_follows_the_language();
    void banner_leaves_with_fullscreen();
    void overlay_leaves_no_picture_on_paused_video();
    void list_marks_what_plays_data();
    void list_marks_what_plays();
    void search_and_empty_results();
    void screenshots_data();
    void screenshots();

private:
    // A window on a fresh program folder; `config_extra` is merged into its config.json.
    void open_window(const AppConfig& config_extra = AppConfig::object(), QSize size = QSize(1400, 800));
    MpvWidget* screen(int i = -1) const
    {
        return i < 0 ? window_->screen_grid()->active_screen() : window_->screen_grid()->frames()[i]->mpv_widget;
    }
    PlayerFrame* tile(int i) const { return window_->screen_grid()->frames()[i]; }
    const ScreenGrid::Controls& controls() const { return window_->screen_grid()->controls(); }
    QListWidget* list() const { return window_->channel_browser()->channel_list(); }
    // Clicks a row of the channel list and waits for its picture.
    void play_row(int row);
    void settle();
    bool moving(const QWidget* w);

    QTemporaryDir media_;
    testsupport::TestHttpServer server_;
    QString video_;
    QString playlist_;
    QString other_playlist_;
    QStringList urls_;
    std::unique_ptr<QTemporaryDir> program_;
    V9XIPTVPlayer* window_ = nullptr;
};

void TestLiveTvUser::initTestCase()
{
    const QString failed = playertest::start_playback_test(media_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0, "xdotool is not installed");
    QVERIFY(server_.is_listening());
    video_ = testsupport::media_file(testsupport::Media::VideoTs, 120);
    QVERIFY2(!video_.isEmpty(), qPrintable(testsupport::media_error()));
    // Three channels served at about real time, so that a recording can only grow as the
    // stream arrives and any reopening shows as a new request.
    const testsupport::Pacing pacing = testsupport::real_time_pacing(video_, 120, 1.5);
    QString m3u = QStringLiteral("#EXTM3U\n");
    const QStringList names = {QStringLiteral("Alpha News"), QStringLiteral("Beta Sports"), QStringLiteral("Gamma Movies")};
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray path = "/ch" + QByteArray::number(i + 1) + ".ts";
        testsupport::TestResponse stream;
        stream.content_type = "video/mp2t";
        stream.file_path = video_;
        stream.chunk_size = pacing.chunk_size;
        stream.chunk_delay_ms = pacing.delay_ms;
        server_.route(path, stream);
        urls_ << server_.url(QString::fromLatin1(path));
        m3u += QStringLiteral("#EXTINF:-1 group-title=\"News\",%1\n%2\n").arg(names[i], urls_.last());
    }
    playlist_ = media_.filePath(QStringLiteral("three.m3u"));
    QFile file(playlist_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m3u.toUtf8());
    file.close();
    other_playlist_ = media_.filePath(QStringLiteral("other.m3u"));
    QFile other(other_playlist_);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QStringLiteral("#EXTM3U\n#EXTINF:-1,Delta Kids\n%1\n#EXTINF:-1,Echo Music\n%2\n")
                    .arg(urls_[0], urls_[1])
                    .toUtf8());
}

void TestLiveTvUser::open_window(const AppConfig& config_extra, QSize size)
{
    program_ = std::make_unique<QTemporaryDir>();
    QVERIFY(program_->isValid());
    app::set_program_dir(program_->path());
    // The icon font beside the program, as an installed one has it: the pictures show glyphs.
    if (const QString font = testenv::icon_font(); !font.isEmpty())
        QFile::copy(font, QDir(program_->path()).filePath(QStringLiteral("fa-solid-900.ttf")));
    AppConfig config = config_manager::load_config();
    config["active_playlist_url"] = config_manager::to_std(playlist_);
    config["epg_url"] = "";
    for (auto it = config_extra.begin(); it != config_extra.end(); ++it)
        config[it.key()] = it.value();
    QVERIFY(config_manager::save_config(config));

    window_ = new V9XIPTVPlayer;
    window_->setup_desktop_integration(nullptr);
    window_->resize(size);
    window_->move(0, 0);
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, kLong);
    // Hover highlights would change what is on screen.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("1915"), QStringLiteral("1075")}));
}

void TestLiveTvUser::cleanup()
{
    if (window_) {
        window_->close();
        delete window_;
        window_ = nullptr;
    }
    i18n::CURRENT_LANG = QStringLiteral("en");
}

void TestLiveTvUser::play_row(int row)
{
    QListWidgetItem* item = list()->item(row);
    QVERIFY(item);
    list()->scrollToItem(item);
    const QRect r = list()->visualItemRect(item);
    QVERIFY(click_at(list()->viewport()->mapToGlobal(QPoint(r.left() + 60, r.center().y()))));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, urls_.at(row), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Video, kLong);
}

void TestLiveTvUser::settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(100);
    }
    QProcess sync;
    sync.start(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    sync.waitForFinished(10000);
}

bool TestLiveTvUser::moving(const QWidget* w)
{
    const QRect area = global_rect(w).adjusted(8, 8, -8, -8);
    const QImage first = grab_global(area);
    QTest::qWait(400);
    const QImage second = grab_global(area);
    return playertest::distinct_colours(second) > 20 && playertest::changed_share(first, second) > 0.01;
}

// ---- Play on a screen that has nothing to resume ----

void TestLiveTvUser::play_starts_an_empty_screen_data()
{
    QTest::addColumn<QString>("before");  // "stopped", "restarted", "chosen row"
    QTest::addColumn<QString>("press");   // "space" or "button"
    QTest::addColumn<int>("expected");    // row that plays afterwards
    QTest::newRow("stopped, space") << "stopped" << "space" << 1;
    QTest::newRow("stopped, play button") << "stopped" << "button" << 1;
    QTest::newRow("restarted, space") << "restarted" << "space" << 2;
    QTest::newRow("restarted, play button") << "restarted" << "button" << 2;
    QTest::newRow("fresh screen, chosen row") << "chosen row" << "space" << 2;
}

void TestLiveTvUser::play_starts_an_empty_screen()
{
    QFETCH(QString, before);
    QFETCH(QString, press);
    QFETCH(int, expected);

    AppConfig extra = AppConfig::object();
    if (before == QLatin1String("restarted")) {
        // The session the last close saved: screen 1 played the third channel.
        AppConfig entry = AppConfig::object();
        entry["index"] = 0;
        entry["name"] = "Gamma Movies";
        entry["url"] = config_manager::to_std(urls_[2]);
        AppConfig session = AppConfig::object();
        session["num_screens"] = 1;
        session["active_player_idx"] = 0;
        session["active_channels"] = AppConfig::array({entry});
        extra["last_session"] = session;
    }
    open_window(extra);
    if (QTest::currentTestFailed())
        return;

    if (before == QLatin1String("stopped")) {
        play_row(1);
        QVERIFY(click_on(controls().stop));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Stopped, kLong);
    } else if (before == QLatin1String("chosen row")) {
        // The keyboard moves the list's choice without playing it (the arrows belong to
        // the volume, End does not).
        list()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list()));
        QVERIFY(key(QStringLiteral("End")));
        QTRY_COMPARE_WITH_TIMEOUT(list()->currentRow(), 2, kLong);
        QCOMPARE(screen()->status(), Status::Idle);
    } else {
        QCOMPARE(screen()->status(), Status::Idle);
        QVERIFY(screen()->current_url.isEmpty());
    }

    if (press == QLatin1String("space"))
        QVERIFY(key(QStringLiteral("space")));
    else
        QVERIFY(click_on(controls().play));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, urls_.at(expected), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Video, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen()), kLong);
    // The header names the screen in the interface language.
    QVERIFY2(window_->header_title()->text().startsWith(i18n::screen_title(1, QString())),
             qPrintable(window_->header_title()->text()));
    // The list marks the channel.
    QCOMPARE(list()->currentRow(), expected);
    // Space pauses it again: it is an ordinary playing screen now.
    QVERIFY(key(QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->is_paused(), kLong);
}

// ---- Recording ----

void TestLiveTvUser::recording_keeps_the_stream_running()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    play_row(0);
    QSignalSpy times(screen()->events(), &MpvSignals::time_changed);
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().first().toDouble() > 2.0, kLong);
    const int requests = server_.request_count("/ch1.ts");
    const double before = times.last().first().toDouble();
    times.clear();

    QVERIFY(click_on(controls().record));
    QTRY_VERIFY_WITH_TIMEOUT(!screen()->recording_path.isNull(), kLong);
    const QString path = screen()->recording_path;
    QCOMPARE(QFileInfo(path).dir().dirName(), QStringLiteral("recordings"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 100 * 1024, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(times.size() > 3, kLong);
    // The stream was not opened again and its clock did not go back to 0.
    QCOMPARE(server_.request_count("/ch1.ts"), requests);
    for (const QList<QVariant>& t : std::as_const(times))
        QVERIFY2(t.first().toDouble() >= before - 0.5, qPrintable(QString::number(t.first().toDouble())));

    // The tile says so in red with the running time, above the picture; the button is red.
    QWidget* badge = tile(0)->recording_badge();
    QVERIFY(badge && badge->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(screen()->recording_elapsed() >= QStringLiteral("00:02"), kLong);
    settle();
    const QImage tile_image = grab_global(global_rect(tile(0)));
    const QRect corner(tile(0)->width() - 180, 0, 180, 60);
    const int red = count_pixels(tile_image.copy(corner), is_record_red);
    if (red < 400)
        keep(tile_image, QStringLiteral("recording-tile-failed"));
    QVERIFY2(red >= 400, qPrintable(QString::number(red)));
    QVERIFY(count_pixels(grab_global(global_rect(controls().record)), is_record_red) > 100);
    QCOMPARE(controls().record->property("recording").toString(), QStringLiteral("true"));

    // R stops it: the file stops growing, the stream plays on from where it was.
    const double at_stop = times.last().first().toDouble();
    QVERIFY(key(QStringLiteral("r")));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->recording_path.isNull(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(times.last().first().toDouble() > at_stop + 2.0, kLong);
    const qint64 size = QFileInfo(path).size();
    QTRY_VERIFY_WITH_TIMEOUT(times.last().first().toDouble() > at_stop + 3.0, kLong);
    QCOMPARE(QFileInfo(path).size(), size);
    QCOMPARE(server_.request_count("/ch1.ts"), requests);
    for (const QList<QVariant>& t : std::as_const(times))
        QVERIFY(t.first().toDouble() >= before - 0.5);
    settle();
    QCOMPARE(count_pixels(grab_global(global_rect(controls().record)), is_record_red), 0);
    QCOMPARE(playertest::probe_format(path), QStringLiteral("mpegts"));
}

// ---- Picture-in-picture ----

void TestLiveTvUser::picture_in_picture_way_back_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("P in the main window") << "main P";
    QTest::newRow("P in the floating window") << "floating P";
    QTest::newRow("Escape in the floating window") << "floating Escape";
    QTest::newRow("click on the card") << "card";
}

void TestLiveTvUser::picture_in_picture_way_back()
{
    QFETCH(QString, way);
    open_window();
    if (QTest::currentTestFailed())
        return;
    play_row(0);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), kLong);
    QWindow* main = window_->windowHandle();

    if (way == QLatin1String("held P")) {
        // One press, however long: the screen goes out once.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("p")}));
        QTest::qWait(1500);
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("p")}));
    } else {
        QVERIFY(key(QStringLiteral("p")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(tile(0)->is_pip, kLong);
    QWidget* floating = tile(0)->window();
    QVERIFY(floating != window_);
    QVERIFY(QTest::qWaitForWindowExposed(floating));
    // The floating window leaves the keyboard with the main window.
    settle();
    QCOMPARE(QGuiApplication::focusWindow(), main);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), 5000);

    // Its cell shows a card that says where the picture went, and nothing else.
    PipPlaceholder* card = window_->screen_grid()->pip_placeholder(0);
    QVERIFY(card && card->isVisible());
    settle();
    const QImage first = grab_global(global_rect(card));
    QTest::qWait(500);
    const QImage second = grab_global(global_rect(card));
    const QRect bar(card->mapFromGlobal(window_->control_bar()->mapToGlobal(QPoint(0, 0))), window_->control_bar()->size());
    QCOMPARE(differing_pixels(first, second, bar), 0);
    const QRgb background = PlayerFrame::background_colour().rgb();
    int foreign = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (!card->card_rect().contains(x, y) && !bar.contains(x, y) && first.pixel(x, y) != background)
                ++foreign;
    if (foreign != 0)
        keep(first, QStringLiteral("pip-card-failed"));
    QCOMPARE(foreign, 0);
    QVERIFY(playertest::distinct_colours(first.copy(card->card_rect())) > 3);

    if (way == QLatin1String("main P") || way == QLatin1String("held P")) {
        QVERIFY(key(QStringLiteral("p")));
    } else if (way == QLatin1String("card")) {
        QVERIFY(click_on(card));
    } else {
        // The user clicks into the floating window first; the key goes to it then.
        QVERIFY(click_on(floating));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), floating->windowHandle(), kLong);
        QVERIFY(key(way.endsWith(QLatin1String("Escape")) ? QStringLiteral("Escape") : QStringLiteral("p")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!tile(0)->is_pip, kLong);
    QCOMPARE(tile(0)->window(), window_);
    QTRY_VERIFY_WITH_TIMEOUT(!floating->isVisible(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), 5000);
    QVERIFY(!card->isVisible());
    // It stays home: nothing sends it out again by itself.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QTest::qWait(250);
        QVERIFY(!tile(0)->is_pip);
        QVERIFY(!floating->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), 5000);
}

// Counts the presses of one key that the X server's auto-repeat made, and its releases by
// the user, as the application receives them. A press goes to the shortcuts as an override
// question first and to the focus window and widget after: each X event counts once, by its
// time stamp.
class KeyRepeatCounter : public QObject {
public:
    explicit KeyRepeatCounter(int key) : key_(key) { qApp->installEventFilter(this); }
    ~KeyRepeatCounter() override { qApp->removeEventFilter(this); }
    int repeats() const { return int(repeats_.size()); }
    int releases() const { return int(releases_.size()); }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != key_)
            return false;
        if (type != QEvent::KeyRelease && key->isAutoRepeat())
            repeats_.insert(key->timestamp());
        else if (type == QEvent::KeyRelease && !key->isAutoRepeat())
            releases_.insert(key->timestamp());
        return false;
    }

private:
    int key_;
    QSet<quint64> repeats_;
    QSet<quint64> releases_;
};

// P held down for several of the X server's repeats: the screen goes out once and stays
// out (each repeat used to send it back and forth).
void TestLiveTvUser::held_p_toggles_once()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    play_row(0);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), kLong);
    StdoutCapture out;
    KeyRepeatCounter counter(Qt::Key_P);
    QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("p")}));
    // The key stays down until the server has repeated it several times.
    const bool repeated = QTest::qWaitFor([&] { return counter.repeats() >= 5; }, kLong);
    QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("p")}));
    QVERIFY2(repeated, qPrintable(QStringLiteral("%1 repeats").arg(counter.repeats())));
    QTRY_VERIFY_WITH_TIMEOUT(counter.releases() >= 1, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(tile(0)->is_pip, kLong);
    // Everything the key sent has been handled: one way out, none back.
    settle();
    const QStringList lines = out.lines();
    QCOMPARE(lines.count(QStringLiteral("[*] Entered PiP mode")), 1);
    QCOMPARE(lines.count(QStringLiteral("[*] Exited PiP mode")), 0);
    QVERIFY(tile(0)->is_pip);
    QVERIFY(key(QStringLiteral("p")));
    QTRY_VERIFY_WITH_TIMEOUT(!tile(0)->is_pip, kLong);
}

// ---- The decoder chip ----

// Hardware decoding allowed on a machine without a GPU: libmpv decodes in software, and the
// bar says so, as the statistics do; the tooltip tells the setting.
void TestLiveTvUser::decoder_chip_tells_the_truth()
{
    AppConfig extra = AppConfig::object();
    extra["hwdec_enabled"] = true;
    open_window(extra);
    if (QTest::currentTestFailed())
        return;
    QPushButton* chip = controls().hwdec;
    play_row(0);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), kLong);
    QVariant requested = screen(0)->read_property("hwdec"), current;
    QCOMPARE(requested.toString(), QStringLiteral("auto"));
    // libmpv has settled on a decoder for the picture that moves.
    QTRY_VERIFY_WITH_TIMEOUT((current = screen(0)->read_property("hwdec-current")).isValid(), kLong);
    QCOMPARE(current.toString(), QStringLiteral("no"));
    QTRY_COMPARE_WITH_TIMEOUT(chip->text(), i18n::_t(QStringLiteral("hw_off")), kLong);
    QVERIFY(!chip->isChecked());
    QCOMPARE(screen(0)->hardware_decoder(), QString());
    QCOMPARE(chip->toolTip(), i18n::_t(QStringLiteral("hw_allowed_tooltip")));
    // The statistics name the same decoder.
    player::StatsReadings readings;
    readings.hwdec_current = current;
    readings.hwdec_requested = requested;
    QVERIFY(player::stats_text(readings, QString()).contains(QStringLiteral("Software")));

    // A click turns the setting off for the screen; the chip still tells the truth.
    QVERIFY(chip->isVisible());
    QVERIFY(click_on(chip));
    QTRY_COMPARE_WITH_TIMEOUT(chip->toolTip(), i18n::_t(QStringLiteral("hw_refused_tooltip")), kLong);
    QCOMPARE(screen(0)->read_property("hwdec").toString(), QStringLiteral("no"));
    QCOMPARE(chip->text(), i18n::_t(QStringLiteral("hw_off")));
    QVERIFY(!chip->isChecked());
    QVERIFY(click_on(chip));
    QTRY_COMPARE_WITH_TIMEOUT(chip->toolTip(), i18n::_t(QStringLiteral("hw_allowed_tooltip")), kLong);
    QVERIFY(!chip->isChecked());
}

// ---- Texts painted on the tiles ----

// A screen's idle card is painted in the interface language: another language chosen in
// the settings paints it again at once, without waiting for something to cover it.
void TestLiveTvUser::idle_card_follows_the_language()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    i18n::CURRENT_LANG = QStringLiteral("en");
    window_->retranslate_ui();
    settle();
    // The card alone: the bar's texts change too.
    const QRect area(tile(0)->mapToGlobal(tile(0)->card_rect().topLeft()), tile(0)->card_rect().size());
    const QImage english = grab_global(area);
    QCOMPARE(differing_pixels(english, grab_global(area)), 0);
    i18n::CURRENT_LANG = QStringLiteral("cn");
    window_->retranslate_ui();
    QTRY_VERIFY_WITH_TIMEOUT(differing_pixels(english, grab_global(area)) > 50, kLong);
    // And back: the same picture as before.
    i18n::CURRENT_LANG = QStringLiteral("en");
    window_->retranslate_ui();
    QTRY_COMPARE_WITH_TIMEOUT(differing_pixels(english, grab_global(area)), 0, kLong);
}

// The channel banner shown in fullscreen goes when the window leaves it: left where it was,
// it covered the channel list and the header.
void TestLiveTvUser::banner_leaves_with_fullscreen()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    play_row(0);
    QVERIFY(click_on(tile(0)));
    QVERIFY(key(QStringLiteral("f")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->isFullScreen(), kLong);
    QVERIFY(key(QStringLiteral("o")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->zap_banner() && window_->zap_banner()->isVisible(), kLong);
    QVERIFY(key(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isFullScreen() && window_->channel_panel_frame()->isVisible(), kLong);
    QWidget* banner = window_->zap_banner();
    const QRect shown(banner->mapTo(window_, QPoint(0, 0)), banner->size());
    const QRect player(tile(0)->mapTo(window_, QPoint(0, 0)), tile(0)->size());
    QVERIFY2(!banner->isVisible() || player.contains(shown),
             qPrintable(QStringLiteral("banner at %1,%2").arg(shown.x()).arg(shown.y())));
}

// ---- The shortcuts overlay over a paused picture ----

void TestLiveTvUser::overlay_leaves_no_picture_on_paused_video()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    play_row(0);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), kLong);
    // The channel's banner goes by itself after a few seconds; it is no overlay trace.
    QTRY_VERIFY_WITH_TIMEOUT(window_->zap_banner() == nullptr || !window_->zap_banner()->isVisible(), kLong);
    QVERIFY(click_on(tile(0)));
    QVERIFY(key(QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->is_paused(), kLong);
    settle();
    const QRect area = global_rect(screen(0));
    const QRect bar(screen(0)->mapFromGlobal(window_->control_bar()->mapToGlobal(QPoint(0, 0))),
                    window_->control_bar()->size());
    QImage paused;
    // The paused picture, once it holds still.
    QVERIFY(QTest::qWaitFor([&] {
        paused = grab_global(area);
        QTest::qWait(300);
        return differing_pixels(paused, grab_global(area), bar) == 0;
    }, kLong));

    QVERIFY(key(QStringLiteral("h")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->shortcuts_hud()->isVisible(), kLong);
    settle();
    const QImage covered = grab_global(area);
    QVERIFY(differing_pixels(paused, covered, bar) > 0);
    QVERIFY(key(QStringLiteral("h")));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->shortcuts_hud()->isVisible(), kLong);
    // The picture comes back whole: no trace of the overlay inside the tile.
    QImage after;
    const bool whole = QTest::qWaitFor([&] {
        after = grab_global(area);
        return differing_pixels(paused, after, bar) == 0;
    }, 5000);
    if (!whole) {
        keep(paused, QStringLiteral("overlay-paused-before"));
        keep(after, QStringLiteral("overlay-paused-after"));
    }
    QVERIFY2(whole, qPrintable(QString::number(differing_pixels(paused, after, bar))));
    QVERIFY(screen(0)->is_paused());
}

// ---- The list marks what the active screen plays ----

void TestLiveTvUser::list_marks_what_plays_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Backspace") << "backspace";
    QTest::newRow("another screen") << "screen";
    QTest::newRow("Enter in the guide grid") << "grid";
}

void TestLiveTvUser::list_marks_what_plays()
{
    QFETCH(QString, how);
    open_window();
    if (QTest::currentTestFailed())
        return;
    if (how == QLatin1String("backspace")) {
        play_row(2);
        play_row(0);
        QCOMPARE(list()->currentRow(), 0);
        QVERIFY(click_on(tile(0)));
        QVERIFY(key(QStringLiteral("BackSpace")));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, urls_[2], kLong);
        QTRY_COMPARE_WITH_TIMEOUT(list()->currentRow(), 2, kLong);
    } else if (how == QLatin1String("screen")) {
        controls().view->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(tile(1)->isVisible(), kLong);
        play_row(1);
        QCOMPARE(list()->currentRow(), 1);
        // The second screen plays nothing: no row is marked.
        QVERIFY(click_on(tile(1)));
        QTRY_COMPARE_WITH_TIMEOUT(window_->screen_grid()->active_index(), 1, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(list()->selectedItems().isEmpty(), kLong);
        play_row(2);
        QCOMPARE(list()->currentRow(), 2);
        QVERIFY(click_on(tile(0)));
        QTRY_COMPARE_WITH_TIMEOUT(list()->currentRow(), 1, kLong);
        QCOMPARE(list()->selectedItems().size(), 1);
        QCOMPARE(list()->selectedItems().first(), list()->item(1));
    } else {
        play_row(0);
        QVERIFY(key(QStringLiteral("g")));
        QTRY_VERIFY_WITH_TIMEOUT(window_->guide_grid_open(), kLong);
        QVERIFY(key(QStringLiteral("Down")));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(screen()->current_url != urls_[0], kLong);
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!window_->guide_grid_open(), kLong);
        const int row = int(urls_.indexOf(screen()->current_url));
        QVERIFY(row > 0);
        QTRY_COMPARE_WITH_TIMEOUT(list()->currentRow(), row, kLong);
    }
    QCOMPARE(list()->selectedItems().size(), 1);
}

// ---- Search, playlists and empty results ----

void TestLiveTvUser::search_and_empty_results()
{
    open_window();
    if (QTest::currentTestFailed())
        return;
    QLineEdit* search = window_->channel_browser()->search_bar();
    QVERIFY(click_on(search));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(search), kLong);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("zzq")}));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 0, kLong);
    // An empty result says so, with the search in it, and offers to clear it.
    QWidget* note = window_->channel_browser()->empty_note();
    QTRY_VERIFY_WITH_TIMEOUT(note && note->isVisible(), kLong);
    QLabel* text = note->findChild<QLabel*>();
    QCOMPARE(text->text(), QStringLiteral("No channels match \"zzq\""));
    auto* clear = note->findChild<QPushButton*>();
    QVERIFY(clear && clear->isVisible());
    settle();
    const QImage shown = grab_global(global_rect(text));
    QVERIFY(playertest::distinct_colours(shown) > 2);
    QVERIFY(click_on(clear));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, kLong);
    QVERIFY(search->text().isEmpty());
    QVERIFY(!note->isVisible());

    // A search typed for one playlist does not hide the next one's channels.
    QVERIFY(click_on(search));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("beta")}));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 1, kLong);
    AppConfig config = config_manager::load_config();
    config["active_playlist_url"] = config_manager::to_std(other_playlist_);
    QVERIFY(config_manager::save_config(config));
    window_->on_active_playlist_changed();
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 2, kLong);
    QVERIFY(search->text().isEmpty());
    QVERIFY(!note->isVisible());
}

// ---- Pictures of every state, in every language and at both sizes ----

void TestLiveTvUser::screenshots_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QSize>("size");
    for (const char* lang : {"vi", "en", "cn"})
        for (const QSize& size : {QSize(1400, 800), QSize(1920, 1080)})
            QTest::addRow("%s %dx%d", lang, size.width(), size.height()) << QString::fromLatin1(lang) << size;
}

void TestLiveTvUser::screenshots()
{
    if (qEnvironmentVariableIsEmpty("V9X_SHOTS"))
        QSKIP("set V9X_SHOTS to a folder to take the pictures");
    QFETCH(QString, lang);
    QFETCH(QSize, size);
    AppConfig extra = AppConfig::object();
    extra["language"] = config_manager::to_std(lang);
    open_window(extra, size);
    if (QTest::currentTestFailed())
        return;
    i18n::CURRENT_LANG = lang;
    window_->retranslate_ui();
    const QString tag = QStringLiteral("%1-%2").arg(lang).arg(size.width());
    const auto shot = [&](const QString& name) {
        settle();
        keep(grab_global(global_rect(window_)), tag + QLatin1Char('-') + name);
    };

    // A guide for the three channels (by their names): the rows show what is on.
    QVERIFY(epg_manager::init_db());
    const QString cache = QDir(program_->path()).filePath(QStringLiteral("epg_cache"));
    QVERIFY(QDir().mkpath(cache));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto stamp = [](const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(" +0000"); };
    QString xml = QStringLiteral("<tv>");
    const QStringList names = {QStringLiteral("Alpha News"), QStringLiteral("Beta Sports"), QStringLiteral("Gamma Movies")};
    const QStringList shows = {QStringLiteral("Morning Report"), QStringLiteral("Live Football: Final"),
                               QStringLiteral("The Long Feature Film With A Title Too Long For Its Row")};
    for (int i = 0; i < names.size(); ++i) {
        xml += QStringLiteral("<channel id=\"c%1\"><display-name>%2</display-name></channel>").arg(i).arg(names[i]);
        xml += QStringLiteral("<programme start=\"%1\" stop=\"%2\" channel=\"c%3\"><title>%4</title></programme>")
                   .arg(stamp(now.addSecs(-1200)), stamp(now.addSecs(1800)))
                   .arg(i)
                   .arg(shows[i]);
        xml += QStringLiteral("<programme start=\"%1\" stop=\"%2\" channel=\"c%3\"><title>Next %4</title></programme>")
                   .arg(stamp(now.addSecs(1800)), stamp(now.addSecs(5400)))
                   .arg(i)
                   .arg(i);
    }
    xml += QStringLiteral("</tv>");
    QFile guide_file(QDir(cache).filePath(QStringLiteral("cache_0.xml")));
    QVERIFY(guide_file.open(QIODevice::WriteOnly));
    guide_file.write(xml.toUtf8());
    guide_file.close();
    QVERIFY(epg_manager::load_epg_cache());
    window_->filter_channels();
    QTRY_VERIFY_WITH_TIMEOUT(list()->count() == 3 && list()->itemWidget(list()->item(0))
                                 && list()->itemWidget(list()->item(0))->accessibleDescription() == shows[0],
                             kLong);
    shot(QStringLiteral("0-programme-lines"));

    // Stopped, then Play brings the channel back.
    play_row(1);
    QVERIFY(click_on(controls().stop));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Stopped, kLong);
    shot(QStringLiteral("1-stopped"));
    QVERIFY(click_on(controls().play));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Video, kLong);
    shot(QStringLiteral("2-played-again"));

    // Recording.
    QVERIFY(key(QStringLiteral("r")));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->recording_elapsed() >= QStringLiteral("00:02"), kLong);
    shot(QStringLiteral("3-recording"));
    QVERIFY(key(QStringLiteral("r")));
    QTRY_VERIFY_WITH_TIMEOUT(screen()->recording_path.isNull(), kLong);

    // Picture-in-picture: the main window and the floating one.
    QVERIFY(key(QStringLiteral("p")));
    QTRY_VERIFY_WITH_TIMEOUT(tile(0)->is_pip, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen(0)), kLong);
    settle();
    keep(grab_global(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size())), tag + QStringLiteral("-4-pip-desktop"));
    QVERIFY(key(QStringLiteral("p")));
    QTRY_VERIFY_WITH_TIMEOUT(!tile(0)->is_pip, kLong);

    // Paused, overlay open, overlay closed.
    QVERIFY(click_on(tile(0)));
    QVERIFY(key(QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(screen(0)->is_paused(), kLong);
    QVERIFY(key(QStringLiteral("h")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->shortcuts_hud()->isVisible(), kLong);
    shot(QStringLiteral("5-overlay"));
    QVERIFY(key(QStringLiteral("h")));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->shortcuts_hud()->isVisible(), kLong);
    QTest::qWait(500);
    shot(QStringLiteral("6-overlay-closed-paused"));

    // Two screens: the list marks what the active one plays.
    controls().view->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(tile(1)->isVisible(), kLong);
    QVERIFY(click_on(tile(1)));
    QTRY_COMPARE_WITH_TIMEOUT(window_->screen_grid()->active_index(), 1, kLong);
    play_row(2);
    shot(QStringLiteral("7-second-screen-marked"));
    QVERIFY(click_on(tile(0)));
    QTRY_COMPARE_WITH_TIMEOUT(list()->currentRow(), 1, kLong);
    shot(QStringLiteral("8-first-screen-marked"));

    // An empty search result.
    QVERIFY(click_on(window_->channel_browser()->search_bar()));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("zzq")}));
    QTRY_VERIFY_WITH_TIMEOUT(window_->channel_browser()->empty_note() && window_->channel_browser()->empty_note()->isVisible(),
                             kLong);
    shot(QStringLiteral("9-no-match"));

    // Fullscreen: zapping shows the channel's banner.
    QVERIFY(click_on(window_->channel_browser()->empty_note()->findChild<QPushButton*>()));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, kLong);
    QVERIFY(click_on(tile(0)));
    QVERIFY(key(QStringLiteral("f")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->isFullScreen(), kLong);
    QVERIFY(key(QStringLiteral("Next")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->zap_banner() && window_->zap_banner()->isVisible(), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), Status::Video, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(moving(screen()), kLong);
    settle();
    keep(grab_global(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size())), tag + QStringLiteral("-10-fullscreen-banner"));
    QVERIFY(key(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->isFullScreen(), kLong);

    // A channel check under way: a channel that does not answer holds it for a while.
    server_.stall("/stall.ts");
    ChannelList four = window_->channel_browser()->channels();
    ChannelRecord stalled;
    stalled.name = QStringLiteral("Delta Silent");
    stalled.url = server_.url(QStringLiteral("/stall.ts"));
    four.insert(1, stalled);
    window_->on_playlist_loaded(four, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 4, kLong);
    window_->channel_browser()->start_channel_checker();
    QLabel* progress = window_->channel_browser()->check_progress_label();
    const QString checking = i18n::_t(QStringLiteral("check_progress")).section(QStringLiteral("{}"), 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible() && progress->text().startsWith(checking), kLong);
    shot(QStringLiteral("11-check-progress"));
}

QTEST_MAIN(TestLiveTvUser)
#include "tst_live_tv_user.moc"
