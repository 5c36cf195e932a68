#include "core/pe/Symbols.h"

#include <algorithm>

#include "core/pe/CoffSymbols.h"
#include "core/pe/ExportListing.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/PdbFile.h"
#include "core/pe/PeImage.h"

namespace twinscope::pe {

namespace {

constexpr unsigned kExportDirectory = 0;

} // namespace

SymbolTable::SymbolTable(std::vector<NamedPlace> places,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections)
{
    // Sorted by one word each, a hundred thousand names a few times faster than by their
    // fields: the address, then which is better (a function first, then the better source),
    // then the order they came in.
    constexpr std::size_t kIndexBits = 28;
    if (places.size() >= (std::size_t{1} << kIndexBits))
        places.resize((std::size_t{1} << kIndexBits) - 1);
    std::vector<std::uint64_t> keys(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        const NamedPlace& p = places[i];
        const std::uint64_t order =
            (p.kind == SymbolKind::Function ? 0u : 4u) + static_cast<unsigned>(p.rank);
        keys[i] = std::uint64_t{p.rva} << 32 | order << kIndexBits | i;
    }
    std::sort(keys.begin(), keys.end());
    // One per address: the best name, sorted first, with the length the best source that
    // gives one gives (an export of a function whose procedure the database sizes).
    constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chosen; // place, size
    chosen.reserve(keys.size());
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < keys.size();) {
        const auto best = static_cast<std::uint32_t>(keys[k] & kIndexMask);
        std::uint32_t size = 0;
        std::size_t next = k;
        for (; next < keys.size() && keys[next] >> 32 == keys[k] >> 32; ++next) {
            const NamedPlace& q = places[keys[next] & kIndexMask];
            if (size == 0 && q.kind == places[best].kind)
                size = q.size;
        }
        chosen.emplace_back(best, size);
        bytes += places[best].name.size();
        k = next;
    }
    keys = {};
    entries_.reserve(chosen.size());
    names_.reserve(bytes);
    // The sections sorted by start, for the end of each name that has no length of its own.
    auto spans = sections;
    std::sort(spans.begin(), spans.end());
    auto span = spans.begin();
    // The sized names that hold the address reached, innermost last: a procedure may hold
    // labels and blocks of its own.
    std::vector<std::uint32_t> open;
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        const NamedPlace& p = places[chosen[j].first];
        const std::uint32_t size = chosen[j].second;
        while (span != spans.end() && span->second <= p.rva)
            ++span;
        while (!open.empty() && entries_[open.back()].end <= p.rva)
            open.pop_back();
        std::uint64_t end = 0;
        if (size != 0) {
            end = std::uint64_t{p.rva} + size;
        } else {
            // To its section's end or the next address named, whatever its source; a label
            // inside a procedure ends with it.
            end = span != spans.end() && span->first <= p.rva ? span->second
                                                              : std::uint64_t{p.rva} + 1;
            if (j + 1 < chosen.size())
                end = std::min<std::uint64_t>(end, places[chosen[j + 1].first].rva);
            if (!open.empty())
                end = std::min<std::uint64_t>(end, entries_[open.back()].end);
        }
        Entry e;
        e.rva = p.rva;
        e.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
        e.nameAt = static_cast<std::uint32_t>(names_.size());
        e.nameLength = static_cast<std::uint32_t>(p.name.size());
        e.kind = p.kind;
        e.sized = size != 0;
        e.outer = open.empty() ? kNoEntry : open.back();
        names_ += p.name;
        entries_.push_back(e);
        if (e.sized)
            open.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
    }
}

const SymbolTable::Entry* SymbolTable::startingAt(std::uint32_t rva) const
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), rva,
                               [](const Entry& e, std::uint32_t r) { return e.rva < r; });
    return it != entries_.end() && it->rva == rva ? &*it : nullptr;
}

const SymbolTable::Entry* SymbolTable::holding(std::uint32_t rva) const
{
    auto it = std::upper_bound(entries_.begin(), entries_.end(), rva,
                               [](std::uint32_t r, const Entry& e) { return r < e.rva; });
    if (it == entries_.begin())
        return nullptr;
    // The last name at or below `rva`, else the sized names that hold it, innermost first:
    // each is at a lower index than the one it holds, so the walk ends.
    for (std::uint32_t i = static_cast<std::uint32_t>(std::prev(it) - entries_.begin());
         i != kNoEntry; i = entries_[i].outer)
        if (rva < entries_[i].end)
            return &entries_[i];
    return nullptr;
}

