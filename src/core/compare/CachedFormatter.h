#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/compare/InstructionFormatter.h"

namespace twinscope::compare {

// One side's instructions for a long walk through its code (the differences report), as
// InstructionFormatter lists them, at a fraction of the cost: lengths are kept by position,
// an instruction formatted right after its length was asked for is not decoded again, and the
// text of an instruction that names no address relative to its own is made once per distinct
// byte sequence.
class CachedFormatter {
public:
    // Over bytes in memory, or over a file whose bytes are read as decoding reaches them.
    CachedFormatter(const InstructionFormatter& formatter, std::span<const std::uint8_t> bytes, pe::Arch arch);
    CachedFormatter(const InstructionFormatter& formatter, const pe::FileBytes& file, pe::Arch arch);
    ~CachedFormatter();
    CachedFormatter(const CachedFormatter&) = delete;
    CachedFormatter& operator=(const CachedFormatter&) = delete;

    // What formatting at `eip` consumes: the length (0 only at the end of the file), and
    // whether the bytes are the undecodable pair shown as "FFFF" whatever its second byte is.
    struct Step {
        std::uint8_t length = 0;
        bool ffPair = false;
    };
    Step step(std::uint64_t eip);

    // The listing entry at `eip` shown at `va`, exactly as InstructionFormatter gives it. Only
    // where step(eip) is not 0.
    void format(std::uint64_t eip, std::uint64_t va, InstructionText& out);

    // Positions below `eip` will not be asked for again: the memory kept for them may go.
    void forgetBelow(std::uint64_t eip);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace twinscope::compare
