#pragma once

#include <array>
#include <vector>

#include <QColor>
#include <QModelIndex>

#include "core/pe/HeaderFields.h"
#include "core/pe/ImportListing.h"
#include "core/pe/PeImage.h"

namespace twinscope::app {
class ReportList;
}

namespace twinscope::pe {

class ExportListModel;
class HeaderTreeList;

// The header field, import and export lists of both files. Each load of a slot refills its
// three lists from core's rows in one batch; a failed load empties them. While both slots
// hold a file, the rows that differ from the other file are drawn in the mark colour, and
// the row chosen in one file's list is chosen in the other's too (its counterpart by name,
// unfolded and scrolled to), so that the two can be read side by side.
class FileViews {
  public:
    struct Lists {
        HeaderTreeList* header = nullptr;
        HeaderTreeList* imports = nullptr;
        app::ReportList* exports = nullptr; // over an ExportListModel
    };
    FileViews(const std::array<Lists, 2>& lists, const QColor& markColour);

    void show(int slot, const PeImage& image);
    void clear(int slot);
    // Works the marks out again for what the two slots now hold; none unless both hold a file.
    void markDifferences();

    // Off, loads leave the lists alone: the window as it was without them, for measuring.
    void setEnabled(bool on) { enabled_ = on; }

  private:
    enum class View { Header, Imports, Exports };
    void follow(int slot, View view, const QModelIndex& current);
    struct Shown {
        bool loaded = false;
        std::vector<HeaderFieldRow> header;
        std::vector<ImportRow> imports;
    };
    ExportListModel& exports(int slot) const;

    std::array<Lists, 2> lists_;
    std::array<Shown, 2> shown_;
    QColor markColour_;
    bool enabled_ = true;
    bool following_ = false; // a counterpart is being chosen: its own change is not followed
};

} // namespace twinscope::pe
