// Logo fetching through the real HTTP layer against a local server: one download per
// address, at most four at once, disk cache as PNG under the MD5 name, silent failures.
#include "app/paths.h"
#include "browser/channel_item_widget.h"
#include "browser/logo_manager.h"
#include "http_server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

using namespace browser;
using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// Paints a solid picture and returns it as the bytes of an image file. The pixel format has no
// alpha channel, so the same image can go out as PNG or JPEG.
QByteArray encoded(const char* format, QSize size = QSize(40, 20), QColor colour = Qt::green)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// Serves a picture of `size` in `format` under `folder`; its address.
QString serve_picture(TestHttpServer& server, const char* folder, const QByteArray& format, QSize size, QColor colour)
{
    // The size is part of the path, so a 4096 x 4096 picture under "/big/" is served at
    // "/big/4096x4096". Data rows of different sizes therefore never share a path.
    const QString url = server.url(QLatin1String(folder) + QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    // The server routes by path alone, while callers need the full address, so the path is cut out
    // of the address again here.
    server.serve_bytes(QUrl(url).path().toUtf8(), encoded(format.constData(), size, colour), "image/" + format.toLower());
    return url;
}

bool has_logo(const ChannelItemWidget& row)
{
    return row.has_logo();
}

// Requests to every path under "/gate/" wait for a permit, so a test decides when each
// download may end.
struct Gate {
    // Starts with no permits, so every gated request is held until a test releases one.
    QSemaphore permits;
    void install(TestHttpServer& server, const QByteArray& body)
    {
        // The handler keeps a pointer to this gate, so the gated requests must be over before the
        // gate goes out of scope. The body is captured by value and needs no such care.
        server.route("/gate/*", [this, body](const RecordedRequest&) {
            TestResponse r;
            // The wait blocks the thread that runs the handler, while the permits come from the
            // test's own thread. The 30 second limit turns a forgotten release into a 503 answer
            // instead of a hang.
            if (!permits.tryAcquire(1, 30000))
                r.status = 503;
            r.body = body;
            r.content_type = "image/png";
            return r;
        });
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and all of them share one manager
// with its memory and disk caches. Tests therefore use addresses of their own or clear a cache
// first, and the shutdown test has to stay last because it leaves no manager behind.
class TestLogoManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cache_path_is_md5();
    void shared_address_downloads_once();
    void four_at_a_time_in_order();
    void failures_leave_nothing_data();
    void failures_leave_nothing();
    void jpeg_stored_as_png_and_reused();
    void deleted_row_is_skipped();
    void reused_row_is_skipped();
    void cached_logo_applies_at_construction();
    void big_logos_kept_at_row_size_data();
    void big_logos_kept_at_row_size();
    void pictures_kept_at_their_box_data();
    void pictures_kept_at_their_box();
    void memory_cache_is_bounded();
    void many_big_logos_stay_small();
    void shutdown_ends_running_downloads();

private:
    // Holds the logo_cache folder for the whole run and is deleted with the test object.
    QTemporaryDir dir;
    // Not deleted by this class. Null until initTestCase() has run and again after the shutdown
    // test, which is why cleanup() checks it.
    LogoManager* manager = nullptr;
    void wait_idle();
};

void TestLogoManager::initTestCase()
{
    QVERIFY(dir.isValid());
    // The program directory has to be set before the manager is created, because the cache folder
    // is expected below it as soon as init_logo_manager() returns.
    app::set_program_dir(dir.path());
    manager = init_logo_manager();
    QVERIFY(manager);
    QVERIFY(QFileInfo(dir.filePath("logo_cache")).isDir());
}

// Runs the event loop until no download is counted, none is queued and no worker is left. On a
// timeout the macro returns from this helper only: the test is marked as failed, but its remaining
// lines still run.
void TestLogoManager::wait_idle()
{
    QTRY_VERIFY_WITH_TIMEOUT(manager->active_downloads == 0 && manager->queue.isEmpty()
                                 && _running_logo_workers().isEmpty(), 30000);
}

// Runs after every test function and every data row. A download left over from one test would
// otherwise be counted in the next one's active_downloads.
void TestLogoManager::cleanup()
{
    if (manager)
        wait_idle();
}

void TestLogoManager::cache_path_is_md5()
{
    // The "ô" makes the encoding matter: the hash is taken over the UTF-8 bytes of the address.
    // The 16 byte digest becomes 32 lower-case hex digits.
    const QString url = QString::fromUtf8("http://127.0.0.1/lôgo.png");
    const QString md5 = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    QCOMPARE(_logo_cache_path(url), dir.filePath("logo_cache/" + md5 + ".png"));
    QCOMPARE(md5.size(), 32);
    QCOMPARE(md5, md5.toLower());
}

void TestLogoManager::shared_address_downloads_once()
{
    TestHttpServer server;
    Gate gate;
    gate.install(server, encoded("PNG"));
    const QString url = server.url("/gate/shared.png");

    ChannelItemWidget a("A", "http://127.0.0.1/a", std::nullopt, -1, url);
    ChannelItemWidget b("B", "http://127.0.0.1/b", std::nullopt, -1, url);
    // Rows register for their logo while being constructed. These checks run before the event loop
    // does and with the gate shut, so the download cannot have ended yet.
    QCOMPARE(a.awaited_logo(), url);
    QCOMPARE(manager->widgets_by_url.value(url).size(), 2);
    QCOMPARE(manager->active_downloads, 1);
    QVERIFY(manager->queue.isEmpty());

    QSignalSpy delivered(manager, &LogoManager::logo_downloaded);
    // One permit would be enough. The spare ones let a wrongly started second download through, so
    // that it shows up in the request count below.
    gate.permits.release(5);
    QTRY_VERIFY_WITH_TIMEOUT(has_logo(a) && has_logo(b), 30000);
    wait_idle();
    QCOMPARE(server.request_count("/gate/shared.png"), 1);
    QCOMPARE(delivered.size(), 1);
    QCOMPARE(server.requests("/gate/shared.png").front().header("User-Agent"), QByteArray("Mozilla/5.0"));
    // Once the logo is delivered, the list of rows waiting for that address is dropped.
    QVERIFY(!manager->widgets_by_url.contains(url));
}

void TestLogoManager::four_at_a_time_in_order()
{
    TestHttpServer server;
    Gate gate;
    gate.install(server, encoded("PNG"));
    // Widgets can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<ChannelItemWidget>> rows;
    for (int i = 0; i < 10; ++i) {
        const QString url = server.url(QStringLiteral("/gate/%1.png").arg(i));
        rows.push_back(std::make_unique<ChannelItemWidget>(QString::number(i), url + "#stream", std::nullopt, -1, url));
    }
    // Ten different addresses give four running downloads and six queued ones. The manager's
    // numbers are right at once, whereas the server sees the requests only after a while, hence
    // the retrying check.
    QCOMPARE(manager->active_downloads, 4);
    QCOMPARE(manager->queue.size(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 4, 30000);

    // Each finished download starts the next waiting address, in request order.
    for (int next = 4; next < 10; ++next) {
        // One permit ends one of the four held downloads, no matter which, and frees one place. In
        // the first round the fifth request must therefore be "/gate/4.png", the head of the
        // queue.
        gate.permits.release(1);
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), next + 1, 30000);
        QCOMPARE(server.requests().back().path, QByteArray("/gate/") + QByteArray::number(next) + ".png");
        QVERIFY(manager->active_downloads <= 4);
    }
    // The loop released six permits for ten downloads, so the last four are still held.
    gate.permits.release(4);
    wait_idle();
    for (const auto& row : rows)
        QVERIFY(has_logo(*row));
}

void TestLogoManager::failures_leave_nothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("404") << "404";
    QTest::newRow("html") << "html";
    QTest::newRow("corrupt png") << "corrupt";
    QTest::newRow("redirect loop") << "loop";
    QTest::newRow("huge picture") << "huge";
    QTest::newRow("connection reset") << "drop";
    QTest::newRow("unusable address") << "bad";
}

