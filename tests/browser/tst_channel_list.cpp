// The main window's channel list, checker and context actions, offscreen, over fixture
// lists; probes go to a local server.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "app/paths.h"
#include "browser/channel_checker.h"
#include "browser/channel_item_widget.h"
#include "browser/channel_row_pool.h"
#include "browser/eliding_label.h"
#include "browser/logo_manager.h"
#include "browser/search_text.h"
#include "http_server.h"
#include "net/masking.h"
#include "stdout_capture.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>

using i18n::_t;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// search_name is computed from name at this moment. A test that changes name afterwards has to set
// search_name again to keep the two in step, as reused_rows_look_like_new_ones() does.
ChannelRecord rec(const QString& name, const QString& url, const QString& group = QString())
{
    ChannelRecord r;
    r.name = name;
    r.url = url;
    r.group = group;
    r.search_name = browser::clean_search_string(name);
    return r;
}

// The name carries the index padded to three digits, so that sorting by name gives the numeric
// order for up to 1000 channels; the address carries the bare index. Index 7 gives "Channel 007"
// and ".../7.ts". The padding also keeps searches exact: "channel 3" finds 300 to 399 but not
// "Channel 003".
ChannelList numbered(int n, const QString& base = QStringLiteral("http://127.0.0.1:9/"))
{
    ChannelList list;
    for (int i = 0; i < n; ++i)
        list << rec(QStringLiteral("Channel %1").arg(i, 3, 10, QLatin1Char('0')), base + QString::number(i) + ".ts");
    return list;
}

// Reads the addresses from the row widgets, not from the records, so that comparing the result
// with record_urls() shows whether the list on the screen matches the filtered channels.
QStringList row_urls(QListWidget* list)
{
    QStringList urls;
    for (int i = 0; i < list->count(); ++i) {
        // An item without a widget gives null here, and so does a widget of another class. Such an
        // item yields a null string instead of being skipped, so positions stay aligned with the
        // records.
        auto* row = qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(i)));
        urls << (row ? row->url : QString());
    }
    return urls;
}

// The default n of -1 makes mid() take the whole list, and an n beyond the end is cut to it. Tests
// pass 150 or 300 to get the addresses expected after one or two batches.
QStringList record_urls(const ChannelList& list, qsizetype n = -1)
{
    QStringList urls;
    for (const ChannelRecord& r : list.mid(0, n))
        urls << r.url;
    return urls;
}

// Keeps the lines printed per batch and drops everything else the window prints, so tests can
// compare the exact sequence of batches.
QStringList lazy_lines(const StdoutCapture& capture)
{
    QStringList out;
    for (const QString& line : capture.lines())
        if (line.startsWith(QLatin1String("[+] Lazy loaded channels:")))
            out << line;
    return out;
}

// Share of a row's visible pixels in the violet of the selected row's look (its fill and
// frame); other rows show none of it.
double highlight_share(QListWidget* list, QListWidgetItem* item)
{
    // Just the part of the row inside the viewport is grabbed. A row scrolled out of sight gives
    // an empty rectangle and with it a null image, for which the share below is 0.0.
    const QRect area = list->visualItemRect(item).intersected(list->viewport()->rect());
    const QImage image = list->viewport()->grab(area).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. A violet such as (124, 77, 255) counts: blue is above
            // 120, exceeds green by 178 and exceeds red. A dark grey such as (24, 24, 28) already
            // fails the first condition, and white fails the second.
            count += c.blue() > 120 && c.blue() - c.green() > 70 && c.red() < c.blue();
        }
    }
    // The null test also keeps the division from having a zero divisor. The share is taken over
    // the image's own pixels, so it does not depend on the size of the visible part.
    return image.isNull() ? 0.0 : double(count) / (image.width() * image.height());
}

// Saves a picture of the window when V9X_CAPTURE_DIR names a folder.
void capture(QWidget* window, const QString& name)
{
    if (const QString dir = qEnvironmentVariable("V9X_CAPTURE_DIR"); !dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

}  // namespace

// Qt Test runs the private slots in the order declared: initTestCase() once, then init() and
// cleanup() around every test and every data row, with rows coming from the slot of the same name
// ending in _data. Each run therefore starts with a new window and no configuration, while the
// temporary directory, the language and the environment stay for the whole process.
class TestChannelList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void views_and_filters_data();
    void views_and_filters();
    void typed_search_folds_every_script_data();
    void typed_search_folds_every_script();
    void switch_view_moves_active_look();
    void chips_move_checked_state();
    void lazy_load_in_batches();
    void filtering_during_a_batch_shows_new_list();
    void rows_reused_across_filterings();
    void reused_rows_look_like_new_ones();
    void idle_builds_rows_of_next_batch();
    void rows_placed_as_the_style_places_them();
    void rows_carry_status_and_latency();
    void chips_whole_and_names_elided_data();
    void chips_whole_and_names_elided();
    void entries_without_name();

    void bulk_check_first_300_in_current_order();
    void second_bulk_check_stops_first();
    void status_reaches_later_row_only();
    void single_check_marks_row();
    void single_check_after_rebuild_updates_maps_only_data();
    void single_check_after_rebuild_updates_maps_only();
    void single_check_outliving_window();

    void menu_entries_follow_favourite_state();
    void menu_favourite_actions_print_lines();
    void menu_on_empty_area_or_text_row();
    void star_in_favourites_view_rebuilds();
    void favourite_changes_are_reported();
    void adjacent_channel_of_the_list_data();
    void adjacent_channel_of_the_list();
    void copy_puts_address_on_clipboard();
    void selection_without_player();
    void selection_survives_refresh_data();
    void selection_survives_refresh();
    void selection_survives_playlist_reload();

private:
    // Serves as the program directory for the whole run and also holds the playlist that
    // selection_survives_playlist_reload() writes. QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir dir;
    // Owned by hand: init() creates it and cleanup() deletes it. A test that deletes the window
    // itself has to put another one here before it returns.
    V9XIPTVPlayer* window = nullptr;
    // Brings in a fixture without any loading; it does not filter by itself, so tests follow it
    // with filter_channels(), switch_view() or a change of sorting.
    void set_channels(const ChannelList& list);
};

void TestChannelList::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip all the tests, so nothing runs without a
    // directory of its own.
    QVERIFY(dir.isValid());
    // No playback in this process, whoever asks for libmpv.
    qputenv("V9X_LIBMPV", QByteArray("/nonexistent/libmpv.so"));
    // The program directory, the language and the logo manager are set up here because init()
    // builds the first window right afterwards.
    app::set_program_dir(dir.path());
    // The language is fixed because selection_without_player() compares the header with a literal
    // Vietnamese title. Most other texts are compared through _t() and would follow any language.
    i18n::CURRENT_LANG = QStringLiteral("vi");
    browser::init_logo_manager();
}

