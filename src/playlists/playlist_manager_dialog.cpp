/*
 * Lets the user add, edit, delete and pick playlists, working on the configuration held in
 * `config_`. Adding and editing run a form and build a record from it; like deleting, they then
 * change the array behind playlists(), save and rebuild the rows. These changes are written at
 * once, so Cancel does not undo them, while OK makes the selected row the active playlist. A
 * playlist is identified by its `url` text, which also keys the cached account states. Those are
 * fetched on the global thread pool and shown on the GUI thread.
 */
#include "playlists/playlist_manager_dialog.h"

#include "app/i18n.h"
#include "playlists/playlist_form_dialog.h"
#include "playlists/playlist_item_widget.h"
#include "playlists/xtream.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using config_manager::json_text;
using config_manager::to_std;
using i18n::_t;
using Field = PlaylistFormDialog::Field;

namespace {


QFont outfit(int point_size, bool bold = false)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(bold);
    return font;
}

// Entries without a text `url` never match an address.
bool has_address(const AppConfig& obj, const QString& url, const char* key = "url")
{
    if (!obj.is_object())
        return false;
    // The comparison is exact: case or a trailing slash makes a different address. With another
    // key the same test serves `config_` itself, for `active_playlist_url`.
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() && QString::fromStdString(it->get<std::string>()) == url;
}

// A warning outranks the state: an account that is Active but whose text comes with a warning is
// shown red, not green. Without a warning, states other than Active are grey.
void apply_account_status(PlaylistItemWidget* row, const xtream::AccountStatus& status)
{
    bool warning = false;
    const QString text = xtream::account_status_text(status, &warning);
    const bool fine = status.state == xtream::AccountStatus::State::Active;
    row->set_account_status(text, warning ? PlaylistItemWidget::Tone::Warning
                                  : fine  ? PlaylistItemWidget::Tone::Fine
                                          : PlaylistItemWidget::Tone::Neutral);
}

