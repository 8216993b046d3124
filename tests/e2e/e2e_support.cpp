/*
 * Drives a separately running program from a test: prepares its folder, runs it as a child
 * process, acts on its windows through xdotool, and judges the result from console output and
 * screen pictures. PlayerProcess gathers both output streams and remembers the main window's id
 * once wait_window has found it, so geometry depends on that call. The polling helpers share
 * wait_until, whose qWait keeps this process's event loop running, which is how the child's output
 * and exit get noticed meanwhile. The picture functions read 32-bit pixels as grab delivers them,
 * and the layout functions supply the rectangles to examine.
 */
#include "e2e_support.h"

#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>

namespace e2e {

bool install_program(const QString& dir)
{
    // Files already in the folder are kept, so a second call on the same folder succeeds without
    // copying again.
    const QString exe = QDir(dir).filePath(QStringLiteral("v9x-iptv-player"));
    if (!QFile::exists(exe) && !QFile::copy(testenv::player_exe(), exe))
        return false;
    const QString font = QDir(dir).filePath(QStringLiteral("fa-solid-900.ttf"));
    if (!QFile::exists(font) && !QFile::copy(testenv::icon_font(), font))
        return false;
    return true;
}

QJsonDocument read_config(const QString& dir)
{
    QFile file(QDir(dir).filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Malformed JSON also ends as a null document, so callers can't tell it from a missing file.
    return QJsonDocument::fromJson(file.readAll());
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure. Existing content is replaced, but missing parent folders
    // are not created.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// ---- PlayerProcess ----

PlayerProcess::PlayerProcess(QObject* parent) : QObject(parent)
{
    // Separate channels keep error output out of the console lines, whose indexes the tests rely
    // on.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { out_bytes_ += process_.readAllStandardOutput(); });
    connect(&process_, &QProcess::readyReadStandardError, this, [this] { err_bytes_ += process_.readAllStandardError(); });
}

// A test that fails returns early without calling terminate, so the child is killed here rather
// than left running.
PlayerProcess::~PlayerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool PlayerProcess::start(const QString& dir, const QStringList& wrapper, const QStringList& extra_env)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xdotool and the window search work on X windows, so the child must use the xcb platform. The
    // entries of extra_env come later and may override this.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Splits at the first equals sign, and later ones stay in the value: "A=b=c" sets A to "b=c".
    for (const QString& kv : extra_env)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    process_.setProcessEnvironment(env);
    // The working directory differs from the program folder on purpose.
    process_.setWorkingDirectory(QDir::tempPath());
    const QString exe = QDir(dir).filePath(QStringLiteral("v9x-iptv-player"));
    if (wrapper.isEmpty()) {
        process_.start(exe, {});
    } else {
        // The wrapper's first item is the command, the rest its arguments, and the program's path
        // goes last. wait_window and terminate use this process's id, so a wrapper must replace
        // itself with the program instead of starting it as a child.
        process_.start(wrapper.first(), wrapper.mid(1) << exe);
    }
    return process_.waitForStarted(30000);
}

void PlayerProcess::drain()
{
    // Picks up what has arrived but has not been signalled yet. The signal handlers append to the
    // same buffers, and a read consumes its bytes, so nothing is collected twice.
    out_bytes_ += process_.readAllStandardOutput();
    err_bytes_ += process_.readAllStandardError();
}

QString PlayerProcess::out()
{
    drain();
    // Decoding the whole buffer afresh keeps a multi-byte character intact even when its bytes
    // came in two reads.
    return QString::fromUtf8(out_bytes_);
}

QString PlayerProcess::err()
{
    drain();
    return QString::fromUtf8(err_bytes_);
}

QStringList PlayerProcess::lines()
{
    // Empty lines are dropped, so an index counts non-empty lines. Output is only appended, so an
    // index stays valid later, though the last line may still be incomplete.
    return out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int PlayerProcess::line_index(const QString& needle, int from)
{
    const QStringList all = lines();
    for (int i = std::max(0, from); i < all.size(); ++i) {
        if (all.at(i).contains(needle))
            return i;
    }
    return -1;
}

int PlayerProcess::wait_line(const QString& needle, int timeout_ms, int from)
{
    int found = -1;
    // Also stops when the program has ended, since waiting out the time limit could bring no
    // further lines.
    wait_until([&] {
        found = line_index(needle, from);
        return found >= 0 || !running();
    }, timeout_ms);
    // The program may write its last lines and exit between the search and the running check, so
    // one more look is taken.
    if (found < 0)
        found = line_index(needle, from);
    return found;
}

namespace {

// Native child windows carry the title too; the top-level one is the largest.
quint64 largest(const QList<quint64>& ids)
{
    // Stays 0 for an empty list or when no window has an area. A failed geometry query yields an
    // empty rectangle and so can't win.
    quint64 best = 0;
    qint64 best_area = 0;
    for (quint64 id : ids) {
        const QRect r = window_geometry(id);
        const qint64 area = qint64(r.width()) * r.height();
        if (area > best_area) {
            best = id;
            best_area = area;
        }
    }
    return best;
}

}  // namespace

quint64 PlayerProcess::wait_window(int timeout_ms)
{
    // Forgets the window of an earlier call, so a time-out or an early exit returns 0 and not a
    // stale id.
    window_ = 0;
    wait_until([&] {
        const QString pid = QString::number(process_.processId());
        bool ok = false;
        // Searching by process id as well as title keeps out windows of the same name that belong
        // to another run.
        const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     pid, QStringLiteral("--name"), QStringLiteral("^V9X IPTV Player$")},
                                    &ok);
        QList<quint64> ids;
        for (const QString& id : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            ids.append(id.toULongLong());
        const quint64 id = ok ? largest(ids) : 0;
        // The program's window never opens smaller than 1000 x 600.
        if (id && window_geometry(id).width() >= 1000 && window_geometry(id).height() >= 600)
            window_ = id;
        // A window that is still too small leaves window_ at 0 and the polling goes on; the end of
        // the program stops it.
        return window_ != 0 || !running();
    }, timeout_ms, 200);
    return window_;
}

QRect PlayerProcess::geometry() const
{
    // Asks the X server anew, so moves and resizes show up at once.
    return window_geometry(window_);
}

int PlayerProcess::terminate(int timeout_ms)
{
    // Once the process has ended its id reads as 0, and kill with 0 would signal the test's own
    // process group.
    if (process_.state() == QProcess::NotRunning)
        return wait_exit(0);
    ::kill(pid_t(process_.processId()), SIGTERM);
    return wait_exit(timeout_ms);
}

int PlayerProcess::wait_exit(int timeout_ms)
{
    if (process_.state() != QProcess::NotRunning) {
        // On time-out the process is left running and -1 is returned; the destructor then kills it
        // if nothing else ends it.
        wait_until([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
        if (process_.state() != QProcess::NotRunning)
            return -1;
    }
    drain();
    // The exit code means something only after a normal exit. A process ended by a signal it does
    // not handle counts as crashed and gives -2.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
}

// ---- X ----

QString xdotool(const QStringList& args, bool* ok)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    // Blocks without running the event loop. A missing xdotool or one still busy after 20 seconds
    // makes ok false.
    const bool finished = p.waitForFinished(20000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<quint64> find_windows(const QString& title)
{
    bool ok = false;
    // The anchors demand the whole title, and escaping makes characters such as parentheses or
    // dots match literally.
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^%1$").arg(QRegularExpression::escape(title))},
                                &ok);
    QList<quint64> result;
    if (!ok)
        return result;
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.append(id.toULongLong());
    return result;
}

quint64 wait_for_window(const QString& title, int timeout_ms)
{
    quint64 id = 0;
    // A window that exists but is 50 pixels wide or less has not got its real size yet, so polling
    // continues.
    wait_until([&] {
        id = largest(find_windows(title));
        return id != 0 && window_geometry(id).width() > 50;
    }, timeout_ms, 150);
    return id;
}

bool window_visible(quint64 id)
{
    bool ok = false;
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral(".*")},
                                &ok);
    // Compares whole lines, so id 12 is not found in 123. A failed search also gives false.
    return ok && out.split(QLatin1Char('\n')).contains(QString::number(id));
}

bool wait_window_gone(quint64 id, int timeout_ms)
{
    return wait_until([&] { return !window_visible(id); }, timeout_ms, 150);
}

QRect window_geometry(quint64 id)
{
    bool ok = false;
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(id)}, &ok);
    // The null rectangle has width and height 0, which the size checks of the callers turn down.
    if (!ok)
        return {};
    int x = 0, y = 0, w = 0, h = 0;
    // The output has one KEY=value pair per line: "WIDTH=1400" sets w to 1400. Other keys are
    // ignored.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == u"X")
            x = value;
        else if (key == u"Y")
            y = value;
        else if (key == u"WIDTH")
            w = value;
        else if (key == u"HEIGHT")
            h = value;
    }
    return QRect(x, y, w, h);
}

