#include "epg/epg_manager.h"
#include "app/background.h"
#include "epg/epg_schema.h"
#include "epg/epg_snapshot.h"
#include "epg/xmltv_reader.h"

#include "app/console.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

namespace epg_manager {
namespace {

using detail::RowBatch;
using detail::XmltvReader;

constexpr std::size_t kBatchRows = 1000;
// Batches parsed ahead of the inserts; enough to keep both threads busy, small enough
// to keep memory flat.
constexpr std::size_t kQueueDepth = 4;
// Below this many new rows the indexes are simply updated row by row.
constexpr qint64 kRebuildMinRows = 50000;
// XMLTV bytes of a typical programme, to estimate the rows of a file from its size.
constexpr qint64 kBytesPerProgramme = 400;

bool stop_requested(StopFlag stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Hands parsed batches from the reader thread to the inserting thread. Batch objects cycle
// between the two so their buffers are reused.
class BatchQueue {
public:
    // Reader side: queues `batch` (swapping in a recycled one). False once the consumer
    // has cancelled.
    bool push(RowBatch& batch)
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return cancelled_ || full_.size() < kQueueDepth; });
        if (cancelled_)
            return false;
        std::unique_ptr<RowBatch> item;
        if (spare_.empty()) {
            item = std::make_unique<RowBatch>();
        } else {
            item = std::move(spare_.back());
            spare_.pop_back();
        }
        std::swap(*item, batch);
        full_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // Reader side: no more batches; `ok` false with `error` for a failed read.
    void finish(bool ok, const QString& error)
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        ok_ = ok;
        error_ = error;
        ready_.notify_one();
    }

    // Consumer side: next batch, or null at the end of the stream.
    std::unique_ptr<RowBatch> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !full_.empty(); });
        if (full_.empty())
            return nullptr;
        auto item = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return item;
    }

    void recycle(std::unique_ptr<RowBatch> batch)
    {
        batch->clear();
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
    }

    void cancel()
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        space_.notify_all();
    }

    bool ok() const
    {
        std::lock_guard lock(mutex_);
        return ok_;
    }
    QString error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::unique_ptr<RowBatch>> full_;
    std::vector<std::unique_ptr<RowBatch>> spare_;
    bool cancelled_ = false;
    bool done_ = false;
    bool ok_ = false;
    QString error_;
};

// Runs the XML reader for one file on its own thread; joined on destruction.
class ReaderThread {
public:
    ReaderThread(const QString& path, BatchQueue& queue)
        : queue_(queue), thread_([this, path] { run(path); })
    {
    }
    ~ReaderThread()
    {
        queue_.cancel();
        thread_.join();
    }

private:
    void run(const QString& path)
    {
        // The queue is finished in every case, or the importer would wait for it forever.
        bool ok = false;
        QString error = QStringLiteral("out of memory or failure while reading");
        app::run_guarded("Guide reading", [&] {
            XmltvReader reader(kBatchRows, [this](RowBatch& batch) { return queue_.push(batch); });
            ok = reader.read_file(path);
            error = reader.error();
        });
        queue_.finish(ok, error);
    }

    BatchQueue& queue_;
    std::thread thread_;
};

// BadFile: the file is no readable XMLTV document; Failed: anything else (the database).
enum class FileResult { Loaded, Failed, BadFile, Stopped };

// Inserts rows with one statement per group of rows, which roughly halves the statement
// overhead per programme; the rows keep their order, so of two equal programmes the first
// still wins. The guide's channels go in with the same transaction.
class Inserter {
public:
    static constexpr int kGroup = 50;

    Inserter(sqlite3* db, QString* error) : db_(db)
    {
        static const QByteArray head =
            "INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) VALUES ";
        // Of two programmes with one start the longer stays: guides put a zero-length
        // entry ahead of the real one, which would otherwise hide it.
        static const QByteArray keep_longer =
            " ON CONFLICT(channel_id, start_time) DO UPDATE SET stop_time = excluded.stop_time, "
            "title = excluded.title, desc = excluded.desc WHERE excluded.stop_time > programmes.stop_time";
        QByteArray group = head;
        for (int i = 0; i < kGroup; ++i)
            group += i == 0 ? "(?,?,?,?,?)" : ",(?,?,?,?,?)";
        group_ = Statement(db, (group + keep_longer).constData(), error);
        if (group_)
            single_ = Statement(db, (head + "(?,?,?,?,?)" + keep_longer).constData(), error);
        if (single_)
            names_ = Statement(db, "INSERT INTO guide_channels (channel_id, display_name) VALUES (?,?)", error);
    }
    explicit operator bool() const { return group_ && single_ && names_; }

