/*
 * Serves canned answers for a fake player API, so tests can exercise film and series code against
 * a local HTTP server. The constructor loads a default JSON body per action, then registers a
 * route that checks the login, counts the request and looks up the answer by its action parameter.
 * Tests can swap an answer later, and the next request for that action picks it up. Answers and
 * counts share one mutex between the route handler and the test's calls.
 */
#include "vod_fixture.h"

#include <QUrl>

namespace vodtest {

namespace {

// JSON written with apostrophes for readability.
QByteArray j(const char* text)
{
    // Every apostrophe becomes a double quote, so fixture text can't hold a literal apostrophe
    // inside a value.
    return QByteArray(text).replace('\'', '"');
}

testsupport::TestResponse json_response(const QByteArray& body)
{
    testsupport::TestResponse r;
    r.content_type = "application/json";
    r.body = body;
    return r;
}

}  // namespace

VodFixture::VodFixture(const QString& u, const QString& p, const QString& film_media, const QString& episode_media)
    : user(u), password(p)
{
    // Defaults go in before the route exists, so no request can find the table half filled.
    set_json(QStringLiteral("get_vod_categories"), film_categories_json());
    set_json(QStringLiteral("get_vod_streams"), films_json());
    set_json(QStringLiteral("get_series_categories"), series_categories_json());
    set_json(QStringLiteral("get_series"), series_json());
    set_json(QStringLiteral("get_vod_info"), film_info_json());
    set_json(QStringLiteral("get_series_info"), series_info_json());
    server.route("/player_api.php", [this](const testsupport::RecordedRequest& req) {
        // Rejected logins return before the counter, so action_requests() covers only requests
        // with matching credentials.
        if (req.query_value(QStringLiteral("username")) != user
            || req.query_value(QStringLiteral("password")) != password) {
            testsupport::TestResponse denied;
            denied.status = 401;
            denied.body = "denied";
            return denied;
        }
        const QString action = req.query_value(QStringLiteral("action"));
        QMutexLocker lock(&mutex_);
        ++counts_[action];
        // An action with no stored answer gets an empty JSON array with the default status, not an
        // error.
        return answers_.value(action, json_response("[]"));
    });
    const std::pair<const char*, QString> media[] = {{"/movie/", film_media}, {"/series/", episode_media}};
    for (const auto& [prefix, file] : media) {
        // An empty path leaves that media route unregistered.
        if (file.isEmpty())
            continue;
        // Encoding keeps a slash or space in the credentials from changing the route's path
        // segments.
        const QByteArray route =
            QByteArray(prefix) + QUrl::toPercentEncoding(user) + '/' + QUrl::toPercentEncoding(password) + "/*";
        server.serve_file(route, file, "video/mp2t");
    }
}

QString VodFixture::playlist_url() const
{
    // Percent-encoded output is pure ASCII, so the Latin-1 conversion loses nothing.
    return host() + QStringLiteral("/get.php?username=") + QString::fromLatin1(QUrl::toPercentEncoding(user))
           + QStringLiteral("&password=") + QString::fromLatin1(QUrl::toPercentEncoding(password))
           + QStringLiteral("&type=m3u_plus");
}

void VodFixture::set_answer(const QString& action, const testsupport::TestResponse& response)
{
    QMutexLocker lock(&mutex_);
    // Replaces any earlier answer for the action; its request count carries on.
    answers_.insert(action, response);
}

void VodFixture::set_json(const QString& action, const QByteArray& json)
{
    set_answer(action, json_response(json));
}

int VodFixture::action_requests(const QString& action) const
{
    QMutexLocker lock(&mutex_);
    // Gives 0 for an action not yet requested, without adding an entry.
    return counts_.value(action);
}

QByteArray VodFixture::film_categories_json()
{
    // One id is a string and the other a number, so parsers must accept both forms.
    return j("[{'category_id':'10','category_name':'Action'},{'category_id':11,'category_name':'Drama'}]");
}

QByteArray VodFixture::films_json()
{
    // Ids, dates and ratings vary in type, including a null rating. Listing order matches neither
    // name nor date order: newest first gives 103, 101, 102.
    return j("[{'stream_id':101,'name':'Bão Tố','category_id':'10','stream_icon':'','added':'1700000000',"
             "'rating':'7.5','container_extension':'ts'},"
             "{'stream_id':'102','name':'Alpha','category_id':11,'added':1600000000,'rating':9,"
             "'container_extension':'ts'},"
             "{'stream_id':103,'name':'Zulu','category_id':'10','added':1800000000,'rating':null,"
             "'container_extension':'ts'}]");
}

QByteArray VodFixture::series_categories_json()
{
    return j("[{'category_id':'20','category_name':'Shows'}]");
}

QByteArray VodFixture::series_json()
{
    return j("[{'series_id':7,'name':'Night Shift','category_id':'20','cover':'','last_modified':'1700000000',"
             "'rating':'8'}]");
}

QByteArray VodFixture::film_info_json()
{
    // Describes film 101 whatever id is requested, since answers are keyed by action alone. The
    // duration of 6720 seconds is 1 h 52 min.
    return j("{'info':{'name':'Bão Tố','releasedate':'2021-03-04','genre':'Action','rating':'7.5',"
             "'duration_secs':6720,'plot':'A storm.','cast':'A, B','director':'C',"
             "'backdrop_path':['']},'movie_data':{'stream_id':101,'container_extension':'ts'}}");
}

QByteArray VodFixture::series_info_json()
{
    // Season 2 precedes season 1, and S1E2 precedes S1E1, so correct order needs sorting. With the
    // seasons array empty, season numbers appear only as keys of the episodes object.
    return j("{'seasons':[],'info':{'name':'Night Shift','genre':'Drama','plot':'Nights.'},"
             "'episodes':{'2':[{'id':'202','episode_num':1,'title':'S2E1','container_extension':'ts',"
             "'info':{'duration_secs':8}}],"
             "'1':[{'id':'102','episode_num':2,'title':'S1E2','container_extension':'ts','info':{'duration_secs':8}},"
             "{'id':'101','episode_num':1,'title':'S1E1','container_extension':'ts','info':{'duration_secs':8}}]}}");
}

}  // namespace vodtest