void move_mouse(QPoint global)
{
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

void click(QPoint global, int button)
{
    move_mouse(global);
    // Gives the program time to handle the pointer's arrival, such as hover changes, before the
    // button goes down.
    QTest::qWait(120);
    xdotool({QStringLiteral("click"), QString::number(button)});
}

void double_click(QPoint global)
{
    move_mouse(global);
    QTest::qWait(120);
    // One xdotool call makes both clicks 80 ms apart. Two calls would add the start of a process
    // between them and could exceed the double-click interval.
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
}

void scroll(QPoint global, int steps_down)
{
    move_mouse(global);
    QTest::qWait(120);
    // X reports the wheel as buttons: 5 is down and 4 is up. A steps_down of -3 thus sends three
    // clicks of button 4, and 0 only moves the pointer.
    const QString button = steps_down >= 0 ? QStringLiteral("5") : QStringLiteral("4");
    for (int i = 0; i < std::abs(steps_down); ++i) {
        xdotool({QStringLiteral("click"), button});
        QTest::qWait(150);
    }
}

void keys(const QStringList& names)
{
    for (const QString& name : names) {
        // One call per key with a pause after it, so the program can react, for example by moving
        // the focus, before the next key comes.
        xdotool({QStringLiteral("key"), name});
        QTest::qWait(120);
    }
}

void type_text(const QString& text)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    QTest::qWait(100);
}

