// Files read in chunks on first use and searched through small buffers: what is shown and
// found must be what a whole copy of each file would show, wherever chunk boundaries fall,
// and stay so when the files change on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>


#include "core/compare/CompareSession.h"
#include "core/pe/SystemFiles.h"
#include "core/compare/DiffSearch.h"
#include "core/compare/DifferenceMap.h"
#include "core/compare/DifferencesReport.h"
#include "core/compare/ReportText.h"
#include "core/hexdump/DumpText.h"
#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/PeTestUtil.h"

namespace twinscope {
namespace {

using fixtures::Bytes;
using fixtures::TempDir;
constexpr std::uint64_t kChunk = pe::FileBytes::kChunkSize;

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

std::shared_ptr<const pe::FileBytes> open(const std::string& path)
{
    auto read = pe::readFileBytes(path);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const pe::FileBytes>>(read)) << path;
    return std::get<std::shared_ptr<const pe::FileBytes>>(read);
}

pe::PeImage load(const std::string& path)
{
    auto result = pe::loadImage(path);
    if (auto* image = std::get_if<pe::PeImage>(&result))
        return std::move(*image);
    ADD_FAILURE() << path << " refused";
    throw std::runtime_error("refused");
}

void writeAt(const std::string& path, std::uint64_t offset, const Bytes& bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Whatever happens to the file on disk, bytes once read stay as they were; bytes not read yet
// come from the file as it is then (zeros past a new end), and the change is noticed.
TEST(FileBytes, WhatWasReadStaysWhateverTheFileOnDiskDoes)
{
    enum class Change { Rewrite, Truncate, Grow, Replace };
    for (const Change change : {Change::Rewrite, Change::Truncate, Change::Grow, Change::Replace}) {
        SCOPED_TRACE(static_cast<int>(change));
        TempDir dir;
        const Bytes original = pattern(3 * kChunk + 100, 1);
        const std::string path = dir.write("f.bin", original);
        const auto file = open(path);
        ASSERT_EQ(file->size(), original.size());
        // Read: the start, and a stretch across the first chunk boundary.
        const auto start = file->view(0, 64);
        const auto across = file->view(kChunk - 10, 20);
        const Bytes shownStart(start.begin(), start.end()), shownAcross(across.begin(), across.end());
        EXPECT_TRUE(std::equal(shownAcross.begin(), shownAcross.end(), original.begin() + kChunk - 10));

        const Bytes replacement = pattern(original.size(), 2);
        switch (change) {
        case Change::Rewrite: writeAt(path, 0, replacement); break;
        case Change::Truncate: std::filesystem::resize_file(path, kChunk + 5); break;
        case Change::Grow: writeAt(path, original.size(), Bytes(kChunk, 0xEE)); break;
        case Change::Replace:
            dir.write("new.bin", replacement);
            // (As the system replaces a file in one step: on Windows std::filesystem's rename
            // refuses a name that is taken. Wine, and Windows before 10, refuse to replace a
            // file that is open, whatever it shares: then there is nothing to see.)
            if (!sys::replaceFile(dir.path() + "/new.bin", path)) {
#ifdef _WIN32
                continue;
#else
                FAIL() << "the file could not be replaced";
#endif
            }
            break;
        }
        EXPECT_TRUE(std::equal(start.begin(), start.end(), shownStart.begin()));
        EXPECT_TRUE(std::equal(across.begin(), across.end(), shownAcross.begin()));
        EXPECT_EQ(file->size(), original.size()) << "the size is the one the file had when opened";

        // The third chunk was never read: it comes from the file as it is now.
        const auto late = file->view(2 * kChunk, 100);
        ASSERT_EQ(late.size(), 100u);
        switch (change) {
        case Change::Rewrite:
            EXPECT_TRUE(std::equal(late.begin(), late.end(), replacement.begin() + 2 * kChunk));
            EXPECT_TRUE(file->changedOnDisk());
            break;
        case Change::Truncate:
            EXPECT_TRUE(std::all_of(late.begin(), late.end(), [](std::uint8_t b) { return b == 0; }));
            EXPECT_TRUE(file->changedOnDisk());
            break;
        case Change::Grow:
            EXPECT_TRUE(std::equal(late.begin(), late.end(), original.begin() + 2 * kChunk));
            EXPECT_TRUE(file->changedOnDisk());
            break;
        case Change::Replace: // the name now holds another file; this one is still the one opened
            EXPECT_TRUE(std::equal(late.begin(), late.end(), original.begin() + 2 * kChunk));
            EXPECT_FALSE(file->changedOnDisk());
            break;
        }
    }
}

// The streamed search finds what a search over whole copies finds, wherever the difference
// lies against the buffers and chunks, whether the bytes were read already or not, and with
// the two files searched from different positions.
TEST(StreamedSearch, FindsWhatAWholeCopyShows)
{
    TempDir dir;
    const Bytes a = pattern(2 * kChunk + 4099, 3);
    const std::string pathA = dir.write("a.bin", a);
    constexpr std::uint64_t kShift = 3; // the second file holds the first from byte 3 on
    const std::uint64_t positions[] = {0, 1, (256u << 10) - 1, 256u << 10, kChunk - 1, kChunk, kChunk + 1,
                                       2 * kChunk - kShift - 1, a.size() - kShift - 1};
    for (const std::uint64_t at : positions) {
        SCOPED_TRACE(at);
        Bytes b(a.begin() + kShift, a.end());
        b[at] ^= 0x5A;
        const std::string pathB = dir.write("b.bin", b);
        for (const bool heldFirst : {false, true}) {
            const auto fa = open(pathA), fb = open(pathB);
            if (heldFirst) {
                fa->ensure(kChunk - 8, 16);
                fb->ensure(0, kChunk);
            }
            const auto found = compare::streamFirstDifference(*fa, *fb, kShift, 0, b.size());
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, at);
            // What was found is what the held bytes show.
            EXPECT_NE(fa->view(kShift + *found, 1)[0], fb->view(*found, 1)[0]);
            EXPECT_FALSE(compare::streamFirstDifference(*fa, *fb, kShift, 0, at));
        }
    }
}

// A file truncated or rewritten on disk while it is searched: the search ends at the shorter
// end, or finds a difference the held bytes show; never a crash, never a difference that the
// window would show as two equal bytes.
TEST(StreamedSearch, AFileChangedOnDiskWhileSearchedEndsCleanly)
{
    TempDir dir;
    const Bytes a = pattern(8 * kChunk, 4);
    Bytes b = a;
    b[7 * kChunk] ^= 1; // the only difference, in the last chunk
    const std::string pathA = dir.write("a.bin", a), pathB = dir.write("b.bin", b);
    {
        const auto fa = open(pathA), fb = open(pathB);
        std::filesystem::resize_file(pathB, 3 * kChunk + 7);
        EXPECT_FALSE(compare::streamFirstDifference(*fa, *fb, 0, 0, a.size()))
            << "the shrunk file ends the search before the difference it no longer holds";
    }
    {
        const auto fa = open(pathA);
        const std::string pathC = dir.write("c.bin", a);
        const auto fc = open(pathC);
        writeAt(pathC, 5 * kChunk + 3, {static_cast<std::uint8_t>(a[5 * kChunk + 3] ^ 0xFF)});
        const auto found = compare::streamFirstDifference(*fa, *fc, 0, 0, a.size());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, 5 * kChunk + 3);
        EXPECT_NE(fa->view(*found, 1)[0], fc->view(*found, 1)[0]);
    }
    {
        // The same change to bytes already held: what is shown does not differ, so no
        // difference is reported, though the file on disk now differs there.
        const auto fa = open(pathA);
        const std::string pathE = dir.write("e.bin", a);
        const auto fe = open(pathE);
        fe->ensure(5 * kChunk, kChunk);
        writeAt(pathE, 5 * kChunk + 3, {static_cast<std::uint8_t>(a[5 * kChunk + 3] ^ 0xFF)});
        EXPECT_FALSE(compare::streamFirstDifference(*fa, *fe, 0, 0, a.size()));
        EXPECT_EQ(fe->view(5 * kChunk + 3, 1)[0], a[5 * kChunk + 3]);
    }
    // Truncated, regrown and rewritten over and over while searches run.
    const std::string pathD = dir.write("d.bin", b);
    std::atomic<bool> stop{false};
    std::thread vandal([&] {
        for (std::uint32_t round = 0; !stop; ++round) {
            if (round % 2 == 0) {
                std::error_code error;
                std::filesystem::resize_file(pathD, (round % 7) * kChunk + round % 4096, error);
                if (error)
                    continue; // the next round tries again
            } else {
                writeAt(pathD, 0, pattern(8 * kChunk, round));
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        const auto fa = open(pathA);
        auto read = pe::readFileBytes(pathD);
        if (!std::holds_alternative<std::shared_ptr<const pe::FileBytes>>(read))
            continue; // caught empty
        const auto fd = std::get<std::shared_ptr<const pe::FileBytes>>(read);
        const std::uint64_t n = std::min(fa->size(), fd->size());
        if (const auto found = compare::streamFirstDifference(*fa, *fd, 0, 0, n)) {
            EXPECT_NE(fa->view(*found, 1)[0], fd->view(*found, 1)[0]) << *found;
        }
    }
    stop = true;
    vandal.join();
}

// A byte of the second file flips on disk while searches run: a pass may read it changed and
// the read that then holds it read it as it was. Such a difference is passed over (the held
// bytes show none); one that is reported is one the held bytes show. Runs until the flip has
// fallen between the two reads at least once.
TEST(StreamedSearch, ADifferenceTheHeldBytesDoNotShowIsPassedOver)
{
    TempDir dir;
    // In the second chunk (opening the file reads the first), at the start of the pass's last
    // read and near the end of the chunk, so that much is read between the two reads of it.
    const Bytes a = pattern(2 * kChunk, 5);
    constexpr std::uint64_t kAt = 2 * kChunk - (256u << 10) + 8;
    const std::string pathA = dir.write("a.bin", a), pathB = dir.write("b.bin", a);
    const auto fa = open(pathA);
    fa->ensure(0, a.size());
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        std::fstream file(pathB, std::ios::in | std::ios::out | std::ios::binary);
        const char values[2] = {static_cast<char>(a[kAt] ^ 0xFF), static_cast<char>(a[kAt])};
        for (unsigned round = 1; !stop && file; ++round) {
            file.seekp(static_cast<std::streamoff>(kAt));
            file.write(&values[round % 2], 1);
            file.flush();
        }
    });
    // Whether the byte's chunk is held: a stream then hands out the held copy, not the buffer.
    const auto held = [](const pe::FileBytes& file) {
        std::uint8_t buffer[1];
        return file.stream(kAt, buffer).data() != buffer;
    };
    int passedOver = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (passedOver == 0 && !::testing::Test::HasFailure() && std::chrono::steady_clock::now() < deadline) {
        const auto fb = open(pathB);
        EXPECT_FALSE(held(*fb)) << "held before the search";
        if (const auto found = compare::streamFirstDifference(*fa, *fb, 0, 0, a.size())) {
            EXPECT_EQ(*found, kAt);
            EXPECT_NE(fa->view(*found, 1)[0], fb->view(*found, 1)[0]) << "reported, but the held bytes are equal";
        } else if (held(*fb)) {
            ++passedOver; // read to be held after the pass saw a difference, and showing none
        }
    }
    stop = true;
    flipper.join();
    EXPECT_GT(passedOver, 0) << "the flip never fell between a pass's read and the held one";
}

// Two builds whose NT headers, code and export tables lie across chunk boundaries: a header
// field, an instruction and a dump line each cut by one. Read from disk in chunks, everything
// shown is what the same files read whole show.
TEST(BigFiles, ChunkBoundariesInsideAHeaderFieldAnInstructionAndADumpLine)
{
    constexpr std::uint32_t kOffsetOfMov = 4 * (1u << 20) - 2; // "mov eax, 44332211h" cut in two
    auto build = [&](std::uint32_t codeSize, bool second, fixtures::Layout* layout) {
        fixtures::PeBuilder b(false);
        b.dosStub(Bytes((2u << 20) - 72, 0)); // NT headers at 2 MiB - 8
        b.addSection({.name = ".text", .data = Bytes(codeSize, 0x90), .characteristics = 0x60000020});
        std::vector<fixtures::ExportFunction> exports;
        for (int i = 0; i < 300; ++i)
            exports.push_back({"Function" + std::to_string(i) + (second && i == 299 ? "b" : "a"), 0x1000u + i});
        b.exports({"big.dll", 1, exports});
        Bytes out = b.build();
        if (layout)
            *layout = b.layout();
        // The NT headers and section table two bytes earlier: TimeDateStamp straddles 2 MiB.
        const std::uint32_t nt = b.layout().ntHeaders;
        const std::uint32_t end = b.layout().sectionTable + 40 * 2;
        std::memmove(out.data() + nt - 2, out.data() + nt, end - nt);
        out[end - 2] = out[end - 1] = 0;
        fixtures::put32(out, 0x3C, nt - 2);
        fixtures::put32(out, nt - 2 + 8, second ? 0x5E000002 : 0x5E000001);
        return out;
    };
    fixtures::Layout layout;
    (void)build(0x300000, false, &layout);
    // The export section starts 0x200 before 6 MiB, so its tables cross that boundary too.
    const std::uint32_t codeSize = 0x300000 + ((6u << 20) - 0x200 - layout.exportSectionOffset);
    Bytes first = build(codeSize, false, &layout);
    Bytes second = build(codeSize, true, nullptr);
    ASSERT_EQ(layout.exportSectionOffset, (6u << 20) - 0x200);
    for (Bytes* f : {&first, &second}) {
        const Bytes mov = {0xB8, 0x11, 0x22, 0x33, 0x44};
        std::memcpy(f->data() + kOffsetOfMov, mov.data(), mov.size());
    }
    second[kOffsetOfMov + 3] = 0x99; // the mov's immediate, past the boundary

    TempDir dir;
    const pe::PeImage lazy[2] = {load(dir.write("first.dll", first)), load(dir.write("second.dll", second))};
    const pe::PeImage whole[2] = {fixtures::mustParse(first, dir.path() + "/first.dll"),
                                  fixtures::mustParse(second, dir.path() + "/second.dll")};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(pe::headerFieldRows(lazy[k]), pe::headerFieldRows(whole[k]));
        EXPECT_EQ(pe::listExports(lazy[k]).rows, pe::listExports(whole[k]).rows);
        EXPECT_EQ(pe::listExports(lazy[k]).rows.size(), 300u);
    }

