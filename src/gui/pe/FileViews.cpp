/*
 * Fills the header, import and export lists of two files and keeps both sides in step. show turns
 * an image into core rows, keeps the header and import rows in shown_ and hands matching tree rows
 * to the models; export rows are read back from their own model. Marks are not worked out on
 * loading or clearing, so markDifferences has to be called after either. Separately, a change of
 * current row reaches follow, which makes the counterpart current in the other slot.
 */
#include "gui/pe/FileViews.h"

#include <QItemSelectionModel>

#include "core/pe/ExportListing.h"
#include "core/pe/NameText.h"
#include "core/pe/RowMarks.h"
#include "core/pe/VirtualImage.h"
#include "gui/pe/ExportListModel.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/shared/Colour.h"
#include "gui/shared/ReportList.h"

namespace twinscope::pe {

namespace {

QString cell(const std::string& ascii)
{
    return QString::fromLatin1(ascii);
}
QString nameCell(const std::string& name)
{
    return QString::fromStdString(shownName(name));
}

// Makes one tree row per field, in the same order, so that a position in the tree model is also an
// index into the Shown vector; follow relies on this for headers and imports alike.
std::vector<TreeRow> headerTreeRows(const std::vector<HeaderFieldRow>& fields)
{
    std::vector<TreeRow> rows;
    rows.reserve(fields.size());
    for (const HeaderFieldRow& f : fields) {
        TreeRow r;
        r.cells = f.group ? QStringList{cell(f.name)}
                          : QStringList{cell(f.name), cell(f.offset), cell(f.dump), cell(f.data)};
        r.level = f.level;
        r.expanded = f.expanded;
        // Only a level 0 group gets the module picture, and the model draws it only while the
        // group has no child rows; otherwise the fold glyph takes its place.
        r.image = f.group && f.level == 0 ? RowImage::Module : RowImage::Blank;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<TreeRow> importTreeRows(const std::vector<ImportRow>& imports)
{
    std::vector<TreeRow> rows;
    rows.reserve(imports.size());
    for (const ImportRow& i : imports) {
        TreeRow r;
        r.cells = QStringList{nameCell(i.name), cell(i.thunk)};
        r.level = i.level;
        r.expanded = i.expanded;
        if (i.level == 0)
            r.image = RowImage::Module;
        if (i.greyBackground)
            r.backColour = app::toQColor(kPe32PlusDllRowColour);
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace

// The lists need their models beforehand, because setting a model gives a Qt view a new selection
// model. The connections end with the list but hold `this`, so the object must stay at one address
// while the lists can still signal.
FileViews::FileViews(const std::array<Lists, 2>& lists, const QColor& markColour)
    : lists_(lists), markColour_(markColour)
{
    for (int slot = 0; slot < 2; ++slot) {
        const Lists& l = lists_[std::size_t(slot)];
        const std::pair<QAbstractItemView*, View> views[] = {
            {l.header, View::Header}, {l.imports, View::Imports}, {l.exports, View::Exports}};
        for (const auto& [list, view] : views)
            QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, list,
                             [this, slot, view = view](const QModelIndex& current) { follow(slot, view, current); });
    }
}

void FileViews::follow(int slot, View view, const QModelIndex& current)
{
    // Choosing the counterpart makes the other list emit currentChanged at once, which comes back
    // here with the slots swapped; following_ stops that echo from moving the first list's
    // selection.
    if (following_ || !current.isValid() || !shown_[0].loaded || !shown_[1].loaded)
        return;
    const int other = 1 - slot;
    const Lists& mine = lists_[std::size_t(slot)];
    const Lists& theirs = lists_[std::size_t(other)];
    std::optional<std::size_t> counterpart;
    QAbstractItemView* target = nullptr;
    TreeListModel* tree = nullptr;
    switch (view) {
    case View::Header:
        // current.row() counts shown rows only, so positionOf turns it into an index into the full
        // rows. Export rows do not fold, and their row number is used as it is.
        counterpart = headerFieldCounterpart(shown_[std::size_t(slot)].header,
                                             std::size_t(mine.header->treeRows().positionOf(current.row())),
                                             shown_[std::size_t(other)].header);
        target = theirs.header;
        tree = &theirs.header->treeRows();
        break;
    case View::Imports:
        counterpart = importCounterpart(shown_[std::size_t(slot)].imports,
                                        std::size_t(mine.imports->treeRows().positionOf(current.row())),
                                        shown_[std::size_t(other)].imports);
        target = theirs.imports;
        tree = &theirs.imports->treeRows();
        break;
    case View::Exports:
        counterpart = exportCounterpart(exports(slot).rows(), std::size_t(current.row()), exports(other).rows());
        target = theirs.exports;
        break;
    }
    following_ = true;
    if (!counterpart) {
        target->selectionModel()->clear(); // nothing there stands for it
    } else {
        // reveal comes before the index is made, because unfolding inserts model rows: a
        // counterpart at position 3 beneath a folded group at 1 has no row number until that group
        // is open.
        const int row = tree ? tree->reveal(int(*counterpart)) : int(*counterpart);
        const QModelIndex index = target->model()->index(row, 0);
        target->setCurrentIndex(index);
        target->scrollTo(index);
    }
    following_ = false;
}

ExportListModel& FileViews::exports(int slot) const
{
    return *static_cast<ExportListModel*>(lists_[std::size_t(slot)].exports->model());
}

void FileViews::show(int slot, const PeImage& image)
{
    if (!enabled_)
        return;
    Shown& shown = shown_[std::size_t(slot)];
    const Lists& lists = lists_[std::size_t(slot)];
    // One layout of the image serves both directory walks.
    const VirtualImage layout(image);
    shown.header = headerFieldRows(image);
    shown.imports = listImports(image, layout).rows;
    shown.loaded = true;
    lists.header->treeRows().setRows(headerTreeRows(shown.header));
    lists.imports->treeRows().setRows(importTreeRows(shown.imports));
    lists.header->fitColumnsToRows();
    lists.imports->fitColumnsToRows();
    exports(slot).setRows(listExports(image, layout).rows);
    // An empty list says why, rather than look as if nothing was loaded.
    lists.imports->setEmptyHint(QStringLiteral("No imports"));
    lists.exports->setEmptyHint(QStringLiteral("No named exports"));
}

// Works while disabled too, unlike show. The loaded flag goes first, so follow ignores whatever
// the lists report while they empty.
void FileViews::clear(int slot)
{
    shown_[std::size_t(slot)] = {};
    const Lists& lists = lists_[std::size_t(slot)];
    lists.header->treeRows().clear();
    lists.imports->treeRows().clear();
    exports(slot).clear();
    lists.imports->setEmptyHint({});
    lists.exports->setEmptyHint({});
}

void FileViews::markDifferences()
{
    if (!enabled_)
        return;
    // These stay empty unless both slots are loaded. The tree model takes positions past the end
    // of the marks as unmarked, so empty marks erase the old ones.
    RowMarks header, imports, exported;
    if (shown_[0].loaded && shown_[1].loaded) {
        header = headerFieldDifferences(shown_[0].header, shown_[1].header);
        imports = importDifferences(shown_[0].imports, shown_[1].imports);
        exported = exportDifferences(exports(0).rows(), exports(1).rows());
    }
    for (int slot = 0; slot < 2; ++slot) {
        const auto pick = [slot](const RowMarks& m) -> const std::vector<bool>& {
            return slot == 0 ? m.first : m.second;
        };
        const Lists& lists = lists_[std::size_t(slot)];
        lists.header->treeRows().setMarks(pick(header), markColour_);
        lists.imports->treeRows().setMarks(pick(imports), markColour_);
        exports(slot).setMarks(pick(exported), markColour_);
    }
}

} // namespace twinscope::pe
