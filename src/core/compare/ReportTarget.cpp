#include "core/compare/ReportTarget.h"

#include <filesystem>
#include <system_error>

#include "core/pe/SystemFiles.h"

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
    fs::path at = sys::pathOf(name);
    // Link by link, so that a link to a file not made yet (a dangling one) leads to where
    // that file is to be, as writing through the link would.
    for (int hops = 0;; ++hops) {
        if (!sys::isLink(sys::utf8Of(at)))
            break;
        if (hops == kMaxLinks) {
            out.refusal = TargetRefusal::LinkLoop;
            return out;
        }
        const auto next = sys::linkTarget(sys::utf8Of(at));
        if (!next) {
            out.refusal = TargetRefusal::LinkLoop;
            return out;
        }
        const fs::path to = sys::pathOf(*next);
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    // The path is kept as composed: taking "dir/.." out of it would be wrong where dir is a
    // link, and the system resolves it right.
    out.path = sys::utf8Of(at);

    if (const auto st = sys::statusOf(out.path)) {
        if (st->kind == sys::FileKind::Directory) {
            out.refusal = TargetRefusal::IsDirectory;
            return out;
        }
        // A device, pipe or socket is never replaced by a file nor removed.
        if (st->kind != sys::FileKind::Regular) {
            out.refusal = TargetRefusal::NotRegular;
            return out;
        }
        const pe::FileIdentity target = st->identity;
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
