/*
 * Turns a list of functions made of small ops into the bytes of a complete PE file. A first pass
 * adds up op sizes to fix every address, and a second emits code and data that already contain
 * those addresses. PeBuilder then assembles the sections. Directory entries for .pdata and .reloc,
 * and the operands of import calls, are patched in after the build because they need offsets that
 * the finished layout reports.
 */
#include "support/ProgramBuilder.h"

#include <stdexcept>
#include <utility>

namespace twinscope::fixtures {

namespace {

// Integer division drops the remainder, so an aligned value stays put: with a = 0x1000, 0x1000
// gives 0x1000 and 0x1001 gives 0x2000.
std::uint32_t alignUp(std::uint32_t v, std::uint32_t a)
{
    return (v + a - 1) / a * a;
}

void append32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t read32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
           std::uint32_t(b.at(at + 3)) << 24;
}

// Must agree byte for byte with what the switch in buildProgram() emits, since addresses are fixed
// from these sizes before any code exists. No size depends on a target's distance, which is why
// one sizing pass is enough.
std::uint32_t opSize(const Op& op, bool pe64)
{
    switch (op.kind) {
    case Op::Raw: return static_cast<std::uint32_t>(op.bytes.size());
    case Op::Call: return 5;                     // E8 rel32
    case Op::LoadVariable: return pe64 ? 6 : 5;  // mov eax, [rip+rel32] / mov eax, [abs32]
    case Op::NameString: return pe64 ? 7 : 5;    // lea rcx, [rip+rel32] / push imm32
    case Op::CallImport: return 6;               // call [rip+rel32] / call [abs32]
    case Op::JumpImport: return 6;               // jmp [rip+rel32] / jmp [abs32]
    }
    return 0;
}

} // namespace

