// Guide grid without widgets: block geometry, what is in view, keyboard movement, and the
// windowed reads from a real guide database.

#include "app/config_manager.h"
#include "epg/guide_grid_model.h"
#include "epg/guide_grid_source.h"
#include "epg/guide_settings.h"
#include "epg_fixtures.h"

#include <QTest>

#include <ctime>

using namespace epgtest;
using namespace guide_grid;

// Checks the grid in two layers. Plain functions and a Navigator get rows built from second
// offsets, and their results are compared with pixels and times worked out by hand. After that a
// Source reads a guide which guide_of() writes into a database and publishes. These tests call
// sync() before they read rows, and its result tells whether the guide or its settings have
// changed since the last look. The counts from chunks_read() tell cached answers from real reads.
// Row is declared a metatype so that the data tables can carry it as a column.
Q_DECLARE_METATYPE(guide_grid::Row)

namespace {

// Local midnight of a fixed day (the tests run in Europe/Berlin).
qint64 midnight() { return QDateTime(QDate(2026, 3, 10), QTime(0, 0)).toSecsSinceEpoch(); }

// 1800 s = 240 px, as the grid draws it.
Scale scale_at(qint64 origin) { return {origin, 240.0 / 1800.0}; }

// Spans are start and stop in seconds after base. They go in unsorted and unchecked, so a case can
// hold zero-length, reversed or overlapping programmes. The titles P0, P1 and so on follow the
// order given.
Row row_of(std::initializer_list<std::pair<qint64, qint64>> spans, qint64 base)
{
    Row row;
    int n = 0;
    for (const auto& [a, b] : spans)
        row.push_back({base + a, base + b, QStringLiteral("P%1").arg(n++)});
    return row;
}

// "index:left:right" per block.
QStringList describe(const std::vector<Block>& blocks)
{
    // The index is the programme's place in its Row, not a running number of the blocks. A
    // programme that gets no block therefore shows as a jump, such as 0 followed by 2.
    QStringList out;
    for (const Block& b : blocks)
        out << QStringLiteral("%1:%2:%3").arg(b.index).arg(b.left).arg(b.right);
    return out;
}

}  // namespace

class TestGuideGrid : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots, including the _data functions, which already
    // call midnight(). Each _data function fills the table for the slot of the same name, which
    // then runs once per table row.
    void initTestCase();
    void block_geometry_data();
    void block_geometry();
    void visible_area_data();
    void visible_area();
    void axis_ticks_and_days();
    void keyboard_sequences_data();
    void keyboard_sequences();
    void reads_only_the_rows_asked_for();
    void offsets_move_the_blocks_data();
    void offsets_move_the_blocks();
    void rows_without_guide_and_descriptions();
    void new_guide_forgets_what_was_read();
};

