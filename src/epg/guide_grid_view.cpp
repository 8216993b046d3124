/*
 * Lays out the guide screen and ties its controls to the canvas, which holds the selection, the
 * visible time and the guide data. A changed selection refills the detail strip, and an activated
 * one leaves as a request signal, either for an archive address or for the live channel; nothing
 * is played here. Guide updates go to the canvas, whose own signal then brings the day list up to
 * date. While the view is visible, an application-wide event filter passes the grid's keys to the
 * canvas. Times are in seconds since the epoch, so the canvas clock, in milliseconds, is divided
 * by 1000 wherever it is read.
 */
#include "epg/guide_grid_view.h"

#include "app/console.h"
#include "app/i18n.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_grid_canvas.h"
#include "net/masking.h"
#include "playlists/catchup.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using i18n::_t;

namespace {

constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 180;

// Formats in the computer's local time zone, as the day list does.
QString hhmm(qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("HH:mm")); }

}  // namespace

GuideGridView::GuideGridView(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("GuideGridView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("GuideGridBar"));
    bar->setFixedHeight(54);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(20, 0, 14, 0);
    bar_layout->setSpacing(10);
    _title = new QLabel(bar);
    _title->setObjectName(QStringLiteral("GuideGridTitle"));
    bar_layout->addWidget(_title);
    bar_layout->addStretch();
    _days = new QComboBox(bar);
    _days->setObjectName(QStringLiteral("GuideGridDays"));
    _days->setMinimumWidth(170);
    bar_layout->addWidget(_days);
    _now = new QPushButton(bar);
    _now->setObjectName(QStringLiteral("GuideGridNowBtn"));
    _now->setCursor(Qt::PointingHandCursor);
    _now->setFixedHeight(32);
    bar_layout->addWidget(_now);
    _close = new QPushButton(QStringLiteral("✕"), bar);
    _close->setObjectName(QStringLiteral("GuideGridCloseBtn"));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setFixedSize(32, 32);
    bar_layout->addWidget(_close);
    layout->addWidget(bar);

    _canvas = new GuideGridCanvas(this);
    // The stretch factor gives the grid all spare height, as the bar above and the strip below are
    // fixed.
    layout->addWidget(_canvas, 1);

    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("GuideGridDetail"));
    auto* bottom_layout = new QHBoxLayout(bottom);
    bottom_layout->setContentsMargins(20, 10, 10, 10);
    bottom_layout->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    _detail_title = new QLabel(bottom);
    _detail_title->setObjectName(QStringLiteral("GuideGridDetailTitle"));
    _detail_times = new QLabel(bottom);
    _detail_times->setObjectName(QStringLiteral("GuideGridDetailTimes"));
    _detail_desc = new QLabel(bottom);
    _detail_desc->setObjectName(QStringLiteral("GuideGridDetailText"));
    _detail_desc->setWordWrap(true);
    _detail_desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _hint = new QLabel(bottom);
    _hint->setObjectName(QStringLiteral("GuideGridHint"));
    // Titles and descriptions come from the guide: never markup.
    for (QLabel* label : {_title, _detail_title, _detail_times, _detail_desc, _hint})
        label->setTextFormat(Qt::PlainText);
    texts->addWidget(_detail_title);
    texts->addWidget(_detail_times);
    texts->addWidget(_detail_desc, 1);
    auto* hint_row = new QHBoxLayout();
    hint_row->setSpacing(10);
    hint_row->addWidget(_hint, 1);
    _start_over = new QPushButton(bottom);
    _start_over->setObjectName(QStringLiteral("GuideGridStartOver"));
    _start_over->setCursor(Qt::PointingHandCursor);
    // The button comes and goes with the selection; as it never takes focus, a click on it or its
    // hiding leaves the keyboard where it was.
    _start_over->setFocusPolicy(Qt::NoFocus);
    _start_over->hide();
    connect(_start_over, &QPushButton::clicked, this, &GuideGridView::_play_from_start);
    hint_row->addWidget(_start_over);
    texts->addLayout(hint_row);
    bottom_layout->addLayout(texts, 1);

    // The active screen's tile moves in here; a native window of its own takes over the
    // tile's video window, as a floating window does.
    _preview = new QWidget(bottom);
    _preview->setObjectName(QStringLiteral("GuideGridPreview"));
    _preview->setAttribute(Qt::WA_NativeWindow);
    // Without this, Qt would also turn every parent of a native widget into a native window.
    _preview->setAttribute(Qt::WA_DontCreateNativeAncestors);
    _preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    auto* preview_layout = new QVBoxLayout(_preview);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    bottom_layout->addWidget(_preview, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The preview's 180 pixels plus the layout's margins of 10 above and below.
    bottom->setFixedHeight(kPreviewHeight + 20);
    layout->addWidget(bottom);

    connect(_canvas, &GuideGridCanvas::selection_changed, this, &GuideGridView::_refresh_detail);
    connect(_canvas, &GuideGridCanvas::activated, this, &GuideGridView::_activate);
    connect(_canvas, &GuideGridCanvas::close_requested, this, &GuideGridView::close_requested);
    connect(_canvas, &GuideGridCanvas::time_scrolled, this, &GuideGridView::_follow_day);
    // The day list is rebuilt first because _follow_day() searches it. Clearing the key does not
    // redraw the strip; it makes the next _refresh_detail() read the description again even for an
    // unchanged selection.
    connect(_canvas, &GuideGridCanvas::guide_changed, this, [this] {
        _refresh_days();
        _follow_day(_canvas->left_time());
        _detail_key.clear();
    });
    connect(_close, &QPushButton::clicked, this, &GuideGridView::close_requested);
    connect(_now, &QPushButton::clicked, this, [this] {
        _canvas->go_to_now();
        _canvas->setFocus(Qt::OtherFocusReason);
    });
    // activated fires only for a choice made by the user, so index changes made in code do not
    // scroll the grid.
    connect(_days, &QComboBox::activated, this, &GuideGridView::_on_day_chosen);
    // A guide read from the database in the background shows as soon as it is there.
    connect(epg_manager::snapshot_notifier(), &epg_manager::SnapshotNotifier::published, this,
            &GuideGridView::guide_changed);

    // Has to come last: it sets texts on the widgets created above and asks the canvas for its
    // selection.
    retranslate();
}

void GuideGridView::retranslate()
{
    _title->setText(_t(QStringLiteral("guide_grid_title")));
    _now->setText(_t(QStringLiteral("guide_grid_now")));
    _close->setToolTip(_t(QStringLiteral("guide_grid_close")));
    _hint->setText(_t(QStringLiteral("guide_grid_play_hint")));
    _start_over->setText(_t(QStringLiteral("guide_grid_start_over")));
    // The selection is the same as before, so without this _refresh_detail() would return early
    // and leave the status in the old language.
    _detail_key.clear();
    _refresh_detail();
    // A scroll area draws its content on the viewport, so that is the widget to repaint.
    _canvas->viewport()->update();
}

void GuideGridView::prepare()
{
    // Applies the style now; Qt would otherwise wait until the widget is first shown.
    ensurePolished();
    // The canvas's guide_changed handler fills the day list after a change; this covers the case
    // where nothing changed and the list may still be empty.
    if (!_canvas->sync_guide())
        _refresh_days();
    // One paint off screen: the painter's fonts and glyphs are ready for the first frame.
    QPixmap scratch(_canvas->viewport()->size());
    _canvas->viewport()->render(&scratch);
    _prepared = true;
}

void GuideGridView::showEvent(QShowEvent* event)
{
    // The keys reach the focused widget and the window's shortcuts before any widget of
    // the view sees them: only the application's filter comes first.
    qApp->installEventFilter(this);
    QFrame::showEvent(event);
}

void GuideGridView::hideEvent(QHideEvent* event)
{
    // Paired with showEvent(), so the filter, which sees the events of the whole application, runs
    // only while the view is shown.
    qApp->removeEventFilter(this);
    QFrame::hideEvent(event);
}

bool GuideGridView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Both types are delivered as QKeyEvent, which the casts below rely on.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    // Events also pass through here for objects that are not widgets, such as the native window;
    // the cast gives null for them.
    auto* target = qobject_cast<QWidget*>(watched);
    // The grid takes its keys itself; a text entry keeps them; another window (the day
    // selector's list, a dialog) has its own.
    if (target == nullptr || target == _canvas || target->window() != window() || qobject_cast<QLineEdit*>(target)
        || !isVisible() || !GuideGridCanvas::is_grid_key(*static_cast<QKeyEvent*>(event)))
        return QFrame::eventFilter(watched, event);
    // Accepting a ShortcutOverride tells Qt not to fire a shortcut for the key but to send it as a
    // normal KeyPress, which then comes through this filter again and is forwarded.
    event->accept();
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The forwarded event passes this filter too, but with the canvas as its target, so the
        // test above lets it through and it is not forwarded a second time.
        QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                            key->count());
        QCoreApplication::sendEvent(_canvas, &forwarded);
    }
    // Keeps the key from the focused widget, where an arrow key could otherwise change the chosen
    // day while the grid moves as well.
    return true;
}

