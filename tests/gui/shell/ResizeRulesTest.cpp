/*
 * Checks the arithmetic that fits a side panel beside the main area and moves the controls when
 * the window is resized. The two table tests feed plain numbers to placeSidePanel and resizedBox,
 * so they need no window. The fixture test then starts the real window, enlarges it once and
 * compares the geometry of its controls with numbers that follow from the same rules. Widths and
 * heights are measured against a client area built at 1094 x 580.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>

#include "gui/shell/ResizeRules.h"
#include "gui/shell/SidePanelPlace.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

// A panel beside the main area: docked with the window grown (and moved left when its right
// edge would leave the screen), docked narrower when the screen is short of its width, floating
// at the screen's right edge when not even its minimum fits; a maximised window keeps its size.
TEST(SidePanelPlace, TakesRoomBesideTheMainAreaOrFloats)
{
    // A docked window is as wide as main area, separator and panel together: 1094 + 4 + 400 =
    // 1498. With the frame that is 1508, so on a 1920 screen its left edge can be at 412 at most.
    // On a 1366 screen 1356 remain inside the frame, which leaves the panel 1356 - 1094 - 4 = 258.
    // On 1280 only 172 would remain, below the minimum of 200, so the panel floats at 1280 - 400 =
    // 880.
    struct Case {
        const char* what;
        int screenWidth, windowX, clientWidth;
        bool fixed;
        SidePanelPlace expected;
        int windowWidth = 0; // 0: the main area's
    };
    // Frame 10 pixels wide in all, separator 4, panel 400 wide at best and 200 at least.
    const Case cases[] = {
        {"room on the right", 1920, 100, 1094, false, {false, 1498, 100, 400, {}}},
        {"moves left to stay on the screen", 1920, 600, 1094, false, {false, 1498, 412, 400, {}}},
        {"narrower panel on a 1366 screen", 1366, 0, 1094, false, {false, 1356, 0, 258, {}}},
        {"a wider window keeps its width", 1366, 0, 1356, false, {false, 1356, 0, 258, {}}},
        {"floats when even the minimum lacks room", 1280, 0, 1094, false,
         {true, 0, 0, 0, QRect(880, 50, 400, 616)}},
        {"maximised: the main area gives what it can spare", 1920, 0, 1910, true, {false, 1910, 0, 400, {}}},
        {"maximised on a small screen: floats", 1200, 0, 1190, true, {true, 0, 0, 0, QRect(800, 50, 400, 616)}},
        // Docked again by hand into a window whose main area it squeezed to 900.
        {"docked by hand: the main area gets its minimum back", 1920, 0, 900, false, {false, 1498, 0, 400, {}},
         1200},
    };
    // The frame's top of 50 and height of 616 are the same in each case, and a floating panel is
    // expected to take both over.
    for (const Case& c : cases) {
        SidePanelRoom room;
        room.screen = QRect(0, 0, c.screenWidth, 1000);
        room.windowWidth = c.windowWidth != 0 ? c.windowWidth : c.clientWidth;
        room.frame = QRect(c.windowX, 50, room.windowWidth + 10, 616);
        room.clientWidth = c.clientWidth;
        room.frameExtra = 10;
        room.minimumClient = 1094;
        room.separator = 4;
        room.panelPreferred = 400;
        room.panelMinimum = 200;
        room.fixedSize = c.fixed;
        const SidePanelPlace p = placeSidePanel(room);
        EXPECT_EQ(p.floating, c.expected.floating) << c.what;
        EXPECT_EQ(p.windowWidth, c.expected.windowWidth) << c.what;
        EXPECT_EQ(p.windowX, c.expected.windowX) << c.what;
        EXPECT_EQ(p.panelWidth, c.expected.panelWidth) << c.what;
        EXPECT_EQ(p.floatGeometry, c.expected.floatGeometry) << c.what;
    }
}

// Without the proportional flag a size changes by the difference from the built size: at 2188 x
// 680 a width of 1089 becomes 1089 + 1094 = 2183. With it, horizontal values are multiplied by new
// width / 1094, while heights still change by the difference: x 7 becomes 14, height 400 becomes
// 500. At width 1641 the factor is 1.5, so 1 becomes 1.5 and rounds to 2.
TEST(ResizeRules, EdgeLocksAndProportionalScaling)
{
    struct Case {
        const char* what;
        Box original;
        ResizeRule rule;
        int width, height;
        Box expected;
    };
    const Case cases[] = {
        {"all edges: grows both ways", {5, 97, 1089, 435}, {true, true, true, true, false}, 2188, 680,
         {5, 97, 2183, 535}},
        {"proportional list keeps its share", {7, 5, 531, 400}, {true, true, true, true, true}, 2188,
         580, {14, 5, 1062, 400}},
        {"right list", {545, 5, 531, 400}, {true, true, true, true, true}, 2188, 680,
         {1090, 5, 1062, 500}},
        {"moves with the right edge, width kept", {950, 70, 75, 20}, {false, true, true, false, false},
         1200, 580, {1056, 70, 75, 20}},
        {"bottom edge only: moves down", {20, 537, 520, 20}, {true, false, false, false, true}, 1094,
         680, {20, 637, 520, 20}},
        {"scaling rounds to the nearest pixel", {545, 5, 531, 400}, {true, true, true, true, true},
         1095, 580, {545, 5, 531, 400}},
        {"scaling rounds halves up", {1, 0, 1, 10}, {true, true, true, false, true}, 1641, 580,
         {2, 0, 2, 10}},
        {"smaller than built", {5, 97, 1089, 435}, {true, true, true, true, false}, 1000, 500,
         {5, 97, 995, 355}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resizedBox(c.original, c.rule, c.width, c.height), c.expected) << c.what;
}

class WindowResize : public testing::GuiTest {};

TEST_F(WindowResize, ControlsFollowTheClientArea)
{
    start();
    QWidget* client = window->client();
    // The expected numbers below hold only for this starting size, so a different one ends the
    // test here.
    ASSERT_EQ(client->size(), QSize(1094, 580));
    // Both headers are recorded before the resize: the first must match its old geometry
    // afterwards, the second must not.
    const QRect header50 = widget(id::FirstDumpHeader)->geometry();
    const QRect header51 = widget(id::SecondDumpHeader)->geometry();

    // Adding 1094 doubles the client width, so scaled controls have exactly twice their x and
    // width, while the height grows by 100.
    window->resize(window->width() + 1094, window->height() + 100);
    // Lets pending resize and layout events run before the geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(client->size(), QSize(2188, 680));

    EXPECT_EQ(widget(id::MainPanel)->geometry(), QRect(5, 97, 2183, 535));
    EXPECT_EQ(widget(id::FirstListing)->geometry(), QRect(14, 5, 1062, 500));
    EXPECT_EQ(widget(id::SecondListing)->geometry(), QRect(1090, 5, 1062, 500));
    EXPECT_EQ(widget(id::SecondHexPane)->geometry(), QRect(1072, 23, 1080, 481));
    EXPECT_EQ(widget(id::FirstDumpHeader)->geometry(), header50) << "label 50 stays";
    EXPECT_EQ(widget(id::SecondDumpHeader)->geometry(), QRect(1074, 5, 1044, 17)) << "label 51 moves";
    EXPECT_NE(widget(id::SecondDumpHeader)->geometry(), header51);
    EXPECT_EQ(widget(id::FirstPathField)->geometry(), QRect(40, 637, 1040, 20));
    // This label moves with the right edge and keeps its width: 950 + 1094 = 2044.
    EXPECT_EQ(widget(id::SecondSectionLabel)->geometry(), QRect(2044, 70, 75, 20));
    EXPECT_EQ(widget(1000)->geometry(), QRect(20, 43, 95, 18)) << "first panel labels stay";
    EXPECT_EQ(widget(1001)->geometry(), QRect(1140, 43, 190, 18)) << "second panel labels scale";

    // The window cannot be made smaller than its built size, menu bar aside.
    EXPECT_EQ(window->minimumSize(), QSize(1094, 580));
}

} // namespace
} // namespace twinscope::app
