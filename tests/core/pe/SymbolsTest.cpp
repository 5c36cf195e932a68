// Names of functions and data: from the COFF symbol table of builds that were not stripped,
// and from a program database that the image's CodeView record names and that matches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <variant>

#include "core/pe/CoffSymbols.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"
#include "core/pe/ProgramDatabase.h"
#include "core/pe/Symbols.h"
#include "support/PdbBuilder.h"
#include "support/PeBuilder.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kText = 0x1000, kData = 0x2000, kRdata = 0x3000;

// .text, .data and .rdata at 0x1000, 0x2000 and 0x3000; exports "exported" at 0x1040.
PeBuilder threeSections(bool pe64)
{
    // The order of the three sections matters: the symbol table and the program database number
    // them from 1, so 1 is .text and 2 is .data, while imageNaming takes header index 2 to be
    // .rdata.
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = codeBytes(0x200), .virtualAddress = kText});
    b.addSection({.name = ".data",
                  .data = Bytes(0x100, 0),
                  .characteristics = 0xC0000040,
                  .virtualAddress = kData});
    // The zeroed bytes are room for imageNaming to patch in a debug directory entry and a CodeView
    // record, and they also end the record's path with a zero byte.
    b.addSection({.name = ".rdata",
                  .data = Bytes(0x200, 0),
                  .characteristics = 0x40000040,
                  .virtualAddress = kRdata});
    return b;
}

// Fields are name, value, section number, type and storage class. The value is an offset in the
// section, so "main" at 0x10 in section 1 has RVA 0x1010. Six of the eleven entries are expected
// as places. The other five have no usable section, name the section itself or have the label
// class.
const CoffTable kTable{{
    {"main", 0x10, 1, 0x20, 2},   // a global function
    {"helper", 0x30, 1, 0x20, 3}, // a static one
    {"a_function_whose_name_needs_the_string_table", 0x80, 1, 0x20, 2},
    {"names", 0x08, 2, 0x00, 2}, // data
    {"counter", 0x40, 2, 0x00, 3},
    {"asm_label", 0x100, 1, 0x00, 2}, // type 0 in code: a function
    {".text", 0x00, 1, 0x00, 3},      // a section's own name
    {"undefined", 0x00, 0, 0x20, 2},  // in no section
    {"absolute", 0x1234, -1, 0x00, 2},
    {"in_section_9", 0x00, 9, 0x20, 2}, // past the section table
    {"a_label", 0x20, 1, 0x00, 6},      // storage class LABEL
}};

} // namespace

TEST(CoffSymbols, FunctionsAndDataAtTheirSectionsStaticsAndLongNamesIncluded)
{
    for (const bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        const Bytes file = threeSections(pe64).coffTable(kTable).build();
        const pe::PeImage image = mustParse(file);
        const pe::CoffSymbolsRead read = pe::readCoffSymbols(image);
        EXPECT_FALSE(read.truncated);
        // The declared count covers all eleven records, also the five that give no place, so it
        // must not be compared with the number of places.
        EXPECT_EQ(read.declared, kTable.symbols.size());
        std::vector<std::tuple<std::string, std::uint32_t, pe::SymbolKind>> got;
        for (const pe::NamedPlace& p : read.places)
            got.emplace_back(p.name, p.rva, p.kind);
        using K = pe::SymbolKind;
        // The comparison depends on order: places are expected in the order of the symbol table,
        // not by address, so "asm_label" at 0x1100 comes after the two data names at 0x2008 and
        // 0x2040.
        EXPECT_EQ(got,
                  (std::vector<std::tuple<std::string, std::uint32_t, pe::SymbolKind>>{
                      {"main", kText + 0x10, K::Function},
                      {"helper", kText + 0x30, K::Function},
                      {"a_function_whose_name_needs_the_string_table", kText + 0x80, K::Function},
                      {"names", kData + 0x08, K::Data},
                      {"counter", kData + 0x40, K::Data},
                      {"asm_label", kText + 0x100, K::Function}}));

        // Each name holds its place up to the next name or its section's end.
        const pe::SymbolTable& names = pe::symbolsOf(image);
        // A lookup gives the nearest name at or below the RVA plus the distance in hex. At 0x102F
        // that is "main" and 0x2F - 0x10 = 0x1F; one byte later "helper" takes over.
        const struct {
            std::uint32_t rva;
            const char* text;
        } places[] = {
            {kText + 0x10, "main"},
            {kText + 0x2F, "main+0x1F"},
            {kText + 0x3C, "helper+0xC"},
            {kText + 0x7F, "helper+0x4F"},
            {kText + 0x1FF, "asm_label+0xFF"},
            {kText + 0x0F, ""}, // before the first name
            {kData + 0x0B, "names+0x3"},
            {kData + 0xFF, "counter+0xBF"},
            {kRdata, ""}, // another section
        };
        for (const auto& p : places)
            EXPECT_EQ(names.placeText(p.rva), p.text) << std::hex << p.rva;

        // The meaning of a file offset says it too, before its section.
        const pe::OffsetMeanings meanings(image);
        // The raw pointers come from the parsed headers because the builder chose the file
        // positions. The distance into a section is the same in the file and in memory, so textRaw
        // + 0x3C means RVA 0x103C, which is 0xC past "helper".
        const std::uint64_t textRaw = image.sections[0].pointerToRawData,
                            dataRaw = image.sections[1].pointerToRawData;
        EXPECT_EQ(meanings.at(textRaw + 0x3C).text,
                  "function helper+0xC in section .text at RVA 0000103C");
        EXPECT_EQ(meanings.at(dataRaw + 0x08).text, "data names in section .data at RVA 00002008");
        EXPECT_EQ(meanings.at(textRaw + 0x04).text, "section .text at RVA 00001004");
    }
}