    compare::CompareSession sessions[2];
    for (int s = 0; s < 2; ++s) {
        const pe::PeImage* images = s == 0 ? lazy : whole;
        sessions[s].setExcludeHeader(false);
        for (int k = 0; k < 2; ++k)
            sessions[s].setImage(k, std::make_shared<const pe::PeImage>(images[k]));
    }
    std::vector<std::uint64_t> found;
    for (int step = 0; step < 10; ++step) {
        const auto a = sessions[0].compareStep(compare::Direction::Forward);
        const auto b = sessions[1].compareStep(compare::Direction::Forward);
        ASSERT_TRUE(a.view && b.view);
        ASSERT_EQ(a.view->found, b.view->found);
        if (!a.view->found || (!found.empty() && a.view->first.difference <= found.back()))
            break; // the end of the pass, or the start of the next one
        found.push_back(a.view->first.difference);
        for (int k = 0; k < 2; ++k) {
            const auto& x = k == 0 ? a.view->first : a.view->second;
            const auto& y = k == 0 ? b.view->first : b.view->second;
            EXPECT_EQ(x.difference, y.difference);
            EXPECT_EQ(x.rows, y.rows);
            EXPECT_EQ(x.dumpStart, y.dumpStart);
            EXPECT_EQ(x.dumpEnd, y.dumpEnd);
            EXPECT_EQ(hexdump::renderDump(lazy[k].file->readable(x.dumpStart, x.dumpEnd), x.dumpStart, x.dumpEnd),
                      hexdump::renderDump(whole[k].bytes(), y.dumpStart, y.dumpEnd));
            EXPECT_EQ(sessions[0].meaning(k, x.difference).text, sessions[1].meaning(k, y.difference).text);
        }
    }
    // The time stamp, the mov, the export name: each across its boundary.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (2u << 20) - 2);
    EXPECT_EQ(found[1], kOffsetOfMov + 3);
    EXPECT_GT(found[2], 6u << 20);
    EXPECT_EQ(sessions[0].meaning(0, found[0]).text, "file header TimeDateStamp");