std::string SymbolTable::placeText(std::uint32_t rva) const
{
    const Entry* e = holding(rva);
    if (!e)
        return {};
    std::string text(name(*e));
    if (rva != e->rva)
        text += "+0x" + hexUpper(rva - e->rva, 1);
    return text;
}

Symbols::Symbols(std::vector<SymbolSource> sources, std::shared_ptr<const PdbFile> pdb)
    : sources_(std::move(sources)), pdb_(std::move(pdb))
{
}

Symbols::~Symbols() = default;

const SymbolTable& Symbols::table(const PeImage& image) const
{
    std::call_once(read_, [&] {
        std::vector<NamedPlace> places;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sections;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> code;
        for (const SectionEntry& e : image.sections.entries()) {
            const std::uint64_t size = std::max(e.virtualSize, e.sizeOfRawData);
            sections.emplace_back(e.virtualAddress,
                                  static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      e.virtualAddress + size, 0xFFFFFFFFu)));
            if (e.code)
                code.push_back(sections.back());
        }
        std::sort(code.begin(), code.end());
        const auto inCode = [&](std::uint32_t rva) {
            auto it = std::upper_bound(code.begin(), code.end(), rva,
                                       [](std::uint32_t r, const auto& c) { return r < c.first; });
            return it != code.begin() && rva < std::prev(it)->second;
        };
        const std::uint64_t exportsBegin = image.directoryRva(kExportDirectory);
        const std::uint64_t exportsEnd = exportsBegin + image.directorySize(kExportDirectory);
        const ExportListing exports = listExports(image); // the names are views of these
        std::vector<PdbSymbol> database;
        for (const ExportRow& e : exports.rows) {
            if (e.functionRva >= exportsBegin && e.functionRva < exportsEnd)
                continue; // a forwarder's text
            places.push_back({e.functionRva, 0,
                              inCode(e.functionRva) ? SymbolKind::Function : SymbolKind::Data,
                              SymbolRank::Export, e.name});
        }
        for (const SymbolSource& source : sources_) {
            if (!source.used)
                continue;
            if (source.kind == SymbolSource::Kind::Coff) {
                CoffSymbolsRead read = readCoffSymbols(image);
                places.insert(places.end(), read.places.begin(), read.places.end());
            } else if (pdb_) {
                database = pdb_->symbols();
                places.reserve(places.size() + database.size());
                for (const PdbSymbol& s : database) {
                    if (s.segment == 0 || s.segment > image.sections.count())
                        continue;
                    const std::uint64_t rva =
                        std::uint64_t{image.sections[s.segment - 1u].virtualAddress} + s.offset;
                    if (rva > 0xFFFFFFFFu)
                        continue;
                    places.push_back(
                        {static_cast<std::uint32_t>(rva), s.length,
                         s.function ? SymbolKind::Function : SymbolKind::Data,
                         s.fromPublics ? SymbolRank::PdbPublic : SymbolRank::PdbProcedure, s.name});
                }
            }
        }
        table_ = SymbolTable(std::move(places), sections);
    });
    return table_;
}

const SymbolTable& symbolsOf(const PeImage& image)
{
    static const SymbolTable none;
    return image.symbols ? image.symbols->table(image) : none;
}

std::string symbolPlace(const PeImage& image, std::uint32_t rva)
{
    return symbolPlace(symbolsOf(image), rva);
}

std::string symbolPlace(const SymbolTable& table, std::uint32_t rva)
{
    const SymbolTable::Entry* e = table.holding(rva);
    if (!e)
        return {};
    std::string text = e->kind == SymbolKind::Function ? "function " : "data ";
    text += shownName(table.name(*e));
    if (rva != e->rva)
        text += "+0x" + hexUpper(rva - e->rva, 1);
    return text;
}

std::string targetName(const PeImage& image, std::uint64_t rva)
{
    if (rva > 0xFFFFFFFFu)
        return {};
    const SymbolTable& table = symbolsOf(image);
    return table.empty() ? std::string()
                         : shownName(table.placeText(static_cast<std::uint32_t>(rva)));
}

} // namespace twinscope::pe
