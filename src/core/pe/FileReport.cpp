/*
 * Gathers what the views show about one image, resolving its layout once so that the import and
 * export listings can share it.
 */
#include "core/pe/FileReport.h"

#include "core/pe/VirtualImage.h"

namespace twinscope::pe {

FileReport describeFile(const PeImage& image)
{
    FileReport report;
    report.panel.fill(image);
    report.headerFields = headerFieldRows(image);
    report.sections = sectionRows(image.sections);
    const VirtualImage layout(image);
    report.imports = listImports(image, layout);
    report.exports = listExports(image, layout);
    return report;
}

} // namespace twinscope::pe
