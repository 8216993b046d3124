#pragma once

// One of the two views of an Xtream account's films or series: search, category, sort and
// favourites over a poster grid, a "continue watching" row above it, and a details page
// (with seasons and episodes for a series). The catalogue is fetched on a worker thread
// the first time the view is opened.

#include "vod/resume_store.h"
#include "vod/vod_catalog.h"
#include "vod/vod_filter.h"

#include <QFrame>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTimer;
class VodFetchWorker;
class VodGridModel;
class VodPosterDelegate;

// What to play: a film or an episode, with what the resume store keeps about it.
struct VodPlayRequest {
    QString kind;        // "film" or "episode"
    QString id;
    QString series_id;
    QString title;       // shown in the header
    QString poster;
    QString extension;
    QString url;
    // Episodes: the one after it, where the series goes on once this one has been watched.
    QString next_id;
    QString next_title;
    QString next_extension;
    // Episodes: the series as the details gave it, so that the next episode's request,
    // with its own next one, can be made without asking the server again.
    QString series_title;
    QList<vod::Episode> episodes;
};

// The request of `episodes[index]` of a series; empty (no id) when out of range.
VodPlayRequest make_episode_request(const xtream::Account& account, const QString& series_id,
                                    const QString& series_title, const QString& poster,
                                    const QList<vod::Episode>& episodes, int index);

class VodPanel : public QFrame {
    Q_OBJECT

public:
    VodPanel(vod::Kind kind, QWidget* parent = nullptr);
    ~VodPanel() override;

    const vod::Kind kind;

    // The account whose catalogue the view shows; a different one forgets the loaded one.
    void set_account(const xtream::Account& account, vod::ResumeStore* store);
    // Starts the first load; later calls only refresh the marks and the continue row.
    void open();
    void retranslate();
    // Re-reads watched marks, favourites and the continue row from the store.
    void refresh_marks();

    // For tests and benchmarks.
    bool loaded() const { return catalogue_ != nullptr; }
    vod::CatalogueSnapshot catalogue() const { return catalogue_; }
    QListView* grid() const { return grid_; }
    VodGridModel* model() const { return model_; }
    QLineEdit* search_bar() const { return search_; }
    QComboBox* category_selector() const { return category_; }
    QComboBox* sort_selector() const { return sort_; }
    QPushButton* favourites_button() const { return fav_only_; }
    QLabel* empty_label() const { return empty_; }
    QListWidget* continue_list() const { return continue_; }
    QListWidget* episode_list() const { return episodes_; }
    QStackedWidget* pages() const { return pages_; }
    QLabel* details_title() const { return d_title_; }
    QLabel* details_meta() const { return d_meta_; }
    QLabel* details_plot() const { return d_plot_; }
    QPushButton* play_button() const { return d_play_; }
    QPushButton* back_button() const { return d_back_; }
    QPushButton* favourite_button() const { return d_fav_; }
    // Applies the filter now (the search box waits 300 ms after the last key).
    void filter_now();
    // Opens the details of the grid's row.
    void open_details(int row);
    void show_grid();
    // Opens the details of the catalogue's item `id`, once the catalogue is there.
    void show_item(const QString& id);
    QLabel* details_watched() const { return d_watched_; }
    QLabel* details_original() const { return d_original_; }

Q_SIGNALS:
    void play_requested(const VodPlayRequest& request);
    // The catalogue arrived (possibly empty) and the first rows are in the grid.
    void catalogue_shown(int items);
    void details_shown(const QString& id);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void open_item(const vod::VodItem& item);
    void show_episode_menu(const QPoint& at);
    void mark_watched(const QStringList& episode_ids, bool watched);
    // The continue row's posters, from the picture cache (asked for once each).
    void update_chip_icons();
    void on_catalogue(const vod::CatalogueSnapshot& catalogue, const QString& error);
    void on_film_info(const QString& id, const vod::FilmInfo& info);
    void on_series_info(const QString& id, const vod::SeriesInfo& info);
    void fill_details(const vod::Details& details, const QString& error);
    // Shows the details' poster and backdrop from the picture cache, asking for them.
    void show_pictures();
    void fill_episodes();
    void play_current();
    void play_episode(int index);
    void toggle_favourite();
    void on_continue_clicked(QListWidgetItem* item);
    void set_empty_text(const QString& text);
    void stop_worker(QPointer<VodFetchWorker>& worker);
    QString kind_key() const { return kind == vod::Kind::Films ? QStringLiteral("film") : QStringLiteral("series"); }
    VodPlayRequest episode_request(int index) const;

    xtream::Account account_;
    vod::ResumeStore* store_ = nullptr;
    vod::CatalogueSnapshot catalogue_;
    QString load_error_;
    QPointer<VodFetchWorker> list_worker_;
    QPointer<VodFetchWorker> info_worker_;
    // Details page state.
    vod::VodItem current_;
    QString current_extension_;
    vod::SeriesInfo series_;
    QString poster_url_;
    QString backdrop_url_;
    // An item to open once the catalogue arrives, and whether the series' next episode
    // plays as soon as its details arrive (a continue chip of a series).
    QString pending_item_;
    bool play_on_arrival_ = false;
    // Wheel turns smaller than a notch (touchpads), added up to whole rows.
    int wheel_rest_ = 0;

    QLabel* title_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTimer* search_timer_ = nullptr;
    QComboBox* category_ = nullptr;
    QComboBox* sort_ = nullptr;
    QPushButton* fav_only_ = nullptr;
    QLabel* continue_label_ = nullptr;
    QListWidget* continue_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QListView* grid_ = nullptr;
    VodGridModel* model_ = nullptr;
    VodPosterDelegate* delegate_ = nullptr;
    QLabel* empty_ = nullptr;
    // Details page.
    QPushButton* d_back_ = nullptr;
    QLabel* d_poster_ = nullptr;
    QLabel* d_backdrop_ = nullptr;
    QLabel* d_title_ = nullptr;
    QLabel* d_meta_ = nullptr;
    QLabel* d_original_ = nullptr;
    QLabel* d_watched_ = nullptr;
    QLabel* d_plot_ = nullptr;
    QLabel* d_people_ = nullptr;
    QPushButton* d_play_ = nullptr;
    QPushButton* d_fav_ = nullptr;
    QComboBox* d_season_ = nullptr;
    QListWidget* episodes_ = nullptr;
};

Q_DECLARE_METATYPE(VodPlayRequest)
