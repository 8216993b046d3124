#include "epg/guide_match.h"

#include "epg/guide_names.h"

#include <QSet>

#include <algorithm>
#include <climits>

namespace epg_manager {
namespace {

char32_t code_point_at(const QString& s, qsizetype i, qsizetype* width)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

// Letters that carry their mark inside the letter, so decomposition leaves them whole.
char32_t plain_letter(char32_t cp)
{
    switch (cp) {
    case U'đ': return U'd';
    case U'ø': return U'o';
    case U'ł': return U'l';
    case U'ı': return U'i';
    case U'ħ': return U'h';
    default: return cp;
    }
}

int letters_of(const QStringList& words)
{
    int n = 0;
    for (const QString& w : words)
        n += int(w.size());
    return n;
}

bool has_letter(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetter(); });
}

bool any_letter(const QStringList& words)
{
    return std::any_of(words.begin(), words.end(), [](const QString& w) { return has_letter(w); });
}

QString feedless_id(const QString& id)
{
    const qsizetype at = id.lastIndexOf(u'@');
    return (at > 0 ? id.left(at) : id).toLower();
}

// Short ids ("1", "tv2") are reused by many publishers for different channels.
bool is_short_id(const QString& id)
{
    return id.size() <= 3 || names::is_number(id);
}

// The runs of digits in words: "vtv1" and "1" both hold 1.
QSet<QString> numbers_in(const QStringList& words)
{
    QSet<QString> out;
    for (const QString& w : words) {
        QString run;
        for (const QChar c : w) {
            if (c >= u'0' && c <= u'9') {
                run.append(c);
            } else if (!run.isEmpty()) {
                out.insert(run);
                run.clear();
            }
        }
        if (!run.isEmpty())
            out.insert(run);
    }
    return out;
}

QStringList sorted(QStringList words)
{
    words.sort();
    return words;
}

// How two texts with the same key compare by their notes: 0 another channel (notes that
// contradict, or a region, language or feed on one side), 1 similar (a note on one side
// only), 2 the same name.
int judge_notes(const QStringList& guide_notes, const QStringList& own_notes, const QStringList& words)
{
    if (guide_notes.isEmpty() && own_notes.isEmpty())
        return 2;
    if (!guide_notes.isEmpty() && !own_notes.isEmpty())
        return sorted(guide_notes) == sorted(own_notes) ? 2 : 0;
    const QStringList& note = guide_notes.isEmpty() ? own_notes : guide_notes;
    if (names::spells_out(words, note))
        return 2;
    return names::is_feed_note(note) ? 0 : 1;
}

// A word the playlist's name may have beyond the guide's text: filler, or where it is seen
// (unless the guide channel is of another country).
bool playlist_extra_ok(const QString& w, const QString& guide_country)
{
    if (names::is_filler_word(w))
        return true;
    const QString country = names::country_word(w);
    return !country.isEmpty() && !names::countries_differ(country, guide_country);
}

// A word the guide's text may have beyond the playlist's name: filler, or its own country.
// Any other ("Europe", "Plus", "Arabia", a number) names another feed or a sister channel.
bool guide_extra_ok(const QString& w, const QString& guide_country)
{
    if (names::is_filler_word(w))
        return true;
    const QString country = names::country_word(w);
    return !country.isEmpty() && !guide_country.isEmpty() && !names::countries_differ(country, guide_country);
}

// A posting list longer than this belongs to a word too common to decide anything.
constexpr qsizetype kMaxPostings = 4000;

}  // namespace

// fold_text for text of ASCII characters only, the common case, without the Unicode work.
QString fold_ascii(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool gap = false;
    for (const QChar qc : text) {
        char16_t c = qc.unicode();
        const bool plus = c == u'+';
        const bool word = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
        if (!plus && !word) {
            gap = true;
            continue;
        }
        if (plus)
            gap = true;
        if (gap && !out.isEmpty())
            out.append(u' ');
        gap = plus;
        if (plus) {
            out.append(QStringLiteral("plus"));
            continue;
        }
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        out.append(QChar(c));
    }
    return out;
}

