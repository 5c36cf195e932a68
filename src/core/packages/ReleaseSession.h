#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/packages/ReleaseCompare.h"
#include "core/packages/ReleaseEntries.h"

namespace twinscope::packages {

// Two releases compared, kept for as long as their pairs are looked at: the private folder
// their unpacked files live in goes with it.
class ReleaseSession {
  public:
    ReleaseSession(const std::string& first, const std::string& second,
                   const ReleaseOptions& options = {});

    const Release& first() const { return first_; }
    const Release& second() const { return second_; }
    const ReleaseComparison& comparison() const { return comparison_; }

    // The two files of pair `index` on disk, to be opened as any file is: a folder's own file,
    // or one of the private folder (an entry held in memory is written there first). Nothing
    // for a pair that lacks a side or cannot be read.
    std::optional<std::pair<std::string, std::string>> pairFiles(std::size_t index);

  private:
    std::optional<std::string> onDisk(const std::string& path, Release& release);

    PrivateFolder spool_;
    Release first_, second_;
    ReleaseComparison comparison_;
};

// Whether `path` is taken for a release rather than one PE file: a folder, or a file whose
// name ends as archives' do (".zip", ".tgz", ".tar.gz", ".nupkg", ".whl", ...).
bool looksLikeRelease(const std::string& path);

// Two releases dropped together ("FIRST\nSECOND", a path a line): both folders or archives.
std::optional<std::pair<std::string, std::string>> droppedReleases(const std::string& droppedText);

} // namespace twinscope::packages