// Gives every test the same start: no configuration, no loading under way, no search pending and a
// window that is really on the screen.
void TestChannelList::init()
{
    // Favourites and history are kept in the configuration, so without this they would pile up
    // from test to test. views_and_filters() alone adds two favourites and two history entries per
    // data row.
    QFile::remove(config_manager::config_path());
    window = new V9XIPTVPlayer;
    // The fixtures below replace whatever the start-up load would bring.
    window->_stop_playlist_worker_and_wait();
    // A timeout still pending from construction could otherwise filter the list in the middle of a
    // test and disturb its counts.
    window->channel_browser()->search_timer()->stop();
    window->show();
    // Scroll ranges, row visibility and grabbed pictures are checked later, and these need a
    // window that has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Expects a window to exist. The pointer is cleared after the deletion so that no stale address
// remains between two tests.
void TestChannelList::cleanup()
{
    window->close();
    delete window;
    window = nullptr;
}

// Hands the records to the browser and rebuilds the category selector from their groups: the entry
// for all categories first, then the distinct groups in sorted order. The set removes duplicates,
// and records without a group are listed under "Default".
void TestChannelList::set_channels(const ChannelList& list)
{
    window->channel_browser()->set_channels(list);
    QSet<QString> groups;
    for (const ChannelRecord& r : list)
        groups.insert(r.group.isEmpty() ? QStringLiteral("Default") : r.group);
    QStringList sorted(groups.begin(), groups.end());
    sorted.sort();
    // Clearing and refilling a combo box changes its current index several times. With signals
    // blocked none of these steps can start a filtering, and the first entry, all categories, ends
    // up current.
    const QSignalBlocker block(window->channel_browser()->category_selector());
    window->channel_browser()->category_selector()->clear();
    window->channel_browser()->category_selector()->addItem(_t("all_categories"));
    window->channel_browser()->category_selector()->addItems(sorted);
}

// Each row gives a view, the settings of the search field, category, chip and sorting, and the
// names expected in exactly that order. Sort index 0 keeps the source order, 1 sorts by name and 2
// by latency.
void TestChannelList::views_and_filters_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("sort");
    QTest::addColumn<QStringList>("names");

    // Stands for the entry of all categories. Its text depends on the language, so the test
    // replaces the mark with _t("all_categories") when it sets the selector.
    const QString all = "*";
    QTest::newRow("live all") << "live" << "" << all << "all" << 0
                              << QStringList{QString::fromUtf8("Thời Sự HD"), "VTV1 FHD", "Cinema UHD", "Kids 720", "Music"};
    QTest::newRow("live group") << "live" << "" << "News" << "all" << 0
                                << QStringList{QString::fromUtf8("Thời Sự HD"), "VTV1 FHD"};
    // The chip is wider than its name: FHD, UHD and 720 pass as well, and only "Music", with no
    // resolution in its name, is left out.
    QTest::newRow("hd chip keeps fhd and uhd") << "live" << "" << all << "hd" << 0
                                               << QStringList{QString::fromUtf8("Thời Sự HD"), "VTV1 FHD", "Cinema UHD", "Kids 720"};
    QTest::newRow("search without diacritics") << "live" << "thoi" << all << "all" << 0
                                               << QStringList{QString::fromUtf8("Thời Sự HD")};
    QTest::newRow("search with diacritics, upper") << "live" << QString::fromUtf8("THỜI SỰ") << all << "all" << 0
                                                   << QStringList{QString::fromUtf8("Thời Sự HD")};
    // A query of nothing but blanks behaves like no query, while the group still applies: the two
    // channels of "News" remain.
    QTest::newRow("blanks only") << "live" << "   " << "News" << "all" << 0
                                 << QStringList{QString::fromUtf8("Thời Sự HD"), "VTV1 FHD"};
    QTest::newRow("name sort") << "live" << "" << all << "all" << 1
                               << QStringList{"Cinema UHD", "Kids 720", "Music", QString::fromUtf8("Thời Sự HD"), "VTV1 FHD"};
    // Reachable by latency, then unreachable, then the unchecked ones by name.
    QTest::newRow("latency sort") << "live" << "" << all << "all" << 2
                                  << QStringList{"Music", "VTV1 FHD", QString::fromUtf8("Thời Sự HD"), "Cinema UHD", "Kids 720"};
    // The group "News" is selected, but neither favourite is dropped, as the category has a
    // meaning in the live view alone. The order is the one in which the favourites were added.
    QTest::newRow("favourites ignore group") << "favorites" << "" << "News" << "all" << 0
                                             << QStringList{"Fav Music", "Fav Kids 720"};
    // The chip works on the name stored with the favourite, so "Fav Kids 720" passes and "Fav
    // Music" does not.
    QTest::newRow("favourites chip") << "favorites" << "" << all << "hd" << 0 << QStringList{"Fav Kids 720"};
    QTest::newRow("history search") << "history" << QString::fromUtf8("đà") << all << "all" << 0
                                    << QStringList{QString::fromUtf8("Đà Nẵng")};
}

// Applies one combination of settings and checks two things: the filtered records in order, and
// the rows built from them.
void TestChannelList::views_and_filters()
{
    QFETCH(QString, view);
    QFETCH(QString, query);
    QFETCH(QString, group);
    QFETCH(QString, chip);
    QFETCH(int, sort);
    QFETCH(QStringList, names);

    // Five channels in a source order that differs from the name order, so that the sorting rows
    // of the table have something to change. "Music" has no group.
    set_channels({rec(QString::fromUtf8("Thời Sự HD"), "u1", "News"), rec("VTV1 FHD", "u2", "News"),
                  rec("Cinema UHD", "u3", "Movies"), rec("Kids 720", "u4", "Kids"), rec("Music", "u5")});
    // u1 is unreachable yet has the smallest time, 50. In the latency order it must still come
    // after u5 with 90 and u2 with 300; u3 and u4 have no result and follow by name.
    window->channel_browser()->set_check_results({{"u1", false}, {"u2", true}, {"u5", true}}, {{"u1", 50}, {"u2", 300}, {"u5", 90}});
    config_manager::add_favorite("Fav Music", "u5");
    config_manager::add_favorite("Fav Kids 720", "u4");
    config_manager::add_history(QString::fromUtf8("Đà Nẵng"), "h1");
    config_manager::add_history("Other", "h2");

    {
        // All three settings are made silently, so the view and chip calls below are what applies
        // them, together, instead of one filtering per change.
        const QSignalBlocker b1(window->channel_browser()->search_bar()), b2(window->channel_browser()->category_selector()), b3(window->channel_browser()->sort_selector());
        window->channel_browser()->search_bar()->setText(query);
        window->channel_browser()->category_selector()->setCurrentText(group == "*" ? _t("all_categories") : group);
        window->channel_browser()->sort_selector()->setCurrentIndex(sort);
    }
    // The view is switched before the chip is set, so the checks below see the result of both.
    window->switch_view(view);
    window->set_resolution_filter(chip);

    QStringList got;
    for (const ChannelRecord& r : window->channel_browser()->filtered_channels())
        got << r.name;
    QCOMPARE(got, names);
    // Five channels fit in one batch, so every filtered record must have its row and the two lists
    // can be compared whole.
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels()));
}

// Each row gives the text typed and the single name it must find among six channels of different
// languages.
void TestChannelList::typed_search_folds_every_script_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("turkish") << "turkiye" << QStringList{QString::fromUtf8("TÜRKIYE 1")};
    QTest::newRow("french") << "francais" << QStringList{QString::fromUtf8("Français 24")};
    QTest::newRow("typed with marks") << QString::fromUtf8("FRANÇAIS") << QStringList{QString::fromUtf8("Français 24")};
    QTest::newRow("vietnamese") << "thoi su" << QStringList{QString::fromUtf8("Thời Sự")};
    // Đ has no decomposition in Unicode, so removing combining marks is not enough to make it a d;
    // the folding has to map the letter itself.
    QTest::newRow("vietnamese d") << "da nang" << QStringList{QString::fromUtf8("Đà Nẵng")};
    // The word needs both kinds of folding: Ó and Ź decompose into a letter and a mark, while Ł
    // does not and needs a mapping of its own.
    QTest::newRow("polish") << "lodz" << QStringList{QString::fromUtf8("ŁÓDŹ TV")};
    // Here the name spells é as a plain e followed by U+0301, two code points instead of one. It
    // must be found just like the precomposed letter in "Français".
    QTest::newRow("combining marks in the name") << "cafe" << QStringList{QString::fromUtf8("Cafe\u0301 Noir")};
}

// Typed into the search field as a user types: every script's diacritics fold.
void TestChannelList::typed_search_folds_every_script()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, names);
    set_channels({rec(QString::fromUtf8("TÜRKIYE 1"), "u1"), rec(QString::fromUtf8("Français 24"), "u2"),
                  rec(QString::fromUtf8("Thời Sự"), "u3"), rec(QString::fromUtf8("Đà Nẵng"), "u4"),
                  rec(QString::fromUtf8("ŁÓDŹ TV"), "u5"), rec(QString::fromUtf8("Cafe\u0301 Noir"), "u6")});
    // The field's signals are left on here, unlike in most tests, because the way from typing to
    // filtering is the thing under test.
    QLineEdit* search = window->channel_browser()->search_bar();
    search->clear();
    search->setFocus();
    QTest::keyClicks(search, typed);
    // Confirms that the simulated keys produced the very text, accented letters included, before
    // the search result is judged.
    QCOMPARE(search->text(), typed);
    // Filtering follows the typing with a delay, so the size is polled for up to 5 seconds. The
    // size alone could match by chance, which is why the names are compared afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->filtered_channels().size(), names.size(), 5000);
    QStringList got;
    for (const ChannelRecord& r : window->channel_browser()->filtered_channels())
        got << r.name;
    QCOMPARE(got, names);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels()));
    search->clear();
}

// The active look hangs on the object name: the button of the current view is "SidebarBtnActive"
// and the others are "SidebarBtn". Each switch must also change the title, the category selector
// and the records shown.
void TestChannelList::switch_view_moves_active_look()
{
    set_channels({rec("A", "u1", "G")});
    // The favourite's address is not among the channels, which shows that the favourites view
    // takes its records from the configuration and not from the loaded list.
    config_manager::add_favorite("F", "f1");
    window->switch_view("favorites");
    QCOMPARE(window->channel_browser()->current_view(), QString("favorites"));
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Favourites)->objectName(), QString("SidebarBtnActive"));
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live)->objectName(), QString("SidebarBtn"));
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::History)->objectName(), QString("SidebarBtn"));
    QCOMPARE(window->channel_browser()->view_title()->text(), _t("favorites_title"));
    // isHidden() asks whether the widget itself was hidden, whatever the state of its parents. The
    // category selector belongs to the live view and has to come back when that view returns.
    QVERIFY(window->channel_browser()->category_selector()->isHidden());
    QCOMPARE(record_urls(window->channel_browser()->filtered_channels()), QStringList{"f1"});

    window->switch_view("history");
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::History)->objectName(), QString("SidebarBtnActive"));
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Favourites)->objectName(), QString("SidebarBtn"));
    QCOMPARE(window->channel_browser()->view_title()->text(), _t("recent_title"));
    // Nothing was played and init() removed the configuration, so the history is empty. The row of
    // the favourites view must be gone as well.
    QVERIFY(window->channel_browser()->filtered_channels().isEmpty());
    QCOMPARE(window->channel_browser()->channel_list()->count(), 0);

    window->switch_view("live");
    QCOMPARE(window->sidebar_button(V9XIPTVPlayer::SidebarButton::Live)->objectName(), QString("SidebarBtnActive"));
    QVERIFY(!window->channel_browser()->category_selector()->isHidden());
    QCOMPARE(window->channel_browser()->view_title()->text(), _t("live_tv_title"));
    QCOMPARE(record_urls(window->channel_browser()->filtered_channels()), QStringList{"u1"});
}

