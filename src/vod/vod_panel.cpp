/*
 * Shows one account's films or series on two stacked pages: a searchable poster grid, and the
 * details with play button, seasons and episodes. set_account() comes first, then open() loads the
 * catalogue on a worker; on_catalogue keeps the snapshot and filter_now turns it into grid rows.
 * Opening a title copies it into current_ and starts a second worker, whose answer fills the page
 * if that title is still shown. Playing happens elsewhere: the panel just emits play_requested.
 * Marks and resume points live in the store, which may be null, and refresh_marks carries them
 * into the views.
 */
#include "vod/vod_panel.h"

#include "app/i18n.h"
#include "player/player_text.h"
#include "browser/logo_manager.h"
#include "vod/vod_grid.h"
#include "vod/vod_worker.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using i18n::_t;

namespace {

// The backdrop's place above the details, 16:9 (logical pixels).
constexpr QSize kBackdropSize(440, 248);

QSize backdrop_box(qreal ratio)
{
    return QSize(qRound(kBackdropSize.width() * ratio), qRound(kBackdropSize.height() * ratio));
}

QString t(const char* key)
{
    return _t(QString::fromLatin1(key));
}

// A label breaks lines only between words: a word longer than the narrowest page is given
// places to break (zero-width spaces) instead of running past the page's edge.
QString breakable(const QString& text)
{
    constexpr int kLongest = 24;
    QString out;
    out.reserve(text.size() + text.size() / kLongest);
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        // A run of 50 letters is broken after the 24th and the 48th. No break goes in front of a
        // low surrogate or a combining mark, which would tear a character apart; it waits for the
        // next character that allows one.
        if (run > kLongest && !c.isLowSurrogate() && !c.isMark()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

// Continue chips: the chip as styled, with the share played as a thin bar along its foot.
class ChipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Offsets 0 to 4 of a chip hold its id, title, extension, poster and series id, so the share
    // played takes the next free one.
    static constexpr int kProgressRole = Qt::UserRole + 5;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(p, option, index);
        const double played = index.data(kProgressRole).toDouble();
        if (played <= 0)
            return;
        // Inside the chip's rounded corners: the row's rectangle also holds the chip's 8 px
        // right margin of the theme.
        const QRect chip = option.rect.adjusted(0, 0, -8, 0);
        // A row 200 px wide holds a chip of 192 px and a track of 168 px; half played fills 84 px
        // of it.
        const QRect track(chip.left() + 12, chip.bottom() - 5, chip.width() - 24, 3);
        p->fillRect(track, QColor(255, 255, 255, 50));
        p->fillRect(QRect(track.topLeft(), QSize(int(track.width() * std::min(played, 1.0)), track.height())),
                    QColor(0x00, 0xe5, 0xff));
    }
};

// A rating worth showing: not empty and not a zero the server writes for "none".
bool shows_rating(const QString& rating)
{
    bool ok = false;
    const double value = rating.toDouble(&ok);
    // Text that is no number, such as "N/A", is shown as the server wrote it; "0" and "0.0" are
    // not.
    return !rating.isEmpty() && !(ok && value <= 0);
}
}  // namespace

VodPlayRequest make_episode_request(const xtream::Account& account, const QString& series_id,
                                    const QString& series_title, const QString& poster,
                                    const QList<vod::Episode>& episodes, int index)
{
    VodPlayRequest r;
    // An index outside the list, which includes any index into an empty one, gives a request
    // without an id. play_episode tests for that and then plays nothing.
    if (index < 0 || index >= episodes.size())
        return r;
    const vod::Episode& e = episodes[index];
    r.kind = QStringLiteral("episode");
    r.id = e.id;
    r.series_id = series_id;
    r.extension = e.extension;
    r.poster = poster;
    r.title = QStringLiteral("%1 · S%2E%3").arg(series_title).arg(e.season).arg(e.number);
    r.url = vod::episode_url(account, e.id, e.extension);
    r.series_title = series_title;
    r.episodes = episodes;
    // The next episode may belong to the next season. After the last one there is none, and the
    // next_ fields stay as they were created.
    if (const vod::Episode* next = vod::next_episode(episodes, e.id)) {
        r.next_id = next->id;
        r.next_title = QStringLiteral("%1 · S%2E%3").arg(series_title).arg(next->season).arg(next->number);
        r.next_extension = next->extension;
    }
    return r;
}

