// The channel panel: views, filters, sorting, filling the list in batches, favourites,
// the context menu and the reachability checks of the listed channels.
#include "browser/channel_browser.h"

#include "app/background.h"
#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "browser/channel_checker.h"
#include "browser/channel_filter.h"
#include "browser/channel_item_widget.h"
#include "browser/channel_row_pool.h"
#include "browser/search_text.h"
#include "epg/epg_manager.h"
#include "net/masking.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using i18n::_t;

namespace {

constexpr int kBatchSize = 150;
constexpr int kRowsBetweenEvents = 30;
constexpr int kRowHeight = 58;
// Rows built ahead per turn of the event loop: a few milliseconds, so input stays prompt.
constexpr int kRowsPerPrefetchTurn = 8;
constexpr int kMaxBulkChannels = 300;

const char* const kContextMenuStyle =
    "QMenu { background-color: #18181c; border: 1px solid #282830; color: #e0e0e6; padding: 4px; }"
    "QMenu::item { padding: 6px 20px; border-radius: 4px; }"
    "QMenu::item:selected { background-color: #7c4dff; color: #ffffff; }";

QFont outfit(int point_size, bool bold = false)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(bold);
    return font;
}

// The last check's result for an address, absent when it was never checked.
std::optional<bool> known_status(const QHash<QString, bool>& statuses, const QString& url)
{
    if (const auto it = statuses.constFind(url); it != statuses.constEnd())
        return it.value();
    return std::nullopt;
}

// Title of the programme on air for a listed channel, empty when the guide has none or
// the background matching has not come to the channel yet (the row is filled in then).
QString on_air_title(const ChannelRecord& record, bool* known)
{
    *known = true;
    if (record.tvg_id.isEmpty() && record.name.isEmpty())
        return QString();
    const auto programme = epg_manager::known_current_program(record.tvg_id, record.name, known);
    if (!programme || programme->title.isEmpty())
        return programme ? programme->title : QString();
    // A guide found only by a similar name is marked, so that a doubtful match shows.
    if (epg_manager::known_guide_reason(record.tvg_id, record.name) == epg_manager::GuideReason::similar_name)
        return QStringLiteral("≈ ") + programme->title;
    return programme->title;
}

// Between two looks at rows whose programme line was not known yet, and how many looks at
// most (two minutes). The end of a guide read and of the list's matching are announced and
// fill the rows; a read that failed (the database busy or unreadable) announces nothing,
// and these looks ask for it again.
constexpr int kLineRetryMs = 500;
constexpr int kMaxLineRetries = 240;

ChannelItemWidget* first_row_with_url(QListWidget* list, const QString& url)
{
    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(list->itemWidget(list->item(i)));
        if (row && row->url == url)
            return row;
    }
    return nullptr;
}

// The orders by their stored key and the message that names them; the key is what the
// session keeps, so that a change of language keeps the order.
struct SortOrder {
    const char* key;
    const char* message;
};
constexpr SortOrder kSortOrders[] = {
    {"default", "default_sort"},
    {"name", "az_sort"},
    {"latency", "latency_sort"},
};

void fill_sort_selector(QComboBox* selector)
{
    for (const SortOrder& order : kSortOrders)
        selector->addItem(_t(QString::fromLatin1(order.message)), QString::fromLatin1(order.key));
}

}  // namespace

ChannelBrowser::ChannelBrowser(QObject* parent) : QObject(parent)
{
    _search_timer = new QTimer(this);
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(300);
    connect(_search_timer, &QTimer::timeout, this, &ChannelBrowser::filter_channels);
}

ChannelBrowser::~ChannelBrowser() = default;

