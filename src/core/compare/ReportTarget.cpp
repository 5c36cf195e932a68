#include "core/compare/ReportTarget.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace twinscope::compare {

namespace {

// As the system itself gives up on link chains.
constexpr int kMaxLinks = 40;

} // namespace

ReportTarget resolveReportTarget(const std::string& name,
                                 const std::vector<pe::FileIdentity>& inputs)
{
    namespace fs = std::filesystem;
    ReportTarget out;
    fs::path at(name);
    // Link by link, so that a link to a file not made yet (a dangling one) leads to where
    // that file is to be, as writing through the link would.
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            break;
        if (hops == kMaxLinks) {
            out.refusal = TargetRefusal::LinkLoop;
            return out;
        }
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) {
            out.refusal = TargetRefusal::LinkLoop;
            return out;
        }
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    // The path is kept as composed: taking "dir/.." out of it would be wrong where dir is a
    // link, and the system resolves it right.
    out.path = at.string();

    struct stat st {};
    if (::stat(out.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            out.refusal = TargetRefusal::IsDirectory;
            return out;
        }
        // A device, pipe or socket is never replaced by a file nor removed.
        if (!S_ISREG(st.st_mode)) {
            out.refusal = TargetRefusal::NotRegular;
            return out;
        }
        const pe::FileIdentity target{static_cast<std::uint64_t>(st.st_dev),
                                      static_cast<std::uint64_t>(st.st_ino)};
        for (const pe::FileIdentity& input : inputs)
            if (input.known() && input == target) {
                out.refusal = TargetRefusal::IsInput;
                return out;
            }
    }
    return out;
}

const char* refusalText(TargetRefusal refusal)
{
    switch (refusal) {
    case TargetRefusal::None:
        break;
    case TargetRefusal::IsInput:
        return "is one of the two files being compared";
    case TargetRefusal::IsDirectory:
        return "is a directory";
    case TargetRefusal::NotRegular:
        return "is not a regular file";
    case TargetRefusal::LinkLoop:
        return "is a link that leads to no file";
    }
    return "";
}

} // namespace twinscope::compare
