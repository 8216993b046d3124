/*
 * Shows the programme guide as a scrollable grid, with channels as rows and time running to the
 * right, and handles its mouse and keyboard control. The scroll bars hold the position in pixels,
 * _scale turns horizontal pixels into times counted from its origin, and _nav holds the selected
 * row and time. Input changes the selection or the bars, then a repaint reads both, together with
 * programmes from _source. Whoever changes the channels, the time range or the viewport size must
 * call _update_scroll_ranges before scrolling, because the bars clamp to their old range. Times
 * are Unix seconds except where a name ends in _ms.
 */
#include "epg/guide_grid_canvas.h"

#include "app/i18n.h"
#include "browser/logo_manager.h"
#include "playlists/catchup.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using i18n::_t;
using namespace guide_grid;

namespace {

// Rows and time read beyond what shows, so that a scroll step usually finds them read.
constexpr int kMarginRows = 2;
constexpr qint64 kMarginSeconds = 1800;
// The now line moves about a pixel in this time.
constexpr int kClockTickMs = 7500;
// Pixels across and down are added together: a move of 3 and 2 gives 5 and is still a click, while
// 4 and 2 gives 6 and starts a drag.
constexpr int kDragThreshold = 6;

QString hhmm(qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("HH:mm")); }

// Goes through the local calendar date, because rounding down to a multiple of 86400 would give
// midnight in UTC.
qint64 local_midnight(qint64 t)
{
    return QDateTime(QDateTime::fromSecsSinceEpoch(t).date(), QTime(0, 0)).toSecsSinceEpoch();
}

}  // namespace

// _nav gets its programmes through _fetch, so moving the selection and painting both draw on
// _source. The canvas starts without channels and covers today until set_channels and sync_guide
// supply more.
GuideGridCanvas::GuideGridCanvas(QWidget* parent)
    : QAbstractScrollArea(parent),
      _nav([this](int row, qint64 around) { return _fetch(row, around); }, 0)
{
    setObjectName(QStringLiteral("GuideGridCanvas"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // With these two attributes Qt no longer clears the viewport, so paintEvent has to cover all
    // of it, which its first fill does.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    // Bars that came and went with the content would change the viewport size, and with it the
    // ranges computed from that size.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scale.px_per_s = kPxPerSecond;
    // Every way of scrolling (wheel, bar, keys, a selection kept in view) lands on a row.
    // Moving down it goes on to the next row boundary, so that a row brought into view at
    // the bottom is whole; moving up it stops at the row above.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // If rows were 60 pixels high, a value of 125 reached from 60 would go on to 180, and the
        // same value reached from 180 would go back to 120.
        const bool down = value > _row_scroll;
        const int snapped = down ? (value + kRowHeight - 1) / kRowHeight * kRowHeight : value / kRowHeight * kRowHeight;
        // _row_scroll is set before the bar, because setValue calls this handler again. The second
        // call then finds the value equal to _row_scroll and already on a boundary, and stops. The
        // bar's maximum is itself a multiple of the row height, so the clamp does not leave the
        // boundary.
        _row_scroll = std::min(snapped, verticalScrollBar()->maximum());
        if (_row_scroll != value)
            verticalScrollBar()->setValue(_row_scroll);
    });

    _title_font = QFont(QStringLiteral("Outfit"), 10);
    _title_font.setBold(true);
    _small_font = QFont(QStringLiteral("Outfit"), 8);
    _name_font = QFont(QStringLiteral("Outfit"), 10);
    _icon_font = QFont(QStringLiteral("Font Awesome 6 Free"));
    _icon_font.setWeight(QFont::Black);
    _icon_font.setPixelSize(15);

    _clock_timer = new QTimer(this);
    _clock_timer->setInterval(kClockTickMs);
    connect(_clock_timer, &QTimer::timeout, this, [this] {
        // Polling here picks up a changed guide. The repaint follows even when nothing changed,
        // since the now line and the past or live state of the blocks depend on the clock alone.
        sync_guide();
        viewport()->update();
    });
    _clock_timer->start();

    const qint64 now = now_ms() / 1000;
    _scale.origin = local_midnight(now);
    _range_to = _scale.origin + 86400;
}

