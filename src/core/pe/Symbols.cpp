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
    std::vector<std::uint32_t> chosen; // one per address: the best, sorted first
    chosen.reserve(keys.size());
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (k == 0 || keys[k] >> 32 != keys[k - 1] >> 32) {
            chosen.push_back(
                static_cast<std::uint32_t>(keys[k] & ((std::uint64_t{1} << kIndexBits) - 1)));
            bytes += places[chosen.back()].name.size();
        }
    keys = {};
    entries_.reserve(chosen.size());
    names_.reserve(bytes);
    // The sections sorted by start, for the end of each name that has no length of its own.
    auto spans = sections;
    std::sort(spans.begin(), spans.end());
    auto span = spans.begin();
    std::uint64_t enclosing = 0; // the end of the last sized name, which may hold labels
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        const NamedPlace& p = places[chosen[j]];
        while (span != spans.end() && span->second <= p.rva)
            ++span;
        std::uint64_t end = 0;
        if (p.size != 0) {
            end = std::uint64_t{p.rva} + p.size;
            enclosing = end;
        } else {
            // To its section's end or the next address named, whatever its source; a label
            // inside a procedure ends with it.
            end = span != spans.end() && span->first <= p.rva ? span->second
                                                              : std::uint64_t{p.rva} + 1;
            if (j + 1 < chosen.size())
                end = std::min<std::uint64_t>(end, places[chosen[j + 1]].rva);
            if (p.rva < enclosing)
                end = std::min(end, enclosing);
        }
        Entry e;
        e.rva = p.rva;
        e.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
        e.nameAt = static_cast<std::uint32_t>(names_.size());
        e.nameLength = static_cast<std::uint32_t>(p.name.size());
        e.kind = p.kind;
        e.sized = p.size != 0;
        names_ += p.name;
        entries_.push_back(e);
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
    // A sized name may hold names inside it (a function's labels in a database): look back a
    // little for one whose extent still reaches here.
    for (int back = 0; it != entries_.begin() && back < 4; ++back) {
        --it;
        if (rva < it->end)
            return &*it;
        if (!it->sized)
            break;
    }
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
