#pragma once

// One client connection of the stream relay at the HTTP level: reading the request head
// (bounded in size and time) and writing answers, always watching the stop flag.

#include "net/http_client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <thread>

namespace player::relay_io {

// How often a waiting connection looks at its stop flag.
inline constexpr int kPollMs = 100;
// A client that has not sent its request within this time is dropped.
inline constexpr int kRequestTimeoutMs = 10000;
inline constexpr qsizetype kTokenChars = 32;
inline constexpr qsizetype kMaxForwardedValue = 1024;
inline constexpr qsizetype kMaxRequestBytes = 8 * 1024;

struct Connection {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> watch{false};  // request read: a hang-up of the client ends the transfer
    std::atomic<bool> done{false};
    std::thread thread;
};

struct ClientRequest {
    bool head = false;
    QByteArray token;
    QByteArray range;
};

// The last segment of an address's path when it is a plain file name ("index.m3u8"); empty
// otherwise. Relay addresses end with it (see the source for why).
QByteArray file_name_of(const QString& url);
// 32 lower-case hexadecimal digits.
bool is_token(QByteArrayView text);
// Writes all of `data`, waiting for the socket in short steps so that a stop is seen.
bool send_all(Connection& c, QByteArrayView data);
// Status line and headers of an answer that closes the connection.
QByteArray head_text(int status, const net::HeaderList& headers);
// An answer without body.
bool send_status(Connection& c, int status);
// The upstream headers a player needs to read and seek the body: the type, and the length
// and range where `keep_length` and the HTTP layer did not decode the body.
net::HeaderList forwarded_headers(const net::HttpResponse& head, bool keep_length);
// Reads the request head. Returns 0 when a usable request arrived, else the status to
// answer (-1: the client went away or the relay stops).
int read_request(Connection& c, ClientRequest* out);

}  // namespace player::relay_io
