#pragma once

// The Zydis objects behind InstructionFormatter, shared by the code that decodes and formats
// with them. Only the formatter's own .cpp files include this.

#include <cstdint>

#include <Zydis/Zydis.h>

#include "core/compare/InstructionFormatter.h"

namespace twinscope::compare {

struct InstructionFormatter::Impl {
    ZydisDecoder decoder32{};
    ZydisDecoder decoder64{};
    ZydisFormatter formatter{};

    const ZydisDecoder& decoder(pe::Arch arch) const
    {
        return arch == pe::Arch::Pe32Plus ? decoder64 : decoder32;
    }
};

// Bytes that are no valid instruction are stepped over one at a time, except FF, which is
// shown and stepped over with the byte after it, as the pair "FFFF". Bytes of an instruction
// cut off by the end of the file (`status` ZYDIS_STATUS_NO_MORE_DATA) always go one at a time,
// so that each of the last bytes has its own row; nothing past the end is ever listed.
inline std::uint8_t undecodableStep(const std::uint8_t* at, std::uint64_t left, ZyanStatus status)
{
    return status != ZYDIS_STATUS_NO_MORE_DATA && at[0] == 0xFF && left >= 2 ? 2 : 1;
}

// The listing entry of a decoded (valid) instruction at `at` shown at `va`: length, address,
// opcode bytes and text.
void renderDecoded(const InstructionFormatter::Impl& impl, const ZydisDecodedInstruction& insn,
                   const ZydisDecodedOperand* operands, const std::uint8_t* at, std::uint64_t va,
                   InstructionText& out);

// The address column and opcode bytes of a listing entry of `length` bytes at `at`.
void renderAddressAndBytes(const std::uint8_t* at, std::uint8_t length, std::uint64_t va,
                           InstructionText& out);

} // namespace twinscope::compare
