/*
 * Tests the playlist manager dialog, its rows and its forms by calling the dialog's own actions
 * and reading back what they leave behind. Most tests save a config document in a temporary
 * program directory, open a dialog on it, and replace the file chooser, the form and the warning
 * box with callbacks, so that no modal window waits for a user. They then compare the dialog's
 * config in memory, the config read again from disk, and the rows of the list. Each slot whose
 * name ends in _data supplies the rows for the slot of the same name without that ending. The
 * program directory has to be set before a config is saved or a dialog opened, which init takes
 * care of.
 */
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "http_server.h"
#include "playlists/playlist_form_dialog.h"
#include "playlists/playlist_item_widget.h"
#include "playlists/playlist_manager_dialog.h"
#include "ui/theme.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Field = PlaylistFormDialog::Field;

namespace {

// Leaves a form field as the form filled it.
const QString kKeep = QStringLiteral("<keep>");

// Lets a test state its document as a raw string literal; line breaks inside such a literal are
// plain JSON whitespace.
AppConfig json(const char* text)
{
    return AppConfig::parse(text);
}

QString active_of(const AppConfig& config)
{
    return config_manager::json_text(config, "active_playlist_url");
}

// Keeps the order of the records and any repeated address, so a comparison shows exactly which
// records are left after a deletion. The document has to hold a "playlists" array.
QStringList urls_of(const AppConfig& config)
{
    QStringList urls;
    for (const auto& record : config["playlists"])
        urls << config_manager::json_text(record, "url");
    return urls;
}

// One call of the dialog's warner, recorded instead of shown, so a test can check both how many
// warnings came and what they said.
struct Warning {
    QString title;
    QString text;
};

}  // namespace

// Qt Test runs init before and cleanup after every test function, and again for each data row, so
// the members below hold the state of one row only. A new test has to be declared among the
// private slots to be found, and its data slot has to carry the same name plus _data.
class TestPlaylistManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void row_kind_data();
    void row_kind();
    void row_masks_address();
    void opening_marks_active_row();
    void fixed_texts_and_object_names();
    void fixed_lines_in_every_language_data();
    void fixed_lines_in_every_language();
    void add_data();
    void add();
    void add_forms_prefill();
    void edit_data();
    void edit();
    void edit_forms_prefill();
    void edit_without_row_warns();
    void delete_playlist_data();
    void delete_playlist();
    void search_data();
    void search();
    void accept_data();
    void accept();
    void dialogs_keep_their_own_background();
    void accounts_show_their_status();

private:
    // Writes config.json with the given document and opens a manager on it.
    std::unique_ptr<PlaylistManagerDialog> open(const AppConfig& config);
    // Answers every form: fills the values in (name, address, epg, user, password) and
    // returns `accepted`.
    void script_forms(PlaylistManagerDialog& dlg, const QStringList& values, bool accepted);
    static bool row_has_star(const QListWidget* list, int row);

    // Program directory of the current test. Resetting the pointer deletes the directory with the
    // config saved in it, so nothing carries over to the next row.
    std::unique_ptr<QTemporaryDir> dir_;
    // Filled by the warner that open installs, in the order of the calls.
    QList<Warning> warnings_;
    // Counts runs of the form callback, cancelled ones included. Both open and script_forms
    // install a callback that raises it; a test that sets its own runner leaves it alone.
    int forms_run_ = 0;
};

// Sets the language and the program directory, both shared by the whole process, before any dialog
// exists. Vietnamese is the starting point that the badge and form title checks rely on; a test
// that needs another language sets it before it opens its dialog. If the QVERIFY fails, Qt Test
// skips the test function for that row.
void TestPlaylistManager::init()
{
    i18n::CURRENT_LANG = QStringLiteral("vi");
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    app::set_program_dir(dir_->path());
    warnings_.clear();
    forms_run_ = 0;
}

// Puts the language back because several tests change it, and the value would otherwise outlive
// them.
void TestPlaylistManager::cleanup()
{
    dir_.reset();
    i18n::CURRENT_LANG = QStringLiteral("vi");
}

// The document goes to disk first because the dialog's constructor is given no config and has to
// load it from there. The callbacks are set straight after construction, before any action can
// run. They capture this object, which outlives the dialogs the tests hold.
std::unique_ptr<PlaylistManagerDialog> TestPlaylistManager::open(const AppConfig& config)
{
    config_manager::save_config(config);
    auto dlg = std::make_unique<PlaylistManagerDialog>();
    dlg->set_warner([this](QWidget*, const QString& title, const QString& text) {
        warnings_.append({title, text});
    });
    // By default a form is counted and then cancelled. Tests that need an accepted form call
    // script_forms afterwards, which replaces this runner.
    dlg->set_form_runner([this](PlaylistFormDialog&) {
        ++forms_run_;
        return false;
    });
    // An empty path stands for a file choice that was cancelled.
    dlg->set_file_chooser([](QWidget*) { return QString(); });
    return dlg;
}

// Replaces the runner set by open, so it has to be called after it. The values are captured by
// copy and applied each time a form runs, before the runner returns its answer.
void TestPlaylistManager::script_forms(PlaylistManagerDialog& dlg, const QStringList& values, bool accepted)
{
    dlg.set_form_runner([this, values, accepted](PlaylistFormDialog& form) {
        ++forms_run_;
        // Values are matched to fields by position. A shorter list leaves the remaining fields as
        // they are: QStringList{"Other"} changes only the name. The account rows also pass an
        // entry for the guide, although that form has no such field, to keep user and password in
        // fourth and fifth place.
        const Field order[] = {Field::Name, Field::Address, Field::Epg, Field::Username, Field::Password};
        for (int i = 0; i < values.size() && i < 5; ++i) {
            if (values[i] != kKeep)
                form.set_text(order[i], values[i]);
        }
        return accepted;
    });
}

// Asks the row widget whether it is active instead of looking for the star label. A row without a
// PlaylistItemWidget counts as not active.
bool TestPlaylistManager::row_has_star(const QListWidget* list, int row)
{
    const auto* widget = qobject_cast<const PlaylistItemWidget*>(list->itemWidget(list->item(row)));
    return widget && widget->is_active();
}

