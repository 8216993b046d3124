// Reachability checks started from the main window: the bulk check of the listed
// channels and single checks from the context menu.
#include "app/main_window.h"

#include "browser/channel_checker.h"
#include "browser/channel_item_widget.h"

#include <QLabel>
#include <QListWidget>

namespace {

constexpr int kMaxBulkChannels = 300;

}  // namespace

void V9XIPTVPlayer::start_channel_checker()
{
    if (checker_thread) {
        // The window waits here for at most one probe and one pause.
        _stop_channel_checker_and_wait();
        checker_thread->deleteLater();
        checker_thread = nullptr;
    }
    channel_statuses.clear();
    const ChannelList& source = filtered_channels.isEmpty() ? channels : filtered_channels;
    checker_thread = new ChannelChecker(source.mid(0, kMaxBulkChannels), this);
    connect(checker_thread, &ChannelChecker::status_updated, this, &V9XIPTVPlayer::on_channel_status_updated,
            Qt::QueuedConnection);
    checker_thread->start();
}

void V9XIPTVPlayer::_stop_channel_checker_and_wait()
{
    if (checker_thread && checker_thread->isRunning()) {
        checker_thread->stop();
        checker_thread->wait();
    }
}

void V9XIPTVPlayer::on_channel_status_updated(const QString& url, bool is_alive, int latency_ms)
{
    channel_statuses.insert(url, is_alive);
    channel_latencies.insert(url, latency_ms);
    if (ChannelItemWidget* row = visible_widgets.value(url))
        row->set_status(is_alive, latency_ms);
}

void V9XIPTVPlayer::check_single_channel_status(const QString& url, QListWidgetItem* item)
{
    auto* checker = new SingleChecker(url);
    active_single_checker = checker;
    QPointer<ChannelItemWidget> row;
    if (item)
        row = qobject_cast<ChannelItemWidget*>(channel_list->itemWidget(item));
    const quint64 shown = row ? row->shown_serial() : 0;
    if (row)
        row->lbl_status->setText(QStringLiteral("⏳"));
    // The window is the context: a result that arrives after the window has gone is
    // dropped, and the checker (which owns itself) ends on its own.
    connect(checker, &SingleChecker::result, this, [this, url, row, shown](bool is_alive, int latency_ms) {
        channel_statuses.insert(url, is_alive);
        channel_latencies.insert(url, latency_ms);
        // A rebuilt list may have reused the row meanwhile; then it is not the row the
        // check was started on, and only the maps are updated, as for a deleted row.
        if (row && row->shown_serial() == shown) {
            row->lbl_status->setText(QString());
            row->set_status(is_alive, latency_ms);
        }
    }, Qt::QueuedConnection);
    checker->start();
}
