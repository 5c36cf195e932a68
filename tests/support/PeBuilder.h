#pragma once

// Writes small PE32 and PE32+ files for the tests and benchmarks: chosen header fields,
// sections, code bytes, imports (by name, by ordinal, bound) and exports. Malformed variants
// are made by patching the built bytes through the offsets that `Layout` reports.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace twinscope::fixtures {

using Bytes = std::vector<std::uint8_t>;

struct SectionSpec {
    std::string name = ".text";            // up to 8 bytes; longer names are cut
    Bytes data;                            // raw data
    std::uint32_t characteristics = 0x60000020;
    std::optional<std::uint32_t> virtualAddress{}; // default: next free, 0x1000-aligned
    std::optional<std::uint32_t> virtualSize{};    // default: data size
    std::optional<std::uint32_t> pointerToRawData{}; // default: next free, 0x200-aligned
    std::optional<std::uint32_t> sizeOfRawData{};  // default: data size rounded to 0x200
};

struct ImportFunction {
    std::string name;                     // imported by name when no ordinal is given
    std::uint16_t hint = 0;
    std::optional<std::uint32_t> ordinal{}; // imported by ordinal
};

struct ImportDll {
    std::string name;
    std::vector<ImportFunction> functions;
    bool bound = false; // TimeDateStamp set, FirstThunk holding "resolved" addresses
};

// An import section as PeBuilder writes one, for builders that place it themselves: the
// descriptors at its start, then the names, the original thunk arrays and the thunk arrays
// the loader fills (the slots calls go through).
struct ImportSection {
    Bytes data;
    std::uint32_t directorySize = 0;       // the descriptors and their terminator
    std::vector<std::uint32_t> firstThunks; // RVA of each DLL's first slot
};
ImportSection importSection(const std::vector<ImportDll>& dlls, bool pe64, std::uint32_t va,
                            bool unterminated = false);

// A COFF symbol as linkers that keep the table (mingw-w64's ld, lld) write it.
struct CoffSymbol {
    std::string name;                // names longer than 8 bytes go to the string table
    std::uint32_t value = 0;         // offset in its section
    std::int16_t section = 1;        // 1-based section number
    std::uint16_t type = 0x20;       // 0x20: a function
    std::uint8_t storageClass = 2;   // 2: external, 3: static
};

// The COFF symbol table and the string table after it, at the end of the file. With it, section
// names longer than 8 bytes are stored as "/N", N their offset in the string table, as linkers
// store them.
struct CoffTable {
    std::vector<CoffSymbol> symbols;
    std::optional<std::uint32_t> declaredCount{}; // NumberOfSymbols as written; default: the true count
    std::optional<std::uint32_t> declaredStringTableSize{}; // the table's size field; default: the true size
};

struct ExportFunction {
    std::string name;
    std::uint32_t rva = 0x1000;
    std::optional<std::uint16_t> ordinalIndex{}; // default: position in the list
};

struct ExportSpec {
    std::string dllName = "fixture.dll";
    std::uint32_t base = 1;
    std::vector<ExportFunction> functions; // name table order
};

// Where things landed in the last build.
struct Layout {
    std::uint32_t ntHeaders = 0;      // e_lfanew
    std::uint32_t optionalHeader = 0; // ntHeaders + 24
    std::uint32_t dataDirectories = 0; // file offset of the first data directory
    std::uint32_t sectionTable = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::vector<std::uint32_t> sectionHeaders; // file offset of each section header
    std::uint32_t importSectionRva = 0, importSectionOffset = 0;
    std::uint32_t exportSectionRva = 0, exportSectionOffset = 0;
    std::uint32_t exportDirectoryOffset = 0; // file offset of the export directory
    std::uint32_t symbolTable = 0, stringTable = 0; // file offsets, with a COFF table
};

class PeBuilder {
public:
    explicit PeBuilder(bool pe64 = false);

    PeBuilder& imageBase(std::uint64_t v) { imageBase_ = v; return *this; }
    PeBuilder& entryPoint(std::uint32_t rva) { entryPoint_ = rva; return *this; }
    PeBuilder& baseOfCode(std::uint32_t v) { baseOfCode_ = v; return *this; }
    PeBuilder& baseOfData(std::uint32_t v) { baseOfData_ = v; return *this; }
    PeBuilder& sizeOfCode(std::uint32_t v) { sizeOfCode_ = v; return *this; }
    PeBuilder& sizeOfImage(std::uint32_t v) { sizeOfImage_ = v; return *this; }
    PeBuilder& sizeOfHeaders(std::uint32_t v) { sizeOfHeaders_ = v; return *this; }
    // Declared size of the optional header; the section table follows it.
    PeBuilder& sizeOfOptionalHeader(std::uint16_t v) { sizeOfOptionalHeader_ = v; return *this; }
    // Bytes placed between the 64-byte DOS header and the NT headers (a DOS stub).
    PeBuilder& dosStub(Bytes stub) { stub_ = std::move(stub); return *this; }
    PeBuilder& addSection(SectionSpec s) { sections_.push_back(std::move(s)); return *this; }
    PeBuilder& imports(std::vector<ImportDll> dlls) { imports_ = std::move(dlls); return *this; }
    PeBuilder& exports(ExportSpec e) { exports_ = std::move(e); return *this; }
    // Leaves out the zero entry that ends the last DLL's thunk array and ends the file right
    // after that array, so that only the end of the file's data stops the walk.
    PeBuilder& unterminatedLastThunkArray() { unterminated_ = true; return *this; }
    PeBuilder& coffTable(CoffTable t) { coff_ = std::move(t); return *this; }

    Bytes build();
    const Layout& layout() const { return layout_; }

private:
    bool pe64_;
    std::uint64_t imageBase_;
    std::optional<std::uint32_t> entryPoint_, baseOfCode_, baseOfData_, sizeOfCode_,
        sizeOfImage_, sizeOfHeaders_;
    std::optional<std::uint16_t> sizeOfOptionalHeader_;
    Bytes stub_;
    std::vector<SectionSpec> sections_;
    std::vector<ImportDll> imports_;
    std::optional<ExportSpec> exports_;
    bool unterminated_ = false;
    std::optional<CoffTable> coff_;
    Layout layout_;
};

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint32_t get32(const Bytes& b, std::size_t at);
void put64(Bytes& b, std::size_t at, std::uint64_t v);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `bytes` to a file of that name in the folder and returns its path.
    std::string write(const std::string& name, std::span<const std::uint8_t> bytes) const;

private:
    std::string path_;
};

} // namespace twinscope::fixtures