// The cases fix the order of the decision: an xtream object with content comes first, then
// is_local, and a web address is what remains. The kind travels as an int, so Qt Test needs no
// metatype for PlaylistKind.
void TestPlaylistManager::row_kind_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QString>("badge");

    QTest::newRow("local") << QByteArray(R"({"name":"a","url":"/x.m3u","is_local":true})")
                           << int(PlaylistKind::Local) << QString(QChar(0xF07B)) << "Cục bộ";
    QTest::newRow("web") << QByteArray(R"({"name":"a","url":"http://h/x.m3u","is_local":false})")
                         << int(PlaylistKind::Url) << QString(QChar(0xF0C1)) << "URL";
    // A record without is_local is treated as a web playlist, the same as one that says false.
    QTest::newRow("no is_local") << QByteArray(R"({"name":"a","url":"http://h/x.m3u"})") << int(PlaylistKind::Url)
                                 << QString(QChar(0xF0C1)) << "URL";
    // An account needs no more than a non-empty xtream object here: host alone is enough, and
    // is_local being true does not change the result.
    QTest::newRow("xtream wins over is_local")
        << QByteArray(R"({"name":"a","url":"/x","is_local":true,"xtream":{"host":"h"}})") << int(PlaylistKind::Xtream)
        << QString(QChar(0xF1E6)) << "Xtream";
    // An empty xtream object does not make an account, so the choice falls through to is_local and
    // gives Local.
    QTest::newRow("empty xtream object") << QByteArray(R"({"name":"a","url":"/x","is_local":true,"xtream":{}})")
                                         << int(PlaylistKind::Local) << QString(QChar(0xF07B)) << "Cục bộ";
}

// The badge is compared with Vietnamese text because init has set that language. For a row built
// as not active there is no star label at all, so star_label() gives a null pointer and not a
// hidden label.
void TestPlaylistManager::row_kind()
{
    QFETCH(QByteArray, record);
    QFETCH(int, kind);
    QFETCH(QString, glyph);
    QFETCH(QString, badge);

    PlaylistItemWidget row(AppConfig::parse(record.toStdString()), false);
    QCOMPARE(int(row.kind()), kind);
    QCOMPARE(row.icon_label()->text(), glyph);
    QCOMPARE(row.badge_label()->text(), badge);
    QCOMPARE(row.name_label()->text(), QStringLiteral("a"));
    QVERIFY(!row.is_active());
    QVERIFY(row.star_label() == nullptr);
}

// Checks the two steps an address goes through before it is shown: the values of username and
// password are replaced, then the text is shortened to fit the label.
void TestPlaylistManager::row_masks_address()
{
    const AppConfig record =
        json(R"({"name":"VIP","url":"http://srv:8080/get.php?username=bob&password=s3cret&output=ts","is_local":false,
                 "xtream":{"host":"http://srv:8080","username":"bob","password":"s3cret"}})");
    PlaylistItemWidget row(record, true);
    const QString full = PlaylistItemWidget::display_address(config_manager::json_text(record, "url"));
    // Only the two values are replaced; the host, the parameter names and output=ts stay readable.
    // The mask has six stars for bob as well as for s3cret, so it does not give away the length.
    QCOMPARE(full, QStringLiteral("http://srv:8080/get.php?username=******&password=******&output=ts"));
    const QString shown = row.address_label()->text();
    QVERIFY2(!shown.contains("s3cret"), qPrintable(shown));
    // The label may show the whole masked address or a shortened one ending in an ellipsis.
    // Dropping the last character leaves a prefix of the full text either way, so the check does
    // not depend on the width of the font.
    QVERIFY2(full.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(row.is_active());
    QCOMPARE(row.star_label()->text(), QStringLiteral("⭐"));

    // A long address is elided to 260 pixels.
    const AppConfig long_record = json(R"({"name":"L","is_local":false})");
    AppConfig with_url = long_record;
    // The address comes to 19 + 400 + 4 = 423 characters, far too long for 260 pixels, so the
    // label has to shorten it.
    with_url["url"] = "http://example.com/" + std::string(400, 'x') + ".m3u";
    PlaylistItemWidget long_row(with_url, false);
    const QString elided = long_row.address_label()->text();
    QVERIFY(elided.endsWith(QChar(0x2026)));
    // Measured with the label's own font, since the same text has another width in another font.
    QVERIFY(QFontMetrics(long_row.address_label()->font()).horizontalAdvance(elided) <= 260);
}

// The dialog finds its active row by comparing addresses. Here active_playlist_url equals the
// address of B, so row 1 is both the current row and the one with the star.
void TestPlaylistManager::opening_marks_active_row()
{
    auto dlg = open(json(R"({"playlists":[{"name":"A","url":"/a.m3u","is_local":true},
                                          {"name":"B","url":"http://h/b.m3u","is_local":false},
                                          {"name":"C","url":"/c.m3u","is_local":true}],
                             "active_playlist_url":"http://h/b.m3u"})"));
    QListWidget* list = dlg->list_widget();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(!row_has_star(list, 0));
    QVERIFY(row_has_star(list, 1));
    QVERIFY(!row_has_star(list, 2));
    // A row without an account is 52 pixels high; an account row with its status line is 68.
    QCOMPARE(list->item(0)->sizeHint(), QSize(450, 52));
    // Each list item carries its own record, so code that holds an item can get at the playlist
    // without counting rows, which would go wrong once a search has left some out.
    QCOMPARE(config_manager::json_text(PlaylistManagerDialog::row_record(list->item(2)), "name"), "C");

    // No active address: no row is current.
    auto none = open(json(R"({"playlists":[{"name":"A","url":"/a.m3u","is_local":true}]})"));
    // With no active address the first row is not taken instead: the current row stays -1 and the
    // row has no star.
    QCOMPARE(none->list_widget()->currentRow(), -1);
    QVERIFY(!row_has_star(none->list_widget(), 0));
}

// The subtitle and heading are spelled out for each language, so a missing or changed translation
// fails here.
void TestPlaylistManager::fixed_lines_in_every_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("heading");
    QTest::newRow("vi") << "vi" << QStringLiteral("Quản lý danh sách kênh IPTV và nguồn phát của bạn.")
                        << QStringLiteral("Thao tác");
    QTest::newRow("en") << "en" << QStringLiteral("Manage your IPTV channel lists and their sources.")
                        << QStringLiteral("Actions");
    QTest::newRow("cn") << "cn" << QStringLiteral("管理您的 IPTV 频道列表及其来源。") << QStringLiteral("操作");
}