TEST(CoffSymbols, TablesThatRunPastTheFileAreReadAsFarAsTheyGo)
{
    Bytes file = threeSections(false).coffTable(kTable).build();
    // The builder that made the file was a temporary, so an equal one is built again to ask for
    // its layout. Its offsets fit the file as long as both are given the same sections and symbol
    // table.
    const Layout layout = [&] {
        PeBuilder b = threeSections(false).coffTable(kTable);
        b.build();
        return b.layout();
    }();
    struct Case {
        const char* what;
        std::uint32_t count;
        // Number of bytes kept from the front of the file; file.size() keeps them all.
        std::size_t cutTo;
        // Of the six function and data names, two are longer than 8 bytes, the one that says so
        // and "asm_label" with 9, so losing the string table leaves 4. The cut inside the third
        // record leaves two whole records of 18 bytes, "main" and "helper", so 2.
        std::size_t names; // function and data names read
        bool truncated;
    };
    // Where the count is wrong the string table cannot be found: the names longer than 8 bytes
    // are lost and the short ones stay; so where the string table is cut off.
    const Case cases[] = {
        {"a count far past the end", 0x7FFFFFFF, file.size(), 4, true},
        {"a count one past the table", std::uint32_t(kTable.symbols.size() + 1), file.size(), 4,
         true},
        {"a string table cut short", std::uint32_t(kTable.symbols.size()), layout.stringTable + 6,
         4, true},
        {"a table cut inside the third symbol", std::uint32_t(kTable.symbols.size()),
         layout.symbolTable + 18 * 2 + 5, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes(file.begin(), file.begin() + std::ptrdiff_t(c.cutTo));
        // The 4 skips the PE signature and the 12 leads to NumberOfSymbols in the COFF file
        // header. The count is written in every case, also where it is already right.
        put32(bytes, layout.ntHeaders + 4 + 12, c.count);
        const pe::PeImage image = mustParse(bytes);
        const pe::CoffSymbolsRead read = pe::readCoffSymbols(image);
        EXPECT_EQ(read.places.size(), c.names);
        EXPECT_EQ(read.truncated, c.truncated);
        EXPECT_EQ(pe::symbolsOf(image).size(), c.names);
        // The source describes what the header declares, so its count is the declared one and its
        // truncated flag can differ from the reader's. With the string table cut after 6 bytes all
        // the records still fit, so the source is not truncated although the read is.
        const auto& sources = image.symbols->sources();
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].count, c.count);
        // What `info` says, told from the header alone: whether the records run past the end.
        EXPECT_EQ(sources[0].truncated, layout.symbolTable + 18 * std::uint64_t{c.count} > c.cutTo);
    }
}

