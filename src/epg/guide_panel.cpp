// Programme guide displays of the main window: the update workers, the now-playing line in
// the player header and the schedule panel.
#include "epg/guide_panel.h"

#include "app/console.h"
#include "app/i18n.h"
#include "epg/epg_download_worker.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"
#include "net/masking.h"
#include "playlists/catchup.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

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

// The archive mark of a past programme that can be played: the icon font's glyph in the
// accent colour, drawn once.
QIcon archive_icon()
{
    static const QIcon icon = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        QFont font(QStringLiteral("Font Awesome 6 Free"));
        font.setWeight(QFont::Black);
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(QColor(QStringLiteral("#00e5ff")));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(icons::archive));
        return QIcon(pixmap);
    }();
    return icon;
}

constexpr int kProgrammeRole = Qt::UserRole + 1;  // row in the schedule, on playable items
constexpr int kDayHeadingRole = Qt::UserRole + 2;  // the date, on the rows that head a day

// A row with the date of the programmes that follow, in the interface language. It is not
// enabled, so the style sheet draws it without the programme rows' card.
QListWidgetItem* add_day_heading(QListWidget* list, const QDate& date)
{
    auto* item = new QListWidgetItem(i18n::interface_locale().toString(date, QLocale::LongFormat), list);
    item->setFlags(Qt::NoItemFlags);
    item->setData(kDayHeadingRole, date);
    QFont font(QStringLiteral("Outfit"), 9);
    font.setBold(true);
    item->setFont(font);
    item->setForeground(QBrush(QColor(QStringLiteral("#888896"))));
    return item;
}

}  // namespace

GuidePanel::GuidePanel(CurrentChannel current_channel, QObject* parent)
    : QObject(parent), _current_channel(std::move(current_channel))
{
}

QFrame* GuidePanel::build_panel(QWidget* parent)
{
    _panel = new QFrame(parent);
    _panel->setObjectName(QStringLiteral("ChannelPanel"));
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(15, 20, 15, 20);
    layout->setSpacing(12);

    _title = new QLabel(_t(QStringLiteral("epg_panel_title")), _panel);
    _title->setFont(outfit(12));
    _title->setObjectName(QStringLiteral("ViewTitleLabel"));
    layout->addWidget(_title);

    _coverage = new QLabel(_panel);
    _coverage->setObjectName(QStringLiteral("GuideCoverageLabel"));
    _coverage->hide();
    layout->addWidget(_coverage);
    show_coverage();

    _list = new QListWidget(_panel);
    _list->setObjectName(QStringLiteral("EpgList"));
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setIconSize(QSize(16, 16));
    // No sideways scrolling: a line wider than the panel (a long title, the no-schedule
    // note) wraps instead of being cut at the panel's edge.
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setWordWrap(true);
    connect(_list, &QListWidget::itemDoubleClicked, this, &GuidePanel::_on_item_double_clicked);
    layout->addWidget(_list);
    return _panel;
}

void GuidePanel::set_now_label(QLabel* label)
{
    _now_label = label;
}

void GuidePanel::set_now_override(std::function<QString()> text)
{
    _now_override = std::move(text);
}

bool GuidePanel::_show_now_override()
{
    const QString text = _now_override ? _now_override() : QString();
    if (text.isEmpty() || !_now_label)
        return false;
    _now_label->setText(text);
    return true;
}

void GuidePanel::retranslate()
{
    if (_title)
        _title->setText(_t(QStringLiteral("epg_panel_title")));
    show_coverage();
}

void GuidePanel::show_coverage()
{
    if (!_coverage)
        return;
    const epg_manager::GuideCoverage coverage = epg_manager::guide_coverage();
    if (!coverage.known || coverage.total == 0) {
        _coverage->hide();
        return;
    }
    const QLocale locale = i18n::interface_locale();
    _coverage->setText(i18n::fill(_t(QStringLiteral("epg_coverage")), locale.toString(coverage.matched),
                                  locale.toString(coverage.total)));
    _coverage->show();
}

bool GuidePanel::is_day_heading(const QListWidgetItem* item)
{
    return item != nullptr && item->data(kDayHeadingRole).isValid();
}

bool GuidePanel::is_shown() const
{
    return _panel && _panel->isVisible();
}

void GuidePanel::start_epg_update(const QString& epg_url)
{
    if (epg_url.isEmpty())
        return;
    stop_updates();
    // The panel owns every worker until its thread has ended, also once a newer one took
    // its place in _epg_thread; a worker started while another runs waits for it. The
    // latest one stays in _epg_thread after its end; the ones before it go once ended.
    if (_epg_thread && _epg_thread->isFinished())
        _epg_thread->deleteLater();
    auto* worker = new EPGDownloadWorker(epg_url, this);
    _epg_thread = worker;
    connect(worker, &EPGDownloadWorker::finished, this, &GuidePanel::on_epg_load_finished, Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, [this, worker] {
        if (_epg_thread != worker)
            worker->deleteLater();
    });
    worker->start();
}

void GuidePanel::stop_updates()
{
    for (EPGDownloadWorker* worker : findChildren<EPGDownloadWorker*>(Qt::FindDirectChildrenOnly))
        worker->stop();
}

void GuidePanel::stop_workers_and_wait()
{
    const QList<EPGDownloadWorker*> workers = findChildren<EPGDownloadWorker*>(Qt::FindDirectChildrenOnly);
    for (EPGDownloadWorker* worker : workers)
        worker->stop();
    for (EPGDownloadWorker* worker : workers)
        worker->wait();
    // The matching of the whole list reads the guide module's state, which ends with the process.
    epg_manager::detail::stop_matching();
}