// The subtitle, the search field and the actions' heading speak the interface language;
// an M3U address in a folder of a web server is shown as it is, nothing of it masked.
void TestPlaylistManager::fixed_lines_in_every_language()
{
    QFETCH(QString, lang);
    QFETCH(QString, subtitle);
    QFETCH(QString, heading);
    // Overrides the language set by init, and does so before open, because the dialog takes its
    // texts from it while being built.
    i18n::CURRENT_LANG = lang;
    auto dlg = open(json(R"({"playlists":[{"name":"Folder","url":"http://127.0.0.1:9/lists/tv.m3u","is_local":false},
                                          {"name":"Local","url":"playlist.m3u","is_local":true}],
                             "active_playlist_url":"playlist.m3u"})"));
    // findChildren goes through the whole tree, so the list holds the labels inside the rows as
    // well as the dialog's own. That is what lets the address checks below work on the joined
    // text.
    QStringList labels;
    for (const QLabel* label : dlg->findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains(subtitle), qPrintable(labels.join(u'|')));
    QVERIFY2(labels.contains(heading), qPrintable(labels.join(u'|')));
    QCOMPARE(dlg->search_bar()->placeholderText(), i18n::_t(QStringLiteral("pm_search_placeholder")));
    const QString all = labels.join(u'|');
    // The address has to appear whole, so this also requires that it fits its label without being
    // shortened.
    QVERIFY2(all.contains(QStringLiteral("http://127.0.0.1:9/lists/tv.m3u")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("******")), qPrintable(all));
    // Pictures are saved only when the variable names a directory, and no check depends on them.
    // The dialog's size is derived from the window size and capped: 1400 by 800 gives min(1200,
    // 1000) by min(700, 700), so 1000 by 700.
    if (const QString dir = qEnvironmentVariable("V9X_SHOT_DIR"); !dir.isEmpty()) {
        for (const QSize size : {QSize(1400, 800), QSize(1920, 1080)}) {
            dlg->resize(std::min(size.width() - 200, 1000), std::min(size.height() - 100, 700));
            dlg->grab().save(dir + QStringLiteral("/playlist_manager_%1_%2.png").arg(lang).arg(size.width()));
        }
    }
}

// Opens the default config in English and compares the fixed texts literally. The object names
// matter as much as the texts, because the style sheet selects widgets by them.
void TestPlaylistManager::fixed_texts_and_object_names()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
    auto dlg = open(config_manager::default_config());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Playlist Manager"));
    QCOMPARE(dlg->search_bar()->objectName(), QStringLiteral("PlaylistSearch"));
    // Every line follows the interface language (these once stayed Vietnamese).
    QCOMPARE(dlg->search_bar()->placeholderText(), QStringLiteral("🔍 Search playlists..."));
    QCOMPARE(dlg->list_widget()->objectName(), QStringLiteral("PlaylistList"));

    QStringList labels;
    for (const QLabel* label : dlg->findChildren<QLabel*>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Manage your IPTV channel lists and their sources.")));
    QVERIFY(labels.contains(QStringLiteral("Actions")));
    for (const QString& label : std::as_const(labels))
        QVERIFY2(!label.contains(QStringLiteral("Quản lý")) && !label.contains(QStringLiteral("Thao tác")), qPrintable(label));

    // The buttons are found by their shared object name and compared as an ordered list, so moving
    // one in the object tree fails the test even when its text is unchanged.
    QStringList actions;
    for (const QPushButton* b : dlg->findChildren<QPushButton*>(QStringLiteral("PlaylistActionBtn")))
        actions << b->text();
    QCOMPARE(actions, (QStringList{"➕ Add File", "🌐 Add URL", "🔑 Add Xtream", "✏️ Edit"}));
    // The delete button has an object name of its own, so it is not among the actions above and
    // can be styled separately.
    const auto deletes = dlg->findChildren<QPushButton*>(QStringLiteral("PlaylistDeleteBtn"));
    QCOMPARE(deletes.size(), 1);
    QCOMPARE(deletes.first()->text(), QStringLiteral("🗑️ Delete"));
    QVERIFY(dlg->styleSheet().contains(QStringLiteral("#PlaylistSearch")));
}

