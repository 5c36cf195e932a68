#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "core/pe/PeImage.h"

namespace twinscope::cli {

// "twinscope-cli: PATH: TEXT" on one line, as command-line tools name what they fail on; the
// path shown as the user can read it. Without a path: "twinscope-cli: TEXT".
void printError(std::ostream& err, std::string_view path, std::string_view text);
void printError(std::ostream& err, std::string_view text);

// Why a file could not be loaded, in words that follow its path ("does not exist", "is a
// directory", "No valid PE File", ...).
std::string loadFailureText(const std::string& path, pe::LoadError error);

// The file loaded, or nothing after its error was printed. With `pdb`, the names of that
// program database instead of the one found beside the file; one that cannot be read or does
// not match the file is an error.
std::shared_ptr<const pe::PeImage> loadOrReport(const std::string& path, std::ostream& err,
                                                const std::string& pdb = {});

// "--pdb FIRST.pdb[,SECOND.pdb]": the database for each file, empty where none is given
// (",SECOND.pdb" gives the second file's alone).
struct ProgramDatabases {
    std::string first, second;
};
ProgramDatabases splitProgramDatabases(const std::string& option);

} // namespace twinscope::cli
