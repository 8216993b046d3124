#pragma once

// Xtream Codes accounts: recognising them in an address, the addresses of the API, and
// turning the API's JSON answers into channel records. Pure functions, no network.

#include "playlists/channel_record.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace xtream {

struct Account {
    QString host;      // "{scheme}://{authority}" as written
    QString username;
    QString password;
};

// Why detection could not even take the address apart; nullopt account otherwise.
struct Detection {
    std::optional<Account> account;
    QString error;     // set when the address cannot be taken apart (an API failure)
};

// Recognises an account from the query keys `username`/`password` (percent-decoded) or
// from a path of two segments ("/{user}/{password}") or three ("/get.php/{user}/{password}").
// A two-segment path whose last segment names a file ("/lists/tv.m3u", "/iptv/index.m3u8")
// is a playlist address, not an account.
Detection detect_account(const QString& url);
// True for a value with a file extension of a playlist, page or media file ("tv.m3u").
bool looks_like_file_name(const QString& value);

// Values go into addresses percent-encoded: everything outside the unreserved characters
// (letters, digits, "-", ".", "_", "~"), so a password "a&b" or a stream id "../x" or
// "1?x=y" cannot change what the address says.
QString encode_query_value(const QString& value);
QString encode_path_segment(const QString& value);

QString category_url(const Account& account);
QString streams_url(const Account& account);
QString stream_url(const Account& account, const QString& stream_id);  // id encoded as one segment
QString guide_url(const Account& account);
// The account answer ("player_api.php" without an action), which names the server's time zone.
QString account_info_url(const Account& account);
// Archive address template of a stream: "{host}/timeshift/{user}/{password}/{minutes}/
// {YYYY-MM-DD:HH-MM}/{stream_id}.ts" with the times as catch-up placeholders.
QString timeshift_template(const Account& account, const QString& stream_id);
// The "timezone" of the answer's "server_info"; empty when it names none.
QString server_time_zone(const QByteArray& json);

using CategoryMap = QHash<QString, QString>;

struct CategoryResult {
    CategoryMap categories;  // what could be read, also when `error` is set
    QString error;           // bad JSON or an element that is not an object
};

// Category answer (already known to have status 200). Anything but an array gives an
// empty map without error.
CategoryResult map_categories(const QByteArray& json);

struct StreamResult {
    ChannelList channels;
    QString error;           // bad JSON or an element that is not an object: use M3U instead
};

// Live stream answer. An array gives one record per usable element in array order; any
// other JSON value gives an empty list without error.
StreamResult map_streams(const QByteArray& json, const Account& account, const CategoryMap& categories);

}  // namespace xtream