// The checked state and the object name must move together, and exactly one chip may have them,
// whether the filter is set by a call or by a click.
void TestChannelList::chips_move_checked_state()
{
    window->set_resolution_filter("fhd");
    QCOMPARE(window->channel_browser()->active_res_filter(), QString("fhd"));
    // Walks over all chips, not just the active one, so a chip left checked from before would be
    // noticed.
    for (auto it = window->channel_browser()->resolution_chips().cbegin(); it != window->channel_browser()->resolution_chips().cend(); ++it) {
        QCOMPARE(it.value()->isChecked(), it.key() == "fhd");
        QCOMPARE(it.value()->objectName(), QString(it.key() == "fhd" ? "FilterChipActive" : "FilterChip"));
    }
    // A chip click goes through the same operation.
    QTest::mouseClick(window->channel_browser()->resolution_chips().value("all"), Qt::LeftButton);
    QCOMPARE(window->channel_browser()->active_res_filter(), QString("all"));
    QCOMPARE(window->channel_browser()->resolution_chips().value("all")->objectName(), QString("FilterChipActive"));
    QCOMPARE(window->channel_browser()->resolution_chips().value("fhd")->objectName(), QString("FilterChip"));
}

// With 400 channels the rows come in batches of 150, 150 and 100. A batch is added when the scroll
// bar passes a threshold near its end, not by time.
void TestChannelList::lazy_load_in_batches()
{
    set_channels(numbered(400));
    // Started before the filtering so that the line of the first batch is captured too.
    StdoutCapture capture;
    window->filter_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 150);
    QCOMPARE(window->channel_browser()->loaded_item_count(), 150);
    QCOMPARE(lazy_lines(capture), QStringList{"[+] Lazy loaded channels: 0 to 150 of 400"});
    // The height is fixed at 58 for each row; a hint of width 0 leaves the width to the list.
    QCOMPARE(window->channel_browser()->channel_list()->item(0)->sizeHint(), QSize(0, 58));

    QScrollBar* bar = window->channel_browser()->channel_list()->verticalScrollBar();
    // The range of the scroll bar follows the layout, which may run later than the adding of the
    // rows, hence the polling.
    QTRY_VERIFY(bar->maximum() > 0);
    // Below 85 % of the range nothing is added.
    bar->setValue(int(bar->maximum() * 0.8));
    QCOMPARE(window->channel_browser()->channel_list()->count(), 150);
    // Setting the value emits the signal within the call, so the second batch is already in place
    // when the next line counts it.
    bar->setValue(bar->maximum());
    QCOMPARE(window->channel_browser()->channel_list()->count(), 300);
    // The range has to grow before the next scroll. While the bar still stands at its maximum,
    // setting the maximum again changes no value, emits nothing and would load nothing.
    QTRY_VERIFY(bar->maximum() > bar->value());
    bar->setValue(bar->maximum());
    QCOMPARE(window->channel_browser()->channel_list()->count(), 400);
    QTRY_VERIFY(bar->maximum() > bar->value());
    bar->setValue(bar->maximum());
    // All 400 rows exist by now, so one more request must neither add a row nor print a line; the
    // three captured lines below confirm it.
    window->load_more_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 400);
    QCOMPARE(lazy_lines(capture), (QStringList{"[+] Lazy loaded channels: 0 to 150 of 400",
                                               "[+] Lazy loaded channels: 150 to 300 of 400",
                                               "[+] Lazy loaded channels: 300 to 400 of 400"}));
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels()));
    // A batch switches off updates and signals while it works. A flag left behind would freeze the
    // list or stop further loading.
    QVERIFY(!window->channel_browser()->is_loading_more());
    QVERIFY(window->channel_browser()->channel_list()->updatesEnabled());
    QVERIFY(!window->channel_browser()->channel_list()->signalsBlocked());
}

// A filtering releases the rows it replaces; the next batches fill them again instead of
// building new ones, up to the pool's capacity, and show exactly the new records.
void TestChannelList::rows_reused_across_filterings()
{
    // Every third channel gets a name with two badges, so reused rows have to change their number
    // of badges in both directions.
    ChannelList list = numbered(400);
    for (int i = 0; i < 400; i += 3)
        list[i].name += " FHD 50FPS";
    set_channels(list);
    // Results are given to channels 001 and 002 alone. Their rows are reused for other channels
    // later, which would show a status or time left behind.
    window->channel_browser()->set_check_results({{list[1].url, true}, {list[2].url, false}}, {{list[1].url, 80}});
    // Three batches are needed to bring all 400 rows into the list: 150, 300, 400.
    window->filter_channels();
    window->load_more_channels();
    window->load_more_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 400);
    QWidget* viewport = window->channel_browser()->channel_list()->viewport();
    // Counts the rows that exist, not those shown: rows kept for reuse stay hidden children of the
    // viewport, so list rows and spare rows are both included.
    auto rows_in_viewport = [viewport] {
        return viewport->findChildren<ChannelItemWidget*>(Qt::FindDirectChildrenOnly).size();
    };
    QCOMPARE(rows_in_viewport(), 400);

    // Names in the reverse order: every row shows another channel than before.
    window->channel_browser()->sort_selector()->setCurrentIndex(1);
    {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->setText("channel 3");
    }
    window->filter_channels();
    // "channel 3" matches the numbers 300 to 399, thanks to the padding to three digits.
    QCOMPARE(window->channel_browser()->filtered_channels().size(), 100);
    QCOMPARE(window->channel_browser()->channel_list()->count(), 100);
    // Rows beyond the capacity are released with a deferred deletion, which waits for the event
    // loop. Sending those events now makes the count below exact.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // 150 kept, 250 deleted; 100 of the kept ones are in the list again.
    QCOMPARE(rows_in_viewport(), 150);
    // 150 rows were kept and 100 of them are in use again, which leaves 50. Every filtered channel
    // already has its row, so there is no next batch to prepare.
    QCOMPARE(window->channel_browser()->row_pool()->size(), 50);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels()));
    // Checks each reused row against its new record: name, badges, visibility, entry in the
    // address map and status.
    for (int i = 0; i < window->channel_browser()->channel_list()->count(); ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(i)));
        const ChannelRecord& r = window->channel_browser()->filtered_channels()[i];
        QCOMPARE(row->name(), r.name);
        QVERIFY(row->isVisible());
        // Names ending in "50FPS" also contain "FHD" and so have two badges; the others must have
        // none, even if the row had some before.
        QCOMPARE(row->badges().size(), r.name.endsWith("50FPS") ? 2 : 0);
        QCOMPARE(window->channel_browser()->visible_widgets().value(r.url).data(), row);
        // No channel from 300 to 399 was checked. Any status or time here would come from the
        // channel the row showed earlier.
        QCOMPARE(row->status(), QString("untested"));
        QVERIFY(!row->latency_shown());
    }
    // Kept rows that are not in the list stay hidden.
    int hidden = 0;
    for (ChannelItemWidget* row : viewport->findChildren<ChannelItemWidget*>(Qt::FindDirectChildrenOnly))
        hidden += row->isHidden() ? 1 : 0;
    QCOMPARE(hidden, 50);

    // Back to all channels: the 50 kept rows and the 100 released now fill the batch.
    {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->clear();
    }
    // The signals of the sort selector are on, so this change filters by itself; the call that
    // follows filters once more, and the counts must hold after both.
    window->channel_browser()->sort_selector()->setCurrentIndex(0);
    window->filter_channels();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window->channel_browser()->channel_list()->count(), 150);
    QCOMPARE(rows_in_viewport(), 150);
    // The 50 spare rows and the 100 just released make exactly one batch, so nothing is built and
    // nothing is left over. This is checked before the event loop can idle, as the rows of the
    // next batch would then be built into the pool.
    QCOMPARE(window->channel_browser()->row_pool()->size(), 0);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels(), 150));
    // Rows 1 and 2 show channels 001 and 002 again. Their results come from the stored maps, so
    // they survive the rows that showed them first.
    auto* online = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(1)));
    QCOMPARE(online->status(), QString("online"));
    QCOMPARE(online->latency_text(), QString("80ms"));
    auto* offline = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(2)));
    QCOMPARE(offline->status(), QString("offline"));
}