void TestLogoManager::failures_leave_nothing()
{
    QFETCH(QString, kind);
    TestHttpServer server;
    QString url = server.url("/logo");
    if (kind == "404") {
        // The body is a valid PNG, so the status code alone has to cause the rejection.
        server.serve_status("/logo", 404, encoded("PNG"));
    } else if (kind == "html") {
        server.serve_text("/logo", "<html><body>Not a picture</body></html>", "text/html");
    } else if (kind == "corrupt") {
        QByteArray png = encoded("PNG");
        // Thirty bytes keep the PNG signature and the picture's dimensions but cut the header
        // chunk short, which would end at byte 33. The filler after it means that looking at the
        // first bytes is not enough to notice the damage.
        png.truncate(30);
        server.serve_bytes("/logo", png + QByteArray(200, '\x7f'), "image/png");
    } else if (kind == "loop") {
        // The two paths redirect to each other, so following them never reaches a picture.
        server.redirect("/logo", "/logo2");
        server.redirect("/logo2", "/logo");
    } else if (kind == "huge") {
        // Only the width is large. 5000 x 2 is 10,000 pixels, fewer than the 4000 x 10 picture
        // another test expects to be accepted, so this case is about the length of a side and not
        // the area.
        server.serve_bytes("/logo", encoded("PNG", QSize(5000, 2)), "image/png");
    } else if (kind == "drop") {
        server.drop("/logo");
    } else {
        // This address does not point at the test server, which is why the request count is not
        // compared for it further down.
        url = "ftp://127.0.0.1/logo.png";
    }

    QSignalSpy delivered(manager, &LogoManager::logo_downloaded);
    ChannelItemWidget row("Bad", "http://127.0.0.1/bad", std::nullopt, -1, url);
    // The checks below are for things that must not happen and would pass trivially while the
    // download is still running.
    wait_idle();
    QVERIFY(delivered.isEmpty());
    QVERIFY(!QFile::exists(_logo_cache_path(url)));
    QVERIFY(!has_logo(row));
    // Without a logo the row falls back to the first letter of the channel name.
    QCOMPARE(row.logo_letter(), QString("B"));
    QVERIFY(!_logo_mem_cache().contains(url));

    // Nothing remembers the failure: the next request tries again.
    const int before = server.request_count();
    ChannelItemWidget again("Bad", "http://127.0.0.1/bad", std::nullopt, -1, url);
    wait_idle();
    if (kind != "bad")
        QVERIFY(server.request_count() > before);
    // The waiting rows of a failed address are served by a later good download.
    if (kind == "404") {
        // Replaces the 404 answer on the same path. The first two rows are still alive and
        // registered under this address, so the one download started by the third row has to reach
        // all three.
        server.serve_bytes("/logo", encoded("PNG"), "image/png");
        ChannelItemWidget third("Bad", "http://127.0.0.1/bad", std::nullopt, -1, url);
        QTRY_VERIFY_WITH_TIMEOUT(has_logo(row) && has_logo(again) && has_logo(third), 30000);
    }
}

