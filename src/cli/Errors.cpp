#include "cli/Errors.h"

#include "core/pe/ProgramDatabase.h"

#include <ostream>
#include <variant>

#include "cli/TextOut.h"

namespace twinscope::cli {

void printError(std::ostream& err, std::string_view path, std::string_view text)
{
    // Without this, an empty path would print as "twinscope-cli: : TEXT".
    if (path.empty())
        return printError(err, text);
    err << "twinscope-cli: " << printablePath(path) << ": " << text << '\n';
}

void printError(std::ostream& err, std::string_view text)
{
    err << "twinscope-cli: " << text << '\n';
}

std::string loadFailureText(const std::string& path, pe::LoadError error)
{
    switch (error) {
    case pe::LoadError::CannotOpen:
    case pe::LoadError::Empty:
        // The window's message names no reason; here the file system says which.
        return pe::describeReadFailure(path);
    case pe::LoadError::NotPe:
        break;
    }
    // Placed after the switch so that NotPe, and a value no case handles, still returns a text.
    return pe::kNotPeText;
}

std::shared_ptr<const pe::PeImage> loadOrReport(const std::string& path, std::ostream& err, const std::string& pdb)
{
    auto loaded = pe::loadImage(path);
    if (auto* error = std::get_if<pe::LoadError>(&loaded)) {
        printError(err, path, loadFailureText(path, *error));
        return nullptr;
    }
    pe::PeImage& image = std::get<pe::PeImage>(loaded);
    if (!pdb.empty()) {
        if (const auto refused = pe::useProgramDatabase(image, pdb)) {
            printError(err, *refused);
            return nullptr;
        }
    }
    return std::make_shared<const pe::PeImage>(std::move(image));
}

ProgramDatabases splitProgramDatabases(const std::string& option)
{
    const auto comma = option.find(',');
    if (comma == std::string::npos)
        return {option, {}};
    return {option.substr(0, comma), option.substr(comma + 1)};
}

} // namespace twinscope::cli