// A row filled again for another channel must look exactly like one built for it: no
// badge, star, status colour or elided name left over from the channel it showed before.
// The batch also shows its rows while the list's viewport is hidden (to spare the X
// server a question per row): the list must come back whole, with the focus where it was.
void TestChannelList::reused_rows_look_like_new_ones()
{
    // "Rich" rows carry badges, latency chips, status colours, stars and elided names;
    // "plain" rows carry none. Rows go from one kind to the other and back.
    ChannelList list;
    QStringList favourites;
    QHash<QString, bool> alive;
    QHash<QString, int> latency;
    // The 150 rich channels fill exactly one batch, as do the 150 plain ones. The different
    // divisors mix the features, so that many rows carry several at once and others none.
    for (int i = 0; i < 150; ++i) {
        ChannelRecord r = rec(QStringLiteral("Rich %1").arg(i, 3, 10, QLatin1Char('0')),
                              QStringLiteral("http://127.0.0.1:9/rich/%1.ts").arg(i));
        if (i % 4 == 0)
            r.name += QStringLiteral(" FHD 50FPS");
        if (i % 5 == 1)
            r.name += QString::fromUtf8(" Kênh Thể Thao Và Giải Trí Tổng Hợp Rất Dài");
        // The name may have grown since rec() computed search_name, so the folded form is made
        // again.
        r.search_name = browser::clean_search_string(r.name);
        // One channel in three has a result. Index 6 is online with 40 + 6 * 9 = 94 ms, index 3 is
        // offline without a time, and index 4 is unchecked.
        if (i % 3 == 0) {
            alive.insert(r.url, i % 2 == 0);
            if (i % 2 == 0)
                latency.insert(r.url, 40 + i * 9);
        }
        if (i % 7 == 0)
            favourites << r.url;
        list << r;
    }
    // These are renamed from "Channel" to "Plain", so that the searches "rich" and "plain" split
    // the list into two halves without overlap.
    list << numbered(150, QStringLiteral("http://127.0.0.1:9/plain/"));
    for (qsizetype i = 150; i < list.size(); ++i) {
        list[i].name.replace(QLatin1String("Channel"), QLatin1String("Plain"));
        list[i].search_name = browser::clean_search_string(list[i].name);
    }
    set_channels(list);
    window->channel_browser()->set_check_results(alive, latency);
    for (const QString& url : favourites)
        config_manager::add_favorite(QStringLiteral("Favourite"), url);
    // A fixed size keeps the pictures comparable pixel by pixel.
    window->resize(1400, 800);
    QListWidget* view = window->channel_browser()->channel_list();
    view->setFocus();
    // The focus must really be in the list first, otherwise the later check could not tell whether
    // the batches took it away.
    QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 5000);

    // Pending layout and other posted events are handled before the grab, so the picture shows the
    // finished rows.
    auto capture = [&] {
        QCoreApplication::sendPostedEvents();
        return view->viewport()->grab().toImage();
    };
    // Filters for one half of the list. The count of 150 confirms that every channel of that half
    // has its row, and the deferred deletions are carried out so that no old row lingers.
    auto show = [&](const QString& search) {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->setText(search);
        window->filter_channels();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(view->count(), 150);
    };

    // With the pool emptied, the first showing uses newly built rows. Its picture is the reference
    // for the reused ones.
    window->channel_browser()->row_pool()->clear();
    show(QStringLiteral("rich"));
    QVERIFY(view->viewport()->isVisible());
    const QImage fresh = capture();
    // The rich rows are filled for plain channels and then for rich ones again. Each showing takes
    // all 150 rows released by the one before, so the pool ends empty.
    show(QStringLiteral("plain"));
    show(QStringLiteral("rich"));
    QCOMPARE(window->channel_browser()->row_pool()->size(), 0);

    QVERIFY(view->viewport()->isVisible());
    QVERIFY(view->hasFocus());
    QImage reused;
    // The comparison is repeated for a while because painting may settle a little later; the test
    // passes once the two pictures are equal in every pixel.
    QTRY_VERIFY_WITH_TIMEOUT((reused = capture()) == fresh, 5000);
    if (reused != fresh) {
        fresh.save(QDir::temp().filePath("v9x-rows-fresh.png"));
        reused.save(QDir::temp().filePath("v9x-rows-reused.png"));
    }
}

// Once a batch is in place and the window idles, the rows of the next batch are built
// ahead and kept; scrolling on then fills them. Nothing is downloaded for them meanwhile.
void TestChannelList::idle_builds_rows_of_next_batch()
{
    TestHttpServer server;
    ChannelList list = numbered(400);
    // The index is part of the logo's address, so a request tells which channel it was made for.
    for (int i = 0; i < 400; ++i)
        list[i].logo = server.url(QStringLiteral("/logo/%1.png").arg(i));
    set_channels(list);
    window->filter_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 150);
    // Polling runs the event loop, which gives the window the idle time in which it builds the
    // next 150 rows.
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->row_pool()->size(), 150, 30000);
    QWidget* viewport = window->channel_browser()->channel_list()->viewport();
    // 150 rows in the list and 150 hidden ones waiting.
    QCOMPARE(viewport->findChildren<ChannelItemWidget*>(Qt::FindDirectChildrenOnly).size(), 300);
    // Logos were asked for the rows shown only.
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 150, 30000);
    // Takes the index out of the path: "/logo/123.png" without its first 6 characters is
    // "123.png", and without the last 4 it is "123". An index of 150 or more would mean that a
    // prepared row asked for its logo too early.
    for (const auto& request : server.requests())
        QVERIFY2(QByteArray(request.path).mid(6).chopped(4).toInt() < 150, request.path.constData());

    // The second batch fills the waiting rows: the list grows to 300 while the number of row
    // widgets stays at 300.
    window->load_more_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 300);
    QCOMPARE(viewport->findChildren<ChannelItemWidget*>(Qt::FindDirectChildrenOnly).size(), 300);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels(), 300));
    for (int i = 150; i < 300; ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(i)));
        QCOMPARE(row->name(), window->channel_browser()->filtered_channels()[i].name);
        // A prepared row gets its channel, and with it the logo to wait for, at the moment it
        // enters the list.
        QCOMPARE(row->awaited_logo(), window->channel_browser()->filtered_channels()[i].logo);
        QVERIFY(row->isVisible());
    }
    // The last 100 records are prepared in turn; no more than they need.
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->row_pool()->size(), 100, 30000);
    // The 100 channels left need 100 rows. The extra wait gives the preparation time to go further
    // if it did not stop there.
    QTest::qWait(50);
    QCOMPARE(window->channel_browser()->row_pool()->size(), 100);
}

// The list places its rows without asking the style for each; they must land exactly
// where the standard delegate puts them, at every list width and scroll position.
void TestChannelList::rows_placed_as_the_style_places_them()
{
    // 200 channels take two batches, so the rows of both the first and a later batch are compared.
    set_channels(numbered(200));
    window->filter_channels();
    window->load_more_channels();
    QListWidget* list = window->channel_browser()->channel_list();
    // Handles posted events and forces a layout before reading, so the rectangles belong to the
    // delegate and width set last.
    auto geometries = [list] {
        QCoreApplication::sendPostedEvents();
        list->doItemsLayout();
        QList<QRect> out;
        for (int i = 0; i < list->count(); ++i)
            out << list->itemWidget(list->item(i))->geometry();
        return out;
    };
    // The view does not take ownership of a delegate, so this local one has to be replaced in the
    // list before the test ends.
    QStyledItemDelegate plain;
    for (int width : {420, 300, 640}) {
        window->panel_splitter()->setSizes({width, 1000});
        // 777 is not a multiple of the row height (13 * 58 = 754, 23 over), so the top row is cut
        // when the list is scrolled there.
        for (int scroll : {0, 777}) {
            list->verticalScrollBar()->setValue(scroll);
            const QList<QRect> ours = geometries();
            list->setItemDelegate(&plain);
            const QList<QRect> standard = geometries();
            // The pool is the list's own delegate. It is put back before the comparison, because a
            // failing QCOMPARE leaves the test at once.
            list->setItemDelegate(window->channel_browser()->row_pool());
            QCOMPARE(ours, standard);
            // Two layouts that both put every row in the same place would compare equal, so this
            // makes sure the rows were really spread out.
            QVERIFY(ours[0] != ours[1]);
        }
    }
}

