/*
 * Recycles released channel rows by style key. The view releases a row through destroyEditor,
 * which offers it to keep; take later hands it out, and clear deletes whatever is left. A shared
 * count covers the entries of every key's list, so it must change with each entry added or
 * removed.
 */
#include "browser/channel_row_pool.h"

#include "browser/channel_item_widget.h"

namespace browser {

ChannelRowPool::ChannelRowPool(QObject* parent) : QStyledItemDelegate(parent) {}

ChannelItemWidget* ChannelRowPool::_take_from(QList<QPointer<ChannelItemWidget>>& rows)
{
    while (!rows.isEmpty()) {
        // Counted down even for a row that has been deleted, because keep counted its entry too.
        --_count;
        // Rows deleted meanwhile (never by the list, which hands them here) are skipped.
        if (ChannelItemWidget* row = rows.takeLast())
            return row;
    }
    return nullptr;
}

ChannelItemWidget* ChannelRowPool::take(const QString& key)
{
    if (_count == 0)
        return nullptr;
    if (auto it = _rows.find(key); it != _rows.end()) {
        ChannelItemWidget* row = _take_from(it.value());
        if (it.value().isEmpty())
            _rows.erase(it);
        if (row)
            return row;
    }
    // No live row has this key, so one with another key will do; its star may then need restyling.
    for (auto it = _rows.begin(); it != _rows.end();) {
        ChannelItemWidget* row = _take_from(it.value());
        // Moves on before returning, since erasing an emptied list invalidates the iterator.
        it = it.value().isEmpty() ? _rows.erase(it) : std::next(it);
        if (row)
            return row;
    }
    return nullptr;
}

void ChannelRowPool::clear()
{
    for (const QList<QPointer<ChannelItemWidget>>& rows : std::as_const(_rows)) {
        for (const QPointer<ChannelItemWidget>& row : rows)
            delete row.data();
    }
    _rows.clear();
    _count = 0;
}

bool ChannelRowPool::keep(ChannelItemWidget* row) const
{
    // The parent owns a kept row and frees it if it is never taken, hence no parentless rows.
    if (!row || _count >= kCapacity || row->parentWidget() == nullptr)
        return false;
    _rows[row->style_key()].append(row);
    ++_count;
    return true;
}

void ChannelRowPool::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    if (!qobject_cast<ChannelItemWidget*>(editor)) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    if (option.rect.size() != _inset_for_size) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        const QRect placed = editor->geometry();
        // An item 300 wide at x 0 with its row at x 4, 292 wide, gives left 4 and right 299 - 295
        // = 4; later items of that size reuse these margins at their own position.
        _inset = QMargins(placed.left() - option.rect.left(), placed.top() - option.rect.top(),
                          option.rect.right() - placed.right(), option.rect.bottom() - placed.bottom());
        _inset_for_size = option.rect.size();
        return;
    }
    editor->setGeometry(option.rect.marginsRemoved(_inset));
}

void ChannelRowPool::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // The view has hidden the row and forgotten it; a row without a parent, or one the pool
    // has no room for, goes the usual way.
    if (!keep(qobject_cast<ChannelItemWidget*>(editor)))
        QStyledItemDelegate::destroyEditor(editor, index);
}

}  // namespace browser
