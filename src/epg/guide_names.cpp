/*
 * Turns raw channel names and ids into parts that can be compared: folded text, words with number
 * words as digits, call signs, words of bracketed notes and a country code. playlist_name and
 * guide_name separate the notes from the text, drop a country tag from what is left and pass both
 * to form_of, which fills the word lists and has read_notes sort the notes. The id functions cut
 * similar parts out of an id, and the word predicates expect input already folded to lower case.
 * Nothing is kept between calls except constant word tables, built on first use.
 */
#include "epg/guide_names.h"

#include "epg/guide_match.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace epg_manager::names {
namespace {

// ASCII on purpose of the callers' tests: QChar::isUpper would also accept accented and Cyrillic
// capitals, and runs of those would then pass as country tags or call signs.
bool is_upper_ascii(QChar c) { return c >= u'A' && c <= u'Z'; }
bool is_digit_ascii(QChar c) { return c >= u'0' && c <= u'9'; }

bool has_letter(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetter(); });
}

// std::all_of is true for an empty string, so it is `min` that keeps empty input out; callers pass
// 2 or 3.
bool all_upper(const QString& s, qsizetype min, qsizetype max)
{
    return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), is_upper_ascii);
}

// A North American station's call sign: K or W and two or three letters (KYW, KTVT,
// WABC), or C and three (CFTO).
bool is_station_call_sign(const QString& s)
{
    if (!all_upper(s, 3, 4))
        return false;
    if (s.front() == u'K' || s.front() == u'W')
        return true;
    // The length test keeps three-letter names such as "CBS" and "CNN" from counting as stations,
    // while "CFTO" passes.
    return s.front() == u'C' && s.size() == 4;
}

// A call sign with the suffix stations add for their digital or low-power feeds dropped.
QString without_station_suffix(const QString& s)
{
    // At most one suffix is dropped, and case matters. "KTVT-DT" gives "KTVT"; "KTVT-DT2" comes
    // back whole and then fails the capitals-only tests because of its hyphen and digit.
    static const QStringList suffixes = {QStringLiteral("-DT"), QStringLiteral("-TV"), QStringLiteral("-HD"),
                                         QStringLiteral("-CD"), QStringLiteral("-LD"), QStringLiteral("-LP")};
    for (const QString& suffix : suffixes) {
        if (s.endsWith(suffix))
            return s.left(s.size() - suffix.size());
    }
    return s;
}

// Words notes are made of that say nothing about which channel it is.
bool is_junk_note_word(const QString& w)
{
    // "24" and "7" stand apart because folding turns "24/7" into two words.
    static const QSet<QString> words = {
        QStringLiteral("geo"),  QStringLiteral("blocked"), QStringLiteral("geoblocked"), QStringLiteral("not"),
        QStringLiteral("24"),   QStringLiteral("7"),       QStringLiteral("247"),        QStringLiteral("backup"),
        QStringLiteral("alt"),  QStringLiteral("test"),    QStringLiteral("vip"),        QStringLiteral("opt"),
        QStringLiteral("low"),  QStringLiteral("high"),    QStringLiteral("raw"),        QStringLiteral("multi"),
        QStringLiteral("audio"), QStringLiteral("offline"), QStringLiteral("online"),    QStringLiteral("new"),
    };
    return words.contains(w) || is_quality_word(w);
}

