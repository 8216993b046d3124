#pragma once

// What the names and ids of channels say, read the way guides and playlists write them:
// the words of a name, its bracketed notes, call signs, the country of an id.

#include <QString>
#include <QStringList>

namespace epg_manager::names {

// One name taken apart. `words` have number words as digits ("BBC One" -> bbc 1);
// `raw_words` keep them as written.
struct NameForm {
    QStringList words;
    QStringList raw_words;
    QStringList notes;       // words of the bracketed notes that say something, in order
    QStringList call_signs;  // upper case, as written
    QString folded;          // the whole name folded (fold_text)
    QString key() const { return words.join(QString()); }
    QString raw_key() const { return raw_words.join(QString()); }
    // The name with its notes as words of it: "France 24 (English)" -> france24english.
    QString key_with_notes() const { return key() + notes.join(QString()); }
};

// A playlist channel's name: technical notes ("(720p)", "[Geo-blocked]") and a leading
// country tag are dropped; other notes and call signs are kept.
NameForm playlist_name(const QString& name);

// A guide's display name. `listing` is the name without the leading channel number that
// listings services put before a call sign ("13 KXYZ" -> "KXYZ"), empty when it has none.
// A name that is a call sign alone counts as one only in a listing or for a North
// American channel ("CBBC" in a British guide is a name).
NameForm guide_name(const QString& display, bool north_american, QString* listing = nullptr);

// The name part of an id: before its country or source suffix and feed, a trailing
// quality word dropped ("SkySportsF1HD.uk@East" -> "SkySportsF1"). Empty for digits alone.
QString id_name(const QString& id);

// The call sign an id is made of ("KTVT.us", "WFAA-DT"), empty when it is none.
QString id_call_sign(const QString& id);

// The country of an id: the ISO 3166 code of its suffix ("gb" for "uk"), "na" for the ids
// of the North American listings services, empty when it says none.
QString id_country(const QString& id);

// Whether two countries (as id_country gives them) are known and differ.
bool countries_differ(const QString& a, const QString& b);

// Whether a word only says where a channel is seen (a country code or name), and which
// country ("gb" for "uk").
QString country_word(const QString& word);

// Words a name may carry without becoming another channel: "tv", "channel", "television".
bool is_filler_word(const QString& word);

// Whether words name a region, language or feed ("America", "English", "Plus").
bool has_feed_word(const QStringList& words);

// Whether a note's words name a region, language or feed ("Americas", "English", "+1"):
// such a note on one side only makes the channel a different feed.
bool is_feed_note(const QStringList& note_words);

// Whether `note_words` spell out `name_words` as an abbreviation ("CNN" and "Cable News
// Network").
bool spells_out(const QStringList& name_words, const QStringList& note_words);

// Quality and resolution words: "hd", "hevc", "1080p".
bool is_quality_word(const QString& word);

// Whether a word is a number written with digits.
bool is_number(const QString& word);

}  // namespace epg_manager::names