// Each row scripts one form and gives the record that should be appended. An empty expected value
// covers refused input, a duplicate and a cancelled form alike: in each case the playlists have to
// stay exactly as they were.
void TestPlaylistManager::add_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("chosen_file");
    QTest::addColumn<QStringList>("values");  // name, address, epg, user, password
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("expected");  // the appended record; empty: nothing added

    const QStringList keep{kKeep, kKeep, kKeep, kKeep, kKeep};
    // The name is kept as the form filled it, which is the file name with its extension. The guide
    // address loses the blanks around it.
    QTest::newRow("local, name from file") << "local" << "/media/lists/My List.m3u8"
                                           << QStringList{kKeep, kKeep, " http://e/g.xml "} << true
                                           << QByteArray(R"({"name":"My List.m3u8","url":"/media/lists/My List.m3u8",
                                                             "is_local":true,"epg_url":"http://e/g.xml"})");
    // A name of blanks is empty after trimming, and a playlist without a name is not added.
    QTest::newRow("local, name cleared") << "local" << "/media/a.m3u" << QStringList{"   "} << true << QByteArray();
    QTest::newRow("local, no file chosen") << "local" << "" << keep << true << QByteArray();
    QTest::newRow("local, cancel") << "local" << "/media/a.m3u" << keep << false << QByteArray();
    // Duplicates are recognised by address alone: the name differs from that of the existing
    // record, and still nothing is added.
    QTest::newRow("local, duplicate") << "local" << "/srv/existing.m3u" << QStringList{"Other"} << true
                                      << QByteArray();
    QTest::newRow("web, trimmed") << "url" << "" << QStringList{" News ", " http://h/list.m3u ", ""} << true
                                  << QByteArray(R"({"name":"News","url":"http://h/list.m3u","is_local":false,
                                                    "epg_url":""})");
    // The only demands on a web address are that it is not blank and not already listed; its form
    // is not checked, so "ftp:odd" is stored as typed.
    QTest::newRow("web, not validated") << "url" << "" << QStringList{"N", "ftp:odd", "x"} << true
                                        << QByteArray(R"({"name":"N","url":"ftp:odd","is_local":false,"epg_url":"x"})");
    QTest::newRow("web, no address") << "url" << "" << QStringList{"News", " ", ""} << true << QByteArray();
    QTest::newRow("web, duplicate") << "url" << "" << QStringList{"Again", "http://h/web.m3u", ""} << true
                                    << QByteArray();
    QTest::newRow("web, cancel") << "url" << "" << QStringList{"News", "http://h/n.m3u", ""} << false
                                 << QByteArray();
    // Both trailing slashes are removed when the playlist and guide addresses are built, while the
    // stored host keeps them as typed. The user name is trimmed from " bob " to "bob" in both
    // places.
    QTest::newRow("xtream, trailing slashes")
        << "xtream" << "" << QStringList{"VIP", "http://srv:8080//", "", " bob ", "pw"} << true
        << QByteArray(R"({"name":"VIP","url":"http://srv:8080/get.php?username=bob&password=pw&output=ts",
                          "is_local":false,"xtream":{"host":"http://srv:8080//","username":"bob","password":"pw"},
                          "epg_url":"http://srv:8080/xmltv.php?username=bob&password=pw"})");
    // User and password are percent-encoded in the two addresses but stored raw in the xtream
    // object. So "a b" becomes a%20b, and in "p+w&1#%" the plus becomes %2B, the ampersand %26,
    // the hash %23 and the percent sign %25. Unencoded, the ampersand would end the password and
    // the hash would cut off the rest of the query.
    QTest::newRow("xtream, password with query characters")
        << "xtream" << "" << QStringList{"VIP", "http://srv", "", "a b", "p+w&1#%"} << true
        << QByteArray(R"({"name":"VIP","url":"http://srv/get.php?username=a%20b&password=p%2Bw%261%23%25&output=ts",
                          "is_local":false,"xtream":{"host":"http://srv","username":"a b","password":"p+w&1#%"},
                          "epg_url":"http://srv/xmltv.php?username=a%20b&password=p%2Bw%261%23%25"})");
    // A password made of one blank counts as missing.
    QTest::newRow("xtream, no password") << "xtream" << "" << QStringList{"VIP", "http://srv", "", "bob", " "}
                                         << true << QByteArray();
    QTest::newRow("xtream, duplicate")
        << "xtream" << "" << QStringList{"Same", "http://x:80/", "", "u", "p"} << true << QByteArray();
}

// Starts from three playlists, one of each kind, runs one add action and checks memory, disk and
// list.
void TestPlaylistManager::add()
{
    QFETCH(QString, kind);
    QFETCH(QString, chosen_file);
    QFETCH(QStringList, values);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, expected);

    const AppConfig start = json(R"({"playlists":[
            {"name":"Existing","url":"/srv/existing.m3u","is_local":true},
            {"name":"Web","url":"http://h/web.m3u","is_local":false,"epg_url":""},
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80","username":"u","password":"p"}}],
        "active_playlist_url":"/srv/existing.m3u"})");
    auto dlg = open(start);
    script_forms(*dlg, values, accepted);
    dlg->set_file_chooser([chosen_file](QWidget*) { return chosen_file; });
    QSignalSpy changed(dlg.get(), &PlaylistManagerDialog::playlist_changed);

    if (kind == "local")
        dlg->add_local_playlist();
    else if (kind == "url")
        dlg->add_url_playlist();
    else
        dlg->add_xtream_playlist();

    // The conditional applies to the whole "and" expression. Only a local add without a chosen
    // file skips the form; the web and account rows also have an empty chosen_file, yet have to
    // run one form.
    QCOMPARE(forms_run_, chosen_file.isEmpty() && kind == "local" ? 0 : 1);
    // A refused add is silent, so no warning is expected even for a duplicate or a missing name.
    QVERIFY(warnings_.isEmpty());
    // Adding does not report a changed playlist; the signal belongs to accepting a selection.
    QCOMPARE(changed.count(), 0);

    // Reading the file back shows that the action saves at once, without waiting for the dialog to
    // be accepted.
    const AppConfig on_disk = config_manager::load_config();
    if (expected.isEmpty()) {
        QCOMPARE(dlg->config()["playlists"], start["playlists"]);
        QCOMPARE(on_disk["playlists"], start["playlists"]);
        QCOMPARE(dlg->list_widget()->count(), 3);
        return;
    }
    const AppConfig want = AppConfig::parse(expected.toStdString());
    QCOMPARE(dlg->config()["playlists"].size(), std::size_t(4));
    // The records are compared as text, so a failure prints both of them. The new record has to be
    // the last one.
    QCOMPARE(QString::fromStdString(dlg->config()["playlists"].back().dump()), QString::fromStdString(want.dump()));
    QCOMPARE(on_disk["playlists"], dlg->config()["playlists"]);
    QCOMPARE(active_of(on_disk), QStringLiteral("/srv/existing.m3u"));
    QCOMPARE(dlg->list_widget()->count(), 4);
    // The current row goes back to the active playlist and does not move to the new row 3.
    QCOMPARE(dlg->list_widget()->currentRow(), 0);
}