// The clock returns milliseconds, and an empty function brings back the system clock. The time
// range is not recomputed here.
void GuideGridCanvas::set_clock(std::function<qint64()> clock)
{
    _clock = std::move(clock);
    viewport()->update();
}

qint64 GuideGridCanvas::now_ms() const
{
    return _clock ? _clock() : QDateTime::currentMSecsSinceEpoch();
}

// Replaces the list but keeps the selection on the same channel, found by its URL, and at the same
// time. If that URL is gone, the first row is selected.
void GuideGridCanvas::set_channels(const ChannelList& channels)
{
    // The old channel and time must be read before the list is replaced, because the selection
    // knows its channel only by row number.
    const std::optional<ChannelRecord> was = selected_channel();
    const qint64 anchor = selection().row >= 0 ? selection().anchor : now_ms() / 1000;
    _channels = channels;
    _nav.set_row_count(int(_channels.size()));
    int row = 0;
    if (was) {
        // If several channels share the URL, the first of them is taken.
        const auto it = std::find_if(_channels.cbegin(), _channels.cend(),
                                     [&](const ChannelRecord& c) { return c.url == was->url; });
        row = it != _channels.cend() ? int(it - _channels.cbegin()) : 0;
    }
    // The new ranges come before the selection is scrolled into view, otherwise a row beyond the
    // old end could not be reached.
    _update_scroll_ranges();
    if (!_channels.isEmpty()) {
        _nav.select(row, anchor);
        _ensure_selection_visible();
    }
    viewport()->update();
    Q_EMIT selection_changed();
}

void GuideGridCanvas::set_playing_url(const QString& url)
{
    _playing_url = url;
    viewport()->update();
}

// Returns false at once when the source reports no change. Otherwise it rebuilds the time range
// around the stored guide while keeping the view at the time it showed.
bool GuideGridCanvas::sync_guide()
{
    if (!_source.sync())
        return false;
    // Taken before the origin moves: the bar's value counts pixels from the origin and would stand
    // for another time afterwards.
    const qint64 left = left_time();
    const qint64 now = now_ms() / 1000;
    // This is the least the grid covers, and the stored guide can only widen it.
    qint64 from = now - 6 * 3600;
    qint64 to = now + 18 * 3600;
    if (_source.has_guide()) {
        const auto [first, last] = _source.stored_range();
        if (last > first) {
            from = std::min(from, first);
            to = std::max(to, last);
        }
    }
    // Whole days, so that the day selector's days begin at the left end.
    _scale.origin = local_midnight(from);
    // At 14:00 with no stored guide the range would run from 08:00 to 08:00 tomorrow. Widened to
    // whole days it starts at 00:00 today and ends a full day after tomorrow's midnight, so it
    // covers today and tomorrow.
    _range_to = local_midnight(to) + 86400;
    _update_scroll_ranges();
    // scroll_to_time leaves half an hour before its target, so adding 1800 here puts the old left
    // time back at the edge.
    scroll_to_time(left + 1800);
    // The selected programme may have changed or moved (another offset): select what is
    // at the same time now.
    if (selection().row >= 0)
        _nav.select(selection().row, selection().anchor);
    viewport()->update();
    Q_EMIT guide_changed();
    Q_EMIT selection_changed();
    return true;
}

// The left edge is that of the time area, directly right of the channel column, not that of the
// viewport.
qint64 GuideGridCanvas::left_time() const
{
    return _scale.time_at(horizontalScrollBar()->value());
}

// Takes milliseconds, unlike scroll_to_time. One hour after the origin, unscrolled, lies at
// kChannelColumn plus 3600 times px_per_s. The result can fall under the channel column or outside
// the viewport, so callers have to clip.
double GuideGridCanvas::viewport_x_of(qint64 t_ms) const
{
    return kChannelColumn + double(t_ms - _scale.origin * 1000) * _scale.px_per_s / 1000.0
        - horizontalScrollBar()->value();
}

// Puts t half an hour to the right of the left edge: for 15:00 the edge shows 14:30. Near the ends
// of the range the bar clamps, and t lands elsewhere in view.
void GuideGridCanvas::scroll_to_time(qint64 t)
{
    horizontalScrollBar()->setValue(int(std::lround(_scale.x_of(t - 1800))));
}

