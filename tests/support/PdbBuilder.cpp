#include "support/PdbBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace twinscope::fixtures {

namespace {

constexpr char kMagic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a"
                          "DS\0\0";
static_assert(sizeof kMagic == 32); // the last of its three NULs is the literal's own

void append16(Bytes& b, std::uint16_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void append32(Bytes& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(std::uint8_t(v >> (8 * k)));
}
void appendName(Bytes& b, const std::string& name)
{
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
}
void padTo4(Bytes& b)
{
    while (b.size() % 4 != 0)
        b.push_back(0);
}

std::uint32_t blocksFor(std::size_t bytes, std::uint32_t blockSize)
{
    return std::uint32_t((bytes + blockSize - 1) / blockSize);
}

// A type stream, as linkers write one: its header, then the records. With no records it is
// what a program with no types has.
Bytes typeStream(const std::vector<Bytes>& records)
{
    const Bytes all = joined(records);
    Bytes t;
    append32(t, 20040203); // V80
    append32(t, std::uint32_t(kTpiHeaderSize));
    append32(t, kFirstTypeIndex); // first and one past the last type index
    append32(t, kFirstTypeIndex + std::uint32_t(records.size()));
    append32(t, std::uint32_t(all.size()));
    append16(t, 0xFFFF); // no hash streams
    append16(t, 0xFFFF);
    append32(t, 4);       // hash key size
    append32(t, 0x3FFFF); // hash buckets
    for (int k = 0; k < 6; ++k)
        append32(t, 0); // hash value, index offset and hash adjustment buffers: none
    t.insert(t.end(), all.begin(), all.end());
    return t;
}

Bytes infoStream(const PdbPlan& plan)
{
    Bytes s;
    append32(s, 20000404); // VC70
    append32(s, 0x5F000000);
    append32(s, plan.age);
    s.insert(s.end(), plan.guid.begin(), plan.guid.end());
    // An empty named stream map: no string bytes, a hash table of size 0 and capacity 1 with
    // empty present and deleted bit vectors; then the VC140 feature code.
    for (std::uint32_t v : {0u, 0u, 1u, 0u, 0u, 20140508u})
        append32(s, v);
    return s;
}

Bytes moduleInfo(const PdbModule& m, std::uint16_t stream, std::uint32_t symBytes,
                 std::uint16_t index)
{
    Bytes e;
    append32(e, 0); // Unused1
    // Its section contribution: Section, pad, Offset, Size, Characteristics, ModuleIndex, pad,
    // DataCrc, RelocCrc.
    append16(e, 1);
    append16(e, 0);
    append32(e, 0);
    append32(e, 0);
    append32(e, 0x60000020);
    append16(e, index);
    append16(e, 0);
    append32(e, 0);
    append32(e, 0);
    append16(e, 0); // Flags
    append16(e, stream);
    append32(e, symBytes);
    append32(e, 0); // C11ByteSize
    append32(e, 0); // C13ByteSize
    append16(e, 0); // SourceFileCount
    append16(e, 0);
    append32(e, 0); // Unused2
    append32(e, 0); // SourceFileNameIndex
    append32(e, 0); // PdbFilePathNameIndex
    appendName(e, m.name);
    appendName(e, m.name); // the object file: the module itself
    padTo4(e);
    return e;
}

} // namespace

std::size_t MsfLayout::inDirectory(std::size_t at) const
{
    return std::size_t{directoryBlocks.at(at / blockSize)} * blockSize + at % blockSize;
}

std::size_t MsfLayout::inStream(std::size_t index, std::size_t at) const
{
    return std::size_t{streamBlocks.at(index).at(at / blockSize)} * blockSize + at % blockSize;
}

Msf buildMsf(const MsfPlan& plan)
{
    const std::uint32_t bs = plan.blockSize;
    if (bs < 512 || (bs & (bs - 1)) != 0)
        throw std::invalid_argument("buildMsf: a block size is a power of two from 512");
    const auto listing = [&](std::size_t stream) -> const MsfListing* {
        for (const MsfListing& l : plan.listings)
            if (l.stream == stream)
                return &l;
        return nullptr;
    };
    std::size_t streamBlockCount = 0, listedBlockCount = 0;
    for (std::size_t i = 0; i < plan.streams.size(); ++i) {
        const auto& s = plan.streams[i];
        const std::size_t own = s ? blocksFor(s->size(), bs) : 0;
        streamBlockCount += own;
        listedBlockCount += listing(i) != nullptr ? listing(i)->blocks.size() : own;
    }
    const std::size_t directoryBytes = 4 + 4 * plan.streams.size() + 4 * listedBlockCount;
    const std::uint32_t directoryBlockCount = blocksFor(directoryBytes, bs);
    if (directoryBlockCount > bs / 4)
        throw std::invalid_argument("buildMsf: the directory's block list needs one block");

    // Data blocks from 3 on, leaving out the two free block map blocks of every interval.
    const std::size_t needed = streamBlockCount + directoryBlockCount + 1;
    std::vector<std::uint32_t> free;
    for (std::uint32_t b = 3; free.size() < needed; ++b)
        if (b % bs != 1 && b % bs != 2)
            free.push_back(b);
    if (plan.scatter)
        std::reverse(free.begin(), free.end());
    std::size_t next = 0;

    Msf msf;
    MsfLayout& l = msf.layout;
    l.blockSize = bs;
    for (const auto& s : plan.streams) {
        auto& blocks = l.streamBlocks.emplace_back();
        for (std::uint32_t k = 0; s && k < blocksFor(s->size(), bs); ++k)
            blocks.push_back(free[next++]);
    }
    for (std::uint32_t k = 0; k < directoryBlockCount; ++k)
        l.directoryBlocks.push_back(free[next++]);
    l.blockMapBlock = free[next++];
    l.numBlocks = *std::max_element(free.begin(), free.end()) + 1;

    Bytes& out = msf.bytes;
    out.assign(std::size_t{l.numBlocks} * bs, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put32(out, kMsfBlockSizeField, bs);
    put32(out, 36, 1); // the free block map in use
    put32(out, kMsfNumBlocksField, l.numBlocks);
    put32(out, kMsfDirectoryBytesField, std::uint32_t(directoryBytes));
    put32(out, kMsfBlockMapAddrField, l.blockMapBlock);

    // Free block map: a set bit is a free block; every block the file holds is in use.
    for (std::uint32_t b = l.numBlocks; b < bs * 8; ++b)
        out[bs + b / 8] |= std::uint8_t(1u << (b % 8));

    Bytes directory;
    append32(directory, std::uint32_t(plan.streams.size()));
    for (std::size_t i = 0; i < plan.streams.size(); ++i) {
        const auto& s = plan.streams[i];
        append32(directory, listing(i) != nullptr ? listing(i)->size
                            : s                   ? std::uint32_t(s->size())
                                                  : 0xFFFFFFFFu);
    }
    for (std::size_t i = 0; i < plan.streams.size(); ++i) {
        l.blockLists.push_back(directory.size());
        for (std::uint32_t b : listing(i) != nullptr ? listing(i)->blocks : l.streamBlocks[i])
            append32(directory, b);
    }
    for (std::size_t i = 0; i < plan.streams.size(); ++i)
        for (std::size_t at = 0; plan.streams[i] && at < plan.streams[i]->size(); ++at)
            out[l.inStream(i, at)] = (*plan.streams[i])[at];
    for (std::size_t at = 0; at < directory.size(); ++at)
        out[l.inDirectory(at)] = directory[at];
    for (std::size_t k = 0; k < l.directoryBlocks.size(); ++k)
        put32(out, std::size_t{l.blockMapBlock} * bs + 4 * k, l.directoryBlocks[k]);
    return msf;
}

Bytes cvRecord(std::uint16_t kind, const Bytes& data, std::optional<std::uint16_t> declaredLength)
{
    Bytes r;
    append16(r, 0);
    append16(r, kind);
    r.insert(r.end(), data.begin(), data.end());
    // Linkers pad with F1, F2, F3 so that the next record starts on four bytes.
    for (std::uint8_t pad = 0xF1; r.size() % 4 != 0; ++pad)
        r.push_back(pad);
    put16(r, 0, declaredLength.value_or(std::uint16_t(r.size() - 2)));
    return r;
}

Bytes procRecord(std::uint16_t kind, std::uint16_t segment, std::uint32_t offset,
                 std::uint32_t codeSize, const std::string& name)
{
    Bytes d;
    for (std::uint32_t v : {0u, 0u, 0u, codeSize, 0u, codeSize, 0x1001u, offset})
        append32(d, v);
    append16(d, segment);
    d.push_back(0); // flags
    appendName(d, name);
    return cvRecord(kind, d);
}

Bytes dataRecord(std::uint16_t kind, std::uint16_t segment, std::uint32_t offset,
                 const std::string& name, std::uint32_t type)
{
    Bytes d;
    append32(d, type);
    append32(d, offset);
    append16(d, segment);
    appendName(d, name);
    return cvRecord(kind, d);
}

Bytes publicRecord(std::uint32_t flags, std::uint16_t segment, std::uint32_t offset,
                   const std::string& name)
{
    Bytes d;
    append32(d, flags);
    append32(d, offset);
    append16(d, segment);
    appendName(d, name);
    return cvRecord(kS_PUB32, d);
}

Bytes joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes numericLeaf(std::uint64_t value)
{
    Bytes b;
    if (value < 0x8000) {
        append16(b, std::uint16_t(value));
    } else if (value <= 0xFFFF) {
        append16(b, 0x8002); // LF_USHORT
        append16(b, std::uint16_t(value));
    } else if (value <= 0xFFFFFFFF) {
        append16(b, 0x8004); // LF_ULONG
        append32(b, std::uint32_t(value));
    } else {
        append16(b, 0x800A); // LF_UQUADWORD
        append32(b, std::uint32_t(value));
        append32(b, std::uint32_t(value >> 32));
    }
    return b;
}

Bytes modifierType(std::uint32_t modified, std::uint16_t attributes)
{
    Bytes d;
    append32(d, modified);
    append16(d, attributes);
    return cvRecord(kLF_MODIFIER, d);
}

Bytes pointerType(std::uint32_t referent, std::uint8_t size)
{
    Bytes d;
    append32(d, referent);
    // Kind 0x0C (64-bit) or 0x0A (32-bit near), mode 0 (a plain pointer), then the size.
    append32(d, (size == 8 ? 0x0Cu : 0x0Au) | std::uint32_t(size & 0x3F) << 13);
    return cvRecord(kLF_POINTER, d);
}

Bytes arrayType(std::uint32_t element, std::uint64_t size, const std::string& name)
{
    Bytes d;
    append32(d, element);
    append32(d, 0x23); // indexed by an unsigned 64-bit integer
    const Bytes leaf = numericLeaf(size);
    d.insert(d.end(), leaf.begin(), leaf.end());
    appendName(d, name);
    return cvRecord(kLF_ARRAY, d);
}

namespace {

// What LF_CLASS, LF_STRUCTURE and LF_UNION share after the fields each has of its own.
void appendAggregateTail(Bytes& d, std::uint64_t size, const std::string& name,
                         const std::string& uniqueName)
{
    const Bytes leaf = numericLeaf(size);
    d.insert(d.end(), leaf.begin(), leaf.end());
    appendName(d, name);
    if (!uniqueName.empty())
        appendName(d, uniqueName);
}

std::uint16_t aggregateProperties(bool forward, const std::string& uniqueName)
{
    return std::uint16_t((forward ? 0x80 : 0) | (uniqueName.empty() ? 0 : 0x200));
}

} // namespace

Bytes classType(std::uint16_t kind, std::uint64_t size, const std::string& name, bool forward,
                const std::string& uniqueName)
{
    Bytes d;
    append16(d, forward ? 0 : 1); // member count
    append16(d, aggregateProperties(forward, uniqueName));
    append32(d, 0); // field list, derivation list and vtable shape: none this reader follows
    append32(d, 0);
    append32(d, 0);
    appendAggregateTail(d, forward ? 0 : size, name, uniqueName);
    return cvRecord(kind, d);
}

Bytes unionType(std::uint64_t size, const std::string& name, bool forward,
                const std::string& uniqueName)
{
    Bytes d;
    append16(d, forward ? 0 : 2);
    append16(d, aggregateProperties(forward, uniqueName));
    append32(d, 0); // field list
    appendAggregateTail(d, forward ? 0 : size, name, uniqueName);
    return cvRecord(kLF_UNION, d);
}

Bytes enumType(std::uint32_t underlying, const std::string& name)
{
    Bytes d;
    append16(d, 2); // enumerators
    append16(d, 0);
    append32(d, underlying);
    append32(d, 0); // field list
    appendName(d, name);
    return cvRecord(kLF_ENUM, d);
}

Pdb buildPdb(const PdbPlan& plan)
{
    // The fixed streams: the old directory (empty), info, types, DBI, ids; then one stream
    // per module and the symbol record stream.
    MsfPlan msf{.blockSize = plan.blockSize,
                .streams = {},
                .scatter = plan.scatter,
                .listings = plan.listings};
    msf.streams.push_back(Bytes{});
    msf.streams.push_back(plan.infoStream.value_or(infoStream(plan)));
    msf.streams.push_back(typeStream(plan.types));
    msf.streams.push_back(std::nullopt);   // DBI, below
    msf.streams.push_back(typeStream({})); // ids: none

    Pdb pdb;
    Bytes modInfo;
    for (std::size_t i = 0; i < plan.modules.size(); ++i) {
        const PdbModule& m = plan.modules[i];
        const std::size_t stream = msf.streams.size();
        Bytes symbols;
        append32(symbols, m.signature);
        symbols.insert(symbols.end(), m.records.begin(), m.records.end());
        const std::uint32_t symBytes = std::uint32_t(symbols.size());
        append32(symbols, 0); // no global references follow the (absent) line records
        msf.streams.push_back(std::move(symbols));
        pdb.layout.moduleStreams.push_back(stream);
        const Bytes entry = moduleInfo(m, m.declaredStream.value_or(std::uint16_t(stream)),
                                       m.declaredSymBytes.value_or(symBytes), std::uint16_t(i));
        modInfo.insert(modInfo.end(), entry.begin(), entry.end());
    }
    pdb.layout.symRecordStream = msf.streams.size();
    msf.streams.push_back(plan.globals);

    if (plan.dbi) {
        Bytes sectionContributions;
        append32(sectionContributions, 0xEFFE0000u + 19970605u); // Ver60, no entries
        Bytes sectionMap;
        append32(sectionMap, 0); // no segments, no logical segments
        // File info: the module count, no source files, then every module's (empty) range.
        Bytes fileInfo;
        append16(fileInfo, std::uint16_t(plan.modules.size()));
        append16(fileInfo, 0);
        for (std::size_t k = 0; k < 2 * plan.modules.size(); ++k)
            append16(fileInfo, 0);
        padTo4(fileInfo);

        Bytes dbi;
        append32(dbi, 0xFFFFFFFFu); // VersionSignature -1
        append32(dbi, 19990903);    // V70
        append32(dbi, plan.age);
        append16(dbi, 0xFFFF); // no globals hash stream
        append16(dbi, 0x8E00); // build 14.0, new format
        append16(dbi, 0xFFFF); // no publics hash stream
        append16(dbi, 0);
        append16(dbi, std::uint16_t(pdb.layout.symRecordStream));
        append16(dbi, 0);
        append32(dbi,
                 std::uint32_t(plan.declaredModInfoSize.value_or(std::int32_t(modInfo.size()))));
        append32(dbi, std::uint32_t(sectionContributions.size()));
        append32(dbi, std::uint32_t(sectionMap.size()));
        append32(dbi, std::uint32_t(fileInfo.size()));
        // The optional debug header: eleven stream numbers, none but OMAP-from-source's given.
        Bytes optional;
        for (std::size_t k = 0; k < 11; ++k)
            append16(optional, k == 4 && plan.omap ? std::uint16_t(msf.streams.size()) : 0xFFFF);
        if (plan.omap)
            msf.streams.push_back(Bytes(16, 0x5A));
        append32(dbi, 0); // type server map
        append32(dbi, 0); // MFC type server index
        append32(dbi, plan.omap ? std::uint32_t(optional.size()) : 0); // optional debug header
        append32(dbi, 0); // EC names
        append16(dbi, 0); // flags
        append16(dbi, 0x8664);
        append32(dbi, 0);
        pdb.layout.modInfo = dbi.size();
        for (const Bytes* part : {&modInfo, &sectionContributions, &sectionMap, &fileInfo})
            dbi.insert(dbi.end(), part->begin(), part->end());
        if (plan.omap)
            dbi.insert(dbi.end(), optional.begin(), optional.end());
        msf.streams[PdbLayout::kDbiStream] = std::move(dbi);
    }

    Msf built = buildMsf(msf);
    pdb.bytes = std::move(built.bytes);
    pdb.layout.msf = std::move(built.layout);
    return pdb;
}

} // namespace twinscope::fixtures
