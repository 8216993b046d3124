#pragma once

#include "epg/guide_grid_model.h"
#include "epg/guide_grid_source.h"
#include "playlists/channel_record.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QPoint>

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QTimer;

// The guide grid itself: channels as rows, time as columns, programmes as blocks. One
// scroll area paints only the rows and the stretch of time in view and reads only those
// (with a margin) from the guide; there is no widget per row or per programme.
class GuideGridCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Keys of the grid, without modifiers: moving the selection, a screenful, now, playing
    // and closing.
    static bool is_grid_key(const QKeyEvent& key);

    static constexpr int kChannelColumn = 230;
    static constexpr int kAxisHeight = 40;
    static constexpr int kRowHeight = 58;
    static constexpr double kPxPerSecond = 240.0 / 1800.0;  // 240 px per half hour

    explicit GuideGridCanvas(QWidget* parent = nullptr);

    // The listed channels, as the channel list shows them now.
    void set_channels(const ChannelList& channels);
    const ChannelList& channels() const { return _channels; }
    // The stream the active screen plays: its row is marked.
    void set_playing_url(const QString& url);
    // Milliseconds since the epoch; the system clock unless a test or a benchmark sets one.
    void set_clock(std::function<qint64()> clock);
    qint64 now_ms() const;

    // Follows a new guide or new guide offsets (re-reads the time range it covers); true
    // when either changed.
    bool sync_guide();
    // Time the grid spans: the guide's range, and at least a day around now.
    qint64 range_from() const { return _scale.origin; }
    qint64 range_to() const { return _range_to; }
    // Puts `t` a little right of the left edge; keeps the rows.
    void scroll_to_time(qint64 t);
    // Selects what is on air now on the playing channel's row (or the first) and shows it.
    void go_to_now();
    // The time at the left edge of the programme area.
    qint64 left_time() const;
    // Content x (scrolled) of an instant, in viewport coordinates.
    double viewport_x_of(qint64 t_ms) const;

    const guide_grid::Selection& selection() const { return _nav.selection(); }
    // The selected programme (title and times), absent on a row without guide.
    std::optional<guide_grid::Programme> selected_programme();
    // The listed channel of the selection, absent for an empty list.
    std::optional<ChannelRecord> selected_channel() const;
    void select(int row, qint64 t);
    // What the selection's status is at the clock.
    guide_grid::Source& source() { return _source; }

    // Rectangle (viewport coordinates) of row `row`, whole width.
    QRect row_rect(int row) const;
    // The row and start of the programme whose archive mark is at `pos` (viewport
    // coordinates), when there is one.
    std::optional<std::pair<int, qint64>> archive_mark_at(const QPoint& pos);

Q_SIGNALS:
    void selection_changed();
    // Enter or a double click on the selection.
    void activated();
    void close_requested();
    // Another guide was taken in: the time range may have changed.
    void guide_changed();
    // The left edge moved to another time.
    void time_scrolled(qint64 left_time);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _update_scroll_ranges();
    void _ensure_selection_visible();
    int _rows_per_page() const;
    int _row_at(int y) const;
    qint64 _time_at(int x) const;
    guide_grid::Row _fetch(int row, qint64 around);
    void _paint_axis(QPainter& p, const guide_grid::TimeRange& time);
    void _paint_row(QPainter& p, int row, const guide_grid::TimeRange& time, qint64 now_s);
    void _paint_channel(QPainter& p, int row, const QRect& cell);
    QPixmap _logo(const QString& url);

    ChannelList _channels;
    QString _playing_url;
    std::function<qint64()> _clock;
    guide_grid::Scale _scale;
    qint64 _range_to = 0;
    guide_grid::Source _source;
    guide_grid::Navigator _nav;
    QTimer* _clock_timer = nullptr;
    QFont _title_font;
    QFont _small_font;
    QFont _name_font;
    QFont _icon_font;
    std::optional<QPoint> _press;
    QPoint _press_scroll;
    bool _dragging = false;
    // The last vertical scroll value, a whole number of rows.
    int _row_scroll = 0;
};
