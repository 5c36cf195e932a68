#pragma once

// Writes archives for the release tests with libarchive's writer: zip, or tar (ustar, pax)
// with no filter or gzip, xz, bzip2 or zstd, holding entries under whatever raw names a test
// gives them: regular files, folders, symbolic and hard links, devices and FIFOs, repeats, and
// hostile shapes a writer would not make by itself (a name left empty, a size field claiming
// more than the data that follows), patched into the tar headers after they are written.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/PeBuilder.h"

namespace twinscope::fixtures {

enum class ArchiveFormat { Zip, Ustar, Pax };
enum class ArchiveFilter { None, Gzip, Xz, Bzip2, Zstd };

const char* archiveFilterName(ArchiveFilter filter); // "none", "gzip", ...
// Whether the libarchive built against writes (and so reads) the filter.
bool archiveFilterAvailable(ArchiveFilter filter);

struct ArchiveItem {
    enum Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo } kind = File;
    std::string path;
    Bytes content{};
    std::uint64_t zeros = 0; // streamed after `content`, never held: the body of a compression bomb
    std::string target{};    // Symlink, Hardlink
    // Tar only, written into the entry's own header after libarchive has written it.
    std::optional<std::string> headerName{};   // up to 100 bytes, "" included
    std::optional<std::uint64_t> headerSize{}; // base-256 past what 11 octal digits hold
};

class ArchiveBuilder {
  public:
    explicit ArchiveBuilder(ArchiveFormat format, ArchiveFilter filter = ArchiveFilter::None)
        : format_(format), filter_(filter)
    {
    }

    ArchiveBuilder& add(ArchiveItem item)
    {
        items_.push_back(std::move(item));
        return *this;
    }
    ArchiveBuilder& file(const std::string& path, Bytes content)
    {
        return add({.kind = ArchiveItem::File, .path = path, .content = std::move(content)});
    }
    ArchiveBuilder& folder(const std::string& path)
    {
        return add({.kind = ArchiveItem::Folder, .path = path});
    }
    ArchiveBuilder& symlink(const std::string& path, const std::string& target)
    {
        return add({.kind = ArchiveItem::Symlink, .path = path, .target = target});
    }
    ArchiveBuilder& hardlink(const std::string& path, const std::string& target)
    {
        return add({.kind = ArchiveItem::Hardlink, .path = path, .target = target});
    }

    // The whole archive in memory; throws std::runtime_error where libarchive refuses.
    Bytes build() const;
    // Streams it to a file, for archives too large to hold (a bomb); returns `path`.
    std::string writeTo(const std::string& path) const;

  private:
    bool patched() const;
    ArchiveFormat format_;
    ArchiveFilter filter_;
    std::vector<ArchiveItem> items_;
};

// Text as bytes, for file contents.
inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace twinscope::fixtures

namespace twinscope::fixtures {

// Files written under `root` at their "/"-separated paths, folders made as needed.
void writeTree(const std::string& root, const std::vector<std::pair<std::string, Bytes>>& files);

// PE files for release pairs: a small program; the same with one immediate changed (one
// function, one instruction changed); the same loaded at another base (its code only moved);
// and a file full of build noise twice, the copies differing in the link time stamp and the
// checksum alone.
struct ReleasePes {
    Bytes program, changed, rebased, noisy, noisyRelinked;
};
const ReleasePes& releasePes();

} // namespace twinscope::fixtures