void TestChannelList::filtering_during_a_batch_shows_new_list()
{
    // The two matches lie at 390 and 395, far beyond the first batch, so their rows can come from
    // the new filtering alone. search_name is set along with name because the search has to find
    // them.
    ChannelList list = numbered(400);
    list[390].name = "Zebra One";
    list[390].search_name = "zebra one";
    list[395].name = "Zebra Two";
    list[395].search_name = "zebra two";
    set_channels(list);

    StdoutCapture capture;
    // Delivered by the event processing after the 30th row of the first batch.
    QMetaObject::invokeMethod(window, [this] {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->setText("zebra");
        window->filter_channels();
    }, Qt::QueuedConnection);
    // Starts the batch for all 400 channels. The queued call above runs while this one is still
    // adding rows, so the inner filtering replaces the list and the outer batch has to give up
    // without touching it.
    window->filter_channels();

    QCOMPARE(window->channel_browser()->filtered_channels().size(), 2);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels()));
    // The counters, the flags and the address map must describe the inner filtering. Rows that the
    // outer batch added later would show up here or in the row addresses above.
    QCOMPARE(window->channel_browser()->loaded_item_count(), 2);
    QVERIFY(!window->channel_browser()->is_loading_more());
    QVERIFY(!window->channel_browser()->channel_list()->signalsBlocked());
    QVERIFY(window->channel_browser()->channel_list()->updatesEnabled());
    QCOMPARE(window->channel_browser()->visible_widgets().size(), 2);
    // The abandoned batch prints nothing; the one line belongs to the inner filtering.
    QCOMPARE(lazy_lines(capture), QStringList{"[+] Lazy loaded channels: 0 to 2 of 2"});

    // The list goes on working normally.
    {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->clear();
    }
    window->filter_channels();
    QCOMPARE(window->channel_browser()->channel_list()->count(), 150);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), record_urls(window->channel_browser()->filtered_channels(), 150));
}

// Rows get their status, time and star when they are filled, from results and favourites that
// existed before the filtering.
void TestChannelList::rows_carry_status_and_latency()
{
    set_channels({rec("Up", "u1"), rec("Down", "u2"), rec("New", "u3")});
    // Stored under a name that no channel has, so the star can be found by the address alone.
    config_manager::add_favorite("Stored under another name", "u3");
    // A time of -1 goes with the unreachable channel; its row must show no time at all.
    window->channel_browser()->set_check_results({{"u1", true}, {"u2", false}}, {{"u1", 420}, {"u2", -1}});
    window->filter_channels();
    auto row = [this](int i) { return qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(i))); };
    QCOMPARE(row(0)->status(), QString("online"));
    QCOMPARE(row(0)->latency_text(), QString("420ms"));
    // 420 ms falls into the slowest class used here, "high".
    QCOMPARE(row(0)->speed(), QString("high"));
    QCOMPARE(row(1)->status(), QString("offline"));
    QVERIFY(!row(1)->latency_shown());
    QCOMPARE(row(2)->status(), QString("untested"));
    // The favourite test of each row follows the configuration.
    QVERIFY(!row(0)->is_fav);
    QVERIFY(row(2)->is_fav);
    QCOMPARE(row(2)->btn_fav->text(), QString::fromUtf8("★"));
}

// Two window sizes, one of them with and without the guide panel, so that the names have different
// widths to fit into.
void TestChannelList::chips_whole_and_names_elided_data()
{
    QTest::addColumn<QSize>("window_size");
    QTest::addColumn<bool>("guide_open");
    QTest::newRow("1400x800, guide open") << QSize(1400, 800) << true;
    QTest::newRow("1400x800") << QSize(1400, 800) << false;
    QTest::newRow("1920x1080, guide open") << QSize(1920, 1080) << true;
}

// Badges and latency chips show whole however long the name or the programme title is;
// the name gives way, ends with an ellipsis and is whole in its tooltip.
void TestChannelList::chips_whole_and_names_elided()
{
    QFETCH(QSize, window_size);
    QFETCH(bool, guide_open);
    const QString long_name = QString::fromUtf8("VTV3 FHD Giải Trí Tổng Hợp Và Phim Truyện Việt Nam Cuối Tuần 60FPS");
    // The names cover a long text with two badges, a frame rate written with a blank, a short
    // name, and one with markup characters that must reach name and tooltip unchanged.
    set_channels({rec(long_name, "u1"), rec("UHD 50 FPS", "u2"), rec(QString::fromUtf8("Thể Thao HD"), "u3"),
                  rec("<b>Movies</b> & More 4K 60FPS", "u4")});
    // Reachable channels: only those show their time.
    window->channel_browser()->set_check_results({{"u1", true}, {"u2", true}, {"u3", true}, {"u4", true}},
                                                 {{"u1", 12}, {"u2", 1234}, {"u3", 160}, {"u4", 99}});
    window->resize(window_size);
    if (guide_open)
        window->toggle_epg_panel();
    window->filter_channels();
    QListWidget* list = window->channel_browser()->channel_list();
    QCOMPARE(list->count(), 4);
    // Waits until the list has a usable width; before the layout is done the rectangles would mean
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->width() > 100, 5000);
    QCoreApplication::sendPostedEvents();
    // One picture serves for all rows. Widget positions are used as pixel positions in it, which
    // needs a device pixel ratio of 1.
    const QImage shot = list->viewport()->grab().toImage();

    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(i)));
        QVERIFY(row);
        const ChannelRecord& record = window->channel_browser()->filtered_channels().at(i);
        const QList<QRect> chips = row->chip_rects();
        // One chip for the latency and one for each badge. All four channels are reachable, so
        // each has a latency chip.
        QCOMPARE(chips.size(), 1 + row->badges().size());
        // Repeats the font the chips are drawn with, 9 pixels and bold, in order to measure the
        // width each text needs.
        QFont chip_font = row->font();
        chip_font.setPixelSize(9);
        chip_font.setBold(true);
        // The texts are listed in the order of chip_rects(): the latency first, then the badges.
        QStringList chip_texts{row->latency_text()};
        for (const browser::Badge& badge : row->badges())
            chip_texts.append(badge.text);
        for (qsizetype c = 0; c < chips.size(); ++c) {
            const QRect& chip = chips.at(c);
            const QString& text = chip_texts.at(c);
            // Whole: as wide as its text and padding ask, and inside the row's area
            // before the star.
            QVERIFY2(chip.width() >= QFontMetrics(chip_font).horizontalAdvance(text) + 10, qPrintable(text));
            QVERIFY(chip.right() < row->btn_fav->geometry().left());
            QVERIFY(chip.left() > row->name_rect().left());
            // As drawn: the chip's left and right padding columns hold only its own
            // background, no stroke of a text cut at the edge.
            const QRect on_list(row->mapTo(list->viewport(), chip.topLeft()), chip.size());
            // Looks at the columns 2 pixels inside each edge. Text that did not fit would run into
            // the padding and bring more colours there.
            for (int x : {on_list.left() + 2, on_list.right() - 2}) {
                QSet<QRgb> column;
                // Three pixels at the top and bottom are left out, where the chip's outline would
                // add colours of its own.
                for (int y = on_list.top() + 3; y <= on_list.bottom() - 3; ++y)
                    column.insert(shot.pixel(x, y));
                QVERIFY2(column.size() <= 2, qPrintable(text));
            }
        }
        // The name never overlaps the chips; a name that does not fit ends with "…".
        QVERIFY(row->name_rect().right() < chips.first().left());
        QCOMPARE(row->name(), record.name);
        QCOMPARE(row->tool_tip_at(row->name_rect().center()), record.name);
    }
    auto* first = qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(0)));
    // The long name must be cut in every layout of the table. Without the ellipsis, what remains
    // has to be the beginning of the full name, checked below.
    QVERIFY(first->shown_name().endsWith(QChar(0x2026)));
    QVERIFY(long_name.startsWith(first->shown_name().chopped(1)));
    QCOMPARE(first->tool_tip_at(first->name_rect().center()), long_name);
}

void TestChannelList::entries_without_name()
{
    AppConfig cfg = config_manager::load_config();
    // Covers incomplete history: an entry without a name, one with an empty name and no address, a
    // bare number, and a name made of symbols alone. Three of the four give a row.
    cfg["history"] = AppConfig::parse(R"([{"url": "http://127.0.0.1:9/a"}, {"name": ""}, 42,
                                          {"name": "🎬🎬🎬", "url": "http://127.0.0.1:9/b"}])");
    config_manager::save_config(cfg);
    window->switch_view("history");
    QCOMPARE(window->channel_browser()->channel_list()->count(), 3);
    auto* first = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)));
    // A row without a name has no first letter to show, so a question mark takes its place.
    QCOMPARE(first->logo_letter(), QString("?"));
    {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->setText(QString::fromUtf8("🎬"));
    }
    window->filter_channels();
    // A name without letters must stay searchable: the symbol in the query finds it, and nothing
    // else.
    QCOMPARE(record_urls(window->channel_browser()->filtered_channels()), QStringList{"http://127.0.0.1:9/b"});
    window->on_channel_selected(window->channel_browser()->channel_list()->item(0));
    QVERIFY(window->header_title()->text().endsWith(QString::fromUtf8("🎬🎬🎬")));
}

