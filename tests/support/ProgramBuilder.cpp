/*
 * Turns a Program description into the bytes of a PE file and records where its parts landed.
 * buildProgram() first fixes every address from opSize() alone, then emits tables and code that
 * refer to those addresses, and finally hands the sections to PeBuilder. What is known only after
 * the build, such as import slots and several data directories, is patched into the finished
 * bytes. The relocation list is shared by the passes: tables and x86 operands add their RVAs to
 * it, and relocations() encodes it once the code is complete. Disagreement between the layout and
 * the emitted code throws std::logic_error.
 */
#include "support/ProgramBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace twinscope::fixtures {

namespace {

// Rounds up by division, so `a` need not be a power of two but must not be zero. With a = 16,
// 0x100B becomes 0x1010 and 0x1010 stays as it is.
std::uint32_t alignUp(std::uint32_t v, std::uint32_t a)
{
    return (v + a - 1) / a * a;
}

// Writes the low byte first whatever the host's byte order: 0x1234 is appended as 34 12 00 00.
void append32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// The inverse of append32(), used to read fields back out of the built file. The at() calls throw
// std::out_of_range when the four bytes are not all there.
std::uint32_t read32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
           std::uint32_t(b.at(at + 3)) << 24;
}

// The layout pass relies on these sizes before a single byte of code exists, so they must equal
// what the switch in buildProgram() emits. Changing an encoding means changing both; a mismatch
// throws there.
std::uint32_t opSize(const Op& op, bool pe64)
{
    switch (op.kind) {
    case Op::Raw: return static_cast<std::uint32_t>(op.bytes.size());
    case Op::Call: return 5;                     // E8 rel32
    case Op::LoadVariable: return pe64 ? 6 : 5;  // mov eax, [rip+rel32] / mov eax, [abs32]
    case Op::NameString: return pe64 ? 7 : 5;    // lea rcx, [rip+rel32] / push imm32
    case Op::CallImport: return 6;               // call [rip+rel32] / call [abs32]
    case Op::JumpImport: return 6;               // jmp [rip+rel32] / jmp [abs32]
    case Op::LoadBss: return pe64 ? 6 : 5;       // as LoadVariable
    case Op::PushAddress: return pe64 ? 7 : 5;   // lea rcx, [rip+rel32] / push imm32
    case Op::MoveAddress: return pe64 ? 7 : 5;   // lea rax, [rip+rel32] / mov eax, imm32
    case Op::LoadTableEntry: return pe64 ? 7 : 5; // mov rax, [rip+rel32] / mov eax, [abs32]
    // x64: 7 + 4 + 3 + 2 = 16 bytes. x86: 3 opcode bytes and the 4-byte table address.
    case Op::Switch: return pe64 ? 16 : 7;       // lea, movsxd, add, jmp rax / jmp [eax*4+disp32]
    }
    return 0;
}

// The .eh_frame of i686 (or x86-64) gcc: one CIE saying that at a function's entry the CFA is
// the stack pointer plus one slot and the return address lies just below it, then an FDE per
// function whose PC begin is the distance from the field itself to the function (pcrel|sdata4),
// then the zero word that ends the list.
Bytes ehFrame(bool pe64, std::uint32_t rva, const std::vector<std::uint32_t>& starts,
              const std::vector<std::uint32_t>& ends)
{
    // Offsets in `out` double as offsets in the section, and `rva` must be where the section
    // really ends up, because the FDEs store distances from their own position. `starts` and
    // `ends` run in parallel, one pair per function.
    Bytes out;
    // The length leaves out its own field: 4 for the id, 5 for the next line and 11 for either
    // branch below make 20, or 0x14. The whole CIE thus takes 24 bytes, a multiple of 4.
    append32(out, 0x14); // length
    append32(out, 0);    // CIE id
    out.insert(out.end(), {1, 'z', 'R', 0, 1}); // version, augmentation, code alignment 1
    if (pe64)
        out.insert(out.end(), {0x78, 0x10, 1, 0x1B, 0x0C, 0x07, 0x08, 0x90, 0x01, 0, 0}); // -8, rip, def_cfa rsp+8, rip at cfa-8
    else
        out.insert(out.end(), {0x7C, 0x08, 1, 0x1B, 0x0C, 0x04, 0x04, 0x88, 0x01, 0, 0}); // -4, eip, def_cfa esp+4, eip at cfa-4
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(out.size());
        append32(out, 0x10);   // length
        // The CIE sits at offset 0, so the distance back to it is the offset of this field itself:
        // 28 for the first FDE, which starts at 24.
        append32(out, at + 4); // back to the CIE, from this field
        // The code lies before this section, so the unsigned subtraction wraps to a negative
        // 32-bit distance. For a function at 0x1000, rva 0x3000 and at = 24, it is 0x1000 - 0x3020
        // = 0xFFFFDFE0, or -0x2020.
        append32(out, starts[i] - (rva + at + 8));
        append32(out, ends[i] - starts[i]);
        out.insert(out.end(), {0, 0, 0, 0}); // no augmentation data, DW_CFA_nop padding
    }
    append32(out, 0);
    return out;
}