// The runner copies what each form shows into local variables and then returns false, so the forms
// are examined without anything being added.
void TestPlaylistManager::add_forms_prefill()
{
    auto dlg = open(config_manager::default_config());
    QString title, name, path, epg_placeholder;
    bool path_read_only = false;
    dlg->set_file_chooser([](QWidget*) { return QStringLiteral("/data/Sports.m3u"); });
    dlg->set_form_runner([&](PlaylistFormDialog& form) {
        title = form.windowTitle();
        name = form.text(Field::Name);
        path = form.text(Field::Address);
        // When a local file is added its path comes from the chooser and cannot be typed over. The
        // edit form for a local playlist leaves it editable.
        path_read_only = form.field(Field::Address)->isReadOnly();
        epg_placeholder = form.field(Field::Epg)->placeholderText();
        return false;
    });
    dlg->add_local_playlist();
    QCOMPARE(title, i18n::_t("btn_add_file"));
    QCOMPARE(name, QStringLiteral("Sports.m3u"));
    QCOMPARE(path, QStringLiteral("/data/Sports.m3u"));
    QVERIFY(path_read_only);
    QVERIFY(!epg_placeholder.isEmpty());

    // Both flags start at the value that fails the checks below, so the test cannot pass if the
    // second runner is not called.
    bool masked = false;
    bool has_epg = true;
    dlg->set_form_runner([&](PlaylistFormDialog& form) {
        title = form.windowTitle();
        masked = form.field(Field::Password)->echoMode() == QLineEdit::Password;
        has_epg = form.field(Field::Epg) != nullptr;
        // Reuses name for the placeholder of the user field; the value from the first form has
        // already been checked.
        name = form.field(Field::Username)->placeholderText();
        return false;
    });
    dlg->add_xtream_playlist();
    QCOMPARE(title, QStringLiteral("Thêm Xtream Codes API"));
    QVERIFY(masked);
    QVERIFY(!has_epg);
    QCOMPARE(name, i18n::_t("placeholder_username"));
}

// Each row edits one record of the same four and lists the complete array expected afterwards, so
// a change to a neighbouring record would show as well.
void TestPlaylistManager::edit_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("expected_playlists");  // empty: unchanged
    QTest::addColumn<QString>("expected_active");
    QTest::addColumn<int>("star_row");

    // Rows: 0 local (active), 1 web, 2 xtream with a hand-set guide, 3 web sharing row 1's address.
    QTest::newRow("active address follows")
        << 0 << QStringList{"Local 2", "/new/path.m3u", "g"} << true
        << QByteArray(R"([{"name":"Local 2","url":"/new/path.m3u","is_local":true,"epg_url":"g"},
            {"name":"Web","url":"http://h/web.m3u","is_local":false,"epg_url":""},
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80","username":"u","password":"p"},"epg_url":"http://my/guide.xml"},
            {"name":"Web copy","url":"http://h/web.m3u","is_local":false}])")
        << "/new/path.m3u" << 0;
    QTest::newRow("account guide rebuilt")
        << 2 << QStringList{"X2", "http://y:81/", kKeep, "u2", "p2"} << true
        << QByteArray(R"([{"name":"Local","url":"/a.m3u","is_local":true,"custom":1},
            {"name":"Web","url":"http://h/web.m3u","is_local":false,"epg_url":""},
            {"name":"X2","url":"http://y:81/get.php?username=u2&password=p2&output=ts","is_local":false,
             "xtream":{"host":"http://y:81/","username":"u2","password":"p2"},
             "epg_url":"http://y:81/xmltv.php?username=u2&password=p2"},
            {"name":"Web copy","url":"http://h/web.m3u","is_local":false}])")
        << "/a.m3u" << 0;
    // Editing accepts an address that another record already has, where adding would refuse it.
    // The active address was /a.m3u before and does not change.
    QTest::newRow("web to another record's address")
        << 1 << QStringList{"Web", "/a.m3u", kKeep} << true
        << QByteArray(R"([{"name":"Local","url":"/a.m3u","is_local":true,"custom":1},
            {"name":"Web","url":"/a.m3u","is_local":false,"epg_url":""},
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80","username":"u","password":"p"},"epg_url":"http://my/guide.xml"},
            {"name":"Web copy","url":"http://h/web.m3u","is_local":false}])")
        << "/a.m3u" << 0;
    QTest::newRow("shared address edits the first")
        << 3 << QStringList{"Renamed", kKeep, kKeep} << true
        << QByteArray(R"([{"name":"Local","url":"/a.m3u","is_local":true,"custom":1},
            {"name":"Renamed","url":"http://h/web.m3u","is_local":false,"epg_url":""},
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80","username":"u","password":"p"},"epg_url":"http://my/guide.xml"},
            {"name":"Web copy","url":"http://h/web.m3u","is_local":false}])")
        << "/a.m3u" << 0;
    QTest::newRow("cancel") << 1 << QStringList{"Changed"} << false << QByteArray() << "/a.m3u" << 0;
    QTest::newRow("empty name") << 0 << QStringList{" "} << true << QByteArray() << "/a.m3u" << 0;
    // Clearing the password alone is enough to leave the whole account as it was.
    QTest::newRow("account without password") << 2 << QStringList{kKeep, kKeep, kKeep, kKeep, ""} << true
                                               << QByteArray() << "/a.m3u" << 0;
}

void TestPlaylistManager::edit()
{
    QFETCH(int, row);
    QFETCH(QStringList, values);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, expected_playlists);
    QFETCH(QString, expected_active);
    QFETCH(int, star_row);

    const AppConfig start = json(R"({"playlists":[
            {"name":"Local","url":"/a.m3u","is_local":true,"custom":1},
            {"name":"Web","url":"http://h/web.m3u","is_local":false,"epg_url":""},
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80","username":"u","password":"p"},"epg_url":"http://my/guide.xml"},
            {"name":"Web copy","url":"http://h/web.m3u","is_local":false}],
        "active_playlist_url":"/a.m3u"})");
    auto dlg = open(start);
    script_forms(*dlg, values, accepted);
    QSignalSpy changed(dlg.get(), &PlaylistManagerDialog::playlist_changed);
    // The action works on the current row, which open has left on the active playlist, so the row
    // has to be chosen before the call.
    dlg->list_widget()->setCurrentRow(row);

    dlg->edit_playlist();

    QCOMPARE(forms_run_, 1);
    QVERIFY(warnings_.isEmpty());
    // No signal is expected even when the active playlist itself gets a new address.
    QCOMPARE(changed.count(), 0);
    // With nothing expected to change, the starting array serves as the reference for both memory
    // and disk.
    const AppConfig want = expected_playlists.isEmpty() ? start["playlists"]
                                                        : AppConfig::parse(expected_playlists.toStdString());
    QCOMPARE(QString::fromStdString(dlg->config()["playlists"].dump()), QString::fromStdString(want.dump()));
    const AppConfig on_disk = config_manager::load_config();
    QCOMPARE(on_disk["playlists"], want);
    QCOMPARE(active_of(on_disk), expected_active);
    QCOMPARE(dlg->list_widget()->count(), 4);
    // A change rebuilds the rows and makes the active one current; otherwise the selection stays.
    QCOMPARE(dlg->list_widget()->currentRow(), expected_playlists.isEmpty() ? row : star_row);
    QVERIFY(row_has_star(dlg->list_widget(), star_row));
}

