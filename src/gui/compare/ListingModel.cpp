/*
 * Holds one listing as ready-made strings and serves them to a Qt view through data(). setListing
 * replaces the rows inside a model reset; the later setters change rows or colours in place and
 * emit dataChanged over the cells they touch. The addressing stored with the rows is what
 * convertAddresses later uses to rewrite the address cells.
 */
#include "gui/compare/ListingModel.h"

#include "core/hexdump/ColourPalette.h"
#include "gui/shared/Colour.h"
#include "gui/shared/ListingDelegate.h"

namespace twinscope::app {

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListingModel::setListing(const std::vector<compare::ListingRow>& rows,
                              compare::AddressMode form, const compare::ListAddressing& addressing)
{
    beginResetModel();
    addressing_ = addressing;
    form_ = form;
    rows_.clear();
    rows_.reserve(rows.size());
    // Each row starts with an empty tip, so setRowTips has to be called again after every new
    // listing.
    for (const compare::ListingRow& r : rows)
        rows_.push_back({QString::fromStdString(r.address(form)), QString::fromStdString(r.bytes),
                         QString::fromStdString(r.text), r.highlight, QString(),
                         QString::fromStdString(r.comment)});
    endResetModel();
}

void ListingModel::setRowTips(const std::vector<QString>& tips)
{
    // Stops at the shorter of the two: with 5 rows and 3 tips, rows 3 and 4 keep the tips they
    // had.
    for (std::size_t r = 0; r < rows_.size() && r < tips.size(); ++r)
        rows_[r].tip = tips[r];
}

void ListingModel::clearHighlights()
{
    for (Row& row : rows_) {
        row.highlight = false;
        row.tip.clear();
    }
    // Without rows the last row would be -1, which gives no valid index to report.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount() - 1));
}

void ListingModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ListingModel::setHighlightColour(const QColor& colour)
{
    highlight_ = colour;
    // The text colour is derived from the highlight, so both roles change together.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 2), {Qt::BackgroundRole, Qt::ForegroundRole});
}

void ListingModel::setAddressHeader(const QString& header)
{
    header_ = header;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void ListingModel::convertAddresses(compare::AddressMode to)
{
    form_ = to;
    // The new address is worked out from the cell's present text, so addressing_ must belong to
    // the rows now held.
    for (Row& r : rows_)
        r.address = QString::fromStdString(
            compare::convertAddressCell(r.address.toStdString(), to, addressing_));
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DisplayRole});
}

QString ListingModel::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const Row& r = rows_[std::size_t(row)];
    // Any column other than 0 and 1 yields the instruction text.
    return column == 0 ? r.address : column == 1 ? r.bytes : r.text;
}

int ListingModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ListingModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.row(), index.column());
    case Qt::BackgroundRole:
        if (rows_[std::size_t(index.row())].highlight)
            return highlight_;
        return {};
    case Qt::ForegroundRole:
        if (rows_[std::size_t(index.row())].highlight)
            return toQColor(hexdump::markTextColour(fromQColor(highlight_)));
        return {};
    case kListingCommentRole:
        // Only the instruction text column carries the comment.
        if (index.column() == 2 && !rows_[std::size_t(index.row())].comment.isEmpty())
            return rows_[std::size_t(index.row())].comment;
        return {};
    case Qt::ToolTipRole:
        if (rows_[std::size_t(index.row())].tip.isEmpty())
            return {};
        return rows_[std::size_t(index.row())].tip;
    default:
        return {};
    }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section == 0 ? header_ : QString();
    return {};
}

} // namespace twinscope::app
