#pragma once

#include <array>
#include <vector>

#include <QColor>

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
// hold a file, the rows that differ from the other file are drawn in the mark colour.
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
};

} // namespace twinscope::pe
