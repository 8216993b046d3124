#include "epg/epg_manager.h"

#include "app/background.h"
#include "app/console.h"
#include "net/http_client.h"
#include "net/masking.h"
#include "player/player_text.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace epg_manager {
namespace {

constexpr qint64 kChunk = 8192;
constexpr std::size_t kInflateOut = 64 * 1024;

bool stop_requested(StopFlag stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

bool ends_with_gz(const QString& address)
{
    return address.toLower().endsWith(QStringLiteral(".gz"));
}

// Streams a gzip file through zlib: gzip members one after the other, as gzip itself reads
// them. Content codings of the transfer are undone by the HTTP layer.
class Inflater {
public:
    Inflater()
    {
        ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
        if (!ok_)
            error_ = QStringLiteral("cannot start the decompressor");
    }
    ~Inflater() { inflateEnd(&z_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Feeds `size` bytes; `write` receives each decompressed block and returns false to
    // stop. False on a stream error (see error()) or when `write` stopped.
    template <typename Write>
    bool feed(const char* data, std::size_t size, Write&& write)
    {
        if (!ok_)
            return false;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = uInt(size);
        while (z_.avail_in > 0) {
            if (ended_) {
                // Bytes after a complete member: another member, or padding zeros.
                if (*z_.next_in == 0) {
                    ++z_.next_in;
                    --z_.avail_in;
                    continue;
                }
                inflateReset(&z_);
                ended_ = false;
            }
            unsigned char out[kInflateOut];
            z_.next_out = out;
            z_.avail_out = sizeof out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(z_.msg ? QString::fromLatin1(z_.msg) : QStringLiteral("invalid compressed data"));
            const std::size_t produced = sizeof out - z_.avail_out;
            if (produced > 0 && !write(reinterpret_cast<const char*>(out), produced))
                return false;
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
        return true;
    }

    // The body ended: the compressed stream must be complete.
    bool finish()
    {
        if (!ok_)
            return false;
        if (!ended_)
            return fail(QStringLiteral("Compressed file ended before the end-of-stream marker was reached"));
        return true;
    }

    QString error() const { return error_; }

private:
    bool fail(const QString& message)
    {
        ok_ = false;
        error_ = message;
        return false;
    }

    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
    QString error_;
};

enum class SourceResult { Stored, Failed, Stopped };

// Downloads one source into `path`. On failure `error` holds the reason.
SourceResult download_source(const QString& url, const QString& path, StopFlag stop, const DownloadLimits& limits,
                             QString* error)
{
    net::HttpRequest request(url);
    request.set_header("User-Agent", player::kDefaultUserAgent);
    request.set_timeouts(limits.read_timeout_ms);
    request.deadline_ms = limits.deadline_ms;
    // The HTTP layer undoes content codings (gzip, deflate) and counts the decoded body;
    // the limit on the bytes as received is applied to its count of those below.
    request.max_body_bytes = std::max(limits.max_body_bytes, limits.max_file_bytes);
    request.follow_redirects = true;
    request.stop = stop;

    QFile file(path);
    std::unique_ptr<Inflater> inflater;
    QByteArray pending;  // plain body bytes not yet written as a full chunk
    QString sink_error;
    bool stopped = false;
    bool file_open = false;
    bool too_large = false;
    bool write_failed = false;  // the disk took less than was written
    bool compressed = false;
    qint64 received = 0;  // body bytes as they came over the wire
    qint64 written = 0;   // bytes stored in the file

    auto write_block = [&](const char* data, qint64 size) {
        written += size;
        if (written > limits.max_file_bytes) {
            sink_error = QStringLiteral("Guide too large: more than %1 bytes").arg(limits.max_file_bytes);
            too_large = true;
            return false;
        }
        if (compressed && written > limits.ratio_floor_bytes && written / limits.max_ratio > received) {
            sink_error = QStringLiteral("Guide too large: %1 bytes expand to more than %2 bytes")
                             .arg(received)
                             .arg(written);
            too_large = true;
            return false;
        }
        if (file.write(data, size) != size) {
            sink_error = file.errorString();
            write_failed = true;
            return false;
        }
        return true;
    };
    // Plain bodies go to the file in 8192-byte chunks; a stop request is honoured between
    // two chunks.
    bool chunk_written = false;
    auto write_chunk = [&](const char* data, qint64 size) {
        if (chunk_written && stop_requested(stop)) {
            stopped = true;
            return false;
        }
        chunk_written = true;
        return write_block(data, size);
    };
    auto write_plain = [&](const char* data, std::size_t size) {
        pending.append(data, qsizetype(size));
        qsizetype done = 0;
        while (pending.size() - done >= kChunk) {
            if (!write_chunk(pending.constData() + done, kChunk))
                return false;
            done += kChunk;
        }
        pending.remove(0, done);
        return true;
    };
    // Decompressed blocks: a stop request is honoured between two reads of the decompressor.
    bool block_written = false;
    auto write_inflated = [&](const char* data, std::size_t size) {
        if (block_written && stop_requested(stop)) {
            stopped = true;
            return false;
        }
        block_written = true;
        return write_block(data, qint64(size));
    };
    bool gzip_file = false;   // named or typed as a gzip file
    bool encoded = false;     // sent with a content coding, decoded on the way
    bool first_data = true;

    net::StreamHandlers handlers;
    handlers.on_head = [&](const net::HttpResponse& head) {
        if (head.status >= 400) {
            sink_error = head.error_text();
            return false;
        }
        const QByteArray encoding = head.header("Content-Encoding").trimmed().toLower();
        encoded = !encoding.isEmpty() && encoding != "identity";
        gzip_file = ends_with_gz(url) || head.header("Content-Type").toLower().contains("gzip");
        compressed = gzip_file || encoded;
        if (gzip_file && !encoded)
            inflater = std::make_unique<Inflater>();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            sink_error = file.errorString();
            return false;
        }
        file_open = true;
        return true;
    };
    qint64 wire_bytes = 0;
    handlers.on_wire_bytes = [&](qint64 wire) { wire_bytes = wire; };
    handlers.on_data = [&](const char* data, std::size_t size) {
        // A decoded piece is weighed against libcurl's count of the bytes that came; a
        // piece as sent is its own count.
        received = encoded ? std::max(received, wire_bytes) : received + qint64(size);
        if (first_data && size > 0) {
            first_data = false;
            // Servers send a .gz file with "Content-Encoding: gzip" too: decoded once, it
            // may be the guide itself or still the gzip file.
            if (gzip_file && encoded && static_cast<unsigned char>(data[0]) == 0x1f)
                inflater = std::make_unique<Inflater>();
        }
        if (limits.max_body_bytes > 0 && received > limits.max_body_bytes) {
            sink_error = QStringLiteral("Response too large: more than %1 bytes").arg(limits.max_body_bytes);
            too_large = true;
            return false;
        }
        if (inflater)
            return inflater->feed(data, size, write_inflated);
        return write_plain(data, size);
    };

    const net::HttpResponse response = net::http_get_stream(request, handlers);

    bool ok = response.completed();
    if (ok && inflater && !inflater->finish())
        ok = false;
    if (ok && !pending.isEmpty())
        ok = write_chunk(pending.constData(), pending.size());
    if (file_open) {
        if (ok && !file.flush()) {
            sink_error = file.errorString();
            write_failed = true;
            ok = false;
        }
        file.close();
    }
    if (stopped || response.error == net::HttpError::Aborted || (!ok && stop_requested(stop))) {
        // A stopped download leaves no partial guide behind.
        if (file_open)
            QFile::remove(path);
        return SourceResult::Stopped;
    }
    if (ok)
        return SourceResult::Stored;
    // The part of a guide over a limit is no use and may be huge; one cut short by a full
    // disk would read as a guide that ends early.
    if (file_open && (too_large || write_failed || response.error == net::HttpError::BodyTooLarge))
        QFile::remove(path);
    if (!sink_error.isEmpty())
        *error = sink_error;
    else if (inflater && !inflater->error().isEmpty())
        *error = inflater->error();
    else
        *error = response.error_text();
    return SourceResult::Failed;
}

// Names the address beside the stored guide file. Without it the guide still loads, only
// without the address's time offset.
void write_source_file(const QString& path, const QString& url)
{
    QSaveFile file(source_file_path(path));
    if (file.open(QIODevice::WriteOnly) && file.write(url.toUtf8()) == url.toUtf8().size())
        file.commit();
}

// Creates the cache directory and deletes the guide files of the last download.
bool clean_cache_dir(QString* error)
{
    namespace fs = std::filesystem;
    const fs::path dir(QFile::encodeName(cache_dir_path()).toStdString());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    std::vector<fs::path> doomed;
    if (!ec) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const auto ends = [&](std::string_view suffix) {
                return name.size() >= suffix.size()
                    && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            };
            if (ends(".xml") || ends(".gz") || ends(".source"))
                doomed.push_back(it->path());
        }
    }
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message());
        return false;
    }
    for (const fs::path& p : doomed) {
        std::error_code ignored;
        if (!fs::is_directory(p, ignored))
            fs::remove(p, ignored);  // a file that cannot be deleted is skipped
    }
    return true;
}

}  // namespace

