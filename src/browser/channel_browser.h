#pragma once

#include "browser/welcome_card.h"
#include "playlists/channel_record.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPoint;
class QPushButton;
class QTimer;
class QWidget;

class ChannelChecker;
class ChannelItemWidget;
class SingleChecker;
namespace browser {
class ChannelRowPool;
}

// The channel panel of the main window: the loaded playlist, the view (live, favourites,
// history), search, group, sort and quality filters, the list filled in batches of rows,
// and the reachability checks of the listed channels. It reports to the window through its
// signals only.
class ChannelBrowser : public QObject {
    Q_OBJECT

public:
    explicit ChannelBrowser(QObject* parent = nullptr);
    ~ChannelBrowser() override;

    // Builds the panel (view title, search field, group and sort selectors, check button,
    // quality chips, list) as a child of `parent`; called once.
    QFrame* build_panel(QWidget* parent);
    // Texts of the panel in the interface language; `loading` while a playlist loads.
    void retranslate(bool loading);

    // ---- The playlist ----
    const ChannelList& channels() const { return _channels; }
    // Replaces the loaded playlist (the old one is released off the GUI thread); the list
    // is not filtered again.
    void set_channels(const ChannelList& loaded);
    // The group selector: "all" first, then `groups` as given.
    void set_groups(const QStringList& groups);
    // Replaces the list's contents by one line of text (loading, an error).
    void show_notice(const QString& text);
    // Replaces the list by the welcome card (no playlist yet); a notice or a loaded list
    // takes its place again.
    void show_welcome();
    WelcomeCard* welcome_card() const { return _welcome; }
    // The search field's placeholder for a load running or not.
    void show_loading(bool loading);

    // ---- Views and filters ----
    const QString& current_view() const { return _current_view; }
    void switch_view(const QString& view);
    void set_resolution_filter(const QString& key);
    const QString& active_res_filter() const { return _active_res_filter; }
    // The chosen order's key ("default", "name", "latency"), as the session stores it.
    QString sort_key() const;
    // Shows a stored quality filter without filtering (an unknown key leaves every chip
    // unchosen), and a stored sort order: its key, or its name in any interface language
    // as older sessions stored it (anything else changes nothing).
    void restore_resolution_filter(const QString& key);
    void restore_sort(const QString& stored);
    void filter_channels();
    void load_more_channels();
    void on_list_scroll(int value);
    void on_category_changed(const QString& text);

    // ---- The listed channels ----
    const ChannelList& filtered_channels() const { return _filtered_channels; }
    // The listed channel of a list item; none for a text line or a stale item.
    std::optional<ChannelRecord> listed_record(QListWidgetItem* item) const;
    // The listed channel of the list's current item (the one last clicked).
    enum class Current { NoItem, BadRow, Channel };
    Current current_channel(ChannelRecord* out) const;
    // The channel listed after (`step` 1) or before (`step` -1) the one with this address,
    // wrapping at the ends; the first or last one when the address is not listed; none for
    // an empty list.
    std::optional<ChannelRecord> adjacent_channel(const QString& url, int step) const;
    // The record a listed channel plays from: the loaded playlist's, with its header values.
    ChannelRecord record_to_play(const ChannelRecord& listed) const;
    // Emits channel_activated for the item's channel.
    void activate(QListWidgetItem* item);

    // ---- Favourites and the context menu ----
    void add_to_favorites(const QString& name, const QString& url);
    void remove_from_favorites(const QString& url);
    // The context menu of a row (null for no row or a text row); the caller runs it.
    QMenu* build_context_menu(QListWidgetItem* item, QWidget* parent);
    void show_context_menu(const QPoint& pos, QWidget* parent);

    // ---- Reachability checks ----
    void start_channel_checker();
    void on_channel_status_updated(const QString& url, bool reachable, int latency);
    void check_single_channel_status(const QString& url, QListWidgetItem* item);
    // Shutdown step: stop the bulk checker and wait for its thread.
    void stop_checker_and_wait();
    ChannelChecker* checker() const { return _checker; }
    // The line under the filters that follows a bulk check: progress, then its summary.
    QLabel* check_progress_label() const { return _check_progress; }
    SingleChecker* single_checker() const;
    const QHash<QString, bool>& channel_statuses() const { return _channel_statuses; }
    const QHash<QString, int>& channel_latencies() const { return _channel_latencies; }
    // Check results as if checks had run (a session, a test).
    void set_check_results(const QHash<QString, bool>& statuses, const QHash<QString, int>& latencies);

    // ---- The list's widgets ----
    QListWidget* channel_list() const { return _channel_list; }
    browser::ChannelRowPool* row_pool() const { return _row_pool; }
    int loaded_item_count() const { return _loaded_item_count; }
    bool is_loading_more() const { return _is_loading_more; }
    QLineEdit* search_bar() const { return _search_bar; }
    QTimer* search_timer() const { return _search_timer; }
    QComboBox* category_selector() const { return _cat_selector; }
    QComboBox* sort_selector() const { return _sort_selector; }
    QLabel* view_title() const { return _lbl_view_title; }
    QPushButton* check_button() const { return _btn_check_status; }
    // The quality chips by filter key.
    const QMap<QString, QPushButton*>& resolution_chips() const { return _res_buttons; }
    // The rows of the listed channels by address.
    const QHash<QString, QPointer<ChannelItemWidget>>& visible_widgets() const { return _visible_widgets; }

