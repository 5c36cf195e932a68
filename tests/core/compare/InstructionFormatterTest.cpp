#include <gtest/gtest.h>

#include "core/compare/CachedFormatter.h"
#include "core/compare/InstructionFormatter.h"

using namespace twinscope;
using compare::DecoderRecord;
using compare::FormattedInstruction;
using Bytes = std::vector<std::uint8_t>;

namespace {

const compare::InstructionFormatter& formatter()
{
    static const compare::InstructionFormatter f;
    return f;
}

std::vector<FormattedInstruction> listAll(const Bytes& code, pe::Arch arch, std::uint64_t va)
{
    DecoderRecord r{code, 0, va, arch};
    std::vector<FormattedInstruction> out;
    while (auto insn = formatter().formatInstruction(r))
        out.push_back(*insn);
    return out;
}

} // namespace

TEST(InstructionFormatter, ListingTexts)
{
    struct Case {
        pe::Arch arch;
        Bytes code;
        std::uint64_t va;
        FormattedInstruction want;
    };
    const Case cases[] = {
        {pe::Arch::Pe32, {0x8B, 0x45, 0x08}, 0x401000,
         {3, "0000000000401000:", "8B4508", "mov eax, dword ptr [ebp+08h]"}},
        {pe::Arch::Pe32, {0xE8, 0x19, 0x00, 0x00, 0x00}, 0x401000,
         {5, "0000000000401000:", "E819000000", "call 0040101Eh", 0x40101E}},
        // Memory operands that name their address outright give it; others do not.
        {pe::Arch::Pe32, {0xA1, 0x00, 0x30, 0x40, 0x00}, 0x401000,
         {5, "0000000000401000:", "A100304000", "mov eax, dword ptr [00403000h]", 0x403000}},
        {pe::Arch::Pe32Plus, {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, 0x140001000,
         {7, "0000000140001000:", "488B0510000000", "mov rax, qword ptr [0000000140001017h]", 0x140001017}},
        {pe::Arch::Pe32Plus, {0x48, 0x8D, 0x0D, 0x10, 0x00, 0x00, 0x00}, 0x140001000,
         {7, "0000000140001000:", "488D0D10000000", "lea rcx, [0000000140001017h]", 0x140001017}},
        {pe::Arch::Pe32Plus, {0x65, 0x48, 0x8B, 0x04, 0x25, 0x30, 0x00, 0x00, 0x00}, 0x140001000,
         {9, "0000000140001000:", "65488B042530000000", "mov rax, qword ptr gs:[0000000000000030h]"}},
        {pe::Arch::Pe32, {0x8B, 0x04, 0x85, 0x00, 0x30, 0x40, 0x00}, 0x401000,
         {7, "0000000000401000:", "8B048500304000", "mov eax, dword ptr [eax*4+403000h]"}},
        {pe::Arch::Pe32, {0xB8, 0xFF, 0x00, 0x00, 0x00}, 0x401000,
         {5, "0000000000401000:", "B8FF000000", "mov eax, FFh"}},
        {pe::Arch::Pe32, {0x6B, 0xC3, 0x10}, 0x401000,
         {3, "0000000000401000:", "6BC310", "imul eax, ebx, 10h"}},
        {pe::Arch::Pe32, {0x48}, 0x401000, {1, "0000000000401000:", "48", "dec eax"}},
        {pe::Arch::Pe32Plus, {0x48, 0x8B, 0xC1}, 0x140001000,
         {3, "0000000140001000:", "488BC1", "mov rax, rcx"}},
        {pe::Arch::Pe32, {0xC3}, 0xFFFFFFFF, {1, "00000000FFFFFFFF:", "C3", "ret"}},
    };
    for (const auto& c : cases) {
        const auto got = listAll(c.code, c.arch, c.va);
        ASSERT_FALSE(got.empty()) << c.want.text;
        EXPECT_EQ(got[0], c.want) << got[0].text << " " << got[0].target.value_or(0);
    }
}

TEST(InstructionFormatter, UndecodableBytes)
{
    // FF FF and FF 38 are undecodable pairs shown as "FFFF"; 0F 0B 0F FF ... a lone invalid
    // byte is shown with its own two digits and a step of one.
    const auto ffff = listAll({0xFF, 0xFF, 0x90}, pe::Arch::Pe32, 0x401000);
    ASSERT_EQ(ffff.size(), 2u);
    EXPECT_EQ(ffff[0], (FormattedInstruction{2, "00401000", "FFFF", compare::kUndecodableText}));
    EXPECT_EQ(ffff[1].address, "0000000000401002:");

    const auto ff38 = listAll({0xFF, 0x38, 0x90}, pe::Arch::Pe32, 0x401000);
    EXPECT_EQ(ff38[0].bytes, "FFFF");
    EXPECT_EQ(ff38[0].length, 2);

    const auto d6 = listAll({0xD6, 0x90}, pe::Arch::Pe32Plus, 0x1234567890);
    ASSERT_EQ(d6.size(), 2u);
    EXPECT_EQ(d6[0], (FormattedInstruction{1, "34567890", "D6", compare::kUndecodableText}));
}

TEST(InstructionFormatter, TheLastBytesAlwaysGetTheirRows)
{
    // Bytes at the end that do not hold a whole instruction are listed one undecodable byte
    // at a time, so every byte of a file has a row; nothing past the end is read or listed.
    struct Case {
        const char* what;
        Bytes code;
        std::vector<std::string> bytes; // the rows' opcode bytes, in order
    };
    const Case cases[] = {
        {"call cut off", {0x90, 0xE8, 0x01, 0x02}, {"90", "E8", "0102"}},
        {"lone prefix", {0x90, 0x66}, {"90", "66"}},
        {"two-byte opcode cut off", {0x0F}, {"0F"}},
        {"FF as the last byte", {0x90, 0xFF}, {"90", "FF"}},
        {"FF instruction cut off", {0x90, 0xFF, 0x15}, {"90", "FF", "15"}},
        {"FF pair before the end", {0xFF, 0xFF}, {"FFFF"}},
    };
    for (const auto& c : cases) {
        for (pe::Arch arch : {pe::Arch::Pe32, pe::Arch::Pe32Plus}) {
            std::vector<std::string> got;
            std::size_t listed = 0;
            for (const auto& insn : listAll(c.code, arch, 0x1000)) {
                got.push_back(insn.bytes);
                listed += insn.length;
            }
            EXPECT_EQ(got, c.bytes) << c.what;
            EXPECT_EQ(listed, c.code.size()) << c.what;
        }
    }
    const Bytes cut = {0x90, 0xE8, 0x01, 0x02};
    DecoderRecord r{cut, 1, 0x1001, pe::Arch::Pe32};
    EXPECT_EQ(formatter().disasm(r), -1);
    const auto e8 = formatter().formatInstruction(r);
    ASSERT_TRUE(e8);
    EXPECT_EQ(*e8, (FormattedInstruction{1, "00001001", "E8", compare::kUndecodableText}));
    // Only at the end of the file is there nothing to decode.
    for (std::uint64_t at : {4u, 99u}) {
        r.eip = at;
        EXPECT_EQ(formatter().disasm(r), 0);
        EXPECT_FALSE(formatter().formatInstruction(r));
        EXPECT_EQ(r.eip, at); // unchanged
    }
}

TEST(InstructionFormatter, ArchitectureChangesTheText)
{
    const Bytes code = {0x48, 0x8B, 0xC1};
    const auto x32 = listAll(code, pe::Arch::Pe32, 0);
    const auto x64 = listAll(code, pe::Arch::Pe32Plus, 0);
    EXPECT_EQ(x32.size(), 2u); // dec eax; mov eax, ecx
    EXPECT_EQ(x64.size(), 1u);
    EXPECT_NE(x32[0].text, x64[0].text);
}

TEST(InstructionFormatter, DisasmDoesNotMoveTheRecord)
{
    const Bytes code = {0x55, 0x8B, 0xEC};
    DecoderRecord r{code, 1, 0x401001, pe::Arch::Pe32};
    EXPECT_EQ(formatter().disasm(r), 2);
    EXPECT_EQ(r.eip, 1u);
    EXPECT_EQ(compare::InstructionFormatter::libraryVersion().rfind("Zydis 4.", 0), 0u);
}

// The report's formatter gives exactly the plain formatter's entries at every position of
// noisy code (invalid bytes, FF pairs, branches, RIP-relative operands, a cut-off end), in
// either order of asking, and a text kept for some bytes is never shown where those bytes
// would read differently (a branch seen again at another address).
TEST(InstructionFormatter, CachedFormatterListsTheSame)
{
    Bytes code(0x3000);
    std::uint32_t seed = 99;
    for (auto& c : code) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<std::uint8_t>(seed >> 24);
    }
    const Bytes branches = {0xE8, 0x10, 0x00, 0x00, 0x00, 0x48, 0x8D, 0x05, 0x20, 0x00, 0x00, 0x00,
                            0x74, 0x05, 0xFF, 0xFF, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3};
    for (std::size_t at = 0; at + branches.size() < code.size(); at += 0x100) // repeated bytes
        std::copy(branches.begin(), branches.end(), code.begin() + at);
    // Instructions cut off by the end, one of them an FF one.
    code[code.size() - 3] = 0xFF;
    code[code.size() - 2] = 0x15;
    code.back() = 0x0F;

    for (const auto arch : {pe::Arch::Pe32, pe::Arch::Pe32Plus}) {
        compare::CachedFormatter cached(formatter(), code, arch);
        compare::InstructionText got;
        for (const std::uint64_t base : {0x401000ull, 0x7FF00000ull}) {
            for (std::uint64_t eip = 0; eip <= code.size(); ++eip) {
                DecoderRecord r{code, eip, base + eip, arch};
                const int length = formatter().disasm(r);
                const auto want = formatter().formatInstruction(r);
                if (eip % 3 != 0) { // some asked for their length first, some not
                    const auto step = cached.step(eip);
                    ASSERT_EQ(step.length, want ? want->length : 0) << eip;
                    ASSERT_EQ(step.ffPair, want && want->bytes == "FFFF" && length < 0) << eip;
                }
                if (!want)
                    continue;
                cached.format(eip, base + eip, got);
                ASSERT_EQ((FormattedInstruction{got.length, std::string(got.address), std::string(got.bytes),
                                                std::string(got.text), got.target}),
                          *want)
                    << "at " << eip << " based " << base;
            }
        }
    }
}
