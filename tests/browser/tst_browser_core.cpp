// Search folding, badges, latency classes and the pure channel filtering.
#include "app/i18n.h"
#include "browser/badges.h"
#include "browser/channel_filter.h"
#include "browser/search_text.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <new>
#include <numeric>

#include <sys/resource.h>

using namespace browser;

namespace {

// Only the three fields given are filled. The rest keep their defaults, above all an empty
// search_name, so the first search over such a record has to fold its name.
ChannelRecord rec(const QString& name, const QString& url, const QString& group = QString())
{
    ChannelRecord r;
    r.name = name;
    r.url = url;
    r.group = group;
    return r;
}

// Keeps the order of the list, so comparing the result with an expected list checks which channels
// passed and how they were sorted at once.
QStringList names(const ChannelList& list)
{
    QStringList out;
    for (const ChannelRecord& r : list)
        out << r.name;
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order declared and calls a test once per row of the _data
// slot of the same name. The slots share no fields, but i18n::CURRENT_LANG, the global thread pool
// and the address space limit belong to the whole process, so a test that changes one of them has
// to put it back.
class TestBrowserCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fold_data();
    void fold();
    void fold_table();
    void badges_data();
    void badges();
    void latency_class_data();
    void latency_class();
    void latency_key_data();
    void latency_key();
    void filter_data();
    void filter();
    void filter_stores_search_name();
    void sorts_are_stable();
    void sorts_follow_interface_language_data();
    void sorts_follow_interface_language();
    void long_lists_sort_in_halves();
    void long_list_scanned_in_halves_data();
    void long_list_scanned_in_halves();
    void allocation_failure_in_a_half_reaches_the_caller_data();
    void allocation_failure_in_a_half_reaches_the_caller();
    void refs_with_missing_fields();
};

void TestBrowserCore::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii upper") << "VTV1 HD" << "vtv1 hd";
    QTest::newRow("accents") << QString::fromUtf8("Thời Sự") << "thoi su";
    QTest::newRow("upper accents and d") << QString::fromUtf8("ĐÀ NẴNG") << "da nang";
    QTest::newRow("horn letters") << QString::fromUtf8("ƯỚC MƠ") << "uoc mo";
    // Seventeen letters in, seventeen plain ones out: the five toned forms of a, then ă and â with
    // five toned forms each. The lengths must agree too, so no letter may vanish or turn into two.
    QTest::newRow("all a letters") << QString::fromUtf8("àáảãạăằắẳẵặâầấẩẫậ") << QString(17, u'a');
    QTest::newRow("all o letters") << QString::fromUtf8("òóỏõọôồốổỗộơờớởỡợ") << QString(17, u'o');
    QTest::newRow("y letters") << QString::fromUtf8("ỳýỷỹỵ") << "yyyyy";
    // Every script's diacritics fold, precomposed or written with combining marks.
    QTest::newRow("combining dropped") << QString::fromUtf8("A\u0301 Thơ\u0300i") << QString::fromUtf8("a thoi");
    QTest::newRow("foreign letters") << QString::fromUtf8("ÇÑÜ") << QString::fromUtf8("cnu");
    QTest::newRow("turkish") << QString::fromUtf8("TÜRKIYE Şöhret") << QString::fromUtf8("turkiye sohret");
    QTest::newRow("french") << QString::fromUtf8("Français Élysée") << QString::fromUtf8("francais elysee");
    // Ł and Ø have no canonical decomposition in Unicode, so dropping combining marks cannot fold
    // them; like đ they need a mapping of their own.
    QTest::newRow("polish nordic") << QString::fromUtf8("ŁÓDŹ Ørsted") << QString::fromUtf8("lodz orsted");
    // Letters lose their marks but stay in their script: Ё becomes the Cyrillic е, not a Latin e.
    QTest::newRow("cyrillic greek") << QString::fromUtf8("Ёлка Άλφα") << QString::fromUtf8("елка αλφα");
    // Canonical decomposition breaks Hangul syllables into jamo. A fold built on it must still
    // give back whole syllables, or Korean names would stop matching the text typed for them.
    QTest::newRow("hangul kept") << QString::fromUtf8("한국 KBS") << QString::fromUtf8("한국 kbs");
    QTest::newRow("cjk kept") << QString::fromUtf8("中央电视台") << QString::fromUtf8("中央电视台");
    // The emoji lies outside the BMP and takes two UTF-16 units in a QString; both must come
    // through a fold that goes unit by unit.
    QTest::newRow("emoji kept") << QString::fromUtf8("📺 VTV") << QString::fromUtf8("📺 vtv");
}

