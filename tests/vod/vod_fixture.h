#pragma once

// A local Xtream Codes server with films and series on 127.0.0.1: player_api.php answers
// the film and series actions for the one account it was made for, and /movie/ and
// /series/ serve a media file. Any action's answer can be replaced (hostile answers).

#include "http_server.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

namespace vodtest {

class VodFixture {
public:
    // `film_media` / `episode_media`: files served for every film / episode (empty: 404).
    VodFixture(const QString& user, const QString& password, const QString& film_media = {},
               const QString& episode_media = {});

    testsupport::TestHttpServer server;
    const QString user;
    const QString password;

    // "http://127.0.0.1:PORT"
    QString host() const { return server.url(QString()); }
    // The account's address as a playlist source.
    QString playlist_url() const;
    // Replaces the answer of an action ("get_vod_streams", "get_series_info", ...).
    void set_answer(const QString& action, const testsupport::TestResponse& response);
    void set_json(const QString& action, const QByteArray& json);
    // Requests of an action so far.
    int action_requests(const QString& action) const;

    // Default answers: two categories, three films, one series of two seasons.
    static QByteArray films_json();
    static QByteArray film_categories_json();
    static QByteArray series_json();
    static QByteArray series_categories_json();
    static QByteArray film_info_json();
    static QByteArray series_info_json();

private:
    mutable QMutex mutex_;
    QHash<QString, testsupport::TestResponse> answers_;
    QHash<QString, int> counts_;
};

}  // namespace vodtest