VodPanel::VodPanel(vod::Kind k, QWidget* parent) : QFrame(parent), kind(k)
{
    setObjectName(QStringLiteral("VodPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 20, 15, 12);
    layout->setSpacing(10);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("ViewTitleLabel"));
    QFont title_font = title_->font();
    title_font.setPointSize(12);
    title_font.setBold(true);
    title_->setFont(title_font);
    layout->addWidget(title_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("SearchBar"));
    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(300);
    connect(search_timer_, &QTimer::timeout, this, &VodPanel::filter_now);
    // Each change of the text starts the 300 ms anew, so the catalogue is searched once the typing
    // pauses and not at each letter. The selectors below filter at once.
    connect(search_, &QLineEdit::textChanged, search_timer_, qOverload<>(&QTimer::start));
    layout->addWidget(search_);

    auto* selectors = new QHBoxLayout();
    selectors->setSpacing(8);
    category_ = new QComboBox(this);
    category_->setObjectName(QStringLiteral("CategorySelector"));
    connect(category_, &QComboBox::currentIndexChanged, this, &VodPanel::filter_now);
    selectors->addWidget(category_, 1);
    sort_ = new QComboBox(this);
    sort_->setObjectName(QStringLiteral("CategorySelector"));
    sort_->setFixedWidth(125);
    connect(sort_, &QComboBox::currentIndexChanged, this, &VodPanel::filter_now);
    selectors->addWidget(sort_);
    fav_only_ = new QPushButton(QStringLiteral("★"), this);
    fav_only_->setObjectName(QStringLiteral("GlassBtn"));
    fav_only_->setCheckable(true);
    fav_only_->setFixedSize(34, 34);
    fav_only_->setCursor(Qt::PointingHandCursor);
    connect(fav_only_, &QPushButton::toggled, this, &VodPanel::filter_now);
    selectors->addWidget(fav_only_);
    layout->addLayout(selectors);

    continue_label_ = new QLabel(this);
    continue_label_->setObjectName(QStringLiteral("VodSectionLabel"));
    layout->addWidget(continue_label_);
    continue_ = new QListWidget(this);
    continue_->setObjectName(QStringLiteral("VodContinueList"));
    continue_->setFlow(QListView::LeftToRight);
    continue_->setWrapping(false);
    continue_->setFixedHeight(50);
    continue_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    continue_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    continue_->setIconSize(QSize(20, 30));
    continue_->setItemDelegate(new ChipDelegate(continue_));
    connect(continue_, &QListWidget::itemClicked, this, &VodPanel::on_continue_clicked);
    layout->addWidget(continue_);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("VodPages"));
    layout->addWidget(pages_, 1);

    // Page 0: the grid, or the text that stands for an empty one.
    auto* grid_page = new QWidget(pages_);
    auto* grid_layout = new QVBoxLayout(grid_page);
    grid_layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new QListView(grid_page);
    grid_->setObjectName(QStringLiteral("VodGrid"));
    grid_->setViewMode(QListView::IconMode);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    // The poster delegate gives one fixed cell size, so the view need not measure each item; with
    // the layout done in batches of 200, a very long catalogue does not hold up the window.
    grid_->setUniformItemSizes(true);
    grid_->setLayoutMode(QListView::Batched);
    grid_->setBatchSize(200);
    grid_->setSpacing(4);
    grid_->setMouseTracking(true);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model_ = new VodGridModel(this);
    delegate_ = new VodPosterDelegate(this);
    grid_->setModel(model_);
    grid_->setItemDelegate(delegate_);
    // The delegate cannot tell which cell a poster belongs to, so the whole viewport is repainted;
    // paint() then finds the picture in the cache.
    connect(delegate_, &VodPosterDelegate::poster_ready, grid_->viewport(), qOverload<>(&QWidget::update));
    if (browser::LogoManager* logos = browser::logo_manager())
        connect(logos, &browser::LogoManager::picture_downloaded, this, [this](const QString& url) {
            // The labels of the details and the icons of the chips hold their own pictures and are
            // not painted by the poster delegate, so an arriving download has to be put into them
            // here.
            if (pages_->currentIndex() == 1 && (url == poster_url_ || url == backdrop_url_))
                show_pictures();
            if (continue_->isVisible())
                update_chip_icons();
        });
    connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) { open_details(index.row()); });
    // The grid is used from the keyboard too: it takes the focus, its arrows stay its own
    // (see event()), Enter opens; a wheel notch moves one row.
    grid_->setFocusPolicy(Qt::StrongFocus);
    // Both need the filter: key presses go to the view itself, while wheel events go to its
    // viewport. eventFilter() tells them apart by the watched object.
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    grid_layout->addWidget(grid_, 1);
    empty_ = new QLabel(grid_page);
    empty_->setObjectName(QStringLiteral("VodEmptyLabel"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    grid_layout->addWidget(empty_, 1);
    pages_->addWidget(grid_page);

    // Page 1: details.
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("VodDetails"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the panel's width: its texts wrap instead of running off the side.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* details = new QWidget(scroll);
    auto* d = new QVBoxLayout(details);
    d->setContentsMargins(0, 0, 6, 0);
    d->setSpacing(8);
    d_back_ = new QPushButton(details);
    d_back_->setObjectName(QStringLiteral("FilterChip"));
    d_back_->setCursor(Qt::PointingHandCursor);
    // Outside a dialog a push button reacts to Space but not to Enter unless it is an auto default
    // one. event() keeps Enter from the window's shortcuts for the same purpose.
    d_back_->setAutoDefault(true);
    connect(d_back_, &QPushButton::clicked, this, &VodPanel::show_grid);
    d->addWidget(d_back_, 0, Qt::AlignLeft);
    d_backdrop_ = new QLabel(details);
    d_backdrop_->setObjectName(QStringLiteral("VodBackdrop"));
    d_backdrop_->setAlignment(Qt::AlignCenter);
    d_backdrop_->setFixedHeight(kBackdropSize.height());
    d_backdrop_->hide();
    d->addWidget(d_backdrop_);
    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    d_poster_ = new QLabel(details);
    d_poster_->setObjectName(QStringLiteral("VodPoster"));
    d_poster_->setFixedSize(VodPosterDelegate::kPosterWidth, VodPosterDelegate::kPosterHeight);
    d_poster_->setAlignment(Qt::AlignCenter);
    top->addWidget(d_poster_, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout();
    facts->setSpacing(6);
    d_title_ = new QLabel(details);
    d_title_->setObjectName(QStringLiteral("ViewTitleLabel"));
    d_title_->setWordWrap(true);
    d_title_->setFont(title_font);
    // The server's texts are shown literally: without this, a label would guess the format and
    // might read angle brackets in a title as markup.
    d_title_->setTextFormat(Qt::PlainText);
    facts->addWidget(d_title_);
    d_original_ = new QLabel(details);
    d_original_->setObjectName(QStringLiteral("VodPlot"));
    d_original_->setWordWrap(true);
    d_original_->setTextFormat(Qt::PlainText);
    d_original_->hide();
    facts->addWidget(d_original_);
    d_meta_ = new QLabel(details);
    d_meta_->setObjectName(QStringLiteral("VodMeta"));
    d_meta_->setWordWrap(true);
    d_meta_->setTextFormat(Qt::PlainText);
    facts->addWidget(d_meta_);
    d_watched_ = new QLabel(details);
    d_watched_->setObjectName(QStringLiteral("VodWatched"));
    d_watched_->hide();
    facts->addWidget(d_watched_);
    d_play_ = new QPushButton(details);
    d_play_->setObjectName(QStringLiteral("FilterChipActive"));
    d_play_->setCursor(Qt::PointingHandCursor);
    d_play_->setAutoDefault(true);
    connect(d_play_, &QPushButton::clicked, this, &VodPanel::play_current);
    facts->addWidget(d_play_, 0, Qt::AlignLeft);
    d_fav_ = new QPushButton(details);
    d_fav_->setObjectName(QStringLiteral("FilterChip"));
    d_fav_->setCursor(Qt::PointingHandCursor);
    d_fav_->setAutoDefault(true);
    connect(d_fav_, &QPushButton::clicked, this, &VodPanel::toggle_favourite);
    facts->addWidget(d_fav_, 0, Qt::AlignLeft);
    facts->addStretch();
    top->addLayout(facts, 1);
    d->addLayout(top);
    d_plot_ = new QLabel(details);
    d_plot_->setObjectName(QStringLiteral("VodPlot"));
    d_plot_->setWordWrap(true);
    d_plot_->setTextFormat(Qt::PlainText);
    d->addWidget(d_plot_);
    d_people_ = new QLabel(details);
    d_people_->setObjectName(QStringLiteral("VodMeta"));
    d_people_->setWordWrap(true);
    d_people_->setTextFormat(Qt::PlainText);
    d->addWidget(d_people_);
    d_season_ = new QComboBox(details);
    d_season_->setObjectName(QStringLiteral("CategorySelector"));
    connect(d_season_, &QComboBox::currentIndexChanged, this, &VodPanel::fill_episodes);
    d->addWidget(d_season_);
    episodes_ = new QListWidget(details);
    episodes_->setObjectName(QStringLiteral("EpgList"));
    episodes_->setMinimumHeight(220);
    episodes_->setWordWrap(true);
    // Long titles wrap inside the panel (a word too long for a line ends in an ellipsis):
    // no sideways scrolling, nothing cut at the edge.
    episodes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    episodes_->setTextElideMode(Qt::ElideRight);
    episodes_->setItemDelegate(new VodEpisodeDelegate(episodes_));
    episodes_->setResizeMode(QListView::Adjust);
    episodes_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(episodes_, &QWidget::customContextMenuRequested, this, &VodPanel::show_episode_menu);
    // The item holds an index into series_.episodes, not its row in the list, since the list shows
    // a single season.
    connect(episodes_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { play_episode(item->data(Qt::UserRole).toInt()); });
    d->addWidget(episodes_, 3);
    d->addStretch(1);
    d_season_->setVisible(kind == vod::Kind::Series);
    episodes_->setVisible(kind == vod::Kind::Series);
    // A word longer than the page is wide (an unbroken title) would widen the page past the
    // panel: the texts may be narrower than their longest word and break it instead.
    for (QLabel* label : {d_title_, d_original_, d_meta_, d_plot_, d_people_})
        label->setMinimumWidth(1);
    scroll->setWidget(details);
    pages_->addWidget(scroll);

    // Comes after all widgets exist: adding the first category entry makes the selector signal,
    // which runs filter_now, and that uses the search timer and the model.
    retranslate();
    set_empty_text(t("vod_loading"));
}

VodPanel::~VodPanel()
{
    // Workers are children: their destructors stop them and wait for their threads.
    stop_worker(list_worker_);
    stop_worker(info_worker_);
}

// Asks the worker to stop and lets go of it without waiting. Only its connections to the panel are
// cut; the one from finished to its own deleteLater stays, so the thread object still removes
// itself when it ends. Clearing the pointer lets the caller start another worker straight away.
void VodPanel::stop_worker(QPointer<VodFetchWorker>& worker)
{
    if (!worker)
        return;
    worker->request_stop();
    disconnect(worker, nullptr, this, nullptr);
    worker = nullptr;
}

void VodPanel::set_account(const xtream::Account& account, vod::ResumeStore* store)
{
    // The same login keeps the loaded catalogue and the open page and just takes the new store.
    // With another login, answers under way and rows on show belong to the old account, so the
    // workers are stopped before everything is emptied. Loading waits for the next open().
    const bool same = account.host == account_.host && account.username == account_.username
                      && account.password == account_.password;
    store_ = store;
    if (same)
        return;
    account_ = account;
    stop_worker(list_worker_);
    stop_worker(info_worker_);
    catalogue_.reset();
    model_->set_rows({}, {});
    show_grid();
    set_empty_text(t("vod_loading"));
}

void VodPanel::open()
{
    refresh_marks();
    // The marks are refreshed at each opening, but a list is requested only when none is held,
    // none is on its way and an account is set. Calling this repeatedly therefore starts no second
    // download.
    if (catalogue_ || list_worker_ || account_.host.isEmpty())
        return;
    set_empty_text(t("vod_loading"));
    auto* worker = new VodFetchWorker(account_, kind, this);
    list_worker_ = worker;
    // Queued, so that the slot runs in the panel's thread, where widgets may be touched, whichever
    // thread emits the signal.
    connect(worker, &VodFetchWorker::catalogue_ready, this, &VodPanel::on_catalogue, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// The catalogue must not be null, even when there is an error: its categories and items are read
// without a test. An empty catalogue with an error text is how a failed load reaches filter_now,
// which chooses the message from the two.
void VodPanel::on_catalogue(const vod::CatalogueSnapshot& catalogue, const QString& error)
{
    list_worker_ = nullptr;
    catalogue_ = catalogue;
    load_error_ = error;
    // Clearing and refilling the selector would signal and filter while its entries are half
    // built. It stays blocked to the end of the method, and filter_now is called once by hand
    // instead.
    const QSignalBlocker block(category_);
    category_->clear();
    category_->addItem(t("all_categories"), QString());
    for (const vod::VodCategory& c : catalogue->categories)
        category_->addItem(c.name, c.id);
    filter_now();
    Q_EMIT catalogue_shown(int(catalogue->items.size()));
    // Runs last, since show_item needs the catalogue in place. The id is taken out before use, so
    // a later load does not open the same title again.
    if (!pending_item_.isEmpty())
        show_item(std::exchange(pending_item_, QString()));
}

void VodPanel::show_item(const QString& id)
{
    // Before the list has arrived the id is kept for on_catalogue, and a second call replaces the
    // first. Once it is loaded, an id that is not in the catalogue changes nothing.
    if (!catalogue_) {
        pending_item_ = id;
        return;
    }
    for (const vod::VodItem& item : catalogue_->items)
        if (item.id == id) {
            open_item(item);
            return;
        }
}

void VodPanel::filter_now()
{
    // A selector may be changed while the typing pause is still running. This pass already reads
    // the current text, so the pending one would repeat the same work.
    search_timer_->stop();
    if (!catalogue_) {
        model_->set_rows({}, {});
        return;
    }
    vod::FilterSpec spec;
    spec.search = search_->text();
    spec.category_id = category_->currentData().toString();
    // The entries stand in the order of SortOrder, as retranslate() adds them: name, added,
    // rating. An empty selector reports -1, which becomes 0, the name order.
    spec.order = vod::SortOrder(std::max(0, sort_->currentIndex()));
    spec.favourites_only = fav_only_->isChecked();
    if (spec.favourites_only && store_)
        spec.favourites = store_->favourites(kind_key());
    model_->set_rows(catalogue_, vod::filter_items(*catalogue_, spec));
    // Four cases: the load failed, the account has no titles, the chosen category alone is empty,
    // or search and favourites left nothing over. The category message is kept for when neither of
    // those two is in use, as otherwise they may be the cause.
    if (catalogue_->items.empty())
        set_empty_text(load_error_.isEmpty() ? t("vod_empty") : t("vod_load_failed"));
    else if (model_->rowCount() == 0)
        set_empty_text(spec.search.trimmed().isEmpty() && !spec.favourites_only && !spec.category_id.isEmpty()
                           ? t("vod_no_titles_in_category")
                           : t("vod_no_match"));
    else
        set_empty_text(QString());
}

// One of the two is shown at a time: a text takes the grid's place, and an empty text brings the
// grid back.
void VodPanel::set_empty_text(const QString& text)
{
    empty_->setText(text);
    empty_->setVisible(!text.isEmpty());
    grid_->setVisible(text.isEmpty());
}

// Reads the store afresh and rebuilds whatever depends on it: the chips, the marks in the grid
// and, when the details are open, their button, label and episode rows. Call it after a change to
// the store; without a store it leaves everything as it is.
void VodPanel::refresh_marks()
{
    if (!store_)
        return;
    QSet<QString> watched;
    QHash<QString, double> progress;
    continue_->clear();
    if (kind == vod::Kind::Films) {
        watched = store_->watched(QStringLiteral("film"));
        for (const vod::ResumePoint& p : store_->unfinished(QStringLiteral("film"))) {
            // An unknown duration is 0 and must not be divided by; such a film gets a chip but no
            // bar. A position of 1800 in 7200 seconds gives 0.25.
            if (p.duration > 0)
                progress.insert(p.id, p.position / p.duration);
            auto* item = new QListWidgetItem(QStringLiteral("%1 · %2").arg(p.title, player::format_time(p.position)), continue_);
            item->setData(Qt::UserRole, p.id);
            item->setData(Qt::UserRole + 1, p.title);
            item->setData(Qt::UserRole + 2, p.extension);
            item->setData(Qt::UserRole + 3, p.poster);
            item->setData(ChipDelegate::kProgressRole, p.duration > 0 ? p.position / p.duration : 0.0);
        }
    } else {
        // A chip stands for a series and carries the episode to go on with; its bar comes from the
        // resume point of that episode. The watched set and the progress stay empty here, so the
        // series posters in the grid show just the favourite star.
        for (const vod::SeriesPoint& p : store_->series_points()) {
            auto* item = new QListWidgetItem(p.title, continue_);
            item->setData(Qt::UserRole, p.episode_id);
            item->setData(Qt::UserRole + 1, p.title);
            item->setData(Qt::UserRole + 2, p.extension);
            item->setData(Qt::UserRole + 3, p.poster);
            item->setData(Qt::UserRole + 4, p.series_id);
            if (const auto at = store_->point(QStringLiteral("episode"), p.episode_id); at && at->duration > 0)
                item->setData(ChipDelegate::kProgressRole, at->position / at->duration);
        }
    }
    update_chip_icons();
    continue_->setVisible(continue_->count() > 0);
    continue_label_->setVisible(continue_->count() > 0);
    model_->set_marks(watched, store_->favourites(kind_key()), progress);
    if (pages_->currentIndex() == 1) {
        d_fav_->setText(store_->favourites(kind_key()).contains(current_.id) ? t("vod_remove_fav") : t("vod_add_fav"));
        d_watched_->setText(QStringLiteral("✓ ") + t("vod_watched"));
        d_watched_->setVisible(kind == vod::Kind::Films && watched.contains(current_.id));
        fill_episodes();
    }
}

void VodPanel::update_chip_icons()
{
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < continue_->count(); ++i) {
        QListWidgetItem* item = continue_->item(i);
        // Chips that have their icon are passed over, so this can run after each finished
        // download. The delegate's poster() is used, which means the chips and the grid share one
        // download and one cached picture.
        if (!item->icon().isNull())
            continue;
        const QPixmap poster = delegate_->poster(item->data(Qt::UserRole + 3).toString(), ratio);
        if (!poster.isNull())
            item->setIcon(QIcon(poster));
    }
}

void VodPanel::on_continue_clicked(QListWidgetItem* item)
{
    // A series goes on from its details, which know the episodes that follow.
    const QString series_id = item->data(Qt::UserRole + 4).toString();
    if (kind == vod::Kind::Series && catalogue_) {
        for (const vod::VodItem& listed : catalogue_->items)
            if (listed.id == series_id) {
                open_item(listed);
                // Set after open_item, which clears it. The episodes are not known yet;
                // on_series_info starts the playback when they arrive.
                play_on_arrival_ = true;
                return;
            }
    }
    // Reached for films, and for a series that is not in the catalogue or whose catalogue is not
    // loaded yet. The chip's own data is enough to play, but for an episode the request then
    // carries no episode list and no next one.
    VodPlayRequest r;
    r.kind = kind == vod::Kind::Films ? QStringLiteral("film") : QStringLiteral("episode");
    r.id = item->data(Qt::UserRole).toString();
    r.title = item->data(Qt::UserRole + 1).toString();
    r.extension = item->data(Qt::UserRole + 2).toString();
    r.poster = item->data(Qt::UserRole + 3).toString();
    r.series_id = item->data(Qt::UserRole + 4).toString();
    r.url = kind == vod::Kind::Films ? vod::film_url(account_, r.id, r.extension)
                                     : vod::episode_url(account_, r.id, r.extension);
    Q_EMIT play_requested(r);
}

void VodPanel::show_grid()
{
    // The details under way are no longer wanted, and their arrival could otherwise start the
    // playback asked for by a chip.
    stop_worker(info_worker_);
    pages_->setCurrentIndex(0);
}

void VodPanel::open_details(int row)
{
    if (const vod::VodItem* item = model_->item(row))
        open_item(*item);
}

void VodPanel::open_item(const vod::VodItem& listed)
{
    const vod::VodItem* item = &listed;
    // Asked before the page changes: switching hides the grid, which then loses the focus.
    const bool from_keyboard = grid_->hasFocus();
    play_on_arrival_ = false;
    // A copy, so that the open title outlives a change of the catalogue it was taken from.
    current_ = *item;
    current_extension_ = item->extension;
    // Emptied before the season selector: clearing that one signals and runs fill_episodes, which
    // would otherwise still go through the previous series.
    series_ = {};
    d_title_->setText(breakable(item->name));
    d_original_->hide();
    d_watched_->setText(QStringLiteral("✓ ") + t("vod_watched"));
    d_watched_->setVisible(kind == vod::Kind::Films && store_ && store_->watched(QStringLiteral("film")).contains(item->id));
    d_meta_->setText(t("vod_details_loading"));
    d_plot_->clear();
    d_people_->clear();
    d_backdrop_->hide();
    d_season_->clear();
    episodes_->clear();
    // A film can be played at once with the extension from the list. A series has to wait until
    // on_series_info knows its episodes.
    d_play_->setEnabled(kind == vod::Kind::Films);
    poster_url_ = item->poster;
    backdrop_url_.clear();
    // Comes after the title is set, because its first letter stands in for a missing poster.
    show_pictures();
    d_fav_->setText(store_ && store_->favourites(kind_key()).contains(item->id) ? t("vod_remove_fav") : t("vod_add_fav"));
    pages_->setCurrentIndex(1);
    if (from_keyboard)
        d_play_->setFocus();

    // The details come from the server on a worker: a slow answer leaves the page usable.
    stop_worker(info_worker_);
    auto* worker = new VodFetchWorker(account_, kind == vod::Kind::Films ? VodFetchWorker::Job::FilmInfo
                                                                         : VodFetchWorker::Job::SeriesInfo,
                                      item->id, this);
    info_worker_ = worker;
    connect(worker, &VodFetchWorker::film_info_ready, this, &VodPanel::on_film_info, Qt::QueuedConnection);
    connect(worker, &VodFetchWorker::series_info_ready, this, &VodPanel::on_series_info, Qt::QueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void VodPanel::fill_details(const vod::Details& details, const QString& error)
{
    // The title stays the one the user chose in the list; the answer's own name, often an
    // original or a placeholder, is shown beneath when it says something else.
    const QString original = details.title.trimmed();
    d_original_->setText(breakable(i18n::fill(t("vod_original_title"), original)));
    // Compared in the search form, so a name that differs just in letter case or in the kind of
    // apostrophe is not shown a second time.
    d_original_->setVisible(!original.isEmpty() && vod::search_form(original) != vod::search_form(current_.name));
    // What the answer leaves out, the list may know.
    const QString year = !details.year.isEmpty() ? details.year
                         : current_.year > 0     ? QString::number(current_.year)
                                                 : QString();
    // An answer with the rating "0" falls back on the list: 7.456 there is shown as 7.46, with
    // three significant digits. When both have none, the star is left out.
    const QString rating = shows_rating(details.rating) ? details.rating
                           : current_.rating > 0        ? QString::number(double(current_.rating), 'g', 3)
                                                        : QString();
    QStringList meta;
    for (const QString& part : {year, details.genre, details.duration})
        if (!part.isEmpty())
            meta.append(part);
    if (!rating.isEmpty())
        meta.append(QStringLiteral("★ ") + rating);
    // The failure text appears when there is nothing else for this line. With an error but a year
    // or a rating from the list, those are shown.
    d_meta_->setText(meta.isEmpty() && !error.isEmpty() ? t("vod_details_failed") : meta.join(QStringLiteral(" · ")));
    d_plot_->setText(breakable(details.plot));
    QStringList people;
    if (!details.director.isEmpty())
        people.append(i18n::fill(t("vod_director"), details.director));
    if (!details.cast.isEmpty())
        people.append(i18n::fill(t("vod_cast"), details.cast));
    d_people_->setText(breakable(people.join(u'\n')));
    // An answer without a poster keeps the one from the list. The backdrop has no such fallback:
    // an empty address hides it.
    if (!details.poster.isEmpty())
        poster_url_ = details.poster;
    backdrop_url_ = details.backdrop;
    show_pictures();
}

// Runs when a title is opened, when its details arrive and again when one of its pictures has been
// downloaded, so it sets both labels from scratch at each call.
void VodPanel::show_pictures()
{
    // Both are fetched at the size they are shown at; until they arrive the poster's
    // place shows the title's first letter and the backdrop's none.
    const qreal ratio = devicePixelRatioF();
    const QPixmap poster = delegate_->poster(poster_url_, ratio);
    d_poster_->setPixmap(poster);
    d_poster_->setText(poster.isNull() ? d_title_->text().left(1).toUpper() : QString());
    QPixmap backdrop;
    if (!backdrop_url_.isEmpty() && browser::logo_manager()) {
        backdrop = browser::logo_manager()->fetch_picture(backdrop_url_, backdrop_box(ratio));
        // The picture holds device pixels; with the ratio set, 660 px are laid out as 440 on a
        // screen with a ratio of 1.5.
        backdrop.setDevicePixelRatio(ratio);
    }
    d_backdrop_->setPixmap(backdrop);
    d_backdrop_->setVisible(!backdrop.isNull());
}

void VodPanel::on_film_info(const QString& id, const vod::FilmInfo& info)
{
    info_worker_ = nullptr;
    // The user may have opened another title or gone back to the grid meanwhile; such an answer
    // must not overwrite what is shown.
    if (id != current_.id || pages_->currentIndex() != 1)
        return;
    // The info answer's extension takes precedence over the list's, and play_current builds the
    // address with it from now on.
    if (!info.details.extension.isEmpty())
        current_extension_ = info.details.extension;
    fill_details(info.details, info.error);
    Q_EMIT details_shown(id);
}

void VodPanel::on_series_info(const QString& id, const vod::SeriesInfo& info)
{
    info_worker_ = nullptr;
    if (id != current_.id || pages_->currentIndex() != 1)
        return;
    // Stored before the selector is touched, since fill_episodes reads its rows from here.
    series_ = info;
    fill_details(info.details, info.error);
    {
        // Adding the first season selects it, which would run fill_episodes before the right
        // season is known. The block ends with this scope, so a choice made afterwards signals
        // normally.
        const QSignalBlocker block(d_season_);
        d_season_->clear();
        for (int season : info.seasons)
            d_season_->addItem(i18n::fill(t("vod_season"), season), season);
    }
    // The series goes on where it was left: open that episode's season.
    if (store_) {
        if (const auto point = store_->series_point(id)) {
            for (const vod::Episode& e : info.episodes)
                if (e.id == point->episode_id)
                    d_season_->setCurrentIndex(std::max(0, d_season_->findData(e.season)));
        }
    }
    // Needed although the selector is connected to it: when the wanted season is already the first
    // entry, the index does not change and no signal comes.
    fill_episodes();
    d_play_->setEnabled(!info.episodes.isEmpty());
    if (info.episodes.isEmpty() && !info.error.isEmpty())
        d_meta_->setText(t("vod_details_failed"));
    Q_EMIT details_shown(id);
    // The wish to play is cleared even when there are no episodes, so it cannot carry over to a
    // later answer.
    if (std::exchange(play_on_arrival_, false) && !info.episodes.isEmpty())
        play_current();
}

void VodPanel::fill_episodes()
{
    episodes_->clear();
    if (kind != vod::Kind::Series)
        return;
    const int season = d_season_->currentData().toInt();
    const QSet<QString> watched = store_ ? store_->watched(QStringLiteral("episode")) : QSet<QString>();
    for (int i = 0; i < series_.episodes.size(); ++i) {
        const vod::Episode& e = series_.episodes[i];
        if (e.season != season)
            continue;
        QString text = i18n::fill(t("vod_episode"), e.number);
        if (!e.title.isEmpty())
            text += QStringLiteral(" · ") + e.title;
        if (!e.duration.isEmpty())
            text += QStringLiteral(" (") + e.duration + u')';
        if (!e.plot.isEmpty())
            text += u'\n' + e.plot;
        const bool seen = watched.contains(e.id);
        auto* item = new QListWidgetItem((seen ? QStringLiteral("✓ ") : QString()) + text, episodes_);
        // The index counts through all seasons, as play_episode and the menu expect: after a first
        // season of 8 episodes, the top row of the second holds 8, not 0.
        item->setData(Qt::UserRole, i);
        item->setData(Qt::UserRole + 1, seen);
    }
}

VodPlayRequest VodPanel::episode_request(int index) const
{
    return make_episode_request(account_, current_.id, current_.name, current_.poster, series_.episodes, index);
}

// Takes an index into series_.episodes. One that is out of range gives a request without an id,
// and nothing is emitted.
void VodPanel::play_episode(int index)
{
    const VodPlayRequest r = episode_request(index);
    if (!r.id.isEmpty())
        Q_EMIT play_requested(r);
}

void VodPanel::play_current()
{
    if (kind == vod::Kind::Series) {
        // The series' resume point, else its first episode.
        int index = 0;
        // A resume point whose episode is not in the server's list matches nothing and leaves the
        // index at 0.
        if (store_) {
            if (const auto point = store_->series_point(current_.id))
                for (int i = 0; i < series_.episodes.size(); ++i)
                    if (series_.episodes[i].id == point->episode_id)
                        index = i;
        }
        play_episode(index);
        return;
    }
    VodPlayRequest r;
    r.kind = QStringLiteral("film");
    r.id = current_.id;
    r.title = current_.name;
    r.poster = current_.poster;
    // The extension from the list until the info answer brings its own, so playing does not have
    // to wait for the details.
    r.extension = current_extension_;
    r.url = vod::film_url(account_, current_.id, current_extension_);
    Q_EMIT play_requested(r);
}

void VodPanel::toggle_favourite()
{
    if (!store_ || current_.id.isEmpty())
        return;
    // The new state is worked out from the store, not from the button's text. refresh_marks then
    // changes the button and the star in the grid together.
    const bool on = !store_->favourites(kind_key()).contains(current_.id);
    store_->set_favourite(kind_key(), current_.id, on);
    refresh_marks();
}

void VodPanel::retranslate()
{
    const bool films = kind == vod::Kind::Films;
    title_->setText(films ? t("vod_films_title") : t("vod_series_title"));
    search_->setPlaceholderText(t("vod_search_placeholder"));
    {
        // Refilling the selector would signal and filter with a passing choice, so it is silenced
        // while the old position is put back.
        const QSignalBlocker block(sort_);
        const int at = std::max(0, sort_->currentIndex());
        sort_->clear();
        sort_->addItems({t("vod_sort_name"), t("vod_sort_added"), t("vod_sort_rating")});
        sort_->setCurrentIndex(at);
    }
    // Entry 0 stands for all categories and is the one text here that is ours to translate; the
    // others are the server's names. Renaming it in place keeps the user's choice.
    if (category_->count() > 0)
        category_->setItemText(0, t("all_categories"));
    else
        category_->addItem(t("all_categories"), QString());
    fav_only_->setToolTip(t("vod_favourites_only"));
    continue_label_->setText(t("vod_continue"));
    d_back_->setText(t("vod_back"));
    d_play_->setText(t("vod_play"));
    if (!catalogue_)
        set_empty_text(t("vod_loading"));
    else
        filter_now();
}

void VodPanel::show_episode_menu(const QPoint& at)
{
    if (!store_ || series_.episodes.isEmpty())
        return;
    QMenu menu(this);
    // The entries for a single episode need a row under the pointer; those for the season are
    // offered on empty space too.
    if (QListWidgetItem* item = episodes_->itemAt(at)) {
        const vod::Episode& e = series_.episodes.value(item->data(Qt::UserRole).toInt());
        const bool seen = item->data(Qt::UserRole + 1).toBool();
        menu.addAction(seen ? t("vod_mark_unwatched") : t("vod_mark_watched"), this,
                       [this, id = e.id, seen] { mark_watched({id}, !seen); });
        menu.addSeparator();
    }
    QStringList season;
    for (const vod::Episode& e : series_.episodes)
        if (e.season == d_season_->currentData().toInt())
            season.append(e.id);
    menu.addAction(t("vod_mark_season_watched"), this, [this, season] { mark_watched(season, true); });
    menu.addAction(t("vod_mark_season_unwatched"), this, [this, season] { mark_watched(season, false); });
    menu.exec(episodes_->viewport()->mapToGlobal(at));
}

void VodPanel::mark_watched(const QStringList& episode_ids, bool watched)
{
    if (!store_ || episode_ids.isEmpty())
        return;
    // Written first and read back below, so that the search for the next episode already counts
    // this change.
    store_->set_watched(QStringLiteral("episode"), episode_ids, watched);
    // The series goes on after the last episode marked watched, or at the first one
    // marked unwatched when it was further on.
    const QSet<QString> seen = store_->watched(QStringLiteral("episode"));
    int next = -1;
    for (int i = 0; i < series_.episodes.size(); ++i)
        if (!seen.contains(series_.episodes[i].id)) {
            // The first episode in play order that is not watched, wherever the marks were set:
            // with 1, 2 and 4 watched it is 3.
            next = i;
            break;
        }
    // With everything watched there is nothing to go on with, so the point is removed and its chip
    // disappears.
    if (next < 0) {
        store_->remove_series_point(current_.id);
    } else if (store_->series_point(current_.id) || watched) {
        const VodPlayRequest r = episode_request(next);
        store_->set_series_point({current_.id, r.id, r.title, r.poster, r.extension});
    }
    refresh_marks();
}

bool VodPanel::event(QEvent* event)
{
    // Keys the window binds (arrows seek, Backspace zaps) belong to the grid and the
    // details while they have the focus: claimed here, they arrive as key presses.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool navigation = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up
                                || key->key() == Qt::Key_Down || key->key() == Qt::Key_Home || key->key() == Qt::Key_End
                                || key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown
                                || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Backspace leads back from the details, but in a text field it has to go on deleting
        // characters.
        const bool back = key->key() == Qt::Key_Backspace && pages_->currentIndex() == 1
                          && !qobject_cast<QLineEdit*>(focusWidget());
        const bool press = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                           && qobject_cast<QPushButton*>(focusWidget());
        // With a modifier held, the combination stays with the window's shortcuts.
        if (key->modifiers() == Qt::NoModifier && ((navigation && grid_->hasFocus()) || back || press)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key press gets here when the focused child has not used it. The focus goes back to the
        // grid so that the arrow keys work on from there.
        if (key->key() == Qt::Key_Backspace && pages_->currentIndex() == 1) {
            show_grid();
            grid_->setFocus();
            return true;
        }
        // The grid's edge: the arrow goes no further, and never on to the window's seek.
        if (grid_->hasFocus() && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right
                                  || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down))
            return true;
    }
    return QFrame::event(event);
}

bool VodPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Without a current cell there is nothing to open, and the key takes its normal way.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && grid_->currentIndex().isValid()) {
            open_details(grid_->currentIndex().row());
            return true;
        }
    }
    if (watched == grid_->viewport() && event->type() == QEvent::Wheel) {
        // One notch moves one row of posters (the list's own step is three).
        auto* wheel = static_cast<QWheelEvent*>(event);
        wheel_rest_ += wheel->angleDelta().y();
        const int row = VodPosterDelegate::kCellHeight + grid_->spacing();
        const int pixels = wheel_rest_ * row / 120;
        // What is left of the angle waits for the next event, so the small steps of a touchpad add
        // up. A row is 236 px: a notch of 120 moves 236 and leaves 0, while a step of 15 moves 29
        // px and leaves 1.
        wheel_rest_ -= pixels * 120 / row;
        QScrollBar* bar = grid_->verticalScrollBar();
        // Turning the wheel away from the user gives a positive angle and has to lower the scroll
        // value. Returning true keeps the view from scrolling by its own step as well.
        bar->setValue(bar->value() - pixels);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