void TestLogoManager::jpeg_stored_as_png_and_reused()
{
    QString url;
    {
        // The server lives only in this block, so nothing can be downloaded once it ends. The
        // address is declared outside because the rest of the test needs it.
        TestHttpServer server;
        server.serve_bytes("/logo.jpg", encoded("JPEG", QSize(64, 32), Qt::red), "image/jpeg");
        url = server.url("/logo.jpg");
        ChannelItemWidget row("J", "http://127.0.0.1/j", std::nullopt, -1, url);
        QTRY_VERIFY_WITH_TIMEOUT(has_logo(row), 30000);
        wait_idle();
    }
    QFile file(_logo_cache_path(url));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The eight byte PNG signature shows that the JPEG was converted and not just saved under a
    // .png name.
    QVERIFY(file.readAll().startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(_logo_cache_path(url).endsWith(".png"));

    // Next run: empty memory cache, server gone; the row shows the logo from disk at once.
    _logo_mem_cache().clear();
    ChannelItemWidget row("J", "http://127.0.0.1/j", std::nullopt, -1, url);
    // The event loop has not run since the row was constructed, so the logo must have been read
    // from disk inside the constructor.
    QVERIFY(has_logo(row));
    QCOMPARE(manager->active_downloads, 0);
    QVERIFY(_logo_mem_cache().contains(url));
    QCOMPARE(_logo_mem_cache().value(url).size(), QSize(64, 32));
}

void TestLogoManager::deleted_row_is_skipped()
{
    TestHttpServer server;
    Gate gate;
    gate.install(server, encoded("PNG"));
    const QString url = server.url("/gate/gone.png");
    auto row = std::make_unique<ChannelItemWidget>("G", "http://127.0.0.1/g", std::nullopt, -1, url);
    // The request has to reach the server before the row is deleted, so that the row disappears in
    // the middle of its download.
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 30000);
    row.reset();

    QSignalSpy delivered(manager, &LogoManager::logo_downloaded);
    gate.permits.release(1);
    QVERIFY(delivered.wait(30000));
    // The download is kept even though nobody waits for it any more, so a later row with this
    // address finds it in both caches.
    QVERIFY(_logo_mem_cache().contains(url));
    QVERIFY(QFile::exists(_logo_cache_path(url)));
}

