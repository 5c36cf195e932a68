#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTest>

#include "gui/pe/HeaderTreeList.h"
#include "gui/pe/TreeImages.h"

namespace twinscope::pe {
namespace {

// One shown row as "glyph level text": '>' folded group, 'v' unfolded group, 'm' the module
// picture, '.' the blank one.
std::vector<std::string> shown(const HeaderTreeList& list)
{
    const TreeListModel& model = list.treeRows();
    const TreeImages& images = treeImages();
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex index = model.index(r, 0);
        const qint64 picture = index.data(Qt::DecorationRole).value<QPixmap>().cacheKey();
        const char glyph = picture == images.collapsed.cacheKey()  ? '>'
                           : picture == images.expanded.cacheKey() ? 'v'
                           : picture == images.module.cacheKey()   ? 'm'
                           : picture == images.blank.cacheKey()    ? '.'
                                                                   : '?';
        out.push_back(std::string(1, glyph) + ' ' +
                      std::to_string(index.data(TreeListModel::LevelRole).toInt()) + ' ' +
                      index.data().toString().toStdString());
    }
    return out;
}

using Rows = std::vector<std::string>;

class TreeList : public ::testing::Test {
  protected:
    HeaderTreeList list{
        nullptr, {{QStringLiteral("Name"), 200}, {QStringLiteral("Value"), 300}}, QFont()};
    TreeListModel& rows = list.treeRows();
    // Every insert, remove and change the model announces is checked against what it holds.
    QAbstractItemModelTester tester{&rows, QAbstractItemModelTester::FailureReportingMode::Fatal};

    void SetUp() override
    {
        list.resize(560, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // The middle of a row's glyph, and a point on its text well away from the glyph.
    QPoint onGlyph(int position) const { return list.glyphRect(position).center(); }
    QPoint onText(int position) const
    {
        return QPoint(list.glyphRect(position).right() + 60, list.glyphRect(position).center().y());
    }
};

TEST_F(TreeList, AddingRowsShowsThemUnderTheirParentsRule)
{
    // The first child of a folded, shown parent stays hidden and gives the parent its glyph.
    rows.addRow(-1, QStringLiteral("P"), 0, false, RowImage::Module);
    EXPECT_EQ(shown(list), (Rows{"m 0 P"}));
    rows.addRow(-1, QStringLiteral("c"), 1);
    EXPECT_EQ(shown(list), (Rows{"> 0 P"}));
    // Under a parent that is itself hidden nothing shown changes.
    rows.addRow(-1, QStringLiteral("g"), 2);
    EXPECT_EQ(shown(list), (Rows{"> 0 P"}));

    // The first child of an unfolded, shown parent shows right below it, one step in.
    rows.addRow(-1, QStringLiteral("Q"), 0, true, RowImage::Module);
    rows.addRow(-1, QStringLiteral("q1\nvalue"), 1);
    EXPECT_EQ(shown(list), (Rows{"> 0 P", "v 0 Q", ". 1 q1"}));
    EXPECT_EQ(rows.index(2, 1).data().toString(), QStringLiteral("value"));

    // Inserting before a position: under Q, before q1; positions count hidden rows too.
    EXPECT_EQ(rows.addRow(4, QStringLiteral("q0"), 1), 4);
    EXPECT_EQ(shown(list), (Rows{"> 0 P", "v 0 Q", ". 1 q0", ". 1 q1"}));
    // A folded row put in front of rows deeper than it takes them in and hides them; the
    // group they left has no glyph any more.
    rows.addRow(4, QStringLiteral("R"), 0, false);
    EXPECT_EQ(shown(list), (Rows{"> 0 P", "m 0 Q", "> 0 R"}));
    EXPECT_EQ(rows.allRowCount(), 7);
}

TEST_F(TreeList, FoldingKeepsAFoldedGrandchildFolded)
{
    rows.addRow(-1, QStringLiteral("A"), 0);
    rows.addRow(-1, QStringLiteral("B"), 1);
    rows.addRow(-1, QStringLiteral("C"), 2, false);
    rows.addRow(-1, QStringLiteral("D"), 3);
    rows.addRow(-1, QStringLiteral("E"), 1);
    rows.addRow(-1, QStringLiteral("F"), 0);
    const Rows open{"v 0 A", "v 1 B", "> 2 C", ". 1 E", ". 0 F"};
    EXPECT_EQ(shown(list), open);
    EXPECT_EQ(rows.toggle(0), ToggleResult::Collapsed);
    EXPECT_EQ(shown(list), (Rows{"> 0 A", ". 0 F"}));
    EXPECT_EQ(rows.toggle(0), ToggleResult::Expanded);
    EXPECT_EQ(shown(list), open);
    rows.setExpanded(2, true);
    EXPECT_EQ(shown(list), (Rows{"v 0 A", "v 1 B", "v 2 C", ". 3 D", ". 1 E", ". 0 F"}));

    // Folding a group moves a selection on a row it hides to the group; others keep theirs.
    list.setCurrentIndex(rows.index(rows.shownRowOf(3), 0));
    rows.setExpanded(5, false);
    EXPECT_EQ(list.selectedPosition(), 3);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onGlyph(0));
    EXPECT_EQ(list.selectedPosition(), 0);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, onGlyph(0));
    rows.setExpanded(5, true);

