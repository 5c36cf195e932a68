#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/FileBytes.h"

namespace twinscope::packages {

// A folder of this process's own under the system's temporary folder, readable by this user
// alone, removed with everything in it when the object goes. Archive entries too large to
// hold are written here under names of our own making, never under the names the archive
// gives them, so that nothing an archive says can place a file anywhere else.
class PrivateFolder {
  public:
    // Named PREFIX and random letters.
    explicit PrivateFolder(const std::string& prefix = "twinscope-release-");
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Makes a new file in it, for writing, this user's alone: its descriptor, and its path in
    // `path` ("<folder>/000017-watcher.node": the number first so that no two are alike, then
    // `hint`, an entry's name, with every character but letters, digits, ".", "-" and "_"
    // left out, at most 64 of them: only a name, never a path). -1 when it cannot be made.
    std::intptr_t create(const std::string& hint, std::string& path);
    // Removes it with everything in it now. Where the system removes no file that is still
    // open (Windows), what is left goes at a later remove(), or when the object goes.
    void remove();

  private:
    std::string path_;
    std::atomic<std::size_t> files_{0};
    int cleanupSlot_ = -1; // its place among what is removed when the program is stopped
};

// Named caps on what one archive may make us read. Entries up to kHeldEntryBytes are held in
// memory while all held bytes stay under kHeldBytes; larger ones go to the private folder.
// Everything one archive unpacks to together stays under its budget (a multiple of the
// archive's own size, within bounds): an archive that would unpack to more is a compression
// bomb, and the entries past the budget are refused.
constexpr std::uint64_t kHeldEntryBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kHeldBytes = std::uint64_t{8} << 20;
constexpr std::uint64_t kUnpackRatio = 200;
constexpr std::uint64_t kMinUnpackBudget = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxUnpackBudget = std::uint64_t{64} << 30;
constexpr std::size_t kMaxEntries = 1 << 20;
constexpr std::size_t kMaxEntryPathBytes = 4096;

std::uint64_t unpackBudget(std::uint64_t archiveSize);

// Writes all `size` bytes to the file, through short writes and interruptions; false when the
// system refuses (errno says why).
bool writeAll(std::intptr_t file, const void* data, std::size_t size);

// One file of a release: where it is in the release ("package/bin/esbuild.exe", always with
// "/" between folders), and its bytes, or why they cannot be had.
struct ReleaseEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string problem; // empty when it can be read: "a symbolic link", "leaves the archive", ...
    // Where its bytes are: held in memory, a file of the release's folder, or a file of the
    // private folder.
    std::vector<std::uint8_t> held;
    std::string file;

    bool readable() const { return problem.empty(); }
    // Its bytes, read on first use as every file is.
    std::shared_ptr<const pe::FileBytes> bytes() const;
};

struct Release {
    std::string path;     // as given
    bool archive = false; // an archive, not a folder
    std::string problem;  // the whole release cannot be read: why, for a message after its path
    std::vector<ReleaseEntry> entries; // sorted by path
};

// The files of a folder (walked whole; links, devices and the like are listed as what they
// are, never followed or opened) or of an archive that libarchive reads (zip, tar and cpio,
// compressed with gzip, bzip2, xz, zstd or lzma, 7-Zip, ...; the npm, NuGet and wheel packages
// built on them). An entry whose path is absolute or climbs out with "..", a link, a device,
// a second entry of one path or one past the unpacking budget is listed with its problem.
Release openRelease(const std::string& path, PrivateFolder& spool);

// Normalises an archive entry's path: "/" between parts, no "." parts, no leading "./".
// Nothing when it is empty, absolute (also "C:" or "\\"), climbs out with "..", or too long.
std::optional<std::string> safeEntryPath(const std::string& raw);

} // namespace twinscope::packages
