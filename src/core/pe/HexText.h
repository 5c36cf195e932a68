#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace twinscope::pe {

// Upper-case hexadecimal of `value`, zero-padded to at least `digits` digits.
// A value too wide for `digits` keeps all its digits rather than being cut.
std::string hexUpper(std::uint64_t value, int digits);

// A hex text as the views write it ("00001000", "60000020") read back as its number; nothing
// when it is empty, holds anything but hex digits, or has more than 16 of them.
std::optional<std::uint64_t> hexValue(std::string_view text);

// The bytes in their order, two upper-case hex digits each, no separators.
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The same into a buffer of 2 × size characters, for callers that format very many.
void writeHexBytes(char* out, std::span<const std::uint8_t> bytes);
// The low `digits` hex digits of `value` into `out` (exactly that many, no terminator).
void writeHexDigits(char* out, std::uint64_t value, int digits);

} // namespace twinscope::pe
