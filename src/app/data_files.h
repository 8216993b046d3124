#pragma once

#include <QString>

namespace app {

// What became of a database that an older version kept in the cache folder.
struct DatabaseMove {
    enum class Outcome {
        Nothing,   // no old file: nothing to do
        Kept,      // the data folder already has its own file; the old one is left alone
        Moved,     // copied whole, checked, and the old file removed
        InUse,     // another process holds it: used where it is, moved at a later start
        Damaged,   // unreadable: set aside in the data folder, a new file is started
        Failed,    // the data folder cannot take it: used where it is
    };
    Outcome outcome = Outcome::Nothing;
    QString use;      // the file to open from now on
    QString message;  // the console line; empty when there is nothing to say
};

// Moves the SQLite database `from` to `to` (a folder that is kept), unless `to` exists.
// The copy is made through SQLite (so a write-ahead log that was never folded in comes
// along), checked, and renamed into place; only then is the old file removed. A file that
// cannot be read is never deleted: it is renamed to "<to>.damaged" (numbered when taken).
// `busy_ms` is how long a lock held by another process is waited for.
DatabaseMove move_database(const QString& from, const QString& to, int busy_ms = 2000);

// The films and series store (resume points, watched marks, favourites): "vod.db" in the
// data folder. On first use per set of folders a file left in the cache folder by an
// older version is moved over, and the outcome is printed.
QString vod_database_path();

}  // namespace app
