#include "gui/pe/HeaderTreeList.h"

#include <map>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

#include "gui/pe/TreeRowDelegate.h"

namespace twinscope::pe {

HeaderTreeList::HeaderTreeList(QWidget* parent, const std::vector<Column>& columns,
                               const QFont& font)
    : ReportList(parent, columns, font, new TreeListModel(headers(columns), nullptr)),
      delegate_(new TreeRowDelegate(this))
{
    rows_ = static_cast<TreeListModel*>(model());
    setItemDelegate(delegate_);
    setIconSize(QSize(16, 16));
    setCopiesRows(true);
}

QRect HeaderTreeList::glyphRect(int position) const
{
    const int shown = rows_->shownRowOf(position);
    if (shown < 0)
        return {};
    const QModelIndex index = rows_->index(shown, 0);
    QStyleOptionViewItem cell;
    initViewItemOption(&cell);
    cell.rect = visualRect(index);
    return delegate_->pictureRect(cell, index);
}

void HeaderTreeList::fitColumnsToRows()
{
    // Measuring every cell of thousands of rows would cost more than filling the list: the
    // longest text of each column at each level is measured, which in the list's fixed-pitch
    // font is the widest.
    const int columns = rows_->columnCount();
    std::map<std::pair<int, int>, const QString*> longest; // (column, level) -> text
    for (int p = 0; p < rows_->allRowCount(); ++p) {
        const TreeRow& row = rows_->row(p);
        for (int c = 0; c < columns && c < row.cells.size(); ++c) {
            const QString*& text = longest[{c, c == 0 ? row.level : 0}];
            if (!text || row.cells[c].size() > text->size())
                text = &row.cells[c];
        }
    }
    // A cell's text with the item's margins on both sides; the first cell also has its indent
    // and its picture.
    const QFontMetrics metrics(font());
    const int margins = 8;
    const int picture = iconSize().width() + 4;
    std::vector<int> needed(std::size_t(columns), 0);
    for (const auto& [at, text] : longest) {
        const auto [column, level] = at;
        int width = metrics.horizontalAdvance(*text) + margins;
        if (column == 0)
            width += TreeRowDelegate::kIndentStep * level + picture;
        needed[std::size_t(column)] = std::max(needed[std::size_t(column)], width);
    }
    fitColumnsTo(needed);
}

int HeaderTreeList::selectedPosition() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? rows_->positionOf(current.row()) : -1;
}

void HeaderTreeList::selectPosition(int position)
{
    const int shown = rows_->shownRowOf(position);
    if (shown >= 0)
        setCurrentIndex(rows_->index(shown, 0));
}

void HeaderTreeList::toggle(int position)
{
    const int selected = selectedPosition();
    if (rows_->row(position).expanded && selected >= 0 && rows_->isBeneath(selected, position))
        selectPosition(position);
    rows_->toggle(position);
}

void HeaderTreeList::mousePressEvent(QMouseEvent* event)
{
    // The click selects its row first, wherever it falls.
    ReportList::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    const int position = rows_->positionOf(index.row());
    if (glyphRect(position).contains(at))
        toggle(position);
}

void HeaderTreeList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        ReportList::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    // On the glyph the first click of the pair has toggled already: once is what was meant.
    const int position = rows_->positionOf(index.row());
    if (!glyphRect(position).contains(at))
        toggle(position);
}

void HeaderTreeList::keyPressEvent(QKeyEvent* event)
{
    const int position = selectedPosition();
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (position >= 0 && plain) {
        const bool group = rows_->hasChildRows(position);
        const bool open = rows_->row(position).expanded;
        const int parent = rows_->parentOf(position);
        if (event->key() == Qt::Key_Left && group && open) {
            toggle(position);
            return;
        }
        if (event->key() == Qt::Key_Left && parent >= 0) {
            selectPosition(parent);
            return;
        }
        if (event->key() == Qt::Key_Right && group && !open) {
            toggle(position);
            return;
        }
        // Nothing to fold or to go to: the keys scroll the list sideways as usual.
    }
    ReportList::keyPressEvent(event);
}

} // namespace twinscope::pe