    compare::StringSink reports[2];
    compare::InstructionFormatter formatter;
    for (int s = 0; s < 2; ++s) {
        const pe::PeImage* images = s == 0 ? lazy : whole;
        compare::buildDifferencesReport(images[0], images[1], formatter, 0, 0,
                                        static_cast<std::int64_t>(first.size()), false, 0, reports[s]);
    }
    EXPECT_EQ(reports[0].text(), reports[1].text());
    const compare::MapExtent extent{0, 0, first.size(), false};
    const auto mapLazy = compare::mapDifferences(lazy[0], lazy[1], extent, {});
    const auto mapWhole = compare::mapDifferences(whole[0], whole[1], extent, {});
    ASSERT_EQ(mapLazy.regions.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(mapLazy.regions[r].offset1, mapWhole.regions[r].offset1);
        EXPECT_EQ(mapLazy.regions[r].length, mapWhole.regions[r].length);
    }
}

// A pass walks a file larger than 4 GiB whole: a difference past the 32 bits of a range is
// found. The files are sparse and nearly all hole, so they take no room on disk.
TEST(BigFiles, StepsReachADifferencePast4GiB)
{
    TempDir dir;
    const Bytes pe = fixtures::codeFile(false, 0x400, {});
    const std::uint64_t size = (std::uint64_t{4} << 30) + 0x20;
    std::string paths[2];
    for (int k = 0; k < 2; ++k) {
        paths[k] = dir.write(k == 0 ? "a.exe" : "b.exe", pe);
        std::filesystem::resize_file(paths[k], size);
        writeAt(paths[k], size - 0x10, {static_cast<std::uint8_t>(k + 1)});
    }
    compare::CompareSession session;
    session.setImage(0, std::make_shared<const pe::PeImage>(load(paths[0])));
    session.setImage(1, std::make_shared<const pe::PeImage>(load(paths[1])));
    const auto out = session.compareStep(compare::Direction::Forward);
    ASSERT_TRUE(out.view && out.view->found);
    EXPECT_EQ(out.view->first.difference, size - 0x10);
}

