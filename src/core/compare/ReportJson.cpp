/*
 * Builds the structured report as one JSON document, piece by piece. The calls must come as head,
 * then a block call for each difference, then tail: head leaves the outer object and its "blocks"
 * array open, block adds one element, and tail closes both. All of them write through json_ into
 * text_, which flush hands to the sink at the end of each call. The document is therefore complete
 * only after tail.
 */
#include "core/compare/ReportJson.h"

#include <optional>

#include "core/pe/HexText.h"

namespace twinscope::compare {

void writeNumberOrNull(JsonWriter& json, std::string_view key, std::optional<std::uint64_t> value)
{
    json.key(key);
    // Tests whether there is a number, not whether it is nonzero: a 0 is written as 0, and only an
    // absent value becomes null.
    if (value)
        json.value(*value);
    else
        json.null();
}

void writeLengthDifference(JsonWriter& json, const std::optional<LengthDifference>& d, const std::string& meaning)
{
    json.key("lengthDifference");
    if (!d) {
        json.null();
        return;
    }
    json.beginObject(true);
    json.member("longer", d->longer == 0 ? "first" : "second");
    json.member("from", d->from);
    json.member("count", d->count);
    json.member("meaning", meaning);
    json.member("text", lengthDifferenceText(*d));
    json.endObject();
}

// Clearing text_ after the write keeps the next flush from sending the same part twice; json_ goes
// on in the same string, in the middle of the document.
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
        // The number is read back from the displayed hex text. Where that yields none, "value" is
        // null and "text" still carries what was displayed.
        writeNumberOrNull(json_, "value", pe::hexValue(v.text));
        json_.member("text", v.text);
        json_.member("differs", v.differs);
        json_.endObject();
    }
    json_.endObject();
    json_.key("sections");
    json_.beginArray();
    for (std::size_t r = 0; r < f.sections.size(); ++r) {
        const pe::SectionRow& s = f.sections[r];
        // The order here must match kSectionCellKeys and the columns of sectionMarks, since one
        // index c serves all three.
        const std::string* cells[6] = {&s.name,          &s.virtualAddress,
                                       &s.virtualSize,   &s.pointerToRawData,
                                       &s.sizeOfRawData, &s.characteristics};
        json_.beginObject(true);
        json_.member(kSectionCellKeys[0], *cells[0]);
        // Starts at 1 because cell 0, the name, is text and was written as such above.
        for (std::size_t c = 1; c < 6; ++c)
            writeNumberOrNull(json_, kSectionCellKeys[c], pe::hexValue(*cells[c]));
        json_.member("code", s.code);
        json_.key("differs");
        json_.beginArray();
        // Lists the keys of the marked cells: marks on columns 0 and 4 give the keys of the name
        // and of the raw data size. A row beyond the end of sectionMarks gets an empty array.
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
    json_.beginObject();
    json_.member("version", kJsonVersion);
    json_.key("first");
    file(h.files[0]);
    json_.key("second");
    file(h.files[1]);
    json_.key("compared");
    json_.beginObject();
    json_.member("start1", h.start1);
    json_.member("start2", h.start2);
    json_.member("size", h.size);
    json_.member("headerExcluded", h.headerExcluded);
    json_.member("noiseIgnored", h.noiseIgnored);
    json_.endObject();
    writeLengthDifference(json_, h.lengthDifference, h.lengthMeaning);
    json_.key("blocks");
    json_.beginArray();
    flush();
}

void JsonReport::side(const ReportSide& s)
{
    json_.beginObject();
    // This is the side's `difference`, whereas the "offset" within each row is that row's own.
    json_.member("offset", s.difference);
    json_.member("label", s.label);
    json_.member("sectionName", s.sectionName);
    json_.member("meaning", s.meaning);
    json_.key("rows");
    json_.beginArray();
    for (const ReportRow& r : s.rows) {
        // A blank row has no address of its own; its keys stay, null, so every row reads alike.
        json_.beginObject(true);
        writeNumberOrNull(json_, "va", r.blank ? std::nullopt : std::optional<std::uint64_t>(r.va));
        writeNumberOrNull(json_, "offset", r.blank ? std::nullopt : std::optional<std::uint64_t>(r.offset));
        json_.member("bytes", r.bytes);
        json_.member("text", r.text);
        // What the file names where the instruction goes or reads: "fn31", "names+0x8".
        json_.key("name");
        if (r.comment.empty())
            json_.null();
        else
            json_.value(r.comment);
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
    side(b.sides[0]);
    json_.key("second");
    side(b.sides[1]);
    json_.endObject();
    // Flushing per block keeps text_ to about one block, however many the report has.
    flush();
}

void JsonReport::tail(const ReportTail& t)
{
    // Ends the "blocks" array that head opened; the totals follow it as members of the outer
    // object.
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