void focus(quint64 window)
{
    // With --sync xdotool returns after the focus has arrived; keys sent earlier would go to
    // another window.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
    QTest::qWait(100);
}

bool request_close(quint64 window)
{
    // The xcb library is already loaded by Qt's platform plugin; its few functions are
    // looked up there, so the tests need no X development files.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    // RTLD_NOLOAD gives a handle only if the library is already in the process, and null
    // otherwise.
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return false;
    struct AtomCookie {
        unsigned int sequence;
    };
    // Mirrors the start of xcb's reply, with atom at byte 8 (1 + 1 + 2 + 4). The field order and
    // sizes must stay as they are.
    struct AtomReply {
        quint8 response_type, pad0;
        quint16 sequence;
        quint32 length, atom;
    };
    using InternAtom = AtomCookie (*)(xcb_connection_t*, quint8, quint16, const char*);
    using InternAtomReply = AtomReply* (*)(xcb_connection_t*, AtomCookie, void**);
    using SendEvent = unsigned int (*)(xcb_connection_t*, quint8, quint32, quint32, const char*);
    using Flush = int (*)(xcb_connection_t*);
    const auto intern = reinterpret_cast<InternAtom>(::dlsym(lib, "xcb_intern_atom"));
    const auto intern_reply = reinterpret_cast<InternAtomReply>(::dlsym(lib, "xcb_intern_atom_reply"));
    const auto send = reinterpret_cast<SendEvent>(::dlsym(lib, "xcb_send_event"));
    const auto flush = reinterpret_cast<Flush>(::dlsym(lib, "xcb_flush"));
    if (!intern || !intern_reply || !send || !flush)
        return false;
    xcb_connection_t* c = x11->connection();
    const auto atom = [&](const char* name) -> quint32 {
        // The 0 asks the server to create the atom if it does not exist. The name's length is
        // passed without the terminating zero.
        AtomReply* reply = intern_reply(c, intern(c, 0, quint16(std::strlen(name)), name), nullptr);
        const quint32 value = reply ? reply->atom : 0;
        // xcb allocates the reply with malloc and leaves freeing to the caller; free accepts the
        // null of a failed request.
        std::free(reply);
        return value;
    };
    const quint32 protocols = atom("WM_PROTOCOLS");
    const quint32 delete_window = atom("WM_DELETE_WINDOW");
    if (!protocols || !delete_window)
        return false;
    // xcb_client_message_event_t: 32 bytes.
    struct {
        quint8 response_type = 33;  // ClientMessage
        quint8 format = 32;
        quint16 sequence = 0;
        quint32 window;
        quint32 type;
        quint32 data[5] = {0, 0, 0, 0, 0};
    } event;
    // X events are exactly 32 bytes and xcb_send_event reads that many, so padding or a new field
    // must not change the size.
    static_assert(sizeof(event) == 32);
    event.window = quint32(window);
    event.type = protocols;
    event.data[0] = delete_window;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here the program.
    send(c, 0, quint32(window), 0, reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush the message could stay in this process. True
    // means sent, not closed.
    flush(c);
    return true;
}

QImage grab(const QRect& global)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // Window 0 stands for the whole screen, so anything covering the area is in the picture too.
    // The pixel functions cast scan lines to QRgb and need this 32-bit format.
    return screen->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void keep_shot(const QImage& image, const QString& name)
{
    // Without the variable nothing is written, and a failed save does not affect the test.
    const QString dir = qEnvironmentVariable("V9X_E2E_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

void keep_text(const QString& text, const QString& name)
{
    const QString dir = qEnvironmentVariable("V9X_E2E_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    write_file(QDir(dir).filePath(name + QStringLiteral(".txt")), text.toUtf8());
}

// ---- Pictures ----

bool is_accent(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    // #00e5ff blended with dark backgrounds keeps hue: no red, green close to blue.
    return r < 70 && g > 110 && b > 130 && g - r > 90 && std::abs(g - b) < 70;
}

int count_pixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred)
{
    // Clipping keeps the scan line reads inside the image. An area wholly outside leaves an empty
    // rectangle and a count of 0.
    const QRect r = area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(line[x]) ? 1 : 0;
    }
    return n;
}

QList<QPair<int, int>> bands(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred,
                             int min_pixels, int gap)
{
    const QRect r = area.intersected(image.rect());
    QList<QPair<int, int>> result;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        if (count_pixels(image, QRect(r.left(), y, r.width(), 1), pred) < min_pixels)
            continue;
        // With gap 8, a band ending at row 12 absorbs a match at row 20 (20 - 12 = 8), while one
        // at row 21 starts a new band.
        if (!result.isEmpty() && y - result.last().second <= gap)
            result.last().second = y;
        else
            result.append({y, y});
    }
    return result;
}

int rightmost(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred)
{
    const QRect r = area.intersected(image.rect());
    // Scans from the right edge and stops at the first hit. The result is an image coordinate, not
    // an offset within the area.
    for (int x = r.right(); x >= r.left(); --x) {
        if (count_pixels(image, QRect(x, r.top(), 1, r.height()), pred) > 0)
            return x;
    }
    return -1;
}

bool looks_like_video(const QImage& image, const QRect& area)
{
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return false;
    QSet<QRgb> colours;
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb c = line[x];
            // Keeps the upper four bits of each channel, so slight noise adds no colours: 0x12 and
            // 0x1f both become 0x10.
            colours.insert(c & 0xf0f0f0);
            const double l = 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
            sum += l;
            sum2 += l * l;
            ++n;
        }
    }
    const double mean = sum / n;
    // Rounding can push the variance of a flat picture just below zero, which the square root
    // could not take.
    const double deviation = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    // Both tests are needed: a half black, half white area has a large deviation but just two
    // colours.
    return colours.size() > 60 && deviation > 25;
}

