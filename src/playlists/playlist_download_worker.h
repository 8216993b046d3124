#pragma once

#include "playlists/channel_record.h"
#include "playlists/m3u_parser.h"
#include "playlists/playlist_facts.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>

// Loads one playlist source on its own thread: an Xtream Codes account through the
// server's JSON API, anything else (and a failing API) as M3U.
//
// The result arrives on the receiver's thread through `finished` (channels and guide
// address, empty text when none) or `failed` (error text), never both, at most once. The
// thread's own end-of-run notification is QThread::finished().
//
// request_stop() may be called from any thread at any time: a network request in progress
// is aborted, no further step runs and neither result signal is emitted. The object must
// stay alive until its thread has ended (wait() or QThread::finished()).
class PlaylistDownloadWorker : public QThread {
    Q_OBJECT

public:
    explicit PlaylistDownloadWorker(const QString& path_or_url, QObject* parent = nullptr);
    ~PlaylistDownloadWorker() override;

    const QString path_or_url;
    // Limits of every remote request (playlist and API answers); set before start().
    qint64 max_body_bytes = m3u_parser::kMaxRemoteBytes;
    int deadline_ms = m3u_parser::kRemoteDeadlineMs;

    void request_stop();
    bool stop_requested() const { return stop_flag_.load(); }

    // What the window needs of the channels besides the list, gathered here so that the
    // GUI thread only takes it over. Set before `finished` is emitted; take it there.
    // Taken once: the worker keeps no reference.
    PlaylistFacts take_facts() { return std::exchange(facts_, {}); }

Q_SIGNALS:
    // Hides QThread::finished() by name; use &QThread::finished for the end of the thread.
    void finished(const ChannelList& channels, const QString& epg_url);
    void failed(const QString& error);

protected:
    void run() override;

private:
    struct Result {
        ChannelList channels;
        QString epg_url;
    };
    // Returns false when the API could not be used and M3U must be tried.
    bool load_xtream(Result* result);
    Result load_m3u();
    void print(const QString& line) const;

    std::atomic<bool> stop_flag_{false};
    PlaylistFacts facts_;
    QStringList secrets_;  // credentials found in the source, hidden in console lines
};
