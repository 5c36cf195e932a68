#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "core/packages/ReleaseCompare.h"

namespace twinscope::app {

// The pairs of two releases, a row each: verdict, file, the `changes` counts of a changed PE
// file, both sizes and what else the verdict says. Sorted by the role kSortRole (numbers as
// numbers, verdicts in their order of importance).
class ReleasePairsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kSortRole = Qt::UserRole + 1;
    static constexpr int kVerdictRole = Qt::UserRole + 2; // the Verdict as an int
    static constexpr int kPairRole = Qt::UserRole + 3;    // the pair's index in the comparison

    using QAbstractTableModel::QAbstractTableModel;
    void setPairs(const std::vector<packages::PairVerdict>& pairs);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<packages::PairVerdict> pairs_;
};

} // namespace twinscope::app
