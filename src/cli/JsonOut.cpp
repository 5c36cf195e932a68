/*
 * Builds the parts that JSON documents have in common and turns a finished document into text. A
 * command starts from jsonDocument, adds its own keys in the order they should print, and hands
 * the result to jsonText.
 */
#include "cli/JsonOut.h"

#include "core/compare/CompareSession.h"
#include "core/compare/FileVerdicts.h"
#include "core/compare/ReportJson.h"

namespace twinscope::cli {

Json jsonDocument(const std::string& firstPath, const std::string& secondPath)
{
    return {{"version", compare::kJsonVersion}, {"first", {{"path", firstPath}}}, {"second", {{"path", secondPath}}}};
}

Json lengthDifferenceJson(const compare::CompareSession& session, bool wholeFiles)
{
    const auto d = wholeFiles ? compare::lengthDifference(*session.image(0), *session.image(1)) : std::nullopt;
    if (!d)
        return nullptr;
    return {{"longer", d->longer == 0 ? "first" : "second"},
            {"from", d->from},
            {"count", d->count},
            {"meaning", session.meaning(d->longer, d->from).text},
            {"text", compare::lengthDifferenceText(*d)}};
}

std::string jsonText(const Json& document)
{
    // The default error handler would throw on a path with a stray byte such as 0xFF.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace twinscope::cli
