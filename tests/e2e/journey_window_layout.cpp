// The window's size, place and panel widths across a restart of the real executable, on
// the screen this test runs on (registered for a 1920 x 1080 and a 1400 x 800 screen): the
// window is resized and moved and the panels' splitter dragged with real X input, the
// program is closed as a window manager closes it, and the next start shows the same
// window with its panels in the same places. A remembered size larger than the screen
// opens fitted to the screen.

#include "e2e_support.h"
#include "test_env.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace e2e;

namespace {

// The player panel's empty background (and the splitter handle's), darker than the
// channel panel beside it (#12121a).
bool is_player_background(QRgb c)
{
    return qRed(c) < 14 && qGreen(c) < 14 && qBlue(c) < 20;
}

// The x (window coordinates) where the channel panel ends on row `y` (away from the
// handle's grip in the middle): the first column, right of the sidebar, from which on 40
// columns are the handle's and the player's background. -1 if none.
int player_left(const QImage& window, int y)
{
    for (int x = kSidebarWidth + 150; x + 40 < window.width(); ++x) {
        bool all = true;
        for (int i = 0; i < 40 && all; ++i)
            all = is_player_background(window.pixel(x + i, y));
        if (all)
            return x;
    }
    return -1;
}

// A stored geometry (QWidget::saveGeometry) with its window size replaced by `size`: the
// frame, the normal and (from format 3 on) the window's own rectangles.
QByteArray with_size(const QByteArray& stored, QSize size)
{
    QDataStream in(stored);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 full_screen = 0;
    qint32 screen_width = 0;
    QRect own;
    in >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> full_screen >> screen_width;
    if (major >= 3)
        in >> own;
    const QByteArray rest = stored.mid(int(in.device()->pos()));
    QByteArray out;
    QDataStream o(&out, QIODevice::WriteOnly);
    o.setVersion(QDataStream::Qt_4_0);
    o << magic << major << minor << QRect(frame.topLeft(), size) << QRect(normal.topLeft(), size) << screen << maximized
      << full_screen << screen_width;
    if (major >= 3)
        o << QRect(own.topLeft(), size);
    out.append(rest);
    return out;
}

}  // namespace

