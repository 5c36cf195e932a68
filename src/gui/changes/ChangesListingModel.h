#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QColor>

#include "core/changes/SideBySide.h"

namespace twinscope::changes {

// The two listings of one hunk side by side: address and text of the first file, then of the
// second; changed, deleted and inserted rows in the highlight colour, moved rows in a quieter
// grey while they are marked.
class ChangesListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ChangesListingModel(QObject* parent = nullptr);

    void setRows(std::vector<SideRow> rows, int addressDigits);
    void setHighlightColour(const QColor& colour);
    void setMarkMoved(bool mark);
    const std::vector<SideRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<SideRow> rows_;
    int digits_ = 8;
    QColor highlight_;
    bool markMoved_ = true;
};

// The grey of moved rows.
inline const QColor kMovedRowColour{0xE8, 0xE8, 0xE8};

} // namespace twinscope::changes