void TestBrowserCore::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(clean_search_string(text), folded);
}

// Guards the Vietnamese table against lost or extra entries. The counts per base letter add up to
// the number of distinct letters: 17 + 11 + 5 + 17 + 11 + 5 + 1 = 67. A new letter makes the set
// larger, while one repeated under the same base raises only that base's count.
void TestBrowserCore::fold_table()
{
    QHash<char16_t, int> per_base;
    QSet<char16_t> letters;
    for (const auto& [from, base] : _SEARCH_TRANS_MAP) {
        per_base[base]++;
        letters.insert(from);
        // Capitals have no entry, so text must be lowered before it is looked up here.
        QVERIFY(QChar(from).isLower());
    }
    QCOMPARE(letters.size(), 67);
    QCOMPARE(per_base.value(u'a'), 17);
    QCOMPARE(per_base.value(u'e'), 11);
    QCOMPARE(per_base.value(u'i'), 5);
    QCOMPARE(per_base.value(u'o'), 17);
    QCOMPARE(per_base.value(u'u'), 11);
    QCOMPARE(per_base.value(u'y'), 5);
    QCOMPARE(per_base.value(u'd'), 1);
}

void TestBrowserCore::badges_data()
{
    QTest::addColumn<QString>("name");
    // Each badge is flattened to one string, its text and its class joined by a colon, so a row
    // can state both and a failure prints them readably.
    QTest::addColumn<QStringList>("expected");  // "text:class"
    // "UHD" also contains "HD", yet gives only the 4K badge: a name gets at most one resolution
    // badge, followed by at most one frame rate badge. The blank in "60 FPS" does not matter.
    QTest::newRow("uhd 60 fps") << "Sport UHD 60 FPS" << QStringList{"4K:Badge4K", "60FPS:Badge60FPS"};
    QTest::newRow("fhd 50fps") << "News FHD 50FPS" << QStringList{"FHD:BadgeFHD", "50FPS:Badge50FPS"};
    QTest::newRow("1080 only") << "Movies 1080p" << QStringList{"FHD:BadgeFHD"};
    QTest::newRow("720") << "Kids 720" << QStringList{"HD:BadgeHD"};
    QTest::newRow("lower hd") << "vtv1 hd" << QStringList{"HD:BadgeHD"};
    QTest::newRow("4k beats fhd") << "4K FHD" << QStringList{"4K:Badge4K"};
    QTest::newRow("60 beats 50") << "HD 50fps 60fps" << QStringList{"HD:BadgeHD", "60FPS:Badge60FPS"};
    // Marks are found anywhere in the name, not just as whole words: the "hd" inside "Shdw" is
    // enough.
    QTest::newRow("word with hd") << "Shdw" << QStringList{"HD:BadgeHD"};
    QTest::newRow("no mark") << "VTV1" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("fps alone") << "Cartoon 60FPS" << QStringList{"60FPS:Badge60FPS"};
}

void TestBrowserCore::badges()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const Badge& b : detect_badges(name))
        got << b.text + u':' + b.klass;
    QCOMPARE(got, expected);
}

// Each limit belongs to the slower class: 149 is still low and 150 medium, 399 is still medium and
// 400 high.
void TestBrowserCore::latency_class_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("speed");
    QTest::newRow("0") << 0 << "low";
    QTest::newRow("149") << 149 << "low";
    QTest::newRow("150") << 150 << "medium";
    QTest::newRow("399") << 399 << "medium";
    QTest::newRow("400") << 400 << "high";
    QTest::newRow("5000") << 5000 << "high";
}

void TestBrowserCore::latency_class()
{
    QFETCH(int, ms);
    QFETCH(QString, speed);
    QCOMPARE(latency_speed_class(ms), speed);
}

