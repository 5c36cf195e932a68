#include "compare/DifferencesReport.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "compare/DiffSearch.h"
#include "compare/DifferenceListing.h"

namespace twinscope::compare {

namespace {

std::string lset(const std::string& s, std::size_t width)
{
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// The report's address: 8 digits and ":" for a 32-bit image, the whole text for a 64-bit one.
std::string reportAddress(const FormattedInstruction& insn, pe::Arch arch)
{
    if (arch == pe::Arch::Pe32 && insn.address.size() > 9)
        return insn.address.substr(insn.address.size() - 9);
    return insn.address;
}

// Blocks overlap heavily (each starts 72 bytes back and the search resumes 10 bytes on), so
// each side keeps what it has decoded by position; an entry is reused only for the same
// address, which is all that the text depends on.
class CachedSide {
public:
    CachedSide(const pe::PeImage& image, const InstructionFormatter& formatter)
        : image_(image), formatter_(formatter), record_{image.bytes(), 0, 0, image.arch}
    {
    }

    void moveTo(std::uint64_t eip, std::uint64_t va)
    {
        record_.eip = eip;
        record_.virtualAddr = va;
    }

    // disasm() and formatInstruction() in one: nothing when the decoder gives 0.
    const FormattedInstruction* next()
    {
        auto it = cache_.find(record_.eip);
        if (it == cache_.end() || it->second.va != record_.virtualAddr) {
            Entry e;
            e.va = record_.virtualAddr;
            DecoderRecord probe = record_;
            e.insn = formatter_.formatInstruction(probe);
            it = cache_.insert_or_assign(record_.eip, std::move(e)).first;
        }
        if (!it->second.insn)
            return nullptr;
        record_.eip += it->second.insn->length;
        record_.virtualAddr += it->second.insn->length;
        return &*it->second.insn;
    }

    pe::Arch arch() const { return image_.arch; }

private:
    struct Entry {
        std::uint64_t va = 0;
        std::optional<FormattedInstruction> insn;
    };
    const pe::PeImage& image_;
    const InstructionFormatter& formatter_;
    DecoderRecord record_;
    std::unordered_map<std::uint64_t, Entry> cache_;
};

} // namespace

ReportBuild buildDifferencesReport(const pe::PeImage& first, const pe::PeImage& second,
                                   const InstructionFormatter& formatter, std::uint64_t position1,
                                   std::uint64_t position2, std::int64_t count,
                                   bool excludeHeader, std::uint64_t maxBlocks)
{
    ReportBuild out;
    if (excludeHeader) {
        const std::uint64_t skip = headerSkip(first, second, count);
        position1 += skip;
        position2 += skip;
        count -= static_cast<std::int64_t>(skip);
    }

    std::vector<std::string> lines;
    lines.push_back("     " + fileNamePart(first.path) + std::string(64, ' ') +
                    fileNamePart(second.path));
    lines.emplace_back();

    const std::string secondOnlyPrefix =
        std::string(first.arch == pe::Arch::Pe32 ? 70 : 78, ' ') + "|  ";
    auto firstPart = [&](const FormattedInstruction& i) {
        return reportAddress(i, first.arch) + "  " + lset(i.bytes, 20) + "  " + lset(i.text, 36) +
               " |  ";
    };
    auto secondPart = [&](const FormattedInstruction& i) {
        return reportAddress(i, second.arch) + "  " + lset(i.bytes, 20) + "  " + i.text;
    };

    CachedSide s1(first, formatter), s2(second, formatter);
    const std::uint64_t size1 = first.fileSize(), size2 = second.fileSize();
    std::int64_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t left1 = position1 < size1 ? size1 - position1 : 0;
        const std::uint64_t left2 = position2 < size2 ? size2 - position2 : 0;
        const std::uint64_t pairs = std::min({static_cast<std::uint64_t>(remaining), left1, left2});
        const auto found = pairs > 0 ? firstDifference(first.bytes().data() + position1,
                                                       second.bytes().data() + position2, pairs)
                                     : std::nullopt;
        if (!found)
            break;
        const std::uint64_t diff1 = position1 + *found;
        const std::uint64_t diff2 = position2 + *found;
        remaining -= static_cast<std::int64_t>(*found);

        const ListingOrigin o1 = listingOrigin(first, diff1, false);
        const ListingOrigin o2 = listingOrigin(second, diff2, false);
        s1.moveTo(o1.start, o1.address);
        s2.moveTo(o2.start, o2.address);
        std::int64_t balance = 0;
        for (int row = 0; row < kReportBlockRows; ++row) {
            if (balance == 0) {
                const FormattedInstruction* i1 = s1.next();
                if (!i1)
                    break;
                const FormattedInstruction* i2 = s2.next();
                if (!i2)
                    break;
                if (i1->bytes != i2->bytes) {
                    lines.push_back(firstPart(*i1) + secondPart(*i2));
                    balance = static_cast<std::int64_t>(i1->length) - i2->length;
                }
            } else if (balance > 0) {
                const FormattedInstruction* i2 = s2.next();
                if (!i2)
                    break;
                lines.push_back(secondOnlyPrefix + secondPart(*i2));
                balance -= i2->length;
            } else {
                const FormattedInstruction* i1 = s1.next();
                if (!i1)
                    break;
                lines.push_back(firstPart(*i1));
                balance += i1->length;
            }
        }

        position1 = diff1 + kReportResume;
        position2 = diff2 + kReportResume;
        remaining -= static_cast<std::int64_t>(kReportResume);
        lines.push_back(std::string(kReportSeparatorWidth, '-'));
        ++out.blocks;
        out.cursorAfter = {position1, position2, remaining};
        if (maxBlocks != 0 && out.blocks > maxBlocks) {
            out.abandoned = true;
            return out;
        }
    }

    // Each line once, under the first block that showed it; separators always stay.
    std::unordered_set<std::string_view> seen;
    seen.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (i < 2 || (!line.empty() && line[0] == '-') || seen.insert(line).second)
            out.lines.push_back(line);
    }
    out.cursorAfter = {};
    return out;
}

std::string reportText(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const auto& l : lines)
        size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

std::string withTxtExtension(const std::string& name)
{
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        return name;
    return name + ".txt";
}

std::string fileNamePart(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace twinscope::compare
