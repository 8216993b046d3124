/*
 * Feeds the poster grid from a shared catalogue snapshot and paints its cells. The model copies no
 * items: a row is an index into the snapshot, and the watched, favourite and progress marks are
 * looked up by item id when a cell asks for them. Painting reads these roles and takes the poster
 * from the shared picture cache, asking for a download the first time. When the picture arrives,
 * poster_ready lets the view paint again and the cache answers. The episode delegate only corrects
 * row sizes.
 */
#include "vod/vod_grid.h"

#include "browser/logo_manager.h"

#include <QAbstractItemView>
#include <algorithm>
#include <QPainter>
#include <QPainterPath>

// The rows are indexes into the snapshot given with them, so both change inside one reset: rows
// paired with another catalogue would show wrong titles or run past its end.
void VodGridModel::set_rows(vod::CatalogueSnapshot catalogue, std::vector<int> rows)
{
    beginResetModel();
    catalogue_ = std::move(catalogue);
    rows_ = std::move(rows);
    endResetModel();
}

void VodGridModel::set_marks(QSet<QString> watched, QSet<QString> favourites, QHash<QString, double> progress)
{
    watched_ = std::move(watched);
    favourites_ = std::move(favourites);
    progress_ = std::move(progress);
    // Marks change no rows, so a repaint of the three mark roles is enough and the view keeps its
    // scroll position. Without rows there is no last index to name.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1), {WatchedRole, FavouriteRole, ProgressRole});
}

const vod::VodItem* VodGridModel::item(int row) const
{
    // With rows_ {7, 2}, row 1 is items[2]. A row out of range, such as the -1 of an invalid
    // index, gives null, which data() answers with an empty value.
    if (!catalogue_ || row < 0 || row >= int(rows_.size()))
        return nullptr;
    return &catalogue_->items[std::size_t(rows_[std::size_t(row)])];
}

int VodGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VodGridModel::data(const QModelIndex& index, int role) const
{
    const vod::VodItem* it = item(index.row());
    if (!it)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return it->name;
    case IdRole:
        return it->id;
    case PosterRole:
        return it->poster;
    case WatchedRole:
        return watched_.contains(it->id);
    case FavouriteRole:
        return favourites_.contains(it->id);
    case ProgressRole:
        return progress_.value(it->id, 0.0);
    default:
        return {};
    }
}

VodPosterDelegate::VodPosterDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    if (browser::LogoManager* logos = browser::logo_manager())
        connect(logos, &browser::LogoManager::picture_downloaded, this,
                [this](const QString& url, const QSize& box, const QPixmap&) {
                    // The signal also tells of pictures that others asked for; the key, made of
                    // address and size, lets through just those this delegate requested, which
                    // spares the grid needless repaints.
                    if (requested_.contains(browser::picture_key(url, box)))
                        Q_EMIT poster_ready();
                });
}

QSize VodPosterDelegate::poster_box(qreal device_pixel_ratio)
{
    return QSize(qRound(kPosterWidth * device_pixel_ratio), qRound(kPosterHeight * device_pixel_ratio));
}

QPixmap VodPosterDelegate::poster(const QString& url, qreal device_pixel_ratio) const
{
    if (url.isEmpty())
        return {};
    const QSize box = poster_box(device_pixel_ratio);
    const QString key = browser::picture_key(url, box);
    QPixmap picture = browser::_picture_mem_cache().value(key);
    // Asked for once: a poster that cannot be had is not asked for on every repaint.
    if (picture.isNull() && !requested_.contains(key)) {
        // Noted before the fetch, so a request that gives nothing back counts as made too.
        requested_.insert(key);
        if (browser::LogoManager* logos = browser::logo_manager())
            picture = logos->fetch_picture(url, box);
    }
    if (!picture.isNull() && picture.devicePixelRatio() != device_pixel_ratio) {
        // Kept with its ratio, so that later paints do not copy its pixels to set it.
        picture.setDevicePixelRatio(device_pixel_ratio);
        browser::_picture_mem_cache().insert(key, picture);
    }
    return picture;
}

QSize VodPosterDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {kCellWidth, kCellHeight};
}

void VodPosterDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect;
    const QRect poster(cell.left() + (cell.width() - kPosterWidth) / 2, cell.top() + 6, kPosterWidth, kPosterHeight);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;

    QPainterPath frame;
    frame.addRoundedRect(QRectF(poster), 8, 8);
    // Placeholder first: a dark gradient with the title's first letter.
    QLinearGradient fill(poster.topLeft(), poster.bottomRight());
    fill.setColorAt(0, QColor(50, 40, 80));
    fill.setColorAt(1, QColor(30, 30, 50));
    p->fillPath(frame, fill);

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString url = index.data(VodGridModel::PosterRole).toString();
    // Kept at the cell's size in device pixels, the poster is drawn pixel for pixel.
    const QPixmap picture = this->poster(url, p->device()->devicePixelRatioF());
    if (!picture.isNull()) {
        p->setClipPath(frame);
        // Scaled to cover the whole place, then centred, with the overhang cut off by the clip
        // path. A square picture becomes 174 x 174 in the 116 x 174 place and loses 29 px on
        // either side.
        const QSizeF fitted = picture.deviceIndependentSize().scaled(QSizeF(poster.size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF(poster.left() + (poster.width() - fitted.width()) / 2,
                                    poster.top() + (poster.height() - fitted.height()) / 2),
                            fitted);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawPixmap(target, picture, QRectF(picture.rect()));
        p->setClipping(false);
    } else {
        QFont big = option.font;
        big.setPixelSize(40);
        big.setBold(true);
        p->setFont(big);
        p->setPen(QColor(255, 255, 255, 60));
        p->drawText(poster, Qt::AlignCenter, name.left(1).toUpper());
    }

    // Share played of an unfinished item, and the watched mark.
    const double played = index.data(VodGridModel::ProgressRole).toDouble();
    if (played > 0) {
        const QRect track(poster.left() + 6, poster.bottom() - 8, poster.width() - 12, 4);
        p->fillRect(track, QColor(255, 255, 255, 50));
        // The track is 104 px wide, so a share of 0.25 fills 26 px. The cap keeps a position
        // beyond the stated duration inside the track.
        p->fillRect(QRect(track.topLeft(), QSize(int(track.width() * std::min(played, 1.0)), track.height())),
                    QColor(0x00, 0xe5, 0xff));
    }
    if (index.data(VodGridModel::WatchedRole).toBool()) {
        const QRect mark(poster.right() - 26, poster.top() + 6, 20, 20);
        p->setBrush(QColor(0x00, 0xe6, 0x76));
        p->setPen(Qt::NoPen);
        p->drawEllipse(mark);
        p->setPen(QPen(QColor(0x12, 0x12, 0x14), 2.2));
        p->drawPolyline(QPolygonF({QPointF(mark.left() + 5, mark.top() + 10.5), QPointF(mark.left() + 8.5, mark.top() + 14),
                                   QPointF(mark.left() + 15, mark.top() + 6.5)}));
    }
    if (index.data(VodGridModel::FavouriteRole).toBool()) {
        QFont star = option.font;
        star.setPixelSize(16);
        p->setFont(star);
        p->setPen(QColor(0xff, 0xd5, 0x4f));
        p->drawText(QRect(poster.left() + 6, poster.top() + 4, 20, 20), Qt::AlignCenter, QStringLiteral("★"));
    }
    if (selected || hovered) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(selected ? QColor(0x7c, 0x4d, 0xff) : QColor(0, 229, 255, 110), 2));
        p->drawPath(frame);
    }

    // The keyboard's place in the grid: a ring around the poster, clear of its border.
    if (option.state & QStyle::State_HasFocus) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(QColor(0x00, 0xe5, 0xff), 3));
        p->drawRoundedRect(QRectF(poster).adjusted(-3.5, -3.5, 3.5, 3.5), 10, 10);
    }

    QFont text = option.font;
    text.setPixelSize(12);
    p->setFont(text);
    p->setPen(selected ? QColor(Qt::white) : QColor(0xe0, 0xe0, 0xe6));
    const QRect title(cell.left() + 6, poster.bottom() + 6, cell.width() - 12, cell.bottom() - poster.bottom() - 8);
    // The title has room for two lines. In a 132 px cell it is 120 px wide, so the text is cut at
    // 230 px; the 10 px held back allow for space lost where the first line wraps.
    const QString shown = QFontMetrics(text).elidedText(name, Qt::ElideRight, title.width() * 2 - 10);
    p->drawText(title, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, shown);
    p->restore();
}

QSize VodEpisodeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view)
        return QStyledItemDelegate::sizeHint(option, index);
    const int width = std::max(1, view->viewport()->width());
    QStyleOptionViewItem narrow(option);
    // The base class wraps the text at the width of this rectangle. A 400 px viewport leaves 374
    // px for the text beside 26 px of padding and border; the final width is then capped at 400
    // again.
    narrow.rect.setWidth(std::max(1, width - kRowChrome));
    QSize size = QStyledItemDelegate::sizeHint(narrow, index);
    size.setWidth(std::min(size.width(), width));
    return size;
}
