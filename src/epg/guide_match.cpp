#include "epg/guide_match.h"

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

bool is_quality_word(const QString& w)
{
    static const QSet<QString> words = {
        QStringLiteral("hd"),   QStringLiteral("sd"),   QStringLiteral("fhd"),    QStringLiteral("uhd"),
        QStringLiteral("hevc"), QStringLiteral("4k"),   QStringLiteral("8k"),     QStringLiteral("hdr"),
        QStringLiteral("h264"), QStringLiteral("h265"), QStringLiteral("fullhd"),
    };
    if (words.contains(w))
        return true;
    // Resolution tags: 144p ... 2160p, 1080i.
    const qsizetype n = w.size();
    if (n < 4 || n > 5 || (w.back() != u'p' && w.back() != u'i'))
        return false;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (w.at(i) < u'0' || w.at(i) > u'9')
            return false;
    }
    return true;
}

bool has_letter(const QString& s)
{
    for (const QChar c : s) {
        if (c.isLetter())
            return true;
    }
    return false;
}

// Drops "(...)", "[...]" and "{...}" notes.
QString without_notes(const QString& name)
{
    QString out;
    out.reserve(name.size());
    QChar close;
    for (const QChar c : name) {
        if (!close.isNull()) {
            if (c == close)
                close = QChar();
            continue;
        }
        if (c == u'(')
            close = u')';
        else if (c == u'[')
            close = u']';
        else if (c == u'{')
            close = u'}';
        else
            out.append(c);
    }
    return out;
}

bool is_upper_ascii(QChar c) { return c >= u'A' && c <= u'Z'; }

// Drops a leading country tag as playlists write it: "UK: ", "UK | ", "|UK| ".
QString without_country_tag(const QString& name)
{
    const QString s = name.trimmed();
    qsizetype i = s.startsWith(u'|') ? 1 : 0;
    const qsizetype first = i;
    while (i < s.size() && is_upper_ascii(s.at(i)))
        ++i;
    const qsizetype letters = i - first;
    if (letters < 2 || letters > 3)
        return s;
    while (i < s.size() && s.at(i) == u' ')
        ++i;
    if (i >= s.size() || (s.at(i) != u':' && s.at(i) != u'|'))
        return s;
    const QString rest = s.mid(i + 1).trimmed();
    return has_letter(rest) ? rest : s;
}

QString feedless_id(const QString& id)
{
    const qsizetype at = id.lastIndexOf(u'@');
    return (at > 0 ? id.left(at) : id).toLower();
}

// The id without its country or source suffix: "FRA3.kazer.org" -> "FRA3".
QString id_base(const QString& id)
{
    qsizetype end = id.size();
    for (const QChar stop : {u'.', u'@'}) {
        const qsizetype at = id.indexOf(stop);
        if (at > 0)
            end = std::min(end, at);
    }
    return id.left(end);
}

int letters_of(const QStringList& words)
{
    int n = 0;
    for (const QString& w : words)
        n += int(w.size());
    return n;
}

bool any_letter(const QStringList& words)
{
    return std::any_of(words.begin(), words.end(), [](const QString& w) { return has_letter(w); });
}

bool is_minor_word(const QString& w);

// Whether `needle` occurs in `hay` as a run of whole words, the rest of `hay` being minor
// words only.
bool contains_run(const QStringList& hay, const QStringList& needle)
{
    const qsizetype n = needle.size();
    for (qsizetype i = 0; i + n <= hay.size(); ++i) {
        qsizetype k = 0;
        while (k < n && hay.at(i + k) == needle.at(k))
            ++k;
        if (k == n)
            return std::all_of(hay.begin(), hay.begin() + i, is_minor_word)
                && std::all_of(hay.begin() + i + n, hay.end(), is_minor_word);
    }
    return false;
}

// Words one side adds to the other's channel name without making it another channel: a
// country or region, a feed, the word channel. Any other extra word ("Sky News Arabia",
// "Arte Concert", "News" in "Sky News") names a sister channel, so containment counts only
// when the rest is made of these.
bool is_minor_word(const QString& w)
{
    static const QSet<QString> words = {
        QStringLiteral("usa"),    QStringLiteral("europe"), QStringLiteral("eu"),    QStringLiteral("east"),
        QStringLiteral("west"),   QStringLiteral("channel"), QStringLiteral("tv"),   QStringLiteral("television"),
        QStringLiteral("uk"),     QStringLiteral("us"),
    };
    if (words.contains(w))
        return true;
    // Two-letter country codes written in Latin letters.
    return w.size() == 2 && w.at(0) >= u'a' && w.at(0) <= u'z' && w.at(1) >= u'a' && w.at(1) <= u'z';
}

// A posting list longer than this belongs to a word too common to decide anything.
constexpr qsizetype kMaxPostings = 4000;

}  // namespace