QString fold_text(const QString& text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return fold_ascii(text);
    const QString d = text.normalized(QString::NormalizationForm_KD).toCaseFolded();
    QString out;
    out.reserve(d.size());
    bool gap = false;
    for (qsizetype i = 0; i < d.size();) {
        qsizetype width = 1;
        char32_t cp = code_point_at(d, i, &width);
        i += width;
        const QChar::Category cat = QChar::category(cp);
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing)
            continue;  // the diacritics that decomposition split off
        cp = plain_letter(cp);
        const bool plus = cp == U'+';
        if (!plus && !QChar::isLetterOrNumber(cp) && cat != QChar::Mark_SpacingCombining) {
            gap = true;
            continue;
        }
        if (plus)
            gap = true;
        if (gap && !out.isEmpty())
            out.append(u' ');
        gap = plus;
        if (plus) {
            out.append(QStringLiteral("plus"));
            continue;
        }
        if (cp > 0xffff) {
            out.append(QChar::highSurrogate(cp));
            out.append(QChar::lowSurrogate(cp));
        } else {
            out.append(QChar(char16_t(cp)));
        }
    }
    return out;
}

QStringList name_words(const QString& name)
{
    if (name.isEmpty())
        return {};
    return names::playlist_name(name).raw_words;
}

// What one playlist channel says, read once per match.
struct GuideIndex::Query {
    QString country;
    QString id_key;  // the tvg-id's name part, normalised
    QStringList call_signs;
    names::NameForm forms[2];  // tvg-name, name
    // Words and keys of both names, for the agreement of short ids.
    QStringList all_words() const
    {
        QStringList out;
        for (const names::NameForm& f : forms) {
            out += f.words;
            out.append(f.key());
        }
        return out;
    }
};

