#pragma once

#include <iosfwd>
#include <string>

namespace twinscope::cli {

// Exit statuses shared by every command, as diff(1) has them.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitError = 2;

// `info FILE [--json] [--pdb FILE.pdb]`: what the views show for one file, and where its names
// come from. Returns the exit status.
int runInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err,
            const std::string& pdb = {});

} // namespace twinscope::cli
