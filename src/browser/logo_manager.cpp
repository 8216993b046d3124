#include "browser/logo_manager.h"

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

QImage decode_logo(const QByteArray& body)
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
    // Decoders that can (JPEG) decode a big logo straight at the kept size.
    if (announced.isValid() && (announced.width() > kLogoCacheSide || announced.height() > kLogoCacheSide))
        reader.setScaledSize(
            announced.scaled(kLogoCacheSide, kLogoCacheSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull() || !acceptable_size(image.size()))
        return QImage();
    return fit_logo(image);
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

QPixmap _load_logo_from_disk(const QString& url)
{
    const QString path = _logo_cache_path(url);
    if (!QFile::exists(path))
        return QPixmap();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QPixmap();
    const QImage image = decode_logo(file.readAll());
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image);
}

QImage fit_logo(const QImage& image)
{
    if (image.width() <= kLogoCacheSide && image.height() <= kLogoCacheSide)
        return image;
    const QSize fitted =
        image.size().scaled(kLogoCacheSide, kLogoCacheSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
    const QImage image = decode_logo(response.body);
    if (image.isNull())
        return;
    if (!write_png(image, _logo_cache_path(url)))
        return;
    Q_EMIT logo_ready(url, image);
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

void LogoManager::_process_queue()
{
    if (active_downloads >= max_concurrent || queue.isEmpty())
        return;
    const QString url = queue.takeFirst();
    _queued.remove(url);
    ++active_downloads;
    ++_downloading[url];
    auto* worker = new LogoFetchWorker(url);
    connect(worker, &LogoFetchWorker::logo_ready, this, &LogoManager::_on_worker_logo_ready,
            Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, [this, worker] { _on_worker_finished(worker); },
            Qt::QueuedConnection);
    worker->start();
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
    if (--_downloading[worker->url] <= 0)
        _downloading.remove(worker->url);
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
    clear_logo_masks();
}

}  // namespace browser