void TestBrowserCore::latency_key_data()
{
    // A plain int column cannot say "no entry", so -1 here and INT_MIN below stand for a channel
    // missing from the map; latency_key() then inserts nothing.
    QTest::addColumn<int>("status");  // -1 absent, 0 false, 1 true
    QTest::addColumn<int>("latency"); // INT_MIN absent
    QTest::addColumn<int>("rank");
    QTest::addColumn<int>("key_latency");
    // Smaller keys sort first, by rank and then latency: reachable is rank 0, unreachable 1,
    // unchecked 2. Only a reachable channel with a latency above zero keeps its measured value.
    QTest::newRow("reachable measured") << 1 << 120 << 0 << 120;
    // Zero or a negative latency on a reachable channel means no usable measurement. 99999 puts it
    // behind the measured channels, while rank 0 keeps it ahead of the unreachable ones.
    QTest::newRow("reachable zero") << 1 << 0 << 0 << 99999;
    QTest::newRow("reachable no answer") << 1 << -1 << 0 << 99999;
    // Unchecked channels come last, after the unreachable ones.
    QTest::newRow("never checked") << -1 << INT_MIN << 2 << 999999;
    // A new bulk check clears the statuses but keeps the latencies: until the check reaches
    // the channel again it counts as unchecked.
    QTest::newRow("old latency, status cleared") << -1 << 300 << 2 << 999999;
    // The 80 ms are ignored once the channel is unreachable. All such channels share 999999, so
    // the name decides their order.
    QTest::newRow("unreachable") << 0 << 80 << 1 << 999999;
    QTest::newRow("unreachable unmeasured") << 0 << INT_MIN << 1 << 999999;
}

void TestBrowserCore::latency_key()
{
    QFETCH(int, status);
    QFETCH(int, latency);
    QFETCH(int, rank);
    QFETCH(int, key_latency);
    QHash<QString, bool> statuses;
    QHash<QString, int> latencies;
    if (status >= 0)
        statuses.insert("u", status == 1);
    if (latency != INT_MIN)
        latencies.insert("u", latency);
    const LatencySortKey key = latency_sort_key(rec("Name Ä", "u"), statuses, latencies);
    QCOMPARE(key.rank, rank);
    QCOMPARE(key.latency, key_latency);
    // The name in the key is lowered but keeps its accent, unlike a search name, where ä would
    // become a. Collation needs the accent to place the letter by language.
    QCOMPARE(key.name, QString::fromUtf8("name ä"));
}

namespace {

// Each record is there for an edge case: FHD and UHD, which contain HD; 1080, 720 and 4K without
// those letters; an empty group; an empty name; accents and mixed case. The rows of filter_data()
// name these channels, so a new one here may change many expectations.
ChannelList fixture()
{
    return {
        rec(QString::fromUtf8("Thời Sự HD"), "u1", "News"),
        rec("VTV1 FHD", "u2", "News"),
        rec("Cinema UHD", "u3", "Movies"),
        rec("kids 720", "u4", "Kids"),
        rec("Sport 1080", "u5", ""),
        rec("Music", "u6", "Music"),
        rec(QString::fromUtf8("ĐÀ NẴNG TV"), "u7", "Local"),
        rec("Animal 4K", "u8", "Movies"),
        rec("", "u9", "Other"),
    };
}

}  // namespace

