#include "cli/Errors.h"

#include <ostream>

#include "cli/TextOut.h"

namespace twinscope::cli {

void printError(std::ostream& err, std::string_view path, std::string_view text)
{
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
    return pe::kNotPeText;
}

} // namespace twinscope::cli
