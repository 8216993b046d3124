#pragma once

// A program folder set up for a plain M3U playlist and a guide, both on a local server, so
// that a start never reaches beyond 127.0.0.1.

#include "http_server.h"

#include <QByteArray>
#include <QString>

namespace e2e {

struct LocalPlaylist {
    testsupport::TestHttpServer server;
    // Serves "/list.m3u" with `channels` channels ("Local One", "Local Two", ...), each
    // playing "/stream/{n}.ts" from `media` at about one and a half times real time, and
    // "/guide.xml" with a programme on air for every channel.
    void serve(const QString& media, int media_seconds, int channels = 2);
    QString playlist_url() const { return server.url(QStringLiteral("/list.m3u")); }
    QString guide_url() const { return server.url(QStringLiteral("/guide.xml")); }
    QByteArray stream_path(int n) const { return QByteArray("/stream/") + QByteArray::number(n) + ".ts"; }
    // config.json naming this playlist (and its guide) as the active one.
    QByteArray config_json() const;
};

}  // namespace e2e
