// Channel list of the main window: views, filters, sorting and filling in batches.
#include "app/main_window.h"

#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "browser/channel_filter.h"
#include "browser/channel_item_widget.h"
#include "browser/channel_row_pool.h"
#include "epg/epg_manager.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>

#include <optional>
#include <utility>

using i18n::_t;

namespace {

constexpr int kBatchSize = 150;
constexpr int kRowsBetweenEvents = 30;
constexpr int kRowHeight = 58;
// Rows built ahead per turn of the event loop: a few milliseconds, so input stays prompt.
constexpr int kRowsPerPrefetchTurn = 8;

// Addresses of the favourites as the configuration holds them now.
QSet<QString> favourite_urls()
{
    QSet<QString> urls;
    const AppConfig cfg = config_manager::load_config();
    const auto it = cfg.find("favorites");
    if (it == cfg.end() || !it->is_array())
        return urls;
    for (const AppConfig& entry : *it) {
        if (!entry.is_object())
            continue;
        const auto url = entry.find("url");
        if (url != entry.end() && url->is_string())
            urls.insert(QString::fromStdString(url->get<std::string>()));
    }
    return urls;
}

// The last check's result for an address, absent when it was never checked.
std::optional<bool> known_status(const QHash<QString, bool>& statuses, const QString& url)
{
    if (const auto it = statuses.constFind(url); it != statuses.constEnd())
        return it.value();
    return std::nullopt;
}

// Title of the programme on air for a listed channel, empty when the guide has none.
QString on_air_title(const ChannelRecord& record)
{
    if (record.tvg_id.isEmpty() && record.name.isEmpty())
        return QString();
    const auto programme = epg_manager::get_current_program(record.tvg_id, record.name);
    return programme ? programme->title : QString();
}

// Marks the list's viewport as being shown while rows are handed to it. Qt gives a
// widget that appears under a resting pointer a synthetic enter event, and asks the X
// server for the pointer position to do so: one round trip for every row, a tenth of a
// batch's time. Children shown as part of their parent's showing are spared that, which
// is what the mark says; the rows then get their hover state from the next pointer move.
class RowShowing {
public:
    explicit RowShowing(QWidget* viewport) : data_(qt_qwidget_data(viewport)), was_(data_->in_show) { data_->in_show = 1; }
    ~RowShowing() { data_->in_show = was_; }
    RowShowing(const RowShowing&) = delete;
    RowShowing& operator=(const RowShowing&) = delete;

private:
    QWidgetData* data_;
    uint was_;
};

void repolish(QWidget* w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

}  // namespace

void V9XIPTVPlayer::switch_view(const QString& view_name)
{
    current_view = view_name;
    QPushButton* chosen = btn_live;
    QString title_key = QStringLiteral("live_tv_title");
    if (view_name == u"favorites") {
        chosen = btn_fav;
        title_key = QStringLiteral("favorites_title");
    } else if (view_name == u"history") {
        chosen = btn_history;
        title_key = QStringLiteral("recent_title");
    }
    for (QPushButton* button : {btn_live, btn_fav, btn_history}) {
        if (button)
            button->setObjectName(QStringLiteral("SidebarBtn"));
    }
    if (chosen)
        chosen->setObjectName(QStringLiteral("SidebarBtnActive"));
    if (lbl_view_title)
        lbl_view_title->setText(_t(title_key));
    if (cat_selector)
        cat_selector->setVisible(view_name == u"live");
    if (sidebar) {
        // Setting the sheet again makes the buttons pick up their new object names.
        sidebar->setStyleSheet(sidebar->styleSheet());
        for (QPushButton* button : {btn_live, btn_fav, btn_history}) {
            if (button)
                repolish(button);
        }
    }
    filter_channels();
}

void V9XIPTVPlayer::set_resolution_filter(const QString& key)
{
    active_res_filter = key;
    for (auto it = res_buttons.cbegin(); it != res_buttons.cend(); ++it) {
        QPushButton* chip = it.value();
        if (!chip)
            continue;
        const bool chosen = it.key() == key;
        chip->setChecked(chosen);
        chip->setObjectName(chosen ? QStringLiteral("FilterChipActive") : QStringLiteral("FilterChip"));
        repolish(chip);
    }
    filter_channels();
}

void V9XIPTVPlayer::on_category_changed(const QString&)
{
    filter_channels();
}

void V9XIPTVPlayer::filter_channels()
{
    // A batch interrupted by this filtering (it serves events every 30 rows) sees the new
    // generation and ends; this filtering builds its own first batch below.
    ++_list_generation;
    if (_row_prefetch_timer)
        _row_prefetch_timer->stop();

    browser::FilterCriteria criteria;
    criteria.view = current_view;
    criteria.query = search_bar ? search_bar->text() : QString();
    criteria.group = cat_selector ? cat_selector->currentText() : QString();
    criteria.all_groups_text = _t(QStringLiteral("all_categories"));
    if (!cat_selector)
        criteria.group = criteria.all_groups_text;
    criteria.res_filter = active_res_filter;
    criteria.sort_index = sort_selector ? std::max(0, sort_selector->currentIndex()) : 0;

    channel_list->clear();
    visible_widgets = {};
    browser::release_in_background(std::exchange(filtered_channels, {}));

    if (current_view == u"live") {
        filtered_channels = browser::filter_channel_list(channels, criteria, channel_statuses, channel_latencies);
    } else {
        config = config_manager::load_config();
        const char* key = current_view == u"favorites" ? "favorites" : "history";
        const auto it = config.find(key);
        ChannelList source = it != config.end() ? browser::records_from_refs(*it) : ChannelList();
        filtered_channels = browser::filter_channel_list(source, criteria, channel_statuses, channel_latencies);
    }

    channel_list->clear();
    loaded_item_count = 0;
    is_loading_more = false;
    load_more_channels();
}

void V9XIPTVPlayer::load_more_channels()
{
    if (is_loading_more || filtered_channels.isEmpty() || loaded_item_count >= filtered_channels.size())
        return;
    is_loading_more = true;
    if (_row_prefetch_timer)
        _row_prefetch_timer->stop();
    const quint64 generation = _list_generation;
    const qsizetype start = loaded_item_count;
    const qsizetype end = std::min<qsizetype>(start + kBatchSize, filtered_channels.size());
    const qsizetype total = filtered_channels.size();

    // The favourite test of each row is answered from one read of the configuration, made
    // again after every event processing (a star may have been clicked meanwhile).
    QSet<QString> favourites = favourite_urls();
    channel_list->blockSignals(true);
    // Events are still served every 30 rows, but the list is painted once, at the end,
    // instead of after every slice of the batch.
    channel_list->setUpdatesEnabled(false);
    for (qsizetype i = start; i < end; ++i) {
        // The list items of the next (up to) 30 rows are inserted at once: each single
        // insertion would lay out the whole list and move every row widget again.
        if ((i - start) % kRowsBetweenEvents == 0) {
            const qsizetype n = std::min<qsizetype>(kRowsBetweenEvents, end - i);
            channel_list->addItems(QStringList(n, QString()));
        }
        const ChannelRecord& record = filtered_channels.at(i);
        const QString& url = record.url;
        const std::optional<bool> status = known_status(channel_statuses, url);
        const int latency = channel_latencies.value(url, -1);
        const QString title = on_air_title(record);
        // A row released by an earlier clearing is filled again; a new one is built inside
        // the viewport it will live in, so that the style sheet reaches its children once,
        // not again when the list takes it over.
        const bool favourite = favourites.contains(url);
        ChannelItemWidget* row = nullptr;
        if (channel_row_pool && channel_row_pool->size() > 0)
            row = channel_row_pool->take(
                ChannelItemWidget::style_key_for(record.name, status, latency, record.logo, title, favourite));
        if (row)
            row->reuse_for(record.name, url, status, latency, record.logo, title, favourite);
        else
            row = new ChannelItemWidget(record.name, url, status, latency, record.logo, title,
                                        channel_list->viewport(), favourite);
        QListWidgetItem* item = channel_list->item(int(i));
        item->setSizeHint(QSize(0, kRowHeight));
        {
            const RowShowing showing(channel_list->viewport());
            channel_list->setItemWidget(item, row);
        }
        visible_widgets.insert(url, row);

        if ((i - start + 1) % kRowsBetweenEvents == 0) {
            QCoreApplication::processEvents();
            if (generation != _list_generation) {
                // A filtering ran meanwhile: the list and filtered_channels are new and its
                // first batch is in place; nothing of this batch may touch them.
                channel_list->blockSignals(false);
                channel_list->setUpdatesEnabled(true);
                is_loading_more = false;
                return;
            }
            favourites = favourite_urls();
        }
    }
    loaded_item_count = int(end);
    channel_list->blockSignals(false);
    channel_list->setUpdatesEnabled(true);
    app::console_line(QStringLiteral("[+] Lazy loaded channels: %1 to %2 of %3").arg(start).arg(end).arg(total));
    is_loading_more = false;

    // Scrolling on asks for the next batch; its rows are built while the window is idle.
    if (!_row_prefetch_timer) {
        _row_prefetch_timer = new QTimer(this);
        _row_prefetch_timer->setSingleShot(true);
        _row_prefetch_timer->setInterval(0);
        connect(_row_prefetch_timer, &QTimer::timeout, this, &V9XIPTVPlayer::_prefetch_rows);
    }
    _row_prefetch_timer->start();
}

void V9XIPTVPlayer::_prefetch_rows()
{
    if (!channel_row_pool || is_loading_more)
        return;
    // Rows for the records of the next batch, as far as the pool does not hold enough
    // already (a clearing fills it too). Built like the batch builds them, so that their
    // style keys match and filling them restyles nothing; logos are left to the batch, so
    // nothing is downloaded for rows that may never be shown.
    const qsizetype wanted = std::min<qsizetype>(kBatchSize, filtered_channels.size() - loaded_item_count);
    if (channel_row_pool->size() >= wanted)
        return;
    const QSet<QString> favourites = favourite_urls();
    for (int n = 0; n < kRowsPerPrefetchTurn && channel_row_pool->size() < wanted; ++n) {
        const ChannelRecord& record = filtered_channels.at(loaded_item_count + channel_row_pool->size());
        auto* row = new ChannelItemWidget(record.name, record.url, known_status(channel_statuses, record.url),
                                          channel_latencies.value(record.url, -1), QString(), on_air_title(record),
                                          channel_list->viewport(), favourites.contains(record.url));
        // Polished now, so that showing it later applies no style sheet rules.
        row->ensurePolished();
        if (!channel_row_pool->keep(row)) {
            delete row;
            return;
        }
    }
    if (channel_row_pool->size() < wanted)
        _row_prefetch_timer->start();
}

void V9XIPTVPlayer::on_list_scroll(int value)
{
    const QScrollBar* bar = channel_list->verticalScrollBar();
    if (value > 0.85 * bar->maximum())
        load_more_channels();
}