// Both displays for the list's chosen channel, as after a guide update or when the panel opens.
void GuidePanel::_refresh_now_playing()
{
    if (_show_now_override())
        return;
    ChannelRecord channel;
    switch (_current_channel(&channel)) {
    case ChannelBrowser::Current::NoItem:
        if (_now_label)
            _now_label->clear();
        break;
    case ChannelBrowser::Current::BadRow:
        break;
    case ChannelBrowser::Current::Channel:
        update_current_program_info(channel);
        break;
    }
}

void GuidePanel::_refresh_schedule()
{
    ChannelRecord channel;
    if (_current_channel(&channel) == ChannelBrowser::Current::Channel)
        update_epg_schedule_list(channel);
    else
        clear_schedule();
}

void GuidePanel::refresh_displays()
{
    _refresh_now_playing();
    _refresh_schedule();
}

void GuidePanel::clear_schedule()
{
    _schedule.clear();
    if (_list)
        _list->clear();
}

void GuidePanel::on_epg_load_finished(bool success)
{
    if (!success) {
        app::console_line(QStringLiteral("[-] EPG download or parse failed."));
        return;
    }
    app::console_line(QStringLiteral("[+] EPG loaded successfully, updating active channel info."));
    _refresh_now_playing();
    _refresh_schedule();
    Q_EMIT guide_loaded();
}

void GuidePanel::update_current_program_info(const ChannelRecord& channel)
{
    if (!_now_label || _show_now_override())
        return;
    const std::optional<epg_manager::ProgrammeRecord> now =
        epg_manager::get_current_program(channel.tvg_id, channel.name);
    if (now) {
        _now_label->setText(i18n::fill(_t(QStringLiteral("epg_now_playing")), clock_time(now->start),
                                       clock_time(now->stop), now->title));
    } else {
        _now_label->setText(_t(QStringLiteral("epg_live_no_epg")));
    }
}

void GuidePanel::update_epg_schedule_list(const ChannelRecord& channel)
{
    if (!_list)
        return;
    _list->clear();
    _schedule_channel = channel;
    _schedule = epg_manager::get_schedule(channel.tvg_id, channel.name);
    const QList<epg_manager::ProgrammeRecord>& schedule = _schedule;
    if (schedule.isEmpty()) {
        auto* item = new QListWidgetItem(_t(QStringLiteral("epg_no_details")), _list);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QListWidgetItem* first_on_air = nullptr;
    const qint64 now_s = now.toSecsSinceEpoch();
    // A list that reaches over several days (an archive of past days, tomorrow's
    // programmes) says which day each "20:00" belongs to.
    const bool several_days = schedule.front().start.date() != schedule.back().start.date();
    QDate day;
    for (qsizetype row = 0; row < schedule.size(); ++row) {
        const epg_manager::ProgrammeRecord& p = schedule.at(row);
        if (several_days && p.start.date() != day) {
            day = p.start.date();
            add_day_heading(_list, day);
        }
        const bool on_air = p.start <= now && p.stop >= now;
        const QString text = (on_air ? QStringLiteral("🔥 ") : QString()) + clock_time(p.start) + QStringLiteral(" - ")
            + clock_time(p.stop) + QLatin1Char('\n') + p.title;
        auto* item = new QListWidgetItem(text, _list);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        if (catchup::in_archive(channel, p.start.toSecsSinceEpoch(), p.stop.toSecsSinceEpoch(), now_s)) {
            item->setIcon(archive_icon());
            item->setData(kProgrammeRole, int(row));
            item->setToolTip(_t(QStringLiteral("catchup_play_tooltip")));
        }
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
    _list->scrollToItem(first_on_air, QAbstractItemView::PositionAtTop);
    const QPersistentModelIndex on_air_index = _list->indexFromItem(first_on_air);
    QTimer::singleShot(0, _list, [list = _list, on_air_index] {
        if (on_air_index.isValid())
            list->scrollTo(on_air_index, QAbstractItemView::PositionAtTop);
    });
}

void GuidePanel::_on_item_double_clicked(QListWidgetItem* item)
{
    const QVariant row = item ? item->data(kProgrammeRole) : QVariant();
    if (!row.isValid() || row.toInt() < 0 || row.toInt() >= _schedule.size())
        return;
    const epg_manager::ProgrammeRecord& p = _schedule.at(row.toInt());
    ChannelRecord archive = _schedule_channel;
    archive.url = catchup::archive_url(_schedule_channel, p.start.toSecsSinceEpoch(), p.stop.toSecsSinceEpoch(),
                                       QDateTime::currentSecsSinceEpoch());
    if (archive.url.isEmpty())
        return;  // the programme has left the archive since the list was filled
    app::console_line(QStringLiteral("[*] Catch-up of \"%1\" on %2: %3")
                          .arg(p.title, _schedule_channel.name, net::mask_credentials(archive.url)));
    Q_EMIT archive_requested(archive, _schedule_channel, p);
}

void GuidePanel::toggle_epg_panel(QPushButton* button, QSplitter* splitter)
{
    if (!_panel || !button)
        return;
    if (!_panel->isHidden()) {
        _panel->hide();
        button->setText(_t(QStringLiteral("epg_schedule_btn")));
        button->setProperty("active", QStringLiteral("false"));
    } else {
        _panel->show();
        button->setText(_t(QStringLiteral("epg_hide_btn")));
        button->setProperty("active", QStringLiteral("true"));
        _refresh_schedule();
        if (splitter)
            splitter->setSizes({310, splitter->width() - 310 - 260, 260});
    }
    theme::repolish(button);
    Q_EMIT toggled();
}
