#pragma once

// Fetches one thing from an Xtream Codes account on its own thread: a whole catalogue
// (categories and list of films or series) or the details of one film or series.
//
// Exactly one of the result signals arrives, on the receiver's thread, unless
// request_stop() was called first; then none does. The object must stay alive until its
// thread has ended (QThread::finished()).

#include "vod/vod_catalog.h"

#include <QThread>

#include <atomic>

class VodFetchWorker : public QThread {
    Q_OBJECT

public:
    enum class Job { Catalogue, FilmInfo, SeriesInfo };

    VodFetchWorker(const xtream::Account& account, vod::Kind kind, QObject* parent = nullptr);
    VodFetchWorker(const xtream::Account& account, Job job, const QString& id, QObject* parent = nullptr);
    ~VodFetchWorker() override;

    const xtream::Account account;
    const Job job;
    const vod::Kind kind;
    const QString id;
    // Limits of every request; set before start().
    int timeout_ms = 20000;
    int deadline_ms = 120000;

    void request_stop() { stop_flag_.store(true); }
    bool stop_requested() const { return stop_flag_.load(); }

Q_SIGNALS:
    // The catalogue; empty (with a console line) when the server's answers were unusable.
    void catalogue_ready(const vod::CatalogueSnapshot& catalogue, const QString& error);
    void film_info_ready(const QString& id, const vod::FilmInfo& info);
    void series_info_ready(const QString& id, const vod::SeriesInfo& info);

protected:
    void run() override;

private:
    // GET of an API address; the body, or an empty array with `*error` set.
    QByteArray fetch(const QString& url, QString* error);
    void print(const QString& line) const;
    std::atomic<bool> stop_flag_{false};
};

Q_DECLARE_METATYPE(vod::CatalogueSnapshot)
Q_DECLARE_METATYPE(vod::FilmInfo)
Q_DECLARE_METATYPE(vod::SeriesInfo)