GuideIndex::GuideIndex(QList<GuideChannel> channels) : channels_(std::move(channels))
{
    by_id_.reserve(channels_.size());
    countries_.resize(std::size_t(channels_.size()));
    words_of_.resize(std::size_t(channels_.size()));
    for (int c = 0; c < channels_.size(); ++c) {
        const GuideChannel& ch = channels_.at(c);
        by_id_.insert(ch.id, c);
        by_feedless_id_[feedless_id(ch.id)].append(c);
        countries_[std::size_t(c)] = names::id_country(ch.id);
        QStringList& all = words_of_[std::size_t(c)];
        const QString& country = countries_[std::size_t(c)];
        const bool north_american = country == QLatin1String("na") || country == QLatin1String("us")
            || country == QLatin1String("ca");
        QList<QStringList> display_words;

        auto add_text = [&](const QString& key, const QStringList& notes) {
            if (key.isEmpty())
                return;
            QList<int>& list = texts_by_key_[key];
            for (const int t : list) {
                if (texts_[std::size_t(t)].channel == c && texts_[std::size_t(t)].notes == notes)
                    return;
            }
            list.append(int(texts_.size()));
            texts_.push_back({c, notes});
        };
        auto add_entry = [&](const QStringList& words, const QStringList& notes) {
            if (words.isEmpty())
                return;
            const int e = int(entries_.size());
            entries_.push_back({c, words, notes, letters_of(words)});
            for (const QString& w : words) {
                QList<int>& list = entries_by_word_[w];
                if (list.isEmpty() || list.back() != e)
                    list.append(e);
            }
            entries_by_phrase_[words.join(u' ')].append(e);
        };
        auto add_form = [&](const names::NameForm& f) {
            add_text(f.key(), f.notes);
            add_text(f.raw_key(), f.notes);
            if (!f.notes.isEmpty())
                add_text(f.key_with_notes(), {});
            add_entry(f.words, f.notes);
            for (const QString& sign : f.call_signs) {
                QList<int>& list = by_call_sign_[sign];
                if (list.isEmpty() || list.back() != c)
                    list.append(c);
            }
            all += f.words;
            all += f.notes;
            display_words.append(f.words);
            all.append(f.key());
        };
        for (const QString& display : ch.display_names) {
            QString listing;
            const names::NameForm form = names::guide_name(display, north_american, &listing);
            by_folded_name_[form.folded].append(c);
            add_form(form);
            // The listing's own form too ("13 KXYZ"), for playlists that copy it.
            if (!listing.isEmpty()) {
                names::NameForm whole;
                whole.raw_words = form.folded.split(u' ', Qt::SkipEmptyParts);
                whole.words = whole.raw_words;
                add_text(whole.key(), {});
            }
        }
        // The id's name part, where the display names do not say otherwise ("RTL2.xx"
        // named "RTL9" is RTL9).
        const QStringList id_words = fold_text(names::id_name(ch.id)).split(u' ', Qt::SkipEmptyParts);
        const QString id_key = id_words.join(QString());
        if (!id_key.isEmpty()) {
            // Equal to a display name, or an abbreviation of one with the same numbers
            // ("FRA3" for "France 3"); not a part of one ("Star" of "Star International").
            bool usable = ch.display_names.isEmpty();
            const QSet<QString> id_numbers = numbers_in(id_words);
            const QString prefix = id_key.left(3);
            for (const QString& key : std::as_const(all)) {
                if (usable)
                    break;
                if (key == id_key)
                    usable = true;
                else if (key.contains(prefix))
                    usable = numbers_in({key}).contains(id_numbers);
            }
            for (const QStringList& words : std::as_const(display_words)) {
                for (qsizetype from = 0; usable && from < words.size(); ++from) {
                    for (qsizetype to = from + 1; usable && to <= words.size(); ++to) {
                        if (to - from < words.size() && words.mid(from, to - from).join(QString()) == id_key)
                            usable = false;
                    }
                }
            }
            if (usable) {
                add_text(id_key, {});
                add_entry(id_words, {});
            }
        }
        all.removeDuplicates();
    }
    by_folded_name_.remove(QString());
}

int GuideIndex::single(const Query& q, const QList<int>& candidates) const
{
    QList<int> distinct;
    for (const int c : candidates) {
        if (!distinct.contains(c))
            distinct.append(c);
    }
    if (distinct.size() == 1)
        return distinct.front();
    if (distinct.isEmpty() || q.country.isEmpty())
        return -1;
    // Several: the one of the playlist's own country.
    int found = -1;
    for (const int c : distinct) {
        if (countries_[std::size_t(c)].isEmpty())
            continue;
        if (found >= 0)
            return -1;
        found = c;
    }
    return found;
}

bool GuideIndex::names_agree(const Query& q, int channel) const
{
    const QStringList& theirs = words_of_[std::size_t(channel)];
    const QStringList ours = q.all_words();
    const QSet<QString> our_numbers = numbers_in(ours);
    const QSet<QString> their_numbers = numbers_in(theirs);
    // "Kanal 5" is not "Kanal 6", whatever else they share.
    if (!our_numbers.isEmpty() && !their_numbers.isEmpty() && !our_numbers.intersects(their_numbers))
        return false;
    for (const QString& w : ours) {
        if (w.size() < 2 || names::is_filler_word(w))
            continue;
        for (const QString& t : theirs) {
            if (t.size() < 2 || names::is_filler_word(t))
                continue;
            if (w == t)
                return true;
            // "tv2danmark" and "tv2": one name run on into more words.
            const bool prefix = w.size() >= 3 && t.size() >= 3 && (w.startsWith(t) || t.startsWith(w));
            if (prefix && has_letter(w) && has_letter(t))
                return true;
        }
    }
    return false;
}