void TestGuideGrid::initTestCase()
{
    // Local midnight, the day borders and the stretch border at 07:00 all depend on the time zone.
    // tzset() makes the C library take up the changed variable. Berlin is at UTC+1 on the fixed
    // day, so midnight() is 23:00 UTC of 9 March.
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void TestGuideGrid::block_geometry_data()
{
    QTest::addColumn<Row>("row");
    // origin is the time drawn at pixel 0, while from and to bound the range asked for. In this
    // table from always equals origin, so a negative left edge means the programme began before
    // the range.
    QTest::addColumn<qint64>("origin");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QStringList>("blocks");

    const qint64 m = midnight();
    // At 240 px per 1800 s, a stop at 5400 s falls on pixel 720. Neighbours share their edge: 240
    // is both the right of block 0 and the left of block 1.
    QTest::newRow("back to back") << row_of({{0, 1800}, {1800, 5400}}, m) << m << m << m + 7200
                                  << QStringList{"0:0:240", "1:240:720"};
    // The origin is one hour before midnight, so the start at -1800 s is 1800 s after it, pixel
    // 240, and the stop is 5400 s after it, pixel 720.
    QTest::newRow("crossing midnight is one block") << row_of({{-1800, 1800}}, m) << m - 3600 << m - 3600 << m + 3600
                                                    << QStringList{"0:240:720"};
    QTest::newRow("crossing the left edge keeps its true left") << row_of({{-1800, 1800}}, m) << m << m << m + 3600
                                                                << QStringList{"0:-240:240"};
    // The range ends at pixel 480, yet the right edge is 9000 / 1800 * 240 = 1200. Blocks are not
    // clipped to the range; it only decides which of them are returned.
    QTest::newRow("crossing the right edge keeps its true right") << row_of({{1800, 9000}}, m) << m << m << m + 3600
                                                                  << QStringList{"0:240:1200"};
    // Programme 1 starts and stops at 1800 s and is dropped, but programme 2 keeps its index.
    // Callers use the index to get back to the programme in the Row.
    QTest::newRow("zero length gives no block") << row_of({{0, 1800}, {1800, 1800}, {1800, 3600}}, m) << m << m << m + 3600
                                                << QStringList{"0:0:240", "2:240:480"};
    QTest::newRow("reversed times give no block") << row_of({{1800, 0}}, m) << m << m << m + 3600 << QStringList{};
    QTest::newRow("an overlapped programme ends where the next begins")
        << row_of({{0, 3600}, {1800, 5400}}, m) << m << m << m + 7200 << QStringList{"0:0:240", "1:240:720"};
    // The rule for overlaps covers this too: programme 0 would end where programme 1 begins, at
    // its own start, which leaves it no length. Programme 1 keeps its own stop, 1800 s or pixel
    // 240.
    QTest::newRow("same start: the later one shows")
        << row_of({{0, 3600}, {0, 1800}}, m) << m << m << m + 7200 << QStringList{"1:0:240"};
    // The range is half-open at both ends of a programme: one that stops exactly at from is left
    // out, as is one that starts exactly at to in the next case.
    QTest::newRow("ending at the range's start is out") << row_of({{-1800, 0}, {0, 1800}}, m) << m << m << m + 1800
                                                         << QStringList{"1:0:240"};
    QTest::newRow("starting at the range's end is out") << row_of({{0, 1800}, {1800, 3600}}, m) << m << m << m + 1800
                                                         << QStringList{"0:0:240"};
    // 450 s before midnight is 450 * 240 / 1800 = 60 px, so both edges move right by 60 and the
    // width stays 240.
    QTest::newRow("origin off the half hour") << row_of({{0, 1800}}, m) << m - 450 << m - 450 << m + 3600
                                              << QStringList{"0:60:300"};
}

void TestGuideGrid::block_geometry()
{
    QFETCH(Row, row);
    QFETCH(qint64, origin);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QStringList, blocks);
    QCOMPARE(describe(row_blocks(row, scale_at(origin), from, to)), blocks);
}

void TestGuideGrid::visible_area_data()
{
    QTest::addColumn<int>("scroll_y");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("margin");
    // first is the first row in view and last is one past the final row, so last - first is the
    // number of rows, margins included.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    // Rows of 56 px.
    QTest::newRow("top") << 0 << 560 << 100000 << 0 << 0 << 10;
    // Half of row 0 is scrolled away, and the view ends at pixel 588, halfway through row 10. Both
    // partly shown rows count, which gives 0 to 11.
    QTest::newRow("part of a row shows") << 28 << 560 << 100000 << 0 << 0 << 11;
    // The view covers pixels 5600 to 6160, that is rows 100 to 110 with the end excluded. Two rows
    // of margin on each side make 98 and 112.
    QTest::newRow("margin") << 5600 << 560 << 100000 << 2 << 98 << 112;
    QTest::newRow("margin stops at the top") << 56 << 560 << 100000 << 3 << 0 << 14;
    // Row 95 is at the top, less 2 gives 93. The lower end would be 95 + 10 + 2 = 107 and is held
    // at the count of 100.
    QTest::newRow("bottom of the list") << 56 * 95 << 560 << 100 << 2 << 93 << 100;
    QTest::newRow("fewer rows than the height") << 0 << 560 << 3 << 1 << 0 << 3;
    QTest::newRow("empty list") << 0 << 560 << 0 << 2 << 0 << 0;
}

