#pragma once

#include <string>
#include <vector>

#include "core/pe/FileBytes.h"

namespace twinscope::compare {

// Why a report is not written to the name the user gave.
enum class TargetRefusal {
    None,
    IsInput,     // the name is (a link to, or another name of) one of the compared files
    IsDirectory, // a folder is never replaced nor removed
    NotRegular,  // nor is a device, a pipe or a socket
    LinkLoop,    // a link that never ends in a file
};

// Where a report goes. A link is followed once, here, to the file it ends in, and that file is
// what is written, replaced or removed, whatever the outcome: a link never stays in front of
// an out-of-date report, and the link itself is left alone.
struct ReportTarget {
    std::string path; // the file to write (the name given, or where its links lead)
    TargetRefusal refusal = TargetRefusal::None;
};

ReportTarget resolveReportTarget(const std::string& name,
                                 const std::vector<pe::FileIdentity>& inputs);

// The refusal in words, for a message after the target's name.
const char* refusalText(TargetRefusal refusal);

} // namespace twinscope::compare