TEST(Symbols, OneNamePerAddressTheBestSourceFirst)
{
    // Start and end RVA of the sections, the end not included: 0x30FF still has a name and 0x3100
    // has none.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sections{{0x1000, 0x2000},
                                                                        {0x3000, 0x3100}};
    using K = pe::SymbolKind;
    using R = pe::SymbolRank;
    // Fields are RVA, length, kind, source rank and name. Length 0 means unknown, and such a name
    // runs until the next name or an enclosing end. Seven entries share five addresses, hence the
    // size of 5 below.
    const pe::SymbolTable table({{0x1100, 0, K::Function, R::Coff, "_coff_name"},
                                 {0x1100, 0, K::Function, R::Export, "exported"},
                                 {0x1200, 0, K::Data, R::PdbProcedure, "a_datum"},
                                 {0x1200, 0, K::Function, R::PdbPublic, "?decorated@@YAXXZ"},
                                 {0x1300, 0x20, K::Function, R::PdbProcedure, "sized"},
                                 {0x1308, 0, K::Function, R::PdbPublic, "inner_label"},
                                 {0x3000, 0, K::Data, R::Coff, "last"}},
                                sections);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.placeText(0x1104), "exported+0x4");      // an export over a symbol
    // The kind is decided before the source: the datum comes from a procedure record, which
    // otherwise wins over a public one, and still loses to the function.
    EXPECT_EQ(table.placeText(0x1200), "?decorated@@YAXXZ"); // a function over data
    // "inner_label" has no length and lies inside "sized", which covers 0x1300 to 0x1320. It takes
    // over at 0x1308 and stops where "sized" stops, so 0x131F is 0x17 past it and 0x1320 has no
    // name.
    EXPECT_EQ(table.placeText(0x1310), "inner_label+0x8");
    EXPECT_EQ(table.placeText(0x131F), "inner_label+0x17");
    EXPECT_EQ(table.placeText(0x1320), ""); // past the sized one, before the next section
    EXPECT_EQ(table.placeText(0x1FFF), "");
    EXPECT_EQ(table.placeText(0x30FF), "last+0xFF");
    EXPECT_EQ(table.placeText(0x3100), ""); // past its section
    EXPECT_EQ(table.placeText(0x0FFF), "");

    // An export of a function a database sizes keeps the length; sized names nest as deep as
    // they go.
    std::vector<pe::NamedPlace> nested{{0x1000, 0, K::Function, R::Export, "exported"},
                                       {0x1000, 0x10, K::Function, R::PdbProcedure, "procedure"},
                                       {0x1100, 0x100, K::Function, R::PdbProcedure, "outer"}};
    const char* inner[] = {"b1", "b2", "b3", "b4", "b5", "b6"};
    // Each range starts 0x10 later and ends 0x10 earlier than the one around it: b1 is 0x1110 to
    // 0x11F0, b6 is 0x1160 to 0x11A0. Past the end of an inner range the lookup must return to the
    // one enclosing it.
    for (std::uint32_t k = 0; k < 6; ++k)
        nested.push_back(
            {0x1110 + 0x10 * k, 0xE0 - 0x20 * k, K::Function, R::PdbProcedure, inner[k]});
    const pe::SymbolTable deep(nested, sections);
    // The name comes from the export and the length of 0x10 from the procedure at the same
    // address. Without that length "exported" would run on to 0x1100 and the next check would
    // fail.
    EXPECT_EQ(deep.placeText(0x100F), "exported+0xF");
    EXPECT_EQ(deep.placeText(0x1010), "");
    EXPECT_EQ(deep.placeText(0x1168), "b6+0x8");
    EXPECT_EQ(deep.placeText(0x11A0), "b5+0x50"); // b6 ends at 0x11A0
    // b4 ended at 0x11C0 and b3 lasts until 0x11D0, so the innermost range here is b3, which
    // starts at 0x1130: 0xC5 - 0x30 = 0x95.
    EXPECT_EQ(deep.placeText(0x11C5), "b3+0x95");
    EXPECT_EQ(deep.placeText(0x11F0), "outer+0xF0"); // past all six
    EXPECT_EQ(deep.placeText(0x1200), "");
}

