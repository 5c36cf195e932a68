/*
 * Presents a flat list of levelled rows to Qt as a table in which folded rows are absent. rows_
 * holds the full list and visible_ the ascending positions of the shown ones, so a model row is an
 * index into visible_ and its value an index into rows_. A change to the list or to a fold flag is
 * made in rows_ first; then syncShown brings visible_ into line and tells the views, or setRows
 * resets the model as a whole.
 */
#include "gui/pe/TreeListModel.h"

#include <algorithm>

#include <QBrush>

#include "core/pe/TreeRows.h"
#include "gui/pe/TreeImages.h"

namespace twinscope::pe {

TreeListModel::TreeListModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers)
{
}

int TreeListModel::addRow(int position, const QString& text, int level,
                          std::optional<bool> expanded, RowImage image)
{
    if (position < 0 || position > int(rows_.size()))
        position = int(rows_.size());
    TreeRow row;
    row.cells = text.split(QLatin1Char('\n'));
    row.image = image;
    row.level = std::max(level, 0);
    row.expanded = expanded.value_or(true);
    // From here until syncShown, visible_ has to be renumbered to the new positions. Inserting at
    // 1 turns {0, 1, 2} into {0, 2, 3}; syncShown then adds 1 if the new row is to be shown.
    rows_.insert(rows_.begin() + position, std::move(row));
    // The shown rows after it moved one place down the list.
    for (int& p : visible_)
        if (p >= position)
            ++p;
    syncShown();
    // The row before may have got its first child, and with it a glyph.
    if (position > 0)
        rowChanged(position - 1);
    return position;
}

void TreeListModel::setRows(std::vector<TreeRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    const std::vector<bool> shown = shownRows(rows_);
    visible_.clear();
    for (std::size_t p = 0; p < shown.size(); ++p)
        if (shown[p])
            visible_.push_back(int(p));
    endResetModel();
}

void TreeListModel::clear()
{
    setRows({});
}

void TreeListModel::setTextColour(int position, std::optional<QColor> colour)
{
    rows_[std::size_t(position)].textColour = colour;
    rowChanged(position);
}

void TreeListModel::setBackColour(int position, std::optional<QColor> colour)
{
    rows_[std::size_t(position)].backColour = colour;
    rowChanged(position);
}

void TreeListModel::setMarks(const std::vector<bool>& marked, const QColor& colour)
{
    markColour_ = colour;
    const std::vector<bool> beneath = marksBeneath(rows_, marked);
    for (std::size_t p = 0; p < rows_.size(); ++p) {
        // Marks replace every row's text colour, including one given by setTextColour. A row
        // beyond the end of `marked` counts as unmarked.
        rows_[p].textColour = p < marked.size() && marked[p] ? std::optional(colour) : std::nullopt;
        rows_[p].marksBeneath = beneath[p];
    }
    if (!visible_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::ForegroundRole});
}

void TreeListModel::setExpanded(int position, bool expanded)
{
    rows_[std::size_t(position)].expanded = expanded;
    // Rows come and go first, then the row itself is repainted for its new glyph and folded-mark
    // colour. On a hidden row only the flag changes, and no signal is sent.
    syncShown();
    rowChanged(position);
}

// Goes from the nearest group outwards. Groups inside a folded one only change their flag, so the
// rows appear when the outermost folded group opens. The row's own fold state is left alone.
int TreeListModel::reveal(int position)
{
    for (int group = parentOf(position); group >= 0; group = parentOf(group))
        if (!rows_[std::size_t(group)].expanded)
            setExpanded(group, true);
    return shownRowOf(position);
}

ToggleResult TreeListModel::toggle(int position)
{
    const bool expand = !rows_[std::size_t(position)].expanded;
    setExpanded(position, expand);
    return expand ? ToggleResult::Expanded : ToggleResult::Collapsed;
}

bool TreeListModel::hasChildRows(int position) const
{
    const auto p = std::size_t(position);
    return p + 1 < rows_.size() && rows_[p + 1].level > rows_[p].level;
}

