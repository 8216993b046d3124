/*
 * Builds the address of a past programme from a channel's archive settings and works out where to
 * seek in it. archive_url() checks the time range, picks a template by catch-up type and has
 * fill_template() replace the placeholders. archive_stream_start() reads the same template to
 * learn where the stream really begins, since coarse fields round the start; plan_seek() and
 * offset_at() use that start to convert between programme and stream positions. Apart from two
 * cached tables the functions share no state, and the current time is passed in.
 */
#include "playlists/catchup.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace catchup {

namespace {

// "{name}", "{name:argument}", either with a leading "$" ("${start}" is "{start}").
const QRegularExpression& placeholder_pattern()
{
    // The leading "$" is part of the match and so disappears with the placeholder. "{duration:60}"
    // captures "duration" and "60".
    static const QRegularExpression re(QStringLiteral(R"(\$?\{([A-Za-z]+)(?::([^{}]*))?\})"));
    return re;
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Replaces the six letters one by one and copies everything else: "Y-m-d" gives "2024-03-05".
// Month, day and time are padded to two digits.
QString date_format(QStringView format, const QDateTime& t)
{
    QString out;
    for (const QChar c : format) {
        switch (c.unicode()) {
        case 'Y': out += QString::number(t.date().year()); break;
        case 'm': out += two(t.date().month()); break;
        case 'd': out += two(t.date().day()); break;
        case 'H': out += two(t.time().hour()); break;
        case 'M': out += two(t.time().minute()); break;
        case 'S': out += two(t.time().second()); break;
        default: out += c;
        }
    }
    return out;
}

// A positive whole number, or 0.
qint64 divisor(const QString& text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && n > 0 ? n : 0;
}

// The value of one placeholder; false for one this program does not know.
bool value_of(const QString& name, const QString& arg, bool has_arg, qint64 start_s, qint64 stop_s, qint64 now_s,
              const QTimeZone& zone, QString* out)
{
    const QDateTime start_utc = QDateTime::fromSecsSinceEpoch(start_s, QTimeZone::utc());
    // The forms with an argument write dates in UTC; the single letters further down use the
    // channel's zone.
    if (has_arg) {
        if (name == u"utc" || name == u"utcend") {
            *out = date_format(arg, name == u"utc" ? start_utc : QDateTime::fromSecsSinceEpoch(stop_s, QTimeZone::utc()));
            return !arg.isEmpty();
        }
        // Both remaining forms divide by their argument, so a zero, negative or non-numeric one
        // makes the placeholder unknown.
        const qint64 n = divisor(arg);
        if (n == 0)
            return false;
        if (name == u"duration") {
            // Rounded up without adding: a huge unit must not overflow into 0.
            const qint64 length = std::max<qint64>(stop_s - start_s, 0);
            *out = QString::number(length / n + (length % n != 0 ? 1 : 0));
            return true;
        }
        if (name == u"offset") {
            *out = QString::number(std::max<qint64>(now_s - start_s, 0) / n);
            return true;
        }
        return false;
    }
    if (name == u"start" || name == u"utc") {
        *out = QString::number(start_s);
    } else if (name == u"end" || name == u"utcend") {
        *out = QString::number(stop_s);
    } else if (name == u"lutc" || name == u"now" || name == u"timestamp") {
        *out = QString::number(now_s);
    } else if (name == u"duration") {
        *out = QString::number(std::max<qint64>(stop_s - start_s, 0));
    } else if (name.size() == 1 && QStringView(u"YmdHMS").contains(name.front())) {
        *out = date_format(name, QDateTime::fromSecsSinceEpoch(start_s, zone));
    } else {
        return false;
    }
    return true;
}

QTimeZone zone_of(const QString& id)
{
    // Only a name from the system's list reaches the time zone backend, which reads the
    // zone's file by that name.
    if (!is_known_zone_name(id))
        return QTimeZone::utc();
    const QTimeZone zone(id.toUtf8());
    return zone.isValid() ? zone : QTimeZone::utc();
}

// Flussonic: ".../{name}/mpegts" or ".../{name}/{file}.m3u8", any query kept.
QString flussonic_template(const QString& url)
{
    static const QRegularExpression re(QStringLiteral(R"(^(https?://[^/]+)/(.*)/([^/?]*?)(mpegts|\.m3u8)(\?.*)?$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(url);
    if (!m.hasMatch())
        return {};
    const QString base = m.captured(1) + u'/' + m.captured(2) + u'/';
    if (m.captured(4).compare(u"mpegts", Qt::CaseInsensitive) == 0)
        return base + QStringLiteral("timeshift_abs-{utc}.ts") + m.captured(5);
    const QString file = m.captured(3).isEmpty() ? QStringLiteral("index") : m.captured(3);
    return base + file + QStringLiteral("-{utc}-{duration}.m3u8") + m.captured(5);
}

// Xtream style address of an M3U channel: ".../[live/]{user}/{password}/{id}.{ext}".
QString xc_template(const QString& url)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(https?://[^/]+)/(?:live/)?([^/]+)/([^/]+)/([^/.?]+)(\.[A-Za-z0-9]+)?$)"));
    const QRegularExpressionMatch m = re.match(url);
    if (!m.hasMatch())
        return {};
    const QString ext = m.captured(5).isEmpty() ? QStringLiteral(".ts") : m.captured(5);
    return m.captured(1) + QStringLiteral("/timeshift/") + m.captured(2) + u'/' + m.captured(3)
        + QStringLiteral("/{duration:60}/{Y}-{m}-{d}:{H}-{M}/") + m.captured(4) + ext;
}

QString with_query(const QString& url, const QString& query)
{
    return url + (url.contains(u'?') ? u'&' : u'?') + query;
}

}  // namespace

// Maps the spellings to the exact names archive_template() compares with; an unknown type becomes
// empty, which in_archive() treats as no archive.
QString normalized_type(QStringView type)
{
    const QString t = type.trimmed().toString().toLower();
    if (t == u"fs" || t == u"flussonic" || t == u"flussonic-hls" || t == u"flussonic-ts")
        return QStringLiteral("flussonic");
    if (t == u"default" || t == u"append" || t == u"shift" || t == u"xc")
        return t;
    return {};
}

// The programme must be over and its start within the kept days, the limit included: 7 days reach
// back 604800 s from now.
bool in_archive(const ChannelRecord& channel, qint64 start_s, qint64 stop_s, qint64 now_s)
{
    const StreamDetails& details = channel.details();
    if (details.catchup_type.isEmpty() || details.catchup_days <= 0 || stop_s <= start_s)
        return false;
    return stop_s <= now_s && start_s >= now_s - qint64(details.catchup_days) * 86400;
}

namespace {

// The address template of a channel's archive; empty when there is none this program can build.
QString archive_template(const ChannelRecord& channel)
{
    // For "default" a source is the whole address, for "append" it is joined to the channel's
    // address as it stands, and "shift" ignores it.
    const QString& type = channel.details().catchup_type;
    const QString& source = channel.details().catchup_source;
    QString tmpl;
    if (type == u"default")
        tmpl = source.isEmpty() ? with_query(channel.url, QStringLiteral("utc={utc}&lutc={lutc}")) : source;
    else if (type == u"append")
        tmpl = channel.url + (source.isEmpty() ? QStringLiteral("?utc={utc}&lutc={lutc}") : source);
    else if (type == u"shift")
        tmpl = with_query(channel.url, QStringLiteral("utc={utc}&lutc={lutc}"));
    else if (type == u"flussonic")
        tmpl = source.isEmpty() ? flussonic_template(channel.url) : source;
    else if (type == u"xc")
        tmpl = source.isEmpty() ? xc_template(channel.url) : source;
    return tmpl;
}

// The start `t` written with the date and time fields of `format` ("YmdHMS"): the fields
// it leaves out read as their lowest value.
qint64 start_in_fields(QStringView format, const QDateTime& t)
{
    // For a start at 14:37:25, "S" keeps it, "M" gives 14:37:00, "H" 14:00:00 and "d" midnight;
    // "m" goes back to the first of the month and "Y" to 1 January. The smallest unit present
    // decides, whatever larger ones are missing.
    const auto has = [&](char c) { return format.contains(QLatin1Char(c)); };
    if (has('S'))
        return t.toSecsSinceEpoch();
    QDate date = t.date();
    QTime time(0, 0);
    if (has('M'))
        time = QTime(t.time().hour(), t.time().minute());
    else if (has('H'))
        time = QTime(t.time().hour(), 0);
    else if (!has('d'))
        date = QDate(date.year(), has('m') ? date.month() : 1, 1);
    return QDateTime(date, time, t.timeZone()).toSecsSinceEpoch();
}

}  // namespace

// Checks the form first, then the list. Both must pass before zone_of() builds a zone from the
// name.
bool is_known_zone_name(const QString& id)
{
    if (id.isEmpty() || id.size() > 64 || id.startsWith(u'/') || id.contains(QLatin1String("..")))
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/'
                        || u == '_' || u == '+' || u == '-';
        if (!ok)
            return false;
    }
    // The list comes from the system's zone table, not from files named by the id.
    static const QList<QByteArray> known = [] {
        QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
        std::sort(ids.begin(), ids.end());
        return ids;
    }();
    return std::binary_search(known.cbegin(), known.cend(), id.toLatin1());
}

QString archive_url(const ChannelRecord& channel, qint64 start_s, qint64 stop_s, qint64 now_s)
{
    if (!in_archive(channel, start_s, stop_s, now_s))
        return {};
    const QString tmpl = archive_template(channel);
    if (tmpl.isEmpty())
        return {};
    return fill_template(tmpl, start_s, stop_s, now_s, channel.details().catchup_zone);
}

// Finds the moment the server will start from, given what the template can express. Empty when no
// placeholder names the start, for example with just "{lutc}".
std::optional<qint64> archive_stream_start(const ChannelRecord& channel, qint64 start_s, qint64 now_s)
{
    const QString tmpl = archive_template(channel);
    const QDateTime in_zone = QDateTime::fromSecsSinceEpoch(start_s, zone_of(channel.details().catchup_zone));
    const QDateTime in_utc = QDateTime::fromSecsSinceEpoch(start_s, QTimeZone::utc());
    // Of all the fields that name the start, the finest decides.
    std::optional<qint64> best;
    // Keeps the candidate nearest to the wanted start. With "{Y}-{m}-{d}:{H}-{M}" and 14:37:25,
    // the year alone is months off and the minute 25 s, so 14:37:00 wins.
    const auto consider = [&](qint64 t) {
        if (!best || qAbs(t - start_s) < qAbs(*best - start_s))
            best = t;
    };
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(tmpl);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        if (m.hasCaptured(2)) {
            // The same zones as in value_of(): UTC for a format argument, the channel's zone for
            // single letters. Using another one here would shift the seek positions.
            if (name == u"utc")
                consider(start_in_fields(m.captured(2), in_utc));
            else if (const qint64 n = divisor(m.captured(2)); name == u"offset" && n > 0)
                consider(now_s - std::max<qint64>(now_s - start_s, 0) / n * n);
        } else if (name == u"utc" || name == u"start") {
            consider(start_s);
        } else if (name.size() == 1 && QStringView(u"YmdHMS").contains(name.front())) {
            consider(start_in_fields(name, in_zone));
        }
    }
    return best;
}

// The reverse of the sum in plan_seek(): a stream that began 60 s before the programme and plays
// at 360 s is at offset 300. Before the programme it reads 0, after it the full length.
double ArchiveProgramme::offset_at(double stream_pos) const
{
    const double offset = double(stream_start_s - start_s) + std::max(stream_pos, 0.0);
    return std::clamp(offset, 0.0, double(length()));
}

// Prefers seeking in the open stream, then reopening the archive at the wanted time, then a seek
// that may fail. An empty plan means that nothing can be done.
SeekPlan plan_seek(const ArchiveProgramme& programme, double offset, const StreamSeeking& stream, bool can_reopen)
{
    const qint64 length = programme.length();
    if (length <= 0)
        return {};
    offset = std::clamp(offset, 0.0, double(length));
    // Turns the programme offset into a stream position. It is negative when the stream began
    // later than the wanted point, which no seek in the stream can reach.
    const double pos = offset - double(programme.stream_start_s - programme.start_s);
    // What the cache holds can be reached also in a stream libmpv calls unseekable.
    const bool cached = std::any_of(stream.cached.cbegin(), stream.cached.cend(), [pos](const std::pair<double, double>& r) {
        return pos >= r.first && pos <= r.second;
    });
    // A duration of 0 or less is taken as unknown and sets no limit.
    const bool in_stream = stream.seekable && !stream.cache_only && (stream.duration <= 0 || pos <= stream.duration);
    if (pos >= 0 && (cached || in_stream))
        return {SeekPlan::Kind::InStream, pos, 0};
    if (can_reopen) {
        // The archive's last second still plays something; its stop would be an empty programme.
        const qint64 at = programme.start_s + std::min(qint64(offset), length - 1);
        return {SeekPlan::Kind::Reopen, 0, at};
    }
    // Nothing better: libmpv tries what it can.
    if (stream.seekable && pos >= 0)
        return {SeekPlan::Kind::InStream, pos, 0};
    return {};
}

// Copies the text between placeholders and puts in their values. A value is not scanned again, so
// it cannot bring in new placeholders.
QString fill_template(const QString& tmpl, qint64 start_s, qint64 stop_s, qint64 now_s, const QString& zone)
{
    if (!tmpl.contains(u'{'))
        return tmpl;
    const QTimeZone tz = zone_of(zone);
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(tmpl);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(tmpl).sliced(last, m.capturedStart() - last);
        QString value;
        if (value_of(m.captured(1), m.captured(2), m.hasCaptured(2), start_s, stop_s, now_s, tz, &value))
            out += value;
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += QStringView(tmpl).sliced(last);
    return out;
}

// Uses value_of() itself as the test, so the answer always agrees with fill_template(). Zeros will
// do for the times: whether a placeholder is known depends on its name and argument. Each unknown
// one is listed once.
QStringList unknown_placeholders(QStringView tmpl)
{
    QStringList unknown;
    const QString text = tmpl.toString();
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString value;
        if (!value_of(m.captured(1), m.captured(2), m.hasCaptured(2), 0, 0, 0, QTimeZone::utc(), &value)
            && !unknown.contains(m.captured(0)))
            unknown.append(m.captured(0));
    }
    return unknown;
}

// The longest archive among the channels that have a catch-up type, held between kMinRetentionDays
// and kMaxRetentionDays. An empty list gives the minimum.
int retention_days(const ChannelList& channels)
{
    int days = kMinRetentionDays;
    for (const ChannelRecord& c : channels) {
        if (!c.details().catchup_type.isEmpty())
            days = std::max(days, c.details().catchup_days);
    }
    return std::min(days, kMaxRetentionDays);
}

}  // namespace catchup
