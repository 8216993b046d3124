/*
 * Turns numbers, libmpv readings and track maps into the strings the player shows, and works out
 * the next cache size. Nothing here keeps state between calls: a result depends on the arguments
 * and, where i18n::_t is used, on the interface language. Optional readings go through number() or
 * first_nonzero(), so absent or unusable values are sorted out before any formatting. stats_text()
 * builds its rows from these helpers, while the file name functions expect a channel name that
 * clean_channel_name() has already reduced.
 */
#include "player/player_text.h"

#include "app/i18n.h"

#include <QStringList>

#include <charconv>
#include <cmath>

namespace player {

namespace {

const QString kBar = QStringLiteral("━━━━━━━━━━━━━━━━━━━━");

// The width is a minimum: 5 gives "05", while 123 stays "123".
QString two(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Expects a total of 0 or more, which both callers ensure. 3725 leaves 125 s after the whole hour,
// so it gives h = 1, m = 2, s = 5 and "01:02:05"; 125 gives "02:05".
QString clock_text(qint64 total)
{
    const qint64 h = total / 3600;
    const qint64 m = (total % 3600) / 60;
    const qint64 s = total % 60;
    if (h > 0)
        return two(h) + u':' + two(m) + u':' + two(s);
    return two(m) + u':' + two(s);
}

// A reading counts when libmpv reported it and it converts to a number.
bool number(const QVariant& v, double* out)
{
    if (!v.isValid())
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // NaN can convert without an error, and since NaN != 0 is true it would pass the zero tests of
    // the callers. It counts as absent, and *out is left untouched.
    if (!ok || std::isnan(d))
        return false;
    *out = d;
    return true;
}

// The first reading unless it is absent or 0, then the second.
bool first_nonzero(const QVariant& a, const QVariant& b, double* out)
{
    // Read into a local first, so that *out changes only when a reading is accepted.
    double d = 0;
    if (number(a, &d) && d != 0) {
        *out = d;
        return true;
    }
    if (number(b, &d) && d != 0) {
        *out = d;
        return true;
    }
    return false;
}

// `spaces` pads between the label and the colon; it is fixed by the caller for each row, not
// measured from the translated label.
QString item(const char* key, int spaces, const QString& value)
{
    return QStringLiteral("▶ ") + i18n::_t(QString::fromLatin1(key)) + QString(spaces, u' ') + QStringLiteral(": ")
           + value;
}

QString text_of(const QVariant& v) { return v.isValid() ? v.toString() : QString(); }

}  // namespace

QString format_time(double seconds)
{
    // Tested before the cast, because converting NaN to an integer is undefined and a negative
    // total would give negative fields. The cast drops the fraction: 59.9 shows as "00:59".
    if (std::isnan(seconds) || seconds < 0)
        return QStringLiteral("00:00");
    return clock_text(static_cast<qint64>(seconds));
}

QString format_time(const QVariant& seconds)
{
    double d = 0;
    if (!number(seconds, &d))
        return QStringLiteral("00:00");
    return format_time(d);
}

QString recording_time_text(qint64 seconds) { return clock_text(std::max<qint64>(0, seconds)); }

QString bitrate_text(double bps)
{
    // Decimal units with a strict limit: 2500000 gives "2.50 Mbps", exactly 1000000 still gives
    // "1000.0 Kbps".
    if (bps > 1000000)
        return QString::number(bps / 1000000.0, 'f', 2) + QStringLiteral(" Mbps");
    return QString::number(bps / 1000.0, 'f', 1) + QStringLiteral(" Kbps");
}

QString net_speed_text(double s)
{
    if (s == 0)
        return QStringLiteral("0 Mbps");
    // `s` is in bytes per second. The byte figure uses binary units and the bit figure decimal
    // ones, so 2097152 gives "2.00 MB/s (16.8 Mbps)".
    const double mbit = s * 8 / 1000000.0;
    if (s > 1048576)
        return QString::number(s / 1048576.0, 'f', 2) + QStringLiteral(" MB/s (") + QString::number(mbit, 'f', 1)
               + QStringLiteral(" Mbps)");
    return QString::number(s / 1024.0, 'f', 1) + QStringLiteral(" KB/s (") + QString::number(mbit, 'f', 2)
           + QStringLiteral(" Mbps)");
}

QString stats_text(const StatsReadings& r, const QString& recording_time)
{
    const QString loading = i18n::_t(QStringLiteral("stats_loading"));
    QStringList lines;
    lines << i18n::_t(QStringLiteral("stats_title")) << kBar;
    // Null, not empty, is the sign of no recording: an empty but non-null text would still get its
    // row.
    if (!recording_time.isNull()) {
        lines << i18n::_t(QStringLiteral("stats_recording")) + QStringLiteral(" : ") + recording_time;
        lines << kBar;
    }

    double w = 0, h = 0;
    // Both sides must be present and not 0, otherwise the row shows the loading text instead of
    // half a size.
    const bool have_size = number(r.width, &w) && number(r.height, &h) && w != 0 && h != 0;
    lines << item("stats_resolution", 2,
                  have_size ? QStringLiteral("%1x%2").arg(static_cast<qint64>(w)).arg(static_cast<qint64>(h)) : loading);

    double fps = 0;
    const bool have_fps = first_nonzero(r.container_fps, r.estimated_vf_fps, &fps);
    lines << item("stats_framerate", 3, (have_fps ? QString::number(fps, 'f', 1) : loading) + QStringLiteral(" FPS"));

    const QString codec = text_of(r.video_codec);
    lines << item("stats_video_codec", 1, codec.isEmpty() ? loading : codec.toUpper());

    double bitrate = 0;
    const bool have_bitrate = first_nonzero(r.video_bitrate, r.file_size, &bitrate);
    lines << item("stats_bitrate", 5, have_bitrate ? bitrate_text(bitrate) : i18n::_t(QStringLiteral("stats_calculating")));

    double speed = 0;
    // An absent speed counts as 0 and shows as "0 Mbps", not as loading.
    if (!number(r.download_speed, &speed))
        speed = 0;
    lines << item("stats_net_speed", 3, net_speed_text(speed));

    double dropped = 0;
    // The two counters are not added: 3 and 7 show 3, 0 and 7 show 7.
    if (!first_nonzero(r.frame_drop_count, r.vo_drop_frame_count, &dropped))
        dropped = 0;
    lines << item("stats_dropped_frames", 1, QString::number(static_cast<qint64>(dropped)));

    // The decoder libmpv really uses: hardware decoding allowed is not hardware decoding.
    const QString hwdec = text_of(r.hwdec_current);
    const QString requested = text_of(r.hwdec_requested);
    // "no" counts like an absent decoder. A current "vaapi" gives "Hardware (VAAPI)"; a current
    // "no" with "auto" requested gives "Software (hardware unavailable)"; with "no" requested as
    // well it is plain "Software".
    QString decoder;
    if (!hwdec.isEmpty() && hwdec != QLatin1String("no"))
        decoder = QStringLiteral("Hardware (") + hwdec.toUpper() + u')';
    else if (!requested.isEmpty() && requested != QLatin1String("no"))
        decoder = QStringLiteral("Software (hardware unavailable)");
    else
        decoder = QStringLiteral("Software");
    lines << item("stats_decoder", 5, decoder);

    double cache = 0;
    // A measured 0 shows as "0.0s", an absent reading as "0s".
    lines << item("stats_buffer_sec", 2,
                  number(r.cache_duration, &cache) ? QString::number(cache, 'f', 1) + u's' : QStringLiteral("0s"));
    lines << kBar;
    return lines.join(u'\n');
}

QString recording_osd_text(const QString& recording_time)
{
    return QStringLiteral("🔴 REC  ") + recording_time;
}

QString recording_channel_name(const ChannelList& channels, const QString& url)
{
    // The address must match exactly. The first match decides even when its name is empty; a later
    // duplicate with a name is not looked at.
    for (const ChannelRecord& ch : channels) {
        if (ch.url == url)
            return ch.name.isEmpty() ? QStringLiteral("Kênh") : ch.name;
    }
    return QStringLiteral("Kênh");
}

QString clean_channel_name(const QString& name)
{
    QString kept;
    // Walks whole code points: taken as UTF-16 units, a letter outside the basic plane would be
    // two surrogates, neither of them a letter, and would be lost. Slashes and dots are dropped
    // here, so "News/24 HD" becomes "News24 HD".
    for (char32_t c : name.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'_' || c == U'-')
            kept.append(QString::fromUcs4(&c, 1));
    }
    // Only spaces are left as white space, so trimming spaces is trimming.
    qsizetype b = 0, e = kept.size();
    while (b < e && kept[b] == u' ')
        ++b;
    while (e > b && kept[e - 1] == u' ')
        --e;
    // Trimming comes before the replacement, or outer spaces would turn into underscores. Inner
    // spaces are replaced one by one, so two in a row give "__".
    QString cleaned = kept.mid(b, e - b).replace(u' ', u'_');
    // A file name holds at most 255 bytes: at most 100 characters and 200 bytes of UTF-8
    // leave room for the stamp, cut between whole characters.
    const QList<uint> chars = cleaned.toUcs4();
    QString capped;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < chars.size() && i < kMaxChannelNameChars; ++i) {
        const char32_t c = chars[i];
        const QString one = QString::fromUcs4(&c, 1);
        bytes += one.toUtf8().size();
        // The character that would cross the limit is left out whole. With 3-byte characters 66
        // fit (198 bytes) and the next would make 201; with 2-byte ones both limits are met at
        // 100.
        if (bytes > kMaxChannelNameBytes)
            break;
        capped += one;
    }
    return capped;
}

