#include "core/pe/SystemFiles.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <sddl.h>

#include <io.h>

namespace twinscope::sys {

namespace {

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle fileOf(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

thread_local int lastErrno = 0;

// The errno value for a Windows error, where one says the same.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    default:
        return EIO;
    }
}

void keepError() { lastErrno = errnoOf(GetLastError()); }

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The name the wide API is given: a path whose full form reaches the old limit of 260
// characters (a relative one counts from the current folder) in that full form with the
// \\?\ prefix, which takes '\' only; any other as it is.
std::wstring systemName(const std::string& utf8)
{
    std::wstring name = wide(utf8);
    if (name.empty() || name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\"))
        return name;
    const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return name;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return name;
    full.resize(got);
    if (full.size() < MAX_PATH - 12)
        return name;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A file time (100 ns steps since 1601) as nanoseconds since 1970, as POSIX keeps them.
std::int64_t nanoseconds(const FILETIME& t)
{
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - kFrom1601To1970) * 100;
}

std::optional<FileStatus> statusFromHandle(HANDLE h)
{
    FileStatus out;
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        if (type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN)
            return out; // a device or a pipe, which has no such information: not a file
        keepError();
        return std::nullopt;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        out.kind = FileKind::Directory;
    else if (type == FILE_TYPE_DISK)
        out.kind = FileKind::Regular;
    out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    out.modifiedNs = nanoseconds(info.ftLastWriteTime);
    // The volume and the file's index on it name one file however it is reached. The serial
    // is kept one more so that a volume numbered 0 still reads as known.
    out.identity = {std::uint64_t{info.dwVolumeSerialNumber} + 1,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return out;
}

} // namespace

int lastError() { return lastErrno; }

std::string errorText(int error) { return std::strerror(error); }

std::optional<FileStatus> statusOf(const std::string& path)
{
    if (path.empty()) {
        lastErrno = ENOENT;
        return std::nullopt;
    }
    // No access asked for: the file's attributes are read even where its bytes may not be,
    // and a folder opens too. Links are followed.
    const HANDLE h = CreateFileW(systemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        keepError();
        return std::nullopt;
    }
    auto out = statusFromHandle(h);
    CloseHandle(h);
    return out;
}

std::optional<FileStatus> statusOf(FileHandle file) { return statusFromHandle(handleOf(file)); }

bool isLink(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(systemName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW(systemName(path).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::optional<std::string> linkTarget(const std::string& path)
{
    const HANDLE h = CreateFileW(systemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // The reparse data of a symbolic link, as winnt.h's REPARSE_DATA_BUFFER lays it out
    // (mingw-w64 keeps that type for the kernel's headers).
    alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD got = 0;
    const bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    if (!ok || got < 20)
        return std::nullopt;
    DWORD tag = 0;
    std::memcpy(&tag, buffer, 4);
    if (tag != IO_REPARSE_TAG_SYMLINK)
        return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(buffer[at] | (buffer[at + 1] << 8));
    };
    // Tag, data length, reserved; then the names' offsets and lengths, flags, the names.
    const std::size_t printAt = u16(12), printLength = u16(14);
    const std::size_t substituteAt = u16(8), substituteLength = u16(10);
    const std::size_t names = 20;
    const bool usePrint = printLength != 0;
    const std::size_t at = names + (usePrint ? printAt : substituteAt);
    const std::size_t length = usePrint ? printLength : substituteLength;
    if (at + length > got || length % 2 != 0)
        return std::nullopt;
    std::wstring target(length / 2, L'\0');
    std::memcpy(target.data(), buffer + at, length);
    if (target.starts_with(L"\\??\\"))
        target.erase(0, 4);
    return narrow(target);
}

FileHandle openForReading(const std::string& path)
{
    // Others may go on writing and even remove the file: what was read stays as it was.
    const HANDLE h = CreateFileW(systemName(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        keepError();
    return fileOf(h);
}

FileHandle createExclusive(const std::string& path, std::uint32_t)
{
    const HANDLE h = CreateFileW(systemName(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        keepError();
    return fileOf(h);
}

void closeFile(FileHandle file)
{
    if (file != kNoFile)
        CloseHandle(handleOf(file));
}

bool closeFileChecked(FileHandle file)
{
    if (CloseHandle(handleOf(file)))
        return true;
    keepError();
    return false;
}

namespace {

// ReadFile and WriteFile move at most 4 GiB less a little at once.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

} // namespace

std::int64_t readAt(FileHandle file, void* to, std::size_t length, std::uint64_t offset)
{
    OVERLAPPED o = at(offset);
    DWORD got = 0;
    if (!ReadFile(handleOf(file), to, static_cast<DWORD>(std::min(length, kMaxStep)), &got, &o)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        keepError();
        return -1;
    }
    return got;
}

std::int64_t writeAt(FileHandle file, const void* from, std::size_t length, std::uint64_t offset)
{
    OVERLAPPED o = at(offset);
    DWORD done = 0;
    if (!WriteFile(handleOf(file), from, static_cast<DWORD>(std::min(length, kMaxStep)), &done, &o)) {
        keepError();
        return -1;
    }
    return done;
}

std::int64_t writeNext(FileHandle file, const void* from, std::size_t length)
{
    DWORD done = 0;
    if (!WriteFile(handleOf(file), from, static_cast<DWORD>(std::min(length, kMaxStep)), &done, nullptr)) {
        keepError();
        return -1;
    }
    return done;
}

void startFlush(FileHandle, std::uint64_t, std::uint64_t)
{
    // Windows writes back on its own; only the barrier at the end is asked for.
}

bool flushToDisk(FileHandle file)
{
    if (FlushFileBuffers(handleOf(file)))
        return true;
    keepError();
    return false;
}

void setMode(FileHandle, std::uint32_t)
{
    // A new file takes its folder's permissions, as any file made there does.
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // One step, replacing a file there; across volumes never needed (the temporary file lies
    // beside its target). Written through before the rename is reported done.
    if (MoveFileExW(systemName(from).c_str(), systemName(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    keepError();
    return false;
}

bool removeFile(const std::string& path)
{
    if (DeleteFileW(systemName(path).c_str()))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    lastErrno = errnoOf(error);
    return false;
}

bool removeEmptyFolder(const std::string& path)
{
    if (RemoveDirectoryW(systemName(path).c_str()))
        return true;
    keepError();
    return false;
}

std::filesystem::path temporaryFolder()
{
    // TMP or TEMP as given, of any length: one that does not exist makes nothing, rather
    // than files elsewhere.
    std::wstring buffer(MAX_PATH + 2, L'\0');
    DWORD n = GetTempPathW(DWORD(buffer.size()), buffer.data());
    if (n > buffer.size()) {
        buffer.resize(n);
        n = GetTempPathW(DWORD(buffer.size()), buffer.data());
    }
    if (n == 0 || n > buffer.size())
        return std::filesystem::path(L"\\\\?\\no temporary folder");
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

namespace {

// A security descriptor that gives this user, and no one else, the folder and everything made
// in it, whatever the folder above allows; nullptr when none could be made.
PSECURITY_DESCRIPTOR ownersOnly()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got);
    CloseHandle(token);
    if (!ok)
        return nullptr;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        return nullptr;
    // Protected (P): nothing is inherited from above; full access (FA) for the user, passed
    // on to files and folders made inside (OICI).
    const std::wstring text = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

} // namespace

std::string makePrivateFolder(const std::string& prefix)
{
    // A folder under the user's own folder for temporary files, which only the user may
    // enter, under a name not taken before.
    PSECURITY_DESCRIPTOR descriptor = ownersOnly();
    if (descriptor == nullptr) {
        keepError();
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    struct Freed {
        PSECURITY_DESCRIPTOR d;
        ~Freed() { LocalFree(d); }
    } freed{descriptor};
    std::random_device random;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i)
            name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        const std::string path = utf8Of(temporaryFolder() / pathOf(name));
        if (CreateDirectoryW(systemName(path).c_str(), &attributes))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    keepError();
    return {};
}

FileHandle openScratchFile()
{
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "twinscope-%08x.tmp", static_cast<unsigned>(random()));
        const std::string path = utf8Of(temporaryFolder() / name);
        // Removed by the system when closed, however the program ends.
        const HANDLE h = CreateFileW(systemName(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                     nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return fileOf(h);
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    keepError();
    return kNoFile;
}

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(wide(utf8)); }

std::string utf8Of(const std::filesystem::path& path) { return narrow(path.wstring()); }

std::string genericUtf8Of(const std::filesystem::path& path) { return narrow(path.generic_wstring()); }

void* reserveSpace(std::size_t length, std::size_t alignment)
{
    // Reserved, then let go and taken again at an aligned address inside it: another thread
    // may take that range in between, so a few tries.
    for (int attempt = 0; attempt < 16; ++attempt) {
        void* p = VirtualAlloc(nullptr, length + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (p == nullptr)
            return nullptr;
        const auto base = reinterpret_cast<std::uintptr_t>(p);
        void* aligned = reinterpret_cast<void*>((base + alignment - 1) / alignment * alignment);
        VirtualFree(p, 0, MEM_RELEASE);
        if (void* q = VirtualAlloc(aligned, length, MEM_RESERVE, PAGE_NOACCESS))
            return q;
    }
    return nullptr;
}

bool makeWritable(void* at, std::size_t length) { return VirtualAlloc(at, length, MEM_COMMIT, PAGE_READWRITE) != nullptr; }

void makeReadOnly(void* at, std::size_t length)
{
    DWORD before = 0;
    VirtualProtect(at, length, PAGE_READONLY, &before);
}

void releaseSpace(void* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }

void preferHugePages(void*, std::size_t)
{
    // Large pages need a privilege that programs are not given; ordinary pages it is.
}

void* allocateSpace(std::size_t length) { return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void* growSpace(void* at, std::size_t length, std::size_t to)
{
    void* p = allocateSpace(to);
    if (p != nullptr) {
        std::memcpy(p, at, length);
        VirtualFree(at, 0, MEM_RELEASE);
    }
    return p;
}

bool discardPages(void* at, std::size_t length)
{
    // Decommitted and committed again: the memory goes back, the pages read as zeros.
    VirtualFree(at, length, MEM_DECOMMIT);
    return VirtualAlloc(at, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool errorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace twinscope::sys
