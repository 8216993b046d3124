#pragma once

// Matching of playlist channels to the channels of a programme guide, over indexes built
// once per guide: hash maps for the exact passes, a token index for containment. Needs no
// database; the guide snapshot owns one.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace epg_manager {

// One channel of the guide: its id and the display names the guide gives it.
struct GuideChannel {
    QString id;
    QStringList display_names;
};

// Letters and digits of every script, case-folded, diacritics removed; every other run of
// characters becomes one blank. "Thời Sự  HD" -> "thoi su hd".
QString fold_text(const QString& text);

// The words a name is compared by: folded, with bracketed notes ("(144p)",
// "[Geo-blocked]"), a leading country tag ("UK:", "|FR|") and quality and resolution words
// removed.
QStringList name_words(const QString& name);

class GuideIndex {
public:
    GuideIndex() = default;
    explicit GuideIndex(QList<GuideChannel> channels);

    const QList<GuideChannel>& channels() const { return channels_; }
    // Index of the guide channel with exactly this id, or -1.
    int find_id(const QString& id) const { return by_id_.value(id, -1); }

    // Index into channels() of the guide channel for a playlist channel, or -1. The
    // strongest evidence wins: exact tvg-id; tvg-id without feed suffix, any case; the
    // tvg-name or name equal to a display name once folded; the normalised name equal to
    // a normalised id or display name; then, where it is safe, containment of whole
    // words, the closest in length winning. Two different channels equally good are a miss.
    int match(const QString& tvg_id, const QString& tvg_name, const QString& name) const;

private:
    struct Entry {
        int channel;
        QStringList words;
        int length;  // letters and digits of the words
    };

    // The one channel among `candidates`, or -1 when they name several (or none).
    static int single(const QList<int>& candidates);
    int by_containment(const QStringList& words) const;

    QList<GuideChannel> channels_;
    QHash<QString, int> by_id_;
    QHash<QString, QList<int>> by_feedless_id_;  // lower case, feed suffix dropped
    QHash<QString, QList<int>> by_folded_name_;
    QHash<QString, QList<int>> by_normalized_;  // normalised display names and ids
    std::vector<Entry> entries_;                // texts that containment may use
    QHash<QString, QList<int>> entries_by_word_;
    QHash<QString, QList<int>> entries_by_phrase_;  // words joined by one blank
};

}  // namespace epg_manager