QFrame* ChannelBrowser::build_panel(QWidget* parent)
{
    _panel = new QFrame(parent);
    _panel->setObjectName(QStringLiteral("ChannelPanel"));
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(15, 20, 15, 20);
    layout->setSpacing(12);

    _lbl_view_title = new QLabel(_t(QStringLiteral("live_tv_title")), _panel);
    _lbl_view_title->setObjectName(QStringLiteral("ViewTitleLabel"));
    _lbl_view_title->setFont(outfit(12, true));
    layout->addWidget(_lbl_view_title);

    _search_bar = new QLineEdit(_panel);
    _search_bar->setObjectName(QStringLiteral("SearchBar"));
    _search_bar->setPlaceholderText(_t(QStringLiteral("search_placeholder")));
    // Typing filters 300 ms after the last keystroke.
    connect(_search_bar, &QLineEdit::textChanged, _search_timer, qOverload<>(&QTimer::start));
    layout->addWidget(_search_bar);

    auto* selectors = new QHBoxLayout();
    selectors->setSpacing(8);
    _cat_selector = new QComboBox(_panel);
    _cat_selector->setObjectName(QStringLiteral("CategorySelector"));
    _cat_selector->addItem(_t(QStringLiteral("all_categories")));
    connect(_cat_selector, &QComboBox::currentTextChanged, this, &ChannelBrowser::on_category_changed);
    selectors->addWidget(_cat_selector);

    _sort_selector = new QComboBox(_panel);
    _sort_selector->setObjectName(QStringLiteral("CategorySelector"));
    // As wide as its longest order name in the language shown ("Low latency" was cut).
    _sort_selector->setMinimumWidth(125);
    _sort_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fill_sort_selector(_sort_selector);
    connect(_sort_selector, &QComboBox::currentTextChanged, this, [this] { filter_channels(); });
    selectors->addWidget(_sort_selector);

    _btn_check_status = new QPushButton(QStringLiteral("⚡"), _panel);
    _btn_check_status->setObjectName(QStringLiteral("GlassBtn"));
    _btn_check_status->setFixedSize(30, 30);
    _btn_check_status->setCursor(Qt::PointingHandCursor);
    _btn_check_status->setToolTip(_t(QStringLiteral("check_status")));
    connect(_btn_check_status, &QPushButton::clicked, this, &ChannelBrowser::start_channel_checker);
    selectors->addWidget(_btn_check_status);
    layout->addLayout(selectors);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(6);
    _res_filters = {{QStringLiteral("all"), _t(QStringLiteral("all"))},
                    {QStringLiteral("4k"), QStringLiteral("4K")},
                    {QStringLiteral("fhd"), QStringLiteral("FHD")},
                    {QStringLiteral("hd"), QStringLiteral("HD")}};
    for (const auto& [key, label] : _res_filters) {
        auto* chip = new QPushButton(label, _panel);
        chip->setCheckable(true);
        const bool active = key == QLatin1String("all");
        chip->setChecked(active);
        chip->setObjectName(active ? QStringLiteral("FilterChipActive") : QStringLiteral("FilterChip"));
        connect(chip, &QPushButton::clicked, this, [this, k = key] { set_resolution_filter(k); });
        _res_buttons.insert(key, chip);
        chips->addWidget(chip);
    }
    _active_res_filter = QStringLiteral("all");
    layout->addLayout(chips);

    _check_progress = new QLabel(_panel);
    _check_progress->setObjectName(QStringLiteral("CheckProgress"));
    _check_progress->setWordWrap(true);
    _check_progress->hide();
    layout->addWidget(_check_progress);

    _channel_list = new QListWidget(_panel);
    _channel_list->setObjectName(QStringLiteral("ChannelList"));
    // Owned by the list, and deleted after the viewport and its rows.
    _row_pool = new browser::ChannelRowPool(_channel_list);
    _channel_list->setItemDelegate(_row_pool);
    connect(_channel_list, &QListWidget::itemClicked, this, &ChannelBrowser::activate);
    connect(_channel_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // A clearing makes no row current; that is no choice of the user's.
        if (const std::optional<ChannelRecord> listed = listed_record(current))
            _selected_url = listed->url;
    });
    connect(_channel_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChannelBrowser::on_list_scroll);
    _channel_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_channel_list, 1);
    return _panel;
}

void ChannelBrowser::retranslate(bool loading)
{
    if (_lbl_view_title) {
        const QString view = _current_view.isEmpty() ? QStringLiteral("live") : _current_view;
        const char* key = view == QLatin1String("favorites") ? "favorites_title"
                          : view == QLatin1String("history") ? "recent_title"
                                                             : "live_tv_title";
        _lbl_view_title->setText(_t(QString::fromLatin1(key)).toUpper());
    }
    if (_search_bar)
        show_loading(loading);
    if (_cat_selector && _cat_selector->count() > 0)
        _cat_selector->setItemText(0, _t(QStringLiteral("all_categories")));
    if (_sort_selector) {
        const QSignalBlocker blocker(_sort_selector);
        const int index = _sort_selector->currentIndex();
        _sort_selector->clear();
        fill_sort_selector(_sort_selector);
        if (index >= 0 && index < _sort_selector->count())
            _sort_selector->setCurrentIndex(index);
    }
    if (_btn_check_status)
        _btn_check_status->setToolTip(_t(QStringLiteral("check_status")));
    if (QPushButton* all = _res_buttons.value(QStringLiteral("all")))
        all->setText(_t(QStringLiteral("all")));
    if (_welcome)
        _welcome->retranslate();
    _show_check_progress();
    if (_empty_note && _empty_note->isVisible())
        _update_empty_note(_search_bar ? _search_bar->text().trimmed() : QString());
}

void ChannelBrowser::set_channels(const ChannelList& loaded)
{
    _welcome_wanted = false;
    if (_welcome)
        _welcome->hide();
    browser::release_in_background(std::exchange(_channels, loaded));
    // The loader folds the names on its thread; only records from elsewhere need it here
    // (reading through a const reference keeps the shared list from being copied).
    const ChannelList& shared = _channels;
    if (std::any_of(shared.cbegin(), shared.cend(),
                    [](const ChannelRecord& c) { return c.search_name.isEmpty() && !c.name.isEmpty(); })) {
        for (ChannelRecord& channel : _channels) {
            if (channel.search_name.isEmpty())
                channel.search_name = browser::clean_search_string(channel.name);
        }
    }
}

