#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

// What kind of structure a file offset belongs to.
enum class MeaningKind : std::uint8_t {
    DosHeader,
    DosStub,
    RichHeader,
    NtHeaders,        // PE signature, file header, optional header
    DataDirectory,
    SectionHeader,
    Headers,          // other bytes before the first section
    ImportDescriptor,
    ImportDllName,
    ImportThunk,
    ImportHintName,
    ExportDirectory,
    ExportAddress,
    ExportNamePointer,
    ExportOrdinal,
    ExportName,
    Relocation,
    Resource,
    Debug,
    Certificate,
    Section,          // section content no structure above claims
    Overlay,          // past the raw data of every section
    Nowhere,          // not in the file
};

// The row of a view that shows the structure: a header field, an imported DLL or function, a
// named export, by its place in headerFieldRows(), the import listing's rows or the export
// listing's rows.
enum class MeaningTab : std::uint8_t { None, Header, Import, Export };
struct MeaningLink {
    MeaningTab tab = MeaningTab::None;
    std::size_t row = 0;
    friend bool operator==(const MeaningLink&, const MeaningLink&) = default;
};

struct Meaning {
    MeaningKind kind = MeaningKind::Nowhere;
    std::string text; // "file header TimeDateStamp", "import thunk KERNEL32.dll!ExitProcess", ...
    MeaningLink link;
};

// The meaning of every byte of one file: the innermost structure that holds it, worked out
// once as sorted ranges and looked up by binary search. Every walk is bounded by what the
// file holds and by the listings' budgets, whatever the headers declare.
class OffsetMeanings {
public:
    explicit OffsetMeanings(const PeImage& image);

    Meaning at(std::uint64_t offset) const;

    std::size_t rangeCount() const { return spans_.size(); } // for tests and diagnostics

private:
    struct Span {
        std::uint64_t begin, end;
        std::uint32_t label; // into labels_; the kind may put a prefix before it
        MeaningKind kind;
    };
    friend class MeaningBuilder;

    SectionTable sections_;
    std::shared_ptr<const Symbols> symbols_; // keeps names_ alive
    const SymbolTable* names_ = nullptr;
    std::uint64_t fileSize_ = 0;
    std::uint64_t sectionTable_ = 0;  // file offset of the section headers
    std::uint64_t headersEnd_ = 0;    // first byte past the headers
    std::uint64_t overlayStart_ = 0;  // first byte past every section's raw data
    std::vector<Span> spans_;         // disjoint, sorted
    std::vector<std::string> labels_; // an import's "DLL!function" serves all its structures
    std::vector<MeaningLink> links_;  // one per label
};

} // namespace twinscope::pe
