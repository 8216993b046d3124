// Programme guide displays of the main window: the update worker, the now-playing line in
// the player header and the EPG schedule panel.

#include "app/main_window.h"

#include "app/console.h"
#include "app/i18n.h"
#include "epg/epg_download_worker.h"
#include "epg/epg_manager.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

using i18n::_t;

namespace {

QFont outfit(int point_size)
{
    QFont font(QStringLiteral("Outfit"), point_size);
    font.setBold(true);
    return font;
}

QString clock_time(const QDateTime& t)
{
    return t.toString(QStringLiteral("HH:mm"));
}

enum class Current { NoItem, BadRow, Channel };

// The channel of the channel list's current item: the one the user last clicked.
Current current_channel(const V9XIPTVPlayer& w, ChannelRecord* out)
{
    QListWidgetItem* item = w.channel_list ? w.channel_list->currentItem() : nullptr;
    if (!item)
        return Current::NoItem;
    const int row = w.channel_list->row(item);
    if (row < 0 || row >= w.filtered_channels.size())
        return Current::BadRow;
    *out = w.filtered_channels.at(row);
    return Current::Channel;
}

// Both displays for the current item, as after a guide update or when the panel opens.
void refresh_now_playing(V9XIPTVPlayer& w)
{
    ChannelRecord channel;
    switch (current_channel(w, &channel)) {
    case Current::NoItem:
        if (w.lbl_epg_now)
            w.lbl_epg_now->clear();
        break;
    case Current::BadRow:
        break;
    case Current::Channel:
        w.update_current_program_info(channel);
        break;
    }
}

void refresh_schedule(V9XIPTVPlayer& w)
{
    ChannelRecord channel;
    if (current_channel(w, &channel) == Current::Channel) {
        w.update_epg_schedule_list(channel);
    } else if (w.epg_list) {
        w.epg_list->clear();
    }
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

void V9XIPTVPlayer::setup_epg_schedule_panel()
{
    epg_panel = new QFrame(central_widget);
    epg_panel->setObjectName(QStringLiteral("ChannelPanel"));
    auto* layout = new QVBoxLayout(epg_panel);
    layout->setContentsMargins(15, 20, 15, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(_t(QStringLiteral("epg_panel_title")), epg_panel);
    title->setFont(outfit(12));
    title->setObjectName(QStringLiteral("ViewTitleLabel"));
    layout->addWidget(title);

    epg_list = new QListWidget(epg_panel);
    epg_list->setObjectName(QStringLiteral("EpgList"));
    epg_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(epg_list);
}

void V9XIPTVPlayer::start_epg_update(const QString& epg_url)
{
    if (epg_url.isEmpty())
        return;
    // The window owns every worker until its thread has ended, also once a newer one took
    // its place in epg_thread; a worker started while another runs waits for it. The
    // latest one stays in epg_thread after its end; the ones before it go once ended.
    if (epg_thread && epg_thread->isFinished())
        epg_thread->deleteLater();
    auto* worker = new EPGDownloadWorker(epg_url, this);
    epg_thread = worker;
    connect(worker, &EPGDownloadWorker::finished, this, &V9XIPTVPlayer::on_epg_load_finished,
            Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, [this, worker] {
        if (epg_thread != worker)
            worker->deleteLater();
    });
    worker->start();
}

void V9XIPTVPlayer::_stop_epg_workers_and_wait()
{
    const QList<EPGDownloadWorker*> workers = findChildren<EPGDownloadWorker*>(Qt::FindDirectChildrenOnly);
    for (EPGDownloadWorker* worker : workers)
        worker->stop();
    for (EPGDownloadWorker* worker : workers)
        worker->wait();
}

void V9XIPTVPlayer::on_epg_load_finished(bool success)
{
    if (!success) {
        app::console_line(QStringLiteral("[-] EPG download or parse failed."));
        return;
    }
    app::console_line(QStringLiteral("[+] EPG loaded successfully, updating active channel info."));
    refresh_now_playing(*this);
    refresh_schedule(*this);
    filter_channels();
}

void V9XIPTVPlayer::update_current_program_info(const ChannelRecord& channel)
{
    if (!lbl_epg_now)
        return;
    const std::optional<epg_manager::ProgrammeRecord> now =
        epg_manager::get_current_program(channel.tvg_id, channel.name);
    if (now) {
        lbl_epg_now->setText(i18n::fill(_t(QStringLiteral("epg_now_playing")), clock_time(now->start),
                                        clock_time(now->stop), now->title));
    } else {
        lbl_epg_now->setText(_t(QStringLiteral("epg_live_no_epg")));
    }
}

void V9XIPTVPlayer::update_epg_schedule_list(const ChannelRecord& channel)
{
    if (!epg_list)
        return;
    epg_list->clear();
    const QList<epg_manager::ProgrammeRecord> schedule = epg_manager::get_schedule(channel.tvg_id, channel.name);
    if (schedule.isEmpty()) {
        auto* item = new QListWidgetItem(_t(QStringLiteral("epg_no_details")), epg_list);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QListWidgetItem* first_on_air = nullptr;
    for (const epg_manager::ProgrammeRecord& p : schedule) {
        const bool on_air = p.start <= now && p.stop >= now;
        const QString text = (on_air ? QStringLiteral("🔥 ") : QString()) + clock_time(p.start) + QStringLiteral(" - ")
            + clock_time(p.stop) + QLatin1Char('\n') + p.title;
        auto* item = new QListWidgetItem(text, epg_list);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        if (on_air) {
            QFont font(QStringLiteral("Outfit"), 10);
            font.setBold(true);
            item->setFont(font);
            item->setForeground(QBrush(QColor(QStringLiteral("#00e5ff"))));
            if (!first_on_air)
                first_on_air = item;
        }
    }
    if (!first_on_air)
        return;
    // The list opens at the programme on air, past ones above it. A panel that has just
    // been shown gets its size only when its layout runs, so the scroll is made again then.
    epg_list->scrollToItem(first_on_air, QAbstractItemView::PositionAtTop);
    const QPersistentModelIndex on_air_index = epg_list->indexFromItem(first_on_air);
    QTimer::singleShot(0, epg_list, [list = epg_list, on_air_index] {
        if (on_air_index.isValid())
            list->scrollTo(on_air_index, QAbstractItemView::PositionAtTop);
    });
}

void V9XIPTVPlayer::toggle_epg_panel()
{
    if (!epg_panel || !btn_toggle_epg)
        return;
    if (!epg_panel->isHidden()) {
        epg_panel->hide();
        btn_toggle_epg->setText(_t(QStringLiteral("epg_schedule_btn")));
        btn_toggle_epg->setProperty("active", QStringLiteral("false"));
    } else {
        epg_panel->show();
        btn_toggle_epg->setText(_t(QStringLiteral("epg_hide_btn")));
        btn_toggle_epg->setProperty("active", QStringLiteral("true"));
        refresh_schedule(*this);
        if (splitter)
            splitter->setSizes({310, splitter->width() - 310 - 260, 260});
    }
    repolish(btn_toggle_epg);
    QTimer::singleShot(50, this, &V9XIPTVPlayer::_reposition_glass_controls);
}