// A deeper level is not enough: with levels 0, 1, 0, 1 the last row is not beneath the first,
// because the row at position 2 ends that group.
bool TreeListModel::isBeneath(int position, int group) const
{
    if (position <= group)
        return false;
    const int level = rows_[std::size_t(group)].level;
    for (int p = group + 1; p <= position; ++p)
        if (rows_[std::size_t(p)].level <= level)
            return false;
    return true;
}

// Takes the nearest earlier row of any smaller level, so levels may skip: with 0, 2, 1 both later
// rows have position 0 as parent.
int TreeListModel::parentOf(int position) const
{
    const int level = rows_[std::size_t(position)].level;
    for (int p = position - 1; p >= 0; --p)
        if (rows_[std::size_t(p)].level < level)
            return p;
    return -1;
}

// The binary search needs visible_ in ascending order. With {0, 1, 7}, position 7 gives row 2,
// while 4 lands on the 7 and gives -1.
int TreeListModel::shownRowOf(int position) const
{
    const auto it = std::lower_bound(visible_.begin(), visible_.end(), position);
    return it != visible_.end() && *it == position ? int(it - visible_.begin()) : -1;
}

void TreeListModel::syncShown()
{
    const std::vector<bool> next = shownRows(rows_);
    // Rows that go, from the end so that the model rows before them keep their numbers.
    for (int last = int(visible_.size()) - 1; last >= 0;) {
        if (next[std::size_t(visible_[std::size_t(last)])]) {
            --last;
            continue;
        }
        // Widens the run backwards over neighbours that also go, so one signal covers them. With
        // {0, 1, 2, 3, 7}, folding row 1 over 2 to 6 removes model rows 2 to 3 and leaves {0, 1,
        // 7}.
        int first = last;
        while (first > 0 && !next[std::size_t(visible_[std::size_t(first - 1)])])
            --first;
        beginRemoveRows({}, first, last);
        visible_.erase(visible_.begin() + first, visible_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // Rows that come, each run between two rows that stay inserted at once.
    std::size_t at = 0; // model row
    for (std::size_t p = 0; p < rows_.size();) {
        const auto stays = [&] { return at < visible_.size() && visible_[at] == int(p); };
        if (stays()) {
            ++at;
            ++p;
            continue;
        }
        // After the first pass, what is left in visible_ stays, so only gaps need filling.
        // Unfolding row 1 again, with 3 still folded over 4 to 6, collects {2, 3}, stops at 7 and
        // inserts them as model rows 2 to 3.
        std::vector<int> run;
        for (; p < rows_.size() && !stays(); ++p)
            if (next[p])
                run.push_back(int(p));
        if (run.empty())
            continue;
        beginInsertRows({}, int(at), int(at + run.size()) - 1);
        visible_.insert(visible_.begin() + std::ptrdiff_t(at), run.begin(), run.end());
        endInsertRows();
        at += run.size();
    }
}

void TreeListModel::rowChanged(int position)
{
    const int shown = shownRowOf(position);
    if (shown >= 0)
        emit dataChanged(index(shown, 0), index(shown, columnCount() - 1));
}

int TreeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(visible_.size());
}

int TreeListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(headers_.size());
}

QVariant TreeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(visible_.size()))
        return {};
    const int position = visible_[std::size_t(index.row())];
    const TreeRow& row = rows_[std::size_t(position)];
    switch (role) {
    case Qt::DisplayRole:
        return row.cells.value(index.column());
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return {};
        const TreeImages& images = treeImages();
        if (hasChildRows(position))
            return row.expanded ? images.expanded : images.collapsed;
        return row.image == RowImage::Module ? images.module : images.blank;
    }
    case Qt::ForegroundRole:
        if (row.textColour)
            return QVariant(QBrush(*row.textColour));
        // A folded group stands in for the marked rows it hides; once it is open they show the
        // colour themselves.
        return !row.expanded && row.marksBeneath ? QVariant(QBrush(markColour_)) : QVariant();
    case Qt::BackgroundRole:
        return row.backColour ? QVariant(QBrush(*row.backColour)) : QVariant();
    case LevelRole:
        return row.level;
    default:
        return {};
    }
}

QVariant TreeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headers_.value(section);
    return {};
}

} // namespace twinscope::pe
