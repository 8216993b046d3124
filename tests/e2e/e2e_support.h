#pragma once

// Driving the real executable from outside, as a user would: the program copied with its
// icon font into a folder of its own, started as a separate process, its console lines
// and error output collected in full, real X input through xdotool and pictures of the
// screen read back through this process's own X connection.

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

namespace e2e {

// Copies the executable and its font into `dir` (which must exist). False on failure.
bool install_program(const QString& dir);

// Reads the program's config.json; a null document when missing or unreadable.
QJsonDocument read_config(const QString& dir);
bool write_file(const QString& path, const QByteArray& bytes);

// One run of the program.
class PlayerProcess : public QObject {
    Q_OBJECT
public:
    explicit PlayerProcess(QObject* parent = nullptr);
    ~PlayerProcess() override;

    // Starts `dir`/v9x-iptv-player. `wrapper` (e.g. setpriv ...) runs in front of it.
    bool start(const QString& dir, const QStringList& wrapper = {}, const QStringList& extra_env = {});
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // Everything written so far.
    QString out();
    QString err();
    QStringList lines();

    // Waits until a console line containing `needle` appears at or after line `from`;
    // returns its index, -1 on time-out.
    int wait_line(const QString& needle, int timeout_ms = 60000, int from = 0);
    int line_index(const QString& needle, int from = 0);
    int line_count() { return lines().size(); }

    // Waits for the mapped main window; 0 on time-out.
    quint64 wait_window(int timeout_ms = 60000);
    quint64 window() const { return window_; }
    // The main window's rectangle on the screen.
    QRect geometry() const;

    // SIGTERM, then the exit code (-1 no exit in time, -2 crashed).
    int terminate(int timeout_ms = 60000);
    // The exit code of a process that ended by itself.
    int wait_exit(int timeout_ms = 60000);

private:
    void drain();
    QProcess process_;
    QByteArray out_bytes_;
    QByteArray err_bytes_;
    quint64 window_ = 0;
};

// ---- X input and output ----

// Runs xdotool; its output (trimmed). `ok` tells whether it exited with 0.
QString xdotool(const QStringList& args, bool* ok = nullptr);
// Top-level windows with exactly this title (visible only), in stacking order.
QList<quint64> find_windows(const QString& title);
quint64 wait_for_window(const QString& title, int timeout_ms = 30000);
bool wait_window_gone(quint64 id, int timeout_ms = 30000);
QRect window_geometry(quint64 id);
bool window_visible(quint64 id);

void move_mouse(QPoint global);
void click(QPoint global, int button = 1);
void double_click(QPoint global);
void scroll(QPoint global, int steps_down);
// Keys in xdotool's names ("Tab", "shift+Tab", "Return", "r"), sent to the focused window.
void keys(const QStringList& names);
void type_text(const QString& text);
void focus(quint64 window);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool request_close(quint64 window);

// A picture of part of the screen (global coordinates).
QImage grab(const QRect& global);
// Saves a picture beside the test log when V9X_E2E_SHOTS names a folder (for diagnosis).
void keep_shot(const QImage& image, const QString& name);
// Same for a text (the program's output).
void keep_text(const QString& text, const QString& name);

// ---- Reading pictures ----

// The icon/guide accent colour (#00e5ff) as drawn on the dark theme, anti-aliased text included.
bool is_accent(QRgb c);
int count_pixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred);
// Bands of rows (y ranges) of `area` that hold at least `min_pixels` matching pixels,
// merged across gaps shorter than `gap`.
QList<QPair<int, int>> bands(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred,
                             int min_pixels = 2, int gap = 6);
// Rightmost column of `area` holding a matching pixel, -1 when none.
int rightmost(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& pred);
// True for a picture with real content: many colours and spread brightness (a video
// frame), false for a black, flat or nearly flat area.
bool looks_like_video(const QImage& image, const QRect& area);
// Share of pixels that differ noticeably between two pictures of the same size (0..1).
double changed_share(const QImage& a, const QImage& b, const QRect& area);

// ---- The main window's layout (pictures of the whole window, window coordinates) ----

// Measured on the 1400 x 800 window the program opens with.
constexpr int kSidebarWidth = 70;
constexpr int kChannelPanelWidth = 404;
constexpr int kPlayerPanelLeft = 478;
constexpr int kHeaderHeight = 54;
// The search field, the category selector, and the resolution chips ("all", 4K, FHD, HD), centres.
constexpr int kSearchX = 270, kSearchY = 69;
constexpr int kSelectorX = 186, kSelectorY = 119;
constexpr int kChipsY = 162;
constexpr int kChipX[4] = {129, 224, 319, 414};
// The sidebar's playlist manager button, from the window's bottom.
constexpr int kOpenButtonX = 35, kOpenButtonFromBottom = 175;
// The screen count selector on the control bar, from the window's right and bottom.
constexpr int kScreensComboFromRight = 467, kScreensComboFromBottom = 45;

// Where the channel rows are (below the search field, selectors and chips).
QRect channel_list_area(const QImage& window);
// The player panel's header bar.
QRect header_area(const QImage& window);
// The screen grid.
QRect video_area(const QImage& window);
// Screen i (0..3) of the grid of four, inset a little.
QRect quadrant(const QImage& window, int i);
// Rows of the channel list, found from the guide line each row shows in the accent colour.
QList<QPair<int, int>> guide_rows(const QImage& window);
// Middle of a row band.
inline int middle(const QPair<int, int>& band) { return (band.first + band.second) / 2; }

// ---- Waiting ----
bool wait_until(const std::function<bool()>& done, int timeout_ms, int step_ms = 100);

// Every file below `dir` with this suffix (".ts", ".png").
QStringList files_with_suffix(const QString& dir, const QString& suffix);
// ffprobe's stream summary ("codec_type=video\ncodec_name=h264...") and format name.
QString probe(const QString& file);

}  // namespace e2e