void TestGuideGrid::visible_area()
{
    QFETCH(int, scroll_y);
    QFETCH(int, height);
    QFETCH(int, count);
    QFETCH(int, margin);
    QFETCH(int, first);
    QFETCH(int, last);
    const RowRange r = visible_rows(scroll_y, height, 56, count, margin);
    QCOMPARE(r.first, first);
    QCOMPARE(r.last, last);

    // Time follows the horizontal scroll the same way: 480 px = one hour.
    const qint64 m = midnight();
    // scroll_y serves as the horizontal scroll here, so one table drives both checks. The last
    // argument is slack in seconds, added before and after the hour in view. The scrolls in the
    // table all give whole seconds: 28 px is 28 * 1800 / 240 = 210 s.
    const TimeRange t = visible_time(scale_at(m), scroll_y, 480, 600);
    QCOMPARE(t.from, m + qint64(scroll_y) * 1800 / 240 - 600);
    QCOMPARE(t.to, m + qint64(scroll_y) * 1800 / 240 + 3600 + 600);
}

void TestGuideGrid::axis_ticks_and_days()
{
    const qint64 m = midnight();
    // The range begins 50 minutes before midnight, so the first half hour inside it is 23:30. A
    // tick exactly on the end is kept. The next check starts and ends one second inside a half
    // hour and gets none.
    const std::vector<qint64> ticks = half_hour_ticks(m - 3000, m + 1800);
    QCOMPARE(ticks, (std::vector<qint64>{m - 1800, m, m + 1800}));
    QCOMPARE(half_hour_ticks(m + 1, m + 1799), std::vector<qint64>{});
    QCOMPARE(days_between(m - 60, m + 60), (QList<QDate>{QDate(2026, 3, 9), QDate(2026, 3, 10)}));
    // The end is the last second of the third day, so a fourth day must not appear.
    QCOMPARE(days_between(m, m + 3 * 86400 - 1).size(), 3);

    // A programme is live from its start up to, but not including, its stop. With back-to-back
    // programmes just one is therefore live at the border.
    QCOMPARE(status_at(m, m + 60, m - 1), Status::Upcoming);
    QCOMPARE(status_at(m, m + 60, m), Status::Live);
    QCOMPARE(status_at(m, m + 60, m + 60), Status::Past);
}

// Rows (from a base): 0 has three programmes, 1 has none ("No guide"), 2 has two, 3 has
// two with a gap between them, 4 has a zero-length one before its real one.
void TestGuideGrid::keyboard_sequences_data()
{
    // start_row and start_at are what the Navigator is given first; row and start are the
    // selection expected after the keys. Times are seconds after the base.
    QTest::addColumn<int>("start_row");
    QTest::addColumn<qint64>("start_at");
    QTest::addColumn<QString>("keys");  // L R U D [ ] (page up, down) H (home)
    QTest::addColumn<int>("row");
    QTest::addColumn<qint64>("start");  // -1: the row itself is selected

    QTest::newRow("right along a row") << 0 << qint64(0) << "RR" << 0 << qint64(3600);
    QTest::newRow("right stops at the last") << 0 << qint64(0) << "RRRR" << 0 << qint64(3600);
    QTest::newRow("left back") << 0 << qint64(4000) << "LL" << 0 << qint64(0);
    QTest::newRow("down keeps the time") << 0 << qint64(2000) << "D" << 1 << qint64(-1);
    // The row without guide must not lose the time: 2000 s is carried through row 1 and finds the
    // programme from 0 to 3600 s in row 2.
    QTest::newRow("through a row without guide") << 0 << qint64(2000) << "DD" << 2 << qint64(0);
    QTest::newRow("time kept across rows") << 0 << qint64(0) << "RRDD" << 2 << qint64(3600);
    // In row 3 the time 3000 s lies between two programmes, 600 s after the stop at 2400 and 2400
    // s before the start at 5400. The nearer one wins, the one starting at 600.
    QTest::newRow("gap picks the nearest") << 0 << qint64(3000) << "DDD" << 3 << qint64(600);
    // Time 0 selects the programme starting at 300 s, not the empty one at 0. Right has nowhere to
    // go, and Left must not land on the empty one either.
    QTest::newRow("zero length is skipped") << 4 << qint64(0) << "RL" << 4 << qint64(300);
    QTest::newRow("up stops at the top") << 2 << qint64(0) << "UUUU" << 0 << qint64(0);
    // The test passes a page of 3 rows, so this goes from row 0 to row 3. Time 0 is before that
    // row's first programme, which is the nearest. In the next case 3 + 3 is held at the last row,
    // 4.
    QTest::newRow("page down by a screenful") << 0 << qint64(0) << "]" << 3 << qint64(600);
    QTest::newRow("page down stops at the end") << 0 << qint64(0) << "]]]" << 4 << qint64(300);
    QTest::newRow("page up") << 4 << qint64(0) << "[" << 1 << qint64(-1);
    // Home moves in time only: the row stays 3, and now, at 2000 s, falls into the programme from
    // 600 to 2400 s.
    QTest::newRow("home goes to now") << 0 << qint64(0) << "RR]H" << 3 << qint64(600);
    QTest::newRow("home on a row without guide") << 1 << qint64(7000) << "H" << 1 << qint64(-1);
    QTest::newRow("left and right walk a row without guide") << 1 << qint64(2000) << "LLD" << 2 << qint64(0);
}

