#pragma once

#include <QDateTime>
#include <QFrame>
#include <QPixmap>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QTimer;

// What the banner tells about a channel.
struct ZapInfo {
    QPixmap logo;         // null: the first letter stands in
    int number = 0;       // place in the channel list, from 1; 0 when not listed
    QString name;
    // The programme on air and the one after it; titles empty when the guide has none.
    QString now_title;
    QDateTime now_start;
    QDateTime now_stop;
    QString next_title;
    QDateTime next_start;
};

// The channel banner: shown for a few seconds at every channel change (and on demand) over
// the top of the screens, with the logo, the channel's number in the list, its name, the
// programme on air with its progress and the next one. It is a native window painted
// opaque, so it shows over libmpv's video, also in fullscreen.
class ZapBanner : public QFrame {
    Q_OBJECT

public:
    static constexpr int kShowMs = 4000;

    explicit ZapBanner(QWidget* window);
    // Shows `info` for kShowMs over `area` (a rectangle in the window's coordinates).
    void show_info(const ZapInfo& info, const QRect& area, const QDateTime& now = QDateTime::currentDateTime());
    const ZapInfo& info() const { return _info; }

private:
    QLabel* _logo = nullptr;
    QLabel* _number = nullptr;
    QLabel* _name = nullptr;
    QLabel* _now = nullptr;
    QLabel* _times = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _next = nullptr;
    QTimer* _hide_timer = nullptr;
    ZapInfo _info;
};
