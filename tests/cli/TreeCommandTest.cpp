// `tree`: two releases compared file by file, as text and as JSON, with the exit status that
// scripts test: 0 the same, 1 something differs, 2 something cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/TreeCommand.h"
#include "support/ArchiveBuilder.h"
#include "support/RunProgram.h"
#include "support/PeBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

struct Outcome {
    int status;
    std::string out, err;
};

Outcome tree(const std::string& first, const std::string& second, bool asJson = false,
             bool ignoreNoise = false, bool onlyChanged = false)
{
    cli::TreeOptions o;
    o.first = first;
    o.second = second;
    o.json = asJson;
    o.ignoreNoise = ignoreNoise;
    o.onlyChanged = onlyChanged;
    std::ostringstream out, err;
    const int status = cli::runTree(o, out, err);
    return {status, out.str(), err.str()};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Releases of one of each: a PE file changed, one with build noise only, one the same in a
// renamed folder, a text file changed, one gone and one new.
struct Mixed {
    TempDir dir;
    std::string first = dir.path() + "/v1", second = dir.path() + "/v2.zip";
    Mixed()
    {
        const ReleasePes& pe = releasePes();
        writeTree(first, {{"bin/app.exe", pe.program},
                          {"bin/noise.dll", pe.noisy},
                          {"win32-x64/a.dll", pe.noisy},
                          {"readme.txt", bytesOf("version 1\n")},
                          {"gone.txt", Bytes(3120, 'g')}});
        ArchiveBuilder(ArchiveFormat::Zip)
            .file("bin/app.exe", pe.changed)
            .file("bin/noise.dll", pe.noisyRelinked)
            .file("win32_x64/a.dll", pe.noisy)
            .file("readme.txt", bytesOf("version 2.0\n"))
            .file("new.txt", bytesOf("new"))
            .writeTo(second);
    }
};

} // namespace

TEST(TreeCommand, TextListsEveryPairMostImportantFirst)
{
    Mixed m;
    const Outcome r = tree(m.first, m.second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const auto got = lines(r.out);
    const std::vector<std::string> expected = {
        "--- " + m.first,
        "+++ " + m.second,
        "  verdict           functions  changed  inserted  deleted  data hunks  file",
        "  changed                   1        1         0        0           0  bin/app.exe",
        "  differs                                                              readme.txt (10 -> "
        "12 bytes)",
        "  only in first                                                        gone.txt (3,120 "
        "bytes)",
        "  only in second                                                       new.txt (3 bytes)",
        "  build noise only                                                     bin/noise.dll",
        "  identical                                                            win32-x64/a.dll -> "
        "win32_x64/a.dll",
        "6 files: 1 changed, 1 differs, 1 only in first, 1 only in second, 1 build noise only, 1 "
        "identical",
    };
    EXPECT_EQ(got, expected);

    // --only-changed leaves out what is the same (and, with --ignore-noise, the noise), never
    // the count of it.
    const auto shown = lines(tree(m.first, m.second, false, true, true).out);
    ASSERT_EQ(shown.size(), expected.size() - 2);
    EXPECT_EQ(shown.back(), expected.back());
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("  identical"), std::string::npos) << line;
    EXPECT_EQ(lines(tree(m.first, m.second, false, false, true).out).size(), expected.size() - 1);
}

TEST(TreeCommand, JsonHasOneObjectPerPair)
{
    Mixed m;
    const Outcome r = tree(m.first, m.second, true);
    EXPECT_EQ(r.status, 1);
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["first"]["path"], m.first);
    EXPECT_EQ(doc["first"]["archive"], false);
    EXPECT_EQ(doc["second"]["archive"], true);
    EXPECT_TRUE(doc["first"]["problem"].is_null());
    ASSERT_EQ(doc["pairs"].size(), 6u);
    for (const json& p : doc["pairs"])
        for (const char* key :
             {"verdict", "first", "second", "size1", "size2", "pe", "changes", "problem"})
            EXPECT_TRUE(p.contains(key)) << key << " in " << p.dump();

    const json& changed = doc["pairs"][0];
    EXPECT_EQ(changed["verdict"], "changed");
    EXPECT_EQ(changed["first"], "bin/app.exe");
    EXPECT_EQ(changed["pe"], true);
    EXPECT_EQ(changed["changes"]["functionsChanged"], 1);
    EXPECT_EQ(changed["changes"]["instructionsChanged"], 1);
    EXPECT_EQ(changed["changes"]["dataHunks"], 0);
    const json& gone = doc["pairs"][2];
    EXPECT_EQ(gone["verdict"], "onlyFirst");
    EXPECT_EQ(gone["size1"], 3120);
    EXPECT_TRUE(gone["second"].is_null());
    EXPECT_TRUE(gone["size2"].is_null());
    EXPECT_TRUE(gone["changes"].is_null());
    const json& renamed = doc["pairs"][5];
    EXPECT_EQ(renamed["verdict"], "identical");
    EXPECT_EQ(renamed["first"], "win32-x64/a.dll");
    EXPECT_EQ(renamed["second"], "win32_x64/a.dll");

    const json expectedSummary = {{"changed", 1},   {"movedOnly", 0},  {"differs", 1},
                                  {"onlyFirst", 1}, {"onlySecond", 1}, {"unreadable", 0},
                                  {"noiseOnly", 1}, {"identical", 1}};
    EXPECT_EQ(doc["summary"], expectedSummary);
    const json filtered = json::parse(tree(m.first, m.second, true, true, true).out);
    EXPECT_EQ(filtered["pairs"].size(), 4u);
    EXPECT_EQ(filtered["summary"], expectedSummary);
}

