#include "playlists/m3u_parser.h"

#include "app/console.h"
#include "net/http_client.h"
#include "net/masking.h"
#include "player/player_text.h"
#include "playlists/catchup.h"
#include "playlists/stream_headers.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>


#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace m3u_parser {

namespace {

// The scanner below is hand-written for speed and works on UTF-8 bytes; it finds exactly
// what these searches find (case-insensitive, anywhere in the line):
//   tvg-logo=["']([^"']+)["']      group-title=["']([^"']+)["']     tvg-id=["']([^"']+)["']
//   header only: (?:url-tvg|x-tvg-url|tvg-url)=(?:(["'])(.*?)\1|([^"'\s]+)), several guide
//   addresses separated by commas (with or without blanks) kept together
// Quotes, commas and the ASCII letters of the attribute names never occur inside a
// multi-byte UTF-8 sequence, so byte comparisons are safe.

using Byte = unsigned char;

const QString kUnknownChannel = QStringLiteral("Unknown Channel");

// Longest text kept from a playlist, in UTF-8 bytes cut at a character boundary: names
// and groups as long as guide titles, addresses a little longer. Real playlists stay far
// below; a longer text would only cost memory and freeze every view that lays it out.
constexpr qsizetype kMaxTextBytes = 1024;
constexpr qsizetype kMaxAddressBytes = 8 * 1024;
// A line longer than this is no playlist line; it is skipped as it is read.
constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;

// Bytes that may start a line break: LF, CR, VT, FF, FS, GS, RS (one byte each), and the
// lead bytes of NEL (C2 85), LS (E2 80 A8) and PS (E2 80 A9).
struct BreakTable {
    bool maybe_break[256] = {};
    constexpr BreakTable()
    {
        for (const Byte b : {0x0a, 0x0d, 0x0b, 0x0c, 0x1c, 0x1d, 0x1e, 0xc2, 0xe2})
            maybe_break[b] = true;
    }
};
constexpr BreakTable kBreaks;

// Length of the line break starting at p, 0 when there is none. CR LF counts as one.
inline int break_length(const Byte* p, const Byte* end)
{
    switch (*p) {
    case 0x0d:
        return (p + 1 < end && p[1] == 0x0a) ? 2 : 1;
    case 0x0a: case 0x0b: case 0x0c: case 0x1c: case 0x1d: case 0x1e:
        return 1;
    case 0xc2:
        return (p + 1 < end && p[1] == 0x85) ? 2 : 0;
    case 0xe2:
        return (p + 2 < end && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) ? 3 : 0;
    default:
        return 0;
    }
}

// White space as QChar::isSpace() sees it: ASCII 9-13 and blank, NEL, NBSP, U+1680,
// U+2000-U+200A, LS, PS, U+202F, U+205F, U+3000. Returns the byte length at p, or 0.
inline int space_length(const Byte* p, const Byte* end)
{
    const Byte b = *p;
    if (b == 0x20 || (b >= 0x09 && b <= 0x0d))
        return 1;
    if (b < 0xc2)
        return 0;
    const qsizetype left = end - p;
    if (b == 0xc2)
        return (left >= 2 && (p[1] == 0x85 || p[1] == 0xa0)) ? 2 : 0;
    if (left < 3)
        return 0;
    if (b == 0xe1)
        return (p[1] == 0x9a && p[2] == 0x80) ? 3 : 0;
    if (b == 0xe2) {
        if (p[1] == 0x80 && ((p[2] >= 0x80 && p[2] <= 0x8a) || p[2] == 0xa8 || p[2] == 0xa9 || p[2] == 0xaf))
            return 3;
        return (p[1] == 0x81 && p[2] == 0x9f) ? 3 : 0;
    }
    if (b == 0xe3)
        return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;
    return 0;
}

// Length of the white space that ends just before `end`, or 0.
inline int space_length_before(const Byte* begin, const Byte* end)
{
    const Byte last = end[-1];
    if (last == 0x20 || (last >= 0x09 && last <= 0x0d))
        return 1;
    if (last < 0x80)
        return 0;
    if (end - begin >= 2 && space_length(end - 2, end) == 2)
        return 2;
    if (end - begin >= 3 && space_length(end - 3, end) == 3)
        return 3;
    return 0;
}

struct Span {
    const Byte* begin = nullptr;
    const Byte* end = nullptr;
    bool empty() const { return begin == end; }
    qsizetype size() const { return end - begin; }
    QString to_string() const
    {
        // QString::fromUtf8 drops a byte-order mark at the start of its input; inside a
        // playlist it is an ordinary character (a line of only that mark is an address).
        if (size() >= 3 && begin[0] == 0xef && begin[1] == 0xbb && begin[2] == 0xbf)
            return QChar(0xfeff) + QString::fromUtf8(reinterpret_cast<const char*>(begin + 3), size() - 3);
        return QString::fromUtf8(reinterpret_cast<const char*>(begin), size());
    }
};

// At most `limit` bytes of `s`, not cutting a UTF-8 sequence.
inline Span capped(Span s, qsizetype limit)
{
    if (s.size() <= limit)
        return s;
    const Byte* end = s.begin + limit;
    while (end > s.begin && (*end & 0xc0) == 0x80)
        --end;
    return {s.begin, end};
}

inline Span trimmed(Span s)
{
    while (!s.empty()) {
        const int n = space_length(s.begin, s.end);
        if (n == 0)
            break;
        s.begin += n;
    }
    while (!s.empty()) {
        const int n = space_length_before(s.begin, s.end);
        if (n == 0)
            break;
        s.end -= n;
    }
    return s;
}

inline bool starts_with(Span s, const char* lit, qsizetype n)
{
    return s.size() >= n && std::memcmp(s.begin, lit, size_t(n)) == 0;
}

inline bool is_quote(Byte c) { return c == '"' || c == '\''; }

// Case-insensitive (ASCII letters) comparison of the bytes at p with a lower-case literal.
template <std::size_t N>
inline bool starts_with_ci(const Byte* p, const Byte* end, const char (&lit)[N])
{
    constexpr std::size_t n = N - 1;
    if (std::size_t(end - p) < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Byte c = p[i];
        const Byte l = Byte(lit[i]);
        if (c != l && !(l >= 'a' && l <= 'z' && c == l - 32))
            return false;
    }
    return true;
}

// Quoted attribute value starting at p (just after "name="): a quote, at least one
// non-quote character, a quote.
inline bool quoted_value(const Byte* p, const Byte* end, Span* value)
{
    if (p >= end || !is_quote(*p))
        return false;
    const Byte* start = p + 1;
    const Byte* q = start;
    while (q < end && !is_quote(*q))
        ++q;
    if (q == start || q == end)
        return false;
    *value = {start, q};
    return true;
}

// Header guide value at p (just after "url-tvg=" etc.): a quoted text up to its closing
// quote, or an unquoted one up to white space or a quote. Real playlists name several
// guides in one value, separated by commas, often with blanks after them.
inline bool header_value(const Byte* p, const Byte* end, Span* value)
{
    const Byte* start = p;
    const Byte* q = start;
    if (start < end && is_quote(*start)) {
        const Byte quote = *start++;
        q = start;
        while (q < end && *q != quote)
            ++q;
    } else {
        while (q < end && !is_quote(*q) && space_length(q, end) == 0)
            ++q;
    }
    if (q == start)
        return false;
    *value = {start, q};
    return true;
}

// The guide addresses of a header value, trimmed and joined by bare commas ("a.xml,b.xml");
// absent when it holds none.
std::optional<QString> guide_addresses(Span value)
{
    QStringList addresses;
    for (const QString& piece : value.to_string().split(u',')) {
        const QString address = piece.trimmed();
        if (!address.isEmpty() && !addresses.contains(address))
            addresses.append(address);
    }
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses.join(u',');
}

std::optional<QString> header_guide_url(Span line)
{
    for (const Byte* p = line.begin; p < line.end; ++p) {
        const Byte c = *p | 0x20;
        Span value;
        std::optional<QString> found;
        if (c == 'u') {
            if (starts_with_ci(p, line.end, "url-tvg=") && header_value(p + 8, line.end, &value))
                found = guide_addresses(value);
        } else if (c == 'x') {
            if (starts_with_ci(p, line.end, "x-tvg-url=") && header_value(p + 10, line.end, &value))
                found = guide_addresses(value);
        } else if (c == 't') {
            if (starts_with_ci(p, line.end, "tvg-url=") && header_value(p + 8, line.end, &value))
                found = guide_addresses(value);
        }
        if (found)
            return found;
    }
    return std::nullopt;
}

// What a header or channel line says about the stream's requests and its archive.
struct StreamHints {
    Span user_agent, referer, catchup, catchup_source, catchup_days, timeshift, rec;
    bool any = false;

