#include "core/compare/ReportJson.h"

#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

// Bumped only when a key changes its meaning or goes away; new keys leave it as it is.
constexpr std::uint64_t kReportVersion = 1;

std::string offsetText(std::uint64_t offset)
{
    return pe::hexUpper(offset, 8);
}

} // namespace

void JsonReport::flush()
{
    sink_.write(text_);
    text_.clear();
}

void JsonReport::file(const ReportFile& f)
{
    json_.beginObject();
    json_.member("path", f.path);
    json_.member("fileName", f.fileName);
    json_.member("arch", pe::archName(f.arch));
    json_.member("fileSize", f.fileSize);
    json_.key("summary");
    json_.beginObject();
    for (const ReportSummaryValue& v : f.summary) {
        json_.key(v.key);
        json_.beginObject(true);
        json_.member("value", v.text);
        json_.member("differs", v.differs);
        json_.endObject();
    }
    json_.endObject();
    json_.key("sections");
    json_.beginArray();
    for (std::size_t r = 0; r < f.sections.size(); ++r) {
        const pe::SectionRow& s = f.sections[r];
        const std::string* cells[6] = {&s.name,          &s.virtualAddress,
                                       &s.virtualSize,   &s.pointerToRawData,
                                       &s.sizeOfRawData, &s.characteristics};
        json_.beginObject(true);
        for (std::size_t c = 0; c < 6; ++c)
            json_.member(kSectionCellKeys[c], *cells[c]);
        json_.member("code", s.code);
        json_.key("differs");
        json_.beginArray();
        for (std::size_t c = 0; c < 6; ++c)
            if (r < f.sectionMarks.size() && f.sectionMarks[r][c])
                json_.value(kSectionCellKeys[c]);
        json_.endArray();
        json_.endObject();
    }
    json_.endArray();
    json_.endObject();
}

void JsonReport::head(const ReportHead& h)
{
    arch_[0] = h.files[0].arch;
    arch_[1] = h.files[1].arch;
    json_.beginObject();
    json_.member("version", kReportVersion);
    json_.key("first");
    file(h.files[0]);
    json_.key("second");
    file(h.files[1]);
    json_.key("compared");
    json_.beginObject();
    json_.member("start1", offsetText(h.start1));
    json_.member("start2", offsetText(h.start2));
    json_.member("size", h.size);
    json_.member("headerExcluded", h.headerExcluded);
    json_.member("noiseIgnored", h.noiseIgnored);
    json_.endObject();
    json_.key("blocks");
    json_.beginArray();
    flush();
}

void JsonReport::side(const ReportSide& s, pe::Arch arch)
{
    json_.beginObject();
    json_.member("offset", offsetText(s.difference));
    json_.member("label", s.label);
    json_.member("sectionName", s.sectionName);
    json_.member("meaning", s.meaning);
    json_.key("rows");
    json_.beginArray();
    for (const ReportRow& r : s.rows) {
        // A blank row has no address of its own; its keys stay, empty, so every row reads alike.
        json_.beginObject(true);
        json_.member("va", r.blank ? std::string() : fullAddressText(arch, r.va));
        json_.member("offset", r.blank ? std::string() : offsetText(r.offset));
        json_.member("bytes", r.bytes);
        json_.member("text", r.text);
        json_.member("highlight", r.highlight);
        json_.member("blank", r.blank);
        json_.endObject();
    }
    json_.endArray();
    json_.endObject();
}

void JsonReport::block(const ReportBlock& b)
{
    json_.beginObject();
    json_.member("index", b.index);
    json_.key("first");
    side(b.sides[0], arch_[0]);
    json_.key("second");
    side(b.sides[1], arch_[1]);
    json_.endObject();
    flush();
}

void JsonReport::tail(const ReportTail& t)
{
    json_.endArray();
    json_.member("blockCount", t.blocks);
    json_.member("headerSkipped", t.headerSkipped);
    json_.member("skippedBytesDiffer", t.skippedBytesDiffer);
    json_.member("noiseHidden", t.noiseHidden);
    json_.endObject();
    json_.finish();
    flush();
}

} // namespace twinscope::compare
