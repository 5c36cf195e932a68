#pragma once

#include <vector>

#include "pe/ExportListing.h"
#include "pe/HeaderFields.h"
#include "pe/ImportListing.h"
#include "pe/InfoPanel.h"
#include "pe/PeImage.h"
#include "pe/SectionRows.h"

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
