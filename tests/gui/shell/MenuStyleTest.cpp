#include <functional>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QStyleFactory>
#include <QTest>

#include "gui/shell/MenuStyle.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

// A popup as the window's menus are made, drawn by the program's menu style in a font
// without smoothing, so that every text pixel has the exact colour it was drawn in.
class MenuPixels : public ::testing::Test {
  protected:
    MenuStyle style;
    QMenu menu;
    QAction* save = nullptr;
    QAction* separator = nullptr;
    QAction* back = nullptr;
    QAction* onTop = nullptr;

    void SetUp() override
    {
        QFont font = QApplication::font("QMenu");
        font.setStyleStrategy(QFont::NoAntialias);
        menu.setFont(font);
        menu.setStyle(&style);
        save = menu.addAction(QStringLiteral("Save differences in file\tCtrl+S"));
        separator = menu.addSeparator();
        back = menu.addAction(QStringLiteral("Compare back\tCtrl+G"));
        back->setEnabled(false);
        onTop = menu.addAction(QStringLiteral("Always on top\tCtrl+A"));
        onTop->setCheckable(true);
        onTop->setChecked(true);
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    }
    // The menu as drawn with `hot` highlighted (none for nullptr).
    QImage picture(QAction* hot)
    {
        menu.setActiveAction(hot);
        return menu.grab().toImage();
    }
    // Columns of the item `a` that hold a pixel of `colour`.
    static std::vector<int> columnsOf(const QImage& image, const QRect& item, const QColor& colour)
    {
        std::vector<int> xs;
        for (int x = item.left(); x <= item.right(); ++x)
            for (int y = item.top(); y <= item.bottom(); ++y)
                if (image.pixelColor(x, y) == colour) {
                    xs.push_back(x);
                    break;
                }
        return xs;
    }
};

TEST_F(MenuPixels, ItemsAreDrawnAsTheProgramDrawsThem)
{
    const QImage plain = picture(nullptr);
    const QImage saveHot = picture(save);
    const QImage tickHot = picture(onTop);
    const QImage backHot = picture(back);
    const QRect sep = menu.actionGeometry(separator);
    const QRect s = menu.actionGeometry(save);
    const QRect t = menu.actionGeometry(onTop);
    const int c = t.top() + t.height() / 2;

    const struct {
        const char* what;
        const QImage& image;
        QPoint at;
        QColor colour;
    } pixels[] = {
        {"separator line, 2 px below the top, from x 26",
         plain,
         sep.topLeft() + QPoint(26, 2),
         {180, 180, 180}},
        {"separator line ends at the right edge",
         plain,
         QPoint(sep.right(), sep.top() + 2),
         {180, 180, 180}},
        {"no line before x 26", plain, sep.topLeft() + QPoint(25, 2), {243, 243, 243}},
        {"the icon column, 22 px", plain, sep.topLeft() + QPoint(21, 2), {230, 230, 230}},
        {"no line 1 px below the top", plain, sep.topLeft() + QPoint(30, 1), {243, 243, 243}},
        {"separator height 5", plain, sep.topLeft() + QPoint(30, 4), {243, 243, 243}},
        {"gradient starts lavender", saveHot, s.topLeft() + QPoint(30, 1), {230, 225, 250}},
        {"dark violet frame around the item", saveHot, s.topLeft(), {107, 94, 165}},
        {"frame on the right edge", saveHot, QPoint(s.right(), s.top() + 3), {107, 94, 165}},
        {"icon column of a plain item", plain, s.topLeft() + QPoint(5, 5), {230, 230, 230}},
        {"tick, first stroke", plain, t.topLeft() + QPoint(7, c - t.top() - 1), Qt::black},
        {"tick, second stroke's foot", plain, t.topLeft() + QPoint(10, c - t.top() + 2), Qt::black},
        {"tick, the top of its rise", plain, t.topLeft() + QPoint(13, c - t.top() - 1), Qt::black},
        {"tick highlighted", tickHot, t.topLeft() + QPoint(7, c - t.top() - 1), Qt::white},
        {"a highlighted disabled item: frame",
         backHot,
         menu.actionGeometry(back).topLeft(),
         {107, 94, 165}},
        {"... and no gradient",
         backHot,
         menu.actionGeometry(back).topLeft() + QPoint(30, 1),
         {243, 243, 243}},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(p.image.pixelColor(p.at), p.colour) << p.what;

    // The gradient runs down to its end colour.
    const QColor last = saveHot.pixelColor(s.left() + 30, s.bottom() - 1);
    EXPECT_NEAR(last.red(), 205, 3);
    EXPECT_NEAR(last.green(), 200, 3);
    EXPECT_NEAR(last.blue(), 225, 3);

    // The label starts 26 px in; the accelerator ends 10 px before the right edge.
    const std::vector<int> ink = columnsOf(plain, s, Qt::black);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.front() - s.left(), 26);
    EXPECT_LE(ink.front() - s.left(), 28);
    EXPECT_LE(s.right() - ink.back(), 12);
    EXPECT_GE(s.right() - ink.back(), 10);

    // Disabled text is grey with a white copy one pixel right and down.
    const QRect b = menu.actionGeometry(back);
    int copies = 0;
    for (int y = b.top(); y < b.bottom(); ++y)
        for (int x = b.left() + 26; x < b.right(); ++x)
            if (plain.pixelColor(x, y) == MenuStyle::kGreyText &&
                plain.pixelColor(x + 1, y + 1) != MenuStyle::kGreyText) {
                EXPECT_EQ(plain.pixelColor(x + 1, y + 1), QColor(Qt::white)) << x << "," << y;
                ++copies;
            }
    EXPECT_GT(copies, 10);

    // Measured: the text's width + 32 (alone in its menu: with others, the accelerators share
    // one column as wide as the widest), the separator 26 x 5.
    const QFontMetrics metrics(menu.font());
    QMenu alone;
    alone.setFont(menu.font());
    alone.setStyle(&style);
    QAction* only = alone.addAction(save->text());
    alone.popup(QPoint(0, 0));
    EXPECT_EQ(alone.actionGeometry(only).width(), MenuStyle::textWidth(metrics, save->text()) + 32);
    EXPECT_EQ(sep.height(), 5);
    EXPECT_EQ(s.height(), metrics.height() + 8);
}

