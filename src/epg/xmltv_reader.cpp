/*
 * Turns an XMLTV document into batches of programme rows and channel names without building a
 * tree. read_file and read_bytes reset the state, let ParserScope hook the reader's callbacks into
 * expat, and feed it the bytes. The callbacks track the nesting in depth_ and collect text in
 * captures; when an element closes, finish_programme or finish_channel turns what was collected
 * into entries of batch_, and flush hands the batch to the sink. A sink that returns false sets
 * stopped_, which ends the parse and tells a wanted stop from an XML error.
 */
#include "epg/xmltv_reader.h"

#include "epg/xmltv_time.h"

#include <QFile>
#include <QStringDecoder>

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace epg_manager::detail {

void RowBatch::add(std::string_view channel, qint64 start, qint64 stop, const std::string* title,
                   const std::string* desc)
{
    Row row;
    row.channel = put(channel);
    row.start = start;
    row.stop = stop;
    row.title = put(title);
    row.desc = put(desc);
    rows_.push_back(row);
}

void RowBatch::add_channel_name(std::string_view channel, std::string_view name)
{
    ChannelName n;
    n.channel = put(channel);
    n.name = put(name);
    names_.push_back(n);
}

// Refers to the text by offset, not by pointer, since a growing arena may move its bytes. With 10
// bytes stored, "News" gets offset 10 and length 4. Offsets are 32 bits wide, so the texts of one
// batch must stay below 4 GiB.
RowBatch::Text RowBatch::put(std::string_view s)
{
    Text t;
    t.offset = std::uint32_t(arena_.size());
    t.length = std::uint32_t(s.size());
    arena_.append(s);
    return t;
}

// A null pointer sets the null flag, while an empty string becomes a text of length 0, so the sink
// can tell the two apart.
RowBatch::Text RowBatch::put(const std::string* s)
{
    if (!s) {
        Text t;
        t.null = true;
        return t;
    }
    return put(std::string_view(*s));
}

namespace {

constexpr std::size_t kReadSize = 256 * 1024;

// Exact and case-sensitive. The parser is created without namespace handling, so a prefixed
// "x:title" does not match "title".
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Drops an incomplete UTF-8 sequence that a cut left at the end of `text`.
void drop_partial_character(std::string& text)
{
    // Steps back over continuation bytes to the lead byte and compares how many it passed with how
    // many the lead calls for. The euro sign is E2 82 AC: cut after 82, back is 1 and need is 2,
    // so both bytes go; uncut, back is 2 and the text stays.
    std::size_t i = text.size();
    std::size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xc0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    const std::size_t need = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    if (lead >= 0x80 && back < need)
        text.resize(i - 1);
}

// expat knows UTF-8, UTF-16, ISO-8859-1 and US-ASCII by itself; other single-byte
// encodings that guides declare (windows-1252, ISO-8859-x, KOI8-R...) are mapped through
// Qt's codecs.
int XMLCALL unknown_encoding(void*, const XML_Char* name, XML_Encoding* info)
{
    QStringDecoder decoder(name);
    if (!decoder.isValid())
        return XML_STATUS_ERROR;
    // Each byte value is decoded alone by a fresh stateless decoder, so nothing carries over from
    // the byte before. A value that does not give one ordinary character is mapped to -1, which
    // makes expat reject a document that uses it.
    for (int i = 0; i < 256; ++i) {
        const char byte = char(i);
        QStringDecoder one(name, QStringDecoder::Flag::Stateless);
        const QString decoded = one.decode(QByteArrayView(&byte, 1));
        if (i < 0x80 && (decoded.size() != 1 || decoded.at(0).unicode() != i))
            return XML_STATUS_ERROR;  // not ASCII-compatible: expat cannot use it
        if (decoded.size() == 1 && !decoded.at(0).isSurrogate() && decoded.at(0) != QChar::ReplacementCharacter)
            info->map[i] = decoded.at(0).unicode();
        else
            info->map[i] = -1;
    }
    // No converter is needed, because the map marks no byte as the start of a longer sequence.
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

}  // namespace

// Owns the expat parser for the length of one read.
class ParserScope {
public:
    // The null encoding lets expat go by the document's own declaration. The reader gets the
    // handle too, because finish_programme needs it to stop the parse. If expat cannot allocate,
    // get() returns null and callers must not parse.
    explicit ParserScope(XmltvReader* reader) : reader_(reader)
    {
        parser_ = XML_ParserCreate(nullptr);
        reader_->parser_ = parser_;
        if (!parser_)
            return;
        XML_SetUserData(parser_, reader_);
        XML_SetElementHandler(parser_, &XmltvReader::on_start, &XmltvReader::on_end);
        XML_SetCharacterDataHandler(parser_, &XmltvReader::on_text);
        XML_SetUnknownEncodingHandler(parser_, unknown_encoding, nullptr);
    }
    ~ParserScope()
    {
        reader_->parser_ = nullptr;
        if (parser_)
            XML_ParserFree(parser_);
    }
    XML_Parser get() const { return parser_; }

    // Records the parser's error; false when the parse was stopped by the sink instead.
    bool fail()
    {
        // A stop through XML_StopParser also makes the parse call return an error, so this check
        // comes first and leaves error_ empty.
        if (reader_->stopped_)
            return false;
        reader_->error_ = QStringLiteral("%1: line %2, column %3")
                              .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser_))))
                              .arg(XML_GetCurrentLineNumber(parser_))
                              .arg(XML_GetCurrentColumnNumber(parser_));
        return false;
    }