QString recording_file_name(const QString& channel_name, const QDateTime& when)
{
    // The channel name goes in unchanged, so it must be cleaned first. At its 200-byte limit the
    // whole name has 200 + 1 + 15 + 3 = 219 bytes. The stamp has a resolution of one second: the
    // same channel within that second gives the same name.
    return channel_name + u'_' + when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".ts");
}

QString screenshot_file_name(const QDateTime& when)
{
    return QStringLiteral("screenshot_") + when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png");
}

QString menu_text(const QString& label)
{
    // Qt menus draw "&&" as one "&". The label is copied because replace() edits in place.
    return QString(label).replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
}

QString aspect_value(const QString& combo_text)
{
    // These are the untranslated texts create_controls() puts into the selector. A ratio added
    // there must be added here too, or it falls through to "-1" as "Auto" does.
    if (combo_text == QLatin1String("16:9") || combo_text == QLatin1String("4:3") || combo_text == QLatin1String("2.35:1"))
        return combo_text;
    if (combo_text == QLatin1String("Fill"))
        return QStringLiteral("no");
    return QStringLiteral("-1");
}

qint64 track_id(const QVariantMap& track)
{
    bool ok = false;
    // `ok` separates a missing or unreadable id from a real 0, which is returned as it is.
    const qint64 id = track.value(QStringLiteral("id")).toLongLong(&ok);
    return ok ? id : 1;
}