// Base relocations as a linker writes them: one block per 4 KiB page, HIGHLOW or DIR64 entries.
Bytes relocations(std::vector<std::uint32_t> at, bool pe64)
{
    // Sites arrive in the order the tables and code were made. Sorting puts those of one page next
    // to each other, which the grouping below needs to give a page a single block.
    std::sort(at.begin(), at.end());
    Bytes reloc;
    // The inner loop is what advances k. It takes at least one site, since the first one defines
    // the page, so the outer loop ends.
    for (std::size_t k = 0; k < at.size();) {
        const std::uint32_t page = at[k] & ~0xFFFu;
        const std::size_t block = reloc.size();
        append32(reloc, page);
        // Holds the place of the block's size, filled in once its entries and padding are written.
        append32(reloc, 0);
        for (; k < at.size() && (at[k] & ~0xFFFu) == page; ++k) {
            // The type goes in the top 4 bits and the offset within the page in the low 12: a site
            // at 0x1004 gives 0x3004 on x86 and 0xA004 on x64.
            const std::uint16_t entry = static_cast<std::uint16_t>((pe64 ? 10 : 3) << 12 | (at[k] & 0xFFF));
            reloc.push_back(std::uint8_t(entry));
            reloc.push_back(std::uint8_t(entry >> 8));
        }
        // A zero entry is the format's no-op type. It keeps the next block on a 4-byte boundary
        // and counts in this block's size: one site makes 8 + 2 + 2 = 12 bytes.
        while (reloc.size() % 4 != 0)
            reloc.push_back(0);
        put32(reloc, block + 4, static_cast<std::uint32_t>(reloc.size() - block));
    }
    return reloc;
}

// Overwrites bytes that already exist, low byte first, so callers grow the buffer by `width`
// before calling.
void putPointer(Bytes& b, std::size_t at, std::uint64_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        b[at + i] = std::uint8_t(value >> (8 * i));
}

} // namespace

