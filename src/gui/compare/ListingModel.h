#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include "core/compare/AddressColumn.h"
#include "core/compare/DifferenceListing.h"

namespace twinscope::app {

// The rows of one disassembly list: address, instruction bytes, instruction text, with the
// highlight behind the rows the comparison marked. Filled in one batch per step.
class ListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListingModel(QObject* parent);

    // The listing of one side, its addresses in `form`.
    void setListing(const std::vector<compare::ListingRow>& rows, compare::AddressMode form,
                    const compare::ListAddressing& addressing);
    void clear();
    void setHighlightColour(const QColor& colour);
    // Tooltips of the rows, in row order (empty: none).
    void setRowTips(const std::vector<QString>& tips);
    // The rows stay; their highlight and tips go.
    void clearHighlights();

    // The address column's header; converting rewrites the address cells into the other form.
    QString addressHeader() const { return header_; }
    void setAddressHeader(const QString& header);
    void convertAddresses(compare::AddressMode to);

    // The form the address cells hold.
    compare::AddressMode form() const { return form_; }
    bool highlighted(int row) const { return rows_[std::size_t(row)].highlight; }
    QString cell(int row, int column) const;
    const compare::ListAddressing& addressing() const { return addressing_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QString address, bytes, text;
        bool highlight = false;
        QString tip;
        QString comment; // what the instruction names, shown beside its text
    };
    std::vector<Row> rows_;
    QString header_;
    compare::AddressMode form_ = compare::AddressMode::Va;
    QColor highlight_;
    compare::ListAddressing addressing_;
};

} // namespace twinscope::app
