#pragma once

// A local Xtream Codes server: player_api.php (categories and live streams), xmltv.php
// (a gzip guide with a programme on air for every channel) and /live/ streams, all on
// 127.0.0.1, answering only the one account it was made for.

#include "http_server.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>

namespace e2e {

struct FixtureChannel {
    int stream_id;
    QString name;
    QString category_id;
    QString epg_id;
    QString programme;  // title on air now
};

class XtreamFixture {
public:
    XtreamFixture(const QString& user, const QString& password, const QString& media_file);

    testsupport::TestHttpServer server;
    QString user;
    QString password;
    QString media;
    QList<FixtureChannel> channels;
    // Category id -> name.
    QList<QPair<QString, QString>> categories;

    // "http://127.0.0.1:PORT"
    QString host() const;
    QString stream_path(int stream_id) const;
    // Requests for live streams so far (any channel, or one).
    int stream_requests() const;
    int stream_requests(int stream_id) const;
    // Requests that carried the account's name or password in a wrong way (never expected).
    int rejected_logins() const { return rejected_.load(); }

    static QByteArray guide_xml(const QList<FixtureChannel>& channels, const QDateTime& now);

private:
    std::atomic<int> rejected_{0};
};

}  // namespace e2e
