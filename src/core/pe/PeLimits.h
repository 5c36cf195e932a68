#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace twinscope::pe {

// Bounds on what a file's own fields can make the import and export listings do. Every walk
// also stops at the first entry that no file byte backs; these cover the files whose sections
// map the same file bytes at many addresses, so that "backed" alone would not end a walk.

// DLL and imported function names are cut after this many characters.
constexpr std::size_t kMaxImportNameLength = 260;

// Descriptors plus thunk entries walked for one import listing: each needs at least 4 bytes
// of its own in an honest file, so a quarter of the file size, plus room for small files.
constexpr std::uint64_t kImportEntriesPerFileByte = 4; // divisor
constexpr std::uint64_t kImportEntrySlack = 4096;

// All DLL and function names of one import listing together hold at most the file's size
// plus this: thunks that all name the same string cannot multiply a small file's names.
constexpr std::uint64_t kImportNameBytesSlack = std::uint64_t{1} << 20;

// Named exports listed: each needs a 4-byte name pointer of its own in an honest file.
constexpr std::uint64_t kExportEntriesPerFileByte = 4; // divisor
constexpr std::uint64_t kExportEntrySlack = 4096;

// Rows made room for before an export listing starts: ordinals are 16-bit, so an honest file
// names at most this many exports.
constexpr std::uint64_t kMaxReservedExportRows = 65536;

// Export names are not cut (long decorated names are real) but all names of one listing
// together hold at most the file's size plus this, so that names pointing at the same bytes
// cannot multiply a small file into gigabytes of text.
constexpr std::uint64_t kExportNameBytesSlack = std::uint64_t{1} << 20;

// Whatever the file's size, no walk goes past this many entries: the largest honest import
// or export tables hold tens of thousands, and a row costs some hundred bytes while a hostile
// file spends four bytes on it, so that a big file of fake entries cannot take gigabytes.
constexpr std::uint64_t kMaxListedEntries = std::uint64_t{1} << 20;

constexpr std::uint64_t importEntryBudget(std::uint64_t fileSize)
{
    return std::min(fileSize / kImportEntriesPerFileByte + kImportEntrySlack, kMaxListedEntries);
}
constexpr std::uint64_t importNameBytesBudget(std::uint64_t fileSize)
{
    return fileSize + kImportNameBytesSlack;
}
constexpr std::uint64_t exportEntryBudget(std::uint64_t fileSize)
{
    return std::min(fileSize / kExportEntriesPerFileByte + kExportEntrySlack, kMaxListedEntries);
}
constexpr std::uint64_t exportNameBytesBudget(std::uint64_t fileSize)
{
    return fileSize + kExportNameBytesSlack;
}

// The heap that loading a file and making every view of it (section table, header fields,
// imports, exports, the laid-out image) may take besides the file's own bytes, whatever its
// headers declare. An honest file takes about its own size or less; the multiple is reached
// only by files made of fake import entries, four bytes each, every one a listed row.
constexpr std::uint64_t kViewHeapPerFileByte = 64;
constexpr std::uint64_t kViewHeapSlack = std::uint64_t{1} << 20;

constexpr std::uint64_t viewHeapBudget(std::uint64_t fileSize)
{
    return fileSize * kViewHeapPerFileByte + kViewHeapSlack;
}

} // namespace twinscope::pe
