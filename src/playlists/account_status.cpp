/*
 * Asks an account's server for its own description and turns the answer into a state and one line
 * of text. fetch_account_status() does the blocking request and passes the body with the current
 * time to read_account_status(), which does no network access. account_status_text() words the
 * result separately. A failed request and an unusable answer both end as the default Unknown
 * status.
 */
#include "playlists/account_status.h"

#include "app/i18n.h"
#include "net/http_client.h"
#include "playlists/xtream_json.h"

#include <nlohmann/json.hpp>

namespace xtream {
namespace {

using json = nlohmann::json;

// A whole number written as a number or as its digits; `fallback` otherwise.
qint64 whole_number(const json& value, qint64 fallback)
{
    // Servers differ in writing numbers as 1 or "1"; going through text treats both alike.
    const std::optional<QString> text = text_form(value);
    if (!text)
        return fallback;
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    if (ok)
        return n;
    // Takes forms such as "1735689600.0", which the integer reading refuses; a fraction is cut
    // off, so "1.9" gives 1.
    const double real = text->trimmed().toDouble(&ok);
    return ok ? qint64(real) : fallback;
}

}  // namespace

AccountStatus read_account_status(const QByteArray& bytes, const QDateTime& now)
{
    AccountStatus status;
    // The last argument turns exceptions off: broken JSON yields a discarded value, not a throw.
    const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    const json& info = member(doc, "user_info");
    if (!info.is_object())
        return status;
    // A missing or unreadable auth counts as 1, so that only a clear 0 rejects the account. The
    // other fields then keep their defaults.
    if (whole_number(member(info, "auth"), 1) == 0) {
        status.state = AccountStatus::State::Rejected;
        return status;
    }
    status.server_status = text_form(member(info, "status")).value_or(QString()).trimmed();
    // Seconds since 1970; 0, null or empty mean an account without an end.
    const qint64 expiry = whole_number(member(info, "exp_date"), 0);
    if (expiry > 0)
        status.expires = QDateTime::fromSecsSinceEpoch(expiry, Qt::UTC);
    status.active_connections = int(whole_number(member(info, "active_cons"), -1));
    status.max_connections = int(whole_number(member(info, "max_connections"), -1));
    status.trial = whole_number(member(info, "is_trial"), 0) == 1;

    // The date outranks the server's word: a status of "Active" with an expiry at or before now is
    // Expired. No status at all counts as Active.
    if (status.server_status.compare(QLatin1String("Expired"), Qt::CaseInsensitive) == 0
        || (status.expires.isValid() && status.expires <= now))
        status.state = AccountStatus::State::Expired;
    else if (status.server_status.isEmpty() || status.server_status.compare(QLatin1String("Active"), Qt::CaseInsensitive) == 0)
        status.state = AccountStatus::State::Active;
    else
        status.state = AccountStatus::State::Inactive;
    return status;
}

QString account_status_text(const AccountStatus& status, bool* warning)
{
    using i18n::_t;
    using State = AccountStatus::State;
    const auto fill = [](QString text, const QString& value) { return text.replace(QStringLiteral("{}"), value); };
    // Shown in the user's time zone, so the day can differ from the one in UTC.
    const QString date = status.expires.isValid() ? status.expires.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))
                                                  : QString();
    // Unknown is no verdict on the account: only a server's "no" is a warning.
    if (warning)
        *warning = status.state != State::Active && status.state != State::Unknown;
    switch (status.state) {
    case State::Unknown:
        return _t("account_unknown");
    case State::Rejected:
        return _t("account_rejected");
    case State::Expired:
        return date.isEmpty() ? _t("account_expired") : fill(_t("account_expired_on"), date);
    case State::Inactive:
        return fill(_t("account_inactive"), status.server_status);
    case State::Active:
        break;
    }
    QStringList parts;
    parts << (date.isEmpty() ? _t("account_no_expiry") : fill(_t("account_expires"), date));
    // A limit of 0 or -1 leaves this part out. With a limit of 2 it reads "1/2", or "?/2" when the
    // number in use was not said.
    if (status.max_connections > 0) {
        const QString used = status.active_connections >= 0 ? QString::number(status.active_connections)
                                                             : QStringLiteral("?");
        parts << fill(_t("account_connections"), used + u'/' + QString::number(status.max_connections));
    }
    if (status.trial)
        parts << _t("account_trial");
    return parts.join(QStringLiteral(" · "));
}

AccountStatus fetch_account_status(const Account& account, int timeout_ms)
{
    net::HttpRequest request(account_info_url(account));
    request.set_timeouts(timeout_ms);
    // Bounds the whole request as well as its steps: 8000 ms per step gives 16000 ms in all.
    request.deadline_ms = timeout_ms * 2;
    request.max_body_bytes = 1024 * 1024;
    request.set_header("User-Agent", "Mozilla/5.0");
    const net::HttpResponse answer = net::http_get(request);
    if (!answer.ok())
        return {};
    return read_account_status(answer.body, QDateTime::currentDateTimeUtc());
}

}  // namespace xtream
