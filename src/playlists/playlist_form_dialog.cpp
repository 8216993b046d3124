/*
 * Builds a label-and-entry form from a list of field specs and offers factories that differ only
 * in title, size, spacing and specs. The constructor creates an entry for each spec and files it
 * in `fields_` under its Field, where text() and set_text() find it again. Nothing here checks or
 * stores the input: the caller runs the form and then reads the entries through text() while the
 * form still exists.
 */
#include "playlists/playlist_form_dialog.h"

#include "app/i18n.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using i18n::_t;

namespace {

using Field = PlaylistFormDialog::Field;

// These examples are used as placeholders only, so text() of an untouched entry is empty and does
// not return them.
const QString kEpgExample = QStringLiteral("https://example.com/epg/guide.xml.gz");
const QString kM3uExample = QStringLiteral("http://example.com/playlist.m3u");
const QString kServerExample = QStringLiteral("http://example.com:8080");

const QSize kFormSize(550, 320);
const QSize kXtreamSize(550, 360);

// The key is translated here: a spec carries a message key for its label but finished texts for
// value and placeholder.
QLabel* field_label(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(_t(key), parent);
    QFont font(QStringLiteral("Outfit"), 9);
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

PlaylistFormDialog::PlaylistFormDialog(const QString& title, QSize size, int spacing,
                                       const QList<FieldSpec>& fields, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    resize(size);
    // Copies the parent's own sheet, so a form opened from the manager gets the manager's colours.
    if (parent)
        setStyleSheet(parent->styleSheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);

    // User name and password of an account sit side by side in one row.
    QHBoxLayout* pair_row = nullptr;
    // The order of the specs is the order on screen. For add_xtream() the layout receives name
    // label, name entry, address label, address entry and then a single row with user name left of
    // password.
    for (const FieldSpec& spec : fields) {
        auto* edit = new QLineEdit(spec.value, this);
        edit->setPlaceholderText(spec.placeholder);
        edit->setReadOnly(spec.read_only);
        if (spec.field == Field::Password)
            edit->setEchoMode(QLineEdit::Password);
        // The map holds plain pointers; the entries are children of the dialog and live as long as
        // it does.
        fields_.insert(spec.field, edit);

        QLabel* label = field_label(spec.label_key, this);
        if (spec.field == Field::Username || spec.field == Field::Password) {
            // Created by whichever of the two fields comes first and reused by the other, so the
            // row stands at the first one's place in the list.
            if (!pair_row) {
                pair_row = new QHBoxLayout;
                pair_row->setSpacing(10);
                layout->addLayout(pair_row);
            }
            auto* column = new QVBoxLayout;
            column->addWidget(label);
            column->addWidget(edit);
            pair_row->addLayout(column);
        } else {
            layout->addWidget(label);
            layout->addWidget(edit);
        }
    }

    layout->addSpacing(10);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK closes the form even when entries are empty, so whoever reads them has to test for
    // missing values.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString PlaylistFormDialog::text(Field f) const
{
    const QLineEdit* edit = field(f);
    // Input of blanks only becomes empty, so callers can detect a missing value with isEmpty()
    // alone.
    return edit ? edit->text().trimmed() : QString();
}

void PlaylistFormDialog::set_text(Field f, const QString& value)
{
    // Works on a read-only entry too, because read-only stops the user's typing but not setText().
    if (QLineEdit* edit = field(f))
        edit->setText(value);
}

// The file name is offered as the playlist name, e.g. "news.m3u" for "/tv/news.m3u", and the
// trailing `true` makes the path read-only. As in the other factories, the returned pointer owns
// the form although it has a parent; it must be released before the parent is destroyed, or the
// form would be deleted twice.
std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::add_local(QWidget* parent, const QString& path)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("btn_add_file"), kFormSize, 10,
        QList<FieldSpec>{{Field::Name, "label_playlist_name", QFileInfo(path).fileName(), {}},
                         {Field::Address, "label_file_path", path, {}, true},
                         {Field::Epg, "label_epg_url", {}, kEpgExample}},
        parent);
}

std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::add_url(QWidget* parent)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("add_url_title"), kFormSize, 10,
        QList<FieldSpec>{{Field::Name, "label_playlist_name", {}, _t("placeholder_playlist_name")},
                         {Field::Address, "label_url_path", {}, kM3uExample},
                         {Field::Epg, "label_epg_url", {}, kEpgExample}},
        parent);
}

std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::add_xtream(QWidget* parent)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("add_xtream_title"), kXtreamSize, 8,
        QList<FieldSpec>{{Field::Name, "label_display_name", {}, _t("placeholder_xtream_name")},
                         {Field::Address, "label_server_url", {}, kServerExample},
                         {Field::Username, "label_username", {}, _t("placeholder_username")},
                         {Field::Password, "label_password", {}, _t("placeholder_password")}},
        parent);
}

// Takes the account in its separate parts; the source address is not edited directly but has to be
// rebuilt from them.
std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::edit_xtream(QWidget* parent, const QString& name,
                                                                    const QString& host,
                                                                    const QString& username,
                                                                    const QString& password)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("edit_xtream_title"), kXtreamSize, 8,
        QList<FieldSpec>{{Field::Name, "label_display_name", name, {}},
                         {Field::Address, "label_server_url", host, {}},
                         {Field::Username, "label_username", username, {}},
                         {Field::Password, "label_password", password, {}}},
        parent);
}

std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::edit_url(QWidget* parent, const QString& name,
                                                                 const QString& url, const QString& epg_url)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("edit_url_title"), kFormSize, 10,
        QList<FieldSpec>{{Field::Name, "label_playlist_name", name, {}},
                         {Field::Address, "label_url_path", url, {}},
                         {Field::Epg, "label_epg_url", epg_url, {}}},
        parent);
}

// The path can be typed over here, unlike in add_local(), because the spec leaves `read_only` at
// false.
std::unique_ptr<PlaylistFormDialog> PlaylistFormDialog::edit_local(QWidget* parent, const QString& name,
                                                                   const QString& path, const QString& epg_url)
{
    return std::make_unique<PlaylistFormDialog>(
        _t("edit_local_title"), kFormSize, 10,
        QList<FieldSpec>{{Field::Name, "label_display_name", name, {}},
                         {Field::Address, "label_file_path", path, {}},
                         {Field::Epg, "label_epg_url", epg_url, {}}},
        parent);
}
