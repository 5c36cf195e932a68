// `twinscope-cli map`: every region listed, as text and JSON, build noise marked or left out,
// and the exit status.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/MapCommand.h"
#include "support/CodePair.h"
#include "support/NoisyPe.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

struct MapRun {
    int status;
    std::string out, err;
};

MapRun runMap(const cli::MapOptions& o)
{
    std::ostringstream out, err;
    const int status = cli::runMap(o, out, err);
    return {status, out.str(), err.str()};
}

} // namespace

TEST(CliMap, RegionsAsTextAndJsonWithNoiseMarkedOrLeftOut)
{
    TempDir dir;
    const NoisyPe base = noisyPe();
    const NoisyPe rebuilt = noisyPe([](Bytes& bytes, const Layout& l) {
        put32(bytes, l.ntHeaders + 8, 0x5EED5EED);            // link time stamp
        bytes[NoisyPe::kRdataRaw + 0x800] = 0xCC;             // a real change
        bytes[NoisyPe::kRdataRaw + 0x806] = 0xCD;             // ... five equal bytes on
    });
    cli::MapOptions o;
    o.first = dir.write("a.exe", base.bytes);
    o.second = dir.write("b.exe", rebuilt.bytes);
    o.includeHeader = true;

    const MapRun text = runMap(o);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "");
    char stamp[9];
    std::snprintf(stamp, sizeof stamp, "%08X", base.layout.ntHeaders + 8);
    EXPECT_EQ(text.out,
              "     #  offset 1  offset 2    length  section   meaning\n"
              "     1  " + std::string(stamp) + "  " + stamp +
                  "         4  PE Header  file header TimeDateStamp  (build noise)\n"
              "     2  00000C00  00000C00         7  .rdata    section .rdata at RVA 00002800\n"
              "2 regions, 6 differing bytes\n");

    o.json = true;
    const MapRun json = runMap(o);
    EXPECT_EQ(json.status, 1);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["regionCount"], 2);
    EXPECT_EQ(j["notListed"], 0);
    ASSERT_EQ(j["regions"].size(), 2u);
    EXPECT_EQ(j["regions"][0]["noise"], true);
    EXPECT_EQ(j["regions"][0]["meaning1"], "file header TimeDateStamp");
    EXPECT_EQ(j["regions"][1]["offset2"], 0xC00);
    EXPECT_EQ(j["regions"][1]["length"], 7);
    EXPECT_EQ(j["regions"][1]["differing"], 2);
    EXPECT_EQ(j["regions"][1]["section1"], ".rdata");

    // Noise left out, and said on standard error; without the real change the files are the same.
    o.json = false;
    o.ignoreNoise = true;
    const MapRun quiet = runMap(o);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "1 difference in build noise hidden\n");
    EXPECT_NE(quiet.out.find("1 region, 2 differing bytes; 1 region of build noise left out"), std::string::npos);
    const NoisyPe stamped = noisyPe([](Bytes& bytes, const Layout& l) { put32(bytes, l.ntHeaders + 8, 1); });
    o.second = dir.write("c.exe", stamped.bytes);
    EXPECT_EQ(runMap(o).status, 0);

    // Trouble: a missing file. Images that are not compatible differ: without a range they are
    // not mapped, and the fields that differ are named.
    o.second = dir.path() + "/missing.exe";
    const MapRun missing = runMap(o);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("missing.exe"), std::string::npos);
    o.second = dir.write("d.exe", codeFile(false, 0x800, {}, 0x20000000));
    const MapRun incompatible = runMap(o);
    EXPECT_EQ(incompatible.status, 1);
    EXPECT_NE(incompatible.err.find("ImageBase 00400000 against 20000000"), std::string::npos) << incompatible.err;
    EXPECT_NE(incompatible.err.find("--range"), std::string::npos);
}
