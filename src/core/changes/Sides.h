#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/changes/EhFrame.h"
#include "core/changes/FunctionRanges.h"
#include "core/changes/InstructionStream.h"
#include "core/changes/ReferenceSlots.h"
#include "core/changes/SectionBytes.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/PeImage.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::changes {

// Everything about one file that the comparison looks up.
struct Side {
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    explicit Side(const pe::PeImage& img);

    std::uint64_t va(std::uint32_t rva) const { return span.imageBase + rva; }
    int addressDigits() const { return image.arch == pe::Arch::Pe32Plus ? 16 : 8; }
    std::uint64_t fileOffset(const SectionBytes& s, std::uint32_t rva) const
    {
        return static_cast<std::uint64_t>(s.bytes.data() - image.file->lazyBytes().data()) + (rva - s.rva);
    }
    std::string functionName(std::uint32_t rva) const
    {
        const auto start = functions.functionOf(rva);
        if (!start)
            return {};
        const std::string name = functions.name(*start);
        return !name.empty() ? pe::shownName(name) : "function at " + pe::hexUpper(va(*start), addressDigits());
    }
    // The import a stub at `rva` jumps through: `jmp [slot]` (FF 25: RIP-relative on x64,
    // absolute on x86) whose slot is an import's. MSVC calls imports through such stubs, and
    // two builds may place them in another order.
    const std::string* stubImport(std::uint32_t rva) const;
    // The section that starts last at or below `rva` (by binary search: a file may declare tens
    // of thousands of sections), when `rva` lies within its reach: its virtual size, or
    // `extent` bytes when given. Sections that overlap (hostile files) may hide one another.
    std::optional<std::size_t> sectionAt(std::uint32_t rva, std::optional<std::uint32_t> extent = std::nullopt) const;
    // The section that starts last at or below `rva`, however far it reaches.
    std::optional<std::size_t> sectionFrom(std::uint32_t rva) const;
    const std::string* importAt(std::uint32_t rva) const
    {
        auto it = std::lower_bound(imports.begin(), imports.end(), rva, [](const auto& e, std::uint32_t r) { return e.first < r; });
        return it != imports.end() && it->first == rva ? &it->second : nullptr;
    }

    const pe::PeImage& image;
    ImageSpan span;
    std::vector<SectionBytes> sections;
    std::vector<std::size_t> sectionsByRva; // indices into sections
    std::vector<FrameEntry> frames;         // GCC's unwind entries, read once for both uses
    InstructionDecoder decoder;
    FunctionRanges functions;
    std::vector<ReferenceSlot> slots;
    std::vector<std::pair<std::uint32_t, std::string>> imports;
    pe::VirtualImage layout;
    Ranges noise;   // file offsets
    Ranges debugData; // file offsets: the debug directory and what it names
    Ranges skipped; // RVAs
};

// Runs `first` here and `second` on a thread of its own when `together`, else one after the
// other; an exception from either comes out here, once both are done.
template <class First, class Second>
void inParallel(bool together, First&& first, Second&& second)
{
    if (!together) {
        first();
        second();
        return;
    }
    std::exception_ptr failed;
    std::thread helper([&] {
        try {
            second();
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        first();
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (failed)
        std::rethrow_exception(failed);
}

// Sections this large are cut into pieces for both files at once.
inline constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// The sides of `a` and `b`, read at once when the files are large together.
std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> makeSides(const pe::PeImage& a, const pe::PeImage& b);

} // namespace twinscope::changes