QString fold_text(const QString& text)
{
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
    QStringList words = fold_text(without_country_tag(without_notes(name))).split(u' ', Qt::SkipEmptyParts);
    words.removeIf(is_quality_word);
    return words;
}

GuideIndex::GuideIndex(QList<GuideChannel> channels) : channels_(std::move(channels))
{
    by_id_.reserve(channels_.size());
    for (int c = 0; c < channels_.size(); ++c) {
        const GuideChannel& ch = channels_.at(c);
        by_id_.insert(ch.id, c);
        by_feedless_id_[feedless_id(ch.id)].append(c);

        auto add_entry = [&](const QStringList& words) {
            if (words.isEmpty())
                return;
            const int e = int(entries_.size());
            entries_.push_back({c, words, letters_of(words)});
            for (const QString& w : words) {
                QList<int>& list = entries_by_word_[w];
                if (list.isEmpty() || list.back() != e)
                    list.append(e);
            }
            entries_by_phrase_[words.join(u' ')].append(e);
        };
        for (const QString& display : ch.display_names) {
            by_folded_name_[fold_text(display)].append(c);
            const QStringList words = name_words(display);
            by_normalized_[words.join(QString())].append(c);
            add_entry(words);
        }
        by_normalized_[name_words(ch.id).join(QString())].append(c);
        const QStringList base = name_words(id_base(ch.id));
        by_normalized_[base.join(QString())].append(c);
        add_entry(base);
    }
    by_folded_name_.remove(QString());
    by_normalized_.remove(QString());
}

int GuideIndex::single(const QList<int>& candidates)
{
    if (candidates.isEmpty())
        return -1;
    const int first = candidates.front();
    for (const int c : candidates) {
        if (c != first)
            return -1;
    }
    return first;
}

int GuideIndex::match(const QString& tvg_id, const QString& tvg_name, const QString& name) const
{
    if (!tvg_id.isEmpty()) {
        if (const auto it = by_id_.constFind(tvg_id); it != by_id_.constEnd())
            return *it;
        const QList<int> feeds = by_feedless_id_.value(feedless_id(tvg_id));
        if (const int c = single(feeds); c >= 0)
            return c;
        // Several feeds of the channel: the one with the playlist's own feed, if any.
        QList<int> same;
        for (const int c : feeds) {
            if (channels_.at(c).id.compare(tvg_id, Qt::CaseInsensitive) == 0)
                same.append(c);
        }
        if (const int c = single(same); c >= 0)
            return c;
    }
    const QString* texts[] = {&tvg_name, &name};
    for (const QString* text : texts) {
        if (text->isEmpty())
            continue;
        if (const int c = single(by_folded_name_.value(fold_text(*text))); c >= 0)
            return c;
    }
    QStringList words_of[2];
    for (int i = 0; i < 2; ++i) {
        words_of[i] = name_words(*texts[i]);
        const QString key = words_of[i].join(QString());
        // A name of digits alone says nothing about which channel it is.
        if (!has_letter(key))
            continue;
        if (const int c = single(by_normalized_.value(key)); c >= 0)
            return c;
    }
    for (const QStringList& words : words_of) {
        if (const int c = by_containment(words); c >= 0)
            return c;
    }
    return -1;
}

int GuideIndex::by_containment(const QStringList& words) const
{
    if (words.isEmpty())
        return -1;
    const int length = letters_of(words);
    int best = -1;
    int best_diff = INT_MAX;
    bool tie = false;
    auto consider = [&](const Entry& e) {
        const int diff = std::abs(e.length - length);
        if (diff < best_diff) {
            best = e.channel;
            best_diff = diff;
            tie = false;
        } else if (diff == best_diff && e.channel != best) {
            tie = true;
        }
    };
    // Guide texts inside the name: every run of the name's words.
    for (qsizetype from = 0; from < words.size(); ++from) {
        for (qsizetype to = from + 1; to <= words.size(); ++to) {
            const QStringList run = words.mid(from, to - from);
            const int run_length = letters_of(run);
            if (run_length < 4 || !any_letter(run))
                continue;
            const bool rest_minor = std::all_of(words.begin(), words.begin() + from, is_minor_word)
                && std::all_of(words.begin() + to, words.end(), is_minor_word);
            if (!rest_minor)
                continue;
            const auto it = entries_by_phrase_.constFind(run.join(u' '));
            if (it == entries_by_phrase_.constEnd())
                continue;
            for (const int e : *it)
                consider(entries_[std::size_t(e)]);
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
            for (const int e : *rarest) {
                const Entry& entry = entries_[std::size_t(e)];
                if (entry.length > length && contains_run(entry.words, words))
                    consider(entry);
            }
        }
    }
    return tie ? -1 : best;
}

}  // namespace epg_manager
