#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QColor>

#include "core/pe/ExportListing.h"

namespace twinscope::pe {

// The rows of an export list: ordinal, function RVA, name RVA and name of each named export.
// Core's rows are kept as they are and turned into cell texts only when a cell is drawn, so
// that tens of thousands of exports fill the list at once.
class ExportListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    ExportListModel(const QStringList& headers, QObject* parent);

    void setRows(std::vector<ExportRow> rows);
    void clear() { setRows({}); }
    const std::vector<ExportRow>& rows() const { return rows_; }
    // One text colour for the marked rows, none for the others.
    void setMarks(const std::vector<bool>& marked, const QColor& colour);
    bool marked(int row) const
    {
        return std::size_t(row) < marks_.size() && marks_[std::size_t(row)];
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QStringList headers_;
    std::vector<ExportRow> rows_;
    std::vector<bool> marks_;
    QColor markColour_;
};

} // namespace twinscope::pe
