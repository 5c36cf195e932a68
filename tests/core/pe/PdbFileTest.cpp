// Program databases: identity and symbols from databases written by the fixture builder at
// every block size and layout, data sized by the type stream, hostile containers, streams and
// types refused or read as far as they are sound, and a database that clang and lld write on
// this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/pe/ByteReader.h"
#include "core/pe/PdbFile.h"
#include "support/FileData.h"
#include "support/PdbBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
namespace fs = std::filesystem;

namespace {

std::variant<pe::PdbFile, pe::PdbError> openBytes(const Bytes& bytes)
{
    return pe::PdbFile::open(pe::FileBytes::fromMemory(bytes));
}

// One symbol as a comparable row: name, segment, offset, length, function, from publics.
using Row = std::tuple<std::string, std::uint16_t, std::uint32_t, std::uint32_t, bool, bool>;

std::vector<Row> rows(const std::vector<pe::PdbSymbol>& symbols)
{
    std::vector<Row> r;
    r.reserve(symbols.size());
    for (const pe::PdbSymbol& s : symbols)
        r.emplace_back(s.name, s.segment, s.offset, s.length, s.function, s.fromPublics);
    std::sort(r.begin(), r.end());
    return r;
}

std::vector<std::string> names(const std::vector<pe::PdbSymbol>& symbols)
{
    std::vector<std::string> n;
    n.reserve(symbols.size());
    for (const pe::PdbSymbol& s : symbols)
        n.push_back(s.name);
    std::sort(n.begin(), n.end());
    return n;
}

// What a database yields: its symbols' names (sorted) and whether something was left out.
struct Read {
    std::vector<std::string> names;
    bool truncated = false;
};

std::variant<Read, pe::PdbError> readBack(const Bytes& bytes)
{
    auto opened = openBytes(bytes);
    if (auto* error = std::get_if<pe::PdbError>(&opened))
        return *error;
    Read r;
    r.truncated = true; // symbols() must say
    r.names = names(std::get<pe::PdbFile>(opened).symbols(&r.truncated));
    return r;
}

Bytes procedures(const std::vector<std::string>& names, std::uint32_t firstOffset = 0x10)
{
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < names.size(); ++i) {
        records.push_back(
            procRecord(kS_GPROC32, 1, firstOffset + 0x20 * std::uint32_t(i), 0x18, names[i]));
        records.push_back(cvRecord(kS_END, {}));
    }
    return joined(records);
}

// Two modules of two procedures each, and two public symbols.
PdbPlan twoModules()
{
    PdbPlan plan;
    plan.modules = {{.name = "a.obj", .records = procedures({"a1", "a2"})},
                    {.name = "b.obj", .records = procedures({"b1", "b2"}, 0x100)}};
    plan.globals =
        joined({publicRecord(2, 1, 0x10, "?a1@@YAXXZ"), publicRecord(0, 2, 0x8, "g_table")});
    return plan;
}
const std::vector<std::string> kTwoModulesNames = {"?a1@@YAXXZ", "a1", "a2", "b1", "b2", "g_table"};

} // namespace

TEST(PdbFile, IdentityAndTextsForMessages)
{
    PdbPlan plan;
    plan.guid = {0x0A, 0, 0, 0, 0xCD, 0xAB, 0x01, 0, 0x80, 0x09, 0, 1, 2, 3, 0xFE, 0xFF};
    plan.age = 42;
    const auto opened = openBytes(buildPdb(plan).bytes);
    ASSERT_TRUE(std::holds_alternative<pe::PdbFile>(opened));
    const pe::PdbIdentity& id = std::get<pe::PdbFile>(opened).identity();
    EXPECT_EQ(id.guid, plan.guid);
    EXPECT_EQ(id.age, 42u);
    // Data1..Data3 little-endian, the last eight bytes as they lie; leading zeros kept.
    EXPECT_EQ(pe::identityText(id), "{0000000A-ABCD-0001-8009-00010203FEFF} age 42");
    EXPECT_EQ(pe::identityText({{0x82, 0x66, 0x80, 0x82, 0x0F, 0xE2, 0x75, 0x8A, 0x4C, 0x4C, 0x44,
                                 0x20, 0x50, 0x44, 0x42, 0x2E},
                                1}),
              "{82806682-E20F-8A75-4C4C-44205044422E} age 1");

    EXPECT_EQ(pe::pdbErrorText(pe::PdbError::NotMsf), "is not a program database (MSF 7.0)");
    EXPECT_EQ(pe::pdbErrorText(pe::PdbError::Malformed), "is a damaged program database");
}