TEST(TreeCommand, ExitStatusSaysSameDiffersOrUnreadable)
{
    const ReleasePes& pe = releasePes();
    const struct {
        const char* what;
        Files first, second;
        bool ignoreNoise;
        int status;
        const char* verdict; // of the one pair
    } cases[] = {
        {"identical", {{"a.dll", pe.program}}, {{"a.dll", pe.program}}, false, 0, "identical"},
        {"build noise only",
         {{"a.dll", pe.noisy}},
         {{"a.dll", pe.noisyRelinked}},
         false,
         1,
         "noiseOnly"},
        {"build noise only, ignored",
         {{"a.dll", pe.noisy}},
         {{"a.dll", pe.noisyRelinked}},
         true,
         0,
         "noiseOnly"},
        {"moved only", {{"a.dll", pe.program}}, {{"a.dll", pe.rebased}}, true, 1, "movedOnly"},
        {"changed", {{"a.dll", pe.program}}, {{"a.dll", pe.changed}}, true, 1, "changed"},
        {"only in second", {}, {{"a.dll", pe.program}}, false, 1, "onlySecond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir.path() + "/1");
        fs::create_directories(dir.path() + "/2");
        writeTree(dir.path() + "/1", c.first);
        writeTree(dir.path() + "/2", c.second);
        const Outcome r = tree(dir.path() + "/1", dir.path() + "/2", true, c.ignoreNoise);
        EXPECT_EQ(r.status, c.status) << r.err;
        const json doc = json::parse(r.out);
        ASSERT_EQ(doc["pairs"].size(), 1u);
        EXPECT_EQ(doc["pairs"][0]["verdict"], c.verdict);
    }
}

TEST(TreeCommand, WhatCannotBeReadExitsWithTwo)
{
    TempDir dir;
    writeTree(dir.path() + "/1", {{"a.dll", releasePes().program}});
    const std::string good = dir.path() + "/1";
#ifndef _WIN32 // a symbolic link
    {
        SCOPED_TRACE("a file of the release cannot be read, and another differs");
        writeTree(dir.path() + "/2", {{"b.txt", bytesOf("b")}});
        fs::create_symlink("b.txt", dir.path() + "/2/a.dll");
        const Outcome r = tree(good, dir.path() + "/2");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("  cannot be read "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("a.dll (second: a symbolic link)"), std::string::npos) << r.out;
    }
#endif
    const struct {
        const char* what;
        std::string second;
        const char* message;
    } cases[] = {
        {"missing", dir.path() + "/none", ""},
        {"not an archive", dir.write("notes.txt", bytesOf("no archive here\n")),
         ": is neither a folder nor an archive this program reads"},
        {"cut short", dir.write("cut.tar", Bytes(700, 0x41)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool asJson : {false, true}) {
            const Outcome r = tree(good, c.second, asJson);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("twinscope-cli: " + c.second + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

// Stopped while an archive is unpacked (SIGTERM; on Windows Ctrl+C): the program ends as that
// ends it, and its private folder is gone with every file unpacked into it, those it holds
// open among them.
TEST(TreeCommand, StoppedWhileUnpackingLeavesNoFolderBehind)
{
    fixtures::TempDir dir;
    ArchiveBuilder big(ArchiveFormat::Pax, archiveFilterAvailable(ArchiveFilter::Zstd) ? ArchiveFilter::Zstd
                                                                                       : ArchiveFilter::Gzip);
    for (int k = 0; k < 8; ++k)
        big.add({.kind = ArchiveItem::File, .path = "part" + std::to_string(k) + ".bin", .zeros = std::uint64_t{64} << 20});
    big.writeTo(dir.path() + "/a.tar");
    big.writeTo(dir.path() + "/b.tar");
    const std::string spoolRoot = dir.path() + "/tmp";
    std::filesystem::create_directories(spoolRoot);
    const auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(spoolRoot))
            names.push_back(e.path().string());
        return names;
    };
    // The child's folder for temporary files, as it inherits it.
    std::optional<fixtures::TemporaryFolderSet> spoolHere(std::in_place, spoolRoot);
    fixtures::StartedProgram program(TWINSCOPE_CLI_PATH, {"tree", "a.tar", "b.tar"}, dir.path());
    spoolHere.reset();
    ASSERT_TRUE(program.started());
    // Its folder appears, and the first unpacked file in it.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto unpacking = [&] {
        const auto f = folders();
        return f.size() == 1 && !std::filesystem::is_empty(f[0]);
    };
    while (!unpacking() && std::chrono::steady_clock::now() < deadline) {
        if (program.ended()) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(ended) << "the program ended before it was stopped, status " << program.wait().status;
#ifdef _WIN32
    program.interrupt();
    EXPECT_EQ(static_cast<unsigned>(program.wait().status), 0xC000013Au); // STATUS_CONTROL_C_EXIT
#else
    program.interrupt(SIGTERM);
    const fixtures::ProgramRun run = program.wait();
    EXPECT_EQ(run.signal, SIGTERM) << "exit " << run.status;
#endif
    EXPECT_TRUE(folders().empty()) << folders().front();
}