bool GuideIndex::id_usable(const Query& q, int channel) const
{
    const GuideChannel& ch = channels_.at(channel);
    if (!is_short_id(ch.id))
        return true;
    // A guide channel named by its id alone gives no name to check against.
    const QString id = fold_text(ch.id);
    if (std::all_of(ch.display_names.begin(), ch.display_names.end(),
                    [&](const QString& d) { return fold_text(d) == id; }))
        return true;
    return names_agree(q, channel);
}

int GuideIndex::by_texts(const Query& q, const QStringList& keys, const QStringList& notes, const QStringList& words,
                         QList<int>* similar) const
{
    QList<int> same;
    for (const QString& key : keys) {
        // A name of digits alone says nothing about which channel it is.
        if (key.isEmpty() || !has_letter(key))
            continue;
        const auto it = texts_by_key_.constFind(key);
        if (it == texts_by_key_.constEnd())
            continue;
        const bool with_notes = key != keys.front() && key != keys.value(1);
        for (const int t : *it) {
            const Text& text = texts_[std::size_t(t)];
            if (names::countries_differ(q.country, countries_[std::size_t(text.channel)]))
                continue;
            const int grade = judge_notes(text.notes, with_notes ? QStringList() : notes, words);
            if (grade == 2)
                same.append(text.channel);
            else if (grade == 1)
                similar->append(text.channel);
        }
    }
    return single(q, same);
}

GuideMatch GuideIndex::find(const QString& tvg_id, const QString& tvg_name, const QString& name) const
{
    Query q;
    q.forms[0] = names::playlist_name(tvg_name);
    q.forms[1] = names::playlist_name(name);
    if (!tvg_id.isEmpty()) {
        if (const auto it = by_id_.constFind(tvg_id); it != by_id_.constEnd() && id_usable(q, *it))
            return {*it, MatchKind::tvg_id};
        const QList<int> feeds = by_feedless_id_.value(feedless_id(tvg_id));
        QList<int> same;
        for (const int c : feeds) {
            if (channels_.at(c).id.compare(tvg_id, Qt::CaseInsensitive) == 0)
                same.append(c);
        }
        // Several feeds of the channel: the one with the playlist's own feed, if any.
        for (const QList<int>* list : {&feeds, static_cast<const QList<int>*>(&same)}) {
            if (list->size() == 1 && id_usable(q, list->front()))
                return {list->front(), MatchKind::tvg_id};
        }
        q.country = names::id_country(tvg_id);
        q.id_key = fold_text(names::id_name(tvg_id)).remove(u' ');
        if (const QString sign = names::id_call_sign(tvg_id); !sign.isEmpty())
            q.call_signs.append(sign);
    }
    for (const names::NameForm& f : q.forms)
        q.call_signs += f.call_signs;

    auto allowed = [&](int c) { return !names::countries_differ(q.country, countries_[std::size_t(c)]); };

    // A call sign: one station, unless several carry it and the names tell them apart.
    for (const QString& sign : std::as_const(q.call_signs)) {
        QList<int> stations;
        for (const int c : by_call_sign_.value(sign)) {
            if (allowed(c))
                stations.append(c);
        }
        if (const int c = single(q, stations); c >= 0)
            return {c, MatchKind::name};
        stations.removeIf([&](int c) { return !names_agree(q, c); });
        if (const int c = single(q, stations); c >= 0)
            return {c, MatchKind::name};
    }
    for (const names::NameForm& f : q.forms) {
        if (f.folded.isEmpty())
            continue;
        QList<int> found = by_folded_name_.value(f.folded);
        found.removeIf([&](int c) { return !allowed(c); });
        if (const int c = single(q, found); c >= 0)
            return {c, MatchKind::name};
    }
    QList<int> similar;
    for (const names::NameForm& f : q.forms) {
        QStringList keys = {f.key(), f.raw_key()};
        if (!f.notes.isEmpty())
            keys.append(f.key_with_notes());
        if (const int c = by_texts(q, keys, f.notes, f.words, &similar); c >= 0)
            return {c, MatchKind::name};
    }
    // The tvg-id's name part; a short one only where the names agree as well.
    if (const int c = by_texts(q, {q.id_key, q.id_key}, {}, {q.id_key}, &similar);
        c >= 0 && (!is_short_id(tvg_id) || names_agree(q, c)))
        return {c, MatchKind::name};
    for (const names::NameForm& f : q.forms) {
        if (const int c = by_containment(q, f.words, f.notes); c >= 0)
            return {c, MatchKind::similar_name};
    }
    if (const int c = single(q, similar); c >= 0)
        return {c, MatchKind::similar_name};
    return {};
}