// Removes all trailing slashes, so "host//" becomes "host" and the paths appended later start with
// exactly one slash.
QString xtream_base(QString host)
{
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

AppConfig plain_record(const QString& name, const QString& url, bool is_local, const QString& epg_url)
{
    AppConfig record = AppConfig::object();
    record["name"] = to_std(name);
    record["url"] = to_std(url);
    record["is_local"] = is_local;
    record["epg_url"] = to_std(epg_url);
    return record;
}

// Null when a value is missing.
AppConfig xtream_record(const PlaylistFormDialog& form)
{
    // The values arrive trimmed, so an entry holding only blanks counts as missing too.
    const QString name = form.text(Field::Name);
    const QString host = form.text(Field::Address);
    const QString user = form.text(Field::Username);
    const QString password = form.text(Field::Password);
    if (name.isEmpty() || host.isEmpty() || user.isEmpty() || password.isEmpty())
        return AppConfig();

    AppConfig record = AppConfig::object();
    record["name"] = to_std(name);
    // The address contains host, user name and password, so changing any of them gives the
    // playlist a new identity and a new key in the status cache.
    record["url"] = to_std(PlaylistManagerDialog::xtream_source_url(host, user, password));
    record["is_local"] = false;
    // The host is kept as typed, including trailing slashes; the address builders and
    // check_account() strip them when they use it.
    record["xtream"] = {{"host", to_std(host)}, {"username", to_std(user)}, {"password", to_std(password)}};
    record["epg_url"] = to_std(PlaylistManagerDialog::xtream_epg_url(host, user, password));
    return record;
}

// Null when name or address is missing.
AppConfig plain_record_from(const PlaylistFormDialog& form, bool is_local)
{
    const QString name = form.text(Field::Name);
    const QString url = form.text(Field::Address);
    if (name.isEmpty() || url.isEmpty())
        return AppConfig();
    // The guide address is optional and is stored as empty text when not given.
    return plain_record(name, url, is_local, form.text(Field::Epg));
}

// The selectors depend on the object names given in setup_ui() and on the one PlaylistItemWidget
// sets itself. The forms copy this sheet from their parent, which is why plain QLineEdit and
// QDialogButtonBox rules are here as well. The accent colour of the OK button is chosen by its
// text, with and without the mnemonic sign, so a button with another caption keeps the neutral
// look.
const char* kStyleSheet = R"(
QDialog { background-color: #18181c; color: #e0e0e6; }
QLabel { color: #ffffff; background: transparent; }
QWidget#PlaylistItemWidget, QDialogButtonBox { background: transparent; }
QLineEdit {
    background-color: #121214; border: 1px solid #282830; border-radius: 6px;
    padding: 6px; color: #ffffff;
}
QLineEdit#PlaylistSearch {
    background-color: #121214; border: 1px solid #282830; border-radius: 6px;
    padding: 8px 12px; color: #ffffff; font-family: "Outfit"; font-size: 13px;
}
QLineEdit#PlaylistSearch:focus { border: 1px solid #7c4dff; }
QListWidget#PlaylistList {
    background-color: #121214; border: 1px solid #282830; border-radius: 8px;
    color: #e0e0e6; padding: 5px; outline: none;
}
QListWidget#PlaylistList::item {
    border-bottom: 1px solid #1a1a20; border-radius: 6px; margin-bottom: 2px;
}
QListWidget#PlaylistList::item:hover { background-color: #232329; }
QListWidget#PlaylistList::item:selected {
    background-color: #2a2240; border-left: 3px solid #7c4dff;
}
QPushButton#PlaylistActionBtn {
    background-color: #232329; border: 1px solid #282830; border-radius: 6px;
    color: #e0e0e6; padding: 8px 12px; font-family: "Outfit"; font-size: 12px; text-align: left;
}
QPushButton#PlaylistActionBtn:hover { background-color: #2e2e38; border: 1px solid #3d3d4a; color: #ffffff; }
QPushButton#PlaylistActionBtn:pressed { background-color: #1e1e24; }
QPushButton#PlaylistDeleteBtn {
    background-color: #2a1b1b; border: 1px solid #4a2828; border-radius: 6px;
    color: #ff5252; padding: 8px 12px; font-family: "Outfit"; font-size: 12px; text-align: left;
}
QPushButton#PlaylistDeleteBtn:hover { background-color: #3d2323; border: 1px solid #663333; color: #ff8a8a; }
QPushButton#PlaylistDeleteBtn:pressed { background-color: #201313; }
QDialogButtonBox QPushButton {
    background-color: #232329; border: 1px solid #282830; border-radius: 6px;
    color: #ffffff; padding: 6px 16px; font-family: "Outfit"; min-width: 80px;
}
QDialogButtonBox QPushButton:hover { background-color: #2e2e38; border: 1px solid #3d3d4a; }
QDialogButtonBox QPushButton[text="OK"], QDialogButtonBox QPushButton[text="Ok"],
QDialogButtonBox QPushButton[text="&OK"] {
    background-color: #7c4dff; border: 1px solid #7c4dff;
}
QDialogButtonBox QPushButton[text="OK"]:hover, QDialogButtonBox QPushButton[text="Ok"]:hover,
QDialogButtonBox QPushButton[text="&OK"]:hover {
    background-color: #9575cd;
}
)";

}  // namespace

PlaylistManagerDialog::PlaylistManagerDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(_t("playlist_manager_title"));
    // Must be loaded before setup_ui(), which ends by filling the list from it.
    config_ = config_manager::load_config();
    // Choosing a file, running a form and showing a warning go through stored functions, so each
    // can be replaced without touching the actions. These defaults open the usual modal dialogs.
    file_chooser_ = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, _t("select_m3u_file"), QString(),
                                            QStringLiteral("M3U Playlists (*.m3u *.m3u8);;All Files (*)"));
    };
    form_runner_ = [](PlaylistFormDialog& form) { return form.exec() == QDialog::Accepted; };
    warner_ = [](QWidget* owner, const QString& title, const QString& text) {
        QMessageBox::warning(owner, title, text);
    };
    setup_ui();
    apply_theme();
}