    // The last row, and any row without children, only changes its flag.
    EXPECT_EQ(rows.toggle(5), ToggleResult::Collapsed);
    EXPECT_FALSE(rows.row(5).expanded);
    EXPECT_EQ(rows.toggle(3), ToggleResult::Collapsed);
    EXPECT_EQ(shown(list).size(), 6u);

    rows.clear();
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(rows.allRowCount(), 0);
}

TEST_F(TreeList, AHiddenRowKeepsItsColoursUntilShown)
{
    rows.addRow(-1, QStringLiteral("G"), 0, false);
    rows.addRow(-1, QStringLiteral("f"), 1);
    rows.setTextColour(1, QColor(Qt::red));
    rows.setBackColour(1, QColor(0xEF, 0xEF, 0xEF));
    EXPECT_EQ(rows.rowCount(), 1);
    rows.setExpanded(0, true);
    const QModelIndex f = rows.index(1, 1);
    EXPECT_EQ(f.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_EQ(f.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xEF, 0xEF, 0xEF));
    EXPECT_FALSE(rows.index(0, 0).data(Qt::ForegroundRole).isValid());
}

TEST_F(TreeList, ASingleClickTogglesOnlyOnTheGlyphADoubleClickAnywhere)
{
    rows.addRow(-1, QStringLiteral("Group"), 0, true, RowImage::Module);
    rows.addRow(-1, QStringLiteral("field\n1234"), 1);
    rows.addRow(-1, QStringLiteral("field\n5678"), 1);
    QWidget* area = list.viewport();
    // As the window system delivers one: a click, then the second press as a double click.
    const auto doubleClick = [area](QPoint at) {
        QTest::mouseClick(area, Qt::LeftButton, {}, at);
        QTest::mouseDClick(area, Qt::LeftButton, {}, at);
    };

    QTest::mouseClick(area, Qt::LeftButton, {}, onText(0));
    EXPECT_EQ(rows.rowCount(), 3) << "a click on the text";
    EXPECT_EQ(list.selectedPosition(), 0) << "but it selects the row";
    QTest::mouseClick(area, Qt::LeftButton, {}, onGlyph(0));
    EXPECT_EQ(rows.rowCount(), 1) << "a click on the glyph";
    doubleClick(onText(0));
    EXPECT_EQ(rows.rowCount(), 3) << "a double click on the text";
    doubleClick(onGlyph(0));
    EXPECT_EQ(rows.rowCount(), 1) << "a double click on the glyph toggles once";
    QTest::mouseClick(area, Qt::LeftButton, {}, onGlyph(0));
    // On the second column, far from the glyph, a double click still toggles.
    doubleClick(QPoint(350, onGlyph(0).y()));
    EXPECT_EQ(rows.rowCount(), 1);
}

TEST_F(TreeList, ScrollingSidewaysMovesTheGlyphsHitArea)
{
    // A group three steps in, in a list narrower than its columns.
    rows.addRow(-1, QStringLiteral("a"), 0);
    rows.addRow(-1, QStringLiteral("b"), 1);
    rows.addRow(-1, QStringLiteral("c"), 2);
    rows.addRow(-1, QStringLiteral("Group"), 3);
    rows.addRow(-1, QStringLiteral("field"), 4);
    list.resize(260, 300);
    QApplication::processEvents();
    const QRect before = list.glyphRect(3);
    EXPECT_EQ(before.size(), QSize(16, 16));
    EXPECT_GE(before.left(), 3 * 16);

    list.horizontalScrollBar()->setValue(30);
    ASSERT_EQ(list.horizontalScrollBar()->value(), 30);
    const QRect after = list.glyphRect(3);
    EXPECT_EQ(after, before.translated(-30, 0));

    // Where the glyph was is now text: nothing happens; where it is now, it toggles.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(before.right() - 2, before.center().y()));
    EXPECT_EQ(rows.rowCount(), 5);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, after.center());
    EXPECT_EQ(rows.rowCount(), 4);
}

TEST_F(TreeList, KeysFoldUnfoldAndCopy)
{
    rows.addRow(-1, QStringLiteral("Group"), 0);
    rows.addRow(-1, QStringLiteral("field\nA\nB"), 1);
    QString copied;
    QObject::connect(&list, &app::ReportList::rowCopied,
                     [&](const QString& text) { copied = text; });
    list.setFocus();

    list.setCurrentIndex(rows.index(1, 0));
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied, QStringLiteral("field\tA")) << "one cell per column, extra fields left out";
    QTest::keyClick(&list, Qt::Key_Left);
    EXPECT_EQ(list.selectedPosition(), 0) << "Left on a plain row goes to its group";
    QTest::keyClick(&list, Qt::Key_Left);
    EXPECT_EQ(rows.rowCount(), 1);
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(list.selectedPosition(), 0);
}

} // namespace
} // namespace twinscope::pe