int GuideIndex::by_containment(const Query& q, const QStringList& words, const QStringList& notes) const
{
    if (words.isEmpty())
        return -1;
    const int length = letters_of(words);
    int best = -1;
    int best_diff = INT_MAX;
    bool tie = false;
    auto consider = [&](const Entry& e) {
        const QString& country = countries_[std::size_t(e.channel)];
        if (names::countries_differ(q.country, country) || judge_notes(e.notes, notes, words) == 0)
            return;
        const int diff = std::abs(e.length - length);
        if (diff < best_diff) {
            best = e.channel;
            best_diff = diff;
            tie = false;
        } else if (diff == best_diff && e.channel != best) {
            tie = true;
        }
    };
    // Guide texts inside the name: every run of the name's words, the rest of the name
    // being words a playlist adds.
    for (qsizetype from = 0; from < words.size(); ++from) {
        for (qsizetype to = from + 1; to <= words.size(); ++to) {
            const QStringList run = words.mid(from, to - from);
            const int run_length = letters_of(run);
            if (run_length < 4 || !any_letter(run))
                continue;
            // Words a playlist adds whatever the guide channel: filler and countries.
            auto maybe_extra = [](const QString& w) {
                return names::is_filler_word(w) || !names::country_word(w).isEmpty();
            };
            if (!std::all_of(words.begin(), words.begin() + from, maybe_extra)
                || !std::all_of(words.begin() + to, words.end(), maybe_extra))
                continue;
            const auto it = entries_by_phrase_.constFind(run.join(u' '));
            if (it == entries_by_phrase_.constEnd())
                continue;
            for (const int e : *it) {
                const Entry& entry = entries_[std::size_t(e)];
                const QString& country = countries_[std::size_t(entry.channel)];
                auto extra_ok = [&](const QString& w) { return playlist_extra_ok(w, country); };
                if (std::all_of(words.begin(), words.begin() + from, extra_ok)
                    && std::all_of(words.begin() + to, words.end(), extra_ok))
                    consider(entry);
            }
        }
    }
    // The name inside guide texts: only the texts holding its rarest word need a look.
    if (length >= 4 && any_letter(words)) {
        const QList<int>* rarest = nullptr;
        for (const QString& w : words) {
            const auto it = entries_by_word_.constFind(w);
            if (it == entries_by_word_.constEnd())
                return tie ? -1 : best;  // a word no guide text has
            if (!rarest || it->size() < rarest->size())
                rarest = &*it;
        }
        if (rarest && rarest->size() <= kMaxPostings) {
            const qsizetype n = words.size();
            for (const int e : *rarest) {
                const Entry& entry = entries_[std::size_t(e)];
                if (entry.length <= length)
                    continue;
                const QString& country = countries_[std::size_t(entry.channel)];
                if (names::countries_differ(q.country, country))
                    continue;
                auto extra_ok = [&](const QString& w) { return guide_extra_ok(w, country); };
                const QStringList& hay = entry.words;
                for (qsizetype i = 0; i + n <= hay.size(); ++i) {
                    if (std::equal(words.begin(), words.end(), hay.begin() + i)) {
                        if (std::all_of(hay.begin(), hay.begin() + i, extra_ok)
                            && std::all_of(hay.begin() + i + n, hay.end(), extra_ok))
                            consider(entry);
                        break;
                    }
                }
            }
        }
    }
    return tie ? -1 : best;
}

}  // namespace epg_manager