void PlaylistManagerDialog::setup_ui()
{
    resize(750, 480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(15);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* folder = new QLabel(QStringLiteral("📂"), this);
    folder->setFont(outfit(18));
    header->addWidget(folder);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(_t("playlist_manager_title"), this);
    title->setFont(outfit(14, true));
    title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    titles->addWidget(title);
    auto* subtitle = new QLabel(_t(QStringLiteral("pm_subtitle")), this);
    subtitle->setFont(outfit(9));
    subtitle->setStyleSheet(QStringLiteral("color: #888899;"));
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch();
    outer->addLayout(header);

    auto* content = new QHBoxLayout;
    content->setSpacing(20);
    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    search_bar_ = new QLineEdit(this);
    search_bar_->setObjectName(QStringLiteral("PlaylistSearch"));
    search_bar_->setPlaceholderText(_t(QStringLiteral("pm_search_placeholder")));
    // The slot takes no argument and reads the search text itself, so the same method serves
    // typing and the refresh after a change.
    connect(search_bar_, &QLineEdit::textChanged, this, &PlaylistManagerDialog::populate_list);
    left->addWidget(search_bar_);
    list_widget_ = new QListWidget(this);
    list_widget_->setObjectName(QStringLiteral("PlaylistList"));
    left->addWidget(list_widget_);
    // The stretch factors 3 and 1 give the list about three quarters of the width.
    content->addLayout(left, 3);

    auto* right = new QVBoxLayout;
    right->setSpacing(10);
    auto* heading = new QLabel(_t(QStringLiteral("pm_actions_heading")), this);
    heading->setFont(outfit(10, true));
    heading->setStyleSheet(QStringLiteral("color: #7c4dff;"));
    right->addWidget(heading);
    // Appends to `right` at the moment of the call, so the order of the calls, with the line
    // between them, is the order on screen.
    const auto add_button = [&](const char* key, const char* object_name, void (PlaylistManagerDialog::*slot)()) {
        auto* button = new QPushButton(_t(QLatin1String(key)), this);
        button->setObjectName(QLatin1String(object_name));
        connect(button, &QPushButton::clicked, this, slot);
        right->addWidget(button);
    };
    add_button("btn_add_file", "PlaylistActionBtn", &PlaylistManagerDialog::add_local_playlist);
    add_button("btn_add_url", "PlaylistActionBtn", &PlaylistManagerDialog::add_url_playlist);
    add_button("btn_add_xtream", "PlaylistActionBtn", &PlaylistManagerDialog::add_xtream_playlist);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("background-color: #282830; max-height: 1px;"));
    right->addWidget(line);
    add_button("btn_edit", "PlaylistActionBtn", &PlaylistManagerDialog::edit_playlist);
    add_button("btn_delete", "PlaylistDeleteBtn", &PlaylistManagerDialog::delete_playlist);
    right->addStretch();
    content->addLayout(right, 1);
    outer->addLayout(content);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PlaylistManagerDialog::accept_selection);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(buttons);
    outer->addLayout(bottom);

    // Comes last because it reads the search entry and fills the list widget, which must both
    // exist.
    populate_list();
}

void PlaylistManagerDialog::apply_theme()
{
    setStyleSheet(QString::fromUtf8(kStyleSheet));
}

// The item holds a copy of the record from the last populate_list(). It does not follow later
// changes to `config_`, so each change there needs a rebuild of the list. Without an item the
// result is null.
AppConfig PlaylistManagerDialog::row_record(const QListWidgetItem* item)
{
    return item ? item->data(Qt::UserRole).value<AppConfig>() : AppConfig();
}

// Returns a reference into `config_`, so what is changed through it goes out with the next save().
// A missing list is created here as an empty array.
AppConfig& PlaylistManagerDialog::playlists()
{
    // A damaged list counts as empty; it is replaced only when something is saved.
    AppConfig& list = config_["playlists"];
    if (!list.is_array())
        list = AppConfig::array();
    return list;
}