void ChannelBrowser::set_groups(const QStringList& groups)
{
    const QSignalBlocker blocker(_cat_selector);
    _cat_selector->clear();
    _cat_selector->addItem(_t(QStringLiteral("all_categories")));
    _cat_selector->addItems(groups);
}

void ChannelBrowser::show_welcome()
{
    _channel_list->clear();
    if (_welcome == nullptr) {
        _welcome = new WelcomeCard(_channel_list->viewport());
        connect(_welcome, &WelcomeCard::add_requested, this,
                [this](WelcomeCard::Source source) { Q_EMIT add_playlist_requested(int(source)); });
    }
    _welcome_wanted = true;
    _welcome->setVisible(_current_view == u"live");
}

void ChannelBrowser::show_notice(const QString& text)
{
    _welcome_wanted = false;
    if (_welcome)
        _welcome->hide();
    if (_empty_note)
        _empty_note->hide();
    _channel_list->clear();
    _channel_list->addItem(text);
}

void ChannelBrowser::show_loading(bool loading)
{
    _search_bar->setPlaceholderText(
        _t(loading ? QStringLiteral("loading_playlist_placeholder") : QStringLiteral("search_placeholder")));
}

void ChannelBrowser::switch_view(const QString& view_name)
{
    _current_view = view_name;
    Q_EMIT view_switched(view_name);
    QString title_key = QStringLiteral("live_tv_title");
    if (view_name == u"favorites")
        title_key = QStringLiteral("favorites_title");
    else if (view_name == u"history")
        title_key = QStringLiteral("recent_title");
    if (_lbl_view_title)
        _lbl_view_title->setText(_t(title_key));
    if (_cat_selector)
        _cat_selector->setVisible(view_name == u"live");
    if (_welcome)
        _welcome->setVisible(_welcome_wanted && view_name == u"live");
    filter_channels();
}

void ChannelBrowser::set_resolution_filter(const QString& key)
{
    restore_resolution_filter(key);
    filter_channels();
}

QString ChannelBrowser::sort_key() const
{
    return _sort_selector ? _sort_selector->currentData().toString() : QString();
}

void ChannelBrowser::restore_resolution_filter(const QString& res_key)
{
    _active_res_filter = res_key;
    for (auto it = _res_buttons.cbegin(); it != _res_buttons.cend(); ++it) {
        QPushButton* chip = it.value();
        if (!chip)
            continue;
        const bool chosen = it.key() == res_key;
        chip->setChecked(chosen);
        chip->setObjectName(chosen ? QStringLiteral("FilterChipActive") : QStringLiteral("FilterChip"));
        theme::repolish(chip);
    }
}

void ChannelBrowser::restore_sort(const QString& stored)
{
    // Older sessions kept the order's name in the language of the run that saved it; any
    // of the three languages' names still finds its order. Anything else changes nothing.
    if (!_sort_selector)
        return;
    for (int i = 0; i < int(std::size(kSortOrders)); ++i) {
        const QString key = QString::fromLatin1(kSortOrders[i].key);
        const QString message = QString::fromLatin1(kSortOrders[i].message);
        bool found = stored == key;
        for (const char* lang : {"vi", "en", "cn"})
            found = found || stored == i18n::text_in(QString::fromLatin1(lang), message);
        if (found) {
            _sort_selector->setCurrentIndex(i);
            return;
        }
    }
}

void ChannelBrowser::on_category_changed(const QString&)
{
    filter_channels();
}

void ChannelBrowser::filter_channels()
{
    // A batch interrupted by this filtering (it serves events every 30 rows) sees the new
    // generation and ends; this filtering builds its own first batch below.
    const quint64 generation = ++_list_generation;
    if (_row_prefetch_timer)
        _row_prefetch_timer->stop();
    const int scroll = _channel_list->verticalScrollBar()->value();
    // Rows the list had built (a notice line in between keeps the count).
    const qsizetype built = std::max<qsizetype>(_loaded_item_count, kBatchSize);

    browser::FilterCriteria criteria;
    criteria.view = _current_view;
    criteria.query = _search_bar ? _search_bar->text() : QString();
    criteria.group = _cat_selector ? _cat_selector->currentText() : QString();
    criteria.all_groups_text = _t(QStringLiteral("all_categories"));
    if (!_cat_selector)
        criteria.group = criteria.all_groups_text;
    criteria.res_filter = _active_res_filter;
    criteria.sort_index = _sort_selector ? std::max(0, _sort_selector->currentIndex()) : 0;

    _channel_list->clear();
    _visible_widgets = {};
    browser::release_in_background(std::exchange(_filtered_channels, {}));

    // Out of memory while filtering leaves the list empty, with a console line.
    const bool filtered = app::run_guarded("Channel filter", [&] {
        if (_current_view == u"live") {
            _filtered_channels =
                browser::filter_channel_list(_channels, criteria, _channel_statuses, _channel_latencies);
        } else {
            const AppConfig config = config_manager::load_config();
            const char* key = _current_view == u"favorites" ? "favorites" : "history";
            const auto it = config.find(key);
            ChannelList source = it != config.end() ? browser::records_from_refs(*it) : ChannelList();
            _complete_from_playlist(source);
            _filtered_channels = browser::filter_channel_list(source, criteria, _channel_statuses, _channel_latencies);
        }
    });
    if (!filtered)
        _filtered_channels = {};

    _channel_list->clear();
    _loaded_item_count = 0;
    _is_loading_more = false;
    load_more_channels();
    _reselect(scroll, built, generation);
    _update_empty_note(criteria.query.trimmed());
    Q_EMIT list_changed();
}