// The list reuses rows: a logo whose download ends after its row went on to show another
// channel must not land on that channel.
void TestLogoManager::reused_row_is_skipped()
{
    TestHttpServer server;
    Gate gate;
    gate.install(server, encoded("PNG"));
    const QString old_logo = server.url("/gate/old.png");
    ChannelItemWidget row("Old", "http://127.0.0.1/old", std::nullopt, -1, old_logo);
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 30000);
    // The same widget takes on another channel while its old logo is still held at the gate.
    row.reuse_for("New", "http://127.0.0.1/new", std::nullopt, -1, QString(), QString(), false);

    QSignalSpy delivered(manager, &LogoManager::logo_downloaded);
    gate.permits.release(1);
    QVERIFY(delivered.wait(30000));
    QVERIFY(!has_logo(row));
    QCOMPARE(row.logo_letter(), QString("N"));
    QVERIFY(!row.has_logo());
}

void TestLogoManager::cached_logo_applies_at_construction()
{
    const QString url = "http://127.0.0.1:1/never-fetched.png";
    QPixmap pic(10, 10);
    pic.fill(Qt::yellow);
    // The picture must be in the memory cache before the row is built. The row then takes it at
    // once, waits for nothing and starts no download.
    _logo_mem_cache().insert(url, pic);
    ChannelItemWidget row("C", "http://127.0.0.1/c", std::nullopt, -1, url);
    QVERIFY(has_logo(row));
    QVERIFY(row.awaited_logo().isEmpty());
    QCOMPARE(manager->active_downloads, 0);
}

// A logo is kept at most twice the size the row draws, in memory and on disk: a 4096 x
// 4096 picture would otherwise hold 64 MB for one 34 px square.
void TestLogoManager::big_logos_kept_at_row_size_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("served");
    QTest::addColumn<QSize>("kept");
    QTest::newRow("4096 square PNG") << QByteArray("PNG") << QSize(4096, 4096) << QSize(68, 68);
    // The longer side becomes 68 and the other follows: 500 * 68 / 2000 = 17.
    QTest::newRow("wide JPEG") << QByteArray("JPEG") << QSize(2000, 500) << QSize(68, 17);
    // 10 * 68 / 4000 is 0.17, which would round to no height at all, so one pixel is the minimum.
    QTest::newRow("thin PNG keeps a pixel") << QByteArray("PNG") << QSize(4000, 10) << QSize(68, 1);
    // Both sides already fit into 68, and logos are not enlarged.
    QTest::newRow("small logo unchanged") << QByteArray("PNG") << QSize(50, 30) << QSize(50, 30);
}

