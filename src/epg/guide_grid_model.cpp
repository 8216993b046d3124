/*
 * Turns scroll offsets and instants into row, time and pixel ranges, and works out which programme
 * a key press lands on. The block code and the selection code rely on rows sorted by start, skip
 * programmes without length and let the later of two overlapping ones win, so what is drawn and
 * what is selected agree. The navigator holds no programmes: it fetches a row around an instant
 * for each move and keeps only the resulting selection.
 */
#include "epg/guide_grid_model.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace guide_grid {

qint64 Scale::time_at(double x) const
{
    // Floor, unlike a plain cast, also rounds to the earlier second left of the origin.
    return origin + qint64(std::floor(x / px_per_s));
}

std::vector<Block> row_blocks(const Row& row, const Scale& scale, qint64 from, qint64 to)
{
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Programme& p = row[i];
        if (p.stop <= p.start)
            continue;
        qint64 end = p.stop;
        // The next programme with a length that begins inside this one cuts it short.
        for (std::size_t j = i + 1; j < row.size(); ++j) {
            if (row[j].stop <= row[j].start)
                continue;
            // With equal starts the end falls back to the start, so the earlier programme is
            // dropped below and only the later one gets a block.
            if (row[j].start < end)
                end = std::max(row[j].start, p.start);
            break;
        }
        if (end <= p.start || end <= from || p.start >= to)
            continue;
        blocks.push_back({int(i), scale.x_of(p.start), scale.x_of(end)});
    }
    return blocks;
}

RowRange visible_rows(int scroll_y, int height, int row_height, int count, int margin)
{
    if (row_height <= 0 || count <= 0 || height <= 0)
        return {};
    const int first = std::max(0, scroll_y / row_height - margin);
    // Rounds up so a partly shown bottom row counts: scroll 58, height 100 and row height 58 give
    // 215 / 58 = 3, so rows 1 and 2.
    const int last = std::min(count, (scroll_y + height + row_height - 1) / row_height + margin);
    // Scrolled past the last row, this gives an empty range instead of an inverted one.
    return {std::min(first, last), last};
}

TimeRange visible_time(const Scale& scale, int scroll_x, int width, qint64 margin_s)
{
    const qint64 from = scale.time_at(scroll_x);
    const qint64 to = qint64(std::ceil(double(scroll_x + width) / scale.px_per_s)) + scale.origin;
    return {from - margin_s, to + margin_s};
}

std::vector<qint64> half_hour_ticks(qint64 from, qint64 to)
{
    std::vector<qint64> ticks;
    if (to < from)
        return ticks;
    const qint64 offset = QDateTime::fromSecsSinceEpoch(from).offsetFromUtc();
    qint64 t = from + offset;
    // Rounds up to a half hour of local time, 1900 to 3600; the double remainder keeps this right
    // for negative values. The offset at the start of the range serves all ticks.
    t = (t % 1800 == 0) ? t : (t - (((t % 1800) + 1800) % 1800) + 1800);
    for (t -= offset; t <= to; t += 1800)
        ticks.push_back(t);
    return ticks;
}

QList<QDate> days_between(qint64 from, qint64 to)
{
    QList<QDate> days;
    const QDate last = QDateTime::fromSecsSinceEpoch(to).date();
    for (QDate d = QDateTime::fromSecsSinceEpoch(from).date(); d.isValid() && d <= last; d = d.addDays(1))
        days.append(d);
    return days;
}

Status status_at(qint64 start, qint64 stop, qint64 now)
{
    if (now < start)
        return Status::Upcoming;
    return now < stop ? Status::Live : Status::Past;
}

namespace {

Selection selection_of(const Row& row, int row_index, int i, qint64 anchor)
{
    return {row_index, i, row[std::size_t(i)].start, row[std::size_t(i)].stop, anchor};
}

}  // namespace

Selection select_at(const Row& row, int row_index, qint64 t)
{
    int on_air = -1;
    int nearest = -1;
    qint64 best = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Programme& p = row[i];
        if (p.stop <= p.start)
            continue;
        // Of overlapping programmes the later one shows (it cuts the earlier short).
        if (p.start <= t && t < p.stop)
            on_air = int(i);
        // The stop is exclusive, hence the extra 1: at 100, a programme that ended at 90 is 11
        // away and loses to one starting at 110. Ties keep the earlier one.
        const qint64 distance = t < p.start ? p.start - t : t - p.stop + 1;
        if (nearest < 0 || distance < best) {
            nearest = int(i);
            best = distance;
        }
    }
    const int chosen = on_air >= 0 ? on_air : nearest;
    if (chosen < 0)
        return {row_index, -1, 0, 0, t};
    return selection_of(row, row_index, chosen, t);
}

void Navigator::set_row_count(int count)
{
    count_ = count;
    // A selection whose row still exists keeps its times until the next move.
    if (sel_.row >= count_)
        sel_ = {};
}

void Navigator::select(int row, qint64 t)
{
    if (count_ <= 0) {
        sel_ = {};
        return;
    }
    row = std::clamp(row, 0, count_ - 1);
    sel_ = select_at(fetch_(row, t), row, t);
}

void Navigator::step_in_row(int step)
{
    if (!sel_.has_programme()) {
        const qint64 anchor = sel_.anchor + step * kEmptyRowStep;
        const Row row = fetch_(sel_.row, anchor);
        sel_ = select_at(row, sel_.row, anchor);
        return;
    }
    // Neighbours are found by start time, not by the stored index, because each fetch may return a
    // different stretch of the row. With no neighbour the selection stays.
    const Row row = fetch_(sel_.row, step > 0 ? sel_.stop : sel_.start);
    int found = -1;
    if (step > 0) {
        for (std::size_t i = 0; i < row.size() && found < 0; ++i) {
            if (row[i].stop > row[i].start && row[i].start > sel_.start)
                found = int(i);
        }
    } else {
        for (std::size_t i = row.size(); i-- > 0 && found < 0;) {
            if (row[i].stop > row[i].start && row[i].start < sel_.start)
                found = int(i);
        }
    }
    if (found >= 0)
        sel_ = selection_of(row, sel_.row, found, row[std::size_t(found)].start);
}

void Navigator::press(Key key, int page_rows, qint64 now)
{
    if (count_ <= 0)
        return;
    // Without a selection, the first key of any kind only selects the first row at the current
    // time.
    if (sel_.row < 0) {
        select(0, now);
        return;
    }
    const auto move_rows = [&](int step) {
        const int row = std::clamp(sel_.row + step, 0, count_ - 1);
        // The anchor stays the same instant even when the programme picked starts elsewhere, so
        // repeated vertical moves don't drift in time.
        const qint64 anchor = sel_.anchor;
        sel_ = select_at(fetch_(row, anchor), row, anchor);
        sel_.anchor = anchor;
    };
    switch (key) {
    case Key::Left:
        step_in_row(-1);
        break;
    case Key::Right:
        step_in_row(1);
        break;
    case Key::Up:
        move_rows(-1);
        break;
    case Key::Down:
        move_rows(1);
        break;
    case Key::PageUp:
        move_rows(-std::max(1, page_rows));
        break;
    case Key::PageDown:
        move_rows(std::max(1, page_rows));
        break;
    case Key::Home:
        select(sel_.row, now);
        break;
    }
}

}  // namespace guide_grid