namespace {

// Bytes in the order they are stored. The image and the databases share them, so a mismatch in
// these tests comes from the age alone.
constexpr std::array<std::uint8_t, 16> kGuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An image whose debug directory holds one CodeView record naming `pdbPath`, or none.
Bytes imageNaming(const std::optional<std::string>& pdbPath, std::uint32_t age = 7)
{
    PeBuilder b = threeSections(false);
    // The export gives a name to fall back on: RVA 0x1064 reads "exported+0x24" when no database
    // is used.
    b.exports({"app.dll", 1, {{"exported", kText + 0x40}}});
    Bytes bytes = b.build();
    const Layout l = b.layout();
    // Returning here leaves the debug data directory as built, so the image has no CodeView record
    // at all.
    if (!pdbPath)
        return bytes;
    const std::size_t at = l.sectionHeaders.at(2) + 20; // .rdata's PointerToRawData
    const std::uint32_t raw = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                              std::uint32_t(bytes[at + 2]) << 16 |
                              std::uint32_t(bytes[at + 3]) << 24;
    // The debug directory entry takes the first 28 bytes of .rdata, and these offsets are counted
    // from its start. The record follows at 0x40, clear of the entry.
    put32(bytes, raw + 12, 2);                                       // CodeView
    // The 24 bytes are the signature, the GUID and the age (4 + 16 + 4), and the 1 is the path's
    // closing zero. A path of 16 characters gives 41. The path starts at 0x58 of a 0x200-byte
    // section, so it must stay below 0x1A8 characters.
    put32(bytes, raw + 16, std::uint32_t(24 + pdbPath->size() + 1)); // SizeOfData
    put32(bytes, raw + 24, raw + 0x40);                              // PointerToRawData
    put32(bytes, raw + 0x40, 0x53445352);                            // "RSDS"
    std::copy(kGuid.begin(), kGuid.end(), bytes.begin() + raw + 0x44);
    put32(bytes, raw + 0x54, age);
    std::copy(pdbPath->begin(), pdbPath->end(), bytes.begin() + raw + 0x58);
    // Data directory 6 is the debug directory. Each directory is 8 bytes, RVA then size, and a
    // size of 28 means one entry.
    put32(bytes, l.dataDirectories + 6 * 8, kRdata);
    put32(bytes, l.dataDirectories + 6 * 8 + 4, 28);
    return bytes;
}

// A database for that image: "local_fn" at .text+0x60 for 0x20 bytes, "global_fn" at +0x90.
Bytes database(std::uint32_t age = 7, bool omap = false)
{
    PdbPlan plan;
    plan.omap = omap;
    plan.guid = kGuid;
    plan.age = age;
    plan.modules.push_back(
        {"app.obj", joined({procRecord(kS_LPROC32, 1, 0x60, 0x20, "local_fn"),
                            procRecord(kS_GPROC32_ID, 1, 0x90, 0x10, "global_fn"),
                            dataRecord(kS_LDATA32, 2, 0x10, "table")})});
    // This public name is at the same address as the procedure "global_fn". The lookup tests
    // expect the procedure's plain name there, not the decorated one.
    plan.globals = publicRecord(2, 1, 0x90, "?global_fn@@YAXXZ");
    return buildPdb(plan).bytes;
}

// The process id keeps test runs going on at the same time apart. Two Folder objects in one
// process share the path, so they must not live at once: the first destroyed removes the files of
// both.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("twinscope-symbols-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
    fs::path write(const std::string& name, const Bytes& bytes) const
    {
        fs::create_directories((path / name).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before the path is returned and the file is loaded.
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path / name;
    }
};

pe::PeImage load(const fs::path& path)
{
    // A gtest ASSERT cannot be used in a function that returns a value. After a failed load the
    // expectation reports the path, and std::get then throws, which ends the test.
    auto result = pe::loadImage(path.string());
    EXPECT_TRUE(std::holds_alternative<pe::PeImage>(result)) << path;
    return std::get<pe::PeImage>(std::move(result));
}

} // namespace