void TestBrowserCore::filter_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("res");
    QTest::addColumn<int>("sort");
    QTest::addColumn<QStringList>("expected");

    // Must equal the all_groups_text that filter() sets. Only that match turns the group filter
    // off; no group of the fixture has this name.
    const QString all = "All";
    const QStringList everything = names(fixture());
    QTest::newRow("nothing") << "live" << "" << all << "all" << 0 << everything;
    QTest::newRow("blanks only") << "live" << "   " << all << "all" << 0 << everything;
    QTest::newRow("search plain") << "live" << "thoi su" << all << "all" << 0
                                  << QStringList{QString::fromUtf8("Thời Sự HD")};
    QTest::newRow("search accented upper") << "live" << QString::fromUtf8("  THỜI  ") << all << "all" << 0
                                           << QStringList{QString::fromUtf8("Thời Sự HD")};
    QTest::newRow("search d") << "live" << "da nang" << all << "all" << 0
                              << QStringList{QString::fromUtf8("ĐÀ NẴNG TV")};
    QTest::newRow("group") << "live" << "" << "Movies" << "all" << 0 << QStringList{"Cinema UHD", "Animal 4K"};
    // Channels without a group are reached through the name "Default"; of the fixture only Sport
    // 1080 has an empty group.
    QTest::newRow("default group") << "live" << "" << "Default" << "all" << 0 << QStringList{"Sport 1080"};
    // The group narrows the live view only. Here all nine channels stay although just two are in
    // Movies.
    QTest::newRow("group ignored in favourites") << "favorites" << "" << "Movies" << "all" << 0 << everything;
    QTest::newRow("group named like all-text") << "live" << "" << all << "all" << 0 << everything;
    QTest::newRow("chip 4k") << "live" << "" << all << "4k" << 0 << QStringList{"Cinema UHD", "Animal 4K"};
    // The chip accepts 1080 as well as the letters FHD, in step with the FHD badge.
    QTest::newRow("chip fhd") << "live" << "" << all << "fhd" << 0 << QStringList{"VTV1 FHD", "Sport 1080"};
    // This chip looks for the mark in the name and not at the badge shown, so Cinema UHD passes
    // although its badge says 4K. Sport 1080 and Animal 4K contain neither HD nor 720 and drop
    // out.
    QTest::newRow("chip hd keeps fhd and uhd")
        << "live" << "" << all << "hd" << 0
        << QStringList{QString::fromUtf8("Thời Sự HD"), "VTV1 FHD", "Cinema UHD", "kids 720"};
    // Both results are in Movies although the group asked for is News: history ignores the group
    // but still applies the chip.
    QTest::newRow("chip in history") << "history" << "" << "News" << "4k" << 0 << QStringList{"Cinema UHD", "Animal 4K"};
    // Both conditions must hold. "v" alone also finds ĐÀ NẴNG TV, and the chip alone also finds
    // Sport 1080; VTV1 FHD is the only channel that meets both.
    QTest::newRow("search plus chip") << "live" << "v" << all << "fhd" << 0 << QStringList{"VTV1 FHD"};
    // Case does not count, so kids comes before Music, and the empty name leads. This order fits
    // Vietnamese and English alike, as Đ falls between C and K in both.
    QTest::newRow("name sort") << "live" << "" << all << "all" << 1
                               << QStringList{"", "Animal 4K", "Cinema UHD", QString::fromUtf8("ĐÀ NẴNG TV"),
                                              "kids 720", "Music", "Sport 1080", QString::fromUtf8("Thời Sự HD"),
                                              "VTV1 FHD"};
}

void TestBrowserCore::filter()
{
    QFETCH(QString, view);
    QFETCH(QString, query);
    QFETCH(QString, group);
    QFETCH(QString, res);
    QFETCH(int, sort);
    QFETCH(QStringList, expected);

    // A list that can be written to, because filtering with a query stores the folded names on the
    // source records.
    ChannelList source = fixture();
    FilterCriteria c;
    c.view = view;
    c.query = query;
    c.group = group;
    c.all_groups_text = "All";
    c.res_filter = res;
    c.sort_index = sort;
    QCOMPARE(names(filter_channel_list(source, c, {}, {})), expected);
}

void TestBrowserCore::filter_stores_search_name()
{
    ChannelList source = fixture();
    FilterCriteria c;
    c.group = c.all_groups_text = "All";
    filter_channel_list(source, c, {}, {});
    QVERIFY(source[0].search_name.isEmpty());  // no query: nothing computed

    // No channel contains an x, so the result is empty, yet the first record gets its search name:
    // folding is stored for records that do not match too.
    c.query = "x";
    filter_channel_list(source, c, {}, {});
    QCOMPARE(source[0].search_name, QString::fromUtf8("thoi su hd"));
    // A stored search name is used as it is.
    source[5].search_name = "zzz";
    // "zz" occurs only in the search name planted on Music, not in its real name. It follows that
    // code changing a record's name after a search must also reset search_name, or the old text
    // keeps matching.
    c.query = "zz";
    QCOMPARE(names(filter_channel_list(source, c, {}, {})), QStringList{"Music"});
}