// One to ten in English, Vietnamese (folded) and Chinese.
QString number_of_word(const QString& w)
{
    // The Vietnamese keys carry no diacritics, as the lookup sees folded words. Any word outside
    // the table yields an empty string, which with_numbers takes as "leave it alone".
    static const QHash<QString, QString> words = [] {
        QHash<QString, QString> m;
        const char* const english[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
        const char* const vietnamese[] = {"mot", "hai", "ba", "bon", "nam", "sau", "bay", "tam", "chin", "muoi"};
        const char16_t* const chinese[] = {u"一", u"二", u"三", u"四", u"五", u"六", u"七", u"八", u"九", u"十"};
        for (int i = 0; i < 10; ++i) {
            const QString n = QString::number(i + 1);
            m.insert(QString::fromLatin1(english[i]), n);
            m.insert(QString::fromLatin1(vietnamese[i]), n);
            m.insert(QString::fromUtf16(chinese[i]), n);
        }
        return m;
    }();
    return words.value(w);
}

QStringList with_numbers(QStringList words)
{
    for (QString& w : words) {
        if (const QString n = number_of_word(w); !n.isEmpty())
            w = n;
    }
    return words;
}

// Folding must come first, since is_quality_word compares with lower-case words.
QStringList folded_words(const QString& text)
{
    QStringList words = fold_text(text).split(u' ', Qt::SkipEmptyParts);
    words.removeIf(is_quality_word);
    return words;
}

// Drops a leading country tag as playlists write it: "UK: ", "UK | ", "|UK| ".
QString without_country_tag(const QString& name)
{
    const QString s = name.trimmed();
    qsizetype i = s.startsWith(u'|') ? 1 : 0;
    const qsizetype first = i;
    while (i < s.size() && is_upper_ascii(s.at(i)))
        ++i;
    const qsizetype letters = i - first;
    // Two or three capitals are enough; they are not looked up in the country list. The separator
    // test below is what tells a tag from a name.
    if (letters < 2 || letters > 3)
        return s;
    while (i < s.size() && s.at(i) == u' ')
        ++i;
    // "BBC One" also starts with three capitals, but the next character after the blank is "O", so
    // the name stays whole. "|UK| Sky" reaches the second bar and loses its tag.
    if (i >= s.size() || (s.at(i) != u':' && s.at(i) != u'|'))
        return s;
    const QString rest = s.mid(i + 1).trimmed();
    // A tag is dropped only if letters remain after it, so "UK: 24" is kept as it is instead of
    // shrinking to a bare number.
    return has_letter(rest) ? rest : s;
}

// The text outside brackets and the text of each bracketed note.
QString split_notes(const QString& name, QStringList* notes)
{
    if (!name.contains(u'(') && !name.contains(u'[') && !name.contains(u'{'))
        return name;
    QString out;
    QString note;
    // Null while outside brackets, otherwise the character that ends the current note. Other
    // brackets inside a note are plain text: "(a [b] c)" is the single note "a [b] c".
    QChar close;
    for (const QChar c : name) {
        if (!close.isNull()) {
            if (c == close) {
                close = QChar();
                notes->append(note.trimmed());
                note.clear();
            } else {
                note.append(c);
            }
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
    // A bracket left open takes the rest of the name as its note: "Sky (Backup" gives "Sky " and
    // the note "Backup".
    if (!close.isNull())
        notes->append(note.trimmed());
    return out;
}

// Call signs and other notes of a name; `out` gets the notes' words.
void read_notes(const QStringList& notes, NameForm* out)
{
    for (const QString& note : notes) {
        // The call sign test needs the note as written, because folding loses the capitals.
        // "(KTVT-DT)" becomes the call sign KTVT and adds no note words.
        const QString sign = without_station_suffix(note);
        if (all_upper(sign, 3, 5)) {
            out->call_signs.append(sign);
            continue;
        }
        const QStringList words = with_numbers(folded_words(note));
        // Also true for an empty list, so "()" and "(1080p)", whose only word is removed as
        // quality, add nothing. One telling word keeps the whole note: "(Asia Backup)" adds both
        // "asia" and "backup".
        if (std::all_of(words.begin(), words.end(), is_junk_note_word))
            continue;
        out->notes += words;
    }
    out->notes.removeDuplicates();
}

// The ASCII tokens of a text, split at everything else.
QStringList ascii_tokens(const QString& text)
{
    QStringList out;
    QString token;
    for (const QChar c : text) {
        // The hyphen belongs to a token so that "KTVT-DT" arrives in one piece and
        // without_station_suffix can shorten it.
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || is_digit_ascii(c) || c == u'-') {
            token.append(c);
        } else if (!token.isEmpty()) {
            out.append(token);
            token.clear();
        }
    }
    if (!token.isEmpty())
        out.append(token);
    return out;
}

// Shared by both kinds of names, so playlist and guide words are normalised alike and stay
// comparable. "HBO Two HD" gives folded "hbo two hd", raw_words "hbo", "two" and words "hbo", "2".
// Callers may replace `folded` afterwards.
NameForm form_of(const QString& outside, const QStringList& notes)
{
    NameForm f;
    f.folded = fold_text(outside);
    f.raw_words = f.folded.split(u' ', Qt::SkipEmptyParts);
    f.raw_words.removeIf(is_quality_word);
    f.words = with_numbers(f.raw_words);
    read_notes(notes, &f);
    return f;
}

// A set of the space-separated words of `list`.
QSet<QString> word_set(QStringView list)
{
    QSet<QString> set;
    for (QStringView word : list.split(u' ', Qt::SkipEmptyParts))
        set.insert(word.toString());
    return set;
}

// Words that name a region, language or feed of a channel.
const QSet<QString>& feed_words()
{
    // The adjacent literals form one string, so every line but the last must end in a blank, or
    // two words would fuse. Entries must be in folded form, without capitals or diacritics.
    static const QSet<QString> words = word_set(
        u"america americas north south east west central asia asie pacific europe european africa afrique "
        u"middle arabia latin latino latam international internacional intl global world english french "
        u"francais espanol spanish deutsch german arabic hindi portugues portuguese russian chinese turkish "
        u"italiano italian nordic scandinavia balkans emea apac mena regional local plus feed timeshift");
    return words;
}

const QSet<QString>& iso_countries()
{
    // "uk" is listed next to "gb" because ids are checked against this set before id_country turns
    // "uk" into "gb".
    static const QSet<QString> codes = word_set(
        u"ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt "
        u"bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz ec ee eg eh "
        u"er es et fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht "
        u"hu id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls "
        u"lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni "
        u"nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg "
        u"sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug "
        u"um us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw uk");
    return codes;
}

}  // namespace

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
    // The length test comes first, so back() is not called on an empty word. "720p" and "1080i"
    // pass; "50p" is too short and remains a normal word.
    if (n < 4 || n > 5 || (w.back() != u'p' && w.back() != u'i'))
        return false;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (!is_digit_ascii(w.at(i)))
            return false;
    }
    return true;
}

