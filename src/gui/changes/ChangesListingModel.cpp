/*
 * Serves a table of two aligned listings: address and text of the first file, then the same for
 * the second. setRows replaces rows and address width together under one model reset, while the
 * setters for colour and marking keep the rows and announce only new backgrounds. The view then
 * asks data for its cells, which takes the side from the column and the background from the row's
 * mark.
 */
#include "gui/changes/ChangesListingModel.h"

#include "core/pe/HexText.h"

namespace twinscope::changes {

ChangesListingModel::ChangesListingModel(QObject* parent) : QAbstractTableModel(parent) {}

void ChangesListingModel::setRows(std::vector<SideRow> rows, int addressDigits)
{
    beginResetModel();
    rows_ = std::move(rows);
    digits_ = addressDigits;
    endResetModel();
}

void ChangesListingModel::setHighlightColour(const QColor& colour)
{
    highlight_ = colour;
    // An empty model has no last row: rowCount() - 1 would be -1 and the bottom index invalid, so
    // nothing is announced.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

void ChangesListingModel::setMarkMoved(bool mark)
{
    markMoved_ = mark;
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int ChangesListingModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ChangesListingModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant ChangesListingModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SideRow& row = rows_[std::size_t(index.row())];
    // Columns 0 and 1 belong to the first file, 2 and 3 to the second, and even ones hold
    // addresses. Column 2 gives first = false and 2 % 2 == 0: the second file's address, or an
    // empty cell when that side has none.
    const bool first = index.column() < 2;
    if (role == Qt::DisplayRole) {
        const auto& address = first ? row.addressA : row.addressB;
        if (index.column() % 2 == 0)
            return address ? QString::fromStdString(pe::hexUpper(*address, digits_)) : QString();
        return QString::fromStdString(first ? row.textA : row.textB);
    }
    if (role == Qt::BackgroundRole) {
        switch (row.mark) {
        case RowMark::Changed:
            return highlight_;
        // Only one side is coloured: columns 0 and 1 here, 2 and 3 for an inserted row.
        case RowMark::Deleted:
            return first ? QVariant(highlight_) : QVariant();
        case RowMark::Inserted:
            return first ? QVariant() : QVariant(highlight_);
        case RowMark::Moved:
            return markMoved_ ? QVariant(kMovedRowColour) : QVariant();
        case RowMark::Same:
            return {};
        }
    }
    return {};
}

QVariant ChangesListingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kTitles[] = {"Address", "First file", "Address", "Second file"};
    return section >= 0 && section < 4 ? QString::fromLatin1(kTitles[section]) : QString();
}

} // namespace twinscope::changes