// Each kind read with its own place and length; what names nothing in the image (segment 0, no
// name) and the kinds that are not symbols (references, frames, ends) are passed over.
TEST(PdbFile, ProceduresDataAndPublicsWithTheirPlaces)
{
    PdbPlan plan;
    plan.modules = {
        {.name = "main.obj",
         .records =
             joined({procRecord(kS_GPROC32, 1, 0x1000, 0x40, "global_proc"),
                     cvRecord(kS_FRAMEPROC, Bytes(28, 0)),
                     dataRecord(kS_LDATA32, 3, 0x20, "static_in_proc"), cvRecord(kS_END, {}),
                     procRecord(kS_LPROC32, 1, 0x1040, 0x11, "local_proc"), cvRecord(kS_END, {}),
                     procRecord(kS_GPROC32_ID, 1, 0x1060, 0x22, "global_id"), cvRecord(kS_END, {}),
                     procRecord(kS_LPROC32_ID, 1, 0x1090, 0x33, "local_id"), cvRecord(kS_END, {}),
                     procRecord(kS_LPROC32_DPC, 1, 0x10D0, 0x44, "dpc"), cvRecord(kS_END, {}),
                     dataRecord(kS_LTHREAD32, 4, 0x8, "tls_local"),
                     procRecord(kS_GPROC32, 0, 0x10, 0x10, "absolute"),
                     procRecord(kS_GPROC32, 1, 0x2000, 0x10, "")})},
        {.name = "empty.obj", .records = {}},
        {.name = "* Linker *", .records = {}, .declaredStream = 0xFFFF}};
    plan.globals =
        joined({publicRecord(0, 2, 0x100, "g_data"), publicRecord(1, 1, 0x1000, "?code@@"),
                publicRecord(2, 1, 0x1040, "_function"), publicRecord(3, 1, 0x1060, "both"),
                dataRecord(kS_GDATA32, 3, 0x30, "global_data"),
                dataRecord(kS_GTHREAD32, 4, 0x0, "tls_global"), cvRecord(kS_PROCREF, Bytes(16, 0)),
                publicRecord(2, 0, 0x10, "unplaced")});
    const auto opened = openBytes(buildPdb(plan).bytes);
    ASSERT_TRUE(std::holds_alternative<pe::PdbFile>(opened));
    bool truncated = true;
    const auto symbols = std::get<pe::PdbFile>(opened).symbols(&truncated);
    EXPECT_FALSE(truncated);
    const std::vector<Row> expected = {
        {"?code@@", 1, 0x1000, 0, true, true},        {"_function", 1, 0x1040, 0, true, true},
        {"both", 1, 0x1060, 0, true, true},           {"dpc", 1, 0x10D0, 0x44, true, false},
        {"g_data", 2, 0x100, 0, false, true},         {"global_data", 3, 0x30, 4, false, false},
        {"global_id", 1, 0x1060, 0x22, true, false},  {"global_proc", 1, 0x1000, 0x40, true, false},
        {"local_id", 1, 0x1090, 0x33, true, false},   {"local_proc", 1, 0x1040, 0x11, true, false},
        {"static_in_proc", 3, 0x20, 4, false, false}, {"tls_global", 4, 0, 4, false, false},
        {"tls_local", 4, 0x8, 4, false, false},
    };
    EXPECT_EQ(rows(symbols), expected);
}

// Streams of many blocks, and a directory of many blocks, at the smallest, the usual and the
// large block sizes, in order and with every block out of order.
TEST(PdbFile, StreamsOfManyBlocksInAnyOrder)
{
    std::vector<std::string> expected;
    PdbPlan plan;
    for (int m = 0; m < 40; ++m) {
        std::vector<std::string> module;
        for (int p = 0; p < (m == 0 ? 400 : 3); ++p)
            module.push_back("m" + std::to_string(m) + "_procedure_" + std::to_string(p));
        plan.modules.push_back(
            {.name = "m" + std::to_string(m) + ".obj", .records = procedures(module)});
        expected.insert(expected.end(), module.begin(), module.end());
    }
    std::vector<Bytes> publics;
    for (int p = 0; p < 300; ++p) {
        const std::string name = "?public_" + std::to_string(p) + "@@YAXXZ";
        publics.push_back(publicRecord(2, 1, 0x10 * std::uint32_t(p), name));
        expected.push_back(name);
    }
    plan.globals = joined(publics);
    std::sort(expected.begin(), expected.end());

    for (std::uint32_t blockSize : {512u, 4096u, 8192u, 65536u}) {
        for (bool scatter : {false, true}) {
            SCOPED_TRACE(std::to_string(blockSize) + (scatter ? " scattered" : " in order"));
            plan.blockSize = blockSize;
            plan.scatter = scatter;
            plan.guid[0] = std::uint8_t(blockSize >> 9);
            const Pdb pdb = buildPdb(plan);
            const auto& first = pdb.layout.msf.streamBlocks[pdb.layout.moduleStreams[0]];
            if (blockSize == 512) {
                ASSERT_GT(pdb.layout.msf.directoryBlocks.size(), 1u);
                ASSERT_GT(first.size(), 1u);
                EXPECT_EQ(first[1] == first[0] + 1, !scatter);
            }
            const auto opened = openBytes(pdb.bytes);
            ASSERT_TRUE(std::holds_alternative<pe::PdbFile>(opened));
            EXPECT_EQ(std::get<pe::PdbFile>(opened).identity().guid, plan.guid);
            const auto read = readBack(pdb.bytes);
            ASSERT_TRUE(std::holds_alternative<Read>(read));
            EXPECT_FALSE(std::get<Read>(read).truncated);
            EXPECT_EQ(std::get<Read>(read).names, expected);
        }
    }
}

TEST(PdbFile, RefusesWhatIsNoProgramDatabase)
{
    const Bytes good = buildPdb(twoModules()).bytes;
    const std::string pdb20 = "Microsoft C/C++ program database 2.00\r\n\x1aJG";
    Bytes olderFormat(good.size(), 0);
    std::copy(pdb20.begin(), pdb20.end(), olderFormat.begin());
    Bytes oneByteOff = good;
    oneByteOff[20] = '8'; // "MSF 8.00"
    const Bytes cases[] = {
        Bytes{0},
        Bytes(good.begin(), good.begin() + 55), // the magic, and a superblock one byte short
        olderFormat,
        oneByteOff,
        Bytes(4096, 'M'),
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const auto opened = openBytes(bytes);
        ASSERT_TRUE(std::holds_alternative<pe::PdbError>(opened));
        EXPECT_EQ(std::get<pe::PdbError>(opened), pe::PdbError::NotMsf);
    }
}

