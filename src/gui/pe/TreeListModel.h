#pragma once

#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

namespace twinscope::pe {

// The row's own picture, shown when it has no children to fold.
enum class RowImage { Blank, Module };

// One row of a collapsible list, shown or not.
struct TreeRow {
    QStringList cells; // fewer cells than columns leave the rest empty; more are ignored
    RowImage image = RowImage::Blank;
    std::optional<QColor> textColour;
    std::optional<QColor> backColour;
    int level = 0;
    bool expanded = true;
    bool marksBeneath = false; // a marked row lies among its children: shown while folded
};

// What a toggle did.
enum class ToggleResult { Collapsed, Expanded };

// The rows of a collapsible list. The model keeps every row in list order; its own rows are
// the shown ones, a row being shown when all its ancestors are expanded. Rows are addressed by
// their position in the full list, shown or not.
//
// A row's children are the rows after it of a greater level, up to the next row whose level
// is at most its own; a row with children shows a glyph for its state instead of its image.
class TreeListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The row's level, for indenting its first cell.
    static constexpr int LevelRole = Qt::UserRole + 1;

    TreeListModel(const QStringList& headers, QObject* parent);

    // Inserts a row before `position` (appends for -1 or a position at or past the end) and
    // returns where it went. `text` holds the cells separated by line feeds; no `expanded`
    // means expanded.
    int addRow(int position, const QString& text, int level, std::optional<bool> expanded = {},
               RowImage image = RowImage::Blank);
    // Replaces every row at once: the way a whole listing is filled.
    void setRows(std::vector<TreeRow> rows);
    void clear();

    void setTextColour(int position, std::optional<QColor> colour);
    void setBackColour(int position, std::optional<QColor> colour);
    // One text colour for the marked rows, none for the others, set in one go. A folded row
    // with a marked row beneath it takes the colour too, until it is unfolded.
    void setMarks(const std::vector<bool>& marked, const QColor& colour);

    // Shows or hides the rows beneath; a collapsed row among them keeps its own hidden. A row
    // without children only changes its flag.
    void setExpanded(int position, bool expanded);
    ToggleResult toggle(int position);
    // Unfolds every folded group above `position`, so that it is shown, and returns its row.
    int reveal(int position);
    // Whether `position` lies beneath `group` (among the rows its folding hides).
    bool isBeneath(int position, int group) const;

    int allRowCount() const { return int(rows_.size()); }
    const TreeRow& row(int position) const { return rows_[std::size_t(position)]; }
    bool hasChildRows(int position) const;
    // The nearest earlier row one level up, or -1 for a top-level row.
    int parentOf(int position) const;
    // Position of the row shown at `shownRow`, and the other way round (-1 when hidden).
    int positionOf(int shownRow) const { return visible_[std::size_t(shownRow)]; }
    int shownRowOf(int position) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    // Brings the model's rows in line with the shown rule after the row list or a flag
    // changed: rows that are no longer shown are removed, newly shown ones inserted, in runs.
    void syncShown();
    void rowChanged(int position);

    QStringList headers_;
    std::vector<TreeRow> rows_;
    QColor markColour_;
    std::vector<int> visible_; // positions of the shown rows, in order: the model's rows
};

} // namespace twinscope::pe