void TestLogoManager::big_logos_kept_at_row_size()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, served);
    QFETCH(QSize, kept);
    TestHttpServer server;
    const QString url = serve_picture(server, "/big/", format, served, Qt::blue);
    ChannelItemWidget row("B", "http://127.0.0.1/b", std::nullopt, -1, url);
    QTRY_VERIFY_WITH_TIMEOUT(has_logo(row), 30000);
    wait_idle();
    QCOMPARE(_logo_mem_cache().value(url).size(), kept);
    QCOMPARE(QImage(_logo_cache_path(url)).size(), kept);
    // An old cache file at full size is kept small in memory as well.
    QImage full(served, QImage::Format_RGB32);
    full.fill(Qt::blue);
    // Overwrites the reduced cache file with the full-size picture. Clearing the memory cache
    // afterwards forces the next row to read that file.
    QVERIFY(full.save(_logo_cache_path(url), "PNG"));
    _logo_mem_cache().clear();
    ChannelItemWidget again("B", "http://127.0.0.1/b", std::nullopt, -1, url);
    QVERIFY(has_logo(again));
    QCOMPARE(_logo_mem_cache().value(url).size(), kept);
}

// Posters are kept at the size they are shown at (just covering their box), apart from
// the channel logos: in their own memory cache and under their own file name per box.
void TestLogoManager::pictures_kept_at_their_box_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("served");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("kept");
    // 174 / 450 and 116 / 300 are the same factor, so the poster fills its box exactly.
    QTest::newRow("poster at one ratio") << QByteArray("PNG") << QSize(300, 450) << QSize(116, 174) << QSize(116, 174);
    QTest::newRow("poster at twice the ratio") << QByteArray("JPEG") << QSize(300, 450) << QSize(232, 348)
                                               << QSize(232, 348);
    // To cover the box the larger factor wins: 174 / 500 = 0.348 against 116 / 1000 = 0.116. That
    // gives 348 x 174, wider than the box.
    QTest::newRow("wide picture covers the box") << QByteArray("PNG") << QSize(1000, 500) << QSize(116, 174)
                                                 << QSize(348, 174);
    QTest::newRow("small picture unchanged") << QByteArray("PNG") << QSize(80, 120) << QSize(116, 174)
                                             << QSize(80, 120);
}

void TestLogoManager::pictures_kept_at_their_box()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, served);
    QFETCH(QSize, box);
    QFETCH(QSize, kept);
    TestHttpServer server;
    const QString url = serve_picture(server, "/poster/", format, served, Qt::red);
    _picture_mem_cache().clear();
    // On a miss the call returns a null pixmap and starts the download. The same call made after
    // the signal returns the picture.
    QVERIFY(manager->fetch_picture(url, box).isNull());  // nothing yet: asked for
    QSignalSpy arrived(manager, &LogoManager::picture_downloaded);
    QVERIFY(arrived.wait(30000));
    QCOMPARE(arrived.front().at(0).toString(), url);
    // The signal carries the box as well as the address, because one address can be wanted at
    // several sizes.
    QCOMPARE(arrived.front().at(1).toSize(), box);
    wait_idle();
    QCOMPARE(manager->fetch_picture(url, box).size(), kept);
    QCOMPARE(QImage(_picture_cache_path(url, box)).size(), kept);
    QVERIFY(!_logo_mem_cache().contains(url));
    QVERIFY(!QFile::exists(_logo_cache_path(url)));
    // From disk once memory has let it go, without a second download.
    _picture_mem_cache().clear();
    // The picture is returned by the call itself, with no new signal to wait for.
    QCOMPARE(manager->fetch_picture(url, box).size(), kept);
    QCOMPARE(server.request_count(QUrl(url).path().toUtf8()), 1);
    QCOMPARE(manager->active_downloads, 0);
}