    // Quoted attributes: user-agent, http-user-agent, referrer, referer, http-referrer,
    // catchup, catchup-source, catchup-days, timeshift, tvg-rec.
    bool scan(const Byte* p, const Byte* end)
    {
        const Byte c = *p | 0x20;
        Span* target = nullptr;
        int skip = 0;
        if (c == 'u') {
            if (starts_with_ci(p, end, "user-agent="))
                target = &user_agent, skip = 11;
        } else if (c == 'h') {
            if (starts_with_ci(p, end, "http-user-agent="))
                target = &user_agent, skip = 16;
            else if (starts_with_ci(p, end, "http-referrer="))
                target = &referer, skip = 14;
            else if (starts_with_ci(p, end, "http-referer="))
                target = &referer, skip = 13;
        } else if (c == 'r') {
            if (starts_with_ci(p, end, "referrer="))
                target = &referer, skip = 9;
            else if (starts_with_ci(p, end, "referer="))
                target = &referer, skip = 8;
        } else if (c == 'c') {
            if (starts_with_ci(p, end, "catchup="))
                target = &catchup, skip = 8;
            else if (starts_with_ci(p, end, "catchup-source="))
                target = &catchup_source, skip = 15;
            else if (starts_with_ci(p, end, "catchup-days="))
                target = &catchup_days, skip = 13;
        } else if (c == 't') {
            if (starts_with_ci(p, end, "timeshift="))
                target = &timeshift, skip = 10;
            else if (starts_with_ci(p, end, "tvg-rec="))
                target = &rec, skip = 8;
        }
        if (!target)
            return false;
        // A name inside a longer one ("http-user-agent" holds "user-agent") is the longer one's.
        if (p > begin_ && (p[-1] == '-' || ((p[-1] | 0x20) >= 'a' && (p[-1] | 0x20) <= 'z')))
            return false;
        Span value;
        if (target->empty() && quoted_value(p + skip, end, &value)) {
            *target = value;
            any = true;
        }
        return true;
    }