// Drops a leading bracketed country tag: "[UK] ", "(FR) ".
QString without_bracketed_tag(const QString& name)
{
    const QString s = name.trimmed();
    if (s.size() < 5 || (s.front() != u'[' && s.front() != u'('))
        return s;
    // -1 when the bracket is not closed; the tag cut out next is then meaningless, and the close >
    // 0 test discards it.
    const qsizetype close = s.indexOf(s.front() == u'[' ? u']' : u')');
    const QString tag = s.mid(1, close - 1);
    return close > 0 && all_upper(tag, 2, 3) && has_letter(s.mid(close + 1)) ? s.mid(close + 1).trimmed() : s;
}

NameForm playlist_name(const QString& name)
{
    if (name.isEmpty())
        return {};
    QStringList notes;
    // The order matters: a leading "[USA]" must go before split_notes, or read_notes would file it
    // as a call sign. The bare tag goes last, once brackets no longer stand in front of it.
    const QString outside = without_country_tag(split_notes(without_bracketed_tag(name), &notes));
    NameForm f = form_of(outside, notes);
    // The steps above only remove characters, so an equal size means an unchanged name. Otherwise
    // `folded` is rebuilt to cover the whole name, tag and notes included.
    if (outside.size() != name.size())
        f.folded = fold_text(name);
    // A station's call sign written among the words: "CBS 11 KTVT Dallas", "KTVT-DT"; not
    // when the name says it is another feed ("WGN America").
    qsizetype capitals = 0, longest = 0;
    for (const QChar c : outside) {
        capitals = is_upper_ascii(c) ? capitals + 1 : 0;
        longest = std::max(longest, capitals);
    }
    // A station call sign needs three capitals in a row, so names without such a run skip the
    // token search.
    if (longest < 3 || has_feed_word(f.words))
        return f;
    // In "CBS 11 KTVT Dallas" the token CBS fails as a three-letter C name, "11" and "Dallas" are
    // not all capitals, and KTVT is added.
    for (const QString& token : ascii_tokens(outside)) {
        const QString sign = without_station_suffix(token);
        if (is_station_call_sign(sign))
            f.call_signs.append(sign);
    }
    return f;
}

