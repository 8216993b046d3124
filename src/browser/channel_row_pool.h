#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>

class ChannelItemWidget;

namespace browser {

// Item delegate of the channel list that keeps the rows a clearing releases instead of
// deleting them: filling a kept row costs a fraction of building one, and every filtering
// releases the rows it rebuilds. Kept rows stay hidden children of the list's viewport, so
// handing one back to the list does not move it between style sheets. They are kept by
// style key (ChannelItemWidget::style_key), so that a row whose star already looks like the
// next channel's can be chosen and nothing needs restyling.
class ChannelRowPool : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ChannelRowPool(QObject* parent = nullptr);

    // A released row to fill again, preferably one whose style key is `key`; null when
    // none is left.
    ChannelItemWidget* take(const QString& key);
    qsizetype size() const { return _count; }
    // Deletes the kept rows.
    void clear();

    // Rows kept at most, one batch of the list; those released beyond it are deleted.
    static constexpr qsizetype kCapacity = 150;

    // Keeps a hidden row of the list's viewport for reuse; false (nothing kept) when full.
    bool keep(ChannelItemWidget* row) const;

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    // Every row's item looks alike, so a row's place inside its item depends on the item's
    // size only: the style is asked once per size instead of for every row on every layout
    // pass of the list (each batch lays out all rows above it several times).
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    ChannelItemWidget* _take_from(QList<QPointer<ChannelItemWidget>>& rows);

    // destroyEditor is const in the delegate interface; the pool is the delegate's cache.
    mutable QHash<QString, QList<QPointer<ChannelItemWidget>>> _rows;
    mutable qsizetype _count = 0;
    mutable QSize _inset_for_size;
    mutable QMargins _inset;
};

}  // namespace browser
