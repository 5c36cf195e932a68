/*
 * Paints and measures tree cells with an indent taken from the model's LevelRole. paint and
 * pictureRect shift the cell by the same amount, so the area tested for clicks on a glyph matches
 * where the glyph is drawn.
 */
#include "gui/pe/TreeRowDelegate.h"

#include <QApplication>
#include <QPainter>

#include "gui/pe/TreeListModel.h"

namespace twinscope::pe {

namespace {
QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}
} // namespace

int TreeRowDelegate::indent(const QModelIndex& index)
{
    if (index.column() != 0)
        return 0;
    return kIndentStep * index.data(TreeListModel::LevelRole).toInt();
}

QRect TreeRowDelegate::pictureRect(const QStyleOptionViewItem& cell, const QModelIndex& index) const
{
    QStyleOptionViewItem o = cell;
    // Loads the icon and its size from the model into the option; the style needs them to place
    // the decoration.
    initStyleOption(&o, index);
    o.rect.setLeft(o.rect.left() + indent(index));
    return styleOf(o)->subElementRect(QStyle::SE_ItemViewItemDecoration, &o, o.widget);
}

void TreeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const int by = indent(index);
    if (by == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    QStyle* style = styleOf(o);
    // The panel is drawn before the left edge moves, so it spans the whole cell; at level 2 the
    // content then starts 32 pixels further in.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &o, painter, o.widget);
    o.rect.setLeft(o.rect.left() + by);
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
}

QSize TreeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
}

} // namespace twinscope::pe