    // Marks the row of the channel with this address as the current one (the channel a
    // screen now plays), or no row for an empty address or a channel not among the rows.
    void show_playing(const QString& url);
    // Empties the search field without filtering (a new playlist is coming).
    void clear_search();
    // The note shown in place of an empty result, with its button that clears the search
    // (or the filters); null until the first empty result.
    QWidget* empty_note() const { return _empty_note; }

    // Fills in the programme lines of the built rows from what the guide knows now (the
    // matching of the whole list has ended, or a choice changed).
    void refresh_programme_lines();

    // Lists `records` as a filtering that found them would, without filtering: the first
    // batch follows with load_more_channels (benchmarks time the batches alone).
    void show_records_unfiltered(const ChannelList& records);

Q_SIGNALS:
    // The welcome card asks for a first playlist of this kind (a WelcomeCard::Source).
    void add_playlist_requested(int source);
    // The view changed; emitted before the list is filtered for it.
    void view_switched(const QString& view);
    // The listed channels were replaced (a filtering, a new view).
    void list_changed();
    // A listed channel was clicked.
    void channel_activated(const ChannelRecord& listed);
    // A channel became a favourite or stopped being one.
    void favourite_toggled(const QString& url, bool on);
    // The context menu's copy entry for a channel address.
    void copy_link_requested(const QString& url);
    // The context menu's entry for choosing the channel's guide channel by hand.
    void guide_choice_requested(const ChannelRecord& listed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows or hides the note over an empty result.
    void _update_empty_note(const QString& query);
    // While the window is idle, builds the rows the next batch will fill, a few per turn
    // of the event loop, and hands them to the list's row pool.
    void _prefetch_rows();
    ChannelItemWidget* _new_row(const ChannelRecord& record, std::optional<bool> status, int latency,
                                const QString& logo, const QString& title, bool favourite);
    void _on_row_favourite_toggled(const QString& url, bool on);
    // Selects the row of `_selected_url` again after a rebuild of the list, building the
    // batches down to it as far as `built` rows; the list keeps its place (`scroll`) where
    // the row is in view there.
    void _reselect(int scroll, qsizetype built, quint64 generation);
    void _show_star(const QString& url, bool on);
    // Looks at the built rows' programme lines again soon while some are not known yet;
    // `fresh_rows` starts the count of looks anew.
    void _retry_programme_lines(bool fresh_rows);
    // Favourite and history entries take the loaded playlist's record for their address.
    void _complete_from_playlist(ChannelList& refs) const;

    ChannelList _channels;
    ChannelList _filtered_channels;
    QHash<QString, bool> _channel_statuses;
    QHash<QString, int> _channel_latencies;
    QHash<QString, QPointer<ChannelItemWidget>> _visible_widgets;
    QString _current_view = QStringLiteral("live");
    QString _active_res_filter = QStringLiteral("all");
    QList<QPair<QString, QString>> _res_filters;  // key, label, in chip order
    QMap<QString, QPushButton*> _res_buttons;

    QFrame* _panel = nullptr;
    QLabel* _lbl_view_title = nullptr;
    QLineEdit* _search_bar = nullptr;
    QComboBox* _cat_selector = nullptr;
    QComboBox* _sort_selector = nullptr;
    QPushButton* _btn_check_status = nullptr;
    QListWidget* _channel_list = nullptr;
    WelcomeCard* _welcome = nullptr;
    // No playlist yet: the card stands in for the live list only; favourites and history
    // list what the configuration keeps and must not be hidden under it.
    bool _welcome_wanted = false;
    // The list's delegate: keeps released rows for the next batches.
    browser::ChannelRowPool* _row_pool = nullptr;

    QTimer* _search_timer = nullptr;
    QTimer* _row_prefetch_timer = nullptr;
    int _loaded_item_count = 0;
    bool _is_loading_more = false;
    // Bumped by every filtering, so that a batch interrupted by one knows it is stale.
    quint64 _list_generation = 0;
    // Address of the channel on the list's current row, kept while the list is cleared
    // (a refilter, a reloaded playlist) so that the rebuilt list selects it again.
    QString _selected_url;

    ChannelChecker* _checker = nullptr;
    // The bulk check under way or last made: channels it probes, results so far, and how
    // many of them answered; `_check_running` until its thread has ended.
    QLabel* _check_progress = nullptr;
    int _check_total = 0;
    int _check_done = 0;
    int _check_alive = 0;
    bool _check_running = false;
    void _show_check_progress();
    QPointer<SingleChecker> _single_checker;
    QTimer* _line_retry_timer = nullptr;
    int _line_retries = 0;
    QWidget* _empty_note = nullptr;
    QLabel* _empty_text = nullptr;
    QPushButton* _empty_clear = nullptr;
};