double changed_share(const QImage& a, const QImage& b, const QRect& area)
{
    const QRect r = area.intersected(a.rect()).intersected(b.rect());
    if (r.isEmpty())
        return 0;
    int changed = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = r.left(); x <= r.right(); x += 2) {
            const int d = std::abs(qRed(la[x]) - qRed(lb[x])) + std::abs(qGreen(la[x]) - qGreen(lb[x]))
                          + std::abs(qBlue(la[x]) - qBlue(lb[x]));
            // The three channel differences are added: 13 in each gives 39 and counts as
            // unchanged, 14 gives 42 and counts as changed.
            changed += d > 40 ? 1 : 0;
            ++n;
        }
    }
    return double(changed) / n;
}

QRect channel_list_area(const QImage& window)
{
    // For a 1400 x 800 window this is x 80 to 463 and y 182 to 789.
    return QRect(kSidebarWidth + 10, 182, kChannelPanelWidth - 20, window.height() - 192);
}

QRect header_area(const QImage& window)
{
    return QRect(kPlayerPanelLeft, 0, window.width() - kPlayerPanelLeft, kHeaderHeight);
}

QRect video_area(const QImage& window)
{
    // Above the control bar, which floats over the grid's lower part.
    const int left = kPlayerPanelLeft + 6;
    // A 1400 x 800 window gives left 484, top 62 and 908 x 628, which leaves the lowest 110 pixels
    // out.
    return QRect(left, kHeaderHeight + 8, window.width() - left - 8, window.height() - kHeaderHeight - 118);
}

QRect quadrant(const QImage& window, int i)
{
    const QRect area = video_area(window);
    const int half_w = area.width() / 2, half_h = area.height() / 2;
    // The remainder picks the column and the quotient the row. Screen 3 of a 1400 x 800 window
    // starts at (948, 386) and measures 434 x 294.
    return QRect(area.left() + (i % 2) * half_w + 10, area.top() + (i / 2) * half_h + 10, half_w - 20, half_h - 20);
}

QList<QPair<int, int>> guide_rows(const QImage& window)
{
    return bands(window, channel_list_area(window), is_accent, 3, 8);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        // The condition is checked before the clock, so it runs at least once, and a slow
        // condition can overrun the limit.
        if (done())
            return true;
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(step_ms);
    }
}

QStringList files_with_suffix(const QString& dir, const QString& suffix)
{
    QStringList result;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            result.append(path);
    }
    // The order in which a directory is read is not fixed, so sorting makes the results
    // repeatable.
    result.sort();
    return result;
}

QString probe(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_type,codec_name:format=format_name"),
                                        QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file});
    // A file ffprobe can't read gives a non-zero exit code and so an empty string, the same as a
    // time-out.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace e2e
