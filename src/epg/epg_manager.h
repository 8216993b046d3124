#pragma once

// The programme guide module: XMLTV download and import into the SQLite programme cache,
// matching of playlist channels to guide ids, and schedule queries.
//
// Every database operation opens its own connection and closes it when done, so the
// functions may be called from any thread. The programme on air is answered from an
// in-memory snapshot of the guide that each import (and the first lookup) builds off the
// GUI thread; only a channel's whole schedule is read from the database.
// The database runs in WAL mode: readers never wait for an import and a process that dies
// in the middle of an import leaves the last committed state behind.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

#include "epg/epg_db.h"
#include "playlists/channel_record.h"

namespace epg_manager {

// Raised by another thread to make download_epg / load_epg_cache end at their next stop
// point. May be null.
using StopFlag = const std::atomic<bool>*;

// One programme as returned by the queries: local start and stop, title and description
// (both may be null).
struct ProgrammeRecord {
    QDateTime start;
    QDateTime stop;
    QString title;
    QString desc;
};

// Path of the guide cache directory ("epg_cache" in the program directory) and of the
// database file inside it.
QString cache_dir_path();
QString db_path();

// Creates the cache directory, the database, its table and indexes where missing, and puts
// the database into WAL mode. Prints the error line and gives false on failure.
bool init_db();

// Creates the cache directory if needed and opens a new connection (5 s busy time-out).
// On failure the connection is empty and `error` (when given) holds the reason.
DbConnection get_db_conn(QString* error = nullptr);

// XMLTV time stamp ("YYYYMMDDhhmmss [+-]HHMM") to local date and time, or absent.
std::optional<QDateTime> parse_xmltv_time(const QString& text);

// Deletes programmes that ended more than a day ago.
void cleanup_old_epg();
// Days after their end that programmes stay in the guide (at least 1, at most 14): the
// longest archive among the loaded channels, so past programmes can be played. Safe from
// any thread; the next cleanup uses it.
void set_retention_days(int days);
int retention_days();

// Limits of each guide source. The defaults suit real guides (tens to hundreds of MB,
// compressed about ten times); tests make them small.
struct DownloadLimits {
    qint64 max_body_bytes = qint64(2) * 1024 * 1024 * 1024;  // bytes as received
    qint64 max_file_bytes = qint64(2) * 1024 * 1024 * 1024;  // stored (decompressed) bytes
    // A compressed body may expand this many times, once past ratio_floor_bytes: a
    // decompression bomb is stopped long before the absolute limit.
    qint64 max_ratio = 100;
    qint64 ratio_floor_bytes = 16 * 1024 * 1024;
    int read_timeout_ms = 20000;         // connecting, and each wait for data
    int deadline_ms = 10 * 60 * 1000;    // the whole download of one source
};

// The addresses of a comma-separated list ("a.xml, b.xml,c.xml"): trimmed, empty ones
// dropped, each once, in their order.
QStringList split_guide_addresses(const QString& addresses);
// The same list written back as one text ("a.xml,b.xml,c.xml").
QString join_guide_addresses(const QStringList& addresses);

// How many sources download_epg fetches at the same time.
constexpr int kParallelDownloads = 4;

// Downloads the comma-separated sources (each once) into the cache directory as
// cache_{i}.xml, up to kParallelDownloads at once. True when at least one source was
// stored and no stop was asked for. A source over a limit fails and leaves no file; a stop
// ends every download in flight and starts no other.
bool download_epg(const QString& addresses, StopFlag stop = nullptr, const DownloadLimits& limits = {});

// The guide addresses of the loaded playlist. From now on the guide in memory holds only
// channels that came from one of them (and channels stored without an address), so a
// guide stored for another playlist is not shown; a change rebuilds it in the background.
// Until the first call every stored channel is used.
void use_guide_addresses(const QStringList& addresses);

// The file beside a cached guide file ("cache_0.xml" -> "cache_0.source") that names the
// guide address it came from; its channels take that address's time offset.
QString source_file_path(const QString& cache_file);

// Loads every cached XMLTV file into the database, one transaction per file, and publishes
// a new snapshot. A file that is no readable XMLTV document is deleted after its failure
// line. True when at least one file was loaded.
bool load_epg_cache(StopFlag stop = nullptr);

// Matching form of a channel or guide name: folded letters and digits of every script,
// without notes, country tag, quality and resolution words, and without blanks.
QString normalize_name(const QString& name);

// Every stored programme of the guide channel matched to (tvg_id, channel_name), by start,
// moved by the channel's tvg-shift. Empty while no snapshot is ready (one is then being
// built).
QList<ProgrammeRecord> get_schedule(const QString& tvg_id, const QString& channel_name);

// The first programme, in start order, on air now (both ends inclusive) once moved by the
// channel's tvg-shift, or absent; from memory, without a database query. Carries no description (get_schedule has it).
std::optional<ProgrammeRecord> get_current_program(const QString& tvg_id, const QString& channel_name);

// Takes the guide hints of a loaded playlist's channels (tvg-name, tvg-shift), which the
// lookups then use for channels of that (tvg-id, name). Replaces those of the playlist before.
void set_playlist_channels(const ChannelList& channels);
// The same in two steps: a large playlist's hints are gathered on the loading thread and
// only taken over on the GUI thread.
struct PlaylistGuideFacts;
std::shared_ptr<const PlaylistGuideFacts> gather_playlist_channels(const ChannelList& channels);
void take_playlist_channels(std::shared_ptr<const PlaylistGuideFacts> facts);

// Like get_current_program for a list row, without matching on the calling thread: `known`
// is false while the background matching of the whole list has not come to the channel
// (the row then shows nothing and is filled in when matches_ready is announced).
std::optional<ProgrammeRecord> known_current_program(const QString& tvg_id, const QString& channel_name,
                                                     bool* known);

// How many channels of the loaded playlist have a guide channel; `known` once the whole
// list has been matched against the guide in memory.
struct GuideCoverage {
    int matched = 0;
    int total = 0;
    bool known = false;
};
GuideCoverage guide_coverage();

// One channel of the guide in memory, with the title of its programme on air (its address's
// offset applied; empty when none), for choosing a guide channel by hand.
struct GuideChannelInfo {
    QString id;
    QStringList display_names;
    QString on_air;
};
QList<GuideChannelInfo> guide_channel_list();

// The guide addresses the guide in memory was loaded from, in byte order.
QStringList guide_addresses();

// The guide id a playlist channel is shown with now (the user's choice or the automatic
// match), empty for none.
QString matched_guide_id(const QString& tvg_id, const QString& channel_name);

// Why a playlist channel has the guide channel it is shown with, so that a doubtful match
// can be told at a glance.
enum class GuideReason { none, chosen, tvg_id, name, similar_name };
GuideReason matched_guide_reason(const QString& tvg_id, const QString& channel_name);
// The same from what is known already, without matching anything (for list rows): none
// until the channel has been matched.
GuideReason known_guide_reason(const QString& tvg_id, const QString& channel_name);

// Starts reading the stored guide into memory in the background, as at program start;
// snapshot_notifier() announces its end.
void start_snapshot_build();

// Forgets every remembered match and the snapshot; the next lookup builds a new one in the
// background.
void clear_epg_channels_cache();

}  // namespace epg_manager
