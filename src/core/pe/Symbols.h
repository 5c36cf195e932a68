#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twinscope::pe {

struct PeImage;
class PdbFile;

enum class SymbolKind : std::uint8_t { Function, Data };

// Where a name came from, best first: where two sources name one address, the better one's
// name is shown. An export is the name the file gives the world; a procedure in a program
// database is the source's own name; a public symbol there is the linker's decorated one.
enum class SymbolRank : std::uint8_t { Export, PdbProcedure, Coff, PdbPublic };

// A name for a place of the image, as a source gives it. The name is a view of the source's
// bytes (a file's, a database's records), which must outlive the table made from it only
// until it is made: the table keeps copies.
struct NamedPlace {
    std::uint32_t rva = 0;
    std::uint32_t size = 0; // 0: not known; the place then reaches to the next named one
    SymbolKind kind = SymbolKind::Function;
    SymbolRank rank = SymbolRank::Coff;
    std::string_view name;
};

// Every name of one file, sorted by address: one name per address, each with the extent it
// holds, so that an address inside a function reads as "name+0x1C".
class SymbolTable {
  public:
    struct Entry {
        std::uint32_t rva = 0;
        std::uint32_t end = 0; // first byte past what the name holds
        std::uint32_t nameAt = 0, nameLength = 0;
        SymbolKind kind = SymbolKind::Function;
        bool sized = false;         // its source gave its length
        std::uint32_t outer = kNoEntry; // the innermost sized entry that holds its start
    };
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

    SymbolTable() = default;
    // `sectionEnds`: [begin, end) RVAs of the image's sections, so that a name whose source
    // gives no length reaches no further than the next name or its section's end.
    SymbolTable(std::vector<NamedPlace> places,
                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::string_view name(const Entry& e) const
    {
        return std::string_view(names_).substr(e.nameAt, e.nameLength);
    }

    // The name that starts at `rva`.
    const Entry* startingAt(std::uint32_t rva) const;
    // The name whose extent holds `rva`.
    const Entry* holding(std::uint32_t rva) const;
    // "str_rep+0x1C", "str_rep" at its start; empty where no name holds `rva`. Raw bytes of
    // the file: callers show them through shownName().
    std::string placeText(std::uint32_t rva) const;

  private:
    std::vector<Entry> entries_;
    std::string names_; // every name, one after the other
};

// One source of names that was looked at, for `info` and the window's information.
struct SymbolSource {
    enum class Kind : std::uint8_t { Coff, Pdb };
    Kind kind = Kind::Coff;
    std::string path;        // of the program database
    std::uint64_t count = 0; // COFF: the symbols the header declares (auxiliary records too)
    bool used = true;        // false: refused or not found, `note` says why
    bool truncated = false;  // COFF: the table runs past the file's end
    std::string note;        // "not found", "does not match ...", "is a damaged program database"
};

// The names of one file. Looking for them costs a few reads at load; reading them waits for
// the first question, so that a file with a hundred thousand symbols loads as fast as one
// without. Safe to ask from several threads at once.
class Symbols {
  public:
    Symbols() = default;
    Symbols(std::vector<SymbolSource> sources, std::shared_ptr<const PdbFile> pdb);
    ~Symbols();

    // The table, read on the first call.
    const SymbolTable& table(const PeImage& image) const;
    // The sources looked at; telling them reads no name.
    const std::vector<SymbolSource>& sources() const { return sources_; }
    bool hasProgramDatabase() const { return pdb_ != nullptr; }

  private:
    std::vector<SymbolSource> sources_;
    std::shared_ptr<const PdbFile> pdb_;
    mutable std::once_flag read_;
    mutable SymbolTable table_;
};

// The names of `image`: its symbols' table, or an empty one.
const SymbolTable& symbolsOf(const PeImage& image);

// "function str_rep+0x1C", "data names+0x08": what the names say of an RVA; empty where none
// holds it. Shown text (shownName applied).
std::string symbolPlace(const PeImage& image, std::uint32_t rva);
std::string symbolPlace(const SymbolTable& table, std::uint32_t rva);

// "fn31", "names+0x8": the name beside an instruction that goes to or reads `rva`, shown
// text; empty where the file names nothing there.
std::string targetName(const PeImage& image, std::uint64_t rva);

} // namespace twinscope::pe