void TestGuideGrid::keyboard_sequences()
{
    QFETCH(int, start_row);
    QFETCH(qint64, start_at);
    QFETCH(QString, keys);
    QFETCH(int, row);
    QFETCH(qint64, start);

    const qint64 base = midnight();
    const std::vector<Row> rows = {
        row_of({{0, 1800}, {1800, 3600}, {3600, 7200}}, base),
        {},
        row_of({{0, 3600}, {3600, 5400}}, base),
        row_of({{600, 2400}, {5400, 7200}}, base),
        row_of({{0, 0}, {300, 9000}}, base),
    };
    int fetches = 0;
    // The Navigator owns no rows and fetches them through this callback. The requested time is
    // ignored and the whole row returned, so these cases test movement and not windowed reading.
    Navigator nav([&](int r, qint64) { ++fetches; return rows[std::size_t(r)]; }, int(rows.size()));
    nav.select(start_row, base + start_at);
    const qint64 now = base + 2000;
    for (const QChar k : keys) {
        // Any character without its own branch becomes Home, so a mistyped key in the table does
        // not fail by itself.
        const Key key = k == 'L' ? Key::Left
            : k == 'R'           ? Key::Right
            : k == 'U'           ? Key::Up
            : k == 'D'           ? Key::Down
            : k == '['           ? Key::PageUp
            : k == ']'           ? Key::PageDown
                                 : Key::Home;
        nav.press(key, 3, now);
    }
    QCOMPARE(nav.selection().row, row);
    // A negative start stands for a row selected without a programme. The selection's own start
    // time is then not compared.
    if (start < 0) {
        QVERIFY(!nav.selection().has_programme());
    } else {
        QVERIFY(nav.selection().has_programme());
        QCOMPARE(nav.selection().start, base + start);
    }
    QVERIFY(fetches > 0);
}