// `listing` may be null; otherwise it receives the name behind a leading channel number, or an
// empty string when there is none. `north_american` lets a station call sign count without such a
// number.
NameForm guide_name(const QString& display, bool north_american, QString* listing)
{
    QStringList notes;
    const QString outside = without_country_tag(split_notes(display, &notes)).trimmed();
    // "13 KXYZ", "201 CFTO", "2.1 KXYZ-DT": a channel number before a name in capitals.
    QString rest;
    qsizetype i = 0;
    // Stops after four digits; a fifth digit then stands where the blank is expected, and the
    // number stays part of the name.
    while (i < outside.size() && i < 4 && is_digit_ascii(outside.at(i)))
        ++i;
    // For "2.1 KXYZ-DT" i moves from 1 to 3, onto the blank. At most two digits are read after the
    // dot, and a dot without digits leaves i on the dot, so no number is split off.
    if (i > 0 && i < outside.size() && outside.at(i) == u'.') {
        qsizetype j = i + 1;
        while (j < outside.size() && j < i + 3 && is_digit_ascii(outside.at(j)))
            ++j;
        if (j > i + 1)
            i = j;
    }
    if (i > 0 && i < outside.size() && outside.at(i) == u' ') {
        const QString after = outside.mid(i).trimmed();
        const QString first = after.section(u' ', 0, 0);
        const QString letters = without_station_suffix(first);
        // The first word must start with a capital and hold only capitals and digits. "13 KXYZ"
        // loses its number, while "24 Horas" keeps it, as the number there is part of the name.
        if (letters.size() >= 2 && is_upper_ascii(letters.front())
            && std::all_of(letters.begin(), letters.end(), [](QChar c) { return is_upper_ascii(c) || is_digit_ascii(c); }))
            rest = after;
    }
    if (listing)
        *listing = rest;
    const QString text = rest.isEmpty() ? outside : rest;
    NameForm f = form_of(text, notes);
    // Covers the display name in full, with its number, tag and notes, whereas the words come from
    // the shortened text.
    f.folded = fold_text(display);
    // A display name that is a call sign alone: "KTVT", "13 KXYZ", "202 CNN".
    const QString sign = without_station_suffix(text.trimmed());
    // Behind a number, any three to five capitals count, so "202 CNN" yields CNN while a bare
    // "CNN" yields nothing. Text of several words fails both tests because of its blanks.
    if ((north_american && is_station_call_sign(sign)) || (!rest.isEmpty() && all_upper(sign, 3, 5)))
        f.call_signs.append(sign);
    return f;
}

// The name part of an id, up to the first "." or "@", or empty if it holds no letter.
// "SkySportsF1HD.uk@East" gives "SkySportsF1"; "123.us" gives nothing. A stop at position 0 is
// ignored, as cutting there would leave no text.
QString id_name(const QString& id)
{
    qsizetype end = id.size();
    for (const QChar stop : {u'.', u'@'}) {
        const qsizetype at = id.indexOf(stop);
        if (at > 0)
            end = std::min(end, at);
    }
    QString base = id.left(end);
    // "SkySportsF1HD", "StarPlusHD": a quality word run into the name.
    for (const QString& q : {QStringLiteral("FHD"), QStringLiteral("UHD"), QStringLiteral("HD"), QStringLiteral("SD")}) {
        // At least three characters must remain, and the one before the quality word must not be a
        // capital. "StarPlusHD" is cut, while "ABCHD" is kept because HD may belong to the
        // abbreviation.
        if (base.size() > q.size() + 2 && base.endsWith(q) && !is_upper_ascii(base.at(base.size() - q.size() - 1))) {
            base.chop(q.size());
            break;
        }
    }
    return has_letter(base) ? base : QString();
}

// Gives "KTVT" for "KTVT-DT.us" and an empty string for "ktvt.us", since case is significant. Any
// three to five capitals qualify, not just station call signs.
QString id_call_sign(const QString& id)
{
    qsizetype end = id.size();
    for (const QChar stop : {u'.', u'@'}) {
        const qsizetype at = id.indexOf(stop);
        if (at > 0)
            end = std::min(end, at);
    }
    const QString sign = without_station_suffix(id.left(end));
    return all_upper(sign, 3, 5) ? sign : QString();
}

QString id_country(const QString& id)
{
    const qsizetype at = id.indexOf(u'@');
    const QString s = (at > 0 ? id.left(at) : id).toLower();
    // These suffixes name a listings service, not a country; "na" stands for the US, Canada or
    // Mexico in countries_differ.
    if (s.endsWith(QLatin1String(".schedulesdirect.org")) || s.endsWith(QLatin1String(".zap2it.com")))
        return QStringLiteral("na");
    const qsizetype dot = s.lastIndexOf(u'.');
    // The last dot must have exactly two characters after it and something before it: in "CNN.us"
    // the size is 6 and the dot at 3. Longer endings give no country.
    if (dot <= 0 || s.size() - dot != 3)
        return QString();
    const QString code = s.mid(dot + 1);
    if (!iso_countries().contains(code))
        return QString();
    return code == QLatin1String("uk") ? QStringLiteral("gb") : code;
}