TEST(ProgramDatabase, FoundWhereTheRecordSaysOrBesideTheImageAndUsedOnlyWhenItMatches)
{
    const Folder folder;
    const fs::path elsewhere = folder.path / "build" / "app.pdb";
    struct Case {
        const char* what;
        std::optional<std::string> recordPath;
        std::vector<std::pair<std::string, Bytes>> files;
        bool used;
        std::string path; // where the source says the database is
        std::string note; // its start
    };
    // On a system with "/" paths the Windows path names no file, so the name after its last
    // backslash is looked for beside the image. If nothing is found, the source keeps the path as
    // recorded.
    const Case cases[] = {
        {"a Windows path: the same name beside the image",
         "C:\\build\\app.pdb",
         {{"app.pdb", database()}},
         true,
         (folder.path / "app.pdb").string(),
         ""},
        {"an absolute path here",
         elsewhere.string(),
         {{"build/app.pdb", database()}},
         true,
         elsewhere.string(),
         ""},
        {"not at that path, but beside",
         elsewhere.string(),
         {{"app.pdb", database()}},
         true,
         (folder.path / "app.pdb").string(),
         ""},
        {"another build's database",
         "C:\\build\\app.pdb",
         {{"app.pdb", database(8)}},
         false,
         (folder.path / "app.pdb").string(),
         "does not match "},
        {"no database at all", "C:\\build\\app.pdb", {}, false, "C:\\build\\app.pdb", "not found"},
        {"not a database",
         "C:\\build\\app.pdb",
         {{"app.pdb", Bytes(100, 'x')}},
         false,
         (folder.path / "app.pdb").string(),
         "is not a program database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied for each case, since an app.pdb left by an earlier one would be
        // found beside the image and change the result.
        fs::remove_all(folder.path);
        fs::create_directories(folder.path);
        for (const auto& [name, bytes] : c.files)
            folder.write(name, bytes);
        const pe::PeImage image = load(folder.write("app.dll", imageNaming(c.recordPath)));
        ASSERT_TRUE(image.symbols);
        EXPECT_EQ(image.symbols->hasProgramDatabase(), c.used);
        const auto& sources = image.symbols->sources();
        if (c.path.empty()) {
            EXPECT_TRUE(sources.empty()) << "not taken for a database's name";
            continue;
        }
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].kind, pe::SymbolSource::Kind::Pdb);
        EXPECT_EQ(sources[0].used, c.used);
        EXPECT_EQ(sources[0].path, c.path);
        // Only the start of the note is compared, as the rest can hold paths and identities. An
        // empty expected note therefore matches any note.
        EXPECT_EQ(sources[0].note.substr(0, c.note.size()), c.note) << sources[0].note;
        const pe::SymbolTable& names = pe::symbolsOf(image);
        // "local_fn" covers 0x60 to 0x80 of .text, so 0x64 is 4 bytes into it. Without the
        // database the nearest name below is the export at 0x40.
        EXPECT_EQ(names.placeText(kText + 0x64), c.used ? "local_fn+0x4" : "exported+0x24");
        EXPECT_EQ(names.placeText(kText + 0x90), c.used ? "global_fn" : "exported+0x50");
        EXPECT_EQ(names.placeText(kData + 0x10), c.used ? "table" : "");
    }
}

TEST(ProgramDatabase, OneGivenIsRefusedNamingBothUnlessItMatches)
{
    const Folder folder;
    const fs::path image = folder.write("app.dll", imageNaming("C:\\build\\app.pdb"));
    const fs::path plain = folder.write("plain.dll", imageNaming(std::nullopt));
    const fs::path good = folder.write("good.pdb", database()),
                   other = folder.write("other.pdb", database(3));
    pe::PeImage a = load(image);
    EXPECT_FALSE(a.symbols->hasProgramDatabase()); // app.pdb is not beside it

    // The result is an optional message: a value is the reason for refusing and empty means the
    // database is now in use.
    const auto refused = pe::useProgramDatabase(a, other.string());
    ASSERT_TRUE(refused);
    // The first three GUID fields are stored little-endian, so the bytes 1, 2, 3, 4 print as
    // 04030201, while the last eight bytes print in stored order.
    EXPECT_EQ(*refused,
              other.string() + " does not match " + image.string() +
                  ": the image names {04030201-0605-0807-090A-0B0C0D0E0F10} age 7, the database is "
                  "{04030201-0605-0807-090A-0B0C0D0E0F10} age 3");
    EXPECT_FALSE(a.symbols->hasProgramDatabase());

    pe::PeImage b = load(plain);
    const auto unmatched = pe::useProgramDatabase(b, good.string());
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(*unmatched, good.string() + " cannot be matched to " + plain.string() +
                              ": the image has no CodeView record");
    // This image has no CodeView record either, yet the message is about the missing file, so that
    // check must come before the matching.
    const auto missing = pe::useProgramDatabase(b, (folder.path / "missing.pdb").string());
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, (folder.path / "missing.pdb").string() + " does not exist");

    // One for an image rearranged after it was linked names places that are not the image's.
    const fs::path rearranged = folder.write("rearranged.pdb", database(7, true));
    // GUID and age match here, so the refusal rests on the OMAP data alone.
    const auto omap = pe::useProgramDatabase(a, rearranged.string());
    ASSERT_TRUE(omap);
    EXPECT_EQ(*omap, rearranged.string() + " maps its addresses through OMAP (the image was rearranged after it was "
                                           "linked), which is not read");

    // The same image was refused two databases before this, so a refusal must leave it able to
    // take a matching one.
    EXPECT_FALSE(pe::useProgramDatabase(a, good.string()));
    EXPECT_TRUE(a.symbols->hasProgramDatabase());
    EXPECT_EQ(pe::symbolPlace(a, kText + 0x70), "function local_fn+0x10");
    EXPECT_EQ(pe::symbolPlace(a, kData + 0x10), "data table");
}