void GuideGridView::set_channels(const ChannelList& channels)
{
    _canvas->set_channels(channels);
}

void GuideGridView::set_playing_url(const QString& url)
{
    _canvas->set_playing_url(url);
}

void GuideGridView::open_at_now()
{
    // The guide is synchronised before the jump, so that moving to now and picking the day work on
    // current data.
    if (!_canvas->sync_guide())
        _refresh_days();
    _canvas->go_to_now();
    // Called directly so that the day is right even if the jump does not change the visible time
    // and no scroll is reported.
    _follow_day(_canvas->left_time());
    _canvas->setFocus(Qt::OtherFocusReason);
}

void GuideGridView::guide_changed()
{
    _canvas->sync_guide();
}

void GuideGridView::_activate()
{
    const std::optional<ChannelRecord> channel = _canvas->selected_channel();
    if (!channel)
        return;
    // A past programme inside the channel's archive plays from it; anything else plays the
    // channel live.
    const qint64 now = _canvas->now_ms() / 1000;
    // Only a programme that has already ended is tried from the archive; one still on air goes
    // live here and has the start over button for its beginning.
    if (const std::optional<guide_grid::Programme> p = _canvas->selected_programme(); p && p->stop <= now) {
        // False means there is no archive address for it, and the channel then plays live.
        if (_request_archive(*channel, *p, p->stop, now, QStringLiteral("Catch-up")))
            return;
    }
    Q_EMIT play_requested(*channel);
}