class JourneyWindowLayout : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<PlayerProcess> run_;
    QSize screen_;

    QRect win() const { return run_->geometry(); }

    // A picture of the whole window once two in a row agree (nothing still moving).
    QImage still_window(const QString& name)
    {
        QImage before = grab(win());
        QImage now;
        wait_until([&] {
            now = grab(win());
            const bool same = !now.isNull() && now == before;
            before = now;
            return same;
        }, 20000, 300);
        keep_shot(now, QStringLiteral("layout-%1x%2-").arg(screen_.width()).arg(screen_.height()) + name);
        return now;
    }

    void start_run()
    {
        run_ = std::make_unique<PlayerProcess>();
        QVERIFY(run_->start(dir_.path()));
        QVERIFY2(run_->wait_window(60000) != 0, qPrintable(run_->out() + run_->err()));
        // The list is loaded (and the window laid out) before anything is measured.
        QVERIFY2(run_->wait_line(QStringLiteral("[+] Loaded 3 channels from "), 60000) >= 0, qPrintable(run_->out()));
    }

    // Closes the window as a window manager's close button does; the program ends itself.
    void close_run()
    {
        QVERIFY(request_close(run_->window()));
        const int code = run_->wait_exit(60000);
        QVERIFY2(code == 0, qPrintable(QString::number(code) + run_->out() + run_->err()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        QVERIFY(install_program(dir_.path()));
        screen_ = QGuiApplication::primaryScreen()->geometry().size();
        // Three channels that are never played; no guide.
        const QString playlist = QDir(dir_.path()).filePath(QStringLiteral("three.m3u"));
        QVERIFY(write_file(playlist, "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:9/1.ts\n#EXTINF:-1,Two\n"
                                     "http://127.0.0.1:9/2.ts\n#EXTINF:-1,Three\nhttp://127.0.0.1:9/3.ts\n"));
        const QJsonObject config{{QStringLiteral("active_playlist_url"), playlist}, {QStringLiteral("epg_url"), QString()}};
        QVERIFY(write_file(QDir(dir_.path()).filePath(QStringLiteral("config.json")), QJsonDocument(config).toJson()));
    }

    void layout_comes_back_after_a_restart()
    {
        start_run();
        // A window smaller than the screen, away from its corner.
        const QSize size = screen_.width() >= 1900 ? QSize(1600, 900) : QSize(1200, 700);
        const QPoint place(screen_.width() >= 1900 ? 120 : 60, 40);
        xdotool({QStringLiteral("windowsize"), QString::number(run_->window()), QString::number(size.width()),
                 QString::number(size.height())});
        xdotool({QStringLiteral("windowmove"), QString::number(run_->window()), QString::number(place.x()),
                 QString::number(place.y())});
        QVERIFY2(wait_until([&] { return win().size() == size && win().topLeft() == place; }, 20000),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(win().x()).arg(win().y()).arg(win().width()).arg(win().height())));

        // The splitter between the channel panel and the player, dragged 150 px to the right.
        QImage shot = still_window(QStringLiteral("resized"));
        const int y = shot.height() / 3;
        const int left_before = player_left(shot, y);
        QVERIFY2(left_before > 0, "no player panel found");
        const QPoint grip = win().topLeft() + QPoint(left_before + 1, y);
        move_mouse(grip);
        QTest::qWait(150);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 10; ++step) {
            QTest::qWait(40);
            move_mouse(grip + QPoint(15 * step, 0));
        }
        QTest::qWait(150);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // The pointer leaves the handle, so that nothing is drawn hovered.
        move_mouse(win().topLeft() + QPoint(win().width() - 60, win().height() / 4));
        int left_after = -1;
        QVERIFY(wait_until([&] {
            shot = still_window(QStringLiteral("dragged"));
            left_after = player_left(shot, y);
            return std::abs(left_after - (left_before + 150)) <= 4;
        }, 20000));
        const QImage before_quit = shot;
        close_run();
        const QJsonObject stored = read_config(dir_.path()).object().value(QStringLiteral("window_layout")).toObject();
        QVERIFY2(!stored.value(QStringLiteral("geometry")).toString().isEmpty(), qPrintable(read_config(dir_.path()).toJson()));
        QCOMPARE(stored.value(QStringLiteral("panel_sizes")).toArray().size(), 3);

        // The next start: same place, same size, the player panel begins where it did.
        start_run();
        QVERIFY2(wait_until([&] { return win().size() == size && win().topLeft() == place; }, 20000),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(win().x()).arg(win().y()).arg(win().width()).arg(win().height())));
        move_mouse(win().topLeft() + QPoint(win().width() - 60, win().height() / 4));
        const QImage first = still_window(QStringLiteral("restarted"));
        QCOMPARE(player_left(first, y), left_after);
        QCOMPARE(player_left(first, first.height() * 3 / 4), player_left(before_quit, first.height() * 3 / 4));
        // Two pictures of the panels (sidebar, channel panel, splitter) are the same, and the
        // same as before the program was closed.
        const QRect panels(0, 0, left_after + 20, first.height());
        const QImage second = still_window(QStringLiteral("restarted-again"));
        QCOMPARE(first.copy(panels), second.copy(panels));
        QVERIFY2(changed_share(before_quit, first, panels) < 0.002,
                 qPrintable(QString::number(changed_share(before_quit, first, panels))));
        keep_shot(grab(QRect(QPoint(0, 0), screen_)), QStringLiteral("layout-%1x%2-screen").arg(screen_.width()).arg(screen_.height()));
        close_run();
    }

    // A size remembered from a larger screen: the window opens no larger than this screen.
    void larger_than_the_screen_is_fitted()
    {
        QJsonObject config = read_config(dir_.path()).object();
        QJsonObject layout = config.value(QStringLiteral("window_layout")).toObject();
        const QByteArray stored = QByteArray::fromBase64(layout.value(QStringLiteral("geometry")).toString().toLatin1());
        QVERIFY(!stored.isEmpty());
        const QSize huge = screen_ + QSize(600, 400);
        layout.insert(QStringLiteral("geometry"), QString::fromLatin1(with_size(stored, huge).toBase64()));
        layout.insert(QStringLiteral("panel_sizes"), QJsonArray{700, huge.width() - 700, 0});
        config.insert(QStringLiteral("window_layout"), layout);
        QVERIFY(write_file(QDir(dir_.path()).filePath(QStringLiteral("config.json")), QJsonDocument(config).toJson()));

        start_run();
        QVERIFY(wait_until([&] { return win().width() >= 1000; }, 20000));
        const QRect screen(QPoint(0, 0), screen_);
        QVERIFY2(screen.contains(win()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6").arg(win().x()).arg(win().y()).arg(win().width())
                                .arg(win().height()).arg(screen_.width()).arg(screen_.height())));
        // Fitted, not shrunk to nothing: it still fills most of the screen, and the player
        // panel is on it.
        QVERIFY(win().width() > screen_.width() * 3 / 4 && win().height() > screen_.height() * 3 / 4);
        const QImage shot = still_window(QStringLiteral("fitted"));
        const int left = player_left(shot, shot.height() / 3);
        QVERIFY2(left > 0 && left < shot.width() - 300, qPrintable(QString::number(left)));
        close_run();
    }
};

QTEST_MAIN(JourneyWindowLayout)
#include "journey_window_layout.moc"
