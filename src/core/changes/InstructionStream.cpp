#include "core/changes/InstructionStream.h"

#include <cstring>

#include <Zydis/Zydis.h>

#include "core/changes/Hash.h"

namespace twinscope::changes {

namespace {

// A shift by 64 is undefined in C++, so full width is a case of its own; 8 bits give 0xFF.
std::uint64_t widthMask(unsigned bits)
{
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// lea esi, [esi+00h] and the like: what GCC pads 32-bit code with, a register loaded with
// itself plus a zero displacement and no index (3, 4, 6 and 7 bytes long).
bool isLeaNop(const ZydisDecodedInstruction& insn)
{
    if (insn.mnemonic != ZYDIS_MNEMONIC_LEA || insn.machine_mode == ZYDIS_MACHINE_MODE_LONG_64 ||
        insn.raw.modrm.offset == 0 || insn.raw.modrm.mod == 0 || insn.raw.modrm.mod == 3 || insn.raw.disp.value != 0 ||
        (insn.attributes & (ZYDIS_ATTRIB_HAS_OPERANDSIZE | ZYDIS_ATTRIB_HAS_ADDRESSSIZE)) != 0)
        return false;
    const bool sib = insn.raw.modrm.rm == 4;
    const unsigned base = sib ? insn.raw.sib.base : insn.raw.modrm.rm;
    return base == insn.raw.modrm.reg && (!sib || insn.raw.sib.index == 4);
}

} // namespace

struct InstructionDecoder::Impl {
    ZydisDecoder decoder{};
    ImageSpan image;
    bool longMode = false;

    // The RVA a virtual address names, when it lies in the image.
    std::optional<std::uint32_t> inImage(std::uint64_t va) const
    {
        if (!longMode)
            va &= 0xFFFFFFFFu; // addresses wrap at 4 GB in 32-bit code
        // This wraps when va lies below the base, which is why the test below checks va itself as
        // well.
        const std::uint64_t rva = va - image.imageBase;
        if (va < image.imageBase || rva >= image.sizeOfImage)
            return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }
};

InstructionDecoder::InstructionDecoder(const ImageSpan& image) : impl_(std::make_unique<Impl>())
{
    impl_->image = image;
    impl_->longMode = image.arch == pe::Arch::Pe32Plus;
    if (impl_->longMode)
        ZydisDecoderInit(&impl_->decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    else
        ZydisDecoderInit(&impl_->decoder, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
    // Lengths, mnemonics and the raw fields are all that is read here: the decoder can skip
    // working out operands, flags and the rest.
    ZydisDecoderEnableMode(&impl_->decoder, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE);
}

InstructionDecoder::~InstructionDecoder() = default;

CodeUnit InstructionDecoder::decode(std::span<const std::uint8_t> code, std::uint32_t rva,
                                    std::vector<std::uint32_t>& refs) const
{
    CodeUnit unit;
    unit.rva = rva;
    unit.refBegin = static_cast<std::uint32_t>(refs.size());
    ZydisDecodedInstruction insn;
    if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&impl_->decoder, nullptr, code.data(), code.size(), &insn))) {
        unit.length = 1;
        unit.shape = mix64(0xD8D8D8D8D8D80000ull | code[0]);
        return unit;
    }
    unit.decoded = true;
    unit.length = insn.length;
    unit.filler = insn.mnemonic == ZYDIS_MNEMONIC_NOP || insn.mnemonic == ZYDIS_MNEMONIC_INT3 || isLeaNop(insn);
    unit.terminal = insn.mnemonic == ZYDIS_MNEMONIC_RET || insn.mnemonic == ZYDIS_MNEMONIC_JMP;
    std::uint8_t bytes[16] = {};
    std::memcpy(bytes, code.data(), insn.length);
    const std::uint64_t va = impl_->image.imageBase + rva;
    const std::uint64_t next = va + insn.length;

    auto blank = [&](std::uint8_t offset, std::uint8_t bits, std::uint32_t target, bool relative, bool taken) {
        if (offset + bits / 8 <= insn.length)
            std::memset(bytes + offset, 0, bits / 8);
        if (relative)
            unit.relativeRefs |= std::uint8_t(1u << unit.refCount);
        if (taken)
            unit.takenRefs |= std::uint8_t(1u << unit.refCount);
        refs.push_back(target);
        ++unit.refCount;
    };
    if (insn.raw.disp.size != 0)
        unit.fields |= std::uint16_t(1u << (insn.raw.disp.offset & 15));
    for (const auto& imm : insn.raw.imm)
        if (imm.size != 0)
            unit.fields |= std::uint16_t(1u << (imm.offset & 15));
    if (insn.raw.disp.size != 0) {
        // (The ModRM byte is never an instruction's first: an offset of 0 means there is none.)
        const bool ripRelative = impl_->longMode && insn.raw.modrm.offset != 0 && insn.raw.modrm.mod == 0 &&
                                 insn.raw.modrm.rm == 5;
        const std::uint64_t address = ripRelative ? next + static_cast<std::uint64_t>(insn.raw.disp.value)
                                                  : static_cast<std::uint64_t>(insn.raw.disp.value);
        if (const auto target = impl_->inImage(address)) {
            // A table that a jump picks its target from by an index: jmp [table + eax*4].
            const bool indexed = (insn.attributes & ZYDIS_ATTRIB_HAS_SIB) != 0 &&
                                 (insn.raw.sib.index != 4 || insn.raw.rex.X != 0);
            unit.indexedJump = insn.mnemonic == ZYDIS_MNEMONIC_JMP && indexed && unit.refCount == 0;
            blank(insn.raw.disp.offset, insn.raw.disp.size, *target, ripRelative, insn.mnemonic == ZYDIS_MNEMONIC_LEA);
        }
    }
    for (const auto& imm : insn.raw.imm) {
        if (imm.size == 0)
            continue;
        const std::uint64_t address = imm.is_relative ? next + static_cast<std::uint64_t>(imm.value.s)
                                                      : imm.value.u & widthMask(imm.size);
        if (const auto target = impl_->inImage(address)) {
            unit.call = unit.call || (insn.mnemonic == ZYDIS_MNEMONIC_CALL && imm.is_relative && unit.refCount == 0);
            // push offset f, mov eax, offset f: an address taken, as for a callback.
            const bool taken = !imm.is_relative && (insn.mnemonic == ZYDIS_MNEMONIC_PUSH || insn.mnemonic == ZYDIS_MNEMONIC_MOV);
            blank(imm.offset, imm.size, *target, imm.is_relative, taken);
        }
    }
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    unit.shape = mix64(low * 0x9E3779B97F4A7C15ull ^ ((high ^ (std::uint64_t{insn.length} << 56)) * 0xC2B2AE3D27D4EB4Full));
    return unit;
}

} // namespace twinscope::changes