    const Byte* begin_ = nullptr;
};

// Group titles repeat across a playlist: one shared text per distinct title saves an
// allocation per channel.
class GroupNames {
public:
    const QString& get(Span bytes)
    {
        const std::string_view key(reinterpret_cast<const char*>(bytes.begin), size_t(bytes.size()));
        if (auto it = names_.find(key); it != names_.end())
            return it->second;
        return names_.emplace(std::string(key), bytes.to_string()).first->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> names_;
};

ChannelRecord channel_from_extinf(Span line, GroupNames& groups, StreamHints* hints)
{
    hints->begin_ = line.begin;
    ChannelRecord rec;
    const Byte* comma = static_cast<const Byte*>(std::memchr(line.begin, ',', size_t(line.size())));
    rec.name = comma ? capped(trimmed({comma + 1, line.end}), kMaxTextBytes).to_string() : kUnknownChannel;

    Span logo, group, tvg_id, tvg_name, tvg_shift;
    bool has_logo = false, has_group = false, has_id = false, has_name = false, has_shift = false;
    for (const Byte* p = line.begin; p < line.end; ++p) {
        const Byte c = *p | 0x20;
        if (c == 't') {
            if (!has_logo && starts_with_ci(p, line.end, "tvg-logo="))
                has_logo = quoted_value(p + 9, line.end, &logo);
            else if (!has_id && starts_with_ci(p, line.end, "tvg-id="))
                has_id = quoted_value(p + 7, line.end, &tvg_id);
            else if (!has_name && starts_with_ci(p, line.end, "tvg-name="))
                has_name = quoted_value(p + 9, line.end, &tvg_name);
            else if (!has_shift && starts_with_ci(p, line.end, "tvg-shift="))
                has_shift = quoted_value(p + 10, line.end, &tvg_shift);
        } else if (c == 'g') {
            if (!has_group && starts_with_ci(p, line.end, "group-title="))
                has_group = quoted_value(p + 12, line.end, &group);
        }
        if (c == 'u' || c == 'h' || c == 'r' || c == 'c' || c == 't')
            hints->scan(p, line.end);
    }
    if (has_logo)
        rec.logo = capped(logo, kMaxAddressBytes).to_string();
    rec.group = has_group ? groups.get(capped(group, kMaxTextBytes)) : kDefaultGroup;
    if (has_id)
        rec.tvg_id = capped(tvg_id, kMaxTextBytes).to_string();
    if (has_name)
        rec.tvg_name = capped(tvg_name, kMaxTextBytes).to_string();
    if (has_shift) {
        // Hours, as playlists write them: "+2", "-1.5"; anything else moves nothing.
        bool ok = false;
        const double hours = capped(tvg_shift, 64).to_string().trimmed().toDouble(&ok);
        rec.tvg_shift = ok && hours > -24 && hours < 24 ? hours : 0;
    }
    return rec;
}

// Upper bound for the number of channels, so the list is allocated once.
qsizetype count_channel_lines(QByteArrayView bytes)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    qsizetype count = 0;
    for (size_t pos = text.find("#EXTINF:"); pos != std::string_view::npos; pos = text.find("#EXTINF:", pos + 8))
        ++count;
    return count;
}

void print_line(const QString& text, const ReadOptions& options)
{
    app::console_line(net::mask_credentials(text, options.mask_secrets));
}

bool stopped(const ReadOptions& options)
{
    return options.stop && options.stop->load();
}

}  // namespace

