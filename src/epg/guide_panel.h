#pragma once

#include "browser/channel_browser.h"
#include "epg/epg_manager.h"
#include "playlists/channel_record.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class EPGDownloadWorker;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QWidget;

// The programme guide's displays in the main window: the schedule panel beside the player,
// the now-playing line of the player's header, and the guide update workers. The channel
// they show is the one the list has chosen, asked through `current_channel`.
class GuidePanel : public QObject {
    Q_OBJECT

public:
    using CurrentChannel = std::function<ChannelBrowser::Current(ChannelRecord*)>;
    GuidePanel(CurrentChannel current_channel, QObject* parent = nullptr);

    // Builds the (hidden) schedule panel as a child of `parent`; called once.
    QFrame* build_panel(QWidget* parent);
    // The header line the programme on air is written to (owned by the header).
    void set_now_label(QLabel* label);
    // While `text` gives a text, the header line shows it instead of the programme on air.
    void set_now_override(std::function<QString()> text);
    void retranslate();

    // Starts a guide update from `epg_url` (nothing for an empty address); an update still
    // running is stopped first, a newer one supersedes it.
    void start_epg_update(const QString& epg_url);
    // Stops every running guide update without waiting: its downloads end, nothing of it is
    // imported and it reports nothing (another playlist is being loaded).
    void stop_updates();
    void on_epg_load_finished(bool success);
    void update_current_program_info(const ChannelRecord& channel);
    void update_epg_schedule_list(const ChannelRecord& channel);
    void clear_schedule();
    // Both displays again for the list's chosen channel (a guide choice or offset changed).
    void refresh_displays();
    // Shows or hides the panel; `button` is the header's toggle, `splitter` holds the panel.
    void toggle_epg_panel(QPushButton* button, QSplitter* splitter);
    // Shutdown step: stop every running guide worker and wait for each thread.
    void stop_workers_and_wait();

    // Writes how many listed channels have a guide ("Guide: N of M channels") under the
    // panel's title; hidden while it is not known or nothing is listed.
    void show_coverage();
    QLabel* coverage_label() const { return _coverage; }

    // True for a row of the schedule that names the day of the programmes below it.
    static bool is_day_heading(const QListWidgetItem* item);

    QFrame* panel() const { return _panel; }
    QListWidget* schedule_list() const { return _list; }
    bool is_shown() const;
    // The worker of the latest update (also once it has ended); null before the first.
    EPGDownloadWorker* latest_worker() const { return _epg_thread; }

Q_SIGNALS:
    // A guide update has been taken in and both displays show it; the list's programme
    // titles are due.
    void guide_loaded();
    // The panel was shown or hidden.
    void toggled();
    // A past programme of the schedule's channel was double-clicked and its archive
    // reaches it: `archive` is the channel with the archive address to play.
    void archive_requested(const ChannelRecord& archive, const ChannelRecord& live,
                           const epg_manager::ProgrammeRecord& programme);

private:
    void _refresh_now_playing();
    // Writes the override into the header line; false when there is none now.
    bool _show_now_override();
    void _refresh_schedule();
    void _on_item_double_clicked(QListWidgetItem* item);

    CurrentChannel _current_channel;
    QFrame* _panel = nullptr;
    QListWidget* _list = nullptr;
    QLabel* _title = nullptr;
    QLabel* _coverage = nullptr;
    QPointer<QLabel> _now_label;
    std::function<QString()> _now_override;
    EPGDownloadWorker* _epg_thread = nullptr;
    // The channel the schedule shows, and its programmes by row.
    ChannelRecord _schedule_channel;
    QList<epg_manager::ProgrammeRecord> _schedule;
};