void GuideGridView::_play_from_start()
{
    const std::optional<ChannelRecord> channel = _canvas->selected_channel();
    const std::optional<guide_grid::Programme> p = _canvas->selected_programme();
    if (!channel || !p)
        return;
    // The archive holds the programme up to now; the programme keeps its own end.
    const qint64 now = _canvas->now_ms() / 1000;
    // For a programme from 20:00 to 21:00 at 20:25, this asks for 20:00 to 20:25, while the
    // emitted record still says 21:00. Unlike _activate(), it does not fall back to live when
    // there is no address.
    _request_archive(*channel, *p, now, now, QStringLiteral("Start over"));
}

bool GuideGridView::_request_archive(const ChannelRecord& channel, const guide_grid::Programme& p, qint64 until,
                                     qint64 now, const QString& what)
{
    // Only the address is replaced in the copy, so the archive record keeps the channel's other
    // fields; the untouched record is emitted beside it.
    ChannelRecord archive = channel;
    archive.url = catchup::archive_url(channel, p.start, until, now);
    if (archive.url.isEmpty())
        return false;
    // Stream addresses can contain a user name and password, so the address is masked before it
    // reaches the console.
    app::console_line(QStringLiteral("[*] %1 of \"%2\" on %3: %4")
                          .arg(what, p.title, channel.name, net::mask_credentials(archive.url)));
    epg_manager::ProgrammeRecord programme;
    programme.start = QDateTime::fromSecsSinceEpoch(p.start);
    programme.stop = QDateTime::fromSecsSinceEpoch(p.stop);
    programme.title = p.title;
    Q_EMIT archive_requested(archive, channel, programme);
    return true;
}

