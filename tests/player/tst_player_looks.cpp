// What the player shows, captured from a real X11 screen (Xvfb) over real video: the
// aspect choices, the symbols of the on-screen messages, and the play button while
// nothing plays.

#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "media.h"
#include "player/mpv_api.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/player_text.h"
#include "player/screen_grid.h"
#include "player_test_util.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::Media;

namespace {

constexpr int kLong = 30000;

const QString kPlayGlyph = QString(QChar(0xF04B));
const QString kPauseGlyph = QString(QChar(0xF04C));

// A code point that no font has: libass draws the font's "missing glyph" box for it.
const QString kMissingGlyph = QString::fromUcs4(U"\U0010FFFD");

// True when every pixel of the band is (nearly) black.
bool black_band(const QImage& image, int top, int height)
{
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 24 || qGreen(p) > 24 || qBlue(p) > 24)
                return false;
        }
    }
    return true;
}

int differing_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The symbol a message of the table starts with (the text up to its first blank).
QString leading_symbol(const char* key)
{
    return i18n::_t(QString::fromLatin1(key)).section(u' ', 0, 0);
}

}  // namespace

class TestPlayerLooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void aspect_choices_data();
    void aspect_choices();
    void message_symbols_have_their_own_ink_data();
    void message_symbols_have_their_own_ink();
    void play_button_while_nothing_plays();
    void widgets_keep_colour_emoji();

private:
    // Captures the screen until it stands still (the video is paused, so only a change of
    // aspect or message moves a pixel).
    QImage settled() const;

    QTemporaryDir tmp_;
    QString video_;
    std::unique_ptr<MpvWidget> screen_;
};

QImage TestPlayerLooks::settled() const
{
    // Three equal captures in a row: a capture can catch libmpv halfway through drawing.
    QImage last = playertest::grab_on_screen(screen_.get());
    int same = 0;
    const QDeadlineTimer deadline(kLong);
    while (same < 2 && !deadline.hasExpired()) {
        QTest::qWait(50);
        QImage now = playertest::grab_on_screen(screen_.get());
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    return last;
}

void TestPlayerLooks::initTestCase()
{
    const QString failed = playertest::start_playback_test(tmp_, &video_);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    // A 4:3 screen for a 16:9 video: kept proportions leave black bands above and below.
    screen_ = std::make_unique<MpvWidget>();
    screen_->resize(640, 480);
    screen_->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen_.get()));
    QVERIFY(screen_->has_instance());
    QSignalSpy loaded(screen_->events(), &MpvSignals::file_loaded);
    screen_->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(playertest::distinct_colours(playertest::grab_on_screen(screen_.get())) > 20, kLong);
    screen_->set_pause(true);
    QTRY_VERIFY_WITH_TIMEOUT(screen_->is_paused(), kLong);
}

void TestPlayerLooks::cleanupTestCase()
{
    screen_.reset();
}

void TestPlayerLooks::aspect_choices_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("bands");
    // Each row follows the one before on the same screen, so "16:9" after "Fill" also
    // shows that the proportions come back.
    QTest::newRow("auto") << QStringLiteral("Auto") << true;
    QTest::newRow("fill") << QStringLiteral("Fill") << false;
    QTest::newRow("16:9 after fill") << QStringLiteral("16:9") << true;
    QTest::newRow("4:3 fills a 4:3 screen") << QStringLiteral("4:3") << false;
    QTest::newRow("2.35:1") << QStringLiteral("2.35:1") << true;
    QTest::newRow("fill again") << QStringLiteral("Fill") << false;
    QTest::newRow("auto again") << QStringLiteral("Auto") << true;
}

void TestPlayerLooks::aspect_choices()
{
    QFETCH(QString, choice);
    QFETCH(bool, bands);
    screen_->set_aspect_ratio(player::aspect_value(choice));
    // The top and bottom 40 pixel rows: black bands, or the picture.
    const auto shows_bands = [&] {
        const QImage image = playertest::grab_on_screen(screen_.get());
        return black_band(image, 0, 40) && black_band(image, image.height() - 40, 40);
    };
    const auto shows_picture = [&] {
        const QImage image = playertest::grab_on_screen(screen_.get());
        return !black_band(image, 0, 40) && !black_band(image, image.height() - 40, 40);
    };
    if (bands)
        QTRY_VERIFY_WITH_TIMEOUT(shows_bands(), kLong);
    else
        QTRY_VERIFY_WITH_TIMEOUT(shows_picture(), kLong);
    // Still there once settled (not a frame caught in passing).
    const QImage image = settled();
    QCOMPARE(black_band(image, 0, 40), bands);
    QCOMPARE(black_band(image, image.height() - 40, 40), bands);
    if (!bands)
        QVERIFY(playertest::distinct_colours(image.copy(0, 0, image.width(), 40)) > 3);
}

