#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/pe/FileBytes.h"

// The one door to the system's files and memory: POSIX calls on Linux, the wide-character
// Windows API on Windows (SystemFilesPosix.cpp, SystemFilesWindows.cpp; the build picks one).
// Paths are UTF-8 everywhere inside the program; the Windows side converts them at this door
// and reaches paths past 260 characters with the \\?\ prefix.
namespace twinscope::sys {

// An open file; kNoFile when none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class FileKind : std::uint8_t { Regular, Directory, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // last write, in nanoseconds of the system's clock
    pe::FileIdentity identity;   // device and inode; on Windows volume serial and file index
    std::uint32_t mode = 0;      // POSIX permission bits (0 on Windows)
};

// The system's last error of this thread, as an errno value where one matches (ENOENT,
// EEXIST, EACCES, ENOSPC, ...), and its text.
int lastError();
std::string errorText(int error);

// The file `path` names, links followed.
std::optional<FileStatus> statusOf(const std::string& path);
std::optional<FileStatus> statusOf(FileHandle file);
// Whether `path` itself is a symbolic link (on Windows: a symbolic link reparse point), and
// where it leads, as written in it.
bool isLink(const std::string& path);
std::optional<std::string> linkTarget(const std::string& path);

// Opens for reading without blocking on a FIFO or device, never inherited by children.
FileHandle openForReading(const std::string& path);
// Creates a new file, failing when the name is taken; for reading and writing, `mode` as
// open(2) takes it (left to the folder's rules on Windows).
FileHandle createExclusive(const std::string& path, std::uint32_t mode);
void closeFile(FileHandle file);
bool closeFileChecked(FileHandle file);
// Reads or writes at `offset`; the count done, -1 on error. (On Windows they move the file's
// position, on POSIX systems not: a caller uses either these or writeNext on one file.)
std::int64_t readAt(FileHandle file, void* to, std::size_t length, std::uint64_t offset);
std::int64_t writeAt(FileHandle file, const void* from, std::size_t length, std::uint64_t offset);
// Writes at the file's position, which moves along.
std::int64_t writeNext(FileHandle file, const void* from, std::size_t length);
// Written data on its way to the disk (a hint), and all of it there (a barrier).
void startFlush(FileHandle file, std::uint64_t offset, std::uint64_t length);
bool flushToDisk(FileHandle file);
void setMode(FileHandle file, std::uint32_t mode);

// `from` takes the name `to`, replacing a file there, in one step.
bool replaceFile(const std::string& from, const std::string& to);
// Removes a file (never a folder); removing one that is not there succeeds.
bool removeFile(const std::string& path);
bool removeEmptyFolder(const std::string& path);
// A new folder only this user may enter, under the system's folder for temporary files
// (on POSIX systems, /tmp when TMPDIR names no folder), named PREFIX and random letters;
// empty when none could be made.
std::string makePrivateFolder(const std::string& prefix);
// A file for scratch data that the system removes when it is closed or the program ends.
FileHandle openScratchFile();
std::filesystem::path temporaryFolder();

// Paths between the program's UTF-8 and std::filesystem, which on Windows would otherwise
// read and write them in the system's 8-bit code page.
std::filesystem::path pathOf(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);
// The same with '/' between the parts, as archives and listings name them.
std::string genericUtf8Of(const std::filesystem::path& path);

// Address space: reserved (inaccessible, costing no memory), made readable and writable,
// made read-only, given back. `alignment` is a power of two at least the page size.
void* reserveSpace(std::size_t length, std::size_t alignment);
bool makeWritable(void* at, std::size_t length);
void makeReadOnly(void* at, std::size_t length);
void releaseSpace(void* at, std::size_t length);
// Tells the system that huge pages suit this range, where it has them.
void preferHugePages(void* at, std::size_t length);
// Readable and writable memory of `length` bytes (zeros), and the same grown to `to` bytes
// with its contents kept (moved where need be); nullptr when the system has none.
void* allocateSpace(std::size_t length);
void* growSpace(void* at, std::size_t length, std::size_t to);
// The pages' contents are no longer needed: the system takes their memory back, and they
// read as zeros afterwards; false when they could not be made usable again.
bool discardPages(void* at, std::size_t length);

// Whether standard error is a terminal (a console on Windows).
bool errorIsTerminal();

} // namespace twinscope::sys