void GuideGridView::_refresh_days()
{
    // Emptying and filling the box changes its current index, which must not look like a choice to
    // a listener.
    const QSignalBlocker block(_days);
    _days->clear();
    // range_to() is treated as exclusive: a range that ends exactly at midnight must not add the
    // day that begins there. Each entry stores its local midnight, the value _follow_day()
    // searches for.
    for (const QDate& day : guide_grid::days_between(_canvas->range_from(), _canvas->range_to() - 1))
        _days->addItem(QLocale().toString(day, QStringLiteral("ddd dd/MM/yyyy")),
                       QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
}

void GuideGridView::_follow_day(qint64 left_time)
{
    // The day that most of the view shows.
    const QDate day = QDateTime::fromSecsSinceEpoch(left_time + 3600).date();
    // The hour added above decides late evenings: a left edge at 23:30 gives 00:30 and so the next
    // day, while 22:50 still gives the same day. A day not in the list yields -1 and the box stays
    // as it is.
    const int index = _days->findData(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
    if (index >= 0 && index != _days->currentIndex()) {
        const QSignalBlocker block(_days);
        _days->setCurrentIndex(index);
    }
}

void GuideGridView::_on_day_chosen(int index)
{
    const qint64 midnight = _days->itemData(index).toLongLong();
    const qint64 now = _canvas->now_ms() / 1000;
    // Without a selection the row can be negative; the first row is used then.
    const int row = std::max(0, _canvas->selection().row);
    // Today leads to the current time rather than to its midnight.
    if (now >= midnight && now < midnight + 86400) {
        _canvas->go_to_now();
    } else {
        _canvas->scroll_to_time(midnight + 1800);
        // Evening of an earlier day, morning of a later one: where the day's programmes begin.
        _canvas->select(row, midnight + 1);
        // Repeated because selecting may itself move the view; the chosen day must end up at the
        // same place either way.
        _canvas->scroll_to_time(midnight + 1800);
    }
    _canvas->setFocus(Qt::OtherFocusReason);
}

void GuideGridView::_refresh_detail()
{
    const std::optional<ChannelRecord> channel = _canvas->selected_channel();
    {
        // Start over: the programme on air, from an archive that reaches its start.
        const std::optional<guide_grid::Programme> p = _canvas->selected_programme();
        const qint64 now = _canvas->now_ms() / 1000;
        // Worked out on every call, ahead of the key check below, because it depends on the clock
        // and not just on the selection.
        _start_over->setVisible(channel && p && p->start <= now && now < p->stop
                                && catchup::in_archive(*channel, p->start, now, now));
    }
    if (!channel) {
        _detail_title->clear();
        _detail_times->clear();
        _detail_desc->clear();
        _detail_key.clear();
        return;
    }
    const std::optional<guide_grid::Programme> p = _canvas->selected_programme();
    // The line break keeps the address and the start apart; a channel without a programme gets an
    // empty second part, so it differs from the same channel with one.
    const QString key = channel->url + QLatin1Char('\n') + (p ? QString::number(p->start) : QString());
    if (key == _detail_key)
        return;
    // Stored before the branch below, so that a channel without a guide also counts as shown.
    _detail_key = key;
    if (!p) {
        _detail_title->setText(channel->name);
        _detail_times->setText(_t(QStringLiteral("guide_grid_no_guide")));
        _detail_desc->clear();
        return;
    }
    const qint64 now = _canvas->now_ms() / 1000;
    QString status;
    switch (guide_grid::status_at(p->start, p->stop, now)) {
    case guide_grid::Status::Live:
        status = _t(QStringLiteral("guide_grid_live"));
        break;
    case guide_grid::Status::Upcoming:
        status = _t(QStringLiteral("guide_grid_upcoming"));
        break;
    case guide_grid::Status::Past:
        // A past programme is marked as archive only if the channel's archive covers it from start
        // to stop.
        status = _t(catchup::in_archive(*channel, p->start, p->stop, now) ? QStringLiteral("guide_grid_archive")
                                                                          : QStringLiteral("guide_grid_past"));
        break;
    }
    _detail_title->setText(p->title);
    // Passing all the texts in one arg() call inserts them in a single pass, so a channel name
    // containing %1 is not taken for a placeholder.
    _detail_times->setText(QStringLiteral("%1  ·  %2 – %3  ·  %4  ·  %5")
                               .arg(QDateTime::fromSecsSinceEpoch(p->start).toString(QStringLiteral("dd/MM")),
                                    hhmm(p->start), hhmm(p->stop), status, channel->name));
    // This runs a database query on each call, which is why the key check comes first. The start
    // is passed with its offset, which description() takes off again.
    _detail_desc->setText(_canvas->source().description(*channel, p->start));
}