// Prefers the row of the playing channel, then the selected row, then the first. The time is
// scrolled even when there are no channels to select.
void GuideGridCanvas::go_to_now()
{
    const qint64 now = now_ms() / 1000;
    int row = selection().row >= 0 ? selection().row : 0;
    for (int i = 0; i < _channels.size(); ++i) {
        if (!_playing_url.isEmpty() && _channels.at(i).url == _playing_url) {
            row = i;
            break;
        }
    }
    scroll_to_time(now);
    if (!_channels.isEmpty())
        select(row, now);
}

void GuideGridCanvas::select(int row, qint64 t)
{
    if (_channels.isEmpty())
        return;
    _nav.select(row, t);
    _ensure_selection_visible();
    viewport()->update();
    Q_EMIT selection_changed();
}

// The selection keeps times but not the programme itself, so the programme is read again and
// recognised by its exact start. The result is empty if the guide no longer has a programme
// starting then.
std::optional<Programme> GuideGridCanvas::selected_programme()
{
    const Selection& s = selection();
    if (!s.has_programme() || s.row < 0 || s.row >= _channels.size())
        return std::nullopt;
    for (const Programme& p : _fetch(s.row, s.start)) {
        if (p.start == s.start)
            return p;
    }
    return std::nullopt;
}

std::optional<ChannelRecord> GuideGridCanvas::selected_channel() const
{
    const int row = selection().row;
    if (row < 0 || row >= _channels.size())
        return std::nullopt;
    return _channels[row];
}

// In viewport coordinates, so a row scrolled out of view gets a rectangle above or below the
// visible area.
QRect GuideGridCanvas::row_rect(int row) const
{
    return {0, kAxisHeight + row * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight};
}

// Reads six hours to each side of the given time. A row outside the list gives an empty result,
// not an error.
Row GuideGridCanvas::_fetch(int row, qint64 around)
{
    if (row < 0 || row >= _channels.size())
        return {};
    return _source.row(_channels.at(row), around - 6 * 3600, around + 6 * 3600);
}

void GuideGridCanvas::_update_scroll_ranges()
{
    const int pw = std::max(0, viewport()->width() - kChannelColumn);
    const int ph = std::max(0, viewport()->height() - kAxisHeight);
    // Widths and heights are worked out in 64 bits, since many channels times the row height could
    // pass the range of int before being limited.
    const qint64 content_w = qint64(std::ceil(_scale.x_of(_range_to)));
    horizontalScrollBar()->setRange(0, int(std::max<qint64>(0, content_w - pw)));
    horizontalScrollBar()->setPageStep(pw);
    horizontalScrollBar()->setSingleStep(int(1800 * _scale.px_per_s));
    const qint64 content_h = qint64(_channels.size()) * kRowHeight;
    // Whole rows only: the end of the range is rounded up to a row, so that the top row
    // never sits half under the time axis (the last row may then have room below it).
    const qint64 overflow = std::max<qint64>(0, content_h - ph);
    // If rows were 60 pixels high, an overflow of 130 would become 180, that is three rows.
    const qint64 rows_max = (overflow + kRowHeight - 1) / kRowHeight * kRowHeight;
    // The upper limit is the largest multiple of the row height that fits an int. A plain INT_MAX
    // could leave the bar's end between two rows.
    verticalScrollBar()->setRange(0, int(std::min<qint64>(qint64(INT_MAX) / kRowHeight * kRowHeight, rows_max)));
    verticalScrollBar()->setPageStep(ph);
    verticalScrollBar()->setSingleStep(kRowHeight);
}

// Counts whole rows only, but at least one, so that paging still moves in a very low window.
int GuideGridCanvas::_rows_per_page() const
{
    return std::max(1, (viewport()->height() - kAxisHeight) / kRowHeight);
}

// Gives -1 on the time axis and below the last channel. If rows were 60 pixels high, a point 65
// below the axis at scroll 120 would be in row 185 / 60 = 3.
int GuideGridCanvas::_row_at(int y) const
{
    if (y < kAxisHeight)
        return -1;
    const int row = (y - kAxisHeight + verticalScrollBar()->value()) / kRowHeight;
    return row < _channels.size() ? row : -1;
}