void TestPlayerLooks::message_symbols_have_their_own_ink_data()
{
    QTest::addColumn<QString>("symbol");
    // Every message that the program shows over a video, by the symbol it starts with.
    for (const char* key : {"screenshot_success", "record_stopped", "reloading_stream", "copied_link_msg",
                            "lost_connection", "channel_unavailable", "timer_set_msg", "timer_cancelled",
                            "stats_title", "stats_recording"})
        QTest::newRow(key) << leading_symbol(key);
    QTest::newRow("recording time") << player::recording_osd_text(QStringLiteral("00:01")).section(u' ', 0, 0);
}

void TestPlayerLooks::message_symbols_have_their_own_ink()
{
    QFETCH(QString, symbol);
    QVERIFY(!symbol.isEmpty());
    QVERIFY2(symbol.at(0).unicode() >= 0x2000, qPrintable(symbol));
    screen_->set_aspect_ratio(player::aspect_value(QStringLiteral("Auto")));
    screen_->show_message(QString(), 1);
    const QImage no_message = settled();

    // The box that stands for a missing glyph.
    screen_->show_message(kMissingGlyph, 600000);
    QTRY_VERIFY_WITH_TIMEOUT(differing_pixels(playertest::grab_on_screen(screen_.get()), no_message) > 0, kLong);
    const QImage box = settled();

    // The symbol: drawn (ink where the screen had none), and not as that box.
    screen_->show_message(symbol, 600000);
    QTRY_VERIFY_WITH_TIMEOUT(differing_pixels(playertest::grab_on_screen(screen_.get()), box) > 0, kLong);
    const QImage drawn = settled();
    QVERIFY2(differing_pixels(drawn, no_message) > 60, qPrintable(symbol));
    QVERIFY2(differing_pixels(drawn, box) > 60, qPrintable(symbol));
}

void TestPlayerLooks::play_button_while_nothing_plays()
{
    // The icon font, as the program has it beside itself (the build directory's copy).
    const QString font = qEnvironmentVariable("V9X_TEST_BINARY_DIR") + QStringLiteral("/fa-solid-900.ttf");
    QVERIFY2(QFile::copy(font, app::program_dir() + QStringLiteral("/fa-solid-900.ttf")), qPrintable(font));
    V9XIPTVPlayer window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton* button = window.screen_grid()->controls().play;
    MpvWidget* active = window.screen_grid()->frames().at(0)->mpv_widget;
    QCOMPARE(window.screen_grid()->connected_screen(), active);
    QVERIFY(!active->is_playing_state);

    // An idle screen reports "not paused" (at its start, and after a pause is lifted):
    // nothing plays, so the button offers to play.
    QSignalSpy reports(active->events(), &MpvSignals::pause_changed);
    active->set_pause(true);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.last().at(0).toBool(), kLong);
    active->set_pause(false);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.last().at(0).toBool(), kLong);
    QCOMPARE(button->text(), kPlayGlyph);
    const QImage idle = button->grab().toImage();

    // Playing shows pause; a pause report shows play again; stopping keeps play.
    QSignalSpy loaded(active->events(), &MpvSignals::file_loaded);
    active->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, kLong);
    window.toggle_play();
    QCOMPARE(button->text(), kPlayGlyph);
    window.toggle_play();
    QCOMPARE(button->text(), kPauseGlyph);
    QVERIFY(differing_pixels(button->grab().toImage(), idle) > 0);
    window.stop_play();
    QTRY_VERIFY_WITH_TIMEOUT(window.screen_grid()->frames().at(0)->mpv_widget->client()->get(player::prop::idle_active).toBool(),
                             kLong);
    QCOMPARE(button->text(), kPlayGlyph);
    QCOMPARE(button->grab().toImage(), idle);
    window.close();
}

// The outline emoji font that the messages need stays out of the widgets, which keep the
// colour emoji (the television of the now-playing line, which the icon font lacks).
void TestPlayerLooks::widgets_keep_colour_emoji()
{
    QLabel tv(QStringLiteral("📺"));
    tv.setStyleSheet(QStringLiteral("background: #18181c; color: #ffffff; font-size: 40px;"));
    tv.resize(80, 80);
    tv.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tv));
    const QImage shot = tv.grab().toImage();
    int coloured = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            coloured += c.hsvSaturation() > 100 && c.value() > 80;
        }
    }
    QVERIFY2(coloured > 100, qPrintable(QString::number(coloured)));
}

int main(int argc, char** argv)
{
    // As the program starts: the widgets' font configuration is set before the application.
    theme::keep_colour_emoji_for_widgets();
    QApplication app(argc, argv);
    TestPlayerLooks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_player_looks.moc"
