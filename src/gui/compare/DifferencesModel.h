#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "core/compare/DifferenceMap.h"

namespace twinscope::compare {

// The rows of the Differences list: the regions of one map that pass the filters, in the order
// of the column sorted by. Rows name their region by its index in the map.
class DifferencesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, Offset1, Offset2, Length, Section, Meaning, ColumnCount };

    explicit DifferencesModel(QObject* parent = nullptr);

    void setMap(std::shared_ptr<const DifferenceMap> map);
    void setFilter(const std::string& section, NoiseFilter noise);

    // The region a row shows, and the row showing a region (-1 when filtered out).
    std::size_t regionAt(int row) const { return order_[std::size_t(row)]; }
    int rowOf(std::size_t region) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    void rebuild();

    std::shared_ptr<const DifferenceMap> map_;
    std::string section_;
    NoiseFilter noise_ = NoiseFilter::All;
    int sortColumn_ = Number;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<std::size_t> order_;
    std::vector<int> rowOfRegion_; // -1 when filtered out
};

} // namespace twinscope::compare
