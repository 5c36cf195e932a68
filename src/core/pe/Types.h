#pragma once

#include <compare>
#include <cstdint>

namespace twinscope::pe {

// A position in a file's bytes. 64 bits: files of 4 GiB and more are compared too.
struct FileOffset {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(FileOffset, FileOffset) = default;
};

// A relative virtual address: an offset into the image as the loader lays it out. The file's
// own RVA fields are 32-bit, but the RVA of a file position (an overlay past 4 GiB, or a
// section placed near the top of the address space) can lie beyond, so it is kept in 64 bits
// and translates back to the same position.
struct Rva {
    std::uint64_t value = 0;
    friend constexpr auto operator<=>(Rva, Rva) = default;
};

enum class Arch : std::int32_t {
    Pe32 = 0,  // shown as "x32"; also the disassembler's 32-bit mode number
    Pe32Plus = 64, // shown as "x64"
};

const char* archName(Arch arch);

} // namespace twinscope::pe
