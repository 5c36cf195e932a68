/*
 * Carries out the program's file and memory operations with POSIX and Linux calls. A FileHandle
 * here is a plain file descriptor, so a failed open's -1 is already kNoFile. Failures leave their
 * cause in errno, the one state these functions share, so lastError has to be read before another
 * call overwrites it. Address space goes from reserveSpace through makeWritable and makeReadOnly
 * to releaseSpace, while allocateSpace gives memory usable at once that growSpace can enlarge.
 */
#include "core/pe/SystemFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace twinscope::sys {

namespace {

// Both statusOf overloads end here, so a path and an open descriptor of the same file yield equal
// identities.
FileStatus statusFrom(const struct stat& st)
{
    FileStatus out;
    out.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
    // st_size is signed: a negative value cast directly would become an enormous size.
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 2 s and 5 ns give
    // 2000000005.
    out.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // The mask drops the file type bits: 0100644 becomes 0644.
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return out;
}

int fd(FileHandle file) { return static_cast<int>(file); }

} // namespace

int lastError() { return errno; }

std::string errorText(int error) { return std::strerror(error); }

std::optional<FileStatus> statusOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return statusFrom(st);
}

std::optional<FileStatus> statusOf(FileHandle file)
{
    struct stat st {};
    if (::fstat(fd(file), &st) != 0)
        return std::nullopt;
    return statusFrom(st);
}

// lstat looks at the link itself, so a link whose target is gone still counts.
bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> linkTarget(const std::string& path)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        // readlink cuts a long target short without saying so, so only a result smaller than the
        // buffer is known to be whole. A 300-byte target fills the first 256 bytes, is read again
        // into 512 and trimmed to 300.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        // Ends the doubling: a target that fills even 1 MiB is given up.
        if (target.size() >= (std::size_t{1} << 20))
            return std::nullopt;
        target.resize(target.size() * 2);
    }
}

FileHandle openForReading(const std::string& path)
{
    // O_NONBLOCK so that a FIFO cannot block us in open(); callers refuse what is not a
    // regular file.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    if (file >= 0)
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return file;
}

// O_EXCL also refuses a name held by a symbolic link, even a dangling one, so nothing is created
// through a link.
FileHandle createExclusive(const std::string& path, std::uint32_t mode)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}

void closeFile(FileHandle file)
{
    if (file >= 0)
        ::close(fd(file));
}

bool closeFileChecked(FileHandle file) { return ::close(fd(file)) == 0; }

// Only an interrupted call is repeated. A short count goes back as it is, and 0 means end of file,
// so a caller needing all bytes loops, advancing `offset` itself.
std::int64_t readAt(FileHandle file, void* to, std::size_t length, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd(file), to, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

std::int64_t writeAt(FileHandle file, const void* from, std::size_t length, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pwrite(fd(file), from, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

std::int64_t writeNext(FileHandle file, const void* from, std::size_t length)
{
    for (;;) {
        const ssize_t n = ::write(fd(file), from, length);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Starts the writing without waiting for it, and does nothing where the call is lacking; only
// flushToDisk tells that the data arrived.
void startFlush([[maybe_unused]] FileHandle file, [[maybe_unused]] std::uint64_t offset,
                [[maybe_unused]] std::uint64_t length)
{
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#endif
}

bool flushToDisk(FileHandle file) { return ::fsync(fd(file)) == 0; }

// Unlike the mode given to createExclusive, this one is not reduced by the process's umask.
void setMode(FileHandle file, std::uint32_t mode) { ::fchmod(fd(file), static_cast<mode_t>(mode & 07777)); }

// rename fails across file systems, so `from` has to lie on the same one as `to`.
bool replaceFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// ENOTDIR counts as success because a leading part of the path is no folder, so the file cannot
// exist: removing a/b where a is a regular file.
bool removeFile(const std::string& path)
{
    // unlink() and not a general remove: a folder of that name is never taken away.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

bool removeEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

std::filesystem::path temporaryFolder()
{
    // TMPDIR as given: one that does not exist makes nothing, rather than files elsewhere.
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; taken literally it would put files in the current folder.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string makePrivateFolder(const std::string& prefix)
{
    // Where TMPDIR says, else (a TMPDIR that is no folder) in /tmp; made 0700: this user's alone.
    for (const std::filesystem::path& folder : {temporaryFolder(), std::filesystem::path("/tmp")}) {
        std::string pattern = (folder / (prefix + "XXXXXX")).string();
        // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
        if (::mkdtemp(pattern.data()) != nullptr)
            return pattern;
    }
    return {};
}

FileHandle openScratchFile()
{
    std::string name = (temporaryFolder() / "twinscope-XXXXXX").string();
    const int file = ::mkostemp(name.data(), O_CLOEXEC);
    // With its name gone, the file lives only until its last descriptor closes, even after a
    // crash.
    if (file >= 0)
        ::unlink(name.c_str());
    return file;
}

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string utf8Of(const std::filesystem::path& path) { return path.string(); }

std::string genericUtf8Of(const std::filesystem::path& path) { return path.generic_string(); }

void* reserveSpace(std::size_t length, std::size_t alignment)
{
    // Over-reserve by the alignment and trim.
    const std::size_t whole = length + alignment;
    void* p = ::mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<std::uint8_t*>(p);
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    // Rounds up to the next multiple: with alignment 0x200000, 0x201000 becomes 0x400000, leaving
    // 0x1ff000 bytes in front to unmap. `length` must be whole pages, since the tail's unmapping
    // starts at aligned + length.
    auto* aligned = reinterpret_cast<std::uint8_t*>((at + alignment - 1) / alignment * alignment);
    if (aligned != base)
        ::munmap(base, static_cast<std::size_t>(aligned - base));
    const std::size_t tail = whole - static_cast<std::size_t>(aligned - base) - length;
    if (tail != 0)
        ::munmap(aligned + length, tail);
    return aligned;
}

// Protection changes by whole pages, so `at` must be page-aligned and data sharing the last page
// is affected too.
bool makeWritable(void* at, std::size_t length) { return ::mprotect(at, length, PROT_READ | PROT_WRITE) == 0; }

void makeReadOnly(void* at, std::size_t length) { ::mprotect(at, length, PROT_READ); }

void releaseSpace(void* at, std::size_t length) { ::munmap(at, length); }

void preferHugePages([[maybe_unused]] void* at, [[maybe_unused]] std::size_t length)
{
#ifdef MADV_HUGEPAGE
    ::madvise(at, length, MADV_HUGEPAGE);
#endif
}

void* allocateSpace(std::size_t length)
{
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// On failure the old block stays valid and still belongs to the caller; on success only the
// returned address may be used. The copying branch needs `to` to be at least `length`.
void* growSpace(void* at, std::size_t length, std::size_t to)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TWINSCOPE_THREAD_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TWINSCOPE_THREAD_CHECKED)
    // The thread checker does not follow memory that mremap moves: copy instead.
    void* p = allocateSpace(to);
    if (p != nullptr) {
        std::memcpy(p, at, length);
        ::munmap(at, length);
    }
    return p;
#else
    void* p = ::mremap(at, length, to, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

// On private anonymous memory, Linux drops the pages at once and supplies zeros at the next touch;
// their protection stays, so no makeWritable is needed.
bool discardPages(void* at, std::size_t length) { return ::madvise(at, length, MADV_DONTNEED) == 0; }

bool errorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

} // namespace twinscope::sys
