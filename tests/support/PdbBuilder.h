#pragma once

// Writes small program databases (MSF 7.0) for the tests and the fuzz seeds: the container from
// a list of streams, with a chosen block size and, on request, blocks handed out out of order;
// and on top of it a database with an info stream (GUID, age), a type stream of chosen type
// records, a DBI stream whose modules hold chosen CodeView records, and a symbol record stream.
// Damaged variants are made by patching the built bytes through the file offsets that the layouts
// report, or by the declared sizes and indexes a plan can override.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

// Superblock fields, by file offset.
constexpr std::size_t kMsfBlockSizeField = 32;
constexpr std::size_t kMsfNumBlocksField = 40;
constexpr std::size_t kMsfDirectoryBytesField = 44;
constexpr std::size_t kMsfBlockMapAddrField = 52;

// A stream's size and block list as the directory states them, in place of its own: for
// directories that repeat blocks or name blocks that are not there. The stream's own bytes
// are still written where its own blocks are.
struct MsfListing {
    std::size_t stream = 0;
    std::uint32_t size = 0;
    std::vector<std::uint32_t> blocks;
};

struct MsfPlan {
    std::uint32_t blockSize = 4096;
    std::vector<std::optional<Bytes>> streams; // nullopt: a nil stream (size 0xFFFFFFFF)
    // Blocks handed out last first: every stream of more than one block, and the directory,
    // lie in descending block order, none of them where the previous one ended.
    bool scatter = false;
    std::vector<MsfListing> listings;
};

// Where the last build put things.
struct MsfLayout {
    std::uint32_t blockSize = 0;
    std::uint32_t numBlocks = 0;
    std::uint32_t blockMapBlock = 0;            // the block listing the directory's blocks
    std::vector<std::uint32_t> directoryBlocks; // in directory order
    std::vector<std::vector<std::uint32_t>> streamBlocks; // each stream's, in stream order
    std::vector<std::size_t> blockLists; // where each stream's block numbers start in the directory

    // File offset of byte `at` of the directory, and of stream `index`.
    std::size_t inDirectory(std::size_t at) const;
    std::size_t inStream(std::size_t index, std::size_t at) const;
    // File offsets of the directory entries that hold a stream's size and its k-th block number.
    std::size_t streamSizeField(std::size_t index) const { return inDirectory(4 + 4 * index); }
    std::size_t streamBlockField(std::size_t index, std::size_t k) const
    {
        return inDirectory(blockLists.at(index) + 4 * k);
    }
};

struct Msf {
    Bytes bytes;
    MsfLayout layout;
};
Msf buildMsf(const MsfPlan& plan);

// CodeView symbol records as compilers write them: the length, the kind, the data, padded to
// four bytes. `declaredLength` overrides the length field (the bytes after it).
Bytes cvRecord(std::uint16_t kind, const Bytes& data,
               std::optional<std::uint16_t> declaredLength = std::nullopt);
// S_GPROC32 and its kin: Parent, End, Next, CodeSize, DbgStart, DbgEnd, FunctionType,
// CodeOffset, Segment, Flags, name.
Bytes procRecord(std::uint16_t kind, std::uint16_t segment, std::uint32_t offset,
                 std::uint32_t codeSize, const std::string& name);
// S_GDATA32 and its kin: Type (an int unless told), Offset, Segment, name.
Bytes dataRecord(std::uint16_t kind, std::uint16_t segment, std::uint32_t offset,
                 const std::string& name, std::uint32_t type = 0x74);
// S_PUB32: Flags (1: code, 2: function), Offset, Segment, name.
Bytes publicRecord(std::uint32_t flags, std::uint16_t segment, std::uint32_t offset,
                   const std::string& name);
Bytes joined(const std::vector<Bytes>& parts);

// CodeView kinds the fixtures use.
constexpr std::uint16_t kS_LDATA32 = 0x110C, kS_GDATA32 = 0x110D, kS_PUB32 = 0x110E,
                        kS_LPROC32 = 0x110F, kS_GPROC32 = 0x1110, kS_LTHREAD32 = 0x1112,
                        kS_GTHREAD32 = 0x1113, kS_PROCREF = 0x1125, kS_LPROC32_ID = 0x1146,
                        kS_GPROC32_ID = 0x1147, kS_LPROC32_DPC = 0x1155, kS_END = 0x0006,
                        kS_FRAMEPROC = 0x1012;

