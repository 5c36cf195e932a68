/*
 * Serves export rows to a Qt table view, building each cell's text only when data() is asked for
 * it. Marks are a separate list parallel to the rows, so they can change without a model reset.
 * Because setRows() drops them, setMarks() has to follow it.
 */
#include "gui/pe/ExportListModel.h"

#include <QBrush>

#include "core/pe/NameText.h"

namespace twinscope::pe {

ExportListModel::ExportListModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers)
{
}

void ExportListModel::setRows(std::vector<ExportRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    // Old marks go by row number and would colour unrelated new rows.
    marks_.clear();
    endResetModel();
}

void ExportListModel::setMarks(const std::vector<bool>& marked, const QColor& colour)
{
    marks_ = marked;
    markColour_ = colour;
    // An empty table has no last cell to name in the signal.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::ForegroundRole});
}

int ExportListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, as a flat table requires.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ExportListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant ExportListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const ExportRow& row = rows_[std::size_t(index.row())];
    // An empty value leaves the view's own text colour in place.
    if (role == Qt::ForegroundRole)
        return marked(index.row()) ? QVariant(QBrush(markColour_)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return QString::fromLatin1(ordinalText(row));
    case 1:
        return QString::fromLatin1(functionRvaText(row));
    case 2:
        return QString::fromLatin1(nameRvaText(row));
    case 3:
        return QString::fromStdString(shownName(row.name));
    default:
        return {};
    }
}

QVariant ExportListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headers_.value(section);
    return {};
}

} // namespace twinscope::pe