// An unknown country on either side counts as no difference, so it takes two known codes to
// disagree. "na" agrees with "us", "ca" and "mx", yet "us" and "ca" differ from each other.
bool countries_differ(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty() || a == b)
        return false;
    auto north_american = [](const QString& c) {
        return c == QLatin1String("us") || c == QLatin1String("ca") || c == QLatin1String("mx");
    };
    if (a == QLatin1String("na"))
        return !north_american(b);
    if (b == QLatin1String("na"))
        return !north_american(a);
    return true;
}

QString country_word(const QString& w)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("usa"), QStringLiteral("us")},        {QStringLiteral("deutschland"), QStringLiteral("de")},
        {QStringLiteral("germany"), QStringLiteral("de")},    {QStringLiteral("france"), QStringLiteral("fr")},
        {QStringLiteral("italia"), QStringLiteral("it")},     {QStringLiteral("italy"), QStringLiteral("it")},
        {QStringLiteral("espana"), QStringLiteral("es")},     {QStringLiteral("spain"), QStringLiteral("es")},
        {QStringLiteral("india"), QStringLiteral("in")},      {QStringLiteral("canada"), QStringLiteral("ca")},
        {QStringLiteral("australia"), QStringLiteral("au")},  {QStringLiteral("vietnam"), QStringLiteral("vn")},
        {QStringLiteral("thailand"), QStringLiteral("th")},   {QStringLiteral("turkiye"), QStringLiteral("tr")},
        {QStringLiteral("turkey"), QStringLiteral("tr")},     {QStringLiteral("polska"), QStringLiteral("pl")},
        {QStringLiteral("portugal"), QStringLiteral("pt")},   {QStringLiteral("brasil"), QStringLiteral("br")},
        {QStringLiteral("brazil"), QStringLiteral("br")},     {QStringLiteral("mexico"), QStringLiteral("mx")},
        {QStringLiteral("danmark"), QStringLiteral("dk")},    {QStringLiteral("denmark"), QStringLiteral("dk")},
        {QStringLiteral("norge"), QStringLiteral("no")},      {QStringLiteral("sverige"), QStringLiteral("se")},
        {QStringLiteral("nederland"), QStringLiteral("nl")},  {QStringLiteral("russia"), QStringLiteral("ru")},
        {QStringLiteral("britain"), QStringLiteral("gb")},    {QStringLiteral("greece"), QStringLiteral("gr")},
    };
    // Two-letter ASCII words are returned as codes without a look at iso_countries; a non-empty
    // result is therefore no proof of a real country.
    if (w.size() == 2 && w.at(0) >= u'a' && w.at(0) <= u'z' && w.at(1) >= u'a' && w.at(1) <= u'z')
        return w == QLatin1String("uk") ? QStringLiteral("gb") : w;
    return names.value(w);
}

bool is_filler_word(const QString& w)
{
    return w == QLatin1String("tv") || w == QLatin1String("channel") || w == QLatin1String("television");
}

bool has_feed_word(const QStringList& words)
{
    const QSet<QString>& vocabulary = feed_words();
    return std::any_of(words.begin(), words.end(), [&](const QString& w) { return vocabulary.contains(w); });
}

// One matching word is enough. A number counts too, so a "(+1)" note, folded to "1", marks another
// feed.
bool is_feed_note(const QStringList& note_words)
{
    const QSet<QString>& vocabulary = feed_words();
    return std::any_of(note_words.begin(), note_words.end(), [&](const QString& w) {
        return vocabulary.contains(w) || !country_word(w).isEmpty() || is_number(w);
    });
}
// True if the note's initials form the name: "abc" against "alpha of beta company" compares "abc"
// with "abc", with "of" skipped. Name words are joined first, so "a b c" works as well. Note words
// must not be empty, because front() is called on them.
bool spells_out(const QStringList& name_words, const QStringList& note_words)
{
    const QString name = name_words.join(QString());
    if (name.size() < 2 || note_words.size() < 2)
        return false;
    QString initials;
    for (const QString& w : note_words) {
        if (w != QLatin1String("of") && w != QLatin1String("and") && w != QLatin1String("the"))
            initials.append(w.front());
    }
    return initials == name;
}

bool is_number(const QString& word)
{
    // The empty check is needed because all_of holds for an empty word. Digits of other scripts do
    // not count.
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), is_digit_ascii);
}

}  // namespace epg_manager::names
