#include <gtest/gtest.h>

#include <string>

#include "core/compare/ReportText.h"

using twinscope::compare::ReportText;
using twinscope::compare::StringSink;

namespace {

// A sink that counts how often earlier text had to be read back.
class CountingSink : public StringSink {
public:
    bool readBack(std::uint64_t offset, std::size_t length, char* out) override
    {
        ++readBacks;
        return StringSink::readBack(offset, length, out);
    }
    int readBacks = 0;
};

bool addOnce(ReportText& text, const std::string& line)
{
    line.copy(text.beginLine(), line.size());
    return text.endLineOnce(line.size());
}

} // namespace

// Repeats are dropped wherever the first showing stands: still in memory, or long written out
// (several megabytes back); a line that only starts like an earlier one, or that an earlier
// one starts like, is kept.
TEST(ReportText, KeepsEachLineOnce)
{
    CountingSink sink;
    std::string want;
    {
        ReportText text(sink);
        text.writeLine("header");
        want += "header\r\n";
        for (const std::string line : {"00401000:  90  nop", "00401000:  90  no", "00401000:  90  nop "}) {
            EXPECT_TRUE(addOnce(text, line)) << line;
            want += line + "\r\n";
        }
        EXPECT_FALSE(addOnce(text, "00401000:  90  nop"));
        text.writeLine("---");
        want += "---\r\n";
        for (int i = 0; i < 100000; ++i) { // about 4 MB of other lines
            const std::string line = "line " + std::to_string(i) + std::string(30, '.');
            ASSERT_TRUE(addOnce(text, line));
            want += line + "\r\n";
        }
        EXPECT_FALSE(addOnce(text, "00401000:  90  no"));
        EXPECT_FALSE(addOnce(text, "line 7" + std::string(30, '.')));
        EXPECT_TRUE(addOnce(text, "line 7" + std::string(29, '.')));
        want += "line 7" + std::string(29, '.') + "\r\n";
        text.writeLine("---");
        want += "---\r\n";
        text.finish();
        EXPECT_EQ(text.lineCount(), 100007u);
    }
    EXPECT_TRUE(sink.text() == want);
    EXPECT_GE(sink.readBacks, 2); // the old repeats were checked against the written text
}
