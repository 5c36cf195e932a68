#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/pe/Types.h"

namespace twinscope::changes {

// What an instruction looks like once the addresses it names are taken out: two instructions
// of the same shape differ, if at all, only in where their operands point.
struct CodeUnit {
    std::uint64_t shape = 0; // hash of the bytes with address fields blanked, and the length
    std::uint32_t rva = 0;
    std::uint8_t length = 0;
    std::uint8_t refCount = 0; // its targets: refs[refBegin .. refBegin + refCount)
    bool decoded = false;      // false: a byte that is no instruction, a unit of its own
    bool filler = false;       // a no-op or breakpoint, as padding between functions is made of
    bool pointer = false;      // an address stored among the code (a relocated pointer), not code
    std::uint16_t fields = 0;  // bit k: a displacement or immediate starts at byte k
    std::uint8_t relativeRefs = 0; // bit k: refs[refBegin + k] is named relative to the instruction
    std::uint8_t takenRefs = 0;    // bit k: refs[refBegin + k] is an address the instruction takes as a value
                                   // (an immediate, or what lea computes), not one it reads or branches to
    bool indexedJump = false; // jmp through a table by an index register: refs[refBegin] is the table
    bool call = false;     // a relative call into the image: its target is refs[refBegin]
    bool terminal = false; // a return or an unconditional jump: what follows may be another function
    std::uint32_t refBegin = 0;
};

// Where the image lies, to tell an operand that names an address in it from a plain number.
struct ImageSpan {
    std::uint64_t imageBase = 0;
    std::uint64_t sizeOfImage = 0;
    pe::Arch arch = pe::Arch::Pe32;
};

// Decodes x86 or x86-64 code into units, one instruction (or one undecodable byte) at a time.
// The operands that name an address inside the image (relative branch and call targets,
// RIP-relative memory, absolute addresses in displacements and immediates) are blanked in
// the shape and given as RVAs.
class InstructionDecoder {
public:
    explicit InstructionDecoder(const ImageSpan& image);
    ~InstructionDecoder();
    InstructionDecoder(const InstructionDecoder&) = delete;
    InstructionDecoder& operator=(const InstructionDecoder&) = delete;

    // The unit at `code[0]`, which lies at `rva`, never reading past `code`'s end (which must
    // hold at least one byte). Its targets are appended to `refs` (at most 3).
    CodeUnit decode(std::span<const std::uint8_t> code, std::uint32_t rva, std::vector<std::uint32_t>& refs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace twinscope::changes
