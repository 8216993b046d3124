/*
 * Parses XMLTV times such as "19700102000000 +0130" into seconds since the epoch.
 * parse_xmltv_seconds takes fourteen digits, skips blanks, reads a numeric offset or a zone name,
 * checks the fields and then does the calendar arithmetic itself. It works on raw UTF-8 bytes, as
 * the streaming reader supplies them; parse_xmltv_time wraps it for QString callers and returns a
 * QDateTime. Both report failure through their return value.
 */
#include "epg/xmltv_time.h"

#include "app/console.h"
#include "epg/epg_manager.h"

#include <QChar>

namespace epg_manager {
namespace detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller must have checked that these positions exist and hold digits; nothing is verified
// here.
int digits(std::string_view s, size_t pos, size_t count)
{
    int v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v * 10 + (s[pos + i] - '0');
    return v;
}

// Length in bytes of the white-space character at `pos`, or 0. Blanks are matched as the
// usual regular-expression \s does on text, Unicode spaces included.
size_t space_length(std::string_view s, size_t pos)
{
    // "pos" must lie inside the text. A no-break space is C2 A0: the lead gives 2, the next byte
    // makes it (2 << 6) | 0x20 = 0xA0, and the result is 2 bytes. Broken or cut sequences give 0
    // and so end the run of blanks.
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f))
        return 1;
    if (c < 0x80)
        return 0;
    char32_t cp = 0;
    size_t len = 0;
    if ((c & 0xe0) == 0xc0) {
        cp = c & 0x1f;
        len = 2;
    } else if ((c & 0xf0) == 0xe0) {
        cp = c & 0x0f;
        len = 3;
    } else if ((c & 0xf8) == 0xf0) {
        cp = c & 0x07;
        len = 4;
    } else {
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto cc = static_cast<unsigned char>(s[pos + i]);
        if ((cc & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    return QChar::isSpace(cp) ? len : 0;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    // Counts years from March, so a leap day falls at the end of the year. For 1970-01-01, y
    // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

// Returns null when the fields are valid, otherwise a static message. The month is checked before
// the day because days_in_month uses it as an array index. Lower bounds of the time fields need no
// check, since two digits cannot be negative.
const char* check_fields(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1)
        return "year 0 is out of range";
    if (month < 1 || month > 12)
        return "month must be in 1..12";
    if (day < 1 || day > days_in_month(year, month))
        return "day is out of range for month";
    if (hour > 23)
        return "hour must be in 0..23";
    if (minute > 59)
        return "minute must be in 0..59";
    if (second > 59)
        return "second must be in 0..59";
    return nullptr;
}

// Offsets in minutes of the zone names guides write instead of a number; names that stand
// for several zones (IST, CST, AST...) are left out and read as UTC like any unknown text.
bool named_zone_offset(std::string_view s, size_t pos, int* minutes)
{
    static constexpr struct {
        const char* name;
        int minutes;
    } zones[] = {
        {"UTC", 0},      {"GMT", 0},      {"Z", 0},       {"WET", 0},     {"WEST", 60},   {"BST", 60},
        {"CET", 60},     {"CEST", 120},   {"MET", 60},    {"MEST", 120},  {"EET", 120},   {"EEST", 180},
        {"MSK", 180},    {"EST", -300},   {"EDT", -240},  {"CDT", -300},  {"MST", -420},  {"MDT", -360},
        {"PST", -480},   {"PDT", -420},   {"AKST", -540}, {"AKDT", -480}, {"HST", -600},  {"JST", 540},
        {"KST", 540},    {"HKT", 480},    {"SGT", 480},   {"ICT", 420},   {"WIB", 420},   {"AEST", 600},
        {"AEDT", 660},   {"ACST", 570},   {"AWST", 480},  {"NZST", 720},  {"NZDT", 780},  {"SAST", 120},
    };
    // Takes the whole run of capitals and compares it as one word, so "CEST" is not read as "CET".
    // A lower-case letter right after it means ordinary text: "Zulu" does not count as "Z". "pos"
    // may be the end of the text, which gives an empty word and false.
    size_t end = pos;
    while (end < s.size() && s[end] >= 'A' && s[end] <= 'Z')
        ++end;
    const std::string_view word = s.substr(pos, end - pos);
    if (word.empty() || (end < s.size() && s[end] >= 'a' && s[end] <= 'z'))
        return false;
    for (const auto& z : zones) {
        if (word == z.name) {
            *minutes = z.minutes;
            return true;
        }
    }
    return false;
}

}  // namespace

bool parse_xmltv_seconds(std::string_view text, qint64* seconds)
{
    // Text that does not begin with fourteen digits is refused silently, while a field out of
    // range further down is also written to the console.
    if (text.size() < 14)
        return false;
    for (size_t i = 0; i < 14; ++i) {
        if (!is_digit(text[i]))
            return false;
    }
    const int year = digits(text, 0, 4);
    const int month = digits(text, 4, 2);
    const int day = digits(text, 6, 2);
    const int hour = digits(text, 8, 2);
    const int minute = digits(text, 10, 2);
    const int second = digits(text, 12, 2);

    size_t pos = 14;
    while (pos < text.size()) {
        const size_t n = space_length(text, pos);
        if (n == 0)
            break;
        pos += n;
    }
    bool has_offset = false;
    int sign = 1;
    int offset_minutes = 0;
    // The length test comes first and guards the reads after it. Without a sign and four digits
    // here, a zone name is tried; if that fails too, the offset stays 0 and the time is taken as
    // UTC. Text after the offset is ignored.
    if (pos + 5 <= text.size() && (text[pos] == '+' || text[pos] == '-') && is_digit(text[pos + 1])
        && is_digit(text[pos + 2]) && is_digit(text[pos + 3]) && is_digit(text[pos + 4])) {
        has_offset = true;
        sign = text[pos] == '-' ? -1 : 1;
        offset_minutes = digits(text, pos + 1, 2) * 60 + digits(text, pos + 3, 2);
    } else if (int zone = 0; named_zone_offset(text, pos, &zone)) {
        sign = zone < 0 ? -1 : 1;
        offset_minutes = zone < 0 ? -zone : zone;
    }

    const char* error = check_fields(year, month, day, hour, minute, second);
    if (!error && has_offset && offset_minutes >= 24 * 60)
        error = "UTC offset must be strictly between -24:00 and +24:00";
    if (error) {
        app::console_line(QStringLiteral("Error parsing time %1: %2")
                              .arg(QString::fromUtf8(text.data(), qsizetype(text.size())),
                                   QString::fromLatin1(error)));
        return false;
    }
    // The offset is subtracted because it says how far local time is ahead of UTC. For
    // "19700102000000 +0130", local is 86400 and the offset 90 minutes, which gives 86400 - 5400 =
    // 81000. The output is written only on success.
    const qint64 local = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600
        + minute * 60 + second;
    *seconds = local - qint64(sign) * offset_minutes * 60;
    return true;
}

}  // namespace detail

std::optional<QDateTime> parse_xmltv_time(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    qint64 seconds = 0;
    if (!detail::parse_xmltv_seconds(std::string_view(utf8.constData(), size_t(utf8.size())), &seconds))
        return std::nullopt;
    // The instant is the same whatever zone the text named; only its presentation is in the
    // system's local time.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

}  // namespace epg_manager