void TestBrowserCore::sorts_are_stable()
{
    // Equal names differ only in case and the URLs number the playlist order: A (2) must stay
    // before a (3), and b (1) before B (4).
    ChannelList source = {rec("b", "1"), rec("A", "2"), rec("a", "3"), rec("B", "4"),
                          rec("fast", "f"), rec("slow", "s"), rec("down", "d"), rec("zero", "z")};
    FilterCriteria c;
    c.group = c.all_groups_text = "All";
    c.sort_index = 1;
    QStringList by_name = names(filter_channel_list(source, c, {}, {}));
    QCOMPARE(by_name.mid(0, 4), (QStringList{"A", "a", "b", "B"}));

    // Channels 1 to 4 are left out on purpose and count as never checked.
    QHash<QString, bool> statuses{{"f", true}, {"s", true}, {"d", false}, {"z", true}};
    // "down" has the smallest positive latency but is unreachable, so a sort by latency alone
    // would wrongly put it first.
    QHash<QString, int> latencies{{"f", 40}, {"s", 900}, {"d", 10}, {"z", 0}};
    c.sort_index = 2;
    // Measured fastest first, then latency 0, then unreachable, then never checked by name
    // (stable on equal names).
    QCOMPARE(names(filter_channel_list(source, c, statuses, latencies)),
             (QStringList{"fast", "slow", "zero", "down", "A", "a", "b", "B"}));
}

void TestBrowserCore::sorts_follow_interface_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");
    // Vietnamese has Ă, Â and Đ as letters of their own (after A and D); English takes
    // them as an A and a D; Chinese puts Han names first, by their reading (Běijīng
    // before Zhōngyāng).
    QTest::newRow("vi") << "vi"
                        << QStringList{"an giang", "Âm Nhạc", "Bóng Đá", "Dân Tộc", "Đài Hà Nội", "VTV1", "zing",
                                       "中央电视台", "北京卫视"};
    // Without a letter of its own, Đ is compared as D and the next letters decide: Đài comes
    // before Dân because i precedes n. The Han names follow the Latin ones, 中 before 北 as in their
    // code points.
    QTest::newRow("en") << "en"
                        << QStringList{"Âm Nhạc", "an giang", "Bóng Đá", "Đài Hà Nội", "Dân Tộc", "VTV1", "zing",
                                       "中央电视台", "北京卫视"};
    QTest::newRow("cn") << "cn"
                        << QStringList{"北京卫视", "中央电视台", "Âm Nhạc", "an giang", "Bóng Đá", "Đài Hà Nội",
                                       "Dân Tộc", "VTV1", "zing"};
}

// The A-Z order of the list and the order of the groups follow the interface language
// instead of character codes, which put "Âm" and "Đài" after "V" and "Z".
void TestBrowserCore::sorts_follow_interface_language()
{
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    // The language is global to the process. It is put back before the first QCOMPARE, because a
    // failed comparison returns from the test at once and later tests would run in the wrong
    // language.
    const QString before = i18n::CURRENT_LANG;
    i18n::CURRENT_LANG = lang;
    const QStringList shuffled = {"VTV1", "北京卫视", "Đài Hà Nội", "zing", "Âm Nhạc", "中央电视台", "Bóng Đá",
                                  "an giang", "Dân Tộc"};
    ChannelList source;
    for (const QString& name : shuffled)
        source << rec(name, name);
    FilterCriteria c;
    c.group = c.all_groups_text = "All";
    c.sort_index = 1;
    const QStringList by_name = names(filter_channel_list(source, c, {}, {}));
    // The group names go through sort_for_interface(), which sorts in place, and must come out in
    // the same order as the channels.
    QStringList groups = shuffled;
    sort_for_interface(groups);
    // Never checked: the latency order is the name order.
    c.sort_index = 2;
    const QStringList by_latency = names(filter_channel_list(source, c, {}, {}));
    i18n::CURRENT_LANG = before;
    QCOMPARE(by_name, expected);
    QCOMPARE(groups, expected);
    QCOMPARE(by_latency, expected);
}

