#include <gtest/gtest.h>

#include "core/compare/CompareSession.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::CompareSession;
using compare::Direction;
using compare::HistoryEntry;

namespace {

// Three differences far enough apart that each step shows one of them.
const std::vector<Patch> kThree = {{0x281, {0xCC}}, {0x281 + 0x180, {0xCC}}, {0x281 + 0x300, {0xCC}}};

void load(CompareSession& s, const Bytes& a, const Bytes& b)
{
    s.setImage(0, sharedImage(a));
    s.setImage(1, sharedImage(b));
}

} // namespace

TEST(CompareSession, ForwardThreeTimesAndBackTwice)
{
    CompareSession s;
    load(s, codeFile(false, 0x800, {}), codeFile(false, 0x800, kThree));
    const std::int64_t size = static_cast<std::int64_t>(s.image(0)->fileSize());

    std::vector<std::uint64_t> shown;
    std::vector<bool> backEnabled;
    auto step = [&](Direction d) {
        const auto out = s.compareStep(d);
        EXPECT_FALSE(out.message);
        EXPECT_EQ(out.columnHeader, std::string("  [VA]"));
        EXPECT_EQ(out.focus, compare::FocusTarget::SecondListing);
        shown.push_back(out.view->first.difference);
        backEnabled.push_back(out.view->compareBackEnabled);
        return out;
    };
    step(Direction::Forward);
    const HistoryEntry e0{0, 0, size};
    EXPECT_EQ(s.state().history, std::vector<HistoryEntry>{e0});
    const auto c1 = s.state().cursor;
    step(Direction::Forward);
    const HistoryEntry e1{c1.position1, c1.position2, c1.remaining};
    const auto c2 = s.state().cursor;
    step(Direction::Forward);
    const HistoryEntry e2{c2.position1, c2.position2, c2.remaining};
    EXPECT_EQ(s.state().history, (std::vector<HistoryEntry>{e0, e1, e2}));

    step(Direction::Back); // searches from e1 again: the second difference
    EXPECT_EQ(s.state().history, (std::vector<HistoryEntry>{e0, e1}));
    EXPECT_EQ(s.state().cursor, c2);
    step(Direction::Back); // from e0: the first difference, at the file starts
    EXPECT_EQ(s.state().history, std::vector<HistoryEntry>{e0});
    EXPECT_EQ(s.state().cursor, c1);

    EXPECT_EQ(shown, (std::vector<std::uint64_t>{0x281, 0x401, 0x581, 0x401, 0x281}));
    EXPECT_EQ(backEnabled, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_TRUE(s.comparisonActive());
}

TEST(CompareSession, BackWithNothingToStepBackToStartsAgain)
{
    CompareSession s;
    load(s, codeFile(false, 0x800, {}), codeFile(false, 0x800, kThree));
    s.compareStep(Direction::Forward);
    const auto out = s.compareStep(Direction::Back);
    ASSERT_TRUE(out.view);
    EXPECT_EQ(out.view->first.difference, 0x281u);
    EXPECT_EQ(s.state().history.size(), 1u);
}

TEST(CompareSession, ExcludePeHeaderOnAndOff)
{
    // Differing time stamps in the file header and one differing code byte.
    Bytes a = codeFile(false, 0x800, {});
    Bytes b = codeFile(false, 0x800, {{0x400, {0xCC}}});
    put32(b, 0x40 + 8, 0x12345678);
    for (bool exclude : {true, false}) {
        CompareSession s;
        load(s, a, b);
        s.setExcludeHeader(exclude);
        const auto out = s.compareStep(Direction::Forward);
        ASSERT_TRUE(out.view && out.view->found);
        EXPECT_EQ(out.view->first.difference, exclude ? 0x400u : 0x48u);
        EXPECT_EQ(s.state().headerSkipped, exclude);
    }
}

TEST(CompareSession, RefusalsAndTheirMessages)
{
    {
        CompareSession s;
        load(s, codeFile(false, 0x400, {}), codeFile(true, 0x400, {}));
        const auto out = s.compareStep(Direction::Forward);
        EXPECT_EQ(out.message, (UserMessage{"Error", "The files of different architecture!",
                                            MessageIcon::Error}));
        EXPECT_FALSE(out.focus);
        EXPECT_FALSE(out.view);
        EXPECT_TRUE(s.state().history.empty());
    }
    {
        CompareSession s;
        load(s, codeFile(false, 0x400, {}), codeFile(false, 0x400, {}, 0x10000000));
        const auto out = s.compareStep(Direction::Forward);
        EXPECT_TRUE(out.disableCompareCommands);
        EXPECT_EQ(out.openSectionsWindow, compare::SectionsWindowForm::Warning);
        EXPECT_FALSE(s.comparisonActive());
        EXPECT_TRUE(s.state().history.empty());
    }
}

// Two images that are not compatible, compared through a range up to its end.
TEST(CompareSession, RangeBetweenIncompatibleImagesEndsInEndRange)
{
    CompareSession s;
    Bytes a = codeFile(false, 0x800, {});
    Bytes b = codeFile(false, 0x800, {{0x300, {0xCC}}}, 0x10000000);
    load(s, a, b);
    // From each code section's start, up to 100 bytes past the difference.
    const auto ok = s.rangeOk("200", "200", "164");
    EXPECT_TRUE(ok.closeWindow);
    EXPECT_TRUE(s.range().rangeMode);

    const auto first = s.compareStep(Direction::Forward);
    ASSERT_TRUE(first.view && first.view->found);
    EXPECT_EQ(first.view->first.difference, 0x300u);
    EXPECT_EQ(first.view->first.dumpEnd, 0x364u); // the range's end
    EXPECT_LT(s.state().cursor.remaining, 0);

    const auto end = s.compareStep(Direction::Forward);
    EXPECT_EQ(end.message, (UserMessage{"Comparing...", "  End range         ",
                                        MessageIcon::Information}));
    EXPECT_FALSE(end.view);
    EXPECT_EQ(s.state().cursor, compare::DiffCursor{});

    const auto again = s.compareStep(Direction::Forward); // the range starts over
    ASSERT_TRUE(again.view && again.view->found);
    EXPECT_EQ(again.view->first.difference, 0x300u);
}

TEST(CompareSession, OpeningAFileResetsTheComparison)
{
    CompareSession s;
    const Bytes a = codeFile(false, 0x800, {});
    load(s, a, codeFile(false, 0x800, kThree));
    s.rangeOk("200", "200", "400");
    s.compareStep(Direction::Forward);
    s.setImage(1, sharedImage(a));
    EXPECT_EQ(s.state().cursor, compare::DiffCursor{});
    EXPECT_TRUE(s.state().history.empty());
    EXPECT_FALSE(s.state().headerSkipped);
    EXPECT_EQ(s.range(), compare::RangeSettings{});
    EXPECT_FALSE(s.comparisonActive());
}

// Whole files of different lengths: the step that ends the pass and the report that finds
// nothing say which bytes only the longer file has, beneath their messages; over a range, whose
// length is the user's, they do not.
TEST(CompareSession, TheEndOfAPassNamesTheLongerFilesOwnBytes)
{
    TempDir dir;
    CompareSession s;
    Bytes longer = codeFile(false, 0x800, {});
    longer.resize(longer.size() + 19, 0x5A);
    load(s, codeFile(false, 0x800, {}), longer);
    const std::string note = "The second file is 19 bytes longer: bytes 00000C00 to 00000C12 are in it only.";
    const auto end = s.compareStep(Direction::Forward);
    ASSERT_TRUE(end.message);
    EXPECT_EQ(end.message->text, "Difference is not found");
    EXPECT_EQ(end.messageNote, note);
    const auto saved = s.saveDifferences(dir.path() + "/r.txt");
    ASSERT_TRUE(saved.message);
    EXPECT_EQ(saved.message->text, "Differences is not found");
    EXPECT_EQ(saved.messageNote, note);

    s.rangeOk("200", "200", "400");
    const auto ranged = s.compareStep(Direction::Forward);
    ASSERT_TRUE(ranged.message);
    EXPECT_EQ(ranged.messageNote, "");
}

TEST(RangeRules, FilterHexInput)
{
    struct Case {
        const char* in;
        const char* out;
        bool caret;
    };
    const Case cases[] = {
        {"00401000", "00401000", false}, {"1G2 3", "123", true}, {"123456789", "12345678", true},
        {"", "", false},                 {"abc", "", true},      {"DEADBEEF", "DEADBEEF", false},
    };
    for (const auto& c : cases) {
        const auto f = compare::filterHexInput(c.in);
        EXPECT_EQ(f.text, c.out) << c.in;
        EXPECT_EQ(f.caretToEnd, c.caret) << c.in;
    }
}

TEST(RangeRules, OkProcedure)
{
    const compare::RangeSettings before{0x10, 0x20, 0x30, true};
    struct Case {
        const char *s1, *s2, *size;
        std::uint64_t file1, file2;
        bool close;
        compare::RangeSettings after;
    };
    const Case cases[] = {
        {"400", "600", "1000", 0x2000, 0x2000, true, {0x400, 0x600, 0x1000, true}},
        {"400", "600", "1C00", 0x2000, 0x3000, false, before},  // ends exactly at file 1's end
        {"600", "400", "1C00", 0x3000, 0x2000, false, before},  // exactly at file 2's end
        {"FFFFFF00", "1", "200", 0x2000, 0x2000, false, before}, // would wrap in 32 bits
        {"400", "600", "0", 0x2000, 0x2000, true, {}},           // any zero clears the range
        {"", "600", "10", 0x2000, 0x2000, true, {}},
    };
    for (const auto& c : cases) {
        const auto r = compare::applyRangeOk(c.s1, c.s2, c.size, c.file1, c.file2, before);
        EXPECT_EQ(r.closeWindow, c.close) << c.size;
        EXPECT_EQ(r.settings, c.after) << c.size;
        EXPECT_EQ(r.enableCompareCommands, c.close && c.after.rangeMode) << c.size;
        if (!c.close) {
            EXPECT_EQ(r.message, (UserMessage{"Error", "Too much size range", MessageIcon::None}));
            EXPECT_TRUE(r.focusSize);
        }
    }
    EXPECT_EQ(compare::applyRangeOk("400", "600", "0", 0x2000, 0x2000, before).sizeText,
              std::string("00000000"));
}

// While typing, a value past its file's end becomes the bound; OK keeps the final word.
TEST(RangeRules, InputsStayWithinTheFiles)
{
    EXPECT_EQ(compare::rangeStartBound(0x2000), 0x1FFFu);
    // The size is bounded by what OK accepts for the starts typed: start + size before the
    // last byte of each file.
    EXPECT_EQ(compare::rangeSizeBound(0x3000, 0x2000, "", ""), 0x1FFFu);
    EXPECT_EQ(compare::rangeSizeBound(0x3000, 0x2000, "600", "600"), 0x19FFu);
    EXPECT_EQ(compare::rangeSizeBound(0x3000, 0x2000, "2800", "100"), 0x7FFu) << "first file";
    EXPECT_EQ(compare::rangeSizeBound(0x3000, 0x2000, "100", "1FFF"), 0u) << "no room left";
    EXPECT_EQ(compare::rangeSizeBound(0x3000, 0x2000, "100", "FFFFFFFF"), 0u);
    EXPECT_TRUE(compare::applyRangeOk("600", "600", "19FF", 0x3000, 0x2000, {}).closeWindow);
    EXPECT_FALSE(compare::applyRangeOk("600", "600", "1A00", 0x3000, 0x2000, {}).closeWindow);
    EXPECT_EQ(compare::rangeStartBound(0), 0u);
    const struct {
        const char* text;
        std::uint64_t bound;
        std::optional<std::string> replaced;
    } cases[] = {
        {"1FFF", 0x1FFF, std::nullopt},          {"2000", 0x1FFF, "00001FFF"},
        {"FFFFFFFF", 0x1FFF, "00001FFF"},        {"", 0x1FFF, std::nullopt},
        {"FFFFFFFF", 0x1'0000'0000, std::nullopt}, // files past 4 GiB: every offset fits
        {"1", 0, "00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare::boundedRangeInput(c.text, c.bound), c.replaced) << c.text;
}

// A used-up extent: compatible images start over (idle); a report over a range in force
// starts the range again rather than passing a negative count on.
TEST(CompareSession, UsedUpExtentsStartAgain)
{
    const std::size_t codeSize = 0x800;
    // The difference lies 100 bytes before the end of the compared extent (the smaller file).
    const Bytes a = codeFile(false, codeSize, {});
    Bytes b = a;
    const std::size_t at = a.size() - 100;
    b[at] ^= 0xFF;
    {
        CompareSession s;
        s.setImage(0, sharedImage(a));
        s.setImage(1, sharedImage(b));
        const auto first = s.compareStep(Direction::Forward);
        ASSERT_TRUE(first.view && first.view->found);
        EXPECT_LT(s.state().cursor.remaining, 0);
        const auto again = s.compareStep(Direction::Forward);
        ASSERT_TRUE(again.view && again.view->found);
        EXPECT_EQ(again.view->first.difference, at);
        EXPECT_FALSE(again.message);
    }
    {
        TempDir dir;
        CompareSession s;
        const Bytes other = codeFile(false, codeSize, {{0x300, {0xCC}}}, 0x10000000);
        s.setImage(0, sharedImage(codeFile(false, codeSize, {})));
        s.setImage(1, sharedImage(other));
        s.setExcludeHeader(false);
        ASSERT_TRUE(s.rangeOk("200", "200", "164").closeWindow);
        s.compareStep(Direction::Forward); // uses the range up
        ASSERT_LT(s.state().cursor.remaining, 0);
        const auto saved = s.saveDifferences(dir.path() + "/r.txt");
        EXPECT_TRUE(saved.written);
        EXPECT_EQ(saved.blocks, 1u);
    }
}

TEST(CompareSession, FocusFollowsOnlyTheComparisonTabs)
{
    TempDir dir;
    CompareSession s;
    load(s, codeFile(false, 0x800, {}), codeFile(false, 0x800, kThree));
    const struct {
        compare::ViewTab tab;
        std::optional<compare::FocusTarget> focus;
    } cases[] = {{compare::ViewTab::Disasm, compare::FocusTarget::SecondListing},
                 {compare::ViewTab::HexDump, compare::FocusTarget::SecondHexPane},
                 {compare::ViewTab::Other, std::nullopt}};
    for (const auto& c : cases) {
        s.setActiveTab(c.tab);
        EXPECT_EQ(s.saveDifferences(dir.path() + "/r.txt").focus, c.focus) << int(c.tab);
    }
    // A step switches to the view of its difference, and the focus goes with it.
    s.setActiveTab(compare::ViewTab::Other);
    EXPECT_EQ(s.compareStep(Direction::Forward).focus, compare::FocusTarget::SecondListing);
}

// Saving a report, whether it is written or abandoned, never lets the skipped header bytes
// back into the steps that follow, nor skips them a second time further on.
TEST(CompareSession, ExcludePeHeaderHoldsAcrossASave)
{
    TempDir dir;
    const Bytes a = codeFile(false, 0x800, {});
    Bytes b = codeFile(false, 0x800, kThree);
    put32(b, 0x40 + 8, 0x12345678); // the file header's TimeDateStamp
    {
        CompareSession s;
        load(s, a, b);
        for (int i = 0; i < 3; ++i)
            s.compareStep(Direction::Forward);
        EXPECT_TRUE(s.saveDifferences(dir.path() + "/r.txt").written);
        const auto next = s.compareStep(Direction::Forward);
        ASSERT_TRUE(next.view && next.view->found);
        EXPECT_EQ(next.view->first.difference, 0x281u);
        EXPECT_EQ(next.view->label1, ".text");
    }
    {
        // Abandoned at the second block: the steps go on from there, past what was skipped.
        CompareSession s;
        load(s, a, b);
        EXPECT_TRUE(s.saveDifferences(dir.path() + "/r.txt", 1).abandoned);
        const auto next = s.compareStep(Direction::Forward);
        ASSERT_TRUE(next.view && next.view->found);
        EXPECT_EQ(next.view->first.difference, 0x581u);
    }
}

// An abandoned report moves the cursor but keeps the steps' history: stepping back goes to the
// difference before the one shown, not to the first one.
TEST(CompareSession, StepBackAfterAnAbandonedReportKeepsTheHistory)
{
    TempDir dir;
    CompareSession s;
    load(s, codeFile(false, 0x800, {}), codeFile(false, 0x800, kThree));
    for (std::uint64_t expected : {0x281u, 0x401u, 0x581u}) {
        const auto step = s.compareStep(Direction::Forward);
        ASSERT_TRUE(step.view && step.view->found);
        ASSERT_EQ(step.view->first.difference, expected);
    }
    ASSERT_TRUE(s.saveDifferences(dir.path() + "/r.txt", 1).abandoned);
    const auto back = s.compareStep(Direction::Back);
    ASSERT_TRUE(back.view && back.view->found);
    EXPECT_EQ(back.view->first.difference, 0x401u);
}

// Two builds that differ in their link time, their checksum and one code byte: with build
// noise ignored the steps and the report see only the code byte and count what they passed
// over; without, the walk is the plain one.
TEST(CompareSession, BuildNoiseIgnoredOnlyWhenAsked)
{
    TempDir dir;
    const Bytes a = codeFile(false, 0x800, {});
    Bytes b = codeFile(false, 0x800, {{0x281, {0xCC}}});
    const std::uint32_t nt = 0x40;
    put32(b, nt + 8, 0x5EEDBEEF);  // file header TimeDateStamp
    put32(b, nt + 88, 0x00012345); // optional header CheckSum
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignored" : "not ignored");
        CompareSession s;
        load(s, a, b);
        s.setExcludeHeader(false);
        s.setIgnoreNoise(ignore);
        const auto step = s.compareStep(Direction::Forward);
        ASSERT_TRUE(step.view && step.view->found);
        EXPECT_EQ(step.view->first.difference, ignore ? 0x281u : nt + 8);
        EXPECT_EQ(step.view->noiseHidden, ignore ? 2u : 0u);
        const auto save = s.saveDifferences(dir.path() + "/r.txt");
        EXPECT_EQ(save.blocks, ignore ? 1u : 3u);
        EXPECT_EQ(save.noiseHidden, ignore ? 2u : 0u);
    }
}

// Byte for byte only when the base, the code size and the code start all agree.
TEST(CompareSession, CompatibleNeedsTheSameBaseCodeSizeAndCodeStart)
{
    const auto build = [](std::uint64_t base, std::uint32_t codeSize, std::uint32_t codeStart) {
        PeBuilder b(false);
        b.imageBase(base).sizeOfCode(codeSize).baseOfCode(codeStart);
        b.addSection({.name = ".text", .data = Bytes(0x200, 0x90), .characteristics = 0x60000020});
        return mustParse(b.build());
    };
    const auto reference = build(0x400000, 0x200, 0x1000);
    const struct {
        const char* what;
        std::uint64_t base;
        std::uint32_t codeSize, codeStart;
        bool compatible;
    } cases[] = {
        {"all the same", 0x400000, 0x200, 0x1000, true},
        {"another base", 0x10000000, 0x200, 0x1000, false},
        {"another code size", 0x400000, 0x400, 0x1000, false},
        {"another code start", 0x400000, 0x200, 0x2000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare::compatible(reference, build(c.base, c.codeSize, c.codeStart)), c.compatible)
            << c.what;
}
