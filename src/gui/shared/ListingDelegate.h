#pragma once

#include <QStyledItemDelegate>

namespace twinscope::app {

// The role under which a listing cell gives what it shows beside its text in a quieter colour
// ("fn31" beside "call 0040101Eh"): the text itself, which is copied, stays as it is.
constexpr int kListingCommentRole = Qt::UserRole + 1;

// Paints a listing cell as one line of plain text on its row's background: a listing is
// repainted whole at every step, and the general item painting (text layout, style
// primitives per cell) costs several times more for the same picture.
class ListingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace twinscope::app
