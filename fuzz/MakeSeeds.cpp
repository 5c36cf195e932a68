// twinscope-fuzz-seeds OUTDIR
// Writes a starting corpus for each fuzz target into OUTDIR/<target>/: files from the test
// fixture builder (PE32 and PE32+, code, imports by name and by ordinal, exports), pairs of
// them in the pair target's input form, code for the formatter, program databases, release
// archives and settings files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "support/CodePair.h"
#include "support/PdbBuilder.h"
#include "support/PeBuilder.h"
#include "support/ProgramBuilder.h"

namespace {

using namespace twinscope::fixtures;
namespace fs = std::filesystem;

// Creating the folder succeeds when it already exists, so main can write many seeds into one
// target folder, and a file of the same name is replaced. Failures are thrown as exceptions
// derived from std::exception, which main turns into exit code 1.
void write(const fs::path& folder, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + (folder / name).string());
}

// The shared PE fixture for the views, pair and archive seeds. One DLL mixes imports by name with
// one that has an empty name and ordinal 17, and the other is marked bound, so a single file
// reaches each of these import forms.
Bytes withImportsAndExports(bool pe64)
{
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = fillerCode(0x300), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x200, 0x11), .characteristics = 0xC0000040});
    b.imports({{"KERNEL32.dll", {{"ExitProcess", 0x120}, {"GetTickCount", 0x1F0}, {"", 0, 17u}}},
               {"USER32.dll", {{"MessageBoxA", 0x200}}, true}});
    b.exports({"fixture.dll", 1, {{"first", 0x1000}, {"second", 0x1010}, {"third", 0x1020, 7}}});
    return b.build();
}

// The pair target's steering trailer: see PairTarget.cpp.
Bytes trailer(std::uint8_t mode, std::uint8_t a, std::uint8_t b, std::uint8_t resize,
              std::uint32_t start1 = 0, std::uint32_t start2 = 0, std::uint32_t size = 0)
{
    // The layout is fixed at 16 bytes: four single bytes, then three 32-bit values with the low
    // byte first. A start1 of 0x200 becomes 00 02 00 00 at offsets 4 to 7. main relies on these
    // offsets when it overwrites the last 12 bytes.
    Bytes t{mode, a, b, resize};
    for (std::uint32_t v : {start1, start2, size})
        for (int k = 0; k < 4; ++k)
            t.push_back(std::uint8_t(v >> (8 * k)));
    return t;
}

// The steering bytes go at the very end, behind the file's own bytes, so the file keeps its
// offsets. The file is taken by value, which lets main reuse one fixture for several seeds.
Bytes patched(Bytes file, const Bytes& steer)
{
    file.insert(file.end(), steer.begin(), steer.end());
    return file;
}

// Joins two whole files into one pair input and records where the first ends. The second file must
// not be empty: the cut would then be 65,536, which does not fit the two bytes that carry it.
Bytes split(const Bytes& first, const Bytes& second, std::uint8_t mode)
{
    Bytes body = first;
    body.insert(body.end(), second.begin(), second.end());
    // The cut as a fraction of 65,536, rounded up so that it lands on the first file's end.
    const std::size_t cut = ((first.size() << 16) + body.size() - 1) / body.size();
    // The cut travels in the trailer's a and b, low byte first. For files of 1,024 and 2,048 bytes
    // it is 21,846 (0x5556), so a is 0x56 and b is 0x55; 21,846 * 3,072 / 65,536 rounds down to
    // 1,024 again. Rounding the cut down to 21,845 would give 1,023.
    return patched(body, trailer(mode, std::uint8_t(cut), std::uint8_t(cut >> 8), 0));
}

// A program with what real builds have (imports and a stub, relocated tables of functions and
// strings, a switch, .bss, GCC's unwind entries), and the same with one function grown and a
// string longer: the shapes `changes` reads.
Bytes program(bool pe64, bool edited)
{
    Program p;
    p.pe64 = pe64;
    // Each format gets its own kind of unwind data: the 32-bit program has the eh_frame entries,
    // the 64-bit one the exception table.
    p.ehFrame = !pe64;
    p.exceptionTable = pe64;
    p.relocateCode = true;
    p.bssVariables = 4;
    p.strings = {"first", edited ? "second, grown" : "second", "third"};
    p.stringPointers = {2, 0, 1};
    p.pointers = {2};
    p.imports = {{"KERNEL32.dll", {{"ExitProcess"}, {"GetTickCount"}}}};
    // Calls, imports and strings are named by position: call(4) is "last", callImport(1) is
    // GetTickCount and nameString(2) is "third". Reordering or removing an entry in one of these
    // lists silently changes what the code refers to.
    p.functions = {{"main", {call(1), functionAddress(3), stringTableAddress(), callImport(1), call(4)}},
                   {"", {switchOn({1, 2}), movEax(1), movEax(2), loadBss(1)}},
                   {"", {loadTableEntry(1), nameString(2)}},
                   {"", {jumpImport(0)}},
                   {"last", {loadVariable(1), movEcx(3)}}};
    // The new instruction goes in behind the switch and before the first movEax, so the edit falls
    // inside a function and not at its start.
    if (edited)
        p.functions[1].ops.insert(p.functions[1].ops.begin() + 1, raw(kStore));
    return buildProgram(p).bytes;
}