// Lists long enough to have their collation keys made in two halves sort exactly as one
// collator sorting them whole, equal names keeping their playlist order.
void TestBrowserCore::long_lists_sort_in_halves()
{
    const QString before = i18n::CURRENT_LANG;
    i18n::CURRENT_LANG = QStringLiteral("vi");
    // With 8 stems and 53 numbers the names repeat every 424 records: "VTV0" comes at 0, 424, 848
    // and so on. Each name thus occurs about 59 times, on both sides of the middle, which tests
    // that ties keep their order across the halves.
    const QStringList stems = {"VTV", "北京卫视", "Đài", "zing", "Âm Nhạc", "an giang", "Bóng Đá", "Dân Tộc"};
    ChannelList source;
    for (int i = 0; i < 25000; ++i)
        source << rec(stems[i % stems.size()] + QString::number(i % 53), QString::number(i));
    // Positions are sorted instead of records, giving a reference order made by one collator in
    // one stable sort. The collator is created while "vi" is set, so it follows the same language
    // as the filter.
    QList<int> expected(source.size());
    std::iota(expected.begin(), expected.end(), 0);
    const QCollator collator = interface_collator();
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return collator.compare(source[a].name, source[b].name) < 0; });
    QStringList expected_urls;
    for (int i : expected)
        expected_urls << source[i].url;

    FilterCriteria c;
    c.group = c.all_groups_text = "All";
    c.sort_index = 1;
    const ChannelList by_name = filter_channel_list(source, c, {}, {});
    // The latency order: two measured channels first, then the rest (all tied) by name.
    c.sort_index = 2;
    // Record 3 has 20 ms and record 7 has 30 ms, so they lead in that order. The others have no
    // status, share one rank and latency, and fall back to the name.
    const ChannelList by_latency = filter_channel_list(source, c, {{"7", true}, {"3", true}}, {{"7", 30}, {"3", 20}});
    i18n::CURRENT_LANG = before;

    // URLs are compared because they are unique; swapped records of equal name would not show in a
    // list of names.
    QStringList urls;
    for (const ChannelRecord& r : by_name)
        urls << r.url;
    QCOMPARE(urls, expected_urls);
    urls.clear();
    for (const ChannelRecord& r : by_latency)
        urls << r.url;
    // The two measured channels move to the front and leave their places in the name order;
    // everything else must stay as it was.
    expected_urls.removeOne("3");
    expected_urls.removeOne("7");
    QCOMPARE(urls, QStringList({"3", "7"}) + expected_urls);
}

void TestBrowserCore::long_list_scanned_in_halves_data()
{
    // When true, every thread of the global pool is occupied, so the filter has to finish without
    // help from the pool.
    QTest::addColumn<bool>("pool_busy");
    QTest::newRow("second half on a pool thread") << false;
    QTest::newRow("no pool thread free") << true;
}

// A long list is scanned in two halves at once; the result, its order and the search
// names kept on the records must be those of one plain scan.
void TestBrowserCore::long_list_scanned_in_halves()
{
    QFETCH(bool, pool_busy);
    ChannelList source;
    QStringList expected;
    // An odd count, so the halves cannot be equal in size and a record lost or scanned twice at
    // the seam would show.
    for (int i = 0; i < 50001; ++i) {
        const QString name = (i % 7 == 0 ? QString::fromUtf8("Thời Sự %1") : QStringLiteral("Other %1")).arg(i);
        source << rec(name, QString::number(i), i % 2 ? "A" : "B");
        // Matches need both the searched name and group A, so they are the numbers 7, 21, 35 and
        // so on up to 49987, spread over both halves.
        if (i % 7 == 0 && i % 2 == 1)
            expected << name;
    }
    QSemaphore release_pool;
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool_busy) {
        // One task per pool thread, each blocked on the semaphore until the filter has returned.
        for (int n = 0; n < pool->maxThreadCount(); ++n)
            pool->start([&release_pool] { release_pool.acquire(); });
        // Starting a task does not mean it runs yet. Without this wait the filter might still find
        // a free thread and the row would not test the busy pool.
        QTRY_COMPARE(pool->activeThreadCount(), pool->maxThreadCount());
    }
    FilterCriteria c;
    c.view = "live";
    c.query = QString::fromUtf8("THỜI");
    c.group = "A";
    c.all_groups_text = "All";
    // The blocked tasks are released only after this call, so a filter that waited for a queued
    // half to get a thread would hang here.
    const QStringList got = names(filter_channel_list(source, c, {}, {}));
    release_pool.release(pool->maxThreadCount());
    // The tasks refer to the local semaphore and must end before it is destroyed. In the row with
    // a free pool the released permits are simply unused.
    pool->waitForDone();
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got, expected);
    // Samples both ends and the records around the middle. Numbers 0, 25000 and 50000 are in group
    // B, so a search name is stored even where the group rules the channel out.
    for (int i : {0, 1, 25000, 25001, 50000})
        QCOMPARE(source[i].search_name, clean_search_string(source[i].name));
}