void TestLogoManager::memory_cache_is_bounded()
{
    // Room for three 68 x 68 logos; the least recently used goes first.
    QPixmap logo(kLogoCacheSide, kLogoCacheSide);
    logo.fill(Qt::red);
    // At 32 bits per pixel this is 68 * 68 * 4 = 18,496 bytes, so the cache below is limited to
    // 55,488. The depth is asked for because it depends on the platform's pixmaps.
    const qint64 one = qint64(logo.width()) * logo.height() * logo.depth() / 8;
    LogoMemCache cache(3 * one);
    for (const char* url : {"a", "b", "c"})
        cache.insert(url, logo);
    // Reading a logo counts as using it. The order from oldest to newest is now b, c, a, so
    // inserting "d" pushes out "b".
    QVERIFY(!cache.value("a").isNull());  // "a" is now the most recent
    cache.insert("d", logo);
    QCOMPARE(cache.size(), 3);
    QVERIFY(cache.contains("a") && !cache.contains("b") && cache.contains("c") && cache.contains("d"));
    QCOMPARE(cache.bytes(), 3 * one);
    // A picture bigger than the whole bound is not kept at all.
    QPixmap huge(400, 400);
    huge.fill(Qt::red);
    cache.insert("huge", huge);
    QVERIFY(!cache.contains("huge"));
    QVERIFY(cache.bytes() <= cache.max_bytes());
    QCOMPARE(_logo_mem_cache().max_bytes(), kLogoMemCacheBytes);
}

// 24 rows whose logos are 4096 x 4096 (64 MB each when decoded): the cache holds them at
// row size. The resident size is printed for the record (measured, not asserted).
void TestLogoManager::many_big_logos_stay_small()
{
    constexpr int kRows = 24;
    TestHttpServer server;
    // Encoded once and shared by all the answers. Kept at full size, 24 decoded pictures would
    // need about 1.5 GB.
    const QByteArray big = encoded("PNG", QSize(4096, 4096), Qt::darkCyan);
    server.route("/many/*", [big](const RecordedRequest&) {
        TestResponse r;
        r.body = big;
        r.content_type = "image/png";
        return r;
    });
    // Emptied so that the entry count below can be compared with the number of rows exactly.
    _logo_mem_cache().clear();
    // Reads the resident size from Linux's /proc and gives -1 where that is not available. The
    // line has a label, a number and a unit, so the label is cut off and the first word taken.
    const auto rss_kib = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1L;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        }
        return -1L;
    };
    const long before = rss_kib();
    std::vector<std::unique_ptr<ChannelItemWidget>> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back(std::make_unique<ChannelItemWidget>("M", "http://127.0.0.1/m" + QString::number(i), std::nullopt,
                                                           -1, server.url(QStringLiteral("/many/%1.png").arg(i))));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(rows.begin(), rows.end(), [](const auto& row) { return has_logo(*row); }), 120000);
    wait_idle();
    const long after = rss_kib();
    QCOMPARE(_logo_mem_cache().size(), kRows);
    // The limit is 24 * 68 * 68 * 4 = 443,904 bytes, about 433 KiB for all the logos together.
    QVERIFY(_logo_mem_cache().bytes() <= qint64(kRows) * kLogoCacheSide * kLogoCacheSide * 4);
    qInfo("%d logos of 4096 x 4096: memory cache %lld KiB, resident size %ld KiB before, %ld KiB after",
          kRows, static_cast<long long>(_logo_mem_cache().bytes() / 1024), before, after);
}

void TestLogoManager::shutdown_ends_running_downloads()
{
    TestHttpServer server;
    server.stall("/stall.png");
    const QString url = server.url("/stall.png");
    auto row = std::make_unique<ChannelItemWidget>("S", "http://127.0.0.1/s", std::nullopt, -1, url);
    // The transfer must really be under way, otherwise the shutdown would have nothing to abort.
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 30000);
    QCOMPARE(_running_logo_workers().size(), 1);
    // Deleting the row does not end its download, so the worker is left for the shutdown to stop.
    row.reset();

    // What the application object's destruction does: the stalled transfer is aborted and
    // its thread has ended when the call returns.
    shutdown_logo_manager();
    // Checked without running the event loop, so the workers must be gone when the call returns
    // and not some time later.
    QVERIFY(_running_logo_workers().isEmpty());
    QVERIFY(!logo_manager());
    QVERIFY(_logo_mem_cache().isEmpty());
    QVERIFY(!QFile::exists(_logo_cache_path(url)));
    // The manager no longer exists, and cleanup() still runs after this test. The null pointer
    // makes it skip the wait.
    manager = nullptr;
}

// Creates the application object that widgets and pixmaps need before any test runs.
QTEST_MAIN(TestLogoManager)
#include "tst_logo_manager.moc"
