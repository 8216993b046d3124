#include "playlists/m3u_parser.h"

#include "app/console.h"
#include "net/http_client.h"
#include "net/masking.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace m3u_parser {

namespace {

// The scanner below is hand-written for speed; it finds exactly what these searches find
// (case-insensitive, anywhere in the line):
//   tvg-logo=["']([^"']+)["']      group-title=["']([^"']+)["']     tvg-id=["']([^"']+)["']
//   header only: (?:url-tvg|x-tvg-url|tvg-url)=["']?([^"',\s]+)["']?

const QString kUnknownChannel = QStringLiteral("Unknown Channel");
const QString kDefaultGroup = QStringLiteral("Default");

// Line breaks of Python's str.splitlines(): LF, CR, VT, FF, FS, GS, RS, NEL, LS, PS.
inline bool is_line_break(char16_t c)
{
    if (c < 0x20)
        return c == u'\n' || c == u'\r' || c == 0x0b || c == 0x0c || c == 0x1c || c == 0x1d || c == 0x1e;
    return c == 0x85 || c == 0x2028 || c == 0x2029;
}

inline bool is_quote(char16_t c) { return c == u'"' || c == u'\''; }

// Case-insensitive (ASCII letters) comparison of text at `p` with a lower-case literal.
template <std::size_t N>
inline bool starts_with_ci(const char16_t* p, const char16_t* end, const char (&lit)[N])
{
    constexpr std::size_t n = N - 1;
    if (std::size_t(end - p) < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const char l = lit[i];
        if (c == char16_t(l))
            continue;
        if (l >= 'a' && l <= 'z' && c == char16_t(l - 32))
            continue;
        return false;
    }
    return true;
}

// Quoted attribute value starting at `p` (just after "name="): a quote, at least one
// non-quote character, a quote. Returns false when there is none at this position.
inline bool quoted_value(const char16_t* p, const char16_t* end, QStringView* value)
{
    if (p >= end || !is_quote(*p))
        return false;
    const char16_t* start = p + 1;
    const char16_t* q = start;
    while (q < end && !is_quote(*q))
        ++q;
    if (q == start || q == end)
        return false;
    *value = QStringView(start, q - start);
    return true;
}

inline bool is_header_value_char(char16_t c)
{
    return !is_quote(c) && c != u',' && !QChar::isSpace(c);
}

// Header guide value at `p` (just after "url-tvg=" etc.): optional quote, then at least
// one character that is no quote, comma or white space.
inline bool header_value(const char16_t* p, const char16_t* end, QStringView* value)
{
    const char16_t* start = p;
    if (start < end && is_quote(*start))
        ++start;
    const char16_t* q = start;
    while (q < end && is_header_value_char(*q))
        ++q;
    if (q == start)
        return false;
    *value = QStringView(start, q - start);
    return true;
}

std::optional<QString> header_guide_url(QStringView line)
{
    const char16_t* const begin = line.utf16();
    const char16_t* const end = begin + line.size();
    for (const char16_t* p = begin; p < end; ++p) {
        const char16_t c = *p | 0x20;
        QStringView value;
        if (c == u'u') {
            if (starts_with_ci(p, end, "url-tvg=") && header_value(p + 8, end, &value))
                return value.toString();
        } else if (c == u'x') {
            if (starts_with_ci(p, end, "x-tvg-url=") && header_value(p + 10, end, &value))
                return value.toString();
        } else if (c == u't') {
            if (starts_with_ci(p, end, "tvg-url=") && header_value(p + 8, end, &value))
                return value.toString();
        }
    }
    return std::nullopt;
}

ChannelRecord channel_from_extinf(QStringView line)
{
    ChannelRecord rec;
    const qsizetype comma = line.indexOf(u',');
    rec.name = comma < 0 ? kUnknownChannel : line.mid(comma + 1).trimmed().toString();

    QStringView logo, group, tvg_id;
    bool has_logo = false, has_group = false, has_id = false;
    const char16_t* const begin = line.utf16();
    const char16_t* const end = begin + line.size();
    for (const char16_t* p = begin; p < end && !(has_logo && has_group && has_id); ++p) {
        const char16_t c = *p | 0x20;
        if (c == u't') {
            if (!has_logo && starts_with_ci(p, end, "tvg-logo="))
                has_logo = quoted_value(p + 9, end, &logo);
            else if (!has_id && starts_with_ci(p, end, "tvg-id="))
                has_id = quoted_value(p + 7, end, &tvg_id);
        } else if (c == u'g') {
            if (!has_group && starts_with_ci(p, end, "group-title="))
                has_group = quoted_value(p + 12, end, &group);
        }
    }
    rec.logo = has_logo ? logo.toString() : QString();
    rec.group = has_group ? group.toString() : kDefaultGroup;
    rec.tvg_id = has_id ? tvg_id.toString() : QString();
    return rec;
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

ParseResult parse_m3u_text(QStringView text)
{
    ParseResult result;
    // A byte-order mark would otherwise hide a header or channel line at the very start.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);

    bool pending = false;
    ChannelRecord channel;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t* line_end = p;
        while (line_end < end && !is_line_break(*line_end))
            ++line_end;
        const QStringView line = QStringView(p, line_end - p).trimmed();
        // Next line; CR LF counts as one break.
        p = line_end;
        if (p < end) {
            if (*p == u'\r' && p + 1 < end && p[1] == u'\n')
                ++p;
            ++p;
        }

        if (line.isEmpty())
            continue;
        if (line.front() == u'#') {
            if (line.startsWith(u"#EXTM3U")) {
                if (auto url = header_guide_url(line))
                    result.epg_url = std::move(url);
            } else if (line.startsWith(u"#EXTINF:")) {
                channel = channel_from_extinf(line);
                pending = true;
            }
            continue;
        }
        if (pending) {
            channel.url = line.toString();
            result.channels.append(std::move(channel));
            channel = ChannelRecord();
            pending = false;
        }
    }
    return result;
}

ParseResult parse_m3u(const QString& file_path_or_url, const ReadOptions& options)
{
    if (file_path_or_url.startsWith(QLatin1String("http://")) || file_path_or_url.startsWith(QLatin1String("https://"))) {
        net::HttpRequest request(file_path_or_url);
        request.set_header("User-Agent", "VLC/3.0.18 LibVLC/3.0.18");
        request.set_timeouts(15000);
        request.stop = options.stop;
        const net::HttpResponse response = net::http_get(request);
        if (stopped(options))
            return {};
        if (!response.ok()) {
            print_line(QStringLiteral("Error fetching remote playlist: ") + response.error_text(), options);
            return {};
        }
        return parse_m3u_text(net::decode_text(response.body, response.content_type()));
    }

    QString error;
    QByteArray bytes;
    const QFileInfo info(file_path_or_url);
    QFile file(file_path_or_url);
    if (info.isDir()) {
        error = QStringLiteral("Is a directory: '%1'").arg(file_path_or_url);
    } else if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: '%2'").arg(file.errorString(), file_path_or_url);
    } else {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            error = QStringLiteral("%1: '%2'").arg(file.errorString(), file_path_or_url);
    }
    if (error.isEmpty()) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return parse_m3u_text(text);
        error = QStringLiteral("'%1' is not valid UTF-8 text").arg(file_path_or_url);
    }
    print_line(QStringLiteral("Error reading local playlist: ") + error, options);
    return {};
}

}  // namespace m3u_parser