bool PlaylistManagerDialog::has_url(const QString& url)
{
    const AppConfig& list = playlists();
    return std::any_of(list.begin(), list.end(), [&](const AppConfig& r) { return has_address(r, url); });
}

// An address that is already listed is dropped silently, and the existing entry keeps its name and
// guide address.
void PlaylistManagerDialog::append_playlist(AppConfig record)
{
    if (has_url(json_text(record, "url")))
        return;
    playlists().push_back(std::move(record));
    save();
    populate_list();
}

// Returns false and leaves `*url` untouched when no row is current, for example when the search
// has filtered out every row.
bool PlaylistManagerDialog::current_url(QString* url) const
{
    const QListWidgetItem* item = list_widget_->currentItem();
    if (!item)
        return false;
    *url = json_text(row_record(item), "url");
    return true;
}

// Without a runner the form counts as cancelled, so the calling action ends without a change.
bool PlaylistManagerDialog::run_form(PlaylistFormDialog& form)
{
    return form_runner_ && form_runner_(form);
}

void PlaylistManagerDialog::warn(const QString& title, const QString& text)
{
    if (warner_)
        warner_(this, title, text);
}

void PlaylistManagerDialog::save()
{
    config_manager::save_config(config_);
}

// The credentials are encoded as query values, since a character such as "&" in a password would
// otherwise end the parameter early. For host "h/", user "u" and password "p" the result is
// "h/get.php?username=u&password=p&output=ts".
QString PlaylistManagerDialog::xtream_source_url(const QString& host, const QString& username,
                                                 const QString& password)
{
    return xtream_base(host) + QStringLiteral("/get.php?username=") + xtream::encode_query_value(username)
        + QStringLiteral("&password=") + xtream::encode_query_value(password) + QStringLiteral("&output=ts");
}

QString PlaylistManagerDialog::xtream_epg_url(const QString& host, const QString& username,
                                              const QString& password)
{
    return xtream_base(host) + QStringLiteral("/xmltv.php?username=") + xtream::encode_query_value(username)
        + QStringLiteral("&password=") + xtream::encode_query_value(password);
}

// Rebuilds all rows from `config_`, keeping those whose name or address contains the search text
// regardless of case. The match runs on the full address, not on the masked one the row shows.
// Selection is not carried over: afterwards the active playlist is current if it passed the
// filter, otherwise no row is selected here.
void PlaylistManagerDialog::populate_list()
{
    list_widget_->clear();
    const QString active = json_text(config_, "active_playlist_url");
    const QString search = search_bar_->text().trimmed().toLower();

    for (const AppConfig& record : playlists()) {
        // Entries that are no objects get no row but stay in the configuration.
        if (!record.is_object())
            continue;
        const QString url = json_text(record, "url");
        if (!search.isEmpty() && !json_text(record, "name").toLower().contains(search)
            && !url.toLower().contains(search))
            continue;

        const bool is_active = has_address(record, active);
        // Constructing the item with the list as parent already appends it; no addItem() is
        // needed.
        auto* item = new QListWidgetItem(list_widget_);
        item->setData(Qt::UserRole, QVariant::fromValue(record));
        auto* row = new PlaylistItemWidget(record, is_active);
        if (row->kind() == PlaylistKind::Xtream) {
            // The account's line: what the server said, or that it is being asked.
            item->setSizeHint(QSize(450, 68));
            // The cache outlives the rows, so typing in the search entry does not ask the servers
            // again. While an answer is still pending, the rebuilt row shows the checking text and
            // check_account() returns at once.
            if (const auto known = account_statuses_.constFind(url); known != account_statuses_.constEnd()) {
                apply_account_status(row, *known);
            } else {
                row->set_account_status(_t("account_checking"), PlaylistItemWidget::Tone::Neutral);
                check_account(url, record);
            }
        } else {
            // The item has no text of its own, so its height must be given: 52 for two lines, 68
            // for accounts with their third one.
            item->setSizeHint(QSize(450, 52));
        }
        // Hands the row, created without a parent, over to the list, which deletes it when the
        // list is cleared.
        list_widget_->setItemWidget(item, row);
        // If several entries share the active address, the first of them becomes current.
        if (is_active && !list_widget_->currentItem())
            list_widget_->setCurrentItem(item);
    }
}

