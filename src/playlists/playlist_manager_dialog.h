#pragma once

#include "app/config_manager.h"
#include "playlists/account_status.h"

#include <QDialog>
#include <QHash>
#include <QSet>

#include <functional>

class PlaylistFormDialog;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The modal dialog that keeps the playlist sources of config.json: list, search, add, edit,
// delete, and OK to make the selected playlist the active one. Every add, edit and delete is
// saved at once; only OK reports a change through `playlist_changed`.
class PlaylistManagerDialog : public QDialog {
    Q_OBJECT

public:
    // The modal steps are replaceable so the dialog can be driven without nested event loops.
    using FileChooser = std::function<QString(QWidget* parent)>;
    using FormRunner = std::function<bool(PlaylistFormDialog& form)>;
    using Warner = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    explicit PlaylistManagerDialog(QWidget* parent = nullptr);

    void set_file_chooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }
    void set_form_runner(FormRunner runner) { form_runner_ = std::move(runner); }
    void set_warner(Warner warner) { warner_ = std::move(warner); }

    const AppConfig& config() const { return config_; }
    QLineEdit* search_bar() const { return search_bar_; }
    QListWidget* list_widget() const { return list_widget_; }

    // The record a list row carries.
    static AppConfig row_record(const QListWidgetItem* item);

    void populate_list();
    void add_local_playlist();
    void add_url_playlist();
    void add_xtream_playlist();
    void edit_playlist();
    void delete_playlist();
    void accept_selection();

    // What each account's server said, by playlist address (asked once per dialog).
    const QHash<QString, xtream::AccountStatus>& account_statuses() const { return account_statuses_; }

    // Source and guide addresses of an Xtream Codes account, from the form's values.
    static QString xtream_source_url(const QString& host, const QString& username, const QString& password);
    static QString xtream_epg_url(const QString& host, const QString& username, const QString& password);

Q_SIGNALS:
    void playlist_changed();
    // An account's answer arrived (or it did not answer) and its row shows it.
    void account_status_shown(const QString& url);

private:
    void setup_ui();
    void apply_theme();

    AppConfig& playlists();
    bool has_url(const QString& url);
    void append_playlist(AppConfig record);
    bool current_url(QString* url) const;
    bool run_form(PlaylistFormDialog& form);
    void warn(const QString& title, const QString& text);
    void save();
    // Asks the account's server on a pool thread; the row shows the answer when it comes.
    void check_account(const QString& url, const AppConfig& record);
    void show_account_status(const QString& url, const xtream::AccountStatus& status);

    AppConfig config_;
    QHash<QString, xtream::AccountStatus> account_statuses_;
    QSet<QString> accounts_asked_;
    QLineEdit* search_bar_ = nullptr;
    QListWidget* list_widget_ = nullptr;
    FileChooser file_chooser_;
    FormRunner form_runner_;
    Warner warner_;
};