void TestChannelList::bulk_check_first_300_in_current_order()
{
    TestHttpServer server;
    server.route("/*", TestResponse{});
    // Source order differs from the name order, which is the current one.
    ChannelList list;
    // Index 0 is "Channel 499" at /0.ts and index 499 is "Channel 000". In name order the first
    // 300 channels are therefore those at /499.ts down to /200.ts, which a check in source order
    // would miss in part.
    for (int i = 0; i < 500; ++i)
        list << rec(QStringLiteral("Channel %1").arg(499 - i, 3, 10, QLatin1Char('0')), server.url(QStringLiteral("/%1.ts").arg(i)));
    set_channels(list);
    // Changing the sort order filters the list by itself, as the next line confirms without any
    // call to filter_channels().
    window->channel_browser()->sort_selector()->setCurrentIndex(1);
    QCOMPARE(window->channel_browser()->filtered_channels().size(), 500);

    QTest::mouseClick(window->channel_browser()->check_button(), Qt::LeftButton);
    QVERIFY(window->channel_browser()->checker());
    // The check is limited to 300 channels although 500 are listed and 150 have a row.
    QCOMPARE(window->channel_browser()->checker()->channels.size(), 300);
    // wait() covers the checker's thread alone. Its results are handled by the window's event loop
    // afterwards, so the map is polled in a second step.
    QVERIFY(window->channel_browser()->checker()->wait(120000));
    QTRY_COMPARE_WITH_TIMEOUT(window->channel_browser()->channel_statuses().size(), 300, 30000);

    // Collected in a set, so repeated requests for one channel count once and the size gives the
    // number of different channels probed.
    QSet<QByteArray> probed;
    for (const auto& req : server.requests())
        probed.insert(req.path);
    QCOMPARE(probed.size(), 300);
    for (int i = 0; i < 300; ++i)
        QVERIFY(probed.contains(QUrl(window->channel_browser()->filtered_channels()[i].url).path().toUtf8()));
    // Results reach the rows of the first batch.
    auto* row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)));
    QCOMPARE(row->status(), QString("online"));
}

// A new check must end the running one, forget its results and start again from the first channel.
void TestChannelList::second_bulk_check_stops_first()
{
    TestHttpServer server;
    TestResponse slow;
    // Each answer takes 200 ms, so 50 channels cannot be finished by the time the second check
    // starts.
    slow.header_delay_ms = 200;
    server.route("/*", slow);
    ChannelList list;
    for (int i = 0; i < 50; ++i)
        list << rec(QStringLiteral("C%1").arg(i), server.url(QStringLiteral("/%1.ts").arg(i)));
    set_channels(list);
    window->filter_channels();

    window->start_channel_checker();
    // A QPointer becomes null when the checker is deleted, which lets the test tell a deferred
    // deletion from an immediate one.
    QPointer<ChannelChecker> first = window->channel_browser()->checker();
    QSignalSpy first_results(first.data(), &ChannelChecker::status_updated);
    // Waits for the second request, so that the first check is really in the middle of its list.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 2, 30000);

    window->start_channel_checker();
    QVERIFY(first);                  // still alive until its deferred deletion
    QVERIFY(first->isFinished());    // stopped after its probe under way, and waited for
    // Checked before the event loop runs again, so the new check cannot have delivered anything
    // yet.
    QVERIFY(window->channel_browser()->channel_statuses().isEmpty());
    QVERIFY(window->channel_browser()->checker() != first.data());
    QSignalSpy second_results(window->channel_browser()->checker(), &ChannelChecker::status_updated);
    QVERIFY(second_results.wait(30000));
    // The first result belongs to the first channel: the new check did not go on where the old one
    // stopped.
    QCOMPARE(second_results[0][0].toString(), list[0].url);
    // Fewer than 50 results show that the first check was cut short.
    QVERIFY(first_results.size() < 50);
    // The server goes out of scope at the end of the test, so the checker still running is stopped
    // and waited for here.
    window->_stop_channel_checker_and_wait();
}

// Two channels share one address. The map from address to row holds one entry per address, and the
// row added later is the one that keeps it.
void TestChannelList::status_reaches_later_row_only()
{
    set_channels({rec("One", "dup"), rec("Two", "dup")});
    window->filter_channels();
    window->on_channel_status_updated("dup", true, 120);
    auto row = [this](int i) { return qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(i))); };
    QCOMPARE(row(0)->status(), QString("untested"));
    QCOMPARE(row(1)->status(), QString("online"));
    QCOMPARE(row(1)->latency_text(), QString("120ms"));
    QCOMPARE(window->channel_browser()->channel_statuses().value("dup"), true);
    QCOMPARE(window->channel_browser()->channel_latencies().value("dup"), 120);
    // An address without a row updates the maps only.
    window->on_channel_status_updated("elsewhere", false, -1);
    // The default of true makes the check meaningful: a missing entry would give true, so false
    // proves that the result was stored.
    QCOMPARE(window->channel_browser()->channel_statuses().value("elsewhere", true), false);
}

void TestChannelList::single_check_marks_row()
{
    TestHttpServer server;
    TestResponse r;
    // The server refuses HEAD but would answer GET, which tells a check that stops at the refusal
    // from one that tries again.
    r.head_status = 405;
    server.route("/a.ts", r);
    set_channels({rec("A", server.url("/a.ts"))});
    window->filter_channels();
    QListWidgetItem* item = window->channel_browser()->channel_list()->item(0);
    auto* row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(item));

    window->check_single_channel_status(server.url("/a.ts"), item);
    QVERIFY(window->channel_browser()->single_checker());
    // The hourglass is set within the call, before any answer can arrive.
    QCOMPARE(row->status_mark(), QString::fromUtf8("⏳"));
    QTRY_VERIFY_WITH_TIMEOUT(window->channel_browser()->channel_statuses().contains(server.url("/a.ts")), 30000);
    // 405 on HEAD: unreachable, yet the latency was measured; the row shows no time for it.
    QCOMPARE(row->status_mark(), QString());
    QCOMPARE(row->status(), QString("offline"));
    QVERIFY(window->channel_browser()->channel_latencies().value(server.url("/a.ts")) >= 0);
    QVERIFY(!row->latency_shown());
    // One request in total: a HEAD that gets an answer, even a refusal, is not followed by a GET.
    QCOMPARE(server.request_count("/a.ts"), 1);
}

// The rebuilt list holds either the same channel or another one, as a result must not reach the
// new row in either case.
void TestChannelList::single_check_after_rebuild_updates_maps_only_data()
{
    QTest::addColumn<bool>("same_channel");
    QTest::newRow("the channel listed again") << true;
    QTest::newRow("another channel in its place") << false;
}

// The check keeps a link to the showing it was started from. After a rebuild that showing is gone,
// so the answer goes into the maps and leaves the new row alone, even if it has the same address.
void TestChannelList::single_check_after_rebuild_updates_maps_only()
{
    QFETCH(bool, same_channel);
    TestHttpServer server;
    TestResponse slow;
    // Leaves time to rebuild the list before the answer arrives.
    slow.header_delay_ms = 300;
    server.route("/a.ts", slow);
    set_channels({rec("A", server.url("/a.ts"))});
    window->filter_channels();
    // The rebuild may delete the old row or use it again, so it is watched through a QPointer.
    QPointer<ChannelItemWidget> old_row =
        qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)));
    window->check_single_channel_status(server.url("/a.ts"), window->channel_browser()->channel_list()->item(0));
    QCOMPARE(old_row->status_mark(), QString::fromUtf8("⏳"));
    if (!same_channel)
        set_channels({rec("B", "http://127.0.0.1:9/b.ts")});
    window->filter_channels();
    auto* new_row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)));
    // The rebuilt list may have reused the old row: the mark went with the old showing.
    QVERIFY(old_row.isNull() || old_row == new_row || old_row->isHidden());
    QCOMPARE(new_row->status_mark(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(window->channel_browser()->channel_statuses().contains(server.url("/a.ts")), 30000);
    QVERIFY(window->channel_browser()->channel_statuses().value(server.url("/a.ts")));
    // The status stays "untested" even for the same channel, since the row was filled before the
    // result existed.
    QCOMPARE(new_row->status(), QString("untested"));
    QCOMPARE(new_row->status_mark(), QString());
    QVERIFY(!new_row->latency_shown());
}

// A single check may still be running when the window is deleted. It has to end by itself and must
// not call into the deleted window.
void TestChannelList::single_check_outliving_window()
{
    TestHttpServer server;
    // Requests to this path get no answer, so the check stays open until its own time-out.
    server.stall("/hang.ts");
    set_channels({rec("H", server.url("/hang.ts"))});
    window->filter_channels();
    window->check_single_channel_status(server.url("/hang.ts"), window->channel_browser()->channel_list()->item(0));
    // The window is deleted after the request has arrived, so the check is certainly under way.
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 30000);
    window->close();
    delete window;
    window = nullptr;
    // The check ends by its time-outs (HEAD, then GET) and reports to nobody.
    QTRY_COMPARE_WITH_TIMEOUT(browser::running_single_checkers(), 0, 30000);
    // A little more time in the event loop, in which a late report to the deleted window would
    // come to light.
    QTest::qWait(50);
    window = new V9XIPTVPlayer;  // for cleanup()
    window->_stop_playlist_worker_and_wait();
}