// Starts at most one query per address during the dialog's lifetime. The record must be of the
// Xtream kind, because its `xtream` object is read without a test. The answer arrives later
// through show_account_status().
void PlaylistManagerDialog::check_account(const QString& url, const AppConfig& record)
{
    if (accounts_asked_.contains(url))
        return;
    // Marked before the query starts, so a rebuild of the list in the meantime does not start a
    // second one.
    accounts_asked_.insert(url);
    const AppConfig& fields = record["xtream"];
    const xtream::Account account{xtream_base(json_text(fields, "host")), json_text(fields, "username"),
                                  json_text(fields, "password")};
    // Becomes null when the dialog is destroyed, which lets a late answer notice that there is
    // nobody to show it to.
    QPointer<PlaylistManagerDialog> dialog(this);
    // A host that is no web address cannot be asked.
    if (!account.host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !account.host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        // Queued even though the result is known, because populate_list() is still building this
        // row and has not attached it to its item; a direct call would not find it. With the
        // dialog as context, Qt drops the call if the dialog is destroyed first.
        QMetaObject::invokeMethod(this, [this, url] { show_account_status(url, {}); }, Qt::QueuedConnection);
        return;
    }
    // The task owns copies of all it uses and does not capture `this`, since it can outlast the
    // dialog. The answer is posted to the application object, which belongs to the GUI thread.
    QThreadPool::globalInstance()->start([dialog, url, account] {
        const xtream::AccountStatus status = xtream::fetch_account_status(account);
        // The dialog may be gone by now: only the GUI thread looks.
        QMetaObject::invokeMethod(qApp, [dialog, url, status] {
            if (dialog)
                dialog->show_account_status(url, status);
        }, Qt::QueuedConnection);
    });
}

// Runs on the GUI thread, the only one that touches the cache and the rows.
void PlaylistManagerDialog::show_account_status(const QString& url, const xtream::AccountStatus& status)
{
    // Stored first and whether or not a row is visible: an account hidden by the search shows its
    // state as soon as populate_list() creates its row again.
    account_statuses_.insert(url, status);
    // The row changes in place: the selection and the keyboard focus stay where they are.
    for (int i = 0; i < list_widget_->count(); ++i) {
        QListWidgetItem* item = list_widget_->item(i);
        if (json_text(row_record(item), "url") != url)
            continue;
        if (auto* row = qobject_cast<PlaylistItemWidget*>(list_widget_->itemWidget(item)))
            apply_account_status(row, status);
    }
    // Emitted for each answer, even when no row currently has this address.
    Q_EMIT account_status_shown(url);
}

void PlaylistManagerDialog::add_local_playlist()
{
    const QString path = file_chooser_ ? file_chooser_(this) : QString();
    // An empty path means that the file choice was cancelled.
    if (path.isEmpty())
        return;
    const auto form = PlaylistFormDialog::add_local(this, path);
    if (!run_form(*form))
        return;
    const QString name = form->text(Field::Name);
    if (name.isEmpty())
        return;
    // Uses the chosen path itself rather than the form's text; the form shows it read-only, so the
    // two cannot diverge through typing.
    append_playlist(plain_record(name, path, true, form->text(Field::Epg)));
}

void PlaylistManagerDialog::add_url_playlist()
{
    const auto form = PlaylistFormDialog::add_url(this);
    if (!run_form(*form))
        return;
    AppConfig record = plain_record_from(*form, false);
    // A form with missing values ends here without a message and without an entry.
    if (!record.is_null())
        append_playlist(std::move(record));
}

void PlaylistManagerDialog::add_xtream_playlist()
{
    const auto form = PlaylistFormDialog::add_xtream(this);
    if (!run_form(*form))
        return;
    AppConfig record = xtream_record(*form);
    if (!record.is_null())
        append_playlist(std::move(record));
}

