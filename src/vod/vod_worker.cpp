/*
 * Runs one fetch per thread: a constructor fixes the account and the job, and run() downloads,
 * parses and emits the result as a signal. A catalogue job makes two requests, categories and then
 * items, and joins them; a details job makes one. Requests go through fetch() and console lines
 * through print(), which masks the account's user name and password. The atomic stop flag is
 * shared with the caller's thread: each request gets a pointer to it, and run() looks at it after
 * each fetch.
 */
#include "vod/vod_worker.h"

#include "app/background.h"
#include "app/console.h"
#include "net/http_client.h"
#include "net/masking.h"

#include <QElapsedTimer>

VodFetchWorker::VodFetchWorker(const xtream::Account& acc, vod::Kind k, QObject* parent)
    : QThread(parent), account(acc), job(Job::Catalogue), kind(k)
{
}

VodFetchWorker::VodFetchWorker(const xtream::Account& acc, Job j, const QString& item_id, QObject* parent)
    : QThread(parent),
      account(acc),
      job(j),
      kind(j == Job::SeriesInfo ? vod::Kind::Series : vod::Kind::Films),
      id(item_id)
{
}

VodFetchWorker::~VodFetchWorker()
{
    // The flag is set before the wait, otherwise wait() would last until the job ended by itself.
    // Destroying a QThread that is still running aborts the program.
    request_stop();
    wait();
}

void VodFetchWorker::print(const QString& line) const
{
    app::console_line(net::mask_credentials(line, {account.username, account.password}));
}

QByteArray VodFetchWorker::fetch(const QString& url, QString* error)
{
    net::HttpRequest request(url);
    request.set_header("User-Agent", "Mozilla/5.0");
    request.set_timeouts(timeout_ms);
    request.deadline_ms = deadline_ms;
    request.stop = &stop_flag_;
    const net::HttpResponse response = net::http_get(request);
    // `*error` is written only on failure, so a caller that reuses its string has to clear it
    // first.
    if (!response.ok()) {
        *error = response.error_text();
        return {};
    }
    return response.body;
}

void VodFetchWorker::run()
{
    app::run_guarded("Films and series fetch", [&] {
        net::remember_secrets({account.username, account.password});
        const QString what = kind == vod::Kind::Films ? QStringLiteral("films") : QStringLiteral("series");
        QString error;
        if (job == Job::Catalogue) {
            QElapsedTimer clock;
            clock.start();
            print(QStringLiteral("[*] Loading Xtream %1: %2").arg(what, vod::list_url(account, kind)));
            const QByteArray categories_body = fetch(vod::categories_url(account, kind), &error);
            // A stopped run leaves before the error is looked at, so stopping prints no failure
            // line.
            if (stop_requested())
                return;
            vod::CategoryList categories;
            if (error.isEmpty())
                categories = vod::parse_categories(categories_body);
            if (!error.isEmpty() || !categories.error.isEmpty())
                print(QStringLiteral("[-] Failed to fetch Xtream %1 categories: %2")
                          .arg(what, error.isEmpty() ? categories.error : error));
            // Missing categories do not end the job: their error is dropped here and the list is
            // still fetched.
            error.clear();
            const QByteArray list_body = fetch(vod::list_url(account, kind), &error);
            if (stop_requested())
                return;
            vod::ItemList items;
            if (error.isEmpty()) {
                items = vod::parse_items(list_body, kind);
                error = items.error;
            }
            // This is also reached after a failure, with whatever was read, so the receiver gets a
            // catalogue along with the error text.
            auto catalogue = vod::build_catalogue(kind, std::move(items.items), std::move(categories.categories));
            if (!error.isEmpty())
                print(QStringLiteral("[-] Failed to fetch Xtream %1: %2").arg(what, error));
            else
                print(QStringLiteral("[+] Loaded %1 %2 in %3 ms.").arg(catalogue->items.size()).arg(what).arg(clock.elapsed()));
            if (!stop_requested())
                Q_EMIT catalogue_ready(catalogue, error);
            return;
        }
        const QString url = job == Job::FilmInfo ? vod::film_info_url(account, id) : vod::series_info_url(account, id);
        const QByteArray body = fetch(url, &error);
        if (stop_requested())
            return;
        // The answer read by `parse`, or the fetch's failure; a failure prints its line.
        auto read = [&](auto parse, const char* what) {
            // The type is taken from the parser's return type without calling it; both results
            // carry an `error` string.
            decltype(parse(body)) info;
            if (error.isEmpty())
                info = parse(body);
            else
                info.error = error;
            if (!info.error.isEmpty())
                print(QStringLiteral("[-] Failed to fetch %1 details: ").arg(QLatin1String(what)) + info.error);
            return info;
        };
        if (job == Job::FilmInfo)
            Q_EMIT film_info_ready(id, read(vod::parse_film_info, "film"));
        else
            Q_EMIT series_info_ready(id, read(vod::parse_series_info, "series"));
    });
}
