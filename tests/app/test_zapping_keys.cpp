// The zapping keys pressed for real: xdotool types into the window under Xvfb while the
// focus is on the channel list, on the playing video or in the search field.
#include "app/config_manager.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "player_test_util.h"

#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

constexpr int kLong = 30000;

// Real key presses and clicks through the X server (XTEST), to whatever window has the focus.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestZappingKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void keys_move_the_active_screen_data();
    void keys_move_the_active_screen();

private:
    MpvWidget* screen() const { return window_->screen_grid()->active_screen(); }
    QListWidget* list() const { return window_->channel_browser()->channel_list(); }
    void play(int row);

    QTemporaryDir media_;
    QString playlist_;
    QStringList urls_;
    std::unique_ptr<QTemporaryDir> program_;
    V9XIPTVPlayer* window_ = nullptr;
};

void TestZappingKeys::initTestCase()
{
    QString video;
    const QString failed = playertest::start_playback_test(media_, &video);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0, "xdotool is not installed");
    // Three channels with addresses of their own, all playing the same test video.
    QString m3u = QStringLiteral("#EXTM3U\n");
    const QStringList names = {QStringLiteral("Alpha News"), QStringLiteral("Beta News"), QStringLiteral("Gamma News")};
    for (const QString& name : names) {
        const QString copy = media_.filePath(name.section(QLatin1Char(' '), 0, 0) + QStringLiteral(".ts"));
        QVERIFY(QFile::copy(video, copy));
        urls_ << copy;
        m3u += QStringLiteral("#EXTINF:-1,%1\n%2\n").arg(name, copy);
    }
    playlist_ = media_.filePath(QStringLiteral("three.m3u"));
    QFile file(playlist_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m3u.toUtf8());
}

void TestZappingKeys::init()
{
    // A program folder per case: the watch history starts empty each time.
    program_ = std::make_unique<QTemporaryDir>();
    QVERIFY(program_->isValid());
    app::set_program_dir(program_->path());
    AppConfig config = config_manager::load_config();
    config["active_playlist_url"] = config_manager::to_std(playlist_);
    config["epg_url"] = "";
    QVERIFY(config_manager::save_config(config));

    window_ = new V9XIPTVPlayer;
    window_->setup_desktop_integration(nullptr);
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_));
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, kLong);
}

void TestZappingKeys::cleanup()
{
    window_->close();
    delete window_;
    window_ = nullptr;
}

void TestZappingKeys::play(int row)
{
    window_->on_channel_selected(list()->item(row));
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
    QCOMPARE(screen()->current_url, urls_.at(row));
}

void TestZappingKeys::keys_move_the_active_screen_data()
{
    QTest::addColumn<QString>("focus");        // "list", "video" (clicked) or "search"
    QTest::addColumn<QList<int>>("played");    // rows played before the key, in order
    QTest::addColumn<QString>("key");          // xdotool's key name
    QTest::addColumn<int>("expected");         // row playing afterwards

    QTest::newRow("next on the list") << "list" << QList<int>{0} << "Page_Down" << 1;
    QTest::newRow("previous on the list wraps to the last") << "list" << QList<int>{0} << "Page_Up" << 2;
    QTest::newRow("last channel on the list") << "list" << QList<int>{0, 2} << "BackSpace" << 0;
    QTest::newRow("next on the video wraps to the first") << "video" << QList<int>{2} << "Page_Down" << 0;
    QTest::newRow("previous on the video") << "video" << QList<int>{1} << "Page_Up" << 0;
    QTest::newRow("last channel on the video") << "video" << QList<int>{2, 1} << "BackSpace" << 2;
    // A text entry keeps its keys: the search text is edited, the channel stays.
    QTest::newRow("backspace in the search field") << "search" << QList<int>{0, 1} << "BackSpace" << 1;
    QTest::newRow("page down in the search field") << "search" << QList<int>{0} << "Page_Down" << 0;
}

void TestZappingKeys::keys_move_the_active_screen()
{
    QFETCH(QString, focus);
    QFETCH(QList<int>, played);
    QFETCH(QString, key);
    QFETCH(int, expected);

    for (int row : std::as_const(played))
        play(row);

    QLineEdit* search = window_->channel_browser()->search_bar();
    if (focus == QLatin1String("list")) {
        list()->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list()));
    } else if (focus == QLatin1String("search")) {
        // Every channel matches both texts, so the list stays whole while it is edited.
        search->setText(key == QLatin1String("BackSpace") ? QStringLiteral("news") : QStringLiteral("new"));
        search->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(search));
    } else {
        // A real click into the middle of the playing picture.
        QWidget* video = screen();
        const QPoint centre = video->mapToGlobal(video->rect().center());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        // The click reached the video: the screen holds the keyboard focus now.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), video, kLong);
    }

    QVERIFY(xdotool({QStringLiteral("key"), key}));
    if (focus == QLatin1String("search")) {
        // The X server delivers keys in order: once the next typed letter is in, the key
        // under test has been handled too.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("s")}));
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), QStringLiteral("news"), kLong);
        QCOMPARE(screen()->current_url, urls_.at(expected));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(screen()->current_url, urls_.at(expected), kLong);
    // The list shows the channel that now plays, and it plays.
    QCOMPARE(list()->currentRow(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(screen()->status(), MpvWidget::Status::Video, kLong);
}

QTEST_MAIN(TestZappingKeys)
#include "test_zapping_keys.moc"