// A step or a report told to stop leaves the session as it stood and writes nothing; an
// earlier report stays as it was.
TEST(CompareSession, AStoppedStepOrReportChangesNothing)
{
    TempDir dir;
    const Bytes a = fixtures::codeFile(false, 0x800, {});
    const Bytes b = fixtures::codeFile(false, 0x800, {{0x300, {0xCC}}, {0x700, {0xCC}}});
    compare::CompareSession session;
    session.setImage(0, fixtures::sharedImage(a));
    session.setImage(1, fixtures::sharedImage(b));
    const auto first = session.compareStep(compare::Direction::Forward);
    ASSERT_TRUE(first.view && first.view->found);
    const compare::CompareState before = session.state();

    Progress stopped;
    stopped.requestStop();
    for (const auto direction : {compare::Direction::Forward, compare::Direction::Back}) {
        const auto out = session.compareStep(direction, false, &stopped);
        EXPECT_TRUE(out.cancelled);
        EXPECT_FALSE(out.view);
        EXPECT_FALSE(out.message);
        EXPECT_EQ(session.state().cursor, before.cursor);
        EXPECT_EQ(session.state().history, before.history);
    }
    const std::string target = dir.path() + "/report.txt";
    std::ofstream(target) << "earlier";
    for (const auto format : {compare::ReportFormat::Text, compare::ReportFormat::Json}) {
        const auto saved = session.saveDifferences(target, compare::kReportMaxBlocks, false, false, format, &stopped);
        EXPECT_TRUE(saved.cancelled);
        EXPECT_FALSE(saved.written);
        EXPECT_FALSE(saved.message);
        EXPECT_EQ(fixtures::readText(target), "earlier");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file";
        EXPECT_EQ(session.state().cursor, before.cursor);
    }
    // Not stopped, the next step goes on from where the first one left off.
    Progress going;
    const auto next = session.compareStep(compare::Direction::Forward, false, &going);
    ASSERT_TRUE(next.view && next.view->found);
    EXPECT_EQ(next.view->first.difference, 0x700u);
}

} // namespace
} // namespace twinscope
