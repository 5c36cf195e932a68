// twinscope-make-html-report FILE [BLOCKS [ROWS]]
// Writes a synthetic HTML differences report of BLOCKS blocks (10,000 by default) to FILE, as
// `twinscope-cli report --format html` writes one, for timing how fast a browser shows it
// (bench/core/html_first_screen.sh). The blocks look like those of two real builds: the
// differing rows only (one to ROWS, by default 5, so three on average; now and then a
// catch-up row blank on one side, and one block in twelve without rows, its difference among
// the rows of the block before), in .text and .data, with a handful of meanings. Prints the
// size written and how long the writer took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/compare/ReportHtml.h"

namespace {

using namespace twinscope;
using compare::ReportBlock;
using compare::ReportRow;

// Generates a made-up report from a fixed random sequence and streams it through HtmlReport into a
// file, so equal arguments give equal blocks. main sends the head, the blocks one by one and then
// the tail, keeping just the previous block so that a rowless one can refer to it. FileSink passes
// text on to a stdio file it does not own and counts the bytes handed to it; it refuses readBack,
// as the file is open for writing only. The file has to stay open until the report object is gone.
class FileSink : public compare::ReportSink {
  public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    void write(std::string_view text) override
    {
        std::fwrite(text.data(), 1, text.size(), file_);
        written_ += text.size();
    }
    bool readBack(std::uint64_t, std::size_t, char*) override { return false; }
    std::uint64_t written() const { return written_; }

  private:
    std::FILE* file_;
    std::uint64_t written_ = 0;
};

// The fixed seed makes runs repeatable. next returns 0 to below - 1 and divides by below, which
// must not be 0; the shift drops the weak low bits and leaves 24.
struct Random {
    std::uint32_t x = 12345;
    std::uint32_t next(std::uint32_t below)
    {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % below;
    }
};

compare::ReportFile file(const char* path, const char* name, std::uint32_t entry)
{
    compare::ReportFile f;
    f.path = path;
    f.fileName = name;
    f.arch = pe::Arch::Pe32Plus;
    f.fileSize = 0x2F4A00;
    // Pads with zeros to digits but never shortens: hex(0x1F2A0, 8) gives 0001F2A0. The buffer has
    // room for the 16 digits of any 64-bit value.
    const auto hex = [](std::uint64_t v, int digits) {
        char text[24];
        std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(v));
        return std::string(text);
    };
    // The entry point is the one value here that differs between the two files, and the one entry
    // ending in true.
    f.summary = {{"baseOfCode", "Base Of Code", "00001000", false},
                 {"entryPoint", "Entry Point", hex(entry, 8), true},
                 {"sizeOfCode", "Size Of Code", "0021C400", false},
                 {"imageBase", "Image Base", "0000000140000000", false},
                 {"fileSize", "File Size", hex(f.fileSize, 8), false}};
    const char* names[] = {".text", ".rdata", ".data", ".pdata", ".rsrc", ".reloc"};
    for (int s = 0; s < 6; ++s) {
        pe::SectionRow row;
        row.name = names[s];
        // Sections lie 0x80000 apart in memory and 0x7F000 apart in the file. For .data, s = 2
        // gives 00101000, the base that block() uses for data.
        row.virtualAddress = hex(0x1000 + s * 0x80000, 8);
        row.virtualSize = hex(0x7F000 - s * 0x100, 8);
        row.pointerToRawData = hex(0x400 + s * 0x7F000, 8);
        row.sizeOfRawData = hex(0x7F000, 8);
        row.characteristics = s == 0 ? "60000020" : "C0000040";
        row.code = s == 0;
        f.sections.push_back(row);
        f.sectionMarks.push_back({false, false, s == 2, false, false, false});
    }
    return f;
}

// Bytes and text of each instruction. block() picks with next(6) and row() indexes unchecked, so
// that bound must follow the number of entries.
const char* const kCode[][2] = {
    {"E8A1F3FFFF", "call 0000000140012B40h"},
    {"488B0D52A10100", "mov rcx, qword ptr [000000014002B3C8h]"},
    {"FF15E2C00100", "call qword ptr [000000014002D118h]"},
    {"488D15F1700200", "lea rdx, [0000000140038D20h]"},
    {"E9C4FEFFFF", "jmp 0000000140011A08h"},
    {"8B0509B20100", "mov eax, dword ptr [000000014002C4F0h]"},
};
// Picked with next(4) in block(), which must match the number of names.
const char* const kImports[] = {"KERNEL32.dll!CreateFileW", "KERNEL32.dll!CloseHandle",
                                "USER32.dll!MessageBoxW", "ADVAPI32.dll!RegOpenKeyExW"};