// Type records, laid out as symbol records are (cvRecord), for the type stream. A size is
// written as the shortest numeric leaf that holds it.
Bytes numericLeaf(std::uint64_t value);
// LF_MODIFIER: the modified type, then the attributes (1: const).
Bytes modifierType(std::uint32_t modified, std::uint16_t attributes = 1);
// LF_POINTER to `referent`, `size` bytes: a 64-bit pointer when 8, else a 32-bit one.
Bytes pointerType(std::uint32_t referent, std::uint8_t size);
Bytes arrayType(std::uint32_t element, std::uint64_t size, const std::string& name = "");
// LF_CLASS or LF_STRUCTURE, and LF_UNION: a definition of `size` bytes or, when `forward`, a
// forward reference (of size 0); with a unique name after the name when one is given.
Bytes classType(std::uint16_t kind, std::uint64_t size, const std::string& name,
                bool forward = false, const std::string& uniqueName = "");
Bytes unionType(std::uint64_t size, const std::string& name, bool forward = false,
                const std::string& uniqueName = "");
Bytes enumType(std::uint32_t underlying, const std::string& name);

constexpr std::uint16_t kLF_MODIFIER = 0x1001, kLF_POINTER = 0x1002, kLF_PROCEDURE = 0x1008,
                        kLF_ARRAY = 0x1503, kLF_CLASS = 0x1504, kLF_STRUCTURE = 0x1505,
                        kLF_UNION = 0x1506, kLF_ENUM = 0x1507;
constexpr std::uint32_t kFirstTypeIndex = 0x1000;

// Type stream header fields, by offset in the stream.
constexpr std::size_t kTpiHeaderSizeField = 4, kTpiIndexBeginField = 8, kTpiIndexEndField = 12,
                      kTpiRecordBytesField = 16, kTpiHeaderSize = 56;

struct PdbModule {
    std::string name = "module.obj";
    Bytes records;               // its symbol records, after the stream's signature
    std::uint32_t signature = 4; // what starts the stream: 4 for the current CodeView layout
    std::optional<std::uint32_t> declaredSymBytes{}; // SymByteSize; default: 4 + records
    std::optional<std::uint16_t> declaredStream{};   // ModuleSymStream; default: its own stream
};

struct PdbPlan {
    std::uint32_t blockSize = 4096;
    bool scatter = false;
    std::array<std::uint8_t, 16> guid{0x82, 0x66, 0x80, 0x82, 0x0F, 0xE2, 0x75, 0x8A,
                                      0x4C, 0x4C, 0x44, 0x20, 0x50, 0x44, 0x42, 0x2E};
    std::uint32_t age = 1;
    std::vector<PdbModule> modules;
    std::vector<Bytes> types; // the type stream's records, numbered from kFirstTypeIndex on
    Bytes globals;            // the symbol record stream: public symbols and global data
    bool dbi = true;          // false: stream 3 is nil, as in a compiler's type database
    // The optional debug header names an OMAP stream: the image was rearranged after linking.
    bool omap = false;
    std::optional<std::int32_t> declaredModInfoSize{}; // default: the true size
    std::optional<Bytes> infoStream{};                 // instead of the one made from guid and age
    std::vector<MsfListing> listings; // by stream: 1 info, 2 types, 3 DBI, the modules' from 5
};

struct PdbLayout {
    static constexpr std::size_t kInfoStream = 1, kTypeStream = 2, kDbiStream = 3;
    MsfLayout msf;
    std::vector<std::size_t> moduleStreams; // the stream each module's records went to
    std::size_t symRecordStream = 0;
    std::size_t modInfo = 0; // where the module entries start in the DBI stream
};

struct Pdb {
    Bytes bytes;
    PdbLayout layout;
};
Pdb buildPdb(const PdbPlan& plan);

} // namespace twinscope::fixtures