void TestChannelList::menu_entries_follow_favourite_state()
{
    set_channels({rec("A", "http://127.0.0.1:9/a")});
    window->filter_channels();
    QListWidgetItem* item = window->channel_browser()->channel_list()->item(0);
    // The builder hands the menu over to the caller without opening it, so the test can read its
    // entries and has to delete it.
    std::unique_ptr<QMenu> menu(window->_build_channel_context_menu(item));
    QVERIFY(menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    QCOMPARE(texts, (QStringList{_t("context_add_fav"), _t("context_check_channel"), _t("context_copy_link"),
                                 _t("context_choose_guide")}));
    QVERIFY(menu->styleSheet().contains("#7c4dff"));
    QVERIFY(menu->styleSheet().contains("#18181c"));

    // Triggers the action directly, with no menu on the screen. The first entry adds the
    // favourite, and a menu built afterwards offers to remove it.
    menu->actions().at(0)->trigger();
    QVERIFY(config_manager::is_favorite("http://127.0.0.1:9/a"));
    std::unique_ptr<QMenu> again(window->_build_channel_context_menu(item));
    QCOMPARE(again->actions().at(0)->text(), _t("context_remove_fav"));
}

void TestChannelList::menu_favourite_actions_print_lines()
{
    // The user name and password are part of the path, so printing the address as it is would put
    // them into the output.
    const QString url = "http://host:8080/live/someuser/s3cret/77.ts";
    set_channels({rec("Same", url), rec("Same", url)});
    window->filter_channels();
    auto row = [this](int i) { return qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(i))); };

    StdoutCapture capture;
    window->add_to_favorites("Same", url);
    window->add_to_favorites("Same", url);  // identical pair: nothing written, nothing printed
    QVERIFY(row(0)->is_fav);
    QCOMPARE(row(0)->btn_fav->property("fav").toString(), QString("true"));
    QVERIFY(!row(1)->is_fav);  // only the first row with the address changes

    // Both channels have the same address, yet there is one favourite and so one row.
    window->switch_view("favorites");
    QCOMPARE(window->channel_browser()->channel_list()->count(), 1);
    window->remove_from_favorites(url);
    window->remove_from_favorites(url);  // none left: nothing printed
    QCOMPARE(window->channel_browser()->channel_list()->count(), 0);

    const QStringList lines = capture.lines().filter(QRegularExpression("favorites\\.$"));
    // Four calls give two lines, one per real change. The address appears in its masked form.
    QCOMPARE(lines, (QStringList{"[+] Added Same to favorites.",
                                 "[-] Removed stream " + net::mask_credentials(url) + " from favorites."}));
    // Checked with the plain words as well, so the result does not depend on what
    // mask_credentials() returns.
    QVERIFY(!capture.text().contains("s3cret"));
    QVERIFY(!capture.text().contains("someuser"));
}

void TestChannelList::menu_on_empty_area_or_text_row()
{
    set_channels({rec("A", "http://127.0.0.1:9/a")});
    window->filter_channels();
    QVERIFY(!window->_build_channel_context_menu(nullptr));
    // The right-click far below the only row finds no item and opens nothing.
    window->show_channel_context_menu(QPoint(5, window->channel_browser()->channel_list()->viewport()->height() - 2));
    QVERIFY(!QApplication::activePopupWidget());

    // A text row (as shown while a playlist loads) is no channel.
    window->channel_browser()->show_records_unfiltered({});
    // An item added as plain text has no row widget, and so no address a menu or a selection could
    // work with.
    window->channel_browser()->channel_list()->addItem("Loading...");
    QVERIFY(!window->_build_channel_context_menu(window->channel_browser()->channel_list()->item(0)));
    // Selecting the text row must change nothing: the header still says that no channel is
    // playing.
    window->on_channel_selected(window->channel_browser()->channel_list()->item(0));
    QCOMPARE(window->header_title()->text(), _t("no_channel_playing"));
}

// Removing a star in the favourites view rebuilds the list from within the click of the very row
// that is going away.
void TestChannelList::star_in_favourites_view_rebuilds()
{
    config_manager::add_favorite("Keep", "http://127.0.0.1:9/k");
    config_manager::add_favorite("Drop", "http://127.0.0.1:9/d");
    window->switch_view("favorites");
    QCOMPARE(window->channel_browser()->channel_list()->count(), 2);
    auto* row = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(1)));
    // The row may be deleted during the click below, so it is reached through a QPointer
    // afterwards.
    QPointer<ChannelItemWidget> watched = row;
    QTest::mouseClick(row->btn_fav, Qt::LeftButton);
    QCOMPARE(record_urls(window->channel_browser()->filtered_channels()), QStringList{"http://127.0.0.1:9/k"});
    QCOMPARE(window->channel_browser()->channel_list()->count(), 1);
    QCOMPARE(row_urls(window->channel_browser()->channel_list()), QStringList{"http://127.0.0.1:9/k"});
    // The clicked row was released while its own click ran: it is deleted later or kept
    // for reuse, and never left in the list showing the dropped channel.
    QVERIFY(watched.isNull() || watched->isHidden() || watched->url == "http://127.0.0.1:9/k");
    // The row for "Keep" may be the one that was clicked, filled again, so its name and star are
    // checked too.
    auto* kept = qobject_cast<ChannelItemWidget*>(window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)));
    QCOMPARE(kept->name(), QString("Keep"));
    QVERIFY(kept->is_fav);
    QCOMPARE(kept->btn_fav->text(), QString::fromUtf8("★"));
}

// One signal per real change, with the address and the new state, whichever way the change was
// made: a click on the star or a call as from the menu.
void TestChannelList::favourite_changes_are_reported()
{
    set_channels({rec("One", "u1"), rec("Two", "u2")});
    window->filter_channels();
    QSignalSpy toggled(window->channel_browser(), &ChannelBrowser::favourite_toggled);
    auto* row = qobject_cast<ChannelItemWidget*>(
        window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(1)));
    QTest::mouseClick(row->btn_fav, Qt::LeftButton);
    window->remove_from_favorites("u2");
    window->add_to_favorites("One", "u1");
    // Nothing changes, nothing is reported.
    window->add_to_favorites("One", "u1");
    // Four calls after the signal spy was set up, three reports: adding u1 a second time changes
    // nothing.
    QCOMPARE(toggled.count(), 3);
    const QList<QPair<QString, bool>> want = {{"u2", true}, {"u2", false}, {"u1", true}};
    for (int i = 0; i < toggled.count(); ++i)
        QCOMPARE(qMakePair(toggled.at(i).at(0).toString(), toggled.at(i).at(1).toBool()), want.at(i));
    // The menu's entry shows the star of the row too.
    QVERIFY(qobject_cast<ChannelItemWidget*>(
                window->channel_browser()->channel_list()->itemWidget(window->channel_browser()->channel_list()->item(0)))
                ->is_fav);
}

// The neighbour is looked up in the filtered list and wraps at both ends. An address that is not
// listed counts as standing just outside: a step forward gives the first channel, a step back the
// last.
void TestChannelList::adjacent_channel_of_the_list_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");  // empty: none
    QTest::newRow("next") << "" << "u1" << 1 << "u2";
    QTest::newRow("previous") << "" << "u2" << -1 << "u1";
    QTest::newRow("next wraps to the first") << "" << "u3" << 1 << "u1";
    QTest::newRow("previous wraps to the last") << "" << "u1" << -1 << "u3";
    QTest::newRow("not listed, forward: first") << "" << "elsewhere" << 1 << "u1";
    QTest::newRow("not listed, backward: last") << "" << "elsewhere" << -1 << "u3";
    // "sport" leaves u1 and u3, so the next channel after u1 is u3 although u2 lies between them
    // in the playlist.
    QTest::newRow("the filtered list, not the playlist") << "sport" << "u1" << 1 << "u3";
    QTest::newRow("one channel is its own neighbour") << "news" << "u2" << 1 << "u2";
    QTest::newRow("empty list") << "nothing like it" << "u1" << 1 << "";
}

void TestChannelList::adjacent_channel_of_the_list()
{
    QFETCH(QString, query);
    QFETCH(QString, from);
    QFETCH(int, step);
    QFETCH(QString, expected);
    set_channels({rec("Sport One", "u1"), rec("News", "u2"), rec("Sport Two", "u3")});
    {
        const QSignalBlocker block(window->channel_browser()->search_bar());
        window->channel_browser()->search_bar()->setText(query);
    }
    window->filter_channels();
    // The result is optional because an empty list has no neighbour to offer.
    const std::optional<ChannelRecord> got = window->channel_browser()->adjacent_channel(from, step);
    QCOMPARE(got ? got->url : QString(), expected);
}

void TestChannelList::copy_puts_address_on_clipboard()
{
    // Contains a blank and a query, so any encoding, trimming or masking on the way to the
    // clipboard would show.
    const QString url = "http://127.0.0.1:9/live/u/p/1.ts?token=a b";
    window->copy_channel_url(url);
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
}