// For an x inside the channel column this gives a time before the left edge, so the click handlers
// test for the column first.
qint64 GuideGridCanvas::_time_at(int x) const
{
    return _scale.time_at(x - kChannelColumn + horizontalScrollBar()->value());
}

// Scrolls only as far as needed down or up, and sideways only when the selected time is out of
// view or close to the right edge.
void GuideGridCanvas::_ensure_selection_visible()
{
    const Selection& s = selection();
    if (s.row < 0)
        return;
    const int ph = viewport()->height() - kAxisHeight;
    const int top = s.row * kRowHeight;
    QScrollBar* v = verticalScrollBar();
    if (top < v->value())
        v->setValue(top);
    else if (top + kRowHeight > v->value() + ph)
        v->setValue(top + kRowHeight - ph);

    const qint64 left = left_time();
    const qint64 right = _time_at(viewport()->width());
    // The anchor is moved into the programme: for one from 20:00 to 21:00 and an anchor of 21:30
    // this gives one second before 21:00. The stop itself already belongs to what follows.
    const qint64 at = s.has_programme() ? std::max(s.start, std::min(s.anchor, s.stop - 1)) : s.anchor;
    // The last 15 minutes before the right edge count as out of view, as little of the block would
    // show there.
    if (at < left || at >= right - 900)
        scroll_to_time(at);
}

// ---- Events ----

bool GuideGridCanvas::is_grid_key(const QKeyEvent& key)
{
    // Keys of the numeric keypad carry their own modifier and are let through. Combinations with
    // Ctrl, Shift or Alt stay available to shortcuts.
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier)
        return false;
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

bool GuideGridCanvas::event(QEvent* event)
{
    // The window's single-key shortcuts (volume, seeking, zapping) would take these keys.
    if (event->type() == QEvent::ShortcutOverride && is_grid_key(*static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary key press, which then
        // reaches keyPressEvent.
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Enter and Escape are finished inside the switch, so Escape closes the grid even without
// channels. Other unknown keys return to the base class, hence key is set wherever the code goes
// on past the switch.
void GuideGridCanvas::keyPressEvent(QKeyEvent* event)
{
    const qint64 now = now_ms() / 1000;
    std::optional<Key> key;
    switch (event->key()) {
    case Qt::Key_Left:
        key = Key::Left;
        break;
    case Qt::Key_Right:
        key = Key::Right;
        break;
    case Qt::Key_Up:
        key = Key::Up;
        break;
    case Qt::Key_Down:
        key = Key::Down;
        break;
    case Qt::Key_PageUp:
        key = Key::PageUp;
        break;
    case Qt::Key_PageDown:
        key = Key::PageDown;
        break;
    case Qt::Key_Home:
        key = Key::Home;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selection().row >= 0)
            Q_EMIT activated();
        event->accept();
        return;
    case Qt::Key_Escape:
        Q_EMIT close_requested();
        event->accept();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (_channels.isEmpty()) {
        event->accept();
        return;
    }
    _nav.press(*key, _rows_per_page(), now);
    if (*key == Key::Home)
        scroll_to_time(now);
    if (*key == Key::PageUp || *key == Key::PageDown) {
        // A screenful: the rows move with the selection.
        const int step = (*key == Key::PageDown ? 1 : -1) * _rows_per_page() * kRowHeight;
        // The bar clamps and snaps this to a row, and the call below corrects the view if the
        // selection still ends up outside it.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    }
    _ensure_selection_visible();
    viewport()->update();
    Q_EMIT selection_changed();
    event->accept();
}

// A usual wheel notch reports 120, which makes three rows vertically or half an hour sideways.
// Shift turns vertical turning into sideways movement, unless the event already has a horizontal
// part.
void GuideGridCanvas::wheelEvent(QWheelEvent* event)
{
    int dx = event->angleDelta().x();
    int dy = event->angleDelta().y();
    if (event->modifiers() & Qt::ShiftModifier) {
        if (dx == 0)
            dx = dy;
        dy = 0;
    }
    if (dy != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - dy * 3 * kRowHeight / 120);
    if (dx != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx * int(1800 * _scale.px_per_s) / 120);
    event->accept();
}

void GuideGridCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    // Nothing is selected yet: whether this is a click or a drag is known only at the release, and
    // a drag leaves the selection alone.
    _press = event->position().toPoint();
    _press_scroll = {horizontalScrollBar()->value(), verticalScrollBar()->value()};
    _dragging = false;
}

void GuideGridCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!_press || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint d = event->position().toPoint() - *_press;
    if (!_dragging && d.manhattanLength() < kDragThreshold)
        return;
    // Once started, a drag stays one even if the pointer returns to where it began, so the release
    // will not select anything.
    _dragging = true;
    viewport()->setCursor(Qt::ClosedHandCursor);
    // Both bars are set from their values at the press, not from the last move. Steps too small to
    // pass a row boundary would otherwise be lost or added up wrongly by the vertical snapping.
    horizontalScrollBar()->setValue(_press_scroll.x() - d.x());
    verticalScrollBar()->setValue(_press_scroll.y() - d.y());
}

void GuideGridCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // Worked out before the press state is cleared in the next lines.
    const bool click = _press && !_dragging && event->button() == Qt::LeftButton;
    _press.reset();
    _dragging = false;
    viewport()->unsetCursor();
    if (!click)
        return;
    const QPoint pos = event->position().toPoint();
    // One click on a programme's archive mark plays it.
    if (const auto mark = archive_mark_at(pos)) {
        // The selection is moved before activated is emitted, so that a receiver asking for the
        // selected programme gets the one just clicked.
        select(mark->first, mark->second);
        Q_EMIT activated();
        return;
    }
    const int row = _row_at(pos.y());
    // A click on the channel column has no time of its own and takes now, or the left edge if now
    // has scrolled off to the left. With the edge at 18:00 and now at 15:00 it selects 18:00.
    if (row >= 0)
        select(row, pos.x() >= kChannelColumn ? _time_at(pos.x()) : std::max(left_time(), now_ms() / 1000));
}

// Qt sends this in place of the second press, so _press stays empty and the release that follows
// is not taken for another click.
void GuideGridCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int row = _row_at(pos.y());
    if (event->button() != Qt::LeftButton || row < 0)
        return;
    select(row, pos.x() >= kChannelColumn ? _time_at(pos.x()) : now_ms() / 1000);
    Q_EMIT activated();
}