namespace {

// Line-by-line state of one parse; text may be fed in pieces that end after a line break.
class Scanner {
public:
    void feed(QByteArrayView bytes)
    {
        const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
        const Byte* const end = p + bytes.size();
        // A byte-order mark would otherwise hide a header or channel line at the very start.
        if (at_start_ && end - p >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
            p += 3;
        at_start_ = false;
        while (p < end) {
            const Byte* line_end = p;
            int brk = 0;
            for (; line_end < end; ++line_end) {
                if (kBreaks.maybe_break[*line_end] && (brk = break_length(line_end, end)) != 0)
                    break;
            }
            handle_line(trimmed({p, line_end}));
            p = line_end + brk;
        }
    }

    ParseResult& result() { return result_; }

private:
    void handle_line(Span line)
    {
        if (line.empty())
            return;
        if (*line.begin == '#') {
            if (starts_with(line, "#EXTM3U", 7)) {
                if (auto url = header_guide_url(capped(line, kMaxAddressBytes)))
                    result_.epg_url = std::move(url);
                read_header_defaults(line);
            } else if (starts_with(line, "#EXTINF:", 8)) {
                hints_ = StreamHints();
                channel_ = channel_from_extinf(line, groups_, &hints_);
                pending_ = true;
            } else if (starts_with(line, "#EXTVLCOPT:", 11)) {
                read_vlc_option({line.begin + 11, line.end});
            } else if (starts_with(line, "#EXTHTTP:", 9)) {
                directives_.merge(stream_headers::parse_exthttp(
                    QByteArrayView(reinterpret_cast<const char*>(line.begin + 9), line.size() - 9)));
                has_directives_ = true;
            }
            return;
        }
        if (pending_) {
            channel_.url = capped(line, kMaxAddressBytes).to_string();
            finish_stream_details();
            // A playlist mostly gives the same headers or archive to a run of channels:
            // they share one copy.
            if (channel_._details.constData() && !result_.channels.isEmpty()
                && result_.channels.constLast().details() == channel_.details())
                channel_._details = result_.channels.constLast()._details;
            result_.channels.append(std::move(channel_));
            channel_ = ChannelRecord();
            pending_ = false;
        }
        // Player directives belong to the one channel they precede.
        if (has_directives_) {
            directives_ = stream_headers::HeaderSet();
            has_directives_ = false;
        }
    }

    // The header line's request headers and archive details are every channel's defaults.
    void read_header_defaults(Span line)
    {
        StreamHints hints;
        hints.begin_ = line.begin;
        for (const Byte* p = line.begin; p < line.end; ++p)
            hints.scan(p, line.end);
        if (!hints.any)
            return;
        auto take = [](Span s, QString* out) {
            if (!s.empty())
                *out = capped(s, kMaxTextBytes).to_string();
        };
        take(hints.user_agent, &default_user_agent_);
        take(hints.referer, &default_referer_);
        take(hints.catchup, &default_catchup_);
        take(hints.catchup_source, &default_catchup_source_);
        take(hints.catchup_days, &default_catchup_days_);
        take(hints.timeshift, &default_timeshift_);
        take(hints.rec, &default_rec_);
        has_defaults_ = true;
    }

    // "#EXTVLCOPT:http-user-agent=...", "http-referrer=...", "http-origin=...".
    void read_vlc_option(Span option)
    {
        const Byte* const eq = static_cast<const Byte*>(std::memchr(option.begin, '=', size_t(option.size())));
        if (!eq)
            return;
        const QString name = capped(trimmed({option.begin, eq}), kMaxTextBytes).to_string().toLower();
        const QString value = capped(trimmed({eq + 1, option.end}), kMaxTextBytes).to_string();
        QString header;
        if (name == u"http-user-agent")
            header = QStringLiteral("User-Agent");
        else if (name == u"http-referrer" || name == u"http-referer")
            header = QStringLiteral("Referer");
        else if (name == u"http-origin")
            header = QStringLiteral("Origin");
        else
            return;
        vlc_options_.append({header, value});
        has_directives_ = true;
    }

    // Request headers in their order of precedence (a later source wins) and the archive.
    void finish_stream_details()
    {
        stream_headers::HeaderList suffix;
        if (channel_.url.contains(u'|'))
            channel_.url = stream_headers::split_suffix(channel_.url, &suffix);
        if (has_defaults_ || has_directives_ || hints_.any || !suffix.isEmpty()) {
            stream_headers::HeaderSet set;
            if (!default_user_agent_.isEmpty())
                set.set(QStringLiteral("User-Agent"), default_user_agent_);
            if (!default_referer_.isEmpty())
                set.set(QStringLiteral("Referer"), default_referer_);
            // VLC options in a fixed order: user agent, referrer, origin.
            for (const char* header : {"User-Agent", "Referer", "Origin"}) {
                for (const auto& [name, value] : std::as_const(vlc_options_)) {
                    if (name == QLatin1String(header))
                        set.set(name, value);
                }
            }
            set.merge(directives_.list());
            if (!hints_.user_agent.empty())
                set.set(QStringLiteral("User-Agent"), capped(hints_.user_agent, kMaxTextBytes).to_string());
            if (!hints_.referer.empty())
                set.set(QStringLiteral("Referer"), capped(hints_.referer, kMaxTextBytes).to_string());
            set.merge(suffix);
            stream_headers::apply(channel_, set.list());
            if (set.dropped())
                stream_headers::report_too_many(channel_);
            read_archive();
        }
        vlc_options_.clear();
    }

    void read_archive()
    {
        auto pick = [](Span own, const QString& fallback) {
            return own.empty() ? fallback : capped(own, kMaxAddressBytes).to_string();
        };
        const QString type_text = pick(hints_.catchup, default_catchup_);
        const QString source = pick(hints_.catchup_source, default_catchup_source_);
        QString days_text = pick(hints_.catchup_days, default_catchup_days_);
        if (days_text.isEmpty())
            days_text = pick(hints_.timeshift, default_timeshift_);
        if (days_text.isEmpty())
            days_text = pick(hints_.rec, default_rec_);
        if (type_text.isEmpty() && source.isEmpty() && days_text.isEmpty())
            return;
        // A day count alone means the server takes the usual time query on the address.
        QString type = type_text.isEmpty() ? (source.isEmpty() ? QStringLiteral("shift") : QStringLiteral("default"))
                                           : catchup::normalized_type(type_text);
        bool ok = false;
        const int days = days_text.trimmed().toInt(&ok);
        if (type.isEmpty() || (ok && days <= 0))
            return;
        StreamDetails& archive = channel_.edit_details();
        archive.catchup_type = type;
        archive.catchup_source = source;
        archive.catchup_days = ok ? days : catchup::kDefaultArchiveDays;
        for (const QString& unknown : catchup::unknown_placeholders(source)) {
            if (!unknown_placeholders_.contains(unknown))
                unknown_placeholders_.append(unknown);
        }
    }

public:
    // Once per playlist: placeholders no archive address of it will have filled.
    void report()
    {
        if (!unknown_placeholders_.isEmpty())
            app::console_line(QStringLiteral("[!] Catch-up addresses of this playlist keep unknown placeholders as "
                                             "written: %1")
                                  .arg(unknown_placeholders_.join(QStringLiteral(", "))));
    }

private:
    StreamHints hints_;
    stream_headers::HeaderSet directives_;
    stream_headers::HeaderList vlc_options_;
    bool has_directives_ = false;
    bool has_defaults_ = false;
    QString default_user_agent_, default_referer_, default_catchup_, default_catchup_source_, default_catchup_days_,
        default_timeshift_, default_rec_;
    QStringList unknown_placeholders_;

    ParseResult result_;
    GroupNames groups_;
    ChannelRecord channel_;
    bool pending_ = false;
    bool at_start_ = true;
};

// Reads a local playlist in pieces through one buffer: no copy of the whole file in
// memory, and a file that changes while being read cannot crash the reader. Each byte is
// looked at a bounded number of times, however long its line.
// Reads what a pipe has, waiting in short steps so that a stop request is seen even while
// nobody writes. -2: stopped; 0: the writer closed after sending something. A pipe that
// has had no writer yet is waited for.
qint64 read_pipe(int fd, char* to, qint64 size, const ReadOptions& options, qint64* so_far)
{
    for (;;) {
        if (stopped(options))
            return -2;
        pollfd ready {fd, POLLIN, 0};
        const int r = ::poll(&ready, 1, 100);
        if (r < 0 && errno != EINTR)
            return -1;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(fd, to, size_t(size));
        if (n > 0) {
            *so_far += n;
            return n;
        }
        if (n == 0) {
            if (*so_far > 0)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no writer yet
            continue;
        }
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

ParseResult read_file(QFile& file, bool pipe, const ReadOptions& options, QString* error, bool* stopped_early)
{
    qint64 piped = 0;
    constexpr qsizetype kChunk = 1 << 20;
    const qint64 total = file.size();
    Scanner scanner;
    QByteArray buffer(2 * kChunk, Qt::Uninitialized);
    // Validates each piece as UTF-8 (strict: no overlong forms, no surrogates); the
    // decoded text itself is not needed, so one buffer takes every piece.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded;
    qsizetype kept = 0;      // bytes of an unfinished line carried over from the last read
    bool skipping = false;   // inside a line over kMaxLineBytes
    bool estimated = false;
    for (;;) {
        if (stopped(options)) {
            *stopped_early = true;
            return {};
        }
        if (kept > kMaxLineBytes) {
            // No playlist line is this long: the rest of it is skipped unread into memory.
            skipping = true;
            kept = 0;
        }
        if (buffer.size() < kept + kChunk)
            buffer.resize(2 * buffer.size());  // a line longer than the buffer
        char* const data = buffer.data();
        const qint64 got = pipe ? read_pipe(file.handle(), data + kept, kChunk, options, &piped)
                                : file.read(data + kept, kChunk);
        if (pipe && piped > options.max_body_bytes && options.max_body_bytes > 0) {
            *error = QStringLiteral("Playlist too large: more than %1 bytes").arg(options.max_body_bytes);
            return {};
        }
        if (stopped(options)) {  // a read from a pipe may have waited long
            *stopped_early = true;
            return {};
        }
        if (got < 0) {
            *error = file.errorString();
            return {};
        }
        qsizetype filled = kept + qsizetype(got);
        const bool at_end = got == 0;
        if (skipping) {
            // Drops bytes up to the end of the over-long line.
            qsizetype brk = 0;
            while (brk < filled && data[brk] != '\n' && data[brk] != '\r')
                ++brk;
            if (brk == filled) {
                if (at_end)
                    break;
                continue;
            }
            skipping = false;
            std::memmove(data, data + brk, size_t(filled - brk));
            filled -= brk;
        }
        // Hand over everything up to the last LF or CR; the rest waits for more bytes.
        // The carried-over bytes hold no LF or CR, so only the new ones are searched.
        qsizetype cut = filled;
        if (!at_end) {
            while (cut > kept && data[cut - 1] != '\n' && data[cut - 1] != '\r')
                --cut;
            if (cut == kept)
                cut = 0;
        }
        if (cut == 0 && !at_end) {
            kept = filled;  // still inside one line
            continue;
        }
        const QByteArrayView piece(data, cut);
        if (decoded.size() < cut)
            decoded.resize(cut);
        utf8.appendToBuffer(decoded.data(), piece);
        if (utf8.hasError()) {
            *error = QStringLiteral("not valid UTF-8 text");
            return {};
        }
        if (!estimated && cut > 0 && total > 0) {
            // Size the list once from the density of channels in the first piece.
            estimated = true;
            const double per_byte = double(count_channel_lines(piece)) / double(cut);
            scanner.result().channels.reserve(qsizetype(per_byte * double(total) * 1.02) + 16);
        }
        scanner.feed(piece);
        if (at_end)
            break;
        kept = filled - cut;
        if (kept > 0)
            std::memmove(data, data + cut, size_t(kept));
    }
    scanner.report();
    return std::move(scanner.result());
}

// Opens a playlist that is a regular file or a pipe (a shell's "<(command)"). A pipe is
// opened and read without blocking, so that the stop of a closing window is seen however
// long its writer waits; a device such as /dev/zero, which never ends, is refused. Checked
// on the opened descriptor, so nothing can be swapped in between.
bool open_playlist_file(const QString& path, QFile* file, bool* pipe, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        *error = QStringLiteral("Not a regular file");
        return false;
    }
    *pipe = S_ISFIFO(st.st_mode);
    if (!*pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return false;
    }
    return true;
}

}  // namespace

ParseResult parse_m3u_utf8(QByteArrayView bytes)
{
    Scanner scanner;
    scanner.result().channels.reserve(count_channel_lines(bytes));
    scanner.feed(bytes);
    scanner.report();
    return std::move(scanner.result());
}

ParseResult parse_m3u_text(QStringView text)
{
    return parse_m3u_utf8(text.toUtf8());
}

ParseResult parse_m3u(const QString& file_path_or_url, const ReadOptions& options)
{
    if (file_path_or_url.startsWith(QLatin1String("http://")) || file_path_or_url.startsWith(QLatin1String("https://"))) {
        net::HttpRequest request(file_path_or_url);
        request.set_header("User-Agent", player::kDefaultUserAgent);
        request.set_timeouts(15000);
        request.max_body_bytes = options.max_body_bytes;
        request.deadline_ms = options.deadline_ms;
        request.stop = options.stop;
        net::HttpResponse response = net::http_get(request);
        if (stopped(options))
            return {};
        if (!response.ok()) {
            print_line(QStringLiteral("Error fetching remote playlist: ") + response.error_text(), options);
            return {};
        }
        // The text is read piece by piece as it is decoded: a large body in another
        // encoding is never held whole a second time. The scanner takes pieces that end
        // after a line break; the rest of a line waits for the next piece.
        Scanner scanner;
        QByteArray carry;
        bool first = true;
        const bool completed = net::decode_text_utf8_pieces(
            response.body, response.content_type(), [&](QByteArrayView utf8) {
                if (first) {
                    if (utf8.startsWith("\xef\xbb\xbf"))
                        utf8 = utf8.sliced(3);  // as the decoder would have dropped it
                    // Sizes the list once from the density of channels in the first piece.
                    const double per_byte = utf8.isEmpty() ? 0 : double(count_channel_lines(utf8)) / double(utf8.size());
                    scanner.result().channels.reserve(qsizetype(per_byte * double(response.body.size()) * 1.02) + 16);
                    first = false;
                }
                qsizetype cut = utf8.size();
                while (cut > 0 && utf8[cut - 1] != '\n' && utf8[cut - 1] != '\r')
                    --cut;
                if (cut > 0) {
                    if (carry.isEmpty()) {
                        scanner.feed(utf8.first(cut));
                    } else {
                        carry.append(utf8.first(cut));
                        scanner.feed(carry);
                        carry.clear();
                    }
                    utf8 = utf8.sliced(cut);
                }
                carry.append(utf8);
                return !stopped(options);
            });
        response.body.clear();
        if (!completed)
            return {};
        scanner.feed(carry);
        scanner.report();
        return std::move(scanner.result());
    }

    QString error;
    const QFileInfo info(file_path_or_url);
    QFile file;
    if (info.isDir()) {
        error = QStringLiteral("Is a directory: '%1'").arg(file_path_or_url);
    } else if (bool pipe = false; !open_playlist_file(file_path_or_url, &file, &pipe, &error)) {
        error = QStringLiteral("%1: '%2'").arg(error, file_path_or_url);
    } else {
        bool stopped_early = false;
        ParseResult result = read_file(file, pipe, options, &error, &stopped_early);
        if (stopped_early)
            return {};
        if (error.isEmpty())
            return result;
        error = QStringLiteral("%1: '%2'").arg(error, file_path_or_url);
    }
    print_line(QStringLiteral("Error reading local playlist: ") + error, options);
    return {};
}

}  // namespace m3u_parser
