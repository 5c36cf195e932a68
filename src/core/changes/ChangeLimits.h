#pragma once

#include <cstdint>

namespace twinscope::changes {

// Function starts kept per file (entry point, exports, the exception table, call targets):
// the largest honest programs have some hundred thousand functions.
inline constexpr std::uint64_t kMaxFunctionStarts = std::uint64_t{1} << 20;

// Section bytes compared per file, all sections together: the file's size (honest sections
// never share bytes) and a little room.
inline constexpr std::uint64_t kSectionBytesPerFileByte = 1;
inline constexpr std::uint64_t kSectionBytesSlack = std::uint64_t{1} << 16;

// Reference slots kept per file (relocated pointers and RVA tables in data).
inline constexpr std::uint64_t kMaxReferenceSlots = std::uint64_t{1} << 22;

// Lines kept per hunk and hunks kept per comparison: two unrelated files make one hunk of
// every instruction, and nobody reads more than this.
inline constexpr std::uint64_t kMaxHunkLines = 20000;
inline constexpr std::uint64_t kMaxHunks = 10000;
inline constexpr std::uint64_t kMaxKeptLines = 200000; // all hunks together

// Longest string compared when two operands point at strings.
inline constexpr std::uint64_t kMaxComparedString = 256;

} // namespace twinscope::changes
