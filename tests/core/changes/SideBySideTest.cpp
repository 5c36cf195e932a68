// Two listings side by side: lines changed in place face each other even after other edits in
// the same run, the rest face blank rows, and alike lines show each file's own text.
#include <gtest/gtest.h>

#include "core/changes/SideBySide.h"

using namespace twinscope::changes;

TEST(SideBySide, ChangedLinesFaceEachOtherAndEditsFaceBlankRows)
{
    Hunk h;
    const auto line = [](LineKind kind, std::optional<std::uint64_t> a, std::optional<std::uint64_t> b,
                         const char* text, bool paired = false, const char* textB = "") {
        ChangeLine l;
        l.kind = kind;
        l.addressA = a;
        l.addressB = b;
        l.text = text;
        l.textB = textB;
        l.paired = paired;
        return l;
    };
    h.lines = {
        line(LineKind::Same, 0x10, 0x20, "call 00000100h", false, "call 00000110h"),
        line(LineKind::Deleted, 0x15, {}, "push 1"),
        line(LineKind::Deleted, 0x17, {}, "push 2"),
        line(LineKind::Deleted, 0x19, {}, "call 00000200h", true),
        line(LineKind::Inserted, {}, 0x25, "call 00000300h"),
        line(LineKind::Inserted, {}, 0x2A, "push 3"),
        line(LineKind::Moved, 0x1E, 0x2C, "jmp 00000400h", false, "jmp 00000410h"),
    };
    const auto rows = sideBySide(h);
    ASSERT_EQ(rows.size(), 6u);
    const struct {
        RowMark mark;
        const char *a, *b;
    } expected[] = {
        {RowMark::Same, "call 00000100h", "call 00000110h"},
        {RowMark::Deleted, "push 1", ""},
        {RowMark::Deleted, "push 2", ""},
        {RowMark::Changed, "call 00000200h", "call 00000300h"},
        {RowMark::Inserted, "", "push 3"},
        {RowMark::Moved, "jmp 00000400h", "jmp 00000410h"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].mark, expected[r].mark) << r;
        EXPECT_EQ(rows[r].textA, expected[r].a) << r;
        EXPECT_EQ(rows[r].textB, expected[r].b) << r;
        EXPECT_EQ(rows[r].addressA.has_value(), *expected[r].a != 0) << r;
        EXPECT_EQ(rows[r].addressB.has_value(), *expected[r].b != 0) << r;
    }
}