    // Guide channels of the file are remembered for their source address.
    void remember_channels() { remember_ = true; }
    const std::unordered_set<std::string>& channels_seen() const { return seen_; }

    bool insert(const RowBatch& batch, QString* error)
    {
        const auto& rows = batch.rows();
        if (remember_) {
            for (const RowBatch::Row& row : rows) {
                if (!row.channel.null)
                    seen_.emplace(batch.text(row.channel));
            }
            for (const RowBatch::ChannelName& n : batch.channel_names())
                seen_.emplace(batch.text(n.channel));
        }
        std::size_t i = 0;
        for (; i + kGroup <= rows.size(); i += kGroup) {
            for (int k = 0; k < kGroup; ++k)
                bind(group_.get(), k * 5, batch, rows[i + std::size_t(k)]);
            if (!step(group_.get(), error))
                return false;
        }
        for (; i < rows.size(); ++i) {
            bind(single_.get(), 0, batch, rows[i]);
            if (!step(single_.get(), error))
                return false;
        }
        for (const RowBatch::ChannelName& n : batch.channel_names()) {
            const std::string_view id = batch.text(n.channel);
            const std::string_view name = batch.text(n.name);
            sqlite3_bind_text(names_.get(), 1, id.data(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_text(names_.get(), 2, name.data(), int(name.size()), SQLITE_STATIC);
            if (!step(names_.get(), error))
                return false;
        }
        return true;
    }

private:
    static void bind(sqlite3_stmt* st, int base, const RowBatch& batch, const RowBatch::Row& row)
    {
        auto text = [&](int column, const RowBatch::Text& t) {
            if (t.null)
                sqlite3_bind_null(st, column);
            else
                sqlite3_bind_text(st, column, batch.text(t).data(), int(t.length), SQLITE_STATIC);
        };
        text(base + 1, row.channel);
        sqlite3_bind_int64(st, base + 2, row.start);
        sqlite3_bind_int64(st, base + 3, row.stop);
        text(base + 4, row.title);
        text(base + 5, row.desc);
    }
    bool step(sqlite3_stmt* st, QString* error)
    {
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc == SQLITE_DONE)
            return true;
        *error = last_error(db_);
        return false;
    }

    sqlite3* db_;
    Statement group_;
    Statement single_;
    Statement names_;
    bool remember_ = false;
    std::unordered_set<std::string> seen_;
};

// The guide address a cached file was downloaded from, written beside it by the download;
// empty for a file without one.
QString source_address(const QString& path)
{
    QFile file(source_file_path(path));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool store_sources(sqlite3* db, const std::unordered_set<std::string>& ids, const QString& address, QString* error)
{
    Statement st(db, "INSERT OR REPLACE INTO guide_channel_sources (channel_id, address) VALUES (?,?)", error);
    if (!st)
        return false;
    const QByteArray addr = address.toUtf8();
    for (const std::string& id : ids) {
        sqlite3_bind_text(st.get(), 1, id.data(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(st.get(), 2, addr.constData(), int(addr.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(st.get());
        sqlite3_reset(st.get());
        if (rc != SQLITE_DONE) {
            *error = last_error(db);
            return false;
        }
    }
    return true;
}

// A large load into a small table is much faster when the secondary indexes are built once
// from the finished table than when every row is threaded into three B-trees. Both happen
// inside the file's transaction, so no reader ever sees the table without its indexes.
bool should_rebuild_indexes(sqlite3* db, const QString& path, QString* error)
{
    const qint64 expected_rows = QFileInfo(path).size() / kBytesPerProgramme;
    if (expected_rows < kRebuildMinRows)
        return false;
    Statement count(db, "SELECT count(*) FROM programmes", error);
    if (!count)
        return false;
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        return false;
    const qint64 existing_rows = sqlite3_column_int64(count.get(), 0);
    return expected_rows > existing_rows / 2;
}

FileResult load_file(const QString& path, StopFlag stop, QString* error)
{
    DbConnection db = get_db_conn(error);
    if (!db)
        return FileResult::Failed;
    // The journal stays WAL (set by init_db); the file's single transaction and WAL's
    // atomic commit keep the database whole even when the process dies mid-import.
    if (!exec(db.get(),
              "PRAGMA synchronous = OFF; PRAGMA cache_size = -16384; PRAGMA journal_size_limit = 67108864",
              error))
        return FileResult::Failed;

    Transaction tx(db.get(), true, error);
    if (!tx.active())
        return FileResult::Failed;

    const bool rebuild = should_rebuild_indexes(db.get(), path, error);
    if (rebuild) {
        for (const char* sql : schema::drop_indexes) {
            if (!exec(db.get(), sql, error))
                return FileResult::Failed;
        }
    }

    std::optional<Inserter> inserter(std::in_place, db.get(), error);
    if (!*inserter)
        return FileResult::Failed;
    const QString address = source_address(path);
    if (!address.isEmpty())
        inserter->remember_channels();

    BatchQueue queue;
    {
        ReaderThread reader(path, queue);
        while (auto batch = queue.pop()) {
            const bool ok = inserter->insert(*batch, error);
            queue.recycle(std::move(batch));
            if (!ok)
                return FileResult::Failed;  // the reader is cancelled and joined first
            if (stop_requested(stop))
                return FileResult::Stopped;
        }
    }
    if (!queue.ok()) {
        *error = queue.error();
        return FileResult::BadFile;
    }
    if (!address.isEmpty() && !store_sources(db.get(), inserter->channels_seen(), address, error))
        return FileResult::Failed;
    inserter.reset();
    if (rebuild) {
        for (const char* sql : schema::create_indexes) {
            if (!exec(db.get(), sql, error))
                return FileResult::Failed;
        }
    }
    if (!tx.commit(error))
        return FileResult::Failed;
    // Give the disk space of the write-ahead log back now rather than at the next write;
    // a reader still busy only makes this a partial checkpoint.
    sqlite3_exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return FileResult::Loaded;
}

// Sources of guide channels that the purge left without programmes or names.
void forget_stale_sources()
{
    QString error;
    DbConnection db = get_db_conn(&error);
    if (!db
        || !exec(db.get(),
                 "DELETE FROM guide_channel_sources WHERE NOT EXISTS "
                 "(SELECT 1 FROM programmes WHERE programmes.channel_id = guide_channel_sources.channel_id) "
                 "AND NOT EXISTS "
                 "(SELECT 1 FROM guide_channels WHERE guide_channels.channel_id = guide_channel_sources.channel_id)",
                 &error))
        app::console_line(QStringLiteral("[-] Error cleaning up old EPG: %1").arg(error));
}

}  // namespace

bool load_epg_cache(StopFlag stop)
{
    namespace fs = std::filesystem;
    const fs::path dir(QFile::encodeName(cache_dir_path()).toStdString());
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return false;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0 && it->is_regular_file(ec))
            names.push_back(name);
    }
    if (ec || names.empty())
        return false;
    std::sort(names.begin(), names.end());

    init_db();
    cleanup_old_epg();
    forget_stale_sources();

    int loaded = 0;
    for (const std::string& raw_name : names) {
        if (stop_requested(stop))
            return false;
        const QString name = QFile::decodeName(QByteArray::fromStdString(raw_name));
        app::console_line(QStringLiteral("[*] Parsing EPG Cache file into SQLite: %1...").arg(name));
        QString error;
        const QString path = QFile::decodeName(QByteArray::fromStdString((dir / raw_name).string()));
        switch (load_file(path, stop, &error)) {
        case FileResult::Loaded:
            ++loaded;
            break;
        case FileResult::Stopped:
            return false;
        case FileResult::Failed:
            app::console_line(QStringLiteral("[-] Error parsing EPG cache file %1: %2").arg(name, error));
            break;
        case FileResult::BadFile:
            // Its transaction is rolled back by now; kept, it would fail again at every
            // load and hold its disk space until the next download.
            app::console_line(QStringLiteral("[-] Error parsing EPG cache file %1: %2").arg(name, error));
            if (QFile::remove(path))
                app::console_line(QStringLiteral("[!] Deleted EPG cache file %1: it is no readable guide.").arg(name));
            break;
        }
    }
    if (loaded == 0)
        return false;
    app::console_line(QStringLiteral("[+] Loaded EPG data into SQLite cache successfully."));
    // The displays read the new guide from memory; matches are made afresh against it.
    detail::publish_snapshot();
    return true;
}

}  // namespace epg_manager
