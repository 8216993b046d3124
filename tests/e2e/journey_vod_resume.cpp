// Films and series across a restart of the real executable, driven with real X input
// against a local Xtream server: an episode watched to the end moves its series on, a film
// left after a minute and a bit is quit with the program, and a second run of the program
// resumes the film where it was left and the series with the next episode.

#include "e2e_support.h"
#include "media.h"
#include "test_env.h"
#include "vod/resume_store.h"
#include "vod_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace e2e;

namespace {

const QString kUser = QStringLiteral("reelUser7");
const QString kPassword = QStringLiteral("Cin3maPass");

// Window coordinates, measured on the 1400 x 800 window the program opens with.
constexpr QPoint kFilmsButton(35, 292);
constexpr QPoint kSeriesButton(35, 357);
// The grid's first two posters while no "continue watching" row stands above the grid.
constexpr int kPosterTop = 153;
constexpr int kFirstPosterX = 155;
constexpr int kSecondPosterX = 291;
// The details' play button, below the grid's top by the same offset.
constexpr QPoint kPlayButton(247, 235);
// The control bar's play/pause and forward buttons while a view is open.
constexpr QPoint kPauseButton(595, 757);
constexpr QPoint kForwardButton(685, 757);

bool is_placeholder(QRgb c)
{
    return qRed(c) >= 29 && qRed(c) <= 51 && qGreen(c) >= 29 && qGreen(c) <= 41 && qBlue(c) >= 49 && qBlue(c) <= 81;
}

}  // namespace

