#pragma once

// The poster grid: one list model over a catalogue's filtered rows and one delegate that
// paints every cell (no widget per item). A poster is asked for only when its cell is
// painted, that is when it is visible; until it arrives the cell shows a placeholder.

#include "vod/vod_catalog.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

#include <vector>

class VodGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, PosterRole, WatchedRole, FavouriteRole, ProgressRole };

    using QAbstractListModel::QAbstractListModel;

    void set_rows(vod::CatalogueSnapshot catalogue, std::vector<int> rows);
    void set_marks(QSet<QString> watched, QSet<QString> favourites, QHash<QString, double> progress);
    const vod::VodItem* item(int row) const;
    vod::CatalogueSnapshot catalogue() const { return catalogue_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    vod::CatalogueSnapshot catalogue_;
    std::vector<int> rows_;
    QSet<QString> watched_;
    QSet<QString> favourites_;
    QHash<QString, double> progress_;  // id -> share played (0..1) of unfinished items
};

class VodPosterDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Cell size of the grid; the poster keeps a 2:3 shape above a two-line title.
    static constexpr int kCellWidth = 132;
    static constexpr int kCellHeight = 232;
    static constexpr int kPosterWidth = 116;
    static constexpr int kPosterHeight = 174;

    explicit VodPosterDelegate(QObject* parent = nullptr);

    // The size posters are fetched and kept at: the poster's place in device pixels.
    static QSize poster_box(qreal device_pixel_ratio);
    // The poster at the poster's size from the picture cache, asking for it the first
    // time; null until it has arrived.
    QPixmap poster(const QString& url, qreal device_pixel_ratio) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Posters asked for so far, by picture key (a download is started at most once each).
    qsizetype requested() const { return requested_.size(); }

Q_SIGNALS:
    // A poster arrived: the view repaints.
    void poster_ready();

private:
    mutable QSet<QString> requested_;
};

// The episode list's rows: as wide as the list at most, the text wrapped at the width the
// styled row leaves it, and a word too long for one line ended with an ellipsis. (The
// list's own size hint wraps at the row's full width and then adds the row's padding.)
class VodEpisodeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Horizontal padding and border of a row in the theme's episode list style.
    static constexpr int kRowChrome = 2 * 12 + 2 * 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