// Opens the edit form for each kind of record and cancels it. A field the form does not have reads
// as empty text, so the first six entries are always there; the entries after them appear only for
// fields that exist.
void TestPlaylistManager::edit_forms_prefill()
{
    auto dlg = open(json(R"({"playlists":[
            {"name":"X","url":"http://x:80/get.php?username=u&password=p&output=ts","is_local":false,
             "xtream":{"host":"http://x:80/","username":"u","password":"p"},"epg_url":"g"},
            {"name":"Web","url":"http://h/web.m3u","is_local":false,"epg_url":"http://h/e.xml"},
            {"name":"Local","url":"/a.m3u","is_local":true,"epg_url":"e"}]})"));
    QStringList seen;
    dlg->set_form_runner([&](PlaylistFormDialog& form) {
        seen = QStringList{form.windowTitle(), form.text(Field::Name), form.text(Field::Address),
                           form.text(Field::Epg), form.text(Field::Username), form.text(Field::Password)};
        // Only the account form has a password field, so its list has eight entries and the other
        // two have seven.
        if (form.field(Field::Password))
            seen << (form.field(Field::Password)->echoMode() == QLineEdit::Password ? "masked" : "clear");
        if (form.field(Field::Address))
            seen << (form.field(Field::Address)->isReadOnly() ? "read-only" : "editable");
        return false;
    });

    dlg->list_widget()->setCurrentRow(0);
    dlg->edit_playlist();
    // The address field of an account shows the stored host, not the long playlist address. The
    // guide entry is empty although the record has "g", because this form has no guide field.
    QCOMPARE(seen, (QStringList{"Sửa Xtream Codes API", "X", "http://x:80/", "", "u", "p", "masked", "editable"}));
    dlg->list_widget()->setCurrentRow(1);
    dlg->edit_playlist();
    QCOMPARE(seen, (QStringList{"Sửa URL M3U", "Web", "http://h/web.m3u", "http://h/e.xml", "", "", "editable"}));
    dlg->list_widget()->setCurrentRow(2);
    dlg->edit_playlist();
    QCOMPARE(seen, (QStringList{"Sửa Playlist Cục Bộ", "Local", "/a.m3u", "e", "", "", "editable"}));
}

// Without a current row the action has to stop before it opens a form and tell the user why. The
// row is cleared explicitly, so the test does not depend on which row the default config makes
// current.
void TestPlaylistManager::edit_without_row_warns()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
    auto dlg = open(config_manager::default_config());
    dlg->list_widget()->setCurrentRow(-1);
    dlg->edit_playlist();
    QCOMPARE(forms_run_, 0);
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QStringLiteral("Error"));
    QCOMPARE(warnings_[0].text, QStringLiteral("Please select a playlist to edit."));
}

// Deletion works by address and has to leave at least one playlist. When the active address is
// deleted, the first remaining record becomes active.
void TestPlaylistManager::delete_playlist_data()
{
    QTest::addColumn<QByteArray>("playlists");
    QTest::addColumn<QString>("active");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("expected_urls");
    QTest::addColumn<QString>("expected_active");
    QTest::addColumn<bool>("refused");

    const QByteArray three = R"([{"name":"A","url":"a"},{"name":"B","url":"b"},{"name":"C","url":"c"}])";
    QTest::newRow("only playlist") << QByteArray(R"([{"name":"A","url":"a"}])") << "a" << 0 << QStringList{"a"}
                                   << "a" << true;
    // Removing b leaves a and c, and the active address moves to a, the first of them, not to the
    // neighbour that followed.
    QTest::newRow("active moves to first") << three << "b" << 1 << QStringList{"a", "c"} << "a" << false;
    QTest::newRow("deleting first active") << three << "a" << 0 << QStringList{"b", "c"} << "b" << false;
    QTest::newRow("other than active") << three << "c" << 0 << QStringList{"b", "c"} << "c" << false;
    // Row 2 has the address a, as does row 0, so both go and only b is left, which then becomes
    // active.
    QTest::newRow("shared address goes together")
        << QByteArray(R"([{"name":"A","url":"a"},{"name":"B","url":"b"},{"name":"A2","url":"a"}])") << "a" << 2
        << QStringList{"b"} << "b" << false;
    // There are two records, but deleting their common address would leave none, so the request is
    // refused just like the deletion of a single playlist.
    QTest::newRow("all records share the address")
        << QByteArray(R"([{"name":"A","url":"a"},{"name":"A2","url":"a"}])") << "a" << 0 << QStringList{"a", "a"}
        << "a" << true;
    // Nothing is selected, so nothing is deleted. Unlike editing without a row, this gives no
    // warning.
    QTest::newRow("no current row") << three << "c" << -1 << QStringList{"a", "b", "c"} << "c" << false;
}

void TestPlaylistManager::delete_playlist()
{
    QFETCH(QByteArray, playlists);
    QFETCH(QString, active);
    QFETCH(int, row);
    QFETCH(QStringList, expected_urls);
    QFETCH(QString, expected_active);
    QFETCH(bool, refused);

    // The refusal is in Vietnamese whatever the interface language.
    i18n::CURRENT_LANG = QStringLiteral("en");
    AppConfig start = AppConfig::object();
    start["playlists"] = AppConfig::parse(playlists.toStdString());
    if (!active.isEmpty())
        start["active_playlist_url"] = active.toStdString();
    auto dlg = open(start);
    QSignalSpy changed(dlg.get(), &PlaylistManagerDialog::playlist_changed);
    // A row of -1 clears the selection that open made on the active playlist.
    dlg->list_widget()->setCurrentRow(row);

    dlg->delete_playlist();

    // Memory and disk are both compared: a refusal must leave the file alone, and a deletion has
    // to be saved straight away.
    QCOMPARE(urls_of(dlg->config()), expected_urls);
    const AppConfig on_disk = config_manager::load_config();
    QCOMPARE(urls_of(on_disk), expected_urls);
    QCOMPARE(active_of(on_disk), expected_active);
    QCOMPARE(dlg->list_widget()->count(), expected_urls.size());
    QCOMPARE(changed.count(), 0);
    if (refused) {
        // The language was set to English before the dialog was opened, and both title and text
        // are expected in it.
        QCOMPARE(warnings_.size(), 1);
        QCOMPARE(warnings_[0].title, QStringLiteral("Error"));
        QCOMPARE(warnings_[0].text, QStringLiteral("Cannot delete the only playlist."));
    } else {
        QVERIFY(warnings_.isEmpty());
    }
}

