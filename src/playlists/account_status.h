#pragma once

// What an Xtream Codes account's own answer ("user_info" of player_api.php without an
// action) says about it: whether it is active, when it expires and how many connections
// it uses and may use. Reading and wording need no widgets; the check runs on a pool thread.

#include "playlists/xtream.h"

#include <QDateTime>
#include <QString>

namespace xtream {

struct AccountStatus {
    enum class State {
        Unknown,     // no usable answer (server down, not JSON, no user_info)
        Rejected,    // auth 0: the name or the password is wrong
        Active,
        Expired,     // by the server's word or by a date in the past
        Inactive,    // any other status the server names (Banned, Disabled ...)
    };
    State state = State::Unknown;
    QString server_status;   // the status as the server wrote it
    QDateTime expires;       // invalid: never (or not said)
    int active_connections = -1;  // -1: not said
    int max_connections = -1;
    bool trial = false;
};

// Reads an account answer; `now` decides whether an expiry date has passed.
AccountStatus read_account_status(const QByteArray& json, const QDateTime& now);

// One line for the playlist manager, in the interface language: the expiry date and
// connections, or why the account cannot be used. `warning` is set when the server said
// it cannot be used.
QString account_status_text(const AccountStatus& status, bool* warning = nullptr);

// Asks the server (blocking; from a worker thread). Unknown when it does not answer.
AccountStatus fetch_account_status(const Account& account, int timeout_ms = 8000);

}  // namespace xtream
