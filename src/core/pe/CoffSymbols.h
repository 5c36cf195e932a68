#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pe/Symbols.h"

namespace twinscope::pe {

struct PeImage;

// Named caps on the COFF symbol table: its count is the file's word, checked against the file
// first; a name runs to its zero byte, the string table's end or this length.
constexpr std::uint64_t kMaxCoffSymbols = std::uint64_t{1} << 22;
constexpr std::size_t kMaxSymbolNameLength = 4096;

struct CoffSymbolsRead {
    std::vector<NamedPlace> places; // names are views of the image's bytes
    std::uint64_t declared = 0;     // NumberOfSymbols as the header says
    bool truncated = false;         // the table or a name ran past the file's end or a cap
};

// Whether the header points at a symbol table that starts inside the file.
bool hasCoffSymbols(const PeImage& image);
// The table as the header declares it, without reading it: the symbol count, and whether the
// table runs past the file's end.
SymbolSource coffSource(const PeImage& image);

// The function and data symbols of the table that mingw-w64's ld, lld and Go's linker keep
// in images they did not strip: external and static ones, each at its section's RVA plus its
// value. Section symbols, file names, labels and symbols of no section are left out.
CoffSymbolsRead readCoffSymbols(const PeImage& image);

} // namespace twinscope::pe