void TestBrowserCore::allocation_failure_in_a_half_reaches_the_caller_data()
{
    // Position of the huge name: the last record falls in the half given to the pool, the first in
    // the half the caller scans itself.
    QTest::addColumn<int>("at");
    QTest::newRow("in the half on the pool thread") << 29999;
    QTest::newRow("in the half on the calling thread") << 0;
}

// Folding a name the memory left cannot hold fails in one half of the scan. The failure
// reaches the caller, after the other half has ended: left in the pool thread it ended
// the process. The address space is capped a little above what the process uses.
void TestBrowserCore::allocation_failure_in_a_half_reaches_the_caller()
{
    QFETCH(int, at);
    const auto make = [](int count) {
        ChannelList list;
        for (int i = 0; i < count; ++i)
            list << rec(QStringLiteral("Channel %1").arg(i), QString::number(i));
        return list;
    };
    FilterCriteria c;
    c.query = QStringLiteral("channel");
    c.group = c.all_groups_text = "All";
    // A pool thread is started (and idle) before the cap: starting one needs memory too.
    ChannelList warm = make(30000);
    QCOMPARE(filter_channel_list(warm, c, {}, {}).size(), 30000);

    // A fresh list, as the warm one already carries search names and would not be folded again.
    ChannelList source = make(30000);
    source[at].name = QString(50 * 1000 * 1000, u'A');  // 100 MB: folding it needs as much again
    // Read after the huge name exists, so its 100 MB are already part of the size and the cap
    // leaves only the extra room.
    long size_kb = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    // The line reads like "VmSize:  123456 kB"; cutting the 7 characters of the label and taking
    // the first word leaves the number in kB.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            size_kb = line.mid(7).trimmed().split(' ').value(0).toLong();
    }
    QVERIFY(size_kb > 0);
    struct rlimit old_limit{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &old_limit), 0);
    struct rlimit limit = old_limit;
    // Leaves 48 MB of room, enough for ordinary work but not for the roughly 100 MB the folded
    // name takes. Only the soft limit is lowered: with the hard limit untouched, the process may
    // raise it again afterwards.
    limit.rlim_cur = rlim_t(size_kb + 48 * 1024) * 1024;
    QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);
    // Only noted in the catch block and checked once the old limit is back, since reporting a
    // result needs memory too.
    bool failed = false;
    try {
        filter_channel_list(source, c, {}, {});
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_AS, &old_limit);
    QVERIFY(failed);
    // Nothing was stored on the records of a failed filtering, and the list still filters.
    QVERIFY(source[at == 0 ? 1 : 0].search_name.isEmpty());
    // With a short name again and no search name kept from the failed run, the record is folded
    // afresh and matches like the other 29999.
    source[at].name = QStringLiteral("Channel %1").arg(at);
    QCOMPARE(filter_channel_list(source, c, {}, {}).size(), 30000);
}

void TestBrowserCore::refs_with_missing_fields()
{
    // Seven entries, of which the four objects become records. The string, the number and the null
    // are skipped without ending the conversion, so "No url" after them still arrives.
    const AppConfig list = AppConfig::parse(R"([
        {"name": "One", "url": "http://a/1"},
        {"url": "http://a/2"},
        {"name": 5, "url": "http://a/3"},
        "garbage", 7, null,
        {"name": "No url"}
    ])");
    const ChannelList recs = records_from_refs(list);
    QCOMPARE(recs.size(), 4);
    QCOMPARE(recs[0].name, QString("One"));
    QCOMPARE(recs[1].name, QString());
    QCOMPARE(recs[1].url, QString("http://a/2"));
    // A name of the wrong type counts as missing: the number 5 gives an empty name, not "5", and
    // the record keeps its place.
    QCOMPARE(recs[2].name, QString());
    QCOMPARE(recs[3].url, QString());
    // An object where a list is expected gives no records and no error.
    QVERIFY(records_from_refs(AppConfig::parse("{}")).isEmpty());
}

// These tests need no window, so a core application without GUI is enough and they run without a
// display.
QTEST_GUILESS_MAIN(TestBrowserCore)
#include "tst_browser_core.moc"
