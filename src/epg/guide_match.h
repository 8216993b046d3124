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

// Why a playlist channel got its guide channel.
enum class MatchKind : quint8 {
    none,
    tvg_id,        // its tvg-id is the guide channel's id
    name,          // its name (or tvg-id, or a call sign) is one of the guide channel's names
    similar_name,  // one name holds the other, or they differ by a note
};

struct GuideMatch {
    int channel = -1;  // index into GuideIndex::channels(), -1 for none
    MatchKind kind = MatchKind::none;
};

class GuideIndex {
public:
    GuideIndex() = default;
    explicit GuideIndex(QList<GuideChannel> channels);

    const QList<GuideChannel>& channels() const { return channels_; }
    // Index of the guide channel with exactly this id, or -1.
    int find_id(const QString& id) const { return by_id_.value(id, -1); }

    // The guide channel for a playlist channel, and why. The strongest evidence wins:
    // exact tvg-id (a short or numeric one only where the names agree too); the tvg-id
    // without feed, any case; a call sign; the tvg-name, name or the tvg-id's name part
    // equal to a display name once normalised (number words as digits, words joined);
    // then, as a similar name, containment of whole words and names that differ by a note.
    // A country on the tvg-id that differs from the guide channel's vetoes every match by
    // name; a note of another region, language or feed vetoes too. Two different channels
    // equally good are a miss.
    GuideMatch find(const QString& tvg_id, const QString& tvg_name, const QString& name) const;
    int match(const QString& tvg_id, const QString& tvg_name, const QString& name) const
    {
        return find(tvg_id, tvg_name, name).channel;
    }

private:
    struct Query;
    // A display name (or the id's name part) under its normalised key.
    struct Text {
        int channel;
        QStringList notes;
    };
    struct Entry {
        int channel;
        QStringList words;
        QStringList notes;
        int length;  // letters and digits of the words
    };

    bool names_agree(const Query& q, int channel) const;
    bool id_usable(const Query& q, int channel) const;
    // The one channel among `candidates` (the one of the playlist's country when several
    // are), or -1.
    int single(const Query& q, const QList<int>& candidates) const;
    int by_texts(const Query& q, const QStringList& keys, const QStringList& notes, const QStringList& words,
                 QList<int>* similar) const;
    int by_containment(const Query& q, const QStringList& words, const QStringList& notes) const;

    QList<GuideChannel> channels_;
    std::vector<QString> countries_;     // per channel, as names::id_country
    std::vector<QStringList> words_of_;  // per channel: words and keys of all its names
    QHash<QString, int> by_id_;
    QHash<QString, QList<int>> by_feedless_id_;  // lower case, feed suffix dropped
    QHash<QString, QList<int>> by_folded_name_;
    QHash<QString, QList<int>> by_call_sign_;
    std::vector<Text> texts_;
    QHash<QString, QList<int>> texts_by_key_;
    std::vector<Entry> entries_;  // texts that containment may use
    QHash<QString, QList<int>> entries_by_word_;
    QHash<QString, QList<int>> entries_by_phrase_;  // words joined by one blank
};

}  // namespace epg_manager