namespace {

// A guide of `channels` channels "g0".."gN" with half-hour programmes over `hours` from
// `first`, and the matching listed channels.
ChannelList guide_of(GuideDir& g, int channels, qint64 first, int hours)
{
    // QVERIFY returns from its function without a value, which would not compile in one that
    // returns a list. The lambda gives it a void function to leave. A failure is still recorded,
    // but guide_of() carries on.
    [&] { QVERIFY(epg_manager::init_db()); }();
    Db db(g.db_file());
    // One transaction spans all the inserts, 200 channels * 48 programmes = 9600 in the largest
    // test, instead of a commit for each.
    db.exec("BEGIN");
    ChannelList list;
    for (int c = 0; c < channels; ++c) {
        const QString id = QStringLiteral("g%1").arg(c);
        // Two programmes an hour, and i starts again at 0 for each channel. Title, description and
        // start time thus all follow from i, which lets offsets_move_the_blocks() work out a start
        // from a title.
        for (int i = 0; i < hours * 2; ++i)
            db.exec(QStringLiteral("INSERT INTO programmes (channel_id, start_time, stop_time, title, desc) "
                                   "VALUES ('%1', %2, %3, 'Show %4', 'About %4')")
                        .arg(id)
                        .arg(first + i * 1800)
                        .arg(first + (i + 1) * 1800)
                        .arg(i));
        ChannelRecord r;
        r.name = QStringLiteral("Channel %1").arg(c);
        // The listed channel carries the guide's own channel id; the tests rely on this to link
        // the two.
        r.tvg_id = id;
        r.url = QStringLiteral("http://127.0.0.1/%1").arg(c);
        list.append(r);
    }
    // Committed before publishing, since other connections do not see rows of an open transaction.
    db.exec("COMMIT");
    [&] { QVERIFY(epg_manager::detail::publish_snapshot()); }();
    return list;
}

}  // namespace

void TestGuideGrid::reads_only_the_rows_asked_for()
{
    GuideDir g;
    const qint64 m = midnight();
    const ChannelList list = guide_of(g, 200, m, 24);
    Source source;
    QVERIFY(source.sync());

    // These point into list, which therefore has to outlive them and stay unchanged.
    std::vector<const ChannelRecord*> visible;
    for (int i = 0; i < 10; ++i)
        visible.push_back(&list[i]);
    // Three hours across one stretch border: two stretches per row.
    source.prefetch(visible, m + 5 * 3600, m + 8 * 3600);
    // 10 rows * 2 stretches. Only the rows passed in count, not the 200 channels of the guide.
    QCOMPARE(source.chunks_read(), quint64(20));
    // Asking again reads nothing.
    const Row r = source.row(list[3], m + 5 * 3600, m + 8 * 3600);
    QCOMPARE(source.chunks_read(), quint64(20));
    QCOMPARE(int(r.size()), 6);
    QCOMPARE(r.front().start, m + 5 * 3600);
    QCOMPARE(r.back().stop, m + 8 * 3600);
    // Over a stretch border (07:00 here) each programme comes once.
    const Row across = source.row(list[3], m + 6 * 3600 + 900, m + 7 * 3600 + 900);
    // From 06:15 to 07:15 three programmes overlap the window, starting at 06:00, 06:30 and 07:00.
    // The first is returned although it starts before the window.
    QCOMPARE(int(across.size()), 3);
    QCOMPARE(across[1].start, m + 6 * 3600 + 1800);
    QCOMPARE(across[2].start, m + 7 * 3600);

    // The cache is bounded: old stretches go, and are read again when asked for.
    Source small(4);
    QVERIFY(small.sync());
    // The first six hours also touch two stretches per row, so 20 are read although only 4 may
    // stay.
    small.prefetch(visible, m, m + 6 * 3600);
    QVERIFY(small.cached_chunks() <= 4);
    QCOMPARE(small.chunks_read(), quint64(20));
    QCOMPARE(int(small.row(list[0], m, m + 3600).size()), 2);
    // The first hour of row 0 lies in a single stretch, which has been pushed out by now. Reading
    // it again makes 21.
    QCOMPARE(small.chunks_read(), quint64(21));
    QCOMPARE(small.stored_range(), (std::pair<qint64, qint64>{m, m + 24 * 3600}));
}