// The search text is trimmed and compared without regard to case, with the name and with the
// stored address.
void TestPlaylistManager::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("empty") << "" << QStringList{"VTV Pack", "Sports", "Xtream VIP"};
    QTest::newRow("name, any case, trimmed") << "  SPORT " << QStringList{"Sports"};
    QTest::newRow("address part") << "lists/" << QStringList{"Sports"};
    // The search looks at the stored text, so part of a password finds its account although the
    // row shows only the mask.
    QTest::newRow("masked password") << "S3CR" << QStringList{"Xtream VIP"};
    // The stars exist only in what is displayed, so searching for them finds nothing.
    QTest::newRow("mask itself") << "******" << QStringList{};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TestPlaylistManager::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);

    auto dlg = open(json(R"({"playlists":[
            {"name":"VTV Pack","url":"/tv/vtv.m3u","is_local":true},
            {"name":"Sports","url":"http://h/lists/sport.m3u","is_local":false},
            {"name":"Xtream VIP","url":"http://srv/get.php?username=bob&password=s3cret&output=ts","is_local":false,
             "xtream":{"host":"http://srv","username":"bob","password":"s3cret"}}],
        "active_playlist_url":"/tv/vtv.m3u"})"));
    // Setting the text is all it takes: the list is filtered as the field changes, with no button
    // or return key.
    dlg->search_bar()->setText(text);

    QStringList shown;
    // Rows that do not match are absent from the list, not hidden, so count() covers the matches
    // only and positions differ from those in the config.
    for (int i = 0; i < dlg->list_widget()->count(); ++i)
        shown << config_manager::json_text(PlaylistManagerDialog::row_record(dlg->list_widget()->item(i)), "name");
    QCOMPARE(shown, names);
    // A row found through its password still has to keep that password out of its label.
    for (int i = 0; i < dlg->list_widget()->count(); ++i) {
        const auto* row = qobject_cast<const PlaylistItemWidget*>(dlg->list_widget()->itemWidget(dlg->list_widget()->item(i)));
        QVERIFY(!row->address_label()->text().contains("s3cret"));
    }
    // The active row is current only while it is listed.
    QCOMPARE(dlg->list_widget()->currentRow(), names.contains("VTV Pack") ? 0 : -1);
}

void TestPlaylistManager::accept_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("signals");
    QTest::addColumn<QString>("expected_active");

    // Accepting the playlist that is already active sends the signal too, which gives the user a
    // way to load it again.
    QTest::newRow("same playlist reloads") << "" << 0 << 1 << "/a.m3u";
    QTest::newRow("another playlist") << "" << 1 << 1 << "http://h/b.m3u";
    // With no row left there is nothing to select: the dialog closes as accepted, sends no signal
    // and keeps the active address.
    QTest::newRow("search hides every row") << "zzz" << -1 << 0 << "/a.m3u";
}

void TestPlaylistManager::accept()
{
    QFETCH(QString, search);
    QFETCH(int, row);
    // This variable name compiles only while Qt's keyword macros are switched off, because signals
    // is otherwise a macro. The class uses Q_SLOTS, which works either way.
    QFETCH(int, signals);
    QFETCH(QString, expected_active);

    auto dlg = open(json(R"({"playlists":[{"name":"A","url":"/a.m3u","is_local":true},
                                          {"name":"B","url":"http://h/b.m3u","is_local":false}],
                             "active_playlist_url":"/a.m3u"})"));
    QSignalSpy changed(dlg.get(), &PlaylistManagerDialog::playlist_changed);
    // Comes before the row is chosen, because filtering rebuilds the list and sets the current row
    // itself.
    dlg->search_bar()->setText(search);
    if (row >= 0)
        dlg->list_widget()->setCurrentRow(row);

    dlg->accept_selection();

    QCOMPARE(changed.count(), signals);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(active_of(config_manager::load_config()), expected_active);

    // Cancel never reports a change.
    auto other = open(config_manager::load_config());
    QSignalSpy other_changed(other.get(), &PlaylistManagerDialog::playlist_changed);
    other->reject();
    QCOMPARE(other_changed.count(), 0);
}

namespace {

// Pixels of the main window's base background (#0A0A0F) in a capture of `w`.
int base_background_pixels(QWidget* w)
{
    const QImage shot = w->grab().toImage();
    int n = 0;
    // The mask drops the alpha byte, so 0xFF0A0A0F is compared as 0x0A0A0F. The match has to be
    // exact; a blended edge pixel of a slightly different colour is not counted.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += (shot.pixel(x, y) & 0xFFFFFF) == 0x0A0A0F;
    return n;
}

}  // namespace

