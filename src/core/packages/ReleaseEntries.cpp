/*
 * Turns a folder or an archive into a list of entries sorted by path, each with a way to its bytes
 * or the reason they cannot be had. openRelease picks the reader: openFolder records paths and
 * sizes, while openArchive unpacks in one forward pass, into memory for small entries and into the
 * PrivateFolder for the others. Both end in sortAndMarkRepeats, and ReleaseEntry::bytes later
 * fetches the data from where it was put. Trouble with one entry is noted in that entry, so the
 * others stay usable. The PrivateFolder has to outlive the use of an archive's entries, because
 * they keep paths into it.
 */
#include "core/packages/ReleaseEntries.h"

#include "core/compare/TempFileCleanup.h"
#include "core/pe/SystemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

namespace twinscope::packages {

namespace fs = std::filesystem;

// Failure is not thrown: path_ stays empty and ok() reports it. The folder is registered for
// cleanup as soon as it exists, so that a stopped program does not leave it behind.
PrivateFolder::PrivateFolder(const std::string& prefix)
{
    path_ = sys::makePrivateFolder(prefix);
    if (!path_.empty())
        cleanupSlot_ = compare::registerTempFolder(path_.c_str());
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::remove()
{
    if (path_.empty())
        return;
    std::error_code error;
    fs::remove_all(sys::pathOf(path_), error);
    // If something is still there, the path and the cleanup slot are both kept, so a later call
    // can try again and the folder is still covered when the program is stopped.
    if (fs::exists(sys::pathOf(path_), error))
        return;
    compare::unregisterTempFolder(cleanupSlot_);
    cleanupSlot_ = -1;
    // The empty path makes ok() false and turns further calls, including the destructor's, into
    // no-ops.
    path_.clear();
}

// Needs ok() to be true, since the name is appended to path_ as it is. For the first file and the
// hint "lib/my file(1).dll" the path ends in "/000000-myfile1.dll".
std::intptr_t PrivateFolder::create(const std::string& hint, std::string& path)
{
    char name[16];
    // The counter is atomic, so two threads creating files at once get different numbers, and
    // names stay apart even when their hints are equal.
    std::snprintf(name, sizeof name, "/%06zu", files_.fetch_add(1));
    std::string shown;
    const std::size_t slash = hint.find_last_of('/');
    // Taking just the part after the last slash and dropping other characters means the hint
    // cannot add a folder level or a character the file system refuses.
    for (const char c : slash == std::string::npos ? hint : hint.substr(slash + 1))
        if (shown.size() < 64 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            shown.push_back(c);
    path = path_ + name + (shown.empty() ? "" : "-" + shown);
    // Exclusive creation fails if the name already exists, so an existing file is not opened and
    // overwritten.
    return sys::createExclusive(path, 0600);
}

std::uint64_t unpackBudget(std::uint64_t archiveSize)
{
    // Compared by division because the multiplication could overflow for a huge size. An archive
    // of 1 MiB scales to 200 MiB and is raised to the minimum of 1 GiB, one of 100 MiB gets 20000
    // MiB, and from about 328 MiB on the maximum of 64 GiB applies.
    const std::uint64_t scaled = archiveSize > kMaxUnpackBudget / kUnpackRatio
                                     ? kMaxUnpackBudget
                                     : archiveSize * kUnpackRatio;
    return std::clamp(scaled, kMinUnpackBudget, kMaxUnpackBudget);
}

// Null stands for an unreadable entry, a failed read and an empty held entry alike, so callers
// have to look at `size` to tell the last from the others. Nothing is cached here: each call for
// an entry with a file goes to readFileBytes again.
std::shared_ptr<const pe::FileBytes> ReleaseEntry::bytes() const
{
    if (!readable())
        return nullptr;
    if (file.empty())
        return held.empty() ? nullptr : pe::FileBytes::fromMemory(held);
    auto read = pe::readFileBytes(file);
    if (auto* bytes = std::get_if<std::shared_ptr<const pe::FileBytes>>(&read))
        return *bytes;
    return nullptr;
}

std::optional<std::string> safeEntryPath(const std::string& raw)
{
    if (raw.empty() || raw.size() > kMaxEntryPathBytes)
        return std::nullopt;
    std::string path = raw;
    // Done before the checks below, so that a leading backslash or a "..\" is caught by the same
    // tests as its forward form.
    std::replace(path.begin(), path.end(), '\\', '/'); // archives made on Windows
    // The colon test refuses "C:/x" and also "C:x", which Windows takes as relative to the current
    // folder of that drive.
    if (path.front() == '/' || (path.size() >= 2 && path[1] == ':'))
        return std::nullopt;
    std::string out;
    std::size_t at = 0;
    // Walks the parts between slashes, so "./bin//app.exe" gives ".", "bin", "" and "app.exe" and
    // comes out as "bin/app.exe". At the last part `end` is the path's length, and the step past
    // it ends the loop.
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside; nothing is
        // resolved.
        if (part == "..")
            return std::nullopt;
        // Functions that take C strings would stop at a NUL and see a different, shorter name than
        // the one checked here.
        if (part.find('\0') != std::string::npos)
            return std::nullopt;
        out += (out.empty() ? "" : "/") + part;
    }
    // Reached by paths such as "." or "./", which have no part left to name a file.
    if (out.empty())
        return std::nullopt;
    return out;
}

// A size of 0 succeeds without a system call, which openArchive relies on when it moves an entry
// to a file before any of its data has been held.
bool writeAll(std::intptr_t file, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size != 0) {
        const std::int64_t n = sys::writeNext(file, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

void sortAndMarkRepeats(Release& release)
{
    // Stable, so of several entries with one path the first one read stays in front and is the one
    // that keeps its data.
    std::stable_sort(release.entries.begin(), release.entries.end(),
                     [](const ReleaseEntry& a, const ReleaseEntry& b) { return a.path < b.path; });
    // Looks at the neighbour's path and not at its problem, so a third entry of a path is marked
    // just as the second is. The data references are dropped with it, while the size stays for the
    // listing.
    for (std::size_t i = 1; i < release.entries.size(); ++i)
        if (release.entries[i].path == release.entries[i - 1].path &&
            release.entries[i].readable()) {
            release.entries[i].problem = "a second entry of this path";
            release.entries[i].held.clear();
            release.entries[i].file.clear();
        }
}

Release openFolder(const std::string& path)
{
    Release release;
    release.path = path;
    std::error_code error;
    const fs::path base = sys::pathOf(path);
    // This only opens the top folder; a failure here means there is nothing to list, so it is
    // reported for the release as a whole.
    fs::recursive_directory_iterator it(base, fs::directory_options::none, error), end;
    if (error) {
        release.problem = "cannot be read: " + error.message();
        return release;
    }
    for (; it != end; it.increment(error)) {
        if (error) {
            release.problem = "cannot be read whole: " + error.message();
            break;
        }
        if (release.entries.size() >= kMaxEntries) {
            release.problem = "holds more than " + std::to_string(kMaxEntries) + " files";
            break;
        }
        const fs::directory_entry& e = *it;
        // Asks about the link itself, not its target; with the plain status a link to a file would
        // pass as a regular file and be read.
        const fs::file_status status = e.symlink_status(error);
        if (error)
            continue;
        if (fs::is_directory(status))
            continue; // symbolic links to folders are not directories here, so never entered
        ReleaseEntry entry;
        // Lexically: fs::relative resolves links, which would name a link by its target.
        entry.path = sys::genericUtf8Of(e.path().lexically_relative(base));
        if (entry.path.empty() || entry.path == "." || entry.path.starts_with(".."))
            continue;
        // Links and special files keep a size of 0 and no file path, so they appear in the listing
        // with a reason and nothing opens them.
        if (fs::is_symlink(status)) {
            entry.problem = "a symbolic link";
        } else if (!fs::is_regular_file(status)) {
            entry.problem = "not a regular file";
        } else {
            entry.size = e.file_size(error);
            entry.file = sys::utf8Of(e.path());
        }
        release.entries.push_back(std::move(entry));
    }
    sortAndMarkRepeats(release);
    return release;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

Release openArchive(const std::string& path, std::uint64_t archiveSize, PrivateFolder& spool)
{
    Release release;
    release.path = path;
    release.archive = true;
    // The deleter frees the reader on each way out of the function, the early returns included.
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(a.get(), sys::pathOf(path).c_str(), 1 << 16);
#else
    const int opened = archive_read_open_filename(a.get(), path.c_str(), 1 << 16);
#endif
    if (opened != ARCHIVE_OK) {
        release.problem = "is neither a folder nor an archive this program reads";
        return release;
    }
    // The budget covers the whole archive, and `unpacked` grows with entries held in memory as
    // well as with those written out. `held` counts just the bytes now in memory across all
    // entries, and `spent` stays true once the budget is passed.
    const std::uint64_t budget = unpackBudget(archiveSize);
    std::uint64_t unpacked = 0, held = 0;
    bool spent = false;
    std::vector<char> buffer(1 << 16);
    archive_entry* e = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &e);
        if (status == ARCHIVE_EOF) {
            // libarchive reads an empty file as an empty archive; given as a release, it is
            // neither.
            if (release.entries.empty() && archive_format(a.get()) == ARCHIVE_FORMAT_EMPTY)
                release.problem = "is neither a folder nor an archive this program reads";
            break;
        }
        // A warning still comes with a usable header, so it is let through. Any other status ends
        // the reading, and entries already collected are kept beside the release's problem.
        if (status == ARCHIVE_FATAL || (status != ARCHIVE_OK && status != ARCHIVE_WARN)) {
            if (release.entries.empty())
                release.problem = "is neither a folder nor an archive this program reads";
            else
                release.problem = std::string("is damaged after its first entries: ") +
                                  (archive_error_string(a.get()) ? archive_error_string(a.get())
                                                                 : "a read failed");
            break;
        }
        if (release.entries.size() >= kMaxEntries) {
            release.problem = "holds more than " + std::to_string(kMaxEntries) + " entries";
            break;
        }
#ifdef _WIN32
        // Names as UTF-8, not in the system's 8-bit code page.
        const char* name = archive_entry_pathname_utf8(e);
#else
        const char* name = archive_entry_pathname(e);
#endif
        const std::string raw = name ? name : "";
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR)
            continue;
        ReleaseEntry entry;
        const auto safe = safeEntryPath(raw);
        // A nameless entry still needs a name in the listing, where an empty path means "not
        // in this release".
        entry.path = safe ? *safe : raw.empty() ? "(no name)" : raw.substr(0, kMaxEntryPathBytes);
        // The order decides which reason is shown: a link with an unsafe path is reported for its
        // path. Once the budget is spent, remaining files are still listed, but without their
        // data.
        if (!safe)
            entry.problem = "its path leaves the archive or is empty";
        else if (type == AE_IFLNK || archive_entry_hardlink(e) != nullptr)
            entry.problem = "a link";
        else if (type != AE_IFREG)
            entry.problem = "a device or special file";
        else if (spent)
            entry.problem = "not unpacked: the archive unpacks to more than " +
                            std::to_string(budget >> 20) + " MiB, " + std::to_string(kUnpackRatio) +
                            " times its size, before it";
        if (!entry.problem.empty()) {
            release.entries.push_back(std::move(entry));
            continue; // its data, if any, is skipped with the next header
        }

        // The data as it comes, held while small, else written to a file of our own.
        const la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
        // An entry of undeclared size goes to a file from the start. So does one that would pass
        // the total: with 7680 KiB held, a declared 600 KiB makes 8280 KiB, more than the 8192 KiB
        // allowed.
        const bool hold = declared >= 0 && std::uint64_t(declared) <= kHeldEntryBytes &&
                          held + std::uint64_t(declared) <= kHeldBytes;
        // A negative handle means the entry is being held in memory; the loop below tests that to
        // choose where each block goes.
        sys::FileHandle fd = sys::kNoFile;
        if (!hold) {
            fd = spool.create(entry.path, entry.file);
            if (fd < 0) {
                entry.problem = "could not be unpacked: " + sys::errorText(sys::lastError());
                entry.file.clear();
                release.entries.push_back(std::move(entry));
                continue;
            }
        }
        bool failed = false;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                entry.problem = std::string("could not be unpacked: ") +
                                (archive_error_string(a.get()) ? archive_error_string(a.get())
                                                               : "a read failed");
                failed = true;
                break;
            }
            unpacked += std::uint64_t(n);
            entry.size += std::uint64_t(n);
            // Tested as blocks arrive, not from the declared size, which an archive can leave out
            // or state wrongly. At most one buffer of 64 KiB is read past the budget.
            if (unpacked > budget) {
                spent = true;
                entry.problem = "not unpacked: the archive unpacks to more than " +
                                std::to_string(budget >> 20) + " MiB, " +
                                std::to_string(kUnpackRatio) +
                                " times its size (a compression bomb?)";
                failed = true;
                break;
            }
            // Held data that outgrows what was declared goes to a file after all.
            if (fd < 0 && (entry.held.size() + std::size_t(n) > kHeldEntryBytes ||
                           held + std::size_t(n) > kHeldBytes)) {
                fd = spool.create(entry.path, entry.file);
                // What was held so far is written first, so the file has the data in order when
                // the current block is added below.
                if (fd < 0 || !writeAll(fd, entry.held.data(), entry.held.size())) {
                    entry.problem = "could not be unpacked: " + sys::errorText(sys::lastError());
                    failed = true;
                    break;
                }
                // These bytes now live in the file, so they leave the shared total and make room
                // for later small entries.
                held -= entry.held.size();
                entry.held = {};
            }
            if (fd >= 0) {
                if (!writeAll(fd, buffer.data(), std::size_t(n))) {
                    entry.problem = "could not be unpacked: " + sys::errorText(sys::lastError());
                    failed = true;
                    break;
                }
            } else {
                entry.held.insert(entry.held.end(), buffer.data(), buffer.data() + n);
                held += std::uint64_t(n);
            }
        }
        // Closed before the removal below, because Windows does not remove a file that is still
        // open.
        sys::closeFile(fd);
        if (failed) {
            if (!entry.file.empty())
                sys::removeFile(entry.file);
            // Gives back this entry's share of the held total; the minimum keeps the unsigned
            // counter from wrapping below 0.
            held -= std::min<std::uint64_t>(held, entry.held.size());
            entry.held = {};
            entry.file.clear();
        }
        release.entries.push_back(std::move(entry));
        // A failed write to the private folder is not an error of libarchive, so reading can go on
        // with the next entry. Going past the budget also continues, so that the rest of the
        // archive is still listed.
        if (failed && !spent && release.problem.empty() && archive_errno(a.get()) != 0) {
            // A stream that broke inside an entry cannot be read on past it.
            release.problem = "is damaged after its first entries";
            break;
        }
    }
    sortAndMarkRepeats(release);
    return release;
}

} // namespace

Release openRelease(const std::string& path, PrivateFolder& spool)
{
    std::error_code error;
    // Follows links, unlike the walk inside a folder: a release path that is itself a link to a
    // folder or an archive is opened through it.
    const fs::file_status status = fs::status(sys::pathOf(path), error);
    if (error || !fs::exists(status)) {
        Release r;
        r.path = path;
        r.problem = pe::describeReadFailure(path);
        return r;
    }
    if (fs::is_directory(status))
        return openFolder(path);
    if (!fs::is_regular_file(status)) {
        Release r;
        r.path = path;
        r.problem = "is not a regular file";
        return r;
    }
    // Checked after the folder case, which does not need the private folder. An archive is refused
    // without it even if its entries are small enough to be held in memory.
    if (!spool.ok()) {
        Release r;
        r.path = path;
        r.problem = "cannot be unpacked: no private temporary folder could be made";
        return r;
    }
    return openArchive(path, fs::file_size(sys::pathOf(path), error), spool);
}

} // namespace twinscope::packages
