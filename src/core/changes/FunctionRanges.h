#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>


#include "core/changes/EhFrame.h"
#include "core/changes/RangeSet.h"
#include "core/changes/SectionBytes.h"
#include "core/pe/PeImage.h"

namespace twinscope::changes {

// Where the functions of one file start, and where some end: the entry point, the functions
// the file names (exports, symbols, a program database's procedures with their lengths) and,
// on x64, the exception directory's function table (which gives each function's exact range),
// on x86 GCC's unwind entries (the same), are known from the start; the targets of relative
// calls, the code addresses that instructions take and the pointers to code stored in the
// image are added as the code is read.
// Bounded by kMaxFunctionStarts.
class FunctionRanges {
public:
    FunctionRanges(const pe::PeImage& image, const std::vector<SectionBytes>& sections,
                   const std::vector<FrameEntry>& frames);
    FunctionRanges(const FunctionRanges&) = delete;
    FunctionRanges& operator=(const FunctionRanges&) = delete;

    // Sorted, unique: the starts and ends known before the code is read. A reading of the
    // code starts over at each.
    const std::vector<std::uint32_t>& boundaries() const { return boundaries_; }

    // Starts found as the code is read (call targets, addresses taken, pointers to code): those
    // in code are kept; the look-ups below count them once finish() is called.
    void addCallTargets(const std::vector<std::uint32_t>& targets);
    // The same for addresses found stored or taken, but for those inside a function whose range
    // the file gives (the exception table, unwind entries): the labels a switch jumps to.
    void addReferencedStarts(const std::vector<std::uint32_t>& targets);
    void finish();

    // The start of the function that holds `rva`: the last start at or below it.
    std::optional<std::uint32_t> functionOf(std::uint32_t rva) const;
    bool isStart(std::uint32_t rva) const;
    bool inCode(std::uint32_t rva) const; // inside a code section
    // The name of a function starting at `rva` (its export's, its symbol's), empty when the
    // file names none.
    std::string name(std::uint32_t rva) const;
    // The same where no other function of the file bears that name, else empty.
    std::string uniqueName(std::uint32_t rva) const;

    std::size_t startCount() const { return starts_.size(); }
    bool truncated() const { return truncated_; } // more starts than kept

private:
    void addStart(std::uint32_t rva);

    std::vector<std::uint32_t> starts_;     // sorted, unique
    std::vector<std::uint32_t> boundaries_; // sorted, unique
    std::vector<std::pair<std::uint32_t, std::string>> names_; // sorted by RVA
    std::vector<std::uint32_t> ambiguous_; // sorted: starts whose name another function shares
    std::vector<std::uint32_t> pending_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_; // [begin, end) the file gives, sorted
    RangeSet code_; // RVAs of the code
    bool truncated_ = false;
};

} // namespace twinscope::changes