void TestGuideGrid::offsets_move_the_blocks_data()
{
    QTest::addColumn<double>("shift");         // tvg-shift of the channel, hours
    QTest::addColumn<double>("offset");        // offset of its guide address, hours
    QTest::addColumn<QStringList>("blocks");   // "title:left:right" over two hours from midnight
    QTest::addColumn<QString>("on_air");       // the block on air at 01:40

    // 1.5 h is 5400 s, or 720 px, and Show 0 then ends at 7200 s, pixel 960. Show 1 would start at
    // the end of the two hours and is out.
    const QStringList ninety_minutes_later{"Show 0:720:960"};
    QTest::newRow("tvg-shift alone") << 1.5 << 0.0 << ninety_minutes_later << "Show 0";
    QTest::newRow("offset of the address alone") << 0.0 << 1.5 << ninety_minutes_later << "Show 0";
    QTest::newRow("address offset and tvg-shift add up") << 0.5 << 1.0 << ninety_minutes_later << "Show 0";
    // -0.75 h is -2700 s. Show 0 ends at -900 s and is out; Show 1 runs from -900 to 900 s, pixels
    // -120 to 120. Show 4 runs from 4500 to 6300 s and so is on air at 6000 s.
    QTest::newRow("address earlier, fractional, across the left edge")
        << 0.0 << -0.75
        << QStringList{"Show 1:-120:120", "Show 2:120:360", "Show 3:360:600", "Show 4:600:840", "Show 5:840:1080"}
        << "Show 4";
    QTest::newRow("they cancel out") << 2.0 << -2.0
                                     << QStringList{"Show 0:0:240", "Show 1:240:480", "Show 2:480:720", "Show 3:720:960"}
                                     << "Show 3";
}

// A channel's blocks, and the one highlighted as on air, move by its tvg-shift plus the
// offset set for the guide address its guide channel came from, as what is on air and the
// schedule do; a channel from another address does not move.
void TestGuideGrid::offsets_move_the_blocks()
{
    QFETCH(double, shift);
    QFETCH(double, offset);
    QFETCH(QStringList, blocks);
    QFETCH(QString, on_air);
    GuideDir g;
    const QString address = QStringLiteral("http://127.0.0.1:1/moved.xml");
    const QString other = QStringLiteral("http://127.0.0.1:1/other.xml");
    // Writes a whole default configuration with just the offsets changed, in hours by address.
    // Saving alone is not enough: the reload makes the guide manager take up the new values.
    const auto set_offset = [&](double hours) {
        AppConfig config = config_manager::default_config();
        config["epg_offsets"] = AppConfig::object();
        config["epg_offsets"][address.toStdString()] = hours;
        config["epg_offsets"][other.toStdString()] = 0;
        QVERIFY(config_manager::save_config(config));
        epg_manager::reload_guide_settings();
    };
    set_offset(offset);
    const qint64 m = midnight();
    ChannelList list = guide_of(g, 2, m, 6);
    {
        Db db(g.db_file());
        QVERIFY(db.exec(QStringLiteral("INSERT INTO guide_channel_sources (channel_id, address) VALUES "
                                       "('g0', '%1'), ('g1', '%2')")
                            .arg(other, address)));
    }
    // guide_of() published before the source addresses were inserted, so the guide is published
    // again to include them.
    QVERIFY(epg_manager::detail::publish_snapshot());
    list[1].tvg_shift = shift;
    epg_manager::set_playlist_channels(list);
    Source source;
    QVERIFY(source.sync());

    // The shifts are in hours and may be fractional, the link is in whole seconds: 0.5 + 1.0 gives
    // 5400.
    const qint64 moved = qRound64((shift + offset) * 3600);
    QCOMPARE(source.link(list[1]).shift_s, moved);
    const Row row = source.row(list[1], m, m + 7200);
    const std::vector<Block> shown = row_blocks(row, scale_at(m), m, m + 7200);
    QStringList described;
    QString live;
    for (const Block& b : shown) {
        // Leads back from the block to its programme. The times in the Row are already moved, so
        // the same Row serves for the drawing and for the status at 01:40.
        const Programme& p = row[std::size_t(b.index)];
        described << QStringLiteral("%1:%2:%3").arg(p.title).arg(b.left).arg(b.right);
        if (status_at(p.start, p.stop, m + 6000) == Status::Live)
            live = p.title;
    }
    QCOMPARE(described, blocks);
    QCOMPARE(live, on_air);
    // The detail strip finds the description at the moved start.
    const Programme& first = row[std::size_t(shown.front().index)];
    QCOMPARE(source.description(list[1], first.start), QStringLiteral("About ") + first.title.mid(5));
    // mid(5) cuts off "Show " and leaves the number. For Show 1 with an offset of -0.75 h the
    // start is m + 1800 - 2700 = m - 900.
    QCOMPARE(first.start, m + first.title.mid(5).toInt() * 1800 + moved);
    // The channel of the other address stays where its guide puts it.
    QCOMPARE(source.link(list[0]).shift_s, qint64(0));
    QCOMPARE(source.row(list[0], m, m + 1800).front().start, m);

    // The offset taken back: the grid follows on its next look at the guide, what it has
    // read stays.
    const quint64 read = source.chunks_read();
    set_offset(0);
    // A changed offset alone makes sync() report a change, without any stretch being read. The
    // second call below finds nothing new and returns false.
    QVERIFY(source.sync());
    QCOMPARE(source.link(list[1]).shift_s, qRound64(shift * 3600));
    QVERIFY(source.chunks_read() == read);
    QVERIFY(!source.sync());

    // A guide channel chosen by hand for the other channel takes its address's offset too.
    set_offset(offset);
    QVERIFY(epg_manager::set_guide_choice(list[0].tvg_id, list[0].name, epg_manager::GuideChoice{"g1"}));
    QVERIFY(source.sync());
    QCOMPARE(source.link(list[0]).channel, source.link(list[1]).channel);
    // The first channel has no tvg-shift set here, so the address offset of g1 is all that moves
    // it.
    QCOMPARE(source.link(list[0]).shift_s, qRound64(offset * 3600));
    // The choice, the playlist channels and the offsets are held by the guide manager and not by
    // this test's objects, so they are put back for the tests that follow.
    QVERIFY(epg_manager::set_guide_choice(list[0].tvg_id, list[0].name, std::nullopt));
    epg_manager::set_playlist_channels({});
    set_offset(0);
}

