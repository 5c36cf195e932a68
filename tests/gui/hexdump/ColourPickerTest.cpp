/*
 * Pops up a ColourPicker under a made-up button and checks what it paints and how it answers the
 * mouse and the keyboard. Painting is judged from pixels: the popup is grabbed into an image,
 * which is read at fixed points or searched for dark or light pixels. The fixture's open() creates
 * the popup, records its two signals in `chosen` and `moreRequests` and waits until it is exposed;
 * tests then send events and read those records. One popup lives at a time, so a test that needs
 * several deletes one before creating the next.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include "core/hexdump/ColourPalette.h"
#include "gui/hexdump/ColourPicker.h"

namespace twinscope::hexdump {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kGrey(192, 192, 192);
const QColor kHot(0, 160, 255);
const QColor kLink(208, 225, 250);

// Red sits in the lowest byte and blue in the third: 0x0000FF is pure red, and 0x123456 gives red
// 0x56, green 0x34, blue 0x12. Bits above the low 24 are dropped.
QColor rgb(std::uint32_t colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// All three channels must be low, so neither the hot blue (0, 160, 255) nor the grey frame counts
// as dark, while black does.
bool isDark(QRgb p)
{
    return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100;
}

int countInside(const QImage& image, const QRect& area, bool (*test)(QRgb))
{
    int n = 0;
    // QRect's bottom() and right() name the last pixel inside the area, hence `<=`.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// The pixels on the 1-px ring just outside `cell` that are dark.
int darkRingPixels(const QImage& image, const QRect& cell)
{
    // A 20 x 20 cell gives a 22 x 22 ring. The rows take the corners and the columns leave them
    // out, so no pixel counts twice: 22 + 22 + 20 + 20 = 84.
    const QRect ring = cell.adjusted(-1, -1, 1, 1);
    int n = 0;
    for (int x = ring.left(); x <= ring.right(); ++x)
        n += isDark(image.pixel(x, ring.top())) + isDark(image.pixel(x, ring.bottom()));
    for (int y = ring.top() + 1; y < ring.bottom(); ++y)
        n += isDark(image.pixel(ring.left(), y)) + isDark(image.pixel(ring.right(), y));
    return n;
}

class Picker : public ::testing::Test {
  protected:
    // Turns null by itself when the popup is deleted, which lets a test delete it early without
    // TearDown() deleting it again.
    QPointer<ColourPicker> picker;
    std::vector<std::uint32_t> chosen;
    int moreRequests = 0;
    // Starts as true so that a check for false passes only if the request really arrived, with the
    // popup already hidden.
    bool visibleWhenMoreRequested = true;

    // The button sits well away from where the pointer is parked, so no hover is left over
    // from an earlier test.
    void open(std::uint32_t current)
    {
        QCursor::setPos(0, 0);
        // The popup has no parent, so the test owns it. The old pointer is overwritten here: a
        // popup still held would leak.
        picker = new ColourPicker(nullptr, current);
        QObject::connect(picker, &ColourPicker::colourChosen,
                         [this](std::uint32_t colour) { chosen.push_back(colour); });
        QObject::connect(picker, &ColourPicker::moreColoursRequested, [this] {
            ++moreRequests;
            visibleWhenMoreRequested = picker->isVisible();
        });
        picker->popUpUnder(QRect(300, 200, 23, 22));
        // A failed ASSERT leaves open() only; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    }
    void TearDown() override
    {
        if (picker)
            delete picker.data();
    }
    // grab() paints the widget anew on each call, so the picture shows the hover state of that
    // moment and nothing of other windows.
    QImage picture() const { return picker->grab().toImage(); }
    // As 8-bit RGB, which is what the picture holds: palette colours carry 16-bit channels.
    static QColor pixel(const QImage& image, QPoint at) { return QColor(image.pixel(at)); }
};

TEST_F(Picker, CellsShowTheirColoursInAGreyFrameOnWhite)
{
    // 0x123456 is not in the palette, so no focus rectangle disturbs the pixels read below.
    open(0x123456);
    const QImage image = picture();
    ASSERT_EQ(image.size(), QSize(176, 133));
    EXPECT_EQ(picker->cellRect(0), QRect(5, 5, 20, 20));
    // Cells step by 21 pixels, eight to a row. Cell 39 is column 7 of row 4: 5 + 7 * 21 = 152 and
    // 5 + 4 * 21 = 89.
    EXPECT_EQ(picker->cellRect(39), QRect(152, 89, 20, 20));

    for (int i = 0; i < int(kPalette.size()); ++i) {
        const QPoint o = picker->cellRect(i).topLeft();
        const QColor colour = rgb(kPalette[i].colour);
        SCOPED_TRACE(kPalette[i].name);
        // Corner pixels of each ring: white 0-2, grey 3 and 16, the colour 4-15.
        for (const int d : {0, 2, 17, 19})
            EXPECT_EQ(pixel(image, o + QPoint(d, d)), kWhite) << d;
        EXPECT_EQ(pixel(image, o + QPoint(3, 3)), kGrey);
        EXPECT_EQ(pixel(image, o + QPoint(16, 16)), kGrey);
        EXPECT_EQ(pixel(image, o + QPoint(4, 4)), colour);
        EXPECT_EQ(pixel(image, o + QPoint(15, 15)), colour);
        EXPECT_EQ(pixel(image, o + QPoint(15, 4)), colour);
    }
    // The gap between cells stays white when no colour is current.
    EXPECT_EQ(pixel(image, QPoint(25, 10)), kWhite);
    EXPECT_EQ(pixel(image, QPoint(10, 25)), kWhite);

    // The popup's own border, and the link with its frame just outside it.
    const QColor border(picker->palette().color(QPalette::Dark).rgb());
    for (const QPoint at : {QPoint(0, 0), QPoint(175, 60), QPoint(80, 132), QPoint(0, 132)})
        EXPECT_EQ(pixel(image, at), border) << at.x() << ',' << at.y();
    EXPECT_EQ(pixel(image, QPoint(1, 1)), kWhite);
    EXPECT_EQ(picker->moreColoursRect(), QRect(9, 113, 159, 15));
    EXPECT_EQ(pixel(image, QPoint(9, 113)), kLink);
    // The last pixel inside the link: 9 + 159 - 1 = 167 and 113 + 15 - 1 = 127. Its frame
    // therefore runs at 8 and 168, 112 and 128.
    EXPECT_EQ(pixel(image, QPoint(167, 127)), kLink);
    for (const QPoint at : {QPoint(8, 112), QPoint(168, 128), QPoint(8, 128), QPoint(80, 112)})
        EXPECT_EQ(pixel(image, at), kHot) << at.x() << ',' << at.y();
    EXPECT_EQ(pixel(image, QPoint(7, 111)), kWhite);
    EXPECT_GT(countInside(image, picker->moreColoursRect(), isDark), 0) << "black link text";
}

TEST_F(Picker, CellsNameTheirColoursInToolTips)
{
    open(0x0000FF);
    for (const int i : {0, 6, 16, 39}) {
        const QPoint at = picker->cellRect(i).center();
        // Sending the help event directly spares the test the wait for Qt's tool tip delay.
        QHelpEvent help(QEvent::ToolTip, at, picker->mapToGlobal(at));
        QCoreApplication::sendEvent(picker, &help);
        EXPECT_EQ(QToolTip::text(), QString::fromLatin1(kPalette[i].name));
    }
    // Leaves no tip on the screen for the next test.
    QToolTip::hideText();
}

TEST_F(Picker, TheHoverRingAndTheHotLinkFollowThePointer)
{
    open(0x123456);
    const QRect cell = picker->cellRect(10);
    // Only the outermost ring of the cell may change colour; the white inside it, the grey frame
    // and the colour itself must stay as they were.
    const auto ringIs = [&](const QColor& colour) {
        const QImage image = picture();
        return pixel(image, cell.topLeft()) == colour &&
               pixel(image, cell.bottomRight()) == colour &&
               pixel(image, QPoint(cell.left(), cell.center().y())) == colour &&
               pixel(image, cell.topLeft() + QPoint(1, 1)) == kWhite &&
               pixel(image, cell.topLeft() + QPoint(3, 3)) == kGrey &&
               pixel(image, cell.topLeft() + QPoint(4, 4)) == rgb(kPalette[10].colour);
    };
    const auto linkIs = [&](const QColor& back) {
        return pixel(picture(), picker->moreColoursRect().topLeft()) == back;
    };

    QTest::mouseMove(picker, cell.center());
    EXPECT_TRUE(ringIs(kHot));
    EXPECT_TRUE(pixel(picture(), picker->cellRect(11).topLeft()) == kWhite) << "only one cell";

    QTest::mouseMove(picker, QPoint(2, 2)); // the margin
    EXPECT_TRUE(ringIs(kWhite));

    QTest::mouseMove(picker, picker->moreColoursRect().center());
    EXPECT_TRUE(linkIs(kHot));
    EXPECT_GT(
        countInside(picture(), picker->moreColoursRect(),
                    [](QRgb p) { return qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230; }),
        0)
        << "white link text";
    EXPECT_EQ(picker->cursor().shape(), Qt::PointingHandCursor);

    // One move has to undo the link's highlight and cursor as well as light the cell; passing over
    // the margin first would hide a missed reset.
    QTest::mouseMove(picker, cell.topLeft()); // straight from the link onto a cell's edge
    EXPECT_TRUE(linkIs(kLink));
    EXPECT_TRUE(ringIs(kHot));
    EXPECT_NE(picker->cursor().shape(), Qt::PointingHandCursor);

    // Off the popup altogether: the popup keeps the mouse, so the move still reaches it.
    QTest::mouseMove(picker, QPoint(-40, 60));
    EXPECT_TRUE(ringIs(kWhite));
    EXPECT_TRUE(picker->isVisible());
}

TEST_F(Picker, TheFocusRectangleMarksTheCurrentColourOnly)
{
    struct Case {
        std::uint32_t current;
        int marked; // -1: no cell
    };
    // 0x010000FF equals red in its low 24 bits but must match no cell: the whole number is
    // compared.
    for (const Case c : {Case{0x0000FF, 16}, Case{0xFFFFFF, 39}, Case{0x000000, 0},
                         Case{0x123456, -1}, Case{0x010000FF, -1}}) {
        SCOPED_TRACE(c.current);
        open(c.current);
        const QImage image = picture();
        // A ring of 22 x 22 has 84 pixels, half of them dotted; neighbouring cells share at
        // most one side of it.
        for (int i = 0; i < int(kPalette.size()); ++i) {
            // A neighbour shares one 22-pixel side of the marked ring, about 11 dots, which is why
            // 12 is the limit for unmarked cells.
            const int dots = darkRingPixels(image, picker->cellRect(i));
            if (i == c.marked)
                EXPECT_EQ(dots, 42) << i;
            else
                EXPECT_LE(dots, 12) << i;
        }
        // open() would overwrite the pointer in the next round, so this popup goes first.
        delete picker.data();
    }
}

TEST_F(Picker, ReleasingTheLeftButtonOnACellChoosesItsColourAndCloses)
{
    struct Case {
        const char* what;
        Qt::MouseButton button;
        // -1 must come with `closes` false, because the palette is indexed with this number
        // whenever a choice is expected.
        int cell; // -1: the margin at (2, 60)
        bool closes;
    };
    const Case cases[] = {
        {"Black", Qt::LeftButton, 0, true},
        {"Plum", Qt::LeftButton, 30, true},
        {"White", Qt::LeftButton, 39, true},
        {"the right button on Black", Qt::RightButton, 0, false},
        {"the left button on the margin", Qt::LeftButton, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's records last through the whole loop, so an earlier row's choice must not
        // count for this one.
        chosen.clear();
        open(0x0000FF);
        const QPoint at = c.cell < 0 ? QPoint(2, 60) : picker->cellRect(c.cell).center();
        QTest::mouseClick(picker, c.button, {}, at);
        if (c.closes)
            EXPECT_EQ(chosen, std::vector<std::uint32_t>{kPalette[c.cell].colour});
        else
            EXPECT_TRUE(chosen.empty());
        // Closing has to hide the popup without destroying it at once, as it is still asked
        // through `picker` here.
        EXPECT_EQ(picker->isVisible(), !c.closes);
        EXPECT_EQ(moreRequests, 0);
        delete picker.data();
    }
}

TEST_F(Picker, MoreColoursClosesThePopupBeforeAsking)
{
    open(0x0000FF);
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->moreColoursRect().center());
    EXPECT_EQ(moreRequests, 1);
    // The flag was taken inside the signal handler, so it proves the order: hidden first, then the
    // request.
    EXPECT_FALSE(visibleWhenMoreRequested);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(chosen.empty());
}

TEST_F(Picker, EscapeClosesWithoutAChoice)
{
    open(0x0000FF);
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(moreRequests, 0);
}

TEST_F(Picker, ItDropsBelowTheButtonAndStaysOnItsScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    picker = new ColourPicker(nullptr, 0);
    // Right and bottom of the button are one past its last pixel: 2 px below means a gap of
    // two rows under it.
    picker->popUpUnder(QRect(screen.left() + 100, screen.top() + 100, 23, 22));
    // The button covers rows 100 to 121, rows 122 and 123 stay free, and the popup starts at 124.
    EXPECT_EQ(picker->pos(), QPoint(screen.left() + 100, screen.top() + 124));
    delete picker.data();

    picker = new ColourPicker(nullptr, 0);
    // Too close to the corner for a popup 176 wide and 133 high, so it must shift left and flip
    // above the button.
    const QRect corner(screen.right() - 30, screen.bottom() - 30, 23, 22);
    picker->popUpUnder(corner);
    EXPECT_EQ(picker->geometry().right(), screen.right() - 2);
    EXPECT_EQ(picker->geometry().bottom(), corner.top() - 5) << "4 px above the button";
}

} // namespace
} // namespace twinscope::hexdump
