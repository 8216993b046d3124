#pragma once

// Streaming XMLTV reader on expat. It walks a document once, keeps only the programme under
// construction, and hands out complete rows in batches, so memory stays flat whatever the
// size of the guide.

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace epg_manager::detail {

// Rows of one batch; the texts live in one arena so a batch costs a handful of allocations
// and can be reused.
class RowBatch {
public:
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        bool null = false;
    };
    struct Row {
        Text channel;
        qint64 start = 0;
        qint64 stop = 0;
        Text title;
        Text desc;
    };

    // One display name of a guide channel (a channel without any gets one empty name).
    struct ChannelName {
        Text channel;
        Text name;
    };

    void clear()
    {
        rows_.clear();
        names_.clear();
        arena_.clear();
    }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty() && names_.empty(); }
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<ChannelName>& channel_names() const { return names_; }
    std::string_view text(const Text& t) const { return {arena_.data() + t.offset, t.length}; }

    // `title` / `desc` null means the value is stored as SQL NULL.
    void add(std::string_view channel, qint64 start, qint64 stop, const std::string* title,
             const std::string* desc);
    void add_channel_name(std::string_view channel, std::string_view name);

private:
    Text put(std::string_view s);
    Text put(const std::string* s);

    std::vector<Row> rows_;
    std::vector<ChannelName> names_;
    std::string arena_;
};

// Parses one XMLTV file. `on_batch` receives each full batch (`batch_size` rows) and the
// final partial one; it returns false to stop reading (the batch object is then left to
// the caller) and may swap the batch for an empty one; a stop is asked for by returning
// false there.
class XmltvReader {
public:
    using BatchSink = std::function<bool(RowBatch& batch)>;

    // Longest stored title and description, in UTF-8 bytes (cut at a character boundary):
    // a guide may carry texts of any length, and every display would have to lay them out.
    static constexpr std::size_t kMaxTitleBytes = 1024;
    static constexpr std::size_t kMaxDescBytes = 8192;
    static constexpr std::size_t kMaxDisplayNameBytes = 256;
    // Real guides give a channel a few names; later ones are dropped as they are read.
    static constexpr std::size_t kMaxDisplayNames = 32;

    XmltvReader(std::size_t batch_size, BatchSink on_batch);

    // Reads the whole file. False on a read or XML error (see error()) or when the sink
    // asked to stop (error() stays empty).
    bool read_file(const QString& path);
    // For tests and small inputs: parses an in-memory document.
    bool read_bytes(std::string_view data);

    QString error() const { return error_; }

private:
    struct Capture {
        std::string text;
        std::size_t limit = 0;  // longest kept text in bytes
        bool full = false;      // the limit was reached: later text is dropped
        int depth = 0;      // depth of the captured element; 0 = not seen yet
        bool open = false;  // still before the element's first child
        bool has_text = false;
    };
    struct Frame {
        int depth = 0;
        std::string channel;
        std::string start;
        std::string stop;
        Capture title;
        Capture desc;
    };

    static void on_start(void* self, const char* name, const char** attrs);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* text, int len);

    void start_element(const char* name, const char** attrs);
    void end_element(const char* name);
    void finish_programme(Frame& frame);
    void finish_channel();
    bool flush();

    std::size_t batch_size_;
    BatchSink sink_;
    RowBatch batch_;
    std::vector<Frame> frames_;  // open programme elements, innermost last; reused
    std::size_t open_frames_ = 0;
    // The open <channel> element: its id and display names.
    struct ChannelFrame {
        int depth = 0;  // 0 = none open
        std::string id;
        std::vector<std::string> names;
        Capture name;
    } channel_;
    int depth_ = 0;
    bool stopped_ = false;
    void* parser_ = nullptr;
    QString error_;

    friend class ParserScope;
};

}  // namespace epg_manager::detail
