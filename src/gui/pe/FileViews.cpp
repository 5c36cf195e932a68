#include "gui/pe/FileViews.h"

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

FileViews::FileViews(const std::array<Lists, 2>& lists, const QColor& markColour)
    : lists_(lists), markColour_(markColour)
{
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
