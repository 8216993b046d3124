#pragma once

// Why a stream could not be opened. Some failures no retry can mend (nothing listens, the
// name does not resolve, the server refuses the address); a screen gives up on those at
// once instead of reloading them.

#include <QString>

namespace player {

enum class StreamFailure {
    None,          // nothing told yet, or a failure a later attempt may get past
    Refused,       // connection refused
    NoHost,        // the host name does not resolve
    Unauthorized,  // HTTP 401
    Forbidden,     // HTTP 403
    NotFound,      // HTTP 404
    TimedOut,      // no picture within the loading time-out
    Lost,          // the reconnection attempts are spent
};

// True for the failures that a reconnection cannot mend.
bool is_permanent(StreamFailure failure);

// Message table key of the reason shown to the user; empty for None.
QString failure_key(StreamFailure failure);

// Asks the stream's server itself why an opening failed, with one GET that reads the
// status line only: libmpv passes FFmpeg's reasons to one instance of the process alone,
// and says nothing of a 401. Blocking: for a worker thread. None for an answer that a
// retry may change.
StreamFailure probe_stream_failure(const QString& url, const QString& user_agent);

}  // namespace player
