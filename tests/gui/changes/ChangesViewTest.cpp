// The Changes tab: found when it is looked at, off the window's thread; the list of changes and
// the chosen one's listings side by side as the core lays them out, marked by kind.
#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/changes/HunkGroups.h"
#include "core/compare/CompareSession.h"
#include "gui/compare/SectionsWindow.h"
#include "core/changes/SideBySide.h"
#include "gui/changes/ChangesListingModel.h"
#include "gui/changes/ChangesView.h"
#include "support/GuiFixture.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::app;
using namespace twinscope::fixtures;

namespace {

// main calls the others; beta loads a variable (RIP-relative, so it moves when beta does).
Program program()
{
    Program p;
    p.pe64 = true;
    p.strings = {"one", "two"};
    p.functions = {
        {"main", {call(1), call(2), call(3)}},
        {"beta", {raw({0xB9, 0x07, 0x00, 0x00, 0x00}), loadVariable(1)}},
        {"gamma", {call(3), nameString(0)}},
        {"delta", {raw({0x31, 0xC0}), nameString(1)}},
    };
    return p;
}

class ChangesTab : public app::testing::GuiTest {
protected:
    changes::ChangesView* view() const { return window->registry().widgetAs<changes::ChangesView>(id::ChangesView); }
    QTreeWidget* list() const { return window->registry().widgetAs<QTreeWidget>(id::ChangesList); }
    // The rows of the listing side by side, as "textA|textB".
    QStringList listing() const
    {
        QStringList out;
        for (int r = 0; r < rows()->rowCount(); ++r)
            out << rows()->index(r, 1).data().toString() + "|" + rows()->index(r, 3).data().toString();
        return out;
    }
    static QStringList listingOf(const std::vector<changes::SideRow>& core)
    {
        QStringList out;
        for (const auto& row : core)
            out << QString::fromStdString(row.textA + "|" + row.textB);
        return out;
    }
    QAbstractItemModel* rows() const { return window->registry().widgetAs<QTableView>(id::ChangesListing)->model(); }
    void showTab() const
    {
        auto* panel = window->registry().widgetAs<QTabWidget>(id::MainPanel);
        QSignalSpy shown(view(), &changes::ChangesView::shown);
        panel->setCurrentIndex(panel->indexOf(view()->parentWidget()));
        ASSERT_TRUE(shown.count() > 0 || shown.wait(10000));
    }
};

} // namespace

