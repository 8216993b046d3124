#pragma once

// Geometry and keyboard movement of the guide grid (channels as rows, time as columns),
// without widgets: which rows and which stretch of time are in view, where a programme's
// block lies, and which block the selection moves to.

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace guide_grid {

// One programme as the grid shows it: Unix seconds with the channel's offset applied.
struct Programme {
    qint64 start = 0;
    qint64 stop = 0;
    QString title;
};
// A channel's programmes by start.
using Row = std::vector<Programme>;

// Time to horizontal position in the grid's content (before scrolling).
struct Scale {
    qint64 origin = 0;                  // Unix seconds at x = 0
    double px_per_s = 240.0 / 1800.0;   // pixels per second
    double x_of(qint64 t) const { return double(t - origin) * px_per_s; }
    qint64 time_at(double x) const;
};

// A programme's block: content x of its left and right edges.
struct Block {
    int index = -1;  // into the row
    double left = 0;
    double right = 0;
};

// Blocks of `row` that reach into [from, to). A programme without length gives none; one
// that the next programme overlaps ends where that one begins, so blocks never cover one
// another.
std::vector<Block> row_blocks(const Row& row, const Scale& scale, qint64 from, qint64 to);

// Rows [first, last) that a viewport of `height` pixels scrolled to `scroll_y` shows, with
// `margin` more rows on each side, within 0..count.
struct RowRange {
    int first = 0;
    int last = 0;
    bool contains(int row) const { return row >= first && row < last; }
};
RowRange visible_rows(int scroll_y, int height, int row_height, int count, int margin = 0);

// Time [from, to) that a viewport of `width` pixels scrolled to `scroll_x` shows, widened
// by `margin_s` on each side.
struct TimeRange {
    qint64 from = 0;
    qint64 to = 0;
};
TimeRange visible_time(const Scale& scale, int scroll_x, int width, qint64 margin_s = 0);

// Instants of the half hours of local time in [from, to].
std::vector<qint64> half_hour_ticks(qint64 from, qint64 to);
// Local days from the one holding `from` to the one holding `to`.
QList<QDate> days_between(qint64 from, qint64 to);

// On air, still to come or over, at `now` (seconds).
enum class Status { Live, Upcoming, Past };
Status status_at(qint64 start, qint64 stop, qint64 now);

// The selected programme, or a channel without one (a "No guide" row or a gap). `anchor`
// is the time position that moving up and down keeps.
struct Selection {
    int row = -1;
    int index = -1;  // into the row's programmes; -1 for none
    qint64 start = 0;
    qint64 stop = 0;
    qint64 anchor = 0;
    bool has_programme() const { return index >= 0; }
};

// The programme of `row` on air at `t`, else the nearest one; with none at all, the row
// itself.
Selection select_at(const Row& row, int row_index, qint64 t);

enum class Key { Left, Right, Up, Down, PageUp, PageDown, Home };

// Moves a selection over rows that `fetch` gives: fetch(row, around) returns the row's
// programmes near the instant `around`.
class Navigator {
public:
    using Fetch = std::function<Row(int row, qint64 around)>;
    Navigator(Fetch fetch, int row_count) : fetch_(std::move(fetch)), count_(row_count) {}

    const Selection& selection() const { return sel_; }
    void set_row_count(int count);
    // Selects what is on air at `t` on `row`.
    void select(int row, qint64 t);
    // `page_rows` is a screenful of rows; `now` is where Home goes.
    void press(Key key, int page_rows, qint64 now);

private:
    void step_in_row(int step);

    Fetch fetch_;
    int count_;
    Selection sel_;
};

// How far Left and Right move on a row without programmes.
inline constexpr qint64 kEmptyRowStep = 1800;

}  // namespace guide_grid
