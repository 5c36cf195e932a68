#pragma once

#include <vector>

#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "core/pe/ImportListing.h"
#include "core/pe/InfoPanel.h"
#include "core/pe/PeImage.h"
#include "core/pe/SectionRows.h"

namespace twinscope::pe {

// Everything the views show about one file, as text: the summary panel, the header fields,
// the sections, the imports and the exports.
struct FileReport {
    InfoPanel panel;
    std::vector<HeaderFieldRow> headerFields;
    std::vector<SectionRow> sections;
    ImportListing imports;
    ExportListing exports;
};

FileReport describeFile(const PeImage& image);

} // namespace twinscope::pe
