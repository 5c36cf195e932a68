#include "core/changes/SideBySide.h"

#include <algorithm>

namespace twinscope::changes {

namespace {

// An instruction with the name of what it goes to or reads beside it.
std::string named(const std::string& text, const std::string& name)
{
    return name.empty() ? text : text + " ; " + name;
}

} // namespace

std::vector<SideRow> sideBySide(const Hunk& hunk)
{
    std::vector<SideRow> rows;
    const auto& lines = hunk.lines;
    for (std::size_t i = 0; i < lines.size();) {
        const ChangeLine& l = lines[i];
        if (l.kind == LineKind::Same || l.kind == LineKind::Moved) {
            const bool moved = l.kind == LineKind::Moved;
            rows.push_back({moved ? RowMark::Moved : RowMark::Same, l.addressA, l.addressB, named(l.text, l.name),
                            l.textB.empty() ? named(l.text, l.name) : named(l.textB, l.nameB)});
            ++i;
            continue;
        }
        // A run of changes: the lines changed in place face each other; the others are paired
        // in order, the rest facing blank rows.
        std::vector<const ChangeLine*> deleted, inserted;
        auto flush = [&] {
            for (std::size_t k = 0; k < std::max(deleted.size(), inserted.size()); ++k) {
                SideRow row;
                if (k < deleted.size()) {
                    row.addressA = deleted[k]->addressA;
                    row.textA = named(deleted[k]->text, deleted[k]->name);
                }
                if (k < inserted.size()) {
                    row.addressB = inserted[k]->addressB;
                    row.textB = named(inserted[k]->text, inserted[k]->name);
                }
                row.mark = k < deleted.size() && k < inserted.size() ? RowMark::Changed
                           : k < deleted.size()                        ? RowMark::Deleted
                                                                       : RowMark::Inserted;
                rows.push_back(std::move(row));
            }
            deleted.clear();
            inserted.clear();
        };
        for (; i < lines.size() && (lines[i].kind == LineKind::Deleted || lines[i].kind == LineKind::Inserted); ++i) {
            if (lines[i].paired && i + 1 < lines.size() && lines[i + 1].kind == LineKind::Inserted) {
                flush();
                rows.push_back({RowMark::Changed, lines[i].addressA, lines[i + 1].addressB,
                                named(lines[i].text, lines[i].name), named(lines[i + 1].text, lines[i + 1].name)});
                ++i;
                continue;
            }
            (lines[i].kind == LineKind::Deleted ? deleted : inserted).push_back(&lines[i]);
        }
        flush();
    }
    return rows;
}

} // namespace twinscope::changes