private:
    XmltvReader* reader_;
    XML_Parser parser_ = nullptr;
};

XmltvReader::XmltvReader(std::size_t batch_size, BatchSink on_batch)
    : batch_size_(batch_size), sink_(std::move(on_batch))
{
}

bool XmltvReader::read_file(const QString& path)
{
    // An earlier read that failed or was stopped can leave elements open and rows in the batch, so
    // the state is reset here. frames_ keeps its entries for their string buffers; open_frames_
    // alone says how many are in use.
    error_.clear();
    stopped_ = false;
    depth_ = 0;
    open_frames_ = 0;
    channel_.depth = 0;
    batch_.clear();

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    ParserScope scope(this);
    if (!scope.get()) {
        error_ = QStringLiteral("out of memory");
        return false;
    }
    for (;;) {
        void* buffer = XML_GetBuffer(scope.get(), int(kReadSize));
        if (!buffer) {
            error_ = QStringLiteral("out of memory");
            return false;
        }
        ssize_t n;
        do {
            n = ::read(fd, buffer, kReadSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The empty read at the end of the file is passed on as the final piece, which lets expat
        // report a document that breaks off halfway. On an error, batches already handed over stay
        // with the sink, while rows still in batch_ are not delivered.
        if (XML_ParseBuffer(scope.get(), int(n), n == 0) != XML_STATUS_OK)
            return scope.fail();
        if (n == 0)
            break;
    }
    return flush();
}

bool XmltvReader::read_bytes(std::string_view data)
{
    error_.clear();
    stopped_ = false;
    depth_ = 0;
    open_frames_ = 0;
    channel_.depth = 0;
    batch_.clear();
    ParserScope scope(this);
    if (!scope.get()) {
        error_ = QStringLiteral("out of memory");
        return false;
    }
    if (XML_Parse(scope.get(), data.data(), int(data.size()), 1) != XML_STATUS_OK)
        return scope.fail();
    return flush();
}

void XMLCALL XmltvReader::on_start(void* self, const char* name, const char** attrs)
{
    static_cast<XmltvReader*>(self)->start_element(name, attrs);
}

void XMLCALL XmltvReader::on_end(void* self, const char* name)
{
    static_cast<XmltvReader*>(self)->end_element(name);
}

void XMLCALL XmltvReader::on_text(void* self, const char* text, int len)
{
    auto* reader = static_cast<XmltvReader*>(self);
    Capture& name = reader->channel_.name;
    if (name.open && name.depth == reader->depth_ && !name.full) {
        // expat may deliver one text in several pieces, so they are appended until the limit. With
        // a limit of 256 and 250 bytes stored, a piece of 20 adds its first 6 and sets full.
        const std::size_t room = name.limit - name.text.size();
        name.text.append(text, std::min(std::size_t(len), room));
        if (std::size_t(len) >= room) {
            name.full = true;
            drop_partial_character(name.text);
        }
    }
    if (reader->open_frames_ == 0)
        return;
    Frame& frame = reader->frames_[reader->open_frames_ - 1];
    // Only the text before a child's first sub-element counts, as in the usual element trees.
    for (Capture* c : {&frame.title, &frame.desc}) {
        if (c->open && c->depth == reader->depth_) {
            // Bytes beyond the limit are dropped as they come, so memory stays small too.
            if (!c->full) {
                const std::size_t room = c->limit - c->text.size();
                c->text.append(text, std::min(std::size_t(len), room));
                if (std::size_t(len) >= room) {
                    // The flag is needed beside the length: dropping a partial character can leave
                    // the text shorter than the limit, and later pieces would then be joined on
                    // after a gap.
                    c->full = true;
                    drop_partial_character(c->text);
                }
            }
            c->has_text = true;
        }
    }
}

void XmltvReader::start_element(const char* name, const char** attrs)
{
    // The root element gets depth 1, which leaves 0 free to mean "not seen" in a capture and "none
    // open" for the channel.
    ++depth_;
    if (open_frames_ > 0) {
        Frame& top = frames_[open_frames_ - 1];
        // A child element ends the text of an open title or desc.
        for (Capture* c : {&top.title, &top.desc}) {
            if (c->open && depth_ > c->depth)
                c->open = false;
        }
        if (depth_ == top.depth + 1) {
            Capture* target = nullptr;
            if (is(name, "title"))
                target = &top.title;
            else if (is(name, "desc"))
                target = &top.desc;
            if (target && target->depth == 0) {  // only the first such child counts
                target->depth = depth_;
                target->open = true;
            }
        }
    }
    if (channel_.depth != 0) {
        Capture& n = channel_.name;
        if (n.open && depth_ > n.depth)
            n.open = false;
        if (depth_ == channel_.depth + 1 && is(name, "display-name")) {
            // Unlike title and desc, a repeated display-name starts the capture again, as a
            // channel may have several names.
            n.text.clear();
            n.full = false;
            n.depth = depth_;
            n.open = true;
        }
    } else if (open_frames_ == 0 && is(name, "channel")) {
        // A channel counts as open from here until end_element meets the same depth. Inside an
        // open programme, this branch is not taken.
        channel_.depth = depth_;
        channel_.id.clear();
        channel_.names.clear();
        channel_.name = Capture{};
        channel_.name.limit = kMaxDisplayNameBytes;
        for (const char** a = attrs; a[0]; a += 2) {
            if (is(a[0], "id"))
                channel_.id.assign(a[1]);
        }
        return;
    }
    if (!is(name, "programme"))
        return;
    // Grows only when programmes nest deeper than before; otherwise an old frame is reused.
    // Growing may move the frames, so a reference is taken afterwards, and "top" from above must
    // not be used from here on.
    if (frames_.size() == open_frames_)
        frames_.emplace_back();
    Frame& frame = frames_[open_frames_++];
    frame.depth = depth_;
    frame.channel.clear();
    frame.start.clear();
    frame.stop.clear();
    frame.title.limit = kMaxTitleBytes;
    frame.desc.limit = kMaxDescBytes;
    for (Capture* c : {&frame.title, &frame.desc}) {
        c->text.clear();
        c->full = false;
        c->depth = 0;
        c->open = false;
        c->has_text = false;
    }
    for (const char** a = attrs; a[0]; a += 2) {
        if (is(a[0], "channel"))
            frame.channel.assign(a[1]);
        else if (is(a[0], "start"))
            frame.start.assign(a[1]);
        else if (is(a[0], "stop"))
            frame.stop.assign(a[1]);
    }
}

// depth_ is lowered last, so the comparisons here see the same depth that start_element stored for
// this element.
void XmltvReader::end_element(const char* name)
{
    if (channel_.depth != 0) {
        Capture& n = channel_.name;
        if (n.open && n.depth == depth_) {
            n.open = false;
            if (channel_.names.size() < kMaxDisplayNames)
                channel_.names.push_back(std::move(n.text));
            n.text = std::string();
        }
        if (channel_.depth == depth_) {
            finish_channel();
            channel_.depth = 0;
        }
    }
    if (open_frames_ > 0) {
        Frame& top = frames_[open_frames_ - 1];
        for (Capture* c : {&top.title, &top.desc}) {
            if (c->depth == depth_)
                c->open = false;
        }
        if (top.depth == depth_ && is(name, "programme")) {
            // Lowering the count does not destroy the frame, so "top" is still valid in the next
            // call. A nested programme is finished before the one around it.
            --open_frames_;
            finish_programme(top);
        }
    }
    --depth_;
}

// Drops a programme without a channel or with a start or stop that cannot be parsed. The order of
// start and stop is not checked.
void XmltvReader::finish_programme(Frame& frame)
{
    qint64 start = 0;
    qint64 stop = 0;
    const bool has_start = !frame.start.empty() && parse_xmltv_seconds(frame.start, &start);
    const bool has_stop = !frame.stop.empty() && parse_xmltv_seconds(frame.stop, &stop);
    if (frame.channel.empty() || !has_start || !has_stop)
        return;

    static const std::string no_title = "No Title";
    static const std::string no_desc;
    // A missing element and an empty one differ: without a title element the row gets "No Title",
    // with an empty one it gets null. For desc the two cases give an empty string and null.
    const std::string* title = &no_title;
    if (frame.title.depth != 0)
        title = frame.title.has_text && !frame.title.text.empty() ? &frame.title.text : nullptr;
    const std::string* desc = &no_desc;
    if (frame.desc.depth != 0)
        desc = frame.desc.has_text && !frame.desc.text.empty() ? &frame.desc.text : nullptr;
    batch_.add(frame.channel, start, stop, title, desc);
    // Returning from a callback does not end the parse, so a refusing sink has to be followed by
    // an explicit stop.
    if (batch_.size() >= batch_size_ && !flush() && parser_)
        XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

// Names do not count towards batch_size_: they wait in the batch until enough programme rows have
// gathered or the document ends. A channel without an id is dropped.
void XmltvReader::finish_channel()
{
    if (channel_.id.empty())
        return;
    bool any = false;
    for (std::string& name : channel_.names) {
        // Blanks around and inside a name are the markup's, not the name's.
        std::string clean;
        bool blank = false;
        for (const char c : name) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                // A blank is only noted here and written before the next visible character, so
                // leading and trailing ones vanish. " BBC \n One " becomes "BBC One".
                blank = !clean.empty();
                continue;
            }
            if (blank)
                clean += ' ';
            blank = false;
            clean += c;
        }
        if (clean.empty())
            continue;
        batch_.add_channel_name(channel_.id, clean);
        any = true;
    }
    // The empty name keeps the channel id known to the sink even when no usable name was found.
    if (!any)
        batch_.add_channel_name(channel_.id, {});
}

// True means that reading may go on; an empty batch is not handed over.
bool XmltvReader::flush()
{
    if (stopped_)
        return false;
    if (batch_.empty())
        return true;
    if (!sink_(batch_)) {
        stopped_ = true;
        return false;
    }
    // Clears whichever batch is here now, the one just handed over or one the sink swapped in.
    batch_.clear();
    return true;
}

}  // namespace epg_manager::detail
