#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changes/InstructionStream.h"
#include "changes/SectionBytes.h"
#include "pe/PeImage.h"

namespace twinscope::changes {

// Where the functions of one file start, and where some end: the entry point, the exports,
// on x64 the exception directory's function table (which gives each function's exact range),
// and the targets of relative calls found by a linear sweep of the code sections that starts
// over at each of the others. Bounded by kMaxFunctionStarts.
class FunctionRanges {
public:
    FunctionRanges(const pe::PeImage& image, const std::vector<SectionBytes>& sections,
                   const InstructionDecoder& decoder);

    // Sorted, unique: every function start and every known function end. Code is cut into
    // pieces at these, and a sweep starts over at each.
    const std::vector<std::uint32_t>& boundaries() const { return boundaries_; }

    // The start of the function that holds `rva`: the last start at or below it.
    std::optional<std::uint32_t> functionOf(std::uint32_t rva) const;
    bool isStart(std::uint32_t rva) const;
    // The export name of a function starting at `rva`, empty when it has none.
    std::string exportName(std::uint32_t rva) const;

    std::size_t startCount() const { return starts_.size(); }
    bool truncated() const { return truncated_; } // more starts than kept

private:
    void addStart(std::uint32_t rva);

    std::vector<std::uint32_t> starts_;     // sorted, unique
    std::vector<std::uint32_t> boundaries_; // sorted, unique
    std::vector<std::pair<std::uint32_t, std::string>> names_; // sorted by RVA
    std::vector<std::uint32_t> pending_;
    bool truncated_ = false;
};

} // namespace twinscope::changes
