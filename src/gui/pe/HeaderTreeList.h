#pragma once

#include <vector>

#include "gui/pe/TreeListModel.h"
#include "gui/shared/ReportList.h"

namespace twinscope::pe {

class TreeRowDelegate;

// A report-style list that behaves like a tree: every row has a level, and a row with deeper
// rows right below it folds them away and brings them back. The rows are held by a
// TreeListModel, whose rows are the shown ones.
//
// A single click folds or unfolds a group only on its glyph; a double click anywhere on the
// row does. Left and Right fold and unfold the selected group (Left on any other row goes to
// its group); Ctrl+C copies the selected row.
class HeaderTreeList : public app::ReportList {
    Q_OBJECT
  public:
    HeaderTreeList(QWidget* parent, const std::vector<Column>& columns, const QFont& font);

    TreeListModel& treeRows() const { return *rows_; }

    // Where the glyph (or picture) of the row at `position` lies in the viewport: the area a
    // single click toggles. Empty while the row is hidden. It moves with the list's scrolling.
    QRect glyphRect(int position) const;

    // Widens the columns that are too narrow for a cell of any row, shown or hidden, so that
    // unfolding a group never hides part of what it shows.
    void fitColumnsToRows();

    // The row the list's selection is on, as a position in the full row list, or -1.
    int selectedPosition() const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void selectPosition(int position);
    // Folds or unfolds the group at `position`; a selection on a row it hides moves to it.
    void toggle(int position);

    TreeListModel* rows_;
    TreeRowDelegate* delegate_;
};

} // namespace twinscope::pe