// A container that does not hold together is refused; one whose damage lies in a stream that
// only symbols() reads opens, and that stream is left out. Nothing reads past the file.
TEST(PdbFile, HostileContainers)
{
    using Outcome = std::variant<Read, pe::PdbError>;
    const Outcome malformed = pe::PdbError::Malformed;
    const Outcome whole = Read{kTwoModulesNames, false};
    const Outcome withoutModuleA = Read{{"?a1@@YAXXZ", "b1", "b2", "g_table"}, true};
    struct Case {
        const char* what;
        std::function<void(Pdb&)> damage;
        Outcome expected;
    };
    const auto field = [](std::size_t at, std::uint32_t v) {
        return [=](Pdb& p) { put32(p.bytes, at, v); };
    };
    const auto cut = [](std::size_t size) { return [=](Pdb& p) { p.bytes.resize(size); }; };
    const Pdb good = buildPdb(twoModules());
    const MsfLayout& l = good.layout.msf;
    const std::size_t moduleA = good.layout.moduleStreams[0];
    const std::size_t blockSize = l.blockSize;
    const std::uint32_t pastTheFile = std::uint32_t(good.bytes.size() / blockSize + 5);
    // A copy of `block` put after the last block NumBlocks counts, and named by the entry at
    // `field`: the bytes are there, but outside the file system the superblock describes.
    const auto beyond = [&](std::uint32_t block, std::size_t at) {
        return [=](Pdb& p) {
            const auto from = p.bytes.begin() + std::ptrdiff_t(block * blockSize);
            p.bytes.insert(p.bytes.end(), from, from + std::ptrdiff_t(blockSize));
            put32(p.bytes, at, l.numBlocks);
        };
    };
    const Case cases[] = {
        {"a block size that is no power of two", field(kMsfBlockSizeField, 4000), malformed},
        {"a block size below 512", field(kMsfBlockSizeField, 256), malformed},
        {"a block size above 64 KiB", field(kMsfBlockSizeField, 131072), malformed},
        {"a block size of 0", field(kMsfBlockSizeField, 0), malformed},
        {"NumBlocks below the blocks in use", field(kMsfNumBlocksField, 3), malformed},
        {"NumBlocks of 0", field(kMsfNumBlocksField, 0), malformed},
        // The file holds every block that is used: NumBlocks past its end harms nothing.
        {"NumBlocks far past the file", field(kMsfNumBlocksField, 0xFFFFFFFF), whole},
        {"a directory larger than the file",
         field(kMsfDirectoryBytesField, std::uint32_t(good.bytes.size() + 1)), malformed},
        {"a directory of 4 GiB", field(kMsfDirectoryBytesField, 0xFFFFFFFF), malformed},
        {"a directory too short for its stream count", field(kMsfDirectoryBytesField, 3),
         malformed},
        {"a directory too short for its block lists",
         field(kMsfDirectoryBytesField, 4 + 4 * std::uint32_t(l.streamBlocks.size())), malformed},
        // Its block list would run on past the block at BlockMapAddr (into zeros here).
        {"a directory whose block list needs two blocks",
         [&](Pdb& p) {
             const std::size_t bytes = blockSize * (blockSize / 4) + 1;
             p.bytes.resize(std::max(p.bytes.size(), bytes + blockSize));
             put32(p.bytes, kMsfDirectoryBytesField, std::uint32_t(bytes));
         },
         malformed},
        {"the directory's block list past NumBlocks",
         beyond(l.blockMapBlock, kMsfBlockMapAddrField), malformed},
        {"the directory's block list past the file",
         [&](Pdb& p) {
             put32(p.bytes, kMsfNumBlocksField, 0xFFFFFF);
             put32(p.bytes, kMsfBlockMapAddrField, pastTheFile);
         },
         malformed},
        {"a directory block past NumBlocks",
         beyond(l.directoryBlocks[0], l.blockMapBlock * blockSize), malformed},
        {"a stream count of 4 G", field(l.inDirectory(0), 0xFFFFFFFF), malformed},
        {"a stream count the directory cannot hold",
         field(l.inDirectory(0), std::uint32_t(l.streamBlocks.size() + 40)), malformed},
        {"a huge stream size", field(l.streamSizeField(moduleA), 0x7FFFFFFF), malformed},
        {"no info stream", field(l.inDirectory(0), 1), malformed},
        {"a nil info stream", field(l.streamSizeField(1), 0xFFFFFFFF), malformed},
        {"an info stream too short for its GUID", field(l.streamSizeField(1), 20), malformed},
        {"an info stream block past NumBlocks",
         beyond(l.streamBlocks[1][0], l.streamBlockField(1, 0)), malformed},
        {"an info stream block past the file",
         [&](Pdb& p) {
             put32(p.bytes, kMsfNumBlocksField, 0xFFFFFF);
             put32(p.bytes, l.streamBlockField(1, 0), pastTheFile);
         },
         malformed},
        {"a module stream block past NumBlocks",
         beyond(l.streamBlocks[moduleA][0], l.streamBlockField(moduleA, 0)), withoutModuleA},
        {"a module stream block past the file",
         [&](Pdb& p) {
             put32(p.bytes, kMsfNumBlocksField, 0xFFFFFF);
             put32(p.bytes, l.streamBlockField(moduleA, 0), pastTheFile);
         },
         withoutModuleA},
        {"the DBI stream's block past NumBlocks",
         beyond(l.streamBlocks[3][0], l.streamBlockField(3, 0)), Read{{}, true}},
        // The block map block comes last; only its first few bytes are needed.
        {"the file cut inside its last block", cut(good.bytes.size() - blockSize + 8), whole},
        {"the file cut before the directory's block list",
         cut(std::size_t{l.blockMapBlock} * blockSize), malformed},
        {"the file cut inside the superblock", cut(40), Outcome{pe::PdbError::NotMsf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pdb pdb = good;
        c.damage(pdb);
        const Outcome got = readBack(pdb.bytes);
        ASSERT_EQ(got.index(), c.expected.index());
        if (const auto* error = std::get_if<pe::PdbError>(&c.expected)) {
            EXPECT_EQ(std::get<pe::PdbError>(got), *error);
        } else {
            EXPECT_EQ(std::get<Read>(got).names, std::get<Read>(c.expected).names);
            EXPECT_EQ(std::get<Read>(got).truncated, std::get<Read>(c.expected).truncated);
        }
    }
}

// A directory may list one block again and again. A stream larger than the file, or streams
// that together are, can only be made of such repeats: what would outgrow the file is left out
// rather than read, so that a small file cannot make the reader copy and walk gigabytes.
TEST(PdbFile, RepeatedBlocksCannotOutgrowTheFile)
{
    PdbPlan plan = twoModules();
    plan.blockSize = 512;
    const Pdb plain = buildPdb(plan);
    const std::size_t moduleA = plain.layout.moduleStreams[0],
                      moduleB = plain.layout.moduleStreams[1];
    const std::uint32_t blockOfA = plain.layout.msf.streamBlocks[moduleA][0];
    const std::uint32_t fileBlocks = std::uint32_t(plain.bytes.size() / 512);
    const auto repeated = [&](std::size_t stream, std::uint32_t blocks) {
        return MsfListing{stream, blocks * 512, std::vector<std::uint32_t>(blocks, blockOfA)};
    };

    PdbPlan oneHuge = plan;
    oneHuge.modules[0].declaredSymBytes = 2 * fileBlocks * 512;
    oneHuge.listings = {repeated(moduleA, 2 * fileBlocks)};
    const Pdb huge = buildPdb(oneHuge);
    ASSERT_GT(2 * fileBlocks * 512, huge.bytes.size());
    const auto hugeRead = readBack(huge.bytes);
    ASSERT_TRUE(std::holds_alternative<Read>(hugeRead));
    EXPECT_EQ(std::get<Read>(hugeRead).names,
              (std::vector<std::string>{"?a1@@YAXXZ", "b1", "b2", "g_table"}));
    EXPECT_TRUE(std::get<Read>(hugeRead).truncated);

    // Each of the two modules three quarters of the file, both made of the first module's block.
    const std::uint32_t part = fileBlocks * 3 / 4;
    PdbPlan twoLarge = plan;
    twoLarge.modules[0].declaredSymBytes = twoLarge.modules[1].declaredSymBytes = part * 512;
    twoLarge.listings = {repeated(moduleA, part), repeated(moduleB, part)};
    const Pdb large = buildPdb(twoLarge);
    ASSERT_LE(part * 512, large.bytes.size());
    ASSERT_GT(2 * part * 512, large.bytes.size());
    const auto largeRead = readBack(large.bytes);
    ASSERT_TRUE(std::holds_alternative<Read>(largeRead));
    EXPECT_EQ(std::get<Read>(largeRead).names,
              (std::vector<std::string>{"?a1@@YAXXZ", "a1", "a2", "g_table"}));
    EXPECT_TRUE(std::get<Read>(largeRead).truncated);
}

// Damage inside the DBI stream, a module or a record leaves out what it spoils, keeps what it
// does not, and says that something is missing; what is merely absent is not damage.
TEST(PdbFile, DamagedModulesAndRecordsAreLeftOut)
{
    struct Case {
        const char* what;
        std::function<void(PdbPlan&)> plan;
        std::vector<std::string> names; // besides ?a1@@YAXXZ and g_table, always there
        bool truncated;
    };
    const auto records = [](const Bytes& r) {
        return [r](PdbPlan& s) { s.modules[0].records = r; };
    };
    // The record ends with the name's last letter: no NUL, no padding.
    Bytes unterminated = procRecord(kS_GPROC32, 1, 0x10, 4, "nonul");
    unterminated.resize(4 + 35 + 5);
    put16(unterminated, 0, std::uint16_t(unterminated.size() - 2));
    const Case cases[] = {
        {"a record whose length runs past the stream",
         records(joined({procRecord(kS_GPROC32, 1, 0x10, 4, "kept"),
                         cvRecord(kS_GPROC32, Bytes(40, 'x'), 0x200)})),
         {"b1", "b2", "kept"},
         true},
        {"a record of length 0",
         records(joined({procRecord(kS_GPROC32, 1, 0x10, 4, "kept"), Bytes{0, 0, 0x10, 0x11},
                         procRecord(kS_GPROC32, 1, 0x20, 4, "lost")})),
         {"b1", "b2", "kept"},
         true},
        {"a record of length 1, too short for its kind",
         records(joined({procRecord(kS_GPROC32, 1, 0x10, 4, "kept"), Bytes{1, 0, 0x10, 0x11}})),
         {"b1", "b2", "kept"},
         true},
        {"a name without its NUL at the record's end",
         records(joined({unterminated, procRecord(kS_GPROC32, 1, 0x20, 4, "next")})),
         {"b1", "b2", "next", "nonul"},
         false},
        {"a procedure too short for its fields",
         records(joined(
             {cvRecord(kS_GPROC32, Bytes(32, 0)), procRecord(kS_GPROC32, 1, 0x20, 4, "next")})),
         {"b1", "b2", "next"},
         true},
        {"records that are not four-byte aligned",
         records(joined({Bytes{3, 0, 0x4C, 0x11, 0xEE}, // an unknown kind of one byte of data
                         procRecord(kS_GPROC32, 1, 0x20, 4, "odd")})),
         {"b1", "b2", "odd"},
         false},
        {"SymByteSize past the module's stream",
         [](PdbPlan& s) { s.modules[0].declaredSymBytes = 0x10000; },
         {"a1", "a2", "b1", "b2"},
         true},
        {"SymByteSize below the signature",
         [](PdbPlan& s) { s.modules[0].declaredSymBytes = 3; },
         {"b1", "b2"},
         true},
        {"SymByteSize of 0",
         [](PdbPlan& s) { s.modules[0].declaredSymBytes = 0; },
         {"b1", "b2"},
         false},
        {"a module stream of an older CodeView layout",
         [](PdbPlan& s) { s.modules[0].signature = 1; },
         {"b1", "b2"},
         true},
        {"a module stream past the stream count",
         [](PdbPlan& s) { s.modules[0].declaredStream = 0x7000; },
         {"b1", "b2"},
         true},
        {"a module without a stream",
         [](PdbPlan& s) { s.modules[0].declaredStream = 0xFFFF; },
         {"b1", "b2"},
         false},
        // The first module's records are in stream 5, after the builder's fixed streams.
        {"two modules naming one stream",
         [](PdbPlan& s) { s.modules[1].declaredStream = 5; },
         {"a1", "a2"},
         false},
        {"ModInfoSize past the DBI stream",
         [](PdbPlan& s) { s.declaredModInfoSize = 0x7FFFFFFF; },
         {"a1", "a2", "b1", "b2"},
         true},
        {"ModInfoSize negative", [](PdbPlan& s) { s.declaredModInfoSize = -64; }, {}, true},
        // The first entry: 64 bytes, then "a.obj" twice with their NULs.
        {"ModInfoSize ending inside the second module's entry",
         [](PdbPlan& s) { s.declaredModInfoSize = 76 + 40; },
         {"a1", "a2"},
         true},
        {"ModInfoSize ending inside a module's names",
         [](PdbPlan& s) { s.declaredModInfoSize = 64 + 3; },
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdbPlan plan = twoModules();
        c.plan(plan);
        const auto got = readBack(buildPdb(plan).bytes);
        ASSERT_TRUE(std::holds_alternative<Read>(got));
        std::vector<std::string> expected = c.names;
        expected.insert(expected.end(), {"?a1@@YAXXZ", "g_table"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(std::get<Read>(got).names, expected);
        EXPECT_EQ(std::get<Read>(got).truncated, c.truncated);
    }

    // Without a DBI stream (a compiler's type database) there is nothing to read, and nothing
    // is missing; with one too short for its header, everything is.
    PdbPlan noDbi = twoModules();
    noDbi.dbi = false;
    const auto none = readBack(buildPdb(noDbi).bytes);
    ASSERT_TRUE(std::holds_alternative<Read>(none));
    EXPECT_TRUE(std::get<Read>(none).names.empty());
    EXPECT_FALSE(std::get<Read>(none).truncated);
    Pdb shortDbi = buildPdb(twoModules());
    put32(shortDbi.bytes, shortDbi.layout.msf.streamSizeField(PdbLayout::kDbiStream), 40);
    const auto cutShort = readBack(shortDbi.bytes);
    ASSERT_TRUE(std::holds_alternative<Read>(cutShort));
    EXPECT_TRUE(std::get<Read>(cutShort).names.empty());
    EXPECT_TRUE(std::get<Read>(cutShort).truncated);
}

namespace {

// Data symbols by name, with their lengths, read from `bytes`; whether something was left out.
struct Sized {
    std::vector<std::pair<std::string, std::uint32_t>> data; // sorted by name
    std::vector<std::uint32_t> others; // every public's and procedure's length, in name order
    bool truncated = true;
};

Sized sizedSymbols(const Bytes& bytes)
{
    auto opened = openBytes(bytes);
    Sized s;
    if (!std::holds_alternative<pe::PdbFile>(opened)) {
        ADD_FAILURE() << "the database does not open";
        return s;
    }
    auto symbols = std::get<pe::PdbFile>(opened).symbols(&s.truncated);
    std::sort(symbols.begin(), symbols.end(),
              [](const pe::PdbSymbol& a, const pe::PdbSymbol& b) { return a.name < b.name; });
    for (const pe::PdbSymbol& symbol : symbols) {
        if (symbol.function || symbol.fromPublics)
            s.others.push_back(symbol.length);
        else
            s.data.emplace_back(symbol.name, symbol.length);
    }
    return s;
}

} // namespace

// Each data symbol takes its size from its type: a simple type by its bits, a record by its
// kind, through modifiers, enums and forward references. What cannot be sized, sound or
// hostile, is 0 and harms nothing around it; public symbols stay unsized.
TEST(PdbFile, DataSizesFromTheirTypes)
{
    std::vector<Bytes> types;
    const auto add = [&](const Bytes& record) {
        types.push_back(record);
        return kFirstTypeIndex + std::uint32_t(types.size() - 1);
    };
    // An array of ints whose size leaf is `leaf`, cut where `leaf` ends.
    const auto arrayWithLeaf = [](const Bytes& leaf) {
        return cvRecord(kLF_ARRAY, joined({{0x74, 0, 0, 0, 0x23, 0, 0, 0}, leaf}));
    };
    const std::uint32_t intArray = add(arrayType(0x74, 120, "int[30]"));
    const std::uint32_t pointForward = add(classType(kLF_STRUCTURE, 0, "point", true));
    const std::uint32_t point = add(classType(kLF_STRUCTURE, 24, "point"));
    const std::uint32_t pointForwardAgain = add(classType(kLF_STRUCTURE, 0, "point", true));
    const std::uint32_t constArray = add(modifierType(intArray));
    const std::uint32_t volatileConstArray = add(modifierType(constArray, 2));
    const std::uint32_t shortEnum = add(enumType(0x73, "colour"));
    const std::uint32_t wordForward = add(unionType(0, "word", true));
    const std::uint32_t word = add(unionType(8, "word"));
    const std::uint32_t bigArray = add(arrayType(0x20, 0x12345)); // an LF_ULONG leaf
    const std::uint32_t byteLeafArray = add(arrayWithLeaf({0x00, 0x80, 0x40, 0})); // LF_CHAR
    const std::uint32_t pointer64 = add(pointerType(point, 8));
    const std::uint32_t pointer32 = add(pointerType(point, 4));
    // The definition is found by the unique name, not by the name it shares with another.
    const std::uint32_t nodeForward = add(classType(kLF_CLASS, 0, "node", true, ".?AVnode@@"));
    add(classType(kLF_CLASS, 99, "node", false, ".?AVnode@other@@"));
    add(classType(kLF_CLASS, 40, "node", false, ".?AVnode@@"));
    const std::uint32_t neverDefined = add(unionType(0, "never_defined", true));
    const std::uint32_t procedure = add(cvRecord(kLF_PROCEDURE, Bytes(12, 0)));
    const std::uint32_t pastTheCap = add(arrayType(0x20, std::uint64_t{1} << 40));
    const std::uint32_t cycleA = kFirstTypeIndex + std::uint32_t(types.size());
    add(modifierType(cycleA + 1));
    add(modifierType(cycleA));
    const std::uint32_t leafCutShort = add(arrayWithLeaf({0x04, 0x80, 0x10, 0})); // LF_ULONG
    const std::uint32_t unknownLeaf = add(arrayWithLeaf({0x05, 0x80, 0, 0, 0x80, 0x3F})); // real
    const std::uint32_t negativeLeaf = add(arrayWithLeaf({0x03, 0x80, 0xFC, 0xFF, 0xFF, 0xFF, 0}));
    const std::uint32_t pointerCutShort = add(cvRecord(kLF_POINTER, {0x74, 0, 0, 0}));
    const std::uint32_t structCutShort = add(cvRecord(kLF_STRUCTURE, Bytes(16, 0)));
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"int", 0x74, 4},
        {"unsigned_char", 0x20, 1},
        {"wchar", 0x71, 2},
        {"hresult", 0x08, 4},
        {"long_double", 0x42, 10},
        {"int128", 0x78, 16},
        {"void", 0x03, 0},
        {"near32_pointer", 0x0474, 4},
        {"far32_pointer", 0x0574, 6},
        {"pointer64", 0x0603, 8},
        {"int_array", intArray, 120},
        {"struct_by_forward_reference", pointForward, 24},
        {"struct_by_second_reference", pointForwardAgain, 24},
        {"struct_itself", point, 24},
        {"const_array", constArray, 120},
        {"volatile_const_array", volatileConstArray, 120},
        {"enum", shortEnum, 2},
        {"union_by_forward_reference", wordForward, 8},
        {"union", word, 8},
        {"big_array", bigArray, 0x12345},
        {"array_by_a_one_byte_leaf", byteLeafArray, 0x40},
        {"pointer_record64", pointer64, 8},
        {"pointer_record32", pointer32, 4},
        {"class_by_unique_name", nodeForward, 40},
        {"forward_never_defined", neverDefined, 0},
        {"procedure", procedure, 0},
        {"index_past_the_end", kFirstTypeIndex + std::uint32_t(types.size()) + 5, 0},
        {"index_4g", 0xFFFFFFFF, 0},
        {"modifier_cycle", cycleA, 0},
        {"leaf_cut_short", leafCutShort, 0},
        {"leaf_of_unknown_kind", unknownLeaf, 0},
        {"negative_size", negativeLeaf, 0},
        {"size_past_the_cap", pastTheCap, 0},
        {"pointer_cut_short", pointerCutShort, 0},
        {"struct_without_its_size", structCutShort, 0},
    };
    // Every kind of data record, both where a module keeps them and in the globals; a public
    // symbol and a procedure at the same places keep their own lengths.
    const std::uint16_t kinds[] = {kS_GDATA32, kS_LDATA32, kS_GTHREAD32, kS_LTHREAD32};
    std::vector<Bytes> module, globals;
    std::vector<std::pair<std::string, std::uint32_t>> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        (i % 2 == 0 ? module : globals)
            .push_back(dataRecord(kinds[i % 4], 3, 0x100 * std::uint32_t(i), c.name, c.type));
        expected.emplace_back(c.name, c.size);
    }
    std::sort(expected.begin(), expected.end());
    module.push_back(procRecord(kS_GPROC32, 1, 0x10, 0x18, "code"));
    module.push_back(cvRecord(kS_END, {}));
    globals.push_back(publicRecord(0, 3, 0, "?int@@3HA"));
    PdbPlan plan;
    plan.types = types;
    plan.modules = {{.name = "a.obj", .records = joined(module)}};
    plan.globals = joined(globals);

    const Sized got = sizedSymbols(buildPdb(plan).bytes);
    EXPECT_FALSE(got.truncated);
    EXPECT_EQ(got.data, expected);
    EXPECT_EQ(got.others, (std::vector<std::uint32_t>{0, 0x18})); // ?int@@3HA, code
}

// Damage to the type stream as a whole leaves the sizes it would give unknown and every
// symbol read: nothing is missing but sizes, so it is no truncation. Simple types need no
// stream and keep theirs.
TEST(PdbFile, DamagedTypeStreamLeavesSizesUnknown)
{
    constexpr std::uint32_t T = kFirstTypeIndex;
    PdbPlan base;
    base.blockSize = 512;
    base.types = {arrayType(0x74, 120), modifierType(T)};
    base.globals = joined({dataRecord(kS_GDATA32, 3, 0, "count", 0x74),
                           dataRecord(kS_GDATA32, 3, 0x10, "table", T),
                           dataRecord(kS_GDATA32, 3, 0x100, "const_table", T + 1)});
    const std::size_t tpi = PdbLayout::kTypeStream;
    const std::uint32_t recordBytes = std::uint32_t(joined(base.types).size());
    const auto header = [&](std::size_t field, std::uint32_t v) {
        return [=](Pdb& p) { put32(p.bytes, p.layout.msf.inStream(tpi, field), v); };
    };
    const auto listed = [&](std::uint32_t size, std::vector<std::uint32_t> blocks) {
        return [=](PdbPlan& s) { s.listings = {{tpi, size, blocks}}; };
    };
    const std::function<void(PdbPlan&)> asBuilt = [](PdbPlan&) {};
    // The type stream's first block, listed again and again: a stream larger than the file.
    const Pdb plain = buildPdb(base);
    const std::uint32_t firstBlock = plain.layout.msf.streamBlocks[tpi][0];
    const std::uint32_t twiceTheFile = 2 * std::uint32_t(plain.bytes.size() / 512);
    struct Case {
        const char* what;
        std::function<void(PdbPlan&)> plan;
        std::function<void(Pdb&)> damage;
        std::uint32_t table, constTable; // count is always 4
    };
    const Case cases[] = {
        {"nothing", asBuilt, [](Pdb&) {}, 120, 120},
        {"a nil type stream", listed(0xFFFFFFFF, {}), [](Pdb&) {}, 0, 0},
        {"a type stream too short for its header", listed(40, {firstBlock}), [](Pdb&) {}, 0, 0},
        {"a type stream block past the file", asBuilt,
         [&](Pdb& p) {
             put32(p.bytes, kMsfNumBlocksField, 0xFFFFFF);
             put32(p.bytes, p.layout.msf.streamBlockField(tpi, 0), 0xFFFFF0);
         },
         0, 0},
        {"a type stream larger than the file",
         listed(twiceTheFile * 512, std::vector<std::uint32_t>(twiceTheFile, firstBlock)),
         header(kTpiRecordBytesField, twiceTheFile * 512 - kTpiHeaderSize), 0, 0},
        {"a header size past the stream", asBuilt, header(kTpiHeaderSizeField, 0x10000), 0, 0},
        {"a header size below the header", asBuilt, header(kTpiHeaderSizeField, 8), 0, 0},
        // The records are read as far as the stream holds them: here, all of them.
        {"record bytes past the stream", asBuilt, header(kTpiRecordBytesField, 0xFFFFFF00), 120,
         120},
        {"record bytes ending inside the second record", asBuilt,
         header(kTpiRecordBytesField, recordBytes - 2), 120, 0},
        {"an end index one short", asBuilt, header(kTpiIndexEndField, T + 1), 120, 0},
        {"a first index past the end", asBuilt, header(kTpiIndexBeginField, T + 5), 0, 0},
        // The records are numbered from 0x1001: the modifier's own index names the array.
        {"records numbered from another first index", asBuilt, header(kTpiIndexBeginField, T + 1),
         0, 120},
        {"a first record of length 0", asBuilt,
         [&](Pdb& p) { put16(p.bytes, p.layout.msf.inStream(tpi, kTpiHeaderSize), 0); }, 0, 0},
        {"a first record running past the records", asBuilt,
         [&](Pdb& p) { put16(p.bytes, p.layout.msf.inStream(tpi, kTpiHeaderSize), 0x4000); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdbPlan plan = base;
        c.plan(plan);
        Pdb pdb = buildPdb(plan);
        c.damage(pdb);
        const Sized got = sizedSymbols(pdb.bytes);
        EXPECT_FALSE(got.truncated);
        const std::vector<std::pair<std::string, std::uint32_t>> expected = {
            {"const_table", c.constTable}, {"count", 4}, {"table", c.table}};
        EXPECT_EQ(got.data, expected);
    }
}

namespace {

#ifndef _WIN32
// The GUID and age of an image's CodeView record, found through its debug directory.
std::optional<pe::PdbIdentity> codeViewIdentity(const Bytes& image)
{
    const pe::ByteReader r(image);
    const std::uint64_t nt = r.u32(0x3C).value_or(0);
    const auto sections = r.u16(nt + 6);
    const auto optionalSize = r.u16(nt + 20);
    if (!sections || !optionalSize || r.u16(nt + 24) != 0x20B)
        return std::nullopt;
    const std::uint64_t debugEntry =
        nt + 24 + 112 + 8 * std::uint64_t{6}; // PE32+'s data directory 6
    const auto debugRva = r.u32(debugEntry);
    const auto debugSize = r.u32(debugEntry + 4);
    if (!debugRva || !debugSize)
        return std::nullopt;
    std::optional<std::uint64_t> debugAt;
    for (unsigned i = 0; i < *sections; ++i) {
        const std::uint64_t h = nt + 24 + *optionalSize + 40 * std::uint64_t{i};
        const std::uint32_t va = r.u32(h + 12).value_or(0), size = r.u32(h + 16).value_or(0);
        if (*debugRva >= va && *debugRva - va < size)
            debugAt = r.u32(h + 20).value_or(0) + (*debugRva - va);
    }
    for (std::uint64_t e = 0; debugAt && e + 28 <= *debugSize; e += 28) {
        if (r.u32(*debugAt + e + 12) != 2) // IMAGE_DEBUG_TYPE_CODEVIEW
            continue;
        const std::uint64_t at = r.u32(*debugAt + e + 24).value_or(0);
        if (r.u32(at) != 0x53445352 || !r.contains(at + 4, 20)) // "RSDS"
            return std::nullopt;
        pe::PdbIdentity id;
        std::copy_n(image.begin() + std::ptrdiff_t(at + 4), 16, id.guid.begin());
        id.age = *r.u32(at + 20);
        return id;
    }
    return std::nullopt;
}

// The mingw-w64 libgcc folder clang needs to link: the first win32 or posix one.
std::optional<fs::path> mingwLibgcc()
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/gcc/x86_64-w64-mingw32", ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory() && (name.ends_with("-win32") || name.ends_with("-posix")))
            found.push_back(e.path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const bool aw = a.string().ends_with("-win32"), bw = b.string().ends_with("-win32");
        return aw != bw ? aw : a < b;
    });
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Skips the calling test with `why`, or fails it where CI asks for real builds.
void missingToolchain(const std::string& why)
{
    if (std::getenv("TWINSCOPE_REQUIRE_REAL_BUILDS") != nullptr)
        ADD_FAILURE() << "a real build is required (TWINSCOPE_REQUIRE_REAL_BUILDS): " << why;
    else
        GTEST_SKIP() << "skipping the real program database: " << why;
}
#endif

} // namespace

#ifndef _WIN32 // builds with the host's clang; under Wine the real pairs' program databases are read instead
TEST(PdbFile, ReadsWhatClangAndLldWrite)
{
    const auto libgcc = mingwLibgcc();
    if (!libgcc)
        return missingToolchain("no mingw-w64 libgcc in /usr/lib/gcc/x86_64-w64-mingw32");
    if (std::system("command -v clang >/dev/null 2>&1") != 0)
        return missingToolchain("no clang");
    const TempDir dir;
    const fs::path source = fs::path(dir.path()) / "in.c";
    std::ofstream(source)
        << "static int __attribute__((noinline)) twinscope_hidden(int x)\n"
           "{ return x * 3 + 1; }\n"
           "__declspec(dllexport) int twinscope_exported(int x)\n"
           "{ return twinscope_hidden(x) ^ 5; }\n"
           // Data sized by an array of const ints and by a structure with padding.
           "static const int table[30] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377,\n"
           "  610, 987, 1597, 2584, 4181, 6765, 10946, 17711, 28657, 46368, 75025, 121393,\n"
           "  196418, 317811, 514229, 832040, 1346269};\n"
           "struct twinscope_record { int id; char name[20]; double weight; };\n"
           "struct twinscope_record twinscope_records = {7, \"seven\", 7.5};\n"
           "int main(int argc, char** argv) {\n"
           "  (void)argv;\n"
           "  twinscope_records.id += argc;\n"
           "  return twinscope_exported(argc) + table[argc % 30] + twinscope_records.id;\n"
           "}\n";
    const fs::path exe = fs::path(dir.path()) / "out.exe",
                   pdbPath = fs::path(dir.path()) / "out.pdb",
                   log = fs::path(dir.path()) / "clang.log";
    const std::string command =
        "clang --target=x86_64-w64-mingw32 -fuse-ld=lld -g -gcodeview -O1 -L'" + libgcc->string() +
        "' -Wl,--pdb='" + pdbPath.string() + "' '" + source.string() + "' -o '" + exe.string() +
        "' >'" + log.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        return missingToolchain("clang could not build a PE with a PDB: " + readText(log));

    const auto bytes = pe::readFileBytes(pdbPath.string());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const pe::FileBytes>>(bytes));
    const auto opened = pe::PdbFile::open(std::get<std::shared_ptr<const pe::FileBytes>>(bytes));
    ASSERT_TRUE(std::holds_alternative<pe::PdbFile>(opened));
    const pe::PdbFile& pdb = std::get<pe::PdbFile>(opened);

    const auto fromImage = codeViewIdentity(readWholeFile(exe));
    ASSERT_TRUE(fromImage.has_value()) << "no CodeView record in the image";
    EXPECT_EQ(pdb.identity(), *fromImage)
        << pe::identityText(pdb.identity()) << " vs " << pe::identityText(*fromImage);

    bool truncated = true;
    const auto symbols = pdb.symbols(&truncated);
    EXPECT_FALSE(truncated);
    for (const char* name : {"twinscope_hidden", "twinscope_exported", "main"}) {
        const auto procedure =
            std::find_if(symbols.begin(), symbols.end(),
                         [&](const pe::PdbSymbol& s) { return s.name == name && !s.fromPublics; });
        ASSERT_NE(procedure, symbols.end()) << name;
        EXPECT_TRUE(procedure->function) << name;
        EXPECT_GT(procedure->length, 0u) << name;
        EXPECT_EQ(procedure->segment, 1) << name;
    }
    // The exported function is public too, at the same place; the static one is not.
    const auto isPublic = [&](const char* name) {
        return std::find_if(symbols.begin(), symbols.end(), [&](const pe::PdbSymbol& s) {
                   return s.fromPublics && s.name == name && s.function;
               }) != symbols.end();
    };
    EXPECT_TRUE(isPublic("twinscope_exported"));
    EXPECT_FALSE(isPublic("twinscope_hidden"));

    // lld lists the static table in its module and in the globals: each copy has the size.
    for (const auto& [name, size] :
         {std::pair<const char*, std::uint32_t>{"table", 120}, {"twinscope_records", 32}}) {
        bool seen = false;
        for (const pe::PdbSymbol& s : symbols) {
            if (s.name != name || s.fromPublics)
                continue;
            seen = true;
            EXPECT_FALSE(s.function) << name;
            EXPECT_EQ(s.length, size) << name;
        }
        EXPECT_TRUE(seen) << name;
    }
}
#endif