// The input is one byte for the bitness, eight for the address with the low byte first, then the
// code from offset 9 on.
Bytes formatterInput(bool x64, std::uint64_t address, const Bytes& code)
{
    Bytes input{std::uint8_t(x64 ? 1 : 0)};
    for (int k = 0; k < 8; ++k)
        input.push_back(std::uint8_t(address >> (8 * k)));
    input.insert(input.end(), code.begin(), code.end());
    return input;
}

// Copies the characters only, with no terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A database with every kind of record the reader takes and some it passes over, in two
// modules and the symbol record stream, and data typed by every kind of type record it sizes.
Bytes programDatabase(std::uint32_t blockSize, bool scatter)
{
    constexpr std::uint32_t T = kFirstTypeIndex;
    PdbPlan plan;
    // A type's index is T plus its place in this list, and the records below refer to it by that
    // number, so new types belong at the end. T+1 and T+5 carry size 0, while T+3 and T+6 give the
    // size under the same name. The size 0x12345 is too large for 16 bits.
    plan.types = {arrayType(0x74, 120),                                             // T
                  classType(kLF_STRUCTURE, 0, "point", true, ".?AUpoint@@"),        // T+1
                  modifierType(T + 1),                                              // T+2
                  classType(kLF_STRUCTURE, 0x12345, "point", false, ".?AUpoint@@"), // T+3
                  enumType(0x75, "colour"),                                         // T+4
                  unionType(0, "word", true),                                       // T+5
                  unionType(8, "word"),                                             // T+6
                  pointerType(T + 3, 8)};                                           // T+7
    plan.blockSize = blockSize;
    plan.scatter = scatter;
    plan.age = 3;
    plan.modules = {
        {.name = "main.obj",
         .records = joined({procRecord(kS_GPROC32, 1, 0x10, 0x30, "main"),
                            cvRecord(kS_FRAMEPROC, Bytes(28, 0)),
                            dataRecord(kS_LDATA32, 3, 0x8, "counter", T + 2), cvRecord(kS_END, {}),
                            procRecord(kS_LPROC32_ID, 1, 0x40, 0x12, "helper"),
                            cvRecord(kS_END, {}), dataRecord(kS_LTHREAD32, 4, 0, "tls")})},
        {.name = "util.obj",
         .records =
             joined({procRecord(kS_GPROC32_ID, 1, 0x60, 0x20, "?util@@YAHH@Z"),
                     cvRecord(kS_END, {}), procRecord(kS_LPROC32_DPC, 1, 0x80, 0x8, "dpc")})}};
    // Some symbols are repeated on purpose: main and ?util@@YAHH@Z have the same section and
    // offset as their module records, and g_table is both a public and a typed data record at 2:0.
    plan.globals =
        joined({publicRecord(2, 1, 0x10, "main"), publicRecord(2, 1, 0x60, "?util@@YAHH@Z"),
                publicRecord(0, 2, 0x0, "g_table"), dataRecord(kS_GDATA32, 3, 0x10, "g_count"),
                dataRecord(kS_GDATA32, 2, 0x0, "g_table", T),
                dataRecord(kS_GDATA32, 3, 0x20, "g_colour", T + 4),
                dataRecord(kS_GDATA32, 3, 0x30, "g_word", T + 5),
                dataRecord(kS_GDATA32, 3, 0x40, "g_point", T + 7),
                dataRecord(kS_GTHREAD32, 4, 0x4, "g_tls"), cvRecord(kS_PROCREF, Bytes(16, 0))});
    return buildPdb(plan).bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: twinscope-fuzz-seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    try {
        const Bytes pe32 = withImportsAndExports(false);
        const Bytes pe64 = withImportsAndExports(true);
        const Bytes code32 = codeFile(false, 0x400, {});
        const Bytes code64 = codeFile(true, 0x400, {}, 0x140000000);
        // The same code as code32 except for five bytes at 0x250, which gives the split pairs and
        // the two release archives a small difference to find.
        const Bytes changed32 = codeFile(false, 0x400, {{0x250, {0xE8, 0x10, 0x00, 0x00, 0x00}}});
        const Bytes moved32 = codeFile(false, 0x400, {}, 0x10000000); // another ImageBase

        write(out / "views", "pe32.exe", pe32);
        write(out / "views", "pe64.exe", pe64);
        write(out / "views", "code32.exe", code32);
        write(out / "views", "code64.exe", code64);
        {
            PeBuilder b(false);
            b.addSection({.name = ".text", .data = Bytes(0x200, 0xC3)});
            b.addSection({.name = ".data", .data = Bytes(0x40, 0), .characteristics = 0xC0000040});
            // The long name exceeds the eight bytes a COFF symbol record can hold, so it needs the
            // string table, while _main and _names fit in the record.
            b.coffTable({{{"_main", 0x10, 1, 0x20, 2},
                          {"_a_static_function_with_a_long_name", 0x40, 1, 0x20, 3},
                          {"_names", 0x8, 2, 0, 2}}});
            write(out / "views", "coff-symbols.exe", b.build());
        }

        // In these two seeds the low mode bit is clear and a and b are plain values; every seed
        // made by split sets that bit and keeps its cut there.
        write(out / "pair", "pe32-patched", patched(pe32, trailer(0, 3, 0x5A, 0)));
        write(out / "pair", "pe64-patched-cut", patched(pe64, trailer(4, 8, 0x21, 0xF0)));
        write(out / "pair", "code-split", split(code32, changed32, 1));
        write(out / "pair", "code-split-header", split(code32, changed32, 1 | 2 | 8));
        write(out / "pair", "incompatible-range", split(code32, moved32, 1));
        write(out / "pair", "program32-edited", split(program(false, false), program(false, true), 1));
        write(out / "pair", "program64-edited", split(program(true, false), program(true, true), 1));
        {
            // split leaves the range fields zero. Only the last 12 bytes, the two starts and the
            // size, are copied over from steer; copying its first four as well would wipe out the
            // cut.
            Bytes ranged = split(code32, moved32, 1 | 12);
            const Bytes steer = trailer(1 | 12, 0, 0, 0, 0x200, 0x200, 0x180);
            std::copy(steer.begin() + 4, steer.end(), ranged.end() - 12);
            write(out / "pair", "incompatible-with-range", ranged);
        }

        write(out / "formatter", "filler32", formatterInput(false, 0x401000, fillerCode(96)));
        // The address needs more than 32 bits: 0x140001000 is stored as 00 10 00 40 01 00 00 00.
        write(out / "formatter", "calls64",
              formatterInput(true, 0x140001000,
                             {0xE8, 0, 0, 0, 0, 0xFF, 0x15, 8, 0, 0, 0, 0x48, 0x8D, 0x05, 0x10, 0, 0, 0,
                              0xEB, 0xFE, 0xC3}));
        write(out / "formatter", "undecodable32",
              formatterInput(false, 0x7FFFFFF0, {0xFF, 0xFF, 0x0F, 0x0B, 0xFF, 0x0F, 0xC5}));

        // Both databases hold the same records and differ only in block size and block placement.
        write(out / "pdb", "blocks512-scattered.pdb", programDatabase(512, true));
        write(out / "pdb", "blocks4096.pdb", programDatabase(4096, false));

        write(out / "archive", "release.zip",
              ArchiveBuilder(ArchiveFormat::Zip)
                  .folder("package/")
                  .file("package/bin/app.exe", code32)
                  .file("package/README", text("a release\n"))
                  .symlink("package/bin/link.exe", "app.exe")
                  .build());
        // Awkward entries for the lister: README comes twice, the second time spelled with a
        // leading ./, one entry is a hard link, and one path climbs out of the archive's root.
        write(out / "archive", "release.tar.gz",
              ArchiveBuilder(ArchiveFormat::Pax, ArchiveFilter::Gzip)
                  .file("package/bin/app.exe", changed32)
                  .file("package/README", text("a release, again\n"))
                  .file("./package/README", text("twice"))
                  .hardlink("package/bin/hard.exe", "package/bin/app.exe")
                  .file("../outside", text("x"))
                  .build());
        // Holds an entry that is not a regular file, and one whose header announces 1 MiB (1u <<
        // 20) over five bytes of content.
        write(out / "archive", "release.tar.xz",
              ArchiveBuilder(ArchiveFormat::Ustar, ArchiveFilter::Xz)
                  .file("win32-x64/a.dll", pe32)
                  .add({.kind = ArchiveItem::Fifo, .path = "pipe"})
                  .add({.path = "short.bin", .content = text("short"), .headerSize = 1u << 20})
                  .build());

        write(out / "settings", "full.ini",
              text("[Options]\nColor=dword:9498256\nonTop=dword:1\nFile_0=sz:/home/u/a.exe\n"
                   "File_1=sz:/home/u/b.exe\n"));
        // The same keys as in full.ini with the wrong form of value: Color lacks its dword: prefix
        // and nonTop is given as a string.
        write(out / "settings", "odd.ini", text("[Options]\nColor=9498256\nonTop=sz:1\n[Other]\nx=\"y\"\n"));
        write(out / "settings", "empty.ini", {});
    } catch (const std::exception& e) {
        // Seeds written before the failure stay in OUTDIR, so only exit code 0 means that the
        // corpus is complete.
        std::fprintf(stderr, "twinscope-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
