#pragma once

#include "epg/epg_manager.h"
#include "playlists/channel_record.h"

#include <QFrame>

class GuideGridCanvas;
namespace guide_grid {
struct Programme;
}
class QComboBox;
class QLabel;
class QPushButton;

// The TV guide view: a bar with the day selector, the grid of channels by time, the
// detail strip of the selected programme and, in the corner, a holder that shows the
// active screen while the view is open.
class GuideGridView : public QFrame {
    Q_OBJECT
public:
    explicit GuideGridView(QWidget* parent = nullptr);

    GuideGridCanvas* canvas() const { return _canvas; }
    // Where the active screen's tile goes while the view is open.
    QWidget* preview_holder() const { return _preview; }
    QComboBox* day_selector() const { return _days; }
    QLabel* detail_title() const { return _detail_title; }
    QLabel* detail_times() const { return _detail_times; }
    QLabel* detail_description() const { return _detail_desc; }
    // Shown while the selected programme is on air and its channel's archive reaches back
    // to its start.
    QPushButton* start_over_button() const { return _start_over; }

    void set_channels(const ChannelList& channels);
    void set_playing_url(const QString& url);
    // Reads the guide anew where it changed, and shows now on the playing channel's row.
    void open_at_now();
    // The guide was updated, its snapshot rebuilt or its offsets changed.
    void guide_changed();
    void retranslate();
    // Does ahead of the first opening what costs time there: the style sheet's polish, the
    // fonts' first use and the guide's time range.
    void prepare();
    bool prepared() const { return _prepared; }

Q_SIGNALS:
    // A listed channel to play in the active screen.
    void play_requested(const ChannelRecord& listed);
    // A past programme inside its channel's archive: `archive` carries the archive address.
    void archive_requested(const ChannelRecord& archive, const ChannelRecord& live,
                           const epg_manager::ProgrammeRecord& programme);
    void close_requested();

protected:
    // While the view shows, the grid's keys move the grid from wherever the focus is in the
    // window (the day selector, a button) instead of reaching the window's shortcuts.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _activate();
    void _refresh_days();
    void _follow_day(qint64 left_time);
    void _on_day_chosen(int index);
    void _refresh_detail();

    GuideGridCanvas* _canvas = nullptr;
    QLabel* _title = nullptr;
    QComboBox* _days = nullptr;
    QPushButton* _now = nullptr;
    QPushButton* _close = nullptr;
    QLabel* _detail_title = nullptr;
    QLabel* _detail_times = nullptr;
    QLabel* _detail_desc = nullptr;
    QLabel* _hint = nullptr;
    // Plays the programme on air from its start, out of its channel's archive.
    QPushButton* _start_over = nullptr;
    void _play_from_start();
    // Asks to play `p` of `channel` from its archive, up to `until`; false when the channel
    // has no archive address for it. `what` names the request in the console line.
    bool _request_archive(const ChannelRecord& channel, const guide_grid::Programme& p, qint64 until, qint64 now,
                          const QString& what);
    QWidget* _preview = nullptr;
    // The description shown belongs to this channel and start: read once per selection.
    QString _detail_key;
    bool _prepared = false;
};
