/*
 * Tests the film and series code from address building through parsing, filtering, resume storage
 * and background fetching, as one Qt Test object. Many tests come in pairs: Qt calls the `_data`
 * method to fill a table, then runs the method it is named after once per row. Parsers are fed raw
 * bytes and judged on two separate results, the entries they yield and whether their error text is
 * empty. Worker tests fetch from a fixture server and wait on signals, and store tests work in
 * temporary directories. Test methods share no state beyond the constant account and the small
 * helpers, so each one builds what it needs.
 */
#include "vod/resume_store.h"
#include "vod/vod_catalog.h"
#include "vod/vod_filter.h"
#include "vod/vod_worker.h"

#include "stdout_capture.h"
#include "vod_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using vod::Kind;

namespace {

// The space and the ampersand make every built address show whether the user name and password
// were percent-encoded: they must come out as `u%20s` and `p%26w`.
const xtream::Account kAccount{QStringLiteral("http://h:8080"), QStringLiteral("u s"), QStringLiteral("p&w")};

// Lets JSON be written with single quotes in C++ literals. Every apostrophe is turned into a
// double quote, so a body whose text needs a real apostrophe cannot go through here.
QByteArray j(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// Maps the row indexes given by filter_items back to names in the same order, so that one
// comparison checks both the selection and the sorting. The rows must come from the same
// catalogue, as the index is used without a bounds check.
QStringList names(const vod::Catalogue& c, const std::vector<int>& rows)
{
    QStringList out;
    for (int i : rows)
        out.append(c.items[std::size_t(i)].name);
    return out;
}

// Builds a JSON list of `count` films. Ids run from 1 and the `added` time grows by one second per
// film, so the highest number is also the newest. A count of 0 gives `[]`.
QByteArray big_film_list(int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        // `%1` stands in three places and one arg() call fills them all; the other markers are
        // filled by ascending number, not by their place in the text. Only digits are put in, so
        // no later call can mistake them for a marker. For i = 8 the film has id 9, rating 8 and
        // category 1.
        out += QStringLiteral("{\"num\":%1,\"name\":\"Phim số %1\",\"stream_type\":\"movie\",\"stream_id\":%5,"
                              "\"stream_icon\":\"http://127.0.0.1:9/p/%1.jpg\",\"rating\":\"%2\",\"added\":\"%3\","
                              "\"category_id\":\"%4\",\"container_extension\":\"mkv\",\"custom_sid\":null,"
                              "\"direct_source\":\"\",\"backdrop_path\":[\"x\",\"y\"]}")
                   .arg(i)
                   .arg(i % 10)
                   .arg(1500000000 + i)
                   .arg(i % 7)
                   .arg(i + 1)
                   .toUtf8();
    }
    return out + ']';
}

}  // namespace

class TestVodCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The addresses are built while the table is filled, so addresses() has only two strings to
    // compare per row.
    void addresses_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("film") << vod::film_url(kAccount, QStringLiteral("101"), QStringLiteral("mkv"))
                              << "http://h:8080/movie/u%20s/p%26w/101.mkv";
        QTest::newRow("episode") << vod::episode_url(kAccount, QStringLiteral("9"), QStringLiteral("mp4"))
                                 << "http://h:8080/series/u%20s/p%26w/9.mp4";
        // The slash and question mark of the id are encoded, so it can neither leave its path
        // segment nor begin a query. The extension is reduced instead of encoded: `m/../p4` loses
        // its slashes and dots and becomes `mp4`.
        QTest::newRow("hostile id and extension stay one segment")
            << vod::film_url(kAccount, QStringLiteral("../x?y"), QStringLiteral("m/../p4"))
            << "http://h:8080/movie/u%20s/p%26w/..%2Fx%3Fy.mp4";
        // An empty extension falls back to `mp4`, so the address still ends in a usable file name.
        QTest::newRow("missing extension") << vod::episode_url(kAccount, QStringLiteral("3"), QString())
                                           << "http://h:8080/series/u%20s/p%26w/3.mp4";
        // Inside the query, the `&` and `=` of the id become `%26` and `%3D`; left as they are,
        // they would add a parameter `x` to the request.
        QTest::newRow("film info") << vod::film_info_url(kAccount, QStringLiteral("1&x=2"))
                                   << "http://h:8080/player_api.php?username=u%20s&password=p%26w"
                                      "&action=get_vod_info&vod_id=1%26x%3D2";
        QTest::newRow("series list") << vod::list_url(kAccount, Kind::Series)
                                     << "http://h:8080/player_api.php?username=u%20s&password=p%26w&action=get_series";
    }
    void addresses()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    void reads_lists_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("series");
        QTest::addColumn<QStringList>("expected");  // "id|name|category|ext|added|rating"
        QTest::addColumn<bool>("error");

        QTest::newRow("films") << vodtest::VodFixture::films_json() << false
                               << QStringList{"101|Bão Tố|10|ts|1700000000|7.5", "102|Alpha|11|ts|1600000000|9",
                                              "103|Zulu|10|ts|1800000000|0"}
                               << false;
        QTest::newRow("series") << vodtest::VodFixture::series_json() << true
                                << QStringList{"7|Night Shift|20||1700000000|8"} << false;
        QTest::newRow("html page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << false
                                   << QStringList{} << true;
        QTest::newRow("empty body") << QByteArray() << false << QStringList{} << true;
        // A JSON null counts as an empty list and not as a failure, while an empty body or a bare
        // number is an error. worker_loads_catalogues relies on the same distinction.
        QTest::newRow("null") << QByteArray("null") << false << QStringList{} << false;
        QTest::newRow("a number") << QByteArray("42") << false << QStringList{} << true;
        // A body cut off in its second film yields nothing at all, not even the complete first
        // one, so a broken transfer cannot pass for a short list.
        QTest::newRow("truncated") << QByteArray("[{\"stream_id\":1,\"name\":\"A\"},{\"stream_") << false
                                   << QStringList{} << true;
        // Elements that are not objects are skipped, and so are objects whose id is null, 0 or
        // itself an object. Only id 5 survives, and each of its unusable fields falls back to a
        // default: empty name and category, extension `mp4`, added 0 and rating 0.
        QTest::newRow("nulls and wrong types everywhere")
            << j("[null,1,'x',[],{'stream_id':null},{'stream_id':0,'name':'zero'},"
                 "{'stream_id':{'a':1},'name':'obj'},"
                 "{'stream_id':5,'name':null,'category_id':[1],'added':'soon','rating':'bad',"
                 "'container_extension':false,'stream_icon':7}]")
            << false << QStringList{"5|||mp4|0|0"} << false;
        // An object is accepted in place of an array; its values are the items and its keys are
        // ignored. Ids may be strings or numbers. The extension stays empty here, as the `mp4`
        // default applies to films and not to series.
        QTest::newRow("object keyed by id") << j("{'a':{'series_id':'1','name':'A'},'b':{'series_id':2,'name':'B'}}")
                                            << true << QStringList{"1|A|||0|0", "2|B|||0|0"} << false;
        // A rating of 55 is held at the upper limit of 10, and a five-based rating is doubled when
        // it is the only one given: 4.5 becomes 9.
        QTest::newRow("rating out of range, five-based")
            << j("[{'stream_id':1,'name':'A','rating':'55'},{'stream_id':2,'name':'B','rating_5based':4.5}]")
            << false << QStringList{"1|A||mp4|0|10", "2|B||mp4|0|9"} << false;
    }
    void reads_lists()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, series);
        QFETCH(QStringList, expected);
        QFETCH(bool, error);
        const vod::ItemList list = vod::parse_items(body, series ? Kind::Series : Kind::Films);
        QStringList got;
        // Joining the fields into one text per item means that a mismatch prints the whole item.
        // QString::number drops needless decimals, which is why the expected ratings read `9` and
        // `7.5`.
        for (const vod::VodItem& i : list.items)
            got.append(QStringList{i.id, i.name, i.category_id, i.extension, QString::number(i.added),
                                   QString::number(i.rating)}
                           .join(u'|'));
        QCOMPARE(got, expected);
        // Only the presence of an error text is compared, not its wording.
        QCOMPARE(!list.error.isEmpty(), error);
    }

    void reads_categories_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("error");
        QTest::newRow("normal") << vodtest::VodFixture::film_categories_json() << QStringList{"10=Action", "11=Drama"}
                                << false;
        QTest::newRow("html") << QByteArray("<!DOCTYPE html>") << QStringList{} << true;
        // A category without a name takes its id as the name, hence `3=3`. Elements with a null or
        // missing id are dropped without making the whole answer an error.
        QTest::newRow("junk elements") << j("[null,{'category_id':null},{'category_id':3},{'category_name':'x'}]")
                                       << QStringList{"3=3"} << false;
        // Unlike parse_items, which takes an object keyed by id, the category reader treats this
        // object as an error, so an account answer sent in place of the list is not read as "no
        // categories".
        QTest::newRow("object") << j("{'user_info':{'auth':0}}") << QStringList{} << true;
    }
    void reads_categories()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(bool, error);
        const vod::CategoryList list = vod::parse_categories(body);
        QStringList got;
        for (const auto& c : list.categories)
            got.append(c.id + u'=' + c.name);
        QCOMPARE(got, expected);
        QCOMPARE(!list.error.isEmpty(), error);
    }

    void reads_series_info_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("episodes");  // "season.number id title duration"
        QTest::addColumn<bool>("error");
        // The expected order is by season and then by episode number, whatever the order in the
        // body. next_episode depends on this order.
        QTest::newRow("keyed by season, out of order")
            << vodtest::VodFixture::series_info_json()
            << QStringList{"1.1 101 S1E1 1m", "1.2 102 S1E2 1m", "2.1 202 S2E1 1m"} << false;
        // Without season keys the season comes from each element, and both season and number may
        // be strings or numbers. Id 4 stands in the second list but sorts first as 3.1. Its null
        // `info` gives an empty duration, which leaves the trailing space in the expected text.
        QTest::newRow("list of lists, season from element")
            << j("{'episodes':[[{'id':5,'season':3,'episode_num':'2','title':'b','info':{'duration':'00:40:00'}}],"
                 "[{'id':4,'season':'3','episode_num':1,'title':'a','info':null}]]}")
            << QStringList{"3.1 4 a ", "3.2 5 b 00:40:00"} << false;
        // A series without episodes is an error even when the JSON is valid, whereas a null film
        // list is not.
        QTest::newRow("null everywhere") << j("{'info':null,'episodes':null,'seasons':null}") << QStringList{} << true;
        QTest::newRow("html") << QByteArray("<html>") << QStringList{} << true;
        // An episode without an id cannot be played or remembered, so it is dropped along with the
        // null and the number. Nothing is left, which again counts as an error.
        QTest::newRow("episodes without ids") << j("{'episodes':{'1':[{'title':'x'},null,7]}}") << QStringList{}
                                              << true;
    }
    void reads_series_info()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, episodes);
        QFETCH(bool, error);
        const vod::SeriesInfo info = vod::parse_series_info(body);
        QStringList got;
        // The three texts go through the arg() overload that substitutes in one pass, so a title
        // that happens to hold `%5` is not expanded.
        for (const vod::Episode& e : info.episodes)
            got.append(QStringLiteral("%1.%2 %3 %4 %5").arg(e.season).arg(e.number).arg(e.id, e.title, e.duration));
        QCOMPARE(got, episodes);
        QCOMPARE(!info.error.isEmpty(), error);
    }

    void next_episode_crosses_seasons()
    {
        const vod::SeriesInfo info = vod::parse_series_info(vodtest::VodFixture::series_info_json());
        // The extra parentheses keep the comma of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(info.seasons, (QList<int>{1, 2}));
        // The next episode is the one that follows in the sorted list: 101 leads to 102 within
        // season 1, and 102 leads to 202, the first of season 2. The last episode and an unknown
        // id both give an empty result.
        QCOMPARE(vod::next_episode(info.episodes, QStringLiteral("101"))->id, QStringLiteral("102"));
        QCOMPARE(vod::next_episode(info.episodes, QStringLiteral("102"))->id, QStringLiteral("202"));
        QVERIFY(!vod::next_episode(info.episodes, QStringLiteral("202")));
        QVERIFY(!vod::next_episode(info.episodes, QStringLiteral("999")));
    }

    void reads_film_info()
    {
        const vod::FilmInfo info = vod::parse_film_info(vodtest::VodFixture::film_info_json());
        QVERIFY(info.error.isEmpty());
        QCOMPARE(info.details.title, QStringLiteral("Bão Tố"));
        QCOMPARE(info.details.year, QStringLiteral("2021"));
        QCOMPARE(info.details.duration, QStringLiteral("1h 52m"));
        QCOMPARE(info.details.director, QStringLiteral("C"));
        QCOMPARE(info.details.backdrop, QString());  // a list of empty addresses
        QCOMPARE(info.details.extension, QStringLiteral("ts"));
        // An array where the `info` object belongs, together with a null `movie_data`, must
        // produce an error and leave the details empty.
        const vod::FilmInfo bad = vod::parse_film_info(j("{'info':[],'movie_data':null}"));
        QVERIFY(!bad.error.isEmpty());
        QVERIFY(bad.details.title.isEmpty());
    }

    // A hostile panel's huge texts are cut at reading (names 1 KB, plots 8 KB, in UTF-8 at
    // a character boundary), and a series of more episodes than any real one keeps 5,000.
    void huge_answers_are_cut_at_reading()
    {
        // U+00EA takes two bytes in UTF-8, so this text is 6 MB long once encoded, far beyond
        // either limit.
        const QString huge = QString(3 * 1024 * 1024, QChar(0xea));
        const auto bytes_of = [](const QString& t) { return t.toUtf8().size(); };
        // A cut inside a two-byte character would leave something other than U+00EA at the end, so
        // looking at the last character is enough to detect it.
        const auto ends_whole = [](const QString& t) { return !t.isEmpty() && t.back() == QChar(0xea); };

        QJsonArray films;
        films.append(QJsonObject{{"stream_id", 1}, {"name", "x" + huge}, {"stream_icon", "http://p/" + huge}});
        const vod::ItemList list = vod::parse_items(QJsonDocument(films).toJson(QJsonDocument::Compact), Kind::Films);
        QCOMPARE(list.items.size(), size_t(1));
        const vod::VodItem& film_item = list.items.front();
        // The lower bound matters as much as the upper one: it fails if an overlong name is thrown
        // away or cut much shorter than the limit requires.
        QVERIFY(bytes_of(film_item.name) <= 1024 && bytes_of(film_item.name) > 1020);
        QVERIFY(ends_whole(film_item.name));
        QVERIFY(bytes_of(film_item.poster) <= 8192 && bytes_of(film_item.poster) > 8188);

        const QJsonObject film{{"info", QJsonObject{{"name", huge}, {"plot", huge}, {"cast", huge}}},
                               {"movie_data", QJsonObject{{"container_extension", "mp4"}}}};
        const vod::FilmInfo info = vod::parse_film_info(QJsonDocument(film).toJson(QJsonDocument::Compact));
        QVERIFY(bytes_of(info.details.title) <= 1024);
        QVERIFY(bytes_of(info.details.plot) <= 8192 && bytes_of(info.details.plot) > 8188);
        QVERIFY(ends_whole(info.details.plot));
        QVERIFY(bytes_of(info.details.cast) <= 8192);

        QJsonArray episodes;
        for (int i = 1; i <= 20000; ++i)
            episodes.append(QJsonObject{{"id", QString::number(i)}, {"episode_num", i}, {"title", "E"}});
        // This episode is last in the body but has number 1, so sorting would move it near the
        // front. Were the list cut to 5,000 after sorting, it would take a place and the last id
        // would be 4999; expecting 5000 shows that the cut comes first.
        episodes.append(QJsonObject{{"id", "last"}, {"episode_num", 1}, {"title", huge}, {"info", QJsonObject{{"plot", huge}}}});
        const QJsonObject series{{"info", QJsonObject{{"name", "S"}}}, {"episodes", QJsonObject{{"1", episodes}}}};
        const vod::SeriesInfo parsed = vod::parse_series_info(QJsonDocument(series).toJson(QJsonDocument::Compact));
        QCOMPARE(parsed.episodes.size(), 5000);
        QCOMPARE(parsed.episodes.constLast().id, QStringLiteral("5000"));
    }

    void filters_and_sorts_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("favourites");
        QTest::addColumn<QStringList>("expected");
        // The orderings rest on the values in the films row of reads_lists_data: Zulu was added
        // last and has rating 0, Bão Tố lies in the middle with 7.5, and Alpha is the oldest and
        // has rating 9.
        QTest::newRow("by name") << "" << "" << int(vod::SortOrder::Name) << false
                                 << QStringList{"Alpha", "Bão Tố", "Zulu"};
        QTest::newRow("newest first") << "" << "" << int(vod::SortOrder::Added) << false
                                       << QStringList{"Zulu", "Bão Tố", "Alpha"};
        QTest::newRow("best rated first") << "" << "" << int(vod::SortOrder::Rating) << false
                                          << QStringList{"Alpha", "Bão Tố", "Zulu"};
        // Name and search text are both stripped of case and diacritics before matching, so `bao
        // to` and `BÃO` in the next row find the same film.
        QTest::newRow("search without diacritics") << "bao to" << "" << int(vod::SortOrder::Name) << false
                                                   << QStringList{"Bão Tố"};
        QTest::newRow("search with diacritics, upper case") << "BÃO" << "" << int(vod::SortOrder::Name) << false
                                                            << QStringList{"Bão Tố"};
        QTest::newRow("category") << "" << "10" << int(vod::SortOrder::Added) << false
                                  << QStringList{"Zulu", "Bão Tố"};
        // Alpha is in category 11, so it matches the search but not the category. Filters must all
        // hold at once, which leaves nothing.
        QTest::newRow("category and search, nothing") << "alpha" << "10" << int(vod::SortOrder::Name) << false
                                                      << QStringList{};
        QTest::newRow("favourites only") << "" << "" << int(vod::SortOrder::Name) << true
                                         << QStringList{"Alpha", "Zulu"};
    }
    void filters_and_sorts()
    {
        QFETCH(QString, search);
        QFETCH(QString, category);
        QFETCH(int, order);
        QFETCH(bool, favourites);
        QFETCH(QStringList, expected);
        auto list = vod::parse_items(vodtest::VodFixture::films_json(), Kind::Films);
        const auto catalogue = vod::build_catalogue(Kind::Films, std::move(list.items), {});
        vod::FilterSpec spec;
        spec.search = search;
        spec.category_id = category;
        spec.order = vod::SortOrder(order);
        spec.favourites_only = favourites;
        // The favourites are set for every row, so the rows with the flag off also prove that the
        // set alone filters nothing. 102 is Alpha and 103 is Zulu; 999 belongs to no film and must
        // simply be ignored.
        spec.favourites = {QStringLiteral("102"), QStringLiteral("103"), QStringLiteral("999")};
        QCOMPARE(names(*catalogue, vod::filter_items(*catalogue, spec)), expected);
    }

    // Real catalogues write apostrophes several ways and start names with punctuation.
    void folds_apostrophes_and_sorts_past_punctuation_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // Leading punctuation is passed over when sorting: `...And Justice` is placed under A,
        // `"Heat"` under H and `¿Qué Pasa?` under Q. Both kinds of apostrophe compare alike, so
        // the two Ocean films are ordered by Eleven and Twelve.
        QTest::newRow("every name, by name") << "" << QStringList{"Alpha", "...And Justice", "\"Heat\"",
                                                                   "Ocean’s Eleven", "Ocean's Twelve", "¿Qué Pasa?",
                                                                   "Zulu"};
        QTest::newRow("plain apostrophe finds the typographic one") << "ocean's"
                                                                    << QStringList{"Ocean’s Eleven", "Ocean's Twelve"};
        // The final T is needed to tell the two Ocean films apart; without it both would match.
        QTest::newRow("typographic apostrophe finds the plain one") << "OCEAN’S T" << QStringList{"Ocean's Twelve"};
        QTest::newRow("accents folded") << "que pasa" << QStringList{"¿Qué Pasa?"};
    }
    void folds_apostrophes_and_sorts_past_punctuation()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        // Written with escaped double quotes because j() would turn the apostrophe in `Ocean's
        // Twelve` into a quote and break the JSON.
        const QByteArray body = QStringLiteral(
            "[{\"stream_id\":1,\"name\":\"Zulu\"},{\"stream_id\":2,\"name\":\"¿Qué Pasa?\"},"
            "{\"stream_id\":3,\"name\":\"Ocean’s Eleven\"},{\"stream_id\":4,\"name\":\"Ocean's Twelve\"},"
            "{\"stream_id\":5,\"name\":\"...And Justice\"},{\"stream_id\":6,\"name\":\"Alpha\"},"
            "{\"stream_id\":7,\"name\":\"\\\"Heat\\\"\"}]").toUtf8();
        auto list = vod::parse_items(body, Kind::Films);
        QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
        const auto catalogue = vod::build_catalogue(Kind::Films, std::move(list.items), {});
        vod::FilterSpec spec;
        spec.search = search;
        QCOMPARE(names(*catalogue, vod::filter_items(*catalogue, spec)), expected);
    }

    void reads_a_hundred_thousand_films()
    {
        const QByteArray body = big_film_list(100000);
        auto list = vod::parse_items(body, Kind::Films);
        QVERIFY(list.error.isEmpty());
        QCOMPARE(list.items.size(), std::size_t(100000));
        // Checking the last index shows both that nothing was dropped and that items keep the
        // order of the body.
        QCOMPARE(list.items[99999].name, QStringLiteral("Phim số 99999"));
        QCOMPARE(list.items[99999].extension, QStringLiteral("mkv"));
        const auto catalogue = vod::build_catalogue(Kind::Films, std::move(list.items), {});
        vod::FilterSpec spec;
        // The search matches part of a name, so it finds 9999 and the ten films 99990 to 99999.
        // Newest first puts 99999 at the top and 9999 at the end, as `added` grows with the
        // number.
        spec.search = QStringLiteral("phim so 9999");
        spec.order = vod::SortOrder::Added;
        QCOMPARE(names(*catalogue, vod::filter_items(*catalogue, spec)),
                 (QStringList{"Phim số 99999", "Phim số 99998", "Phim số 99997", "Phim số 99996", "Phim số 99995",
                              "Phim số 99994", "Phim số 99993", "Phim số 99992", "Phim số 99991", "Phim số 99990",
                              "Phim số 9999"}));
    }

    void judges_progress_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("verdict");
        QTest::newRow("nothing played") << 0.0 << 600.0 << int(vod::Progress::Ignore);
        // The limit is exclusive: exactly 60 seconds is still ignored, and 60.5 is the first row
        // to be kept.
        QTest::newRow("under a minute") << 60.0 << 6000.0 << int(vod::Progress::Ignore);
        QTest::newRow("just over a minute") << 60.5 << 6000.0 << int(vod::Progress::Keep);
        // With a duration of 0 no share can be worked out, so a position past the first minute is
        // kept and never counts as watched.
        QTest::newRow("unknown duration") << 300.0 << 0.0 << int(vod::Progress::Keep);
        QTest::newRow("just short of 95 %") << 94.9 << 100.0 << int(vod::Progress::Keep);
        // The 95 % limit is inclusive. For the film rows, 5640 / 6000 = 0.94 is kept and 5700 /
        // 6000 = 0.95 is watched.
        QTest::newRow("95 % of a short item") << 95.0 << 100.0 << int(vod::Progress::Watched);
        QTest::newRow("94 % of a film") << 5640.0 << 6000.0 << int(vod::Progress::Keep);
        QTest::newRow("95 % of a film") << 5700.0 << 6000.0 << int(vod::Progress::Watched);
        QTest::newRow("at the end") << 6000.0 << 6000.0 << int(vod::Progress::Watched);
        // Every ordered comparison with NaN is false, so a plain `position <= 60` check would let
        // it through. It must be ignored, or an invalid position would be stored.
        QTest::newRow("nan") << qQNaN() << 6000.0 << int(vod::Progress::Ignore);
    }
    void judges_progress()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(int, verdict);
        QCOMPARE(int(vod::judge_progress(position, duration)), verdict);
    }

    void resume_store_keeps_points_across_reopening()
    {
        QTemporaryDir dir;
        // The directory `sub` does not exist yet, so the store has to create it before it can open
        // its file.
        const QString path = dir.filePath(QStringLiteral("sub/vod.db"));
        {
            // The inner scope closes this store before the file is opened again, so the later
            // checks read what reached the disk and not what was held in memory.
            vod::ResumeStore store(path, QStringLiteral("acc"));
            vod::ResumePoint p{QStringLiteral("film"), QStringLiteral("101"), {}, QStringLiteral("Bão Tố"), {},
                               QStringLiteral("ts"), 1234.5, 6000, false};
            QVERIFY(store.record_progress(p));
            p.id = QStringLiteral("102");
            p.position = 30;  // too short: not kept
            // The result tells whether anything was stored, so false here is the normal answer for
            // 30 seconds and not a failure.
            QVERIFY(!store.record_progress(p));
            p.id = QStringLiteral("103");
            // 5800 of 6000 seconds is about 97 %, past the 95 % limit, so the film is stored as
            // watched.
            p.position = 5800;  // watched
            QVERIFY(store.record_progress(p));
            QVERIFY(store.set_favourite(QStringLiteral("series"), QStringLiteral("7"), true));
            QVERIFY(store.set_series_point({QStringLiteral("7"), QStringLiteral("102"), QStringLiteral("S1E2"), {}, {}}));
        }
        vod::ResumeStore again(path, QStringLiteral("acc"));
        const auto p = again.point(QStringLiteral("film"), QStringLiteral("101"));
        QVERIFY(p);
        QCOMPARE(p->position, 1234.5);
        QCOMPARE(p->title, QStringLiteral("Bão Tố"));
        QVERIFY(!again.point(QStringLiteral("film"), QStringLiteral("102")));
        QCOMPARE(again.watched(QStringLiteral("film")), QSet<QString>{QStringLiteral("103")});
        const auto unfinished = again.unfinished(QStringLiteral("film"));
        QCOMPARE(unfinished.size(), 1);  // the watched one starts over and is not listed
        QCOMPARE(unfinished.front().id, QStringLiteral("101"));
        QCOMPARE(again.favourites(QStringLiteral("series")), QSet<QString>{QStringLiteral("7")});
        QVERIFY(again.favourites(QStringLiteral("film")).isEmpty());
        QCOMPARE(again.series_point(QStringLiteral("7"))->episode_id, QStringLiteral("102"));

        // A later position replaces the earlier; watching again keeps the watched mark.
        vod::ResumePoint later{QStringLiteral("film"), QStringLiteral("103"), {}, {}, {}, {}, 200, 6000, false};
        // 200 of 6000 seconds is judged as worth keeping, so the position is overwritten while the
        // mark from the earlier 5800 stays. An item can therefore be watched and have a resume
        // position at the same time.
        QVERIFY(again.record_progress(later));
        QVERIFY(again.watched(QStringLiteral("film")).contains(QStringLiteral("103")));
        QCOMPARE(again.point(QStringLiteral("film"), QStringLiteral("103"))->position, 200.0);

        // Another account sees none of it.
        vod::ResumeStore other(path, QStringLiteral("other"));
        // This store has the same file open at the same time as `again`; only the account name
        // given to the constructor separates their records.
        QVERIFY(!other.point(QStringLiteral("film"), QStringLiteral("101")));
        QVERIFY(other.favourites(QStringLiteral("series")).isEmpty());
        QVERIFY(again.set_favourite(QStringLiteral("series"), QStringLiteral("7"), false));
        QVERIFY(again.favourites(QStringLiteral("series")).isEmpty());
    }

    // Episodes marked by hand: watched ones lose their resume points, unwatched ones
    // their records; a series seen to its end loses its point.
    void resume_store_marks_by_hand()
    {
        QTemporaryDir dir;
        vod::ResumeStore store(dir.filePath(QStringLiteral("vod.db")), QStringLiteral("acc"));
        const QString episode = QStringLiteral("episode");
        // 300 of 2400 seconds lies between the two limits, so e1 starts with a real resume point
        // and a title that the marking below can act on.
        vod::ResumePoint p{episode, QStringLiteral("e1"), QStringLiteral("7"), QStringLiteral("S1E1"), {}, {}, 300, 2400, false};
        QVERIFY(store.record_progress(p));
        // Odd ids travel safely through the list.
        const QStringList ids{QStringLiteral("e1"), QStringLiteral("e\"2"), QStringLiteral("e'3],[")};
        // Only e1 has a record at this point. The other two ids have never been played, so marking
        // them must create their records.
        QVERIFY(store.set_watched(episode, ids, true));
        QCOMPARE(store.watched(episode), QSet<QString>(ids.begin(), ids.end()));
        // Marking as watched sets the position to 0 but keeps the record and its title, so point()
        // still finds it while unfinished() no longer lists it.
        QCOMPARE(store.point(episode, QStringLiteral("e1"))->position, 0.0);
        QCOMPARE(store.point(episode, QStringLiteral("e1"))->title, QStringLiteral("S1E1"));
        QVERIFY(store.unfinished(episode).isEmpty());
        // Taking the mark away deletes the whole record, so point() finds nothing afterwards. The
        // other two marks must be untouched.
        QVERIFY(store.set_watched(episode, {QStringLiteral("e\"2")}, false));
        QCOMPARE(store.watched(episode), (QSet<QString>{QStringLiteral("e1"), QStringLiteral("e'3],[")}));
        QVERIFY(!store.point(episode, QStringLiteral("e\"2")));
        // An empty list of ids changes nothing and is answered with false.
        QVERIFY(!store.set_watched(episode, {}, true));
        // Another account's marks stay apart.
        vod::ResumeStore other(dir.filePath(QStringLiteral("vod.db")), QStringLiteral("other"));
        QVERIFY(other.watched(episode).isEmpty());

        QVERIFY(store.set_series_point({QStringLiteral("7"), QStringLiteral("e1"), QStringLiteral("S1E1"), {}, {}}));
        QVERIFY(store.remove_series_point(QStringLiteral("7")));
        QVERIFY(!store.series_point(QStringLiteral("7")));
        QVERIFY(store.series_points().isEmpty());
    }

    void resume_store_on_a_damaged_file_gives_neutral_results()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vod.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        // Capturing starts before the store is constructed, so a message printed while opening the
        // file is caught as well.
        StdoutCapture out;
        vod::ResumeStore store(path, QStringLiteral("acc"));
        // 100 of 1000 seconds would be kept in a working store, so the false comes from the
        // unusable file and not from the progress limits.
        QVERIFY(!store.record_progress({QStringLiteral("film"), QStringLiteral("1"), {}, {}, {}, {}, 100, 1000, false}));
        QVERIFY(!store.point(QStringLiteral("film"), QStringLiteral("1")));
        QVERIFY(store.unfinished(QStringLiteral("film")).isEmpty());
        QVERIFY(out.text().contains(QStringLiteral("[-] Resume store")));
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray(4096, 'x'));  // nothing written over it
    }

    void worker_loads_catalogues_data()
    {
        QTest::addColumn<bool>("series");
        QTest::addColumn<QByteArray>("list");  // null: the fixture's own
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("line");
        QTest::newRow("films") << false << QByteArray() << 200 << 3 << "[+] Loaded 3 films";
        QTest::newRow("series") << true << QByteArray() << 200 << 1 << "[+] Loaded 1 series";
        QTest::newRow("html instead of json") << false << QByteArray("<html>oops</html>") << 200 << 0
                                              << "[-] Failed to fetch Xtream films: Answer is not JSON";
        // For an HTTP error the message carries the status code and the body is not parsed for a
        // reason.
        QTest::newRow("server error") << true << QByteArray("busy") << 503 << 0
                                      << "[-] Failed to fetch Xtream series: 503";
        QTest::newRow("null") << false << QByteArray("null") << 200 << 0 << "[+] Loaded 0 films";
    }
    void worker_loads_catalogues()
    {
        QFETCH(bool, series);
        QFETCH(QByteArray, list);
        QFETCH(int, status);
        QFETCH(int, count);
        QFETCH(QString, line);
        // Both values are distinctive enough to be searched for in the output, where neither may
        // appear.
        const QString user = QStringLiteral("vodUser77"), password = QStringLiteral("s3cr#t");
        vodtest::VodFixture fixture(user, password);
        const QString action = series ? QStringLiteral("get_series") : QStringLiteral("get_vod_streams");
        // A null array, as opposed to an empty one, selects the fixture's own answer, and the
        // status column is then not used. Replaced answers are all sent as `text/html`, yet the
        // `null` row still loads, so the content type does not decide the outcome.
        if (!list.isNull()) {
            testsupport::TestResponse r;
            r.status = status;
            r.body = list;
            r.content_type = "text/html";
            fixture.set_answer(action, r);
        }
        StdoutCapture out;
        VodFetchWorker worker({fixture.host(), user, password}, series ? Kind::Series : Kind::Films);
        // The spy has to be connected before start(), or a quick answer could be signalled before
        // anyone listens.
        QSignalSpy spy(&worker, &VodFetchWorker::catalogue_ready);
        worker.start();
        QVERIFY(spy.wait(30000));
        // A catalogue is delivered on failure too, with no items, so a receiver gets a valid
        // snapshot in every row.
        const auto catalogue = spy.front().at(0).value<vod::CatalogueSnapshot>();
        QVERIFY(catalogue);
        QCOMPARE(int(catalogue->items.size()), count);
        // The second argument is the error text. It must be empty when items were loaded or the
        // expected line reports success; the `null` row needs the second condition, as it succeeds
        // with 0 items.
        QCOMPARE(spy.front().at(1).toString().isEmpty(), count > 0 || line.startsWith(QLatin1String("[+]")));
        // The signal comes before the thread has ended. Destroying a QThread that is still running
        // aborts the program, so the test waits for the end.
        QVERIFY(worker.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(out.text().contains(line), 5000);
        QVERIFY2(!out.text().contains(user) && !out.text().contains(password), qPrintable(out.text()));
        // Exactly one request is expected in every row, so an error status or unreadable answer
        // must not lead to a retry.
        QCOMPARE(fixture.action_requests(action), 1);
    }

    void worker_reads_details()
    {
        const QString user = QStringLiteral("u1"), password = QStringLiteral("pw9");
        vodtest::VodFixture fixture(user, password);
        VodFetchWorker film({fixture.host(), user, password}, VodFetchWorker::Job::FilmInfo, QStringLiteral("101"));
        QSignalSpy film_spy(&film, &VodFetchWorker::film_info_ready);
        VodFetchWorker series({fixture.host(), user, password}, VodFetchWorker::Job::SeriesInfo, QStringLiteral("7"));
        QSignalSpy series_spy(&series, &VodFetchWorker::series_info_ready);
        film.start();
        series.start();
        QVERIFY(film_spy.wait(30000));
        // Both workers run at once, so the series may have answered while the test was waiting for
        // the film. wait() notices only new signals and would then time out, hence the look at the
        // count first.
        QVERIFY(series_spy.count() == 1 || series_spy.wait(30000));
        QCOMPARE(film_spy.front().at(1).value<vod::FilmInfo>().details.genre, QStringLiteral("Action"));
        QCOMPARE(series_spy.front().at(1).value<vod::SeriesInfo>().episodes.size(), 3);
        QCOMPARE(fixture.server.requests("/player_api.php").back().query_value(QStringLiteral("action")).isEmpty(),
                 false);
    }

    // A catalogue whose reading needs more memory than the process may have: the worker
    // ends with its failure line and the process goes on (run in a child process with a
    // capped address space, so the cap spares the test itself).
    void worker_out_of_memory_ends_the_work_not_the_process()
    {
        const QString user = QStringLiteral("u1"), password = QStringLiteral("pw9");
        vodtest::VodFixture fixture(user, password);
        QByteArray list = "[";
        // The item ends with a comma so that copies can simply be joined; the last comma is later
        // overwritten by the closing bracket. At 101 bytes each, 400,000 copies make about 40 MB.
        const QByteArray item = R"({"stream_id":1,"name":"Film","category_id":"10","container_extension":"ts","added":"1","rating":"5"},)";
        list.reserve(400000 * item.size());
        for (int i = 0; i < 400000; ++i)
            list += item;
        list.back() = ']';
        testsupport::TestResponse answer;
        answer.body = std::move(list);
        answer.content_type = "application/json";
        fixture.set_answer(QStringLiteral("get_vod_streams"), answer);
        answer = {};
        QTemporaryDir dir;
        const QByteArray out_path = dir.filePath(QStringLiteral("child.txt")).toLocal8Bit();
        // Text still buffered at the fork would exist in both processes, and the child would write
        // its copy into the file that the parent examines.
        std::fflush(stdout);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // From dup2 onwards everything the child prints goes to this file, which is how the
            // parent gets to see the worker's message.
            const int fd = ::open(out_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            long vm_kb = 0;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : status.readAll().split('\n')) {
                    // The line reads like `VmSize:   400000 kB`: dropping the seven characters of
                    // the label, trimming and taking the first word leaves 400000.
                    if (line.startsWith("VmSize:"))
                        vm_kb = line.mid(7).trimmed().split(' ').front().toLong();
                }
            }
            // Room for the answer's bytes, not for the document read from them.
            const rlim_t cap = rlim_t(vm_kb + 110 * 1024) * 1024;
            // The cap is set relative to what is already mapped, as an absolute figure would
            // depend on the libraries loaded. With 400000 kB in use it is (400000 + 112640) × 1024
            // bytes. Lowering the hard limit as well keeps the child from raising it again.
            const struct rlimit limit{cap, cap};
            ::setrlimit(RLIMIT_AS, &limit);
            {
                // No signal is awaited here, so wait() without an event loop is enough: only the
                // printed line counts. The scope destroys the worker before the child reports that
                // it is still running.
                VodFetchWorker worker({fixture.host(), user, password}, Kind::Films);
                worker.start();
                worker.wait();
            }
            std::printf("still running\n");
            // `_exit` does not flush stdio buffers, so the text must be written out first. It also
            // keeps the child from returning into the test runner and running the remaining tests
            // a second time.
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        // This blocks the parent's thread while the child is fetching, so the fixture's server has
        // to answer from another thread.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QFile out(QString::fromLocal8Bit(out_path));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray text = out.readAll();
        // An allocation failure that nobody catches would abort the child, and WIFEXITED would
        // then be false. The child's output serves as the failure message.
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, text.constData());
        QVERIFY2(text.contains("still running"), text.constData());
        QVERIFY2(text.contains("[-] Films and series fetch failed: out of memory"), text.constData());
    }

    void stalled_details_end_quietly_on_stop()
    {
        vodtest::VodFixture fixture(QStringLiteral("u"), QStringLiteral("p"));
        testsupport::TestResponse stall;
        // The server accepts the request but sends no headers, which leaves the worker waiting in
        // the middle of a transfer.
        stall.stall_before_headers = true;
        fixture.set_answer(QStringLiteral("get_vod_info"), stall);
        VodFetchWorker worker({fixture.host(), QStringLiteral("u"), QStringLiteral("p")},
                              VodFetchWorker::Job::FilmInfo, QStringLiteral("101"));
        QSignalSpy spy(&worker, &VodFetchWorker::film_info_ready);
        worker.start();
        // Stopping only after the request has arrived makes sure that a running transfer is
        // interrupted, and not a worker that has yet to begin.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.action_requests(QStringLiteral("get_vod_info")), 1, 30000);
        worker.request_stop();
        QVERIFY(worker.wait(10000));
        // A stopped worker must not report at all, not even with an error, since whoever stopped
        // it no longer expects an answer.
        QCOMPARE(spy.count(), 0);
    }
};

// The guiless main creates a QCoreApplication, which gives the spies their event loop without
// needing a display. The moc file has to be included because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestVodCore)
#include "test_vod_core.moc"
