#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/pe/FileBytes.h"

namespace twinscope::pe {

// What ties a program database to the image it was written for: the GUID and age of the
// image's CodeView ("RSDS") record and of the database's info stream.
struct PdbIdentity {
    std::array<std::uint8_t, 16> guid{}; // as stored: Data1..Data3 little-endian, then 8 bytes
    std::uint32_t age = 0;
    friend bool operator==(const PdbIdentity&, const PdbIdentity&) = default;
};

// "{82806682-E20F-8A75-4C4C-44205044422E} age 1", as debuggers print a GUID.
std::string identityText(const PdbIdentity& id);

// One named place of the image a database describes, by section:offset as CodeView keeps it.
struct PdbSymbol {
    std::uint16_t segment = 0; // 1-based section number
    std::uint32_t offset = 0;  // within that section
    // Bytes of code of a procedure, or of data as its type gives them (at most 1 GiB); 0 when
    // not known, and always for a public symbol.
    std::uint32_t length = 0;
    bool function = false;    // a procedure, or a public symbol flagged as code or function
    bool fromPublics = false; // a public symbol (a decorated linker name), not a procedure
    std::string name;
};

// Named caps: a database is outside input, and each count or size it declares is checked
// against the file and held below these before anything is sized by it.
constexpr std::uint32_t kMaxPdbStreams = 1u << 20;
constexpr std::uint64_t kMaxPdbSymbols = 4'000'000;
constexpr std::uint32_t kMaxPdbModules = 1u << 20;

enum class PdbError {
    NotMsf,    // no MSF 7.0 superblock: not a program database this program reads
    Malformed, // the container or a stream it needs does not hold together
};

// "is not a program database (MSF 7.0)", "is a damaged program database": for a message after
// its path.
std::string pdbErrorText(PdbError error);

// A program database in the MSF 7.0 container. Opening reads the superblock, the stream
// directory and the info stream (a few blocks); symbols() reads the rest when asked.
// Every block number, stream size and record length is checked before it is used: a
// hostile file is refused or read as far as it is sound, never read past its end.
class PdbFile {
  public:
    static std::variant<PdbFile, PdbError> open(std::shared_ptr<const FileBytes> file);

    const PdbIdentity& identity() const { return identity_; }

    // The procedures of every module (S_GPROC32, S_LPROC32 and their _ID and DPC forms), the
    // global and local data (S_GDATA32, S_LDATA32, and the thread-local ones) and the public
    // symbols (S_PUB32), in no particular order, at most kMaxPdbSymbols. A module or stream
    // that is damaged is left out; `truncated` says whether anything was.
    std::vector<PdbSymbol> symbols(bool* truncated = nullptr) const;

    // Whether the database maps its addresses through OMAP: the image was rearranged after it
    // was linked (as some system DLLs were), so a section:offset here is not the image's.
    // Reads the DBI stream's header and its optional debug header only.
    bool mapsAddresses() const;

  private:
    struct Stream {
        std::uint32_t size = 0;       // 0 for a nil stream
        std::uint32_t firstBlock = 0; // where its block numbers start in blocks_
    };
    PdbFile() = default;
    std::uint32_t streamSize(std::size_t index) const
    {
        return index < streams_.size() ? streams_[index].size : 0;
    }
    // The first `limit` bytes of stream `index` (all of a shorter one) into `out`. False, with
    // `out` empty, when there is no such stream or a block it needs lies outside the file.
    bool readStream(std::size_t index, std::uint64_t limit, std::vector<std::uint8_t>& out) const;
    // Bytes [offset, offset + length) of stream `index` into `out`; false where the stream does
    // not hold them all or a block they need lies outside the file.
    bool readStreamAt(std::size_t index, std::uint64_t offset, std::size_t length, std::uint8_t* out) const;

    std::shared_ptr<const FileBytes> file_;
    std::uint32_t blockSize_ = 0;
    std::uint32_t numBlocks_ = 0;
    std::vector<Stream> streams_;
    std::vector<std::uint32_t> blocks_; // every stream's block numbers, as the directory lists them
    PdbIdentity identity_;
};

} // namespace twinscope::pe