void GuideGridCanvas::scrollContentsBy(int, int dy)
{
    // The whole viewport is repainted, because the axis and the channel column stay in place and
    // shifting the existing pixels would drag them along.
    viewport()->update();
    if (dy == 0)
        Q_EMIT time_scrolled(left_time());
}

void GuideGridCanvas::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    _update_scroll_ranges();
}

// ---- Painting ----

void GuideGridCanvas::paintEvent(QPaintEvent*)
{
    const theme::Palette& pal = theme::palette();
    QPainter p(viewport());
    const QRect all = viewport()->rect();
    // Needed at each paint, as the viewport is marked opaque and would otherwise keep old pixels
    // between the blocks.
    p.fillRect(all, pal.background);

    const int pw = std::max(0, all.width() - kChannelColumn);
    const int ph = std::max(0, all.height() - kAxisHeight);
    const TimeRange time = visible_time(_scale, horizontalScrollBar()->value(), pw);
    const RowRange rows = visible_rows(verticalScrollBar()->value(), ph, kRowHeight, int(_channels.size()));
    // Read once, so that the state of the blocks and the now line belong to the same instant.
    const qint64 now_ms = this->now_ms();

    // One read for everything in view and a margin around it; rows far away cost nothing.
    const RowRange ahead =
        visible_rows(verticalScrollBar()->value(), ph, kRowHeight, int(_channels.size()), kMarginRows);
    // The pointers lead into _channels, which must not change until the prefetch has returned.
    std::vector<const ChannelRecord*> wanted;
    wanted.reserve(std::size_t(ahead.last - ahead.first));
    for (int r = ahead.first; r < ahead.last; ++r)
        wanted.push_back(&_channels.at(r));
    _source.prefetch(wanted, time.from - kMarginSeconds, time.to + kMarginSeconds);

    // Half-hour lines behind the blocks.
    p.setClipRect(kChannelColumn, kAxisHeight, pw, ph);
    for (const qint64 t : half_hour_ticks(time.from, time.to)) {
        const int x = int(std::floor(viewport_x_of(t * 1000)));
        p.fillRect(x, kAxisHeight, 1, ph, pal.line);
    }
    for (int r = rows.first; r < rows.last; ++r)
        _paint_row(p, r, time, now_ms / 1000);

    p.setClipRect(0, kAxisHeight, kChannelColumn, ph);
    // Rows span the viewport, so the right side is pulled in to the column's width: with a
    // viewport of 1000 and a column of 200 it moves by -800.
    for (int r = rows.first; r < rows.last; ++r)
        _paint_channel(p, r, row_rect(r).adjusted(0, 0, kChannelColumn - all.width(), 0));
    p.setClipping(false);
    p.fillRect(kChannelColumn - 1, kAxisHeight, 1, ph, pal.line);

    if (_channels.isEmpty()) {
        p.setPen(pal.text_dim);
        p.setFont(_name_font);
        p.drawText(QRect(kChannelColumn, kAxisHeight, pw, ph), Qt::AlignCenter,
                   _t(QStringLiteral("guide_grid_no_channels")));
    }

    // Leaves clipping switched off, which lets the now line below reach up into the axis.
    _paint_axis(p, time);

    // The now line, through the axis and every row.
    const double now_x = viewport_x_of(now_ms);
    // Without the first test the line would be drawn across the channel names once now has
    // scrolled off to the left.
    if (now_x >= kChannelColumn && now_x < all.width()) {
        const int x = int(std::floor(now_x));
        p.fillRect(x - 1, kAxisHeight - 10, 2, all.height() - kAxisHeight + 10, pal.now_line);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(pal.now_line);
        const QPointF tip[] = {{now_x - 6, double(kAxisHeight - 12)}, {now_x + 6, double(kAxisHeight - 12)},
                               {now_x, double(kAxisHeight - 4)}};
        p.drawPolygon(tip, 3);
    }
}