void ChannelBrowser::_complete_from_playlist(ChannelList& refs) const
{
    // A favourite or history entry keeps only a name and an address; the loaded playlist's
    // record for that address brings the logo, the guide id and the guide hints, so the
    // row looks and reads like the same channel in the live list. The entry's name stays.
    if (refs.isEmpty() || _channels.isEmpty())
        return;
    QHash<QString, qsizetype> wanted;
    for (qsizetype i = 0; i < refs.size(); ++i)
        wanted.insert(refs.at(i).url, -1);
    qsizetype left = wanted.size();
    for (qsizetype i = 0; i < _channels.size() && left > 0; ++i) {
        const auto it = wanted.find(_channels.at(i).url);
        if (it != wanted.end() && *it < 0) {
            *it = i;
            --left;
        }
    }
    for (ChannelRecord& ref : refs) {
        const qsizetype at = wanted.value(ref.url, -1);
        if (at < 0)
            continue;
        ChannelRecord full = _channels.at(at);
        if (!ref.name.isEmpty() && ref.name != full.name) {
            full.name = ref.name;
            full.search_name = browser::clean_search_string(ref.name);
        }
        ref = std::move(full);
    }
}

void ChannelBrowser::_reselect(int scroll, qsizetype built, quint64 generation)
{
    if (_selected_url.isEmpty() || generation != _list_generation)
        return;
    const auto it = std::find_if(_filtered_channels.cbegin(), _filtered_channels.cend(),
                                 [this](const ChannelRecord& r) { return r.url == _selected_url; });
    // Beyond the rows built before, the user never scrolled there: no rows are built for it.
    if (it == _filtered_channels.cend() || it - _filtered_channels.cbegin() >= built)
        return;
    const qsizetype at = it - _filtered_channels.cbegin();
    // The rows down to it are built as scrolling there would build them; a filtering
    // started meanwhile (batches serve events) has its own list and selection.
    while (_loaded_item_count <= at) {
        const int before = _loaded_item_count;
        load_more_channels();
        if (generation != _list_generation || _loaded_item_count == before)
            return;
    }
    QListWidgetItem* item = _channel_list->item(int(at));
    if (!item)
        return;
    _channel_list->setCurrentItem(item);
    // The scroll range follows the new rows only after a layout pass.
    _channel_list->doItemsLayout();
    // Scrolling far down asks for the next batch, which serves events.
    _channel_list->verticalScrollBar()->setValue(scroll);
    if (generation == _list_generation)
        _channel_list->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void ChannelBrowser::refresh_programme_lines()
{
    if (!_channel_list)
        return;
    const qsizetype built = std::min<qsizetype>(_channel_list->count(), _filtered_channels.size());
    bool all_known = true;
    for (qsizetype i = 0; i < built; ++i) {
        auto* row = qobject_cast<ChannelItemWidget*>(_channel_list->itemWidget(_channel_list->item(int(i))));
        if (row && row->url == _filtered_channels.at(i).url) {
            bool known = true;
            row->set_epg_title(on_air_title(_filtered_channels.at(i), &known));
            all_known = all_known && known;
        }
    }
    if (!all_known)
        _retry_programme_lines(false);
}

void ChannelBrowser::_retry_programme_lines(bool fresh_rows)
{
    if (fresh_rows)
        _line_retries = 0;
    if (!_line_retry_timer) {
        _line_retry_timer = new QTimer(this);
        _line_retry_timer->setSingleShot(true);
        _line_retry_timer->setInterval(kLineRetryMs);
        connect(_line_retry_timer, &QTimer::timeout, this, [this] {
            ++_line_retries;
            refresh_programme_lines();
        });
    }
    if (!_line_retry_timer->isActive() && _line_retries < kMaxLineRetries)
        _line_retry_timer->start();
}

void ChannelBrowser::show_records_unfiltered(const ChannelList& records)
{
    _channel_list->clear();
    _visible_widgets = {};
    _loaded_item_count = 0;
    _filtered_channels = records;
    Q_EMIT list_changed();
}

ChannelItemWidget* ChannelBrowser::_new_row(const ChannelRecord& record, std::optional<bool> status, int latency,
                                            const QString& logo, const QString& title, bool favourite)
{
    // Built outside the window, then moved into the viewport it will live in: the star built
    // under the style sheet matches its rules again and again while it is set up, and the
    // style throws all of that away when it polishes it on show.
    auto* row = new ChannelItemWidget(record.name, record.url, status, latency, logo, title, nullptr, favourite);
    row->setParent(_channel_list->viewport());
    connect(row, &ChannelItemWidget::favourite_toggled, this, &ChannelBrowser::_on_row_favourite_toggled);
    return row;
}

void ChannelBrowser::load_more_channels()
{
    if (_is_loading_more || _filtered_channels.isEmpty() || _loaded_item_count >= _filtered_channels.size())
        return;
    _is_loading_more = true;
    if (_row_prefetch_timer)
        _row_prefetch_timer->stop();
    const quint64 generation = _list_generation;
    const qsizetype start = _loaded_item_count;
    const qsizetype end = std::min<qsizetype>(start + kBatchSize, _filtered_channels.size());
    const qsizetype total = _filtered_channels.size();

    _channel_list->blockSignals(true);
    // Events are still served every 30 rows, but the list is painted once, at the end,
    // instead of after every slice of the batch.
    _channel_list->setUpdatesEnabled(false);
    // Showing a row inside a shown viewport asks the X server where the pointer is (for
    // enter and leave events): one round trip per row. Rows shown inside a hidden viewport
    // skip that, and showing the viewport again asks once for all of them. Not while a
    // button is held (that would end a drag) or focus is inside (it would move away).
    QWidget* viewport = _channel_list->viewport();
    const QWidget* focus = QApplication::focusWidget();
    const bool hide_viewport = viewport->isVisible() && QApplication::mouseButtons() == Qt::NoButton
                               && !(focus && (focus == viewport || viewport->isAncestorOf(focus)));
    if (hide_viewport)
        viewport->hide();
    for (qsizetype i = start; i < end; ++i) {
        // The list items of the next (up to) 30 rows are inserted at once: each single
        // insertion would lay out the whole list and move every row widget again.
        if ((i - start) % kRowsBetweenEvents == 0) {
            const qsizetype n = std::min<qsizetype>(kRowsBetweenEvents, end - i);
            _channel_list->addItems(QStringList(n, QString()));
        }
        const ChannelRecord& record = _filtered_channels.at(i);
        const QString& url = record.url;
        const std::optional<bool> status = known_status(_channel_statuses, url);
        const int latency = _channel_latencies.value(url, -1);
        bool known = true;
        const QString title = on_air_title(record, &known);
        if (!known)
            _retry_programme_lines(true);
        // A row released by an earlier clearing is filled again, else a new one is built.
        // Answered from the store's set of addresses: no copy of the configuration per row.
        const bool favourite = config_manager::is_favorite(url);
        ChannelItemWidget* row = nullptr;
        if (_row_pool && _row_pool->size() > 0)
            row = _row_pool->take(ChannelItemWidget::style_key_for(favourite));
        if (row)
            row->reuse_for(record.name, url, status, latency, record.logo, title, favourite);
        else
            row = _new_row(record, status, latency, record.logo, title, favourite);
        QListWidgetItem* item = _channel_list->item(int(i));
        item->setSizeHint(QSize(0, kRowHeight));
        _channel_list->setItemWidget(item, row);
        _visible_widgets.insert(url, row);

        if ((i - start + 1) % kRowsBetweenEvents == 0) {
            QCoreApplication::processEvents();
            if (generation != _list_generation) {
                // A filtering ran meanwhile: the list and the listed channels are new and
                // its first batch is in place; nothing of this batch may touch them.
                if (hide_viewport)
                    viewport->show();
                _channel_list->blockSignals(false);
                _channel_list->setUpdatesEnabled(true);
                _is_loading_more = false;
                return;
            }
        }
    }
    _loaded_item_count = int(end);
    if (hide_viewport)
        viewport->show();
    _channel_list->blockSignals(false);
    _channel_list->setUpdatesEnabled(true);
    app::console_line(QStringLiteral("[+] Lazy loaded channels: %1 to %2 of %3").arg(start).arg(end).arg(total));
    _is_loading_more = false;

    // Scrolling on asks for the next batch; its rows are built while the window is idle.
    if (!_row_prefetch_timer) {
        _row_prefetch_timer = new QTimer(this);
        _row_prefetch_timer->setSingleShot(true);
        _row_prefetch_timer->setInterval(0);
        connect(_row_prefetch_timer, &QTimer::timeout, this, &ChannelBrowser::_prefetch_rows);
    }
    _row_prefetch_timer->start();
}

void ChannelBrowser::_prefetch_rows()
{
    if (!_row_pool || _is_loading_more)
        return;
    // Rows for the records of the next batch, as far as the pool does not hold enough
    // already (a clearing fills it too). Built like the batch builds them, so that their
    // style keys match and filling them restyles nothing; logos are left to the batch, so
    // nothing is downloaded for rows that may never be shown.
    const qsizetype wanted = std::min<qsizetype>(kBatchSize, _filtered_channels.size() - _loaded_item_count);
    if (_row_pool->size() >= wanted)
        return;
    bool known = true;  // a row taken from the pool is filled afresh
    for (int n = 0; n < kRowsPerPrefetchTurn && _row_pool->size() < wanted; ++n) {
        const ChannelRecord& record = _filtered_channels.at(_loaded_item_count + _row_pool->size());
        ChannelItemWidget* row =
            _new_row(record, known_status(_channel_statuses, record.url), _channel_latencies.value(record.url, -1),
                     QString(), on_air_title(record, &known), config_manager::is_favorite(record.url));
        // Polished now, so that showing it later applies no style sheet rules.
        row->ensurePolished();
        if (!_row_pool->keep(row)) {
            delete row;
            return;
        }
    }
    if (_row_pool->size() < wanted)
        _row_prefetch_timer->start();
}

void ChannelBrowser::on_list_scroll(int value)
{
    const QScrollBar* bar = _channel_list->verticalScrollBar();
    if (value > 0.85 * bar->maximum())
        load_more_channels();
}

std::optional<ChannelRecord> ChannelBrowser::listed_record(QListWidgetItem* item) const
{
    if (!item)
        return std::nullopt;
    const int row = _channel_list->row(item);
    if (row < 0 || row >= _filtered_channels.size())
        return std::nullopt;
    return _filtered_channels.at(row);
}

ChannelBrowser::Current ChannelBrowser::current_channel(ChannelRecord* out) const
{
    QListWidgetItem* item = _channel_list ? _channel_list->currentItem() : nullptr;
    if (!item)
        return Current::NoItem;
    const std::optional<ChannelRecord> record = listed_record(item);
    if (!record)
        return Current::BadRow;
    *out = *record;
    return Current::Channel;
}

std::optional<ChannelRecord> ChannelBrowser::adjacent_channel(const QString& url, int step) const
{
    const qsizetype count = _filtered_channels.size();
    if (count == 0)
        return std::nullopt;
    const auto it = std::find_if(_filtered_channels.cbegin(), _filtered_channels.cend(),
                                 [&](const ChannelRecord& r) { return r.url == url; });
    if (it == _filtered_channels.cend())
        return _filtered_channels.at(step >= 0 ? 0 : count - 1);
    const qsizetype at = it - _filtered_channels.cbegin();
    const qsizetype next = ((at + (step >= 0 ? 1 : -1)) % count + count) % count;
    return _filtered_channels.at(next);
}

ChannelRecord ChannelBrowser::record_to_play(const ChannelRecord& listed) const
{
    // A live record with its own header values is complete; otherwise the loaded
    // playlist's record for the same address brings them along.
    if (_current_view == u"live" && !listed.details().user_agent.isEmpty())
        return listed;
    for (const ChannelRecord& channel : _channels) {
        if (channel.url == listed.url)
            return channel;
    }
    return listed;
}

void ChannelBrowser::activate(QListWidgetItem* item)
{
    if (const std::optional<ChannelRecord> listed = listed_record(item))
        Q_EMIT channel_activated(*listed);
}

QMenu* ChannelBrowser::build_context_menu(QListWidgetItem* item, QWidget* parent)
{
    const std::optional<ChannelRecord> listed = listed_record(item);
    if (!listed)
        return nullptr;
    const QString name = listed->name;
    const QString url = listed->url;

    auto* menu = new QMenu(parent);
    menu->setStyleSheet(QString::fromLatin1(kContextMenuStyle));
    if (config_manager::is_favorite(url)) {
        menu->addAction(_t(QStringLiteral("context_remove_fav")), this, [this, url] { remove_from_favorites(url); });
    } else {
        menu->addAction(_t(QStringLiteral("context_add_fav")), this, [this, name, url] { add_to_favorites(name, url); });
    }
    // The list may be rebuilt while the menu is open (the search delay, a finished load);
    // the item then no longer exists and the check goes to the maps only.
    const quint64 generation = _list_generation;
    menu->addAction(_t(QStringLiteral("context_check_channel")), this, [this, url, item, generation] {
        check_single_channel_status(url, generation == _list_generation ? item : nullptr);
    });
    menu->addAction(_t(QStringLiteral("context_copy_link")), this, [this, url] { Q_EMIT copy_link_requested(url); });
    menu->addAction(_t(QStringLiteral("context_choose_guide")), this,
                    [this, record = *listed] { Q_EMIT guide_choice_requested(record); });
    return menu;
}

void ChannelBrowser::show_context_menu(const QPoint& position, QWidget* parent)
{
    QMenu* menu = build_context_menu(_channel_list->itemAt(position), parent);
    if (!menu)
        return;
    menu->exec(QCursor::pos());
    menu->deleteLater();
}

void ChannelBrowser::_show_star(const QString& url, bool on)
{
    if (ChannelItemWidget* row = first_row_with_url(_channel_list, url))
        row->show_favourite(on);
}

void ChannelBrowser::add_to_favorites(const QString& name, const QString& url)
{
    if (!config_manager::add_favorite(name, url))
        return;
    app::console_line(QStringLiteral("[+] Added ") + name + QStringLiteral(" to favorites."));
    _show_star(url, true);
    Q_EMIT favourite_toggled(url, true);
    if (_current_view == u"favorites")
        filter_channels();
}

void ChannelBrowser::remove_from_favorites(const QString& url)
{
    if (!config_manager::remove_favorite(url))
        return;
    app::console_line(QStringLiteral("[-] Removed stream ") + net::mask_credentials(url)
                      + QStringLiteral(" from favorites."));
    _show_star(url, false);
    Q_EMIT favourite_toggled(url, false);
    if (_current_view == u"favorites")
        filter_channels();
}

void ChannelBrowser::_on_row_favourite_toggled(const QString& url, bool on)
{
    Q_EMIT favourite_toggled(url, on);
    // The favourites view is rebuilt at once; the rebuild removes the row later (list rows
    // are deleted through the event loop), so the row's click handler returns safely.
    if (_current_view == u"favorites")
        filter_channels();
}

SingleChecker* ChannelBrowser::single_checker() const
{
    return _single_checker;
}

void ChannelBrowser::set_check_results(const QHash<QString, bool>& statuses, const QHash<QString, int>& latencies)
{
    _channel_statuses = statuses;
    _channel_latencies = latencies;
}

void ChannelBrowser::start_channel_checker()
{
    if (_checker) {
        // The window waits here for at most one probe and one pause.
        stop_checker_and_wait();
        _checker->deleteLater();
        _checker = nullptr;
    }
    _channel_statuses.clear();
    const ChannelList& source = _filtered_channels.isEmpty() ? _channels : _filtered_channels;
    _checker = new ChannelChecker(source.mid(0, kMaxBulkChannels), this);
    // The checker probes each address once and skips empty ones: so does the count.
    QSet<QString> addresses;
    for (const ChannelRecord& record : std::as_const(_checker->channels)) {
        if (!record.url.isEmpty())
            addresses.insert(record.url);
    }
    _check_total = int(addresses.size());
    _check_done = 0;
    _check_alive = 0;
    _check_running = true;
    ChannelChecker* checker = _checker;
    connect(checker, &ChannelChecker::status_updated, this,
            [this, checker](const QString& url, bool is_alive, int latency_ms) {
                // Late results of a check that was replaced are stored, not counted.
                if (checker == _checker) {
                    ++_check_done;
                    _check_alive += is_alive ? 1 : 0;
                    _show_check_progress();
                }
                on_channel_status_updated(url, is_alive, latency_ms);
            },
            Qt::QueuedConnection);
    connect(checker, &QThread::finished, this, [this, checker] {
        if (checker != _checker)
            return;
        _check_running = false;
        _show_check_progress();
    });
    _show_check_progress();
    _checker->start();
}

void ChannelBrowser::_show_check_progress()
{
    if (_check_progress == nullptr)
        return;
    if (_check_total == 0 && !_check_running) {
        _check_progress->hide();
        return;
    }
    const QLocale locale = i18n::interface_locale();
    const auto number = [&locale](int n) { return locale.toString(n); };
    if (_check_running) {
        // The channel being probed is the one after those that have answered.
        const int at = std::min(_check_done + 1, _check_total);
        _check_progress->setText(i18n::fill_list(_t(QStringLiteral("check_progress")), {number(at), number(_check_total)}));
    } else {
        _check_progress->setText(i18n::fill_list(_t(QStringLiteral("check_summary")),
                                                 {number(_check_done), number(_check_alive),
                                                  number(_check_done - _check_alive)}));
    }
    _check_progress->setProperty("running", _check_running ? QStringLiteral("true") : QStringLiteral("false"));
    _check_progress->style()->unpolish(_check_progress);
    _check_progress->style()->polish(_check_progress);
    _check_progress->show();
}

void ChannelBrowser::stop_checker_and_wait()
{
    if (_checker && _checker->isRunning()) {
        _checker->stop();
        _checker->wait();
    }
}

void ChannelBrowser::on_channel_status_updated(const QString& url, bool is_alive, int latency_ms)
{
    _channel_statuses.insert(url, is_alive);
    _channel_latencies.insert(url, latency_ms);
    if (ChannelItemWidget* row = _visible_widgets.value(url))
        row->set_status(is_alive, latency_ms);
}

void ChannelBrowser::check_single_channel_status(const QString& url, QListWidgetItem* item)
{
    auto* checker = new SingleChecker(url);
    _single_checker = checker;
    QPointer<ChannelItemWidget> row;
    if (item)
        row = qobject_cast<ChannelItemWidget*>(_channel_list->itemWidget(item));
    const quint64 shown = row ? row->shown_serial() : 0;
    if (row)
        row->set_status_mark(QStringLiteral("⏳"));
    // The browser is the context: a result that arrives after the window has gone is
    // dropped, and the checker (which owns itself) ends on its own.
    connect(checker, &SingleChecker::result, this, [this, url, row, shown](bool is_alive, int latency_ms) {
        _channel_statuses.insert(url, is_alive);
        _channel_latencies.insert(url, latency_ms);
        // A rebuilt list may have reused the row meanwhile; then it is not the row the
        // check was started on, and only the maps are updated, as for a deleted row.
        if (row && row->shown_serial() == shown) {
            row->set_status_mark(QString());
            row->set_status(is_alive, latency_ms);
        }
    }, Qt::QueuedConnection);
    checker->start();
}

// ---- Following playback, the search and an empty result ----

void ChannelBrowser::show_playing(const QString& url)
{
    if (!_channel_list)
        return;
    _selected_url = url;
    const auto it = url.isEmpty() ? _filtered_channels.cend()
                                  : std::find_if(_filtered_channels.cbegin(), _filtered_channels.cend(),
                                                 [&url](const ChannelRecord& r) { return r.url == url; });
    const qsizetype at = it == _filtered_channels.cend() ? -1 : it - _filtered_channels.cbegin();
    QListWidgetItem* item = at >= 0 && at < _loaded_item_count ? _channel_list->item(int(at)) : nullptr;
    if (item == nullptr) {
        // Not listed here (another view, a filter) or not among the rows built: no row is
        // marked rather than the one played before.
        if (_channel_list->currentItem() != nullptr || !_channel_list->selectedItems().isEmpty())
            _channel_list->selectionModel()->clear();
        return;
    }
    if (_channel_list->currentItem() != item)
        _channel_list->setCurrentItem(item);
    _channel_list->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void ChannelBrowser::clear_search()
{
    if (!_search_bar || _search_bar->text().isEmpty())
        return;
    {
        const QSignalBlocker blocker(_search_bar);
        _search_bar->clear();
    }
    _search_timer->stop();
}

void ChannelBrowser::_update_empty_note(const QString& query)
{
    const bool filtered = !query.isEmpty() || _active_res_filter != u"all"
                          || (_current_view == u"live" && _cat_selector && _cat_selector->currentIndex() > 0);
    const bool source_empty = _current_view == u"live" && _channels.isEmpty();
    if (!_filtered_channels.isEmpty() || !filtered || source_empty) {
        if (_empty_note)
            _empty_note->hide();
        return;
    }
    if (_empty_note == nullptr) {
        _empty_note = new QWidget(_channel_list);
        _empty_note->setObjectName(QStringLiteral("ListEmpty"));
        auto* layout = new QVBoxLayout(_empty_note);
        layout->setContentsMargins(16, 24, 16, 16);
        layout->setSpacing(12);
        _empty_text = new QLabel(_empty_note);
        _empty_text->setObjectName(QStringLiteral("ListEmptyNote"));
        // The search text comes from the user: never markup.
        _empty_text->setTextFormat(Qt::PlainText);
        _empty_text->setWordWrap(true);
        _empty_text->setAlignment(Qt::AlignCenter);
        layout->addWidget(_empty_text);
        _empty_clear = new QPushButton(_empty_note);
        _empty_clear->setObjectName(QStringLiteral("FilterChipActive"));
        _empty_clear->setCursor(Qt::PointingHandCursor);
        layout->addWidget(_empty_clear, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        connect(_empty_clear, &QPushButton::clicked, this, [this] {
            if (_search_bar && !_search_bar->text().trimmed().isEmpty()) {
                clear_search();
            } else {
                restore_resolution_filter(QStringLiteral("all"));
                if (_cat_selector) {
                    const QSignalBlocker blocker(_cat_selector);
                    _cat_selector->setCurrentIndex(0);
                }
            }
            filter_channels();
        });
        _channel_list->installEventFilter(this);
    }
    if (!query.isEmpty()) {
        _empty_text->setText(i18n::fill(_t(QStringLiteral("list_no_match")), query));
        _empty_clear->setText(_t(QStringLiteral("list_clear_search")));
    } else {
        _empty_text->setText(_t(QStringLiteral("list_no_match_filters")));
        _empty_clear->setText(_t(QStringLiteral("list_clear_filters")));
    }
    _empty_note->setGeometry(_channel_list->rect());
    _empty_note->show();
    _empty_note->raise();
}

bool ChannelBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _channel_list && event->type() == QEvent::Resize && _empty_note)
        _empty_note->setGeometry(_channel_list->rect());
    return QObject::eventFilter(watched, event);
}
