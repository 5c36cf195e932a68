#include "core/changes/FunctionRanges.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/changes/ChangeLimits.h"
#include "core/pe/Symbols.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::changes {

namespace {

void sortUnique(std::vector<std::uint32_t>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

} // namespace

namespace {

// The RVAs of the code's bytes.
RangeSet codeSpans(const std::vector<SectionBytes>& sections)
{
    // The ends are summed in 64 bits, since a section near the top of the address space would wrap
    // in 32.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
    for (const SectionBytes& s : sections)
        if (s.code && !s.bytes.empty())
            all.emplace_back(s.rva, std::uint64_t{s.rva} + s.bytes.size());
    return RangeSet(std::move(all));
}

} // namespace

// Duplicates are dropped only when the list reaches twice the limit, so one sort serves many
// appends. If too many distinct starts remain, the lowest addresses stay.
void FunctionRanges::addStart(std::uint32_t rva)
{
    if (pending_.size() >= 2 * kMaxFunctionStarts) {
        sortUnique(pending_); // most calls go to functions already known
        if (pending_.size() > kMaxFunctionStarts) {
            pending_.resize(kMaxFunctionStarts);
            truncated_ = true;
        }
        if (truncated_)
            return; // the list is full: a start found later is not kept
    }
    pending_.push_back(rva);
}

FunctionRanges::FunctionRanges(const pe::PeImage& image, const std::vector<SectionBytes>& sections,
                               const std::vector<FrameEntry>& frames)
{
    const pe::VirtualImage layout(image);
    code_ = codeSpans(sections);
    const RangeSet& code = code_;
    std::vector<std::uint32_t> ends;
    if (code.holds(image.addressOfEntryPoint))
        addStart(image.addressOfEntryPoint);
    // Every function the file names (exports, COFF symbols, a program database's procedures,
    // which also give their lengths) starts one.
    const pe::SymbolTable& symbols = pe::symbolsOf(image);
    std::unordered_map<std::string_view, std::uint32_t> uses;
    for (const pe::SymbolTable::Entry& e : symbols.entries()) {
        if (e.kind != pe::SymbolKind::Function || !code.holds(e.rva))
            continue;
        addStart(e.rva);
        if (e.sized && ends.size() < kMaxFunctionStarts) {
            ends.push_back(e.end);
            ranges_.emplace_back(e.rva, e.end);
        }
        names_.emplace_back(e.rva, std::string(symbols.name(e)));
        ++uses[symbols.name(e)];
    }
    for (auto& [rva, name] : names_)
        if (uses[name] > 1)
            ambiguous_.push_back(rva); // two functions of one name (statics of two modules)
    // The exception directory of x64 code: BeginAddress, EndAddress, UnwindInfo per function.
    if (image.arch == pe::Arch::Pe32Plus) {
        const std::uint64_t rva = image.directoryRva(3);
        const std::uint64_t count = std::min<std::uint64_t>(image.directorySize(3) / 12, kMaxFunctionStarts);
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto at = layout.fileOffsetOf(rva + 12 * i, 12);
            if (!at)
                break;
            const auto in = image.reader();
            const std::uint32_t begin = in.u32(*at).value_or(0), end = in.u32(*at + 4).value_or(0);
            if (begin >= end || !code.holds(begin))
                continue;
            addStart(begin);
            if (ends.size() < kMaxFunctionStarts) {
                ends.push_back(end);
                ranges_.emplace_back(begin, end);
            }
        }
    }

    // GCC's unwind entries give x86 code the same: each function's start and length.
    for (const FrameEntry& e : frames) {
        if (!code.holds(e.pcBegin))
            continue;
        addStart(e.pcBegin);
        if (e.pcRange != 0 && ends.size() < kMaxFunctionStarts) {
            ends.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{e.pcBegin} + e.pcRange, 0xFFFFFFFFu)));
            ranges_.emplace_back(e.pcBegin, ends.back());
        }
    }
    std::sort(ranges_.begin(), ranges_.end());

    sortUnique(pending_);
    boundaries_ = pending_;
    boundaries_.insert(boundaries_.end(), ends.begin(), ends.end());
    sortUnique(boundaries_);
}

void FunctionRanges::addCallTargets(const std::vector<std::uint32_t>& targets)
{
    for (std::uint32_t t : targets)
        if (code_.holds(t))
            addStart(t);
}

void FunctionRanges::addReferencedStarts(const std::vector<std::uint32_t>& targets)
{
    for (std::uint32_t t : targets) {
        // The last range that begins before `t`; ranges of a hostile file may nest or overlap,
        // which leaves a label inside an outer one taken for a start, no worse than without.
        auto it = std::lower_bound(ranges_.begin(), ranges_.end(), t, [](const auto& r, std::uint32_t v) { return r.first < v; });
        if (it != ranges_.begin() && t < std::prev(it)->second)
            continue;
        if (code_.holds(t))
            addStart(t);
    }
}

// Runs once, after the last addCallTargets: it empties pending_, so a second call would leave no
// starts.
void FunctionRanges::finish()
{
    starts_ = std::move(pending_);
    sortUnique(starts_);
    if (starts_.size() > kMaxFunctionStarts) {
        starts_.resize(kMaxFunctionStarts);
        truncated_ = true;
    }
    pending_.clear();
}

std::optional<std::uint32_t> FunctionRanges::functionOf(std::uint32_t rva) const
{
    // The first start above rva is found and the one before it is the answer: with starts 0x1000
    // and 0x1040, both 0x1040 and 0x1050 give 0x1040, and 0xFFF gives nothing. Ends are not
    // consulted, so padding counts to the function before it.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), rva);
    if (it == starts_.begin())
        return std::nullopt;
    return *std::prev(it);
}

bool FunctionRanges::isStart(std::uint32_t rva) const
{
    return std::binary_search(starts_.begin(), starts_.end(), rva);
}

bool FunctionRanges::inCode(std::uint32_t rva) const
{
    return code_.holds(rva);
}

std::string FunctionRanges::name(std::uint32_t rva) const
{
    auto it = std::lower_bound(names_.begin(), names_.end(), rva, [](const auto& e, std::uint32_t r) { return e.first < r; });
    return it != names_.end() && it->first == rva ? it->second : std::string();
}

std::string FunctionRanges::uniqueName(std::uint32_t rva) const
{
    return std::binary_search(ambiguous_.begin(), ambiguous_.end(), rva) ? std::string() : name(rva);
}

} // namespace twinscope::changes