void GuideGridCanvas::_paint_axis(QPainter& p, const TimeRange& time)
{
    const theme::Palette& pal = theme::palette();
    const int w = viewport()->width();
    p.fillRect(0, 0, w, kAxisHeight, pal.panel_alt);
    p.fillRect(0, kAxisHeight - 1, w, 1, pal.line);

    p.setClipRect(kChannelColumn, 0, w - kChannelColumn, kAxisHeight);
    // Starts one tick early, since the label of a tick just left of the edge can still reach into
    // view.
    for (const qint64 t : half_hour_ticks(time.from - 1800, time.to)) {
        const int x = int(std::floor(viewport_x_of(t * 1000)));
        const QDateTime at = QDateTime::fromSecsSinceEpoch(t);
        const bool midnight = at.time() == QTime(0, 0);
        const bool hour = at.time().minute() == 0;
        p.fillRect(x, kAxisHeight - (hour ? 12 : 6), 1, hour ? 12 : 6, midnight ? pal.accent : pal.text_dim);
        p.setFont(hour ? _title_font : _small_font);
        p.setPen(midnight ? pal.accent : (hour ? pal.text : pal.text_dim));
        // At midnight the date replaces "00:00", marking where a new day begins.
        const QString label = midnight ? at.toString(QStringLiteral("dd/MM")) : at.toString(QStringLiteral("HH:mm"));
        p.drawText(QRect(x + 5, 4, 120, kAxisHeight - 14), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
    p.setClipping(false);

    // The date of the left edge above the channel column.
    p.fillRect(0, 0, kChannelColumn, kAxisHeight - 1, pal.panel);
    p.setPen(pal.accent);
    p.setFont(_title_font);
    const QDateTime left = QDateTime::fromSecsSinceEpoch(std::max(time.from, left_time()));
    p.drawText(QRect(14, 0, kChannelColumn - 20, kAxisHeight), Qt::AlignLeft | Qt::AlignVCenter,
               left.toString(QStringLiteral("ddd dd/MM/yyyy")));
    p.fillRect(kChannelColumn - 1, 0, 1, kAxisHeight, pal.line);
}

namespace {

// The block of a programme in a row's cell, and the archive mark at its right end (empty
// where the block is too narrow for it).
QRect block_rect(const Block& b, const QRect& cell, int scroll_x)
{
    // Both edges are rounded on their own, so programmes that meet in time also meet in pixels.
    // Edges at 100 and 220 give a block from 101, 118 wide, leaving two pixels free before the
    // next one. A very short programme keeps a width of one.
    const int left = GuideGridCanvas::kChannelColumn + int(std::lround(b.left)) - scroll_x;
    const int right = GuideGridCanvas::kChannelColumn + int(std::lround(b.right)) - scroll_x;
    return {left + 1, cell.top() + 3, std::max(1, right - left - 2), GuideGridCanvas::kRowHeight - 7};
}

QRect archive_mark_rect(const QRect& block)
{
    // A block at 100 with width 48 ends at pixel 147, and its mark covers 120 to 141. The empty
    // rectangle for narrower blocks contains no point, so it cannot be clicked.
    return block.width() >= 48 ? QRect(block.right() - 27, block.top() + 4, 22, 22) : QRect();
}

}  // namespace

// Finds the mark by rebuilding the blocks with the helpers that _paint_row uses, so changes to the
// geometry belong in those helpers. Returns the row and the programme's start in seconds, ready
// for select.
std::optional<std::pair<int, qint64>> GuideGridCanvas::archive_mark_at(const QPoint& pos)
{
    const int row = _row_at(pos.y());
    if (row < 0 || pos.x() < kChannelColumn)
        return std::nullopt;
    const int pw = std::max(0, viewport()->width() - kChannelColumn);
    const TimeRange time = visible_time(_scale, horizontalScrollBar()->value(), pw);
    const ChannelRecord& channel = _channels.at(row);
    const Row programmes = _source.row(channel, time.from, time.to);
    const qint64 now_s = now_ms() / 1000;
    const QRect cell = row_rect(row).adjusted(kChannelColumn, 0, 0, 0);
    for (const Block& b : row_blocks(programmes, _scale, time.from, time.to)) {
        const Programme& prog = programmes[std::size_t(b.index)];
        if (!catchup::in_archive(channel, prog.start, prog.stop, now_s))
            continue;
        if (archive_mark_rect(block_rect(b, cell, horizontalScrollBar()->value())).contains(pos))
            return std::make_pair(row, prog.start);
    }
    return std::nullopt;
}

void GuideGridCanvas::_paint_row(QPainter& p, int row, const TimeRange& time, qint64 now_s)
{
    const theme::Palette& pal = theme::palette();
    const QRect cell = row_rect(row).adjusted(kChannelColumn, 0, 0, 0);
    const ChannelRecord& channel = _channels.at(row);
    const Row programmes = _source.row(channel, time.from, time.to);
    const Selection& sel = selection();
    const bool selected_row = sel.row == row;
    const int sx = horizontalScrollBar()->value();

    p.fillRect(cell.left(), cell.bottom(), cell.width(), 1, pal.line);
    const std::vector<Block> blocks = row_blocks(programmes, _scale, time.from, time.to);
    // This also covers a channel whose programmes all lie outside the visible time, so the text
    // speaks of the part in view. The selection frame is drawn here too, otherwise it would vanish
    // on such rows.
    if (blocks.empty()) {
        const QRect r = cell.adjusted(2, 3, -2, -4);
        p.fillRect(r, pal.block_past);
        if (selected_row) {
            p.setPen(QPen(pal.accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
        p.setPen(pal.text_dim);
        p.setFont(_name_font);
        p.drawText(r.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   _t(QStringLiteral("guide_grid_no_guide")));
        return;
    }

    const QFontMetrics title_metrics(_title_font);
    for (const Block& b : blocks) {
        const Programme& prog = programmes[std::size_t(b.index)];
        const QRect r = block_rect(b, cell, sx);
        const Status status = status_at(prog.start, prog.stop, now_s);
        p.fillRect(r, status == Status::Live ? pal.on_air : (status == Status::Past ? pal.block_past : pal.block));
        if (status == Status::Live)
            p.fillRect(r.left(), r.top(), r.width(), 2, pal.accent_alt);
        // The start identifies the selected programme within its row, as the selection holds no
        // index into the programmes read here.
        if (selected_row && sel.has_programme() && sel.start == prog.start) {
            p.setPen(QPen(pal.accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
        // A past programme that the archive still holds carries its mark, which plays it.
        QRect mark;
        if (status == Status::Past && catchup::in_archive(channel, prog.start, prog.stop, now_s))
            mark = archive_mark_rect(r);
        // A mark that would begin under the channel column is not drawn.
        if (!mark.isEmpty() && mark.left() > kChannelColumn) {
            p.setFont(_icon_font);
            p.setPen(pal.accent);
            p.drawText(mark, Qt::AlignCenter, QString(icons::archive));
        }
        // The text stays in view while the block runs off the left edge.
        const int text_left = std::max(r.left(), kChannelColumn) + 8;
        // With the column ending at 200 and a block running from -50 to 300, the text starts at
        // 208. It is 84 wide without a mark, and 59 with one, whose left side is at 273.
        const int text_width = (mark.isEmpty() ? r.right() - 8 : mark.left() - 6) - text_left;
        // The text is the last thing drawn for a block, so skipping it here loses neither the
        // fill, the frame nor the mark.
        if (text_width < 14)
            continue;
        p.setFont(_small_font);
        p.setPen(status == Status::Past ? pal.text_dim : pal.accent);
        p.drawText(QRect(text_left, r.top() + 4, text_width, 16), Qt::AlignLeft | Qt::AlignVCenter, hhmm(prog.start));
        p.setFont(_title_font);
        p.setPen(status == Status::Past ? pal.text_dim : pal.text);
        p.drawText(QRect(text_left, r.top() + 22, text_width, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   title_metrics.elidedText(prog.title, Qt::ElideRight, text_width));
    }
}

// Looks in memory first and then on disk, keeping what it finds there. A miss is not remembered,
// so a logo stored on disk later appears at a following paint.
QPixmap GuideGridCanvas::_logo(const QString& url)
{
    if (url.isEmpty())
        return {};
    browser::LogoMemCache& cache = browser::_logo_mem_cache();
    QPixmap logo = cache.value(url);
    if (logo.isNull()) {
        logo = browser::_load_logo_from_disk(url);
        if (!logo.isNull())
            cache.insert(url, logo);
    }
    return logo;
}

void GuideGridCanvas::_paint_channel(QPainter& p, int row, const QRect& cell)
{
    const theme::Palette& pal = theme::palette();
    const ChannelRecord& channel = _channels.at(row);
    // Without the test for an empty URL, channels that have no URL would look as if they were
    // playing whenever nothing is.
    const bool playing = !_playing_url.isEmpty() && channel.url == _playing_url;
    p.fillRect(cell, playing ? pal.on_air : pal.panel);
    p.fillRect(cell.left(), cell.bottom(), cell.width(), 1, pal.line);
    if (playing)
        p.fillRect(cell.left(), cell.top(), 4, cell.height(), pal.accent);
    // The selection is marked on the right and the playing channel on the left, so both can show
    // on one row.
    if (selection().row == row)
        p.fillRect(cell.right() - 3, cell.top(), 3, cell.height(), pal.accent);

    const QRect logo_box(cell.left() + 12, cell.top() + (cell.height() - 40) / 2, 40, 40);
    const QPixmap logo = _logo(channel.logo);
    if (!logo.isNull()) {
        // Keeps the proportions: a logo of 200 by 100 becomes 40 by 20, centred in the box.
        // Smaller ones are enlarged to fit.
        const QSize fitted = logo.size().scaled(logo_box.size(), Qt::KeepAspectRatio);
        const QRect target(logo_box.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(target, logo);
    } else {
        p.fillRect(logo_box, pal.panel_alt);
        p.setPen(pal.text_dim);
        p.setFont(_title_font);
        p.drawText(logo_box, Qt::AlignCenter, channel.name.left(1).toUpper());
    }
    // The name starts 10 pixels after the logo and keeps clear of the selection bar at the right.
    const QRect text(logo_box.right() + 10, cell.top(), cell.right() - logo_box.right() - 18, cell.height());
    p.setFont(_name_font);
    p.setPen(playing ? pal.accent : pal.text);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(_name_font).elidedText(channel.name, Qt::ElideRight, text.width()));
}
