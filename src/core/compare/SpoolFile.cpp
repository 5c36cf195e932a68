#include "core/compare/SpoolFile.h"

#include <string>

#include "core/pe/SystemFiles.h"

namespace twinscope::compare {

std::unique_ptr<SpoolFile> SpoolFile::open()
{
    const sys::FileHandle file = sys::openScratchFile();
    if (file == sys::kNoFile)
        return nullptr;
    return std::unique_ptr<SpoolFile>(new SpoolFile(file));
}

SpoolFile::~SpoolFile() { sys::closeFile(file_); }

bool SpoolFile::append(std::string_view text)
{
    for (std::size_t done = 0; done < text.size();) {
        const std::int64_t n = sys::writeAt(file_, text.data() + done, text.size() - done, size_ + done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    size_ += text.size();
    return true;
}

bool SpoolFile::readAt(std::uint64_t offset, std::size_t length, char* out) const
{
    if (offset > size_ || length > size_ - offset)
        return false;
    for (std::size_t done = 0; done < length;) {
        const std::int64_t n = sys::readAt(file_, out + done, length - done, offset + done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace twinscope::compare