// The same picture over another platform style.
TEST_F(MenuPixels, TheLookSurvivesThePlatformStyle)
{
    const QImage overApplicationStyle = picture(onTop);
    for (const char* name : {"Fusion", "Windows"}) {
        MenuStyle other(QStyleFactory::create(QString::fromLatin1(name)));
        menu.setStyle(&other);
        EXPECT_EQ(picture(onTop), overApplicationStyle) << name;
        menu.setStyle(&style);
    }
}

// The same picture whatever the palette: a dark desktop palette does not reach the menus.
TEST_F(MenuPixels, ADarkPaletteLeavesTheLookAlone)
{
    const QImage light = picture(save);
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(30, 30, 30));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(220, 220, 220));
    menu.setPalette(dark);
    EXPECT_EQ(picture(save), light);
}

} // namespace
} // namespace twinscope::app

namespace twinscope::app {
namespace {

// The menu bar, every menu under it (submenus too) and the disassembly lists' context menus
// take the program's look; the hex panes' context menus keep the platform's.
using MenuLook = testing::GuiTest;

TEST_F(MenuLook, TheProgramsMenusAndOnlyThoseTakeItsLook)
{
    start();
    const auto styled = [](const QWidget* w) {
        return qobject_cast<MenuStyle*>(w->style()) != nullptr;
    };
    EXPECT_TRUE(styled(window->menuBar()));
    const QList<QMenu*> menus = window->menuBar()->findChildren<QMenu*>();
    ASSERT_GE(menus.size(), 5); // File, Last files, View, Option, ?
    for (const QMenu* m : menus)
        EXPECT_TRUE(styled(m)) << m->title().toStdString();
    for (int list : {id::FirstListing, id::SecondListing})
        EXPECT_TRUE(styled(widget(list)->findChild<QMenu*>())) << list;
    for (int pane : {id::FirstHexPane, id::SecondHexPane})
        EXPECT_FALSE(styled(widget(pane)->findChild<QMenu*>())) << pane;
}

} // namespace
} // namespace twinscope::app
