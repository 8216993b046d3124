#include "browser/logo_manager.h"

#include "app/background.h"
#include "app/paths.h"
#include "browser/channel_item_widget.h"
#include "net/http_client.h"
#include "playlists/stream_headers.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <atomic>

namespace browser {
namespace {

// A logo is a small picture; bodies and pictures far beyond that are refused instead of
// being held in memory and scaled on the GUI thread.
constexpr qint64 kMaxLogoBytes = 16 * 1024 * 1024;
constexpr int kMaxLogoSide = 4096;

// Raised at shutdown: running downloads abort within the HTTP layer's poll interval.
std::atomic<bool> g_abort_downloads{false};

LogoManager* g_manager = nullptr;

bool acceptable_size(const QSize& size)
{
    return size.width() <= kMaxLogoSide && size.height() <= kMaxLogoSide;
}

QSize fit_logo_size(const QSize& size)
{
    if (size.width() <= kLogoCacheSide && size.height() <= kLogoCacheSide)
        return size;
    return size.scaled(kLogoCacheSide, kLogoCacheSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize cover_size(const QSize& size, const QSize& box)
{
    const QSize covering = size.scaled(box, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1));
    return covering.width() < size.width() ? covering : size;
}

QString size_suffix(const QSize& box)
{
    return QStringLiteral("%1x%2").arg(box.width()).arg(box.height());
}

// Decodes a downloaded or cached picture at the size it is kept at: a logo (empty `box`)
// fitted to kLogoCacheSide, any other picture covering `box`.
QImage decode_logo(const QByteArray& body, const QSize& box = {})
{
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Check the announced size first, so that a tiny file claiming an enormous picture is
    // never decoded.
    const QSize announced = reader.size();
    if (announced.isValid() && !acceptable_size(announced))
        return QImage();
    // Decoders that can (JPEG) decode a big picture straight at the kept size.
    if (announced.isValid()) {
        const QSize kept = box.isEmpty() ? fit_logo_size(announced) : cover_size(announced, box);
        if (kept != announced)
            reader.setScaledSize(kept);
    }
    QImage image = reader.read();
    if (image.isNull() || !acceptable_size(image.size()))
        return QImage();
    return box.isEmpty() ? fit_logo(image) : cover_box(image, box);
}

qsizetype pixel_bytes(const QPixmap& picture)
{
    return qsizetype(picture.width()) * picture.height() * std::max(1, picture.depth() / 8);
}

bool write_png(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside the target and renamed into place: a reader never sees half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "PNG");
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

QString _LOGO_CACHE_DIR()
{
    return app::cache_path(QStringLiteral("logo_cache"));
}

QString _logo_cache_path(const QString& url)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    return QDir(_LOGO_CACHE_DIR()).filePath(QString::fromLatin1(digest) + QStringLiteral(".png"));
}

QString picture_key(const QString& url, const QSize& box)
{
    return size_suffix(box) + u' ' + url;
}

QString _picture_cache_path(const QString& url, const QSize& box)
{
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    return QDir(_LOGO_CACHE_DIR()).filePath(QString::fromLatin1(digest) + u'_' + size_suffix(box) + QStringLiteral(".png"));
}

namespace {

QPixmap load_from_disk(const QString& path, const QSize& box)
{
    if (!QFile::exists(path))
        return QPixmap();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QPixmap();
    const QImage image = decode_logo(file.readAll(), box);
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image);
}

}  // namespace

QPixmap _load_logo_from_disk(const QString& url)
{
    return load_from_disk(_logo_cache_path(url), {});
}

QImage fit_logo(const QImage& image)
{
    const QSize fitted = fit_logo_size(image.size());
    if (fitted == image.size())
        return image;
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage cover_box(const QImage& image, const QSize& box)
{
    const QSize covering = cover_size(image.size(), box);
    if (covering == image.size())
        return image;
    return image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

LogoMemCache::LogoMemCache(qint64 max_bytes) : cache_(qsizetype(max_bytes)) {}

bool LogoMemCache::contains(const QString& url) const { return cache_.contains(url); }

QPixmap LogoMemCache::value(const QString& url)
{
    const QPixmap* picture = cache_.object(url);
    return picture ? *picture : QPixmap();
}

void LogoMemCache::insert(const QString& url, const QPixmap& picture)
{
    cache_.insert(url, new QPixmap(picture), pixel_bytes(picture));
}

void LogoMemCache::clear() { cache_.clear(); }
bool LogoMemCache::isEmpty() const { return cache_.isEmpty(); }
qsizetype LogoMemCache::size() const { return cache_.size(); }
qint64 LogoMemCache::bytes() const { return cache_.totalCost(); }
qint64 LogoMemCache::max_bytes() const { return cache_.maxCost(); }
void LogoMemCache::set_max_bytes(qint64 max_bytes) { cache_.setMaxCost(qsizetype(max_bytes)); }

// Both live until the process ends and are never destroyed: pictures must not outlive the
// application object in a static destructor; shutdown empties the cache instead.
LogoMemCache& _logo_mem_cache()
{
    static auto* cache = new LogoMemCache();
    return *cache;
}

LogoMemCache& _picture_mem_cache()
{
    static auto* cache = new LogoMemCache(kPictureMemCacheBytes);
    return *cache;
}

QSet<LogoFetchWorker*>& _running_logo_workers()
{
    static auto* workers = new QSet<LogoFetchWorker*>();
    return *workers;
}

// ---- LogoFetchWorker ----

LogoFetchWorker::LogoFetchWorker(const QString& address, QObject* parent)
    : QThread(parent), url(address)
{
}

LogoFetchWorker::LogoFetchWorker(const QString& address, const QSize& size, QObject* parent)
    : QThread(parent), url(address), box(size)
{
}

void LogoFetchWorker::start()
{
    _running_logo_workers().insert(this);
    connect(this, &QThread::finished, this, &LogoFetchWorker::_cleanup);
    QThread::start();
}

void LogoFetchWorker::_cleanup()
{
    _running_logo_workers().remove(this);
    deleteLater();
}

void LogoFetchWorker::run()
{
    app::run_guarded("Logo download", [&] {
        if (g_abort_downloads.load())
            return;
        net::HttpRequest request(url);
        request.set_header("User-Agent", "Mozilla/5.0");
        // Logos served by a stream's own host may need the same headers as the stream.
        stream_headers::set_on(request, stream_headers::headers_for(url));
        request.set_timeouts(5000);
        request.deadline_ms = 15000;  // a dribbling host must not hold one of the four slots
        request.follow_redirects = true;
        request.max_body_bytes = kMaxLogoBytes;
        request.stop = &g_abort_downloads;
        const net::HttpResponse response = net::http_get(request);
        if (!response.ok() || g_abort_downloads.load())
            return;
        const QImage image = decode_logo(response.body, box);
        if (image.isNull())
            return;
        if (!write_png(image, box.isEmpty() ? _logo_cache_path(url) : _picture_cache_path(url, box)))
            return;
        Q_EMIT logo_ready(url, image);
    });
}

// ---- LogoManager ----

LogoManager::LogoManager(QObject* parent)
    : QObject(parent)
{
}

void LogoManager::fetch_logo(const QString& url, ChannelItemWidget* widget)
{
    if (url.isEmpty())
        return;
    LogoMemCache& mem = _logo_mem_cache();
    if (const QPixmap cached = mem.value(url); !cached.isNull()) {
        if (widget)
            widget->deliver_logo(url, cached);
        return;
    }
    const QPixmap disk = _load_logo_from_disk(url);
    if (!disk.isNull()) {
        mem.insert(url, disk);
        if (widget)
            widget->deliver_logo(url, disk);
        return;
    }
    QList<QPointer<ChannelItemWidget>>& waiting = widgets_by_url[url];
    // Rows deleted meanwhile are dropped here, so that an address that keeps failing does
    // not collect references without end.
    waiting.removeIf([](const QPointer<ChannelItemWidget>& row) { return row.isNull(); });
    if (widget && !waiting.contains(widget))
        waiting.append(widget);
    // A running download of the address serves this row too, so one address costs one
    // download however many rows ask for it at once.
    if (!_queued.contains(url) && !_downloading.contains(url)) {
        queue.append(url);
        _queued.insert(url);
        _process_queue();
    }
}

QPixmap LogoManager::fetch_picture(const QString& url, const QSize& box)
{
    if (url.isEmpty() || box.isEmpty())
        return QPixmap();
    const QString key = picture_key(url, box);
    LogoMemCache& mem = _picture_mem_cache();
    if (const QPixmap cached = mem.value(key); !cached.isNull())
        return cached;
    const QPixmap disk = load_from_disk(_picture_cache_path(url, box), box);
    if (!disk.isNull()) {
        mem.insert(key, disk);
        return disk;
    }
    if (!_queued.contains(key) && !_downloading.contains(key)) {
        _pictures.insert(key, {url, box});
        queue.append(key);
        _queued.insert(key);
        _process_queue();
    }
    return QPixmap();
}

void LogoManager::_process_queue()
{
    if (active_downloads >= max_concurrent || queue.isEmpty())
        return;
    const QString key = queue.takeFirst();
    _queued.remove(key);
    ++active_downloads;
    ++_downloading[key];
    LogoFetchWorker* worker = nullptr;
    if (const auto picture = _pictures.constFind(key); picture != _pictures.constEnd()) {
        const auto [url, box] = *picture;
        worker = new LogoFetchWorker(url, box);
        connect(worker, &LogoFetchWorker::logo_ready, this,
                [this, box](const QString& address, const QImage& image) { _on_worker_picture_ready(address, box, image); },
                Qt::QueuedConnection);
    } else {
        worker = new LogoFetchWorker(key);
        connect(worker, &LogoFetchWorker::logo_ready, this, &LogoManager::_on_worker_logo_ready,
                Qt::QueuedConnection);
    }
    connect(worker, &QThread::finished, this, [this, worker] { _on_worker_finished(worker); },
            Qt::QueuedConnection);
    worker->start();
}

void LogoManager::_on_worker_picture_ready(const QString& url, const QSize& box, const QImage& image)
{
    const QPixmap picture = QPixmap::fromImage(image);
    if (picture.isNull())
        return;
    _picture_mem_cache().insert(picture_key(url, box), picture);
    Q_EMIT picture_downloaded(url, box, picture);
}

void LogoManager::_on_worker_logo_ready(const QString& url, const QImage& image)
{
    const QPixmap picture = QPixmap::fromImage(image);
    if (picture.isNull())
        return;
    _logo_mem_cache().insert(url, picture);
    Q_EMIT logo_downloaded(url, picture);
    const QList<QPointer<ChannelItemWidget>> waiting = widgets_by_url.take(url);
    for (const QPointer<ChannelItemWidget>& row : waiting) {
        if (row)
            row->deliver_logo(url, picture);
    }
}

void LogoManager::_on_worker_finished(LogoFetchWorker* worker)
{
    const QString key = worker->box.isEmpty() ? worker->url : picture_key(worker->url, worker->box);
    if (--_downloading[key] <= 0) {
        _downloading.remove(key);
        _pictures.remove(key);
    }
    --active_downloads;
    _process_queue();
}

// ---- the single instance ----

LogoManager* init_logo_manager()
{
    QDir().mkpath(_LOGO_CACHE_DIR());
    if (!g_manager) {
        g_abort_downloads.store(false);
        g_manager = new LogoManager();
        // Runs while the application object is destroyed, after the window has gone.
        qAddPostRoutine(shutdown_logo_manager);
    }
    return g_manager;
}

LogoManager* logo_manager()
{
    return g_manager;
}

void shutdown_logo_manager()
{
    g_abort_downloads.store(true);
    const QSet<LogoFetchWorker*> running = _running_logo_workers();
    for (LogoFetchWorker* worker : running) {
        // An aborted transfer returns within about 100 ms; a worker that still does not end
        // is left running and never deleted, so nothing it uses is freed under it.
        if (worker->wait(5000)) {
            _running_logo_workers().remove(worker);
            delete worker;
        }
    }
    delete g_manager;
    g_manager = nullptr;
    _logo_mem_cache().clear();
    _picture_mem_cache().clear();
    clear_logo_masks();
}

}  // namespace browser