void TestChannelList::selection_without_player()
{
    // This test process never loads libmpv: the title and guide follow, nothing plays and
    // the history stays as it was.
    set_channels({rec("Alpha", "http://127.0.0.1:9/a"), rec("Beta", "http://127.0.0.1:9/b")});
    window->filter_channels();
    // Puts a known text into the field, so that the test can tell whether the selection replaced
    // it.
    window->header_now_playing()->setText("old");
    QListWidgetItem* item = window->channel_browser()->channel_list()->item(1);
    window->channel_browser()->channel_list()->setCurrentItem(item);
    window->on_channel_selected(item);
    // The text in front of the name is the screen's label in Vietnamese, the language set by
    // initTestCase().
    QCOMPARE(window->header_title()->text(), QString::fromUtf8("[Màn 1] - Beta"));
    // Cleared, then refilled by the guide display for the chosen channel.
    QVERIFY(window->header_now_playing()->text() != QLatin1String("old"));
    QVERIFY(config_manager::load_config()["history"].empty());
}

void TestChannelList::selection_survives_refresh_data()
{
    QTest::addColumn<QSize>("window_size");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("prepended");        // channels the refreshed playlist has in front
    QTest::addColumn<QStringList>("queries");  // search texts applied one after the other
    QTest::addColumn<int>("expected");         // the chosen channel's row afterwards, -1: none
    QTest::addColumn<bool>("same_place");      // the row stays where it was on the screen
    const QSize small(1400, 800), large(1920, 1080);
    QTest::newRow("refilter, 1400x800") << small << 7 << 0 << QStringList{""} << 7 << true;
    QTest::newRow("refilter, 1920x1080") << large << 7 << 0 << QStringList{""} << 7 << true;
    // Row 320 is in the third batch, so the refreshed list has to build three batches again before
    // the channel can be selected and shown in its old place.
    QTest::newRow("refilter, row of the third batch") << small << 320 << 0 << QStringList{""} << 320 << true;
    // "channel 12" leaves the channels 120 to 129, in which 123 is at row 3.
    QTest::newRow("search that keeps it") << large << 123 << 0 << QStringList{"channel 12"} << 3 << false;
    QTest::newRow("search that leaves it out") << small << 123 << 0 << QStringList{"channel 3"} << -1 << false;
    // The choice outlives a list that does not contain the channel: once the search is cleared it
    // is selected again at row 123.
    QTest::newRow("left out, then listed again") << small << 123 << 0 << QStringList{"channel 3", ""} << 123 << false;
    // With 100 new channels in front, row 7 becomes row 107, which is still within the first batch
    // of 150.
    QTest::newRow("moved down in the playlist") << small << 7 << 100 << QStringList{""} << 107 << false;
    // Rows are never built further than the user has scrolled.
    QTest::newRow("moved below the rows built") << small << 7 << 300 << QStringList{""} << -1 << false;
}

// A refreshed list (a guide update, a refilter, another search) selects the chosen channel
// again where it is still listed, and shows its row.
void TestChannelList::selection_survives_refresh()
{
    QFETCH(QSize, window_size);
    QFETCH(int, chosen);
    QFETCH(int, prepended);
    QFETCH(QStringList, queries);
    QFETCH(int, expected);
    QFETCH(bool, same_place);
    window->resize(window_size);
    set_channels(numbered(400));
    window->filter_channels();
    ChannelBrowser* browser = window->channel_browser();
    QListWidget* list = browser->channel_list();
    // Loads batches until the chosen row exists. Row 320 takes two more after the first: 150, 300,
    // 400.
    while (list->count() <= chosen)
        window->load_more_channels();
    QListWidgetItem* item = list->item(chosen);
    list->setCurrentItem(item);
    // Centred, so the row has neighbours on both sides in view where there is room, and its place
    // on the screen can be compared later.
    list->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    QTRY_VERIFY(list->viewport()->rect().contains(list->visualItemRect(item)));
    const QString url = browser->filtered_channels().at(chosen).url;
    // Remembered as a position on the screen, not in the list, because rows staying in place under
    // the user's eyes is what same_place asks for.
    const int top_before = list->visualItemRect(item).top();
    QTRY_VERIFY(highlight_share(list, item) > 0.5);
    // A control for the measurement: an unselected row must show no violet at all.
    QCOMPARE(highlight_share(list, list->item(chosen == 0 ? 1 : 0)), 0.0);

    // The new channels use another base address. Their names repeat those of the old ones, so the
    // chosen channel can be told apart by its address alone.
    if (prepended > 0)
        set_channels(numbered(prepended, QStringLiteral("http://127.0.0.1:9/new/")) + numbered(400));
    // One filtering per query with the signals blocked, so each text is applied once and in order.
    for (const QString& query : queries) {
        const QSignalBlocker block(browser->search_bar());
        browser->search_bar()->setText(query);
        window->filter_channels();
    }

    // With nothing to select, the list must not have a current row, nor have built more than its
    // first batch in search of one.
    if (expected < 0) {
        QVERIFY(!list->currentItem());
        QVERIFY(list->count() <= 150);
        return;
    }
    QVERIFY(list->count() > expected);
    QCOMPARE(row_urls(list).mid(0, list->count()), record_urls(browser->filtered_channels(), list->count()));
    QListWidgetItem* again = list->currentItem();
    QVERIFY(again);
    // Being current and being selected are separate states in Qt, so both are checked, along with
    // the address of the row.
    QCOMPARE(list->row(again), expected);
    QVERIFY(again->isSelected());
    QCOMPARE(list->selectedItems().size(), qsizetype(1));
    QCOMPARE(qobject_cast<ChannelItemWidget*>(list->itemWidget(again))->url, url);
    QTRY_VERIFY(list->viewport()->rect().contains(list->visualItemRect(again)));
    if (same_place)
        QCOMPARE(list->visualItemRect(again).top(), top_before);
    // On the screen: the selected row has its frame again, its neighbours none.
    QTRY_VERIFY(highlight_share(list, again) > 0.5);
    // Neighbours are checked where they exist and are at least partly in view. A frame left on one
    // of them would mean that an earlier selection was still painted.
    for (int other : {expected - 1, expected + 1}) {
        if (other >= 0 && other < list->count()
            && list->viewport()->rect().intersects(list->visualItemRect(list->item(other))))
            QCOMPARE(highlight_share(list, list->item(other)), 0.0);
    }
    capture(window, QStringLiteral("list_after_refresh_%1x%2_%3")
                        .arg(window_size.width())
                        .arg(window_size.height())
                        .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "_")));
    // Nothing of the rebuild is left running or blocked.
    QVERIFY(!browser->is_loading_more());
    // Selecting and scrolling during the rebuild happen while updates and signals are off, so both
    // have to be on again at the end.
    QVERIFY(list->updatesEnabled());
    QVERIFY(!list->signalsBlocked());
}

// Loading the playlist again (the manager's change, the same playlist refreshed) keeps the
// chosen channel selected where the new list still has it, also at another place.
void TestChannelList::selection_survives_playlist_reload()
{
    const auto write_playlist = [this](const QStringList& names) {
        QFile file(dir.filePath("reload.m3u"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "#EXTM3U\n";
        for (const QString& name : names)
            text += "#EXTINF:-1," + name.toUtf8() + "\nhttp://127.0.0.1:9/" + name.toUtf8() + ".ts\n";
        file.write(text);
    };
    // The playlist's path goes into the configuration before on_active_playlist_changed() is
    // called, as that is where the window learns what to load.
    AppConfig config = config_manager::load_config();
    config["active_playlist_url"] = config_manager::to_std(dir.filePath("reload.m3u"));
    // No guide: the reload must not reach out for one.
    config["epg_url"] = "";
    QVERIFY(config_manager::save_config(config));
    QStringList names;
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("c%1").arg(i);
    write_playlist(names);
    ChannelBrowser* browser = window->channel_browser();
    QListWidget* list = browser->channel_list();
    window->on_active_playlist_changed();
    // Loading runs in the background, so the new size is polled for. 200 and later 202 are
    // different on purpose: the second wait cannot be satisfied by the old list.
    QTRY_COMPARE_WITH_TIMEOUT(browser->filtered_channels().size(), qsizetype(200), 30000);
    QListWidgetItem* item = list->item(40);
    list->setCurrentItem(item);
    list->scrollToItem(item);

    // The refreshed playlist has two channels more in front.
    names.prepend(QStringLiteral("new1"));
    names.prepend(QStringLiteral("new2"));
    write_playlist(names);
    window->on_active_playlist_changed();
    QTRY_COMPARE_WITH_TIMEOUT(browser->filtered_channels().size(), qsizetype(202), 30000);
    QVERIFY(list->currentItem());
    // Row 40 moves to 42 behind the two new channels. The address on the next line proves that the
    // selection followed the channel and not the row number.
    QCOMPARE(list->row(list->currentItem()), 42);
    QCOMPARE(browser->filtered_channels().at(42).url, QString("http://127.0.0.1:9/c40.ts"));
    QVERIFY(list->currentItem()->isSelected());
    QTRY_VERIFY(list->viewport()->rect().contains(list->visualItemRect(list->currentItem())));
    QTRY_VERIFY(highlight_share(list, list->currentItem()) > 0.5);
}

// Provides main() with an application object and runs the class. The moc output is included below
// because the Q_OBJECT class is defined in a source and not in a header.
QTEST_MAIN(TestChannelList)
#include "tst_channel_list.moc"