TEST_F(ChangesTab, ListsTheChangesAndShowsEachSideBySide)
{
    start();
    Program a = program(), b = program();
    b.functions[1].ops.insert(b.functions[1].ops.begin() + 1, raw({0xC7, 0x45, 0xF8, 0x78, 0x56, 0x34, 0x12}));
    b.functions[2].ops[0] = call(1); // gamma calls beta instead of delta
    const Bytes first = buildProgram(a).bytes, second = buildProgram(b).bytes;
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", first), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", second), false);
    EXPECT_EQ(list()->topLevelItemCount(), 0); // nothing is found before the tab is looked at
    EXPECT_FALSE(view()->busy());

    showTab();
    const changes::ChangeSet expected = changes::findChanges(mustParse(first), mustParse(second));
    ASSERT_EQ(list()->topLevelItemCount(), int(expected.hunks.size()));
    ASSERT_EQ(expected.hunks.size(), 2u);
    for (int i = 0; i < list()->topLevelItemCount(); ++i) {
        const changes::Hunk& hunk = expected.hunks[std::size_t(i)];
        EXPECT_EQ(list()->topLevelItem(i)->text(0).toStdString(), hunk.functionA);
        EXPECT_EQ(list()->topLevelItem(i)->text(1), "1");
        ASSERT_EQ(list()->topLevelItem(i)->childCount(), 1);
        EXPECT_EQ(list()->topLevelItem(i)->child(0)->text(0).toStdString(), changes::hunkPlace(hunk, 16));
    }
    // The notes (here: pointers in data that moved) come with the pointer.
    ASSERT_FALSE(expected.notes.empty());
    EXPECT_EQ(labelText(id::ChangesSummary).toStdString(), changes::summaryLine(expected.summary) + " (more...)");
    EXPECT_TRUE(widget(id::ChangesSummary)->toolTip().contains(QString::fromStdString(expected.notes[0])));

    const QColor highlight(0x90, 0xEE, 0x90);
    for (int h = 0; h < 2; ++h) {
        list()->setCurrentItem(list()->topLevelItem(h)->child(0));
        const auto core = changes::sideBySide(expected.hunks[std::size_t(h)]);
        ASSERT_EQ(rows()->rowCount(), int(core.size()));
        for (int r = 0; r < rows()->rowCount(); ++r) {
            const auto& row = core[std::size_t(r)];
            EXPECT_EQ(rows()->index(r, 1).data().toString().toStdString(), row.textA);
            EXPECT_EQ(rows()->index(r, 3).data().toString().toStdString(), row.textB);
            const QVariant left = rows()->index(r, 1).data(Qt::BackgroundRole);
            const QVariant right = rows()->index(r, 3).data(Qt::BackgroundRole);
            const bool firstMarked = row.mark == changes::RowMark::Changed || row.mark == changes::RowMark::Deleted;
            const bool secondMarked = row.mark == changes::RowMark::Changed || row.mark == changes::RowMark::Inserted;
            EXPECT_EQ(left.isValid() && left.value<QColor>() == highlight, firstMarked) << "row " << r;
            EXPECT_EQ(right.isValid() && right.value<QColor>() == highlight, secondMarked) << "row " << r;
            EXPECT_EQ(rows()->index(r, 0).data().toString().isEmpty(), !row.addressA.has_value());
        }
    }

    // beta's hunk: the inserted store opposite a blank row, the moved load marked grey until
    // the marks are turned off.
    list()->setCurrentItem(list()->topLevelItem(0));
    int moved = -1, inserted = -1;
    const auto core = changes::sideBySide(expected.hunks[0]);
    for (std::size_t r = 0; r < core.size(); ++r) {
        if (core[r].mark == changes::RowMark::Moved)
            moved = int(r);
        if (core[r].mark == changes::RowMark::Inserted)
            inserted = int(r);
    }
    ASSERT_GE(moved, 0);
    ASSERT_GE(inserted, 0);
    EXPECT_TRUE(rows()->index(inserted, 1).data().toString().isEmpty());
    EXPECT_EQ(rows()->index(moved, 1).data(Qt::BackgroundRole).value<QColor>(), changes::kMovedRowColour);
    window->registry().widgetAs<QCheckBox>(id::MarkMovedRows)->click();
    EXPECT_FALSE(rows()->index(moved, 1).data(Qt::BackgroundRole).isValid());
    // gamma's call now goes elsewhere: a changed row, both sides marked.
    EXPECT_EQ(expected.hunks[1].functionA, "gamma");
    EXPECT_EQ(expected.hunks[1].changed, 1u);

    // A file that is no PE file in one slot: nothing to show.
    window->openFileInSlot(pe::Slot::Second, writeFile("junk.exe", Bytes(64, 0x41)), false);
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_EQ(rows()->rowCount(), 0);
}

// A function changed in two places is one row with its two hunks beneath it, each where it
// starts; its row shows both hunks, a hunk's row that hunk alone; every text is shown whole.
TEST_F(ChangesTab, GroupsTheHunksByFunction)
{
    start();
    const auto build = [](std::uint8_t first, std::uint8_t last) {
        Program p = program();
        std::vector<Op> ops{raw({0xB8, first, 0, 0, 0})};
        for (int k = 0; k < 16; ++k)
            ops.push_back(raw({0x31, 0xC0}));
        ops.push_back(raw({0xB9, last, 0, 0, 0}));
        p.functions.push_back({"a_function_whose_name_is_long_enough_to_need_room", ops});
        p.functions[0].ops.push_back(call(4));
        return buildProgram(p).bytes;
    };
    const Bytes first = build(1, 2), second = build(3, 4);
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", first), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", second), false);
    showTab();
    const changes::ChangeSet expected = changes::findChanges(mustParse(first), mustParse(second));
    ASSERT_EQ(expected.hunks.size(), 2u) << "two places, far apart";
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    QTreeWidgetItem* fn = list()->topLevelItem(0);
    EXPECT_EQ(fn->text(0), "a_function_whose_name_is_long_enough_to_need_room");
    EXPECT_EQ(fn->text(1), "2");
    EXPECT_EQ(fn->text(2), "2 changed");
    ASSERT_EQ(fn->childCount(), 2);
    EXPECT_NE(fn->child(0)->text(0), fn->child(1)->text(0)) << "told apart by their addresses";
    EXPECT_EQ(fn->child(0)->text(2), "1 changed");

    EXPECT_EQ(list()->currentItem(), fn);
    const auto groups = changes::groupHunks(expected);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(listing(), listingOf(changes::sideBySide(expected, groups[0])));
    list()->setCurrentItem(fn->child(1));
    EXPECT_EQ(listing(), listingOf(changes::sideBySide(expected.hunks[1])));

    // Columns as wide as their texts: nothing is cut.
    list()->expandAll();
    QCoreApplication::processEvents();
    const QFontMetrics metrics(list()->font());
    for (int column = 0; column < 3; ++column)
        for (int depth : {0, 1}) {
            const QTreeWidgetItem* item = depth == 0 ? fn : fn->child(0);
            const int indent = column == 0 ? list()->indentation() * (depth + 1) : 0;
            EXPECT_GE(list()->columnWidth(column), metrics.horizontalAdvance(item->text(column)) + indent)
                << "column " << column << ", depth " << depth;
        }
}