QString source_file_path(const QString& cache_file)
{
    QString path = cache_file;
    if (path.endsWith(QStringLiteral(".xml")))
        path.chop(4);
    return path + QStringLiteral(".source");
}

QStringList split_guide_addresses(const QString& addresses)
{
    QStringList sources;
    for (const QString& piece : addresses.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty() && !sources.contains(trimmed))
            sources.append(trimmed);
    }
    return sources;
}

QString join_guide_addresses(const QStringList& addresses)
{
    return addresses.join(QLatin1Char(','));
}

bool download_epg(const QString& addresses, StopFlag stop, const DownloadLimits& limits)
{
    const QStringList sources = split_guide_addresses(addresses);
    if (sources.isEmpty())
        return false;

    QString error;
    if (!clean_cache_dir(&error)) {
        app::console_line(QStringLiteral("[-] Error cleaning EPG cache directory: %1").arg(error));
        return false;
    }

    const QDir dir(cache_dir_path());
    const int total = int(sources.size());
    // A playlist may name a hundred guides: a few download at once, each thread taking the
    // next address until none is left or a stop is asked for. Every file is named by the
    // address's place in the list, whatever order they arrive in, so the import order holds.
    std::atomic<int> next{0};
    std::atomic<int> stored{0};
    std::atomic<bool> stopped{false};
    auto download_next = [&] {
        for (int i = next.fetch_add(1); i < total; i = next.fetch_add(1)) {
            if (stopped.load() || stop_requested(stop)) {
                stopped.store(true);
                return;
            }
            const QString& url = sources.at(i);
            const QString shown = net::mask_credentials(url);
            app::console_line(QStringLiteral("[*] Downloading EPG (%1/%2) from %3...").arg(i + 1).arg(total).arg(shown));
            const QString path = dir.filePath(QStringLiteral("cache_%1.xml").arg(i));
            QString failure;
            switch (download_source(url, path, stop, limits, &failure)) {
            case SourceResult::Stored:
                write_source_file(path, url);
                app::console_line(QStringLiteral("[+] Downloaded and cached EPG source %1").arg(i + 1));
                stored.fetch_add(1);
                break;
            case SourceResult::Stopped:
                stopped.store(true);
                return;
            case SourceResult::Failed:
                app::console_line(QStringLiteral("[-] Failed downloading EPG from %1: %2")
                                      .arg(shown, net::mask_credentials(failure)));
                break;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int n = 1; n < std::min(total, kParallelDownloads); ++n)
        helpers.emplace_back([&] { app::run_guarded("Guide download", download_next); });
    download_next();
    for (std::thread& helper : helpers)
        helper.join();
    return !stopped.load() && !stop_requested(stop) && stored.load() > 0;
}

}  // namespace epg_manager