// Works in passes whose order matters: function and section RVAs, then .rdata with its tables,
// then the code, then the sections, then patches to the built file. Indices in the program
// (functions, strings, ops) are mostly looked up with at(), so a wrong one throws instead of
// giving a broken file.
BuiltProgram buildProgram(const Program& p)
{
    BuiltProgram out;
    out.imageBase = p.imageBase.value_or(p.pe64 ? 0x140000000ull : 0x400000);
    // The base as x86 operands and jump table entries hold it. x64 code uses distances instead, so
    // the upper half lost there does not matter.
    const auto base32 = static_cast<std::uint32_t>(out.imageBase);
    const unsigned pointerWidth = p.pe64 ? 8 : 4;
    // Where everything goes: functions first, then the sections after .text.
    std::uint32_t at = kProgramTextRva;
    std::vector<std::vector<std::uint32_t>> opRvas; // per function, each op's and then the ret's
    for (const ProgramFunction& f : p.functions) {
        // The emission loop fills the same gaps with breakpoints. With two 5-byte ops, the first
        // function has its ops at 0x1000 and 0x1005 and its ret at 0x100A, ends at 0x100B, and the
        // next one starts at 0x1010.
        at = alignUp(at, 16);
        out.functionRvas.push_back(at);
        opRvas.emplace_back();
        for (const Op& op : f.ops) {
            opRvas.back().push_back(at);
            at += opSize(op, p.pe64);
        }
        // The ret takes the index just past the last op, which is how a switch case equal to the
        // op count reaches it.
        opRvas.back().push_back(at);
        at += 1; // ret
        out.functionEnds.push_back(at);
    }
    // Kept to be compared with the size of the code once that is written.
    const std::uint32_t textSize = at - kProgramTextRva;
    std::uint32_t sectionsEnd = at;
    ImportSection idata;
    // Until the file is built, a nonzero importRva means that the import section was placed here.
    // Otherwise PeBuilder places it, and importRva is read from its layout at the end.
    if (p.importsAfterCode && !p.imports.empty()) {
        out.importRva = alignUp(sectionsEnd, 0x1000);
        idata = importSection(p.imports, p.pe64, out.importRva);
        sectionsEnd = out.importRva + static_cast<std::uint32_t>(idata.data.size());
    }
    const std::uint32_t rdataRva = alignUp(sectionsEnd, 0x1000);
    Bytes rdata;
    // The RVA of the next byte to be appended. As .rdata starts on a page boundary, padding
    // rdata.size() to a small power of two aligns the RVA as well.
    const auto rdataAt = [&] { return rdataRva + static_cast<std::uint32_t>(rdata.size()); };
    for (const std::string& s : p.strings) {
        out.stringRvas.push_back(rdataAt());
        rdata.insert(rdata.end(), s.begin(), s.end());
        rdata.push_back(0);
    }
    // The string pointers come right after the strings, at their alignment: a string that
    // grows into the padding leaves the table where it was.
    if (!p.stringPointers.empty()) {
        // With the default alignment of 16, 13 bytes of strings put the table at offset 16, and
        // the strings can grow by 3 bytes before it moves. The alignment must not be zero.
        while (rdata.size() % p.stringPointersAlign != 0)
            rdata.push_back(0);
        out.stringPointersRva = rdataAt();
        for (int s : p.stringPointers) {
            rdata.resize(rdata.size() + pointerWidth);
            putPointer(rdata, rdata.size() - pointerWidth, out.imageBase + out.stringRvas.at(std::size_t(s)), pointerWidth);
        }
    }
    while (rdata.size() % 4 != 0)
        rdata.push_back(0);
    // One unwind record serves every function: each .pdata entry points to it.
    const std::uint32_t unwindRva = rdataAt();
    append32(rdata, 0x00000001); // version 1, no prologue, no codes
    // Pads only when pointers follow, so a program without them keeps its .rdata bytes unchanged.
    while (!p.pointers.empty() && rdata.size() % pointerWidth != 0)
        rdata.push_back(0);
    const std::uint32_t pointersRva = rdataAt();
    for (int f : p.pointers) {
        rdata.resize(rdata.size() + pointerWidth);
        putPointer(rdata, rdata.size() - pointerWidth, out.imageBase + out.functionRvas.at(std::size_t(f)), pointerWidth);
    }
    // Each switch's jump table, in the order of the code.
    std::vector<std::uint32_t> relocs;
    // Both pointer tables hold absolute addresses, so each entry needs a relocation, on x64 too.
    for (std::size_t k = 0; k < p.pointers.size(); ++k)
        relocs.push_back(pointersRva + pointerWidth * static_cast<std::uint32_t>(k));
    for (std::size_t k = 0; k < p.stringPointers.size(); ++k)
        relocs.push_back(out.stringPointersRva + pointerWidth * static_cast<std::uint32_t>(k));
    // Filled in the order functions and ops are walked here. The code is emitted in the same order
    // and takes the tables one by one through nextSwitch.
    std::vector<std::uint32_t> switchTables;
    for (std::size_t i = 0; i < p.functions.size(); ++i) {
        for (const Op& op : p.functions[i].ops) {
            if (op.kind != Op::Switch)
                continue;
            while (rdata.size() % 4 != 0)
                rdata.push_back(0);
            const std::uint32_t table = rdataAt();
            switchTables.push_back(table);
            for (int c : op.cases) {
                const std::uint32_t label = opRvas[i].at(std::size_t(c));
                // An x86 entry is an absolute address and has to be relocated. Its site is noted
                // before the entry is appended, while rdataAt() still points to it. An x64 entry
                // is a distance within the image and holds wherever the image loads.
                if (!p.pe64)
                    relocs.push_back(rdataAt());
                // Code comes before .rdata, so the x64 distance wraps to a negative one: a label
                // at 0x1010 with its table at 0x2020 gives 0xFFFFEFF0, which the code sign-extends
                // and adds to the table's address.
                append32(rdata, p.pe64 ? label - table : base32 + label);
            }
        }
    }
    std::uint32_t loadConfigRva = 0;
    if (!p.functionRvaTable.empty()) {
        while (rdata.size() % 8 != 0)
            rdata.push_back(0);
        out.functionRvaTableRva = rdataAt();
        for (int f : p.functionRvaTable)
            append32(rdata, out.functionRvas.at(std::size_t(f)));
        while (rdata.size() % 8 != 0)
            rdata.push_back(0);
        loadConfigRva = rdataAt();
        // The directory entry patched in after the build repeats this size, so the two must change
        // together.
        const std::uint32_t size = p.pe64 ? 0x140 : 0xC0;
        append32(rdata, size); // Size, then nothing set
        // The Size field just appended is part of the structure, hence the 4 bytes less.
        rdata.resize(rdata.size() + size - 4);
    }
    sectionsEnd = rdataAt();
    Bytes eh;
    if (p.ehFrame) {
        // The address is settled before the contents are made, since the FDEs encode distances
        // from it.
        out.ehFrameRva = alignUp(sectionsEnd, 0x1000);
        eh = ehFrame(p.pe64, out.ehFrameRva, out.functionRvas, out.functionEnds);
        sectionsEnd = out.ehFrameRva + static_cast<std::uint32_t>(eh.size());
    }
    const std::uint32_t dataRva = alignUp(sectionsEnd, 0x1000);
    out.dataRva = dataRva;
    sectionsEnd = dataRva + 4 * static_cast<std::uint32_t>(p.variables);
    // .bss takes up addresses but no bytes in the file. bssRva stays 0 without it, which
    // placeRva() below reads as absent.
    if (p.bssVariables > 0) {
        out.bssRva = alignUp(sectionsEnd, 0x1000);
        sectionsEnd = out.bssRva + 4 * static_cast<std::uint32_t>(p.bssVariables);
    }
    // Reserved even when there is no exception table; .reloc then starts at this address.
    const std::uint32_t pdataRva = alignUp(sectionsEnd, 0x1000);

    // Turns what an op names into an RVA. An RVA of 0 marks a part the program lacks, and naming
    // it throws, so a test does not end up with code pointing near the image's start. StringTable
    // ignores `target`, leaving the entry's offset to the caller. Indices of variables and RVA
    // table entries are scaled without a check, so they must be in range.
    const auto placeRva = [&](Place place, int target) -> std::uint32_t {
        switch (place) {
        case Place::Function: return out.functionRvas.at(std::size_t(target));
        case Place::String: return out.stringRvas.at(std::size_t(target));
        case Place::Variable: return dataRva + 4 * static_cast<std::uint32_t>(target);
        case Place::Bss:
            if (out.bssRva == 0)
                throw std::logic_error("a .bss variable named in a program without .bss");
            return out.bssRva + 4 * static_cast<std::uint32_t>(target);
        case Place::StringTable:
            if (out.stringPointersRva == 0)
                throw std::logic_error("the string pointer table named in a program without one");
            return out.stringPointersRva;
        case Place::RvaTable:
            if (out.functionRvaTableRva == 0)
                throw std::logic_error("the function RVA table named in a program without one");
            return out.functionRvaTableRva + 4 * static_cast<std::uint32_t>(target);
        }
        return 0;
    };

    // Where each import call's operand goes: the slots are known only once the file is built.
    std::vector<std::pair<std::size_t, int>> importCalls; // text offset of the operand, function
    Bytes text;
    std::size_t nextSwitch = 0;
    for (std::size_t i = 0; i < p.functions.size(); ++i) {
        while (kProgramTextRva + text.size() < out.functionRvas[i])
            text.push_back(0xCC);
        for (const Op& op : p.functions[i].ops) {
            const std::uint32_t here = kProgramTextRva + static_cast<std::uint32_t>(text.size());
            // The end of this op: x64 operands and call distances are measured from here, and the
            // check after the switch compares against it.
            const std::uint32_t next = here + opSize(op, p.pe64);
            // x86: an opcode of `prefix` bytes, then the absolute address (relocated when asked),
            // x64: `prefix64` then the distance from the next instruction.
            const auto addressed = [&](Bytes prefix, Bytes prefix64, std::uint32_t rva, bool relocated) {
                const Bytes& opcode = p.pe64 ? prefix64 : prefix;
                text.insert(text.end(), opcode.begin(), opcode.end());
                // Noted after the opcode is in, so the relocation names the operand and not the
                // start of the instruction.
                if (!p.pe64 && relocated)
                    relocs.push_back(kProgramTextRva + static_cast<std::uint32_t>(text.size()));
                // For a variable at 0x3000 loaded by the 6-byte x64 instruction at 0x1000, this is
                // 0x3000 - 0x1006 = 0x1FFA. On x86 with base 0x400000 it is 0x403000.
                append32(text, p.pe64 ? rva - next : base32 + rva);
            };
            switch (op.kind) {
            case Op::Raw:
                text.insert(text.end(), op.bytes.begin(), op.bytes.end());
                break;
            case Op::Call:
                text.push_back(0xE8);
                // Relative on both machines, so it needs no relocation. Calling 0x1000 from a call
                // that ends at 0x1015 wraps to 0xFFFFFFEB, or -21.
                append32(text, out.functionRvas.at(std::size_t(op.target)) - next);
                break;
            case Op::LoadVariable:
                addressed({0xA1}, {0x8B, 0x05}, dataRva + 4 * static_cast<std::uint32_t>(op.target), p.relocateCode);
                break;
            case Op::NameString:
                addressed({0x68}, {0x48, 0x8D, 0x0D}, out.stringRvas.at(std::size_t(op.target)), p.relocateCode);
                break;
            case Op::CallImport:
            case Op::JumpImport:
                text.insert(text.end(), {0xFF, std::uint8_t(op.kind == Op::CallImport ? 0x15 : 0x25)});
                // The operand's place is known already, though its value is not, so the relocation
                // can be recorded now.
                if (!p.pe64 && p.relocateCode)
                    relocs.push_back(kProgramTextRva + static_cast<std::uint32_t>(text.size()));
                importCalls.emplace_back(text.size(), op.target);
                append32(text, 0);
                break;
            case Op::LoadBss:
                addressed({0xA1}, {0x8B, 0x05}, placeRva(Place::Bss, op.target), true);
                break;
            case Op::PushAddress:
                // A negative offset becomes a large unsigned number, and the wrapping addition
                // still gives the address that many bytes before the target.
                addressed({0x68}, {0x48, 0x8D, 0x0D}, placeRva(op.place, op.target) + std::uint32_t(op.offset), true);
                break;
            case Op::MoveAddress:
                addressed({0xB8}, {0x48, 0x8D, 0x05}, placeRva(op.place, op.target) + std::uint32_t(op.offset), true);
                break;
            case Op::LoadTableEntry:
                addressed({0xA1}, {0x48, 0x8B, 0x05},
                          placeRva(Place::StringTable, 0) + pointerWidth * static_cast<std::uint32_t>(op.target), true);
                break;
            case Op::Switch: {
                const std::uint32_t table = switchTables.at(nextSwitch++);
                if (p.pe64) {
                    text.insert(text.end(), {0x48, 0x8D, 0x15}); // lea rdx, [rip+table]
                    // Measured from the end of the 7-byte lea, not of the whole 16-byte op, which
                    // is why this does not go through addressed().
                    append32(text, table - (here + 7));
                    text.insert(text.end(), {0x48, 0x63, 0x04, 0x82, 0x48, 0x01, 0xD0, 0xFF, 0xE0});
                } else {
                    // The x64 prefix is left empty because this branch runs for x86 alone.
                    addressed({0xFF, 0x24, 0x85}, {}, table, true);
                }
                break;
            }
            }
            // Later ops and functions were given addresses from opSize(), so a difference here
            // would shift the targets of calls and jumps without any other sign.
            if (kProgramTextRva + text.size() != next)
                throw std::logic_error("an op's size and its bytes disagree");
        }
        text.push_back(0xC3);
    }
    if (text.size() != textSize)
        throw std::logic_error("program layout and code disagree");

    PeBuilder b(p.pe64);
    b.imageBase(out.imageBase);
    if (!p.functions.empty())
        b.entryPoint(out.functionRvas.front());
    // Sections are added in order of rising RVA. .text comes first, which the COFF symbols
    // (section 1) and the import patching (first section header) depend on.
    b.addSection({.name = ".text", .data = text, .characteristics = 0x60000020, .virtualAddress = kProgramTextRva});
    if (out.importRva != 0)
        b.addSection({.name = ".idata", .data = idata.data, .characteristics = 0xC0000040, .virtualAddress = out.importRva});
    b.addSection({.name = ".rdata", .data = rdata, .characteristics = 0x40000040, .virtualAddress = rdataRva});
    if (p.ehFrame) {
        b.addSection({.name = ".eh_frame", .data = eh, .characteristics = 0x40300040, .virtualAddress = out.ehFrameRva});
        b.coffTable({}); // the name is longer than 8 bytes: it lives in the string table, as ld writes it
    }
    if (p.coffSymbols) {
        // COFF counts sections from 1: .text, .rdata and .data are 1, 2 and 3, and .idata and
        // .eh_frame each push .data one further, to 5 when both are there. A new section added
        // before .data has to be counted here.
        const auto dataSection = static_cast<std::int16_t>(3 + (out.importRva != 0 ? 1 : 0) + (p.ehFrame ? 1 : 0));
        CoffTable table;
        for (std::size_t i = 0; i < p.functions.size(); ++i) {
            const bool named = !p.functions[i].name.empty();
            // The value is an offset within .text, 0x20 marks a function, and the storage class is
            // 2 (external) or 3 (static).
            table.symbols.push_back({named ? p.functions[i].name : "fn" + std::to_string(i),
                                     out.functionRvas[i] - kProgramTextRva, 1, 0x20, std::uint8_t(named ? 2 : 3)});
        }
        for (int v = 0; v < p.variables; ++v)
            table.symbols.push_back({"var" + std::to_string(v), std::uint32_t(4 * v), dataSection, 0, 3});
        b.coffTable(std::move(table));
    }
    b.addSection({.name = ".data", .data = Bytes(4 * std::size_t(p.variables), 0), .characteristics = 0xC0000040,
                  .virtualAddress = dataRva});
    if (out.bssRva != 0)
        b.addSection({.name = ".bss", .data = {}, .characteristics = 0xC0000080, .virtualAddress = out.bssRva,
                      .virtualSize = 4 * static_cast<std::uint32_t>(p.bssVariables), .pointerToRawData = 0,
                      .sizeOfRawData = 0});
    Bytes pdata;
    if (p.exceptionTable) {
        // The functions were laid out at rising addresses, so the entries come out sorted by
        // start, as lookups in an exception table expect.
        for (std::size_t i = 0; i < p.functions.size(); ++i) {
            append32(pdata, out.functionRvas[i]);
            append32(pdata, out.functionEnds[i]);
            append32(pdata, unwindRva);
        }
        b.addSection({.name = ".pdata", .data = pdata, .characteristics = 0x40000040, .virtualAddress = pdataRva});
    }
    // The pointers need fixing up wherever the loader puts the image.
    const Bytes reloc = relocations(relocs, p.pe64);
    // Without an exception table pdata is empty, and .reloc takes the page that .pdata would have
    // had.
    const std::uint32_t relocRva = alignUp(pdataRva + static_cast<std::uint32_t>(pdata.size()), 0x1000);
    if (!reloc.empty())
        b.addSection({.name = ".reloc", .data = reloc, .characteristics = 0x42000040, .virtualAddress = relocRva});
    if (!p.imports.empty() && out.importRva == 0)
        b.imports(p.imports);
    ExportSpec exports{"program.dll", 1, {}};
    for (std::size_t i = 0; i < p.functions.size(); ++i)
        if (!p.functions[i].name.empty())
            exports.functions.push_back({p.functions[i].name, out.functionRvas[i]});
    if (!exports.functions.empty())
        b.exports(exports);
    out.bytes = b.build();
    // The directory entries patched below are 8 bytes, an RVA and then a size: 1 is imports, 3
    // exceptions, 5 base relocations and 10 the load configuration.
    const std::uint32_t directories = b.layout().dataDirectories;
    if (p.exceptionTable) {
        put32(out.bytes, directories + 3 * 8, pdataRva);
        put32(out.bytes, directories + 3 * 8 + 4, static_cast<std::uint32_t>(pdata.size()));
    }
    if (loadConfigRva != 0) {
        put32(out.bytes, directories + 10 * 8, loadConfigRva);
        put32(out.bytes, directories + 10 * 8 + 4, p.pe64 ? 0x140 : 0xC0);
    }
    if (!reloc.empty()) {
        put32(out.bytes, directories + 5 * 8, relocRva);
        put32(out.bytes, directories + 5 * 8 + 4, static_cast<std::uint32_t>(reloc.size()));
    }
    std::vector<std::uint32_t> firstThunks = idata.firstThunks;
    if (out.importRva != 0) {
        put32(out.bytes, directories + 1 * 8, out.importRva);
        put32(out.bytes, directories + 1 * 8 + 4, idata.directorySize);
    } else if (!p.imports.empty()) {
        out.importRva = b.layout().importSectionRva;
        // An import descriptor is 20 bytes with FirstThunk at offset 16, so the second DLL's is
        // read 36 bytes into the section.
        for (std::size_t i = 0; i < p.imports.size(); ++i)
            firstThunks.push_back(read32(out.bytes, b.layout().importSectionOffset + 20 * i + 16));
    }
    if (!importCalls.empty()) {
        // Each DLL's slots start at its descriptor's FirstThunk, one per function.
        std::vector<std::uint32_t> slots;
        // Flattens the slots into the numbering that import ops use. With DLLs of 2 and 3
        // functions, function 3 is the second DLL's second one, a pointer width past its
        // FirstThunk.
        for (std::size_t i = 0; i < p.imports.size(); ++i)
            for (std::size_t j = 0; j < p.imports[i].functions.size(); ++j)
                slots.push_back(firstThunks.at(i) + pointerWidth * static_cast<std::uint32_t>(j));
        const std::uint32_t textFile = read32(out.bytes, b.layout().sectionHeaders.front() + 20); // PointerToRawData
        for (const auto& [operand, function] : importCalls) {
            const std::uint32_t slot = slots.at(std::size_t(function));
            // The operand is the instruction's last 4 bytes, so the next instruction starts right
            // after it.
            const std::uint32_t next = kProgramTextRva + static_cast<std::uint32_t>(operand) + 4;
            // `operand` is an offset within .text, added to the section's place in the file to
            // find the bytes and to its RVA to measure the distance.
            put32(out.bytes, textFile + operand, p.pe64 ? slot - next : base32 + slot);
        }
    }
    return out;
}

} // namespace twinscope::fixtures
