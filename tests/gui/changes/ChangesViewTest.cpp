// The Changes tab: found when it is looked at, off the window's thread; the list of changes and
// the chosen one's listings side by side as the core lays them out, marked by kind.
#include <QCheckBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>

#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/changes/SideBySide.h"
#include "gui/changes/ChangesListingModel.h"
#include "gui/changes/ChangesView.h"
#include "support/GuiFixture.h"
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
    QListWidget* list() const { return window->registry().widgetAs<QListWidget>(id::ChangesList); }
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
    EXPECT_EQ(list()->count(), 0); // nothing is found before the tab is looked at
    EXPECT_FALSE(view()->busy());

    showTab();
    const changes::ChangeSet expected = changes::findChanges(mustParse(first), mustParse(second));
    ASSERT_EQ(list()->count(), int(expected.hunks.size()));
    ASSERT_EQ(expected.hunks.size(), 2u);
    for (int i = 0; i < list()->count(); ++i)
        EXPECT_EQ(list()->item(i)->text().toStdString(), changes::hunkTitle(expected.hunks[std::size_t(i)]));
    // The notes (here: pointers in data that moved) come with the pointer.
    ASSERT_FALSE(expected.notes.empty());
    EXPECT_EQ(labelText(id::ChangesSummary).toStdString(), changes::summaryLine(expected.summary) + " (more...)");
    EXPECT_TRUE(widget(id::ChangesSummary)->toolTip().contains(QString::fromStdString(expected.notes[0])));

    const QColor highlight(0x90, 0xEE, 0x90);
    for (int h = 0; h < 2; ++h) {
        list()->setCurrentRow(h);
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
    list()->setCurrentRow(0);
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
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(rows()->rowCount(), 0);
}
