#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>

class ChannelItemWidget;

namespace browser {

// Directory of the disk cache: "logo_cache" in the program directory.
QString _LOGO_CACHE_DIR();
// Disk cache file of a logo address: MD5 of its UTF-8 text in lower-case hex + ".png".
QString _logo_cache_path(const QString& url);
// The picture stored for the address on disk, or a null pixmap when the file is missing or
// does not decode. GUI thread.
QPixmap _load_logo_from_disk(const QString& url);
// Logos are kept at most this many pixels on each side: twice the 34 px that the rows
// draw, for high-DPI screens. Larger pictures are scaled down before any cache sees them.
inline constexpr int kLogoCacheSide = 68;
// Bound of the memory cache: the pictures' pixel bytes.
inline constexpr qint64 kLogoMemCacheBytes = 64 * 1024 * 1024;

// Other pictures (film posters, backdrops) are kept at the size they are shown at: scaled
// down until they just cover a box of device pixels, in a memory cache of their own so
// they never push channel logos out, and on disk beside the logos under their own names.
inline constexpr qint64 kPictureMemCacheBytes = 32 * 1024 * 1024;

// Decoded logos by address, least recently used first to go once their pixels exceed
// the bound. GUI thread only.
class LogoMemCache {
public:
    explicit LogoMemCache(qint64 max_bytes = kLogoMemCacheBytes);

    bool contains(const QString& url) const;
    // The picture (and it becomes the most recently used), or a null pixmap.
    QPixmap value(const QString& url);
    // A picture bigger than the whole bound is not kept.
    void insert(const QString& url, const QPixmap& picture);
    void clear();
    bool isEmpty() const;
    qsizetype size() const;
    qint64 bytes() const;
    qint64 max_bytes() const;
    void set_max_bytes(qint64 max_bytes);

private:
    QCache<QString, QPixmap> cache_;
};

LogoMemCache& _logo_mem_cache();
// Pictures kept at a box's size, keyed by picture_key().
LogoMemCache& _picture_mem_cache();
// Key of a picture kept at `box` (device pixels) in the picture caches.
QString picture_key(const QString& url, const QSize& box);
// Disk cache file of a picture kept at `box`: the logo's MD5 name with the box's size.
QString _picture_cache_path(const QString& url, const QSize& box);

// The picture scaled down to fit kLogoCacheSide, keeping its aspect; smaller ones as they are.
QImage fit_logo(const QImage& image);
// The picture scaled down, keeping its aspect, until it just covers `box`; one that
// covers no more than that is kept as it is.
QImage cover_box(const QImage& image, const QSize& box);

// Downloads one logo on its own thread, stores it as PNG in the disk cache and reports it.
class LogoFetchWorker : public QThread {
    Q_OBJECT

public:
    explicit LogoFetchWorker(const QString& url, QObject* parent = nullptr);
    // A picture kept at `box` (see cover_box) instead of a logo.
    LogoFetchWorker(const QString& url, const QSize& box, QObject* parent = nullptr);

    const QString url;
    const QSize box;  // empty for a channel logo

    // Registers the worker among the running ones, then starts its thread. The worker
    // deletes itself once its thread has ended.
    void start();

Q_SIGNALS:
    // Emitted only when the picture was decoded and written to the disk cache.
    void logo_ready(const QString& url, const QImage& image);

protected:
    void run() override;

private:
    void _cleanup();
};

// Workers whose threads run; each stays alive (and listed) until its thread has ended.
QSet<LogoFetchWorker*>& _running_logo_workers();

// The logo fetch queue: at most four downloads at once; rows waiting for an address are
// held by weak reference and served when its download arrives.
class LogoManager : public QObject {
    Q_OBJECT

public:
    explicit LogoManager(QObject* parent = nullptr);

    // Applies the logo to the row at once from the memory or disk cache, or queues the
    // address and serves the row when the download arrives.
    void fetch_logo(const QString& url, ChannelItemWidget* widget);
    // A picture kept at `box` device pixels from the memory or disk cache; otherwise a
    // null pixmap, and the download is queued with the logos' (picture_downloaded).
    QPixmap fetch_picture(const QString& url, const QSize& box);

    QList<QString> queue;
    int active_downloads = 0;
    const int max_concurrent = 4;
    QHash<QString, QList<QPointer<ChannelItemWidget>>> widgets_by_url;
    // Addresses whose download runs now: a request for one of them only waits for it.
    QHash<QString, int> _downloading;

Q_SIGNALS:
    // Once for every logo that a download delivers.
    void logo_downloaded(const QString& url, const QPixmap& picture);
    // Once for every picture at a box's size that a download delivers.
    void picture_downloaded(const QString& url, const QSize& box, const QPixmap& picture);

private:
    // The entries of `queue`: a long scroll queues thousands, and each row asks.
    QSet<QString> _queued;

    void _process_queue();
    void _on_worker_logo_ready(const QString& url, const QImage& image);
    void _on_worker_picture_ready(const QString& url, const QSize& box, const QImage& image);
    // Queued pictures by their key in `queue` and `_downloading` (logos go by address).
    QHash<QString, std::pair<QString, QSize>> _pictures;
    void _on_worker_finished(LogoFetchWorker* worker);
};

// Creates the cache directory and the single manager (idempotent). Start-up calls it
// before the main window is built; downloads still running when the application object
// goes away are aborted and waited for then.
LogoManager* init_logo_manager();
// The single manager; null before init_logo_manager().
LogoManager* logo_manager();
// Aborts running downloads, waits briefly for their threads and deletes the manager.
// Called from the application object's destruction; may be called earlier.
void shutdown_logo_manager();

}  // namespace browser