// A function, string or import index outside its list makes at() throw std::out_of_range.
BuiltProgram buildProgram(const Program& p)
{
    BuiltProgram out;
    out.imageBase = p.imageBase.value_or(p.pe64 ? 0x140000000ull : 0x400000);
    // Where everything goes: functions first, then the sections after .text.
    std::uint32_t at = kProgramTextRva;
    std::vector<std::uint32_t> ends;
    for (const ProgramFunction& f : p.functions) {
        at = alignUp(at, 16);
        out.functionRvas.push_back(at);
        for (const Op& op : f.ops)
            at += opSize(op, p.pe64);
        // The end is exclusive and leaves out the padding: a first function holding one Call spans
        // 0x1000 to 0x1006, and the next one starts at 0x1010.
        at += 1; // ret
        ends.push_back(at);
    }
    const std::uint32_t textSize = at - kProgramTextRva;
    const std::uint32_t rdataRva = alignUp(at, 0x1000);
    std::vector<std::uint32_t> stringRvas;
    Bytes rdata;
    for (const std::string& s : p.strings) {
        stringRvas.push_back(rdataRva + static_cast<std::uint32_t>(rdata.size()));
        rdata.insert(rdata.end(), s.begin(), s.end());
        rdata.push_back(0);
    }
    // Unwind information has to start on a 4-byte boundary, and the strings can end anywhere.
    while (rdata.size() % 4 != 0)
        rdata.push_back(0);
    // One record serves every function, so all .pdata entries point here.
    const std::uint32_t unwindRva = rdataRva + static_cast<std::uint32_t>(rdata.size());
    append32(rdata, 0x00000001); // version 1, no prologue, no codes
    const unsigned pointerWidth = p.pe64 ? 8 : 4;
    while (!p.pointers.empty() && rdata.size() % pointerWidth != 0)
        rdata.push_back(0);
    const std::uint32_t pointersRva = rdataRva + static_cast<std::uint32_t>(rdata.size());
    // The space is reserved now because the address of .data depends on the final size of .rdata.
    rdata.resize(rdata.size() + pointerWidth * p.pointers.size()); // filled once the functions are placed
    const std::uint32_t dataRva = alignUp(rdataRva + static_cast<std::uint32_t>(rdata.size()), 0x1000);
    const std::uint32_t pdataRva = alignUp(dataRva + 4 * static_cast<std::uint32_t>(p.variables), 0x1000);

    for (std::size_t k = 0; k < p.pointers.size(); ++k) {
        // The table holds absolute addresses, not RVAs: base 0x400000 and a function at 0x1010
        // give 0x401010, stored low byte first.
        const std::uint64_t value = out.imageBase + out.functionRvas.at(std::size_t(p.pointers[k]));
        for (unsigned i = 0; i < pointerWidth; ++i)
            rdata[pointersRva - rdataRva + pointerWidth * k + i] = std::uint8_t(value >> (8 * i));
    }

    // Where each import call's operand goes: the slots are known only once the file is built.
    std::vector<std::pair<std::size_t, int>> importCalls; // text offset of the operand, function
    Bytes text;
    for (std::size_t i = 0; i < p.functions.size(); ++i) {
        while (kProgramTextRva + text.size() < out.functionRvas[i])
            text.push_back(0xCC);
        for (const Op& op : p.functions[i].ops) {
            const std::uint32_t here = kProgramTextRva + static_cast<std::uint32_t>(text.size());
            // Relative operands count from the end of the instruction, so each one below subtracts
            // this address.
            const std::uint32_t next = here + opSize(op, p.pe64);
            switch (op.kind) {
            case Op::Raw:
                text.insert(text.end(), op.bytes.begin(), op.bytes.end());
                break;
            case Op::Call:
                text.push_back(0xE8);
                // A backward call relies on unsigned wraparound: from 0x1010 to 0x1000, next is
                // 0x1015 and the operand becomes 0xFFFFFFEB, which is -21.
                append32(text, out.functionRvas.at(std::size_t(op.target)) - next);
                break;
            case Op::LoadVariable: {
                const std::uint32_t var = dataRva + 4 * static_cast<std::uint32_t>(op.target);
                if (p.pe64) {
                    text.insert(text.end(), {0x8B, 0x05});
                    append32(text, var - next);
                } else {
                    text.push_back(0xA1);
                    append32(text, static_cast<std::uint32_t>(out.imageBase) + var);
                }
                break;
            }
            case Op::NameString: {
                const std::uint32_t str = stringRvas.at(std::size_t(op.target));
                if (p.pe64) {
                    text.insert(text.end(), {0x48, 0x8D, 0x0D});
                    append32(text, str - next);
                } else {
                    text.push_back(0x68);
                    append32(text, static_cast<std::uint32_t>(out.imageBase) + str);
                }
                break;
            }
            case Op::CallImport:
            case Op::JumpImport:
                // The same ModRM byte means RIP-relative in 64-bit code and an absolute address in
                // 32-bit code, so only the operand differs between the two formats.
                text.insert(text.end(), {0xFF, std::uint8_t(op.kind == Op::CallImport ? 0x15 : 0x25)});
                // Recorded after the two opcode bytes, so the offset is that of the operand; the
                // zero appended next holds its place.
                importCalls.emplace_back(text.size(), op.target);
                append32(text, 0);
                break;
            }
        }
        text.push_back(0xC3);
    }
    // Catches an op whose emitted length has drifted from opSize().
    if (text.size() != textSize)
        throw std::logic_error("program layout and code disagree");

    PeBuilder b(p.pe64);
    b.imageBase(out.imageBase);
    if (!p.functions.empty())
        b.entryPoint(out.functionRvas.front());
    // Addresses are passed explicitly because the code already refers to them. This section must
    // stay first: the import patching reads its file offset from the first section header.
    b.addSection({.name = ".text", .data = text, .characteristics = 0x60000020, .virtualAddress = kProgramTextRva});
    b.addSection({.name = ".rdata", .data = rdata, .characteristics = 0x40000040, .virtualAddress = rdataRva});
    b.addSection({.name = ".data", .data = Bytes(4 * std::size_t(p.variables), 0), .characteristics = 0xC0000040,
                  .virtualAddress = dataRva});
    Bytes pdata;
    if (p.exceptionTable) {
        // The exception table must be sorted by start address, which follows here from functions
        // being laid out in ascending order.
        for (std::size_t i = 0; i < p.functions.size(); ++i) {
            append32(pdata, out.functionRvas[i]);
            append32(pdata, ends[i]);
            append32(pdata, unwindRva);
        }
        b.addSection({.name = ".pdata", .data = pdata, .characteristics = 0x40000040, .virtualAddress = pdataRva});
    }
    // The function pointers need fixing up wherever the loader puts the image, as a linker's
    // base relocations say: one block per 4 KiB page, HIGHLOW or DIR64 entries.
    Bytes reloc;
    const std::uint32_t relocRva = alignUp(pdataRva + static_cast<std::uint32_t>(pdata.size()), 0x1000);
    // Only the inner loop advances k. Its first pointer always lies on the page just computed, so
    // every block takes at least one entry and the outer loop ends.
    for (std::size_t k = 0; k < p.pointers.size();) {
        const std::uint32_t page = (pointersRva + pointerWidth * static_cast<std::uint32_t>(k)) & ~0xFFFu;
        const std::size_t block = reloc.size();
        append32(reloc, page);
        append32(reloc, 0);
        for (; k < p.pointers.size(); ++k) {
            const std::uint32_t at = pointersRva + pointerWidth * static_cast<std::uint32_t>(k);
            if ((at & ~0xFFFu) != page)
                break;
            // The type sits in the top four bits and the page offset in the low twelve: a pointer
            // at 0x2008 gives 0xA008 in PE32+ and 0x3008 in PE32.
            const std::uint16_t entry = static_cast<std::uint16_t>((p.pe64 ? 10 : 3) << 12 | (at & 0xFFF));
            reloc.push_back(std::uint8_t(entry));
            reloc.push_back(std::uint8_t(entry >> 8));
        }
        // Blocks must be 4-byte aligned, and a zero entry is one the loader skips. Three entries
        // make 8 + 6 = 14 bytes, padded to 16, and the size written below includes the padding.
        while (reloc.size() % 4 != 0)
            reloc.push_back(0);
        put32(reloc, block + 4, static_cast<std::uint32_t>(reloc.size() - block));
    }
    if (!reloc.empty())
        b.addSection({.name = ".reloc", .data = reloc, .characteristics = 0x42000040, .virtualAddress = relocRva});
    if (!p.imports.empty())
        b.imports(p.imports);
    ExportSpec exports{"program.dll", 1, {}};
    // Unnamed functions are skipped, so a function's position among the exports can differ from
    // its index in the program.
    for (std::size_t i = 0; i < p.functions.size(); ++i)
        if (!p.functions[i].name.empty())
            exports.functions.push_back({p.functions[i].name, out.functionRvas[i]});
    if (!exports.functions.empty())
        b.exports(exports);
    out.bytes = b.build();
    if (p.exceptionTable) {
        // Each directory entry is 8 bytes, RVA then size; index 3 is the exception table and index
        // 5, below, the base relocations.
        put32(out.bytes, b.layout().dataDirectories + 3 * 8, pdataRva);
        put32(out.bytes, b.layout().dataDirectories + 3 * 8 + 4, static_cast<std::uint32_t>(pdata.size()));
    }
    if (!reloc.empty()) {
        put32(out.bytes, b.layout().dataDirectories + 5 * 8, relocRva);
        put32(out.bytes, b.layout().dataDirectories + 5 * 8 + 4, static_cast<std::uint32_t>(reloc.size()));
    }
    if (!importCalls.empty()) {
        // Each DLL's slots start at its descriptor's FirstThunk, one per function.
        std::vector<std::uint32_t> slots;
        for (std::size_t i = 0; i < p.imports.size(); ++i) {
            // Import descriptors are 20 bytes with FirstThunk at offset 16. Flattening the slots
            // in DLL order matches how op targets count: after a DLL with two functions, target 2
            // is the next DLL's first.
            const std::uint32_t first = read32(out.bytes, b.layout().importSectionOffset + 20 * i + 16);
            for (std::size_t j = 0; j < p.imports[i].functions.size(); ++j)
                slots.push_back(first + pointerWidth * static_cast<std::uint32_t>(j));
        }
        const std::uint32_t textFile = read32(out.bytes, b.layout().sectionHeaders.front() + 20); // PointerToRawData
        for (const auto& [at, function] : importCalls) {
            const std::uint32_t slot = slots.at(std::size_t(function));
            // The operand is the instruction's last four bytes, so the next instruction starts 4
            // past it: an operand at text offset 2 gives 0x1006.
            const std::uint32_t next = kProgramTextRva + static_cast<std::uint32_t>(at) + 4;
            put32(out.bytes, textFile + at,
                  p.pe64 ? slot - next : static_cast<std::uint32_t>(out.imageBase) + slot);
        }
    }
    return out;
}

} // namespace twinscope::fixtures
