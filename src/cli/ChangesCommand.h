#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace twinscope::cli {

struct ChangesOptions {
    std::string first, second;
    bool json = false;
    std::size_t context = 3;
    bool debugInfo = false; // debug information as hunks, not one count per section
    std::string pdb;        // "--pdb FIRST.pdb[,SECOND.pdb]"
};

// `changes`: what really changed between two builds, code that only moved told apart from code
// that changed, as a unified diff of instructions and a summary. Debug information is set apart:
// one line counts its differing bytes per section. Exit status as diff(1): 0 when nothing
// changed (code that only moved, and debug information, included), 1 when something did, 2 on
// trouble.
int runChanges(const ChangesOptions& options, std::ostream& out, std::ostream& err);

} // namespace twinscope::cli
