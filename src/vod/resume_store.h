#pragma once

// Where films and episodes were left, which were watched to the end, where each series
// goes on, and the favourite films and series: a small SQLite database beside the guide
// database. Every operation opens its own connection and writes in one transaction, so a
// crash never leaves half a change; failures print one line and give the neutral result.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>
#include <variant>

struct sqlite3_stmt;

namespace vod {

// Played for at most this long, an item keeps no resume point.
inline constexpr double kMinResumeSeconds = 60.0;
// Played to within this share of the end, an item counts as watched.
inline constexpr double kWatchedShare = 0.95;

enum class Progress { Ignore, Keep, Watched };
// What a position reached means for the resume point.
Progress judge_progress(double position, double duration);

struct ResumePoint {
    QString kind;        // "film" or "episode"
    QString id;
    QString series_id;   // episodes
    QString title;
    QString poster;
    QString extension;
    double position = 0;
    double duration = 0;
    bool watched = false;
};

struct SeriesPoint {
    QString series_id;
    QString episode_id;
    QString title;       // series title and episode, as shown in the row
    QString poster;
    QString extension;
};

class ResumeStore {
public:
    // `account_key` keeps the records of different accounts apart (see account_key()).
    ResumeStore(QString db_path, QString account_key);

    // A key for an account that holds no credentials in the clear.
    static QString account_key(const QString& host, const QString& username);
    // "vod.db" in the data folder (see app::vod_database_path).
    static QString default_path();

    const QString& path() const { return path_; }

    // Stores what `judge_progress` says; true when something was written.
    bool record_progress(const ResumePoint& item);
    // The stored point of an item, if any.
    std::optional<ResumePoint> point(const QString& kind, const QString& id) const;
    // Ids of every item of `kind` watched to the end.
    QSet<QString> watched(const QString& kind) const;
    // Marks items watched (their resume points go) or not watched (their records go), by
    // hand; all of them in one transaction.
    bool set_watched(const QString& kind, const QStringList& ids, bool watched);
    // Films or episodes with a resume position, most recent first.
    QList<ResumePoint> unfinished(const QString& kind, int limit = 20) const;

    // Series resume points, most recent first.
    bool set_series_point(const SeriesPoint& point);
    std::optional<SeriesPoint> series_point(const QString& series_id) const;
    QList<SeriesPoint> series_points(int limit = 20) const;
    // A series seen to its end has nowhere to go on.
    bool remove_series_point(const QString& series_id);

    // Favourites of their own, kind "film" or "series".
    bool set_favourite(const QString& kind, const QString& id, bool on);
    QSet<QString> favourites(const QString& kind) const;

    // A value bound into a statement: a text, a real or a whole number.
    using Value = std::variant<QString, double, qint64>;

private:
    using RowReader = std::function<void(sqlite3_stmt*)>;

    bool ensure_schema() const;
    // Runs one statement over this account's records: the account is bound first, then
    // `values`; `row` reads each result row (none for a write). False, with the failure
    // reported, when the store cannot be opened, read or written.
    bool run(const char* sql, std::initializer_list<Value> values, const RowReader& row = {}) const;
    // The ids a query over (account, kind) gives; empty, with the failure reported, when
    // the store cannot be read.
    QSet<QString> id_set(const char* sql, const QString& kind) const;
    QString path_;
    QString account_;
    mutable bool schema_ready_ = false;
};

}  // namespace vod
