#pragma once

#include <QStyledItemDelegate>

namespace twinscope::pe {

// Draws the first cell of a collapsible list's row indented by its level, 16 pixels a step,
// its picture (or glyph) first; the row's background and selection still reach across the
// indent. Other cells are drawn as usual.
class TreeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kIndentStep = 16;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the picture of the cell `index` lies, for a cell drawn in `cell` (its option, with
    // the rectangle the view gives the cell).
    QRect pictureRect(const QStyleOptionViewItem& cell, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    static int indent(const QModelIndex& index);
};

} // namespace twinscope::pe