class JourneyVodResume : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<vodtest::VodFixture> fx_;
    std::unique_ptr<PlayerProcess> run_;
    QString all_out_;

    QRect win() const { return run_->geometry(); }
    QPoint at(QPoint p) const { return win().topLeft() + p; }
    QImage shot(const QString& name)
    {
        const QImage image = grab(win());
        keep_shot(image, QStringLiteral("vod-") + name);
        return image;
    }

    std::optional<vod::ResumePoint> film_point() const
    {
        vod::ResumeStore store(QDir(dir_.path()).filePath(QStringLiteral("vod.db")),
                               vod::ResumeStore::account_key(fx_->host(), kUser));
        return store.point(QStringLiteral("film"), QStringLiteral("101"));
    }

    // Starts the program and waits for its window and the account's view buttons.
    void start_run()
    {
        run_ = std::make_unique<PlayerProcess>();
        QVERIFY(run_->start(dir_.path()));
        QVERIFY2(run_->wait_window(60000) != 0, qPrintable(run_->out() + run_->err()));
    }

    // Opens a view by its sidebar button (shown once the account's playlist is known) and
    // returns how far its grid stands below where it stands without a "continue watching"
    // row; -1 when the view did not load.
    int open_view(QPoint button, const QString& loaded_line, const QString& name)
    {
        if (!wait_until([&] {
                click(at(button));
                return run_->wait_line(loaded_line, 3000) >= 0;
            }, 60000, 0))
            return -1;
        int offset = -1;
        wait_until([&] {
            const QImage image = shot(name);
            for (int y = kPosterTop - 10; y < image.height() - 200; ++y)
                if (is_placeholder(image.pixel(kFirstPosterX, y)) && is_placeholder(image.pixel(kFirstPosterX, y + 10))) {
                    offset = y - kPosterTop;
                    return true;
                }
            return false;
        }, 30000);
        return offset;
    }

    // Opens the details of the poster at `x` and waits for their play button.
    bool open_details(int x, int offset, const QString& info_action, const QString& name)
    {
        const int before = fx_->action_requests(info_action);
        click(at(QPoint(x, kPosterTop + offset + 80)));
        if (!wait_until([&] { return fx_->action_requests(info_action) > before; }, 30000))
            return false;
        // The play chip is drawn in the accent's violet once the details are filled.
        return wait_until([&] {
            const QImage image = shot(name);
            const QRect chip(kPlayButton.x() - 30, kPlayButton.y() + offset - 10, 60, 20);
            return count_pixels(image, chip, [](QRgb c) { return qBlue(c) > 180 && qRed(c) > 90 && qGreen(c) < 140; }) > 20;
        }, 30000);
    }

    void finish_run()
    {
        QVERIFY(request_close(run_->window()));
        const int code = run_->wait_exit(60000);
        all_out_ += run_->out();
        keep_text(all_out_, QStringLiteral("vod-stdout"));
        QVERIFY2(code == 0, qPrintable(QStringLiteral("exit code %1\n%2").arg(code).arg(run_->out())));
    }

    int episode_requests(const QString& id) const
    {
        int n = 0;
        for (const testsupport::RecordedRequest& r : fx_->server.requests())
            n += r.path.startsWith("/series/") && r.path.endsWith("/" + id.toUtf8() + ".ts");
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(testenv::player_exe()), "player executable not built");
        QVERIFY2(!testenv::icon_font().isEmpty(), "icon font not fetched by the set-up step");
        QVERIFY(dir_.isValid());
        const QString film = testsupport::media_file(testsupport::Media::VideoTs, 150);
        QVERIFY2(!film.isEmpty(), qPrintable(testsupport::media_error()));
        const QString episode = testsupport::media_file(testsupport::Media::VideoTs, 6);
        QVERIFY2(!episode.isEmpty(), qPrintable(testsupport::media_error()));
        fx_ = std::make_unique<vodtest::VodFixture>(kUser, kPassword, film, episode);
        QVERIFY(install_program(dir_.path()));
        const QJsonObject playlist{{QStringLiteral("name"), QStringLiteral("Reel")},
                                   {QStringLiteral("url"), fx_->playlist_url()},
                                   {QStringLiteral("is_local"), false}};
        const QJsonObject config{{QStringLiteral("playlists"), QJsonArray{playlist}},
                                 {QStringLiteral("favorites"), QJsonArray()},
                                 {QStringLiteral("history"), QJsonArray()},
                                 {QStringLiteral("active_playlist_url"), fx_->playlist_url()},
                                 {QStringLiteral("language"), QStringLiteral("en")}};
        QVERIFY(write_file(dir_.filePath(QStringLiteral("config.json")), QJsonDocument(config).toJson()));
    }

    // First run: the first episode to its end, then the film to past a minute; quit.
    void first_run_watches_and_quits()
    {
        start_run();
        const int series = open_view(kSeriesButton, QStringLiteral("[+] Loaded 1 series"), QStringLiteral("01-series"));
        QVERIFY2(series >= 0 && series < 5, qPrintable(QStringLiteral("offset %1\n%2").arg(series).arg(run_->out())));
        QVERIFY(open_details(kFirstPosterX, series, QStringLiteral("get_series_info"), QStringLiteral("02-series-details")));
        click(at(kPlayButton));
        QVERIFY2(wait_until([&] { return episode_requests(QStringLiteral("101")) > 0; }, 30000), qPrintable(run_->out()));
        // Watched to the end: the series goes on with the second episode.
        vod::ResumeStore store(QDir(dir_.path()).filePath(QStringLiteral("vod.db")),
                               vod::ResumeStore::account_key(fx_->host(), kUser));
        QVERIFY2(wait_until([&] { return store.watched(QStringLiteral("episode")).contains(QStringLiteral("101")); }, 90000),
                 qPrintable(run_->out()));
        shot(QStringLiteral("03-episode-watched"));

        const int films = open_view(kFilmsButton, QStringLiteral("[+] Loaded 3 films"), QStringLiteral("04-films"));
        QVERIFY2(films >= 0 && films < 5, qPrintable(QStringLiteral("offset %1").arg(films)));
        QVERIFY(open_details(kSecondPosterX, films, QStringLiteral("get_vod_info"), QStringLiteral("05-film-details")));
        click(at(kPlayButton));
        QImage image;
        QVERIFY2(wait_until([&] {
            image = shot(QStringLiteral("06-film-playing"));
            return looks_like_video(image, video_area(image));
        }, 60000), qPrintable(run_->out()));
        // Forward, five seconds a click, to past a minute: from there the place is kept.
        for (int i = 0; i < 14; ++i)
            click(at(kForwardButton));
        QVERIFY2(wait_until([&] {
            const auto point = film_point();
            return point && point->position > 65;
        }, 60000), qPrintable(run_->out()));
        click(at(kPauseButton));
        shot(QStringLiteral("07-film-paused"));
        finish_run();
    }

    // Second run: the film asks, resumes where it was left; the series starts its next episode.
    void second_run_resumes()
    {
        const auto left = film_point();
        QVERIFY(left);
        QVERIFY2(left->position > 60, qPrintable(QString::number(left->position)));
        start_run();
        // The film: its place in "continue watching" pushes the grid down.
        const int films = open_view(kFilmsButton, QStringLiteral("[+] Loaded 3 films"), QStringLiteral("11-films"));
        QVERIFY2(films > 20, qPrintable(QStringLiteral("offset %1\n%2").arg(films).arg(run_->out())));
        QVERIFY(open_details(kSecondPosterX, films, QStringLiteral("get_vod_info"), QStringLiteral("12-film-details")));
        click(at(kPlayButton + QPoint(0, films)));
        const quint64 question = wait_for_window(QStringLiteral("Resume?"), 30000);
        QVERIFY2(question != 0, qPrintable(run_->out()));
        keep_shot(grab(window_geometry(question)), QStringLiteral("vod-13-question"));
        focus(question);
        keys({QStringLiteral("Return")});  // the default answer: resume
        QVERIFY(wait_window_gone(question, 30000));
        // The first place written after the start is where the film was left.
        std::optional<vod::ResumePoint> now;
        QVERIFY2(wait_until([&] {
            now = film_point();
            return now && now->position != left->position;
        }, 60000, 50), qPrintable(run_->out()));
        QVERIFY2(std::abs(now->position - left->position) <= 2.0,
                 qPrintable(QStringLiteral("left at %1, resumed at %2").arg(left->position).arg(now->position)));
        QImage image;
        QVERIFY(wait_until([&] {
            image = shot(QStringLiteral("14-film-resumed"));
            return looks_like_video(image, video_area(image));
        }, 30000));

        // The series: its play button starts the episode after the one watched.
        const int series = open_view(kSeriesButton, QStringLiteral("[+] Loaded 1 series"), QStringLiteral("15-series"));
        QVERIFY2(series > 20, qPrintable(QStringLiteral("offset %1").arg(series)));
        QVERIFY(open_details(kFirstPosterX, series, QStringLiteral("get_series_info"), QStringLiteral("16-series-details")));
        QCOMPARE(episode_requests(QStringLiteral("102")), 0);
        click(at(kPlayButton + QPoint(0, series)));
        QVERIFY2(wait_until([&] { return episode_requests(QStringLiteral("102")) > 0; }, 30000), qPrintable(run_->out()));
        shot(QStringLiteral("17-next-episode"));
        finish_run();
        // Nothing the program printed shows the account.
        QVERIFY2(!all_out_.contains(kUser) && !all_out_.contains(kPassword), qPrintable(all_out_));
    }
};

QTEST_MAIN(JourneyVodResume)
#include "journey_vod_resume.moc"