// Replaces the first entry that has the selected row's address. The kind is fixed by the old
// record and decides both the form and the builder, so editing never turns, say, a local file into
// an address.
void PlaylistManagerDialog::edit_playlist()
{
    QString old_url;
    if (!current_url(&old_url)) {
        warn(_t("error_title"), _t("select_playlist_to_edit"));
        return;
    }
    AppConfig& list = playlists();
    std::size_t index = 0;
    while (index < list.size() && !has_address(list[index], old_url))
        ++index;
    if (index == list.size())
        return;

    // A constant copy: reading keys from it cannot insert any, and the `xtream` reference below
    // points into the copy rather than into the list.
    const AppConfig old = list[index];
    const PlaylistKind kind = playlist_kind(old);
    std::unique_ptr<PlaylistFormDialog> form;
    if (kind == PlaylistKind::Xtream) {
        const AppConfig& xtream = old["xtream"];
        form = PlaylistFormDialog::edit_xtream(this, json_text(old, "name"), json_text(xtream, "host"),
                                               json_text(xtream, "username"), json_text(xtream, "password"));
    } else if (kind == PlaylistKind::Url) {
        form = PlaylistFormDialog::edit_url(this, json_text(old, "name"), json_text(old, "url"),
                                            json_text(old, "epg_url"));
    } else {
        form = PlaylistFormDialog::edit_local(this, json_text(old, "name"), json_text(old, "url"),
                                              json_text(old, "epg_url"));
    }
    if (!run_form(*form))
        return;

    // The record is built anew from the form, so it holds just the keys the builder writes.
    AppConfig record = kind == PlaylistKind::Xtream ? xtream_record(*form)
                                                    : plain_record_from(*form, kind == PlaylistKind::Local);
    if (record.is_null())
        return;
    // Has to be read before the record is moved into the list.
    const QString new_url = json_text(record, "url");
    list[index] = std::move(record);
    // If the edited playlist is the active one, the active address must follow; otherwise it would
    // name an entry that no longer exists and no row would get the star.
    if (has_address(config_, old_url, "active_playlist_url"))
        config_["active_playlist_url"] = to_std(new_url);
    save();
    // For an account whose address changed, the rebuild finds no cached state and asks the server
    // again.
    populate_list();
}

// Removes every entry with the selected address, while at least one playlist has to remain.
void PlaylistManagerDialog::delete_playlist()
{
    QString url;
    if (!current_url(&url))
        return;
    AppConfig& list = playlists();
    if (list.size() <= 1) {
        warn(_t(QStringLiteral("error_title")), _t(QStringLiteral("cannot_delete_only_playlist")));
        return;
    }
    AppConfig remaining = AppConfig::array();
    for (const AppConfig& record : list) {
        if (!has_address(record, url))
            remaining.push_back(record);
    }
    // The count above does not cover duplicates: with two entries of the same address, the size 2
    // passes that test but both are filtered out. The list is untouched so far, so returning here
    // loses nothing.
    if (remaining.empty()) {
        warn(_t(QStringLiteral("error_title")), _t(QStringLiteral("cannot_delete_only_playlist")));
        return;
    }
    list = std::move(remaining);
    // Deleting the active playlist passes its role to the first one left: from A, B, C with B
    // active, A becomes active.
    if (has_address(config_, url, "active_playlist_url"))
        config_["active_playlist_url"] = to_std(json_text(list.front(), "url"));
    save();
    populate_list();
}

// Without a selected row the dialog still closes as accepted, but the active playlist stays as it
// is and no change is announced.
void PlaylistManagerDialog::accept_selection()
{
    if (const QListWidgetItem* item = list_widget_->currentItem()) {
        config_["active_playlist_url"] = to_std(json_text(row_record(item), "url"));
        // Saved before the signal, so a receiver that loads the configuration finds the new
        // address. The signal is sent even if the same playlist was active before.
        save();
        Q_EMIT playlist_changed();
    }
    accept();
}