// pick matters for code alone; data rows all show the same value.
ReportRow row(std::uint64_t va, std::uint64_t offset, int pick, bool data)
{
    ReportRow r;
    r.highlight = true;
    r.va = va;
    r.offset = offset;
    if (data) {
        r.bytes = "00000000403A0140";
        r.text = "dq 0000000140013A40h";
    } else {
        r.bytes = kCode[pick][0];
        r.text = kCode[pick][1];
    }
    return r;
}

// Each draw advances the shared generator, so adding, removing or reordering one changes the rest
// of the report.
ReportBlock block(std::uint64_t index, std::uint32_t mostRows, Random& random)
{
    ReportBlock b;
    b.index = index;
    const bool data = random.next(4) == 0;
    // The spacing 0x1A0 exceeds the largest random shift, 0xFF, so blocks of one kind rise in
    // address: code block 1 starts within 0x11A0 to 0x129F, block 2 at 0x1340 or later.
    const std::uint64_t rva = (data ? 0x101000 : 0x1000) + index * 0x1A0 + random.next(0x100);
    const std::uint64_t raw = rva - 0x1000 + 0x400;
    std::string meaning = std::string(data ? "section .data" : "section .text") + " at RVA ";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(rva));
    meaning += hex;
    // The second draw happens for data blocks only; about a third of them get an import name
    // instead of an address.
    if (data && random.next(3) == 0)
        meaning = std::string("import thunk ") + kImports[random.next(4)];
    const int rows = random.next(12) == 0 ? 0 : 1 + static_cast<int>(random.next(mostRows));
    for (int k = 0; k < 2; ++k) {
        compare::ReportSide& s = b.sides[k];
        // The second side lies 0x10 further on in its file, while both sides show the same virtual
        // addresses.
        s.difference = raw + static_cast<std::uint64_t>(k) * 0x10;
        s.label = data ? ".data" : ".text";
        s.sectionName = s.label;
        s.meaning = meaning;
        for (int r = 0; r < rows; ++r) {
            const std::uint64_t at = static_cast<std::uint64_t>(r) * 7;
            s.rows.push_back(row(0x140000000 + rva + at, s.difference + at,
                                 static_cast<int>(random.next(6)), data));
        }
    }
    // A catch-up row: one side shows an instruction the other does not have.
    if (rows > 1 && random.next(4) == 0) {
        // Row 1 is blanked, not row 0, because main reads the offset of row 0 when a rowless block
        // follows. The test rows > 1 ensures that row 1 exists.
        ReportRow blank;
        blank.blank = true;
        b.sides[1].rows[1] = blank;
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s FILE [BLOCKS [ROWS]]\n", argv[0]);
        return 2;
    }
    const std::uint64_t blocks = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 10000;
    const auto rows =
        static_cast<std::uint32_t>(argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 5);
    // Also catches text that is not a number, for which strtoul returns 0; block() would divide by
    // it.
    if (rows == 0) {
        std::fprintf(stderr, "ROWS must be at least 1\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    FileSink sink(out);
    {
        // The inner scope destroys html before out is closed.
        compare::HtmlReport html(sink);
        compare::ReportHead head;
        head.files[0] = file("/builds/2024-05-02/app.exe", "app.exe", 0x1F2A0);
        head.files[1] = file("/builds/2024-05-09/app.exe", "app.exe", 0x1F2C0);
        head.size = 0x2F4600;
        head.headerExcluded = true;
        html.head(head);
        Random random;
        // Starts without rows, so a rowless first block keeps its own values.
        ReportBlock previous;
        for (std::uint64_t i = 1; i <= blocks; ++i) {
            ReportBlock b = block(i, rows, random);
            // A block without rows is a difference whose rows an earlier block listed.
            if (b.sides[0].rows.empty() && !previous.sides[0].rows.empty())
                for (int k = 0; k < 2; ++k) {
                    // One byte past the start of the first listed row: 0x5A0 gives 0x5A1. Of two
                    // rowless blocks in succession, the second is left as block() made it, since
                    // previous then has no rows.
                    b.sides[k].difference = previous.sides[k].rows[0].offset + 1;
                    b.sides[k].label = previous.sides[k].label;
                    b.sides[k].meaning = previous.sides[k].meaning;
                }
            html.block(b);
            // Moved only after html.block has used it.
            previous = std::move(b);
        }
        compare::ReportTail tail;
        tail.blocks = blocks;
        tail.headerSkipped = true;
        html.tail(tail);
    }
    // Closing flushes what stdio still buffers, so a late write error, such as a full disk, can
    // surface here. The time is taken afterwards and so includes this flush, as well as the making
    // of the blocks.
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu blocks, %.1f MB, written in %.0f ms\n",
                static_cast<unsigned long long>(blocks), sink.written() / 1e6, ms);
    return 0;
}
