/*
 * Loads one playlist on its own thread and hands the window a channel list, a guide address and
 * the facts gathered from the channels. A web address is tried as an Xtream account first; when
 * that yields nothing, or the source is a file, the M3U reader takes over. Both paths fill the
 * same Result, which run() completes with search names and facts before it emits finished. One
 * atomic stop flag is polled between steps and passed to each request and to the reader, so a
 * superseded load ends early and emits nothing once the stop is seen.
 */
#include "playlists/playlist_download_worker.h"

#include "app/background.h"
#include "app/console.h"
#include "app/paths.h"
#include "net/http_client.h"
#include "browser/search_text.h"
#include "net/masking.h"
#include "playlists/catchup.h"
#include "playlists/m3u_parser.h"
#include "playlists/xtream.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace {

const QByteArray kXtreamUserAgent = "Mozilla/5.0";
// Milliseconds: 12 s for the categories and the account query, 25 s for the stream list. The
// deadline_ms limit is set on each request besides these.
constexpr int kCategoryTimeoutMs = 12000;
constexpr int kStreamsTimeoutMs = 25000;

void register_types()
{
    // The signals cross threads, so Qt must know these types by name to queue their arguments. The
    // static initialiser runs once, however many workers are created.
    static const bool done = [] {
        qRegisterMetaType<ChannelRecord>("ChannelRecord");
        qRegisterMetaType<ChannelList>("ChannelList");
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace

PlaylistDownloadWorker::PlaylistDownloadWorker(const QString& source, QObject* parent)
    : QThread(parent), path_or_url(source)
{
    register_types();
}

PlaylistDownloadWorker::~PlaylistDownloadWorker()
{
    // Owners wait for the thread; this only guards against a forgotten wait.
    request_stop();
    // The thread still uses members such as stop_flag_ and secrets_, so they must outlive run().
    wait();
}

void PlaylistDownloadWorker::request_stop()
{
    // Only sets the flag and returns at once; whoever needs the thread to have ended must also
    // wait for it.
    stop_flag_.store(true);
}

void PlaylistDownloadWorker::print(const QString& line) const
{
    app::console_line(net::mask_credentials(line, secrets_));
}

void PlaylistDownloadWorker::run()
{
    app::lower_thread_priority();
    // An exception must not leave run(), as that would end the program; it becomes a failed signal
    // instead.
    try {
        if (stop_requested())
            return;
        Result result;
        bool done = false;
        const bool remote = path_or_url.startsWith(QLatin1String("http://")) || path_or_url.startsWith(QLatin1String("https://"));
        if (remote)
            done = load_xtream(&result);
        if (stop_requested())
            return;
        // Reached for files, for addresses that are no account and for accounts whose API failed.
        // An unreadable playlist does not throw: it arrives as an empty list through finished, not
        // through failed.
        if (!done)
            result = load_m3u();
        // The folded search names are made here, off the GUI thread: for a large playlist
        // they would otherwise freeze the window for a noticeable moment when it arrives.
        for (ChannelRecord& channel : result.channels) {
            if (stop_requested())
                return;
            channel.search_name = browser::clean_search_string(channel.name);
            channel.remote = remote;
        }
        if (stop_requested())
            return;
        facts_ = gather_playlist_facts(result.channels);
        // True only when the API itself delivered the channels; an account address that fell back
        // to M3U gives false, and the window then shows no films or series.
        facts_.xtream_api = remote && done;
        if (stop_requested())
            return;
        // The facts must be complete by now, because the receiver collects them with take_facts()
        // while handling this signal.
        Q_EMIT finished(result.channels, result.epg_url);
    } catch (const std::exception& e) {
        if (!stop_requested())
            Q_EMIT failed(net::mask_credentials(QString::fromUtf8(e.what()), secrets_));
    } catch (...) {
        if (!stop_requested())
            Q_EMIT failed(QStringLiteral("Unknown error"));
    }
}

// Returns true only with *result filled. False means no account, a failed API or a stop, and
// leaves *result untouched; the caller tells a stop apart by checking the flag again.
bool PlaylistDownloadWorker::load_xtream(Result* result)
{
    const QString fallback = QStringLiteral("[-] Xtream API fetch failed, falling back to standard M3U: ");
    const xtream::Detection detection = xtream::detect_account(path_or_url);
    if (!detection.error.isEmpty()) {
        print(fallback + detection.error);
        return false;
    }
    if (!detection.account)
        return false;
    const xtream::Account& account = *detection.account;
    // Set before the next line is printed, so that the credentials are masked from here on, also
    // in the M3U fallback.
    secrets_ = {account.username, account.password};
    net::remember_secrets(secrets_);
    print(QStringLiteral("[+] Detected Xtream Codes URL. Fetching via player_api.php: ") + account.host);

    if (stop_requested())
        return false;
    net::HttpRequest category_request(xtream::category_url(account));
    category_request.set_header("User-Agent", kXtreamUserAgent);
    category_request.set_timeouts(kCategoryTimeoutMs);
    category_request.max_body_bytes = max_body_bytes;
    category_request.deadline_ms = deadline_ms;
    category_request.stop = &stop_flag_;
    const net::HttpResponse categories = net::http_get(category_request);
    if (stop_requested())
        return false;
    // Categories are optional: after a failure the map stays empty and the streams are still
    // fetched. A completed answer with a status other than 200 does the same without a console
    // line.
    xtream::CategoryMap category_map;
    if (!categories.completed()) {
        print(QStringLiteral("[-] Failed to fetch Xtream categories: ") + categories.error_text());
    } else if (categories.status == 200) {
        xtream::CategoryResult mapped = xtream::map_categories(categories.body);
        category_map = std::move(mapped.categories);
        if (!mapped.error.isEmpty())
            print(QStringLiteral("[-] Failed to fetch Xtream categories: ") + mapped.error);
    }

    if (stop_requested())
        return false;
    net::HttpRequest stream_request(xtream::streams_url(account));
    stream_request.set_header("User-Agent", kXtreamUserAgent);
    stream_request.set_timeouts(kStreamsTimeoutMs);
    stream_request.max_body_bytes = max_body_bytes;
    stream_request.deadline_ms = deadline_ms;
    stream_request.stop = &stop_flag_;
    const net::HttpResponse streams = net::http_get(stream_request);
    if (stop_requested())
        return false;
    if (!streams.ok()) {
        print(fallback + streams.error_text());
        return false;
    }
    xtream::StreamResult mapped = xtream::map_streams(streams.body, account, category_map);
    if (!mapped.error.isEmpty()) {
        print(fallback + mapped.error);
        return false;
    }

    // Archive times are written in the server's zone: its account answer names it. Without
    // an answer they stay in UTC.
    const bool has_archive = std::any_of(mapped.channels.cbegin(), mapped.channels.cend(),
                                         [](const ChannelRecord& c) { return !c.details().catchup_type.isEmpty(); });
    // The extra request is made only if at least one channel has an archive. Its failure costs
    // just the zone, not the channels already mapped.
    if (has_archive && !stop_requested()) {
        net::HttpRequest info_request(xtream::account_info_url(account));
        info_request.set_header("User-Agent", kXtreamUserAgent);
        info_request.set_timeouts(kCategoryTimeoutMs);
        info_request.max_body_bytes = 1024 * 1024;
        info_request.deadline_ms = deadline_ms;
        info_request.stop = &stop_flag_;
        const net::HttpResponse info = net::http_get(info_request);
        if (stop_requested())
            return false;
        QString zone = info.ok() ? xtream::server_time_zone(info.body) : QString();
        if (!zone.isEmpty() && !catchup::is_known_zone_name(zone)) {
            print(QStringLiteral("[-] The server's time zone is not a known zone name; archive times are read as UTC: %1")
                      .arg(zone.left(64)));
            zone.clear();
        }
        if (!zone.isEmpty()) {
            for (ChannelRecord& c : mapped.channels) {
                if (!c.details().catchup_type.isEmpty())
                    c.edit_details().catchup_zone = zone;
            }
        }
    }

    result->channels = std::move(mapped.channels);
    result->epg_url = xtream::guide_url(account);
    print(QStringLiteral("[+] Loaded %1 channels via Xtream Codes JSON API.").arg(result->channels.size()));
    return true;
}

PlaylistDownloadWorker::Result PlaylistDownloadWorker::load_m3u()
{
    m3u_parser::ReadOptions options;
    options.stop = &stop_flag_;
    options.mask_secrets = secrets_;
    options.max_body_bytes = max_body_bytes;
    options.deadline_ms = deadline_ms;
    QStringList parsed_files;  // canonical paths of the files read so far
    auto parse = [&](const QString& source) {
        // Empty for a web address or a missing file, so only files that exist are listed.
        const QString canonical = QFileInfo(source).canonicalFilePath();
        if (!canonical.isEmpty())
            parsed_files.append(canonical);
        m3u_parser::ParseResult parsed = m3u_parser::parse_m3u(source, options);
        return Result{std::move(parsed.channels), parsed.epg_url.value_or(QString())};
    };
    // A fallback that names a file already read would only read it again.
    auto is_new_file = [&](const QString& path) {
        // Canonical paths resolve links and "..", so two spellings of one file count as the same.
        return QFileInfo::exists(path) && !parsed_files.contains(QFileInfo(path).canonicalFilePath());
    };

    Result result = parse(path_or_url);
    // A bare file name is looked for in the settings folder (beside the program when it
    // runs portable), then (again) in the working directory; an absolute path is unchanged
    // by both.
    if (result.channels.isEmpty() && !stop_requested()) {
        // For example, "tv.m3u" becomes "tv.m3u" inside the settings folder, while "/data/tv.m3u"
        // stays as it is and is skipped as already read.
        const QString beside_program = QDir(app::folders().config).filePath(path_or_url);
        if (is_new_file(beside_program))
            result = parse(beside_program);
    }
    if (result.channels.isEmpty() && !stop_requested()) {
        const QString absolute = QFileInfo(path_or_url).absoluteFilePath();
        if (is_new_file(absolute))
            result = parse(absolute);
    }
    return result;
}