// The dialogs belong to the main window, whose style sheet gives every widget its base
// background; labels, rows and the button box must show the dialog's own instead.
void TestPlaylistManager::dialogs_keep_their_own_background()
{
    AppConfig config = config_manager::default_config();
    config["playlists"] = json(R"([{"name": "Local", "url": "/data/a.m3u", "is_local": true},
                                   {"name": "Web", "url": "http://127.0.0.1:9/b.m3u"}])");
    config["active_playlist_url"] = "/data/a.m3u";
    config_manager::save_config(config);
    // Declared before the dialog, so it is destroyed after it. In the other order the window would
    // delete its child dialog, which lives on the stack.
    QWidget window;
    window.setStyleSheet(theme::main_style_sheet());
    window.resize(1400, 800);
    window.show();

    // Created directly and not through open, because the dialog needs the styled window as its
    // parent to inherit the style sheet under test. The config therefore has to be saved by hand
    // first.
    PlaylistManagerDialog dlg(&window);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.findChild<QListWidget*>()->count(), 2);
    QCOMPARE(base_background_pixels(&dlg), 0);

    int forms = 0;
    // Without a path here add_local_playlist would return before showing its form, and the count
    // below would stop at two.
    dlg.set_file_chooser([](QWidget*) { return QStringLiteral("/data/c.m3u"); });
    // A form can only be captured while its runner is active. QVERIFY cannot be used inside, since
    // on failure it returns without a value and this callback has to return a bool; counting the
    // forms that pass lets the test check them afterwards.
    dlg.set_form_runner([&](PlaylistFormDialog& form) {
        form.show();
        if (QTest::qWaitForWindowExposed(&form) && base_background_pixels(&form) == 0)
            ++forms;
        return false;
    });
    dlg.add_local_playlist();
    dlg.add_url_playlist();
    dlg.add_xtream_playlist();
    QCOMPARE(forms, 3);
}

// Each account row asks its server once and shows the answer on a third line; the other
// rows stay as they were, and the selection does not move.
void TestPlaylistManager::accounts_show_their_status()
{
    i18n::CURRENT_LANG = QStringLiteral("en");
    // Declared before the dialog, so the server is still there for as long as the dialog may be
    // asking it.
    testsupport::TestHttpServer server;
    QVERIFY(server.is_listening());
    // Answers by user name. The expiry values are seconds since 1970: 4102488000 is noon UTC on
    // 2100-01-01 and 1600000000 is 12:26:40 UTC on 2020-09-13, which give the dates expected
    // below.
    const QHash<QString, QByteArray> answers = {
        {QStringLiteral("fine"), R"({"user_info":{"auth":1,"status":"Active","exp_date":"4102488000","active_cons":"1","max_connections":"2"}})"},
        {QStringLiteral("old"), R"({"user_info":{"auth":1,"status":"Expired","exp_date":"1600000000","active_cons":"0","max_connections":"1"}})"},
        {QStringLiteral("wrong"), R"({"user_info":{"auth":0}})"},
    };
    // A user missing from the table yields an empty body, which is turned into a 404. That is how
    // "gone" stands for an account whose server gives no usable answer.
    server.route("/player_api.php", [answers](const testsupport::RecordedRequest& r) {
        testsupport::TestResponse response;
        response.content_type = "application/json";
        response.body = answers.value(r.query_value(QStringLiteral("username")));
        if (response.body.isEmpty())
            response.status = 404;
        return response;
    });
    AppConfig config = config_manager::default_config();
    config["playlists"] = AppConfig::array();
    // The order sets the row numbers that the expected texts and colours below are indexed by:
    // accounts in rows 0 to 3, then the local playlist in row 4, which is the active one.
    for (const char* user : {"fine", "old", "wrong", "gone"}) {
        AppConfig record = AppConfig::object();
        record["name"] = std::string("Account ") + user;
        record["url"] = config_manager::to_std(server.url(QStringLiteral("/get.php?username=%1&password=p").arg(QLatin1String(user))));
        record["xtream"] = {{"host", config_manager::to_std(server.url(QStringLiteral("/")))}, {"username", user}, {"password", "p"}};
        config["playlists"].push_back(record);
    }
    config["playlists"].push_back(json(R"({"name":"Local","url":"/data/a.m3u","is_local":true})"));
    config["active_playlist_url"] = "/data/a.m3u";
    auto dlg = open(config);
    QSignalSpy shown(dlg.get(), &PlaylistManagerDialog::account_status_shown);
    QListWidget* list = dlg->list_widget();
    QCOMPARE(list->count(), 5);
    QCOMPARE(list->currentRow(), 4);
    // Looks the widget up afresh on each call, because a search rebuilds the rows and a stored
    // pointer would no longer be valid.
    const auto row = [&](int i) { return qobject_cast<const PlaylistItemWidget*>(list->itemWidget(list->item(i))); };
    // Read before the test goes back to the event loop, so the row still shows its waiting text.
    QCOMPARE(row(0)->status_label()->text(), QStringLiteral("Checking the account…"));
    // Moves the selection away from the active row 4. If an incoming answer rebuilt the list, the
    // current row would jump back to 4 and the check further down would fail.
    list->setCurrentRow(1);

    // Keeps the event loop running until four answers have been shown, or fails after 30 seconds.
    // The failed request counts as well, since its row also gets a text.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, 30000);
    const QString expected[] = {QStringLiteral("Expires: 2100-01-01 · Connections: 1/2"),
                                QStringLiteral("Account expired on 2020-09-13"),
                                QStringLiteral("Username or password rejected"),
                                QStringLiteral("Account status unavailable")};
    // An expired account and a rejected login share a colour; an account whose status could not be
    // read has its own, so it does not look like a refusal.
    const char* colours[] = {"#9ccc65", "#ff5252", "#ff5252", "#888899"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(row(i)->status_label()->text(), expected[i]);
        QVERIFY2(row(i)->status_label()->styleSheet().contains(QLatin1String(colours[i])), qPrintable(expected[i]));
        QCOMPARE(list->item(i)->sizeHint().height(), 68);
    }
    // The dialog is not shown in this test, so isVisible() would be false for every label.
    // isHidden() tells whether the label itself was hidden.
    QVERIFY(row(4)->status_label()->isHidden());
    QCOMPARE(list->item(4)->sizeHint().height(), 52);
    QCOMPARE(list->currentRow(), 1);

    // Searching rebuilds the rows from what is known: nobody is asked twice.
    dlg->search_bar()->setText(QStringLiteral("old"));
    QCOMPARE(list->count(), 1);
    // Row 0 is now the account "old", the only match, and its text is there at once, without the
    // waiting text and without the event loop running in between.
    QCOMPARE(row(0)->status_label()->text(), expected[1]);
    QCOMPARE(server.request_count("/player_api.php"), 4);
}

// Supplies a main function that creates the QApplication which widgets need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header; it
// has to come after the class.
QTEST_MAIN(TestPlaylistManager)
#include "test_playlist_manager.moc"