QString track_label(const QVariantMap& track, const QString& base)
{
    // Missing keys read as empty or false, so their part is left out. Base "Track 2" with "eng",
    // "Stereo" and selected gives "✓ Track 2 (ENG) - Stereo".
    QString label = base;
    // An untagged track ("und" is the tag for "undetermined") says nothing about its
    // language: no brackets rather than a code nobody reads.
    const QString lang = track.value(QStringLiteral("lang")).toString();
    if (!lang.isEmpty() && lang.compare(QLatin1String("und"), Qt::CaseInsensitive) != 0)
        label += QStringLiteral(" (") + lang.toUpper() + u')';
    const QString title = track.value(QStringLiteral("title")).toString();
    if (!title.isEmpty())
        label += QStringLiteral(" - ") + title;
    if (track.value(QStringLiteral("selected")).toBool())
        label = QStringLiteral("✓ ") + label;
    return label;
}

QString audio_track_label(const QVariantMap& track)
{
    return track_label(track, QStringLiteral("Track ") + QString::number(track_id(track)));
}

QString subtitle_track_label(const QVariantMap& track)
{
    return track_label(track, i18n::fill(i18n::_t(QStringLiteral("subtitle_track")), track_id(track)));
}

qint64 increased_cache_size(const QVariant& current)
{
    // Stays false for an absent reading, so that absent, non-numeric and non-positive sizes all
    // start from the default.
    bool ok = false;
    qint64 size = current.isValid() ? current.toLongLong(&ok) : 0;
    if (!ok || size <= 0)
        size = kDefaultCacheBytes;
    // Compare before multiplying so a huge value cannot overflow.
    if (size > kMaxCacheBytes / 3)
        return kMaxCacheBytes;
    // Repeated calls starting at the default give 157286400, then 471859200, then the cap of
    // 524288000.
    return std::min(size * 3, kMaxCacheBytes);
}

QString mib_text(qint64 bytes)
{
    const double mib = static_cast<double>(bytes) / 1048576.0;
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back the same, whatever the
    // locale. It adds no terminator, so res.ptr marks the end.
    const auto res = std::to_chars(buf, buf + sizeof buf, mib);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    // A whole number such as "150" gets its decimal here. An exponent form, which to_chars picks
    // when shorter (100000 gives "1e+05"), is left alone, since ".0" after it would not be a
    // number.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace player