// Files too different to be walked in lockstep: the warning form leaves the Changes tab as it
// was, and its two buttons lead to that tab and to the range form.
TEST_F(ChangesTab, StaysWithFilesThatAreNotCompatible)
{
    start();
    Program a = program(), b = program();
    b.imageBase = 0x10000000;
    b.functions[2].ops[0] = call(1);
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", buildProgram(a).bytes), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", buildProgram(b).bytes), false);
    showTab();
    const QString summary = labelText(id::ChangesSummary);
    const int groups = list()->topLevelItemCount();
    ASSERT_GT(groups, 0);

    window->activateWindow();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_NE(window->sectionsWindow(), nullptr);
    ASSERT_EQ(window->sectionsWindow()->form(), compare::SectionsWindowForm::Warning);
    EXPECT_EQ(labelText(id::NotCompatibleWaysLabel), compare::kNotCompatibleWaysText);
    EXPECT_EQ(labelText(id::ChangesSummary), summary) << "the tab depends on the files alone";
    EXPECT_EQ(list()->topLevelItemCount(), groups);
    QTest::mouseClick(widget(id::SectionsCancel), Qt::LeftButton); // reads "OK"
    QCoreApplication::processEvents();
    EXPECT_EQ(labelText(id::ChangesSummary), summary);
    EXPECT_EQ(list()->topLevelItemCount(), groups);

    // The warning's buttons (the warning comes once per files opened): the Changes tab, the
    // range form.
    const auto warnAgain = [&] {
        window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", buildProgram(b).bytes), false);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    };
    auto* panel = window->registry().widgetAs<QTabWidget>(id::MainPanel);
    panel->setCurrentIndex(0);
    warnAgain();
    ASSERT_NE(window->sectionsWindow(), nullptr);
    QSignalSpy shown(view(), &changes::ChangesView::shown);
    QTest::mouseClick(widget(id::ShowChangesButton), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->sectionsWindow(), nullptr);
    EXPECT_EQ(panel->currentWidget(), view()->parentWidget());
    ASSERT_TRUE(shown.count() > 0 || shown.wait(10000));
    EXPECT_EQ(labelText(id::ChangesSummary), summary);

    warnAgain();
    ASSERT_NE(window->sectionsWindow(), nullptr);
    QTest::mouseClick(widget(id::CompareRangesButton), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(window->sectionsWindow(), nullptr);
    EXPECT_EQ(window->sectionsWindow()->form(), compare::SectionsWindowForm::Range);
}

// Debug information is counted in the summary, its sections in the tooltip; the check box lists
// it as hunks, found again off the window's thread.
TEST_F(ChangesTab, DebugInformationIsCountedUntilAskedFor)
{
    start();
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", debugInfoPe(1)), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", debugInfoPe(2)), false);
    showTab();
    EXPECT_TRUE(labelText(id::ChangesSummary).contains(QStringLiteral("; debug information differs")));
    EXPECT_TRUE(widget(id::ChangesSummary)->toolTip().contains(QStringLiteral(".debug_info 256 bytes")));
    EXPECT_EQ(list()->topLevelItemCount(), 0);

    QSignalSpy shown(view(), &changes::ChangesView::shown);
    window->registry().widgetAs<QCheckBox>(id::ChangesDebugInfo)->click();
    ASSERT_TRUE(shown.wait(10000));
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(list()->topLevelItem(0)->text(0), ".debug_info");
    EXPECT_FALSE(labelText(id::ChangesSummary).contains(QStringLiteral("debug information differs")));
}