void TestGuideGrid::rows_without_guide_and_descriptions()
{
    GuideDir g;
    const qint64 m = midnight();
    const ChannelList list = guide_of(g, 1, m, 2);
    Source source;
    source.sync();
    ChannelRecord unknown;
    unknown.name = QStringLiteral("Nothing Like It");
    unknown.url = QStringLiteral("http://127.0.0.1/none");
    // With no guide id and a name that matches no guide channel, the link is -1. Rows and
    // descriptions then come back empty.
    QCOMPARE(source.link(unknown).channel, -1);
    QVERIFY(source.row(unknown, m, m + 3600).empty());
    QCOMPARE(source.description(unknown, m), QString());
    QCOMPARE(source.description(list[0], m + 1800), QStringLiteral("About 1"));
    // A description is looked up by the exact start time. One second after a start finds nothing,
    // even though a programme is running.
    QCOMPARE(source.description(list[0], m + 1), QString());
    // Descriptions do not count as stretches read, and a channel without a link causes no read at
    // all.
    QCOMPARE(source.chunks_read(), quint64(0));
}

void TestGuideGrid::new_guide_forgets_what_was_read()
{
    GuideDir g;
    const qint64 m = midnight();
    const ChannelList list = guide_of(g, 1, m, 2);
    Source source;
    source.sync();
    QCOMPARE(source.row(list[0], m, m + 3600).front().title, QStringLiteral("Show 0"));
    {
        Db db(g.db_file());
        // Changes the database behind the source's back, without publishing. This lets the old
        // title show that the next row comes from the cache.
        QVERIFY(db.exec(QStringLiteral("UPDATE programmes SET title = 'New' WHERE start_time = %1").arg(m)));
    }
    // Same guide: the cached stretch serves.
    QVERIFY(!source.sync());
    QCOMPARE(source.row(list[0], m, m + 3600).front().title, QStringLiteral("Show 0"));
    QVERIFY(epg_manager::detail::publish_snapshot());
    // Publishing is what sync() notices. It then drops the cached stretches, so the same request
    // reads the new title.
    QVERIFY(source.sync());
    QCOMPARE(source.row(list[0], m, m + 3600).front().title, QStringLiteral("New"));
}

// Starts a core application only, with no GUI, which is enough because no widget is created here.
QTEST_GUILESS_MAIN(TestGuideGrid)
#include "test_guide_grid.moc"
