// The Differences panel: every region of the two files at once, made off the window's thread;
// a row or the strip takes the window to a region as a step would, and the steps go on from it.
#include <map>

#include <QDockWidget>
#include <QHeaderView>
#include <QComboBox>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>

#include "core/compare/CompareSession.h"
#include "gui/compare/DifferenceStrip.h"
#include "gui/compare/DifferencesModel.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/ListingModel.h"
#include "gui/shared/ReportList.h"
#include "gui/shell/MainWindowLayout.h"
#include "support/CodePair.h"
#include "support/GuiFixture.h"

using namespace twinscope;
using namespace twinscope::app;
using namespace twinscope::fixtures;

namespace {

class DifferencesPanelTest : public app::testing::GuiTest {
protected:
    compare::DifferencesPanel* panel() const { return window->differencesPanel(); }
    QTableView* list() const { return window->registry().widgetAs<QTableView>(id::DifferencesList); }
    compare::DifferenceStrip* strip() const
    {
        return window->registry().widgetAs<compare::DifferenceStrip>(id::DifferencesStrip);
    }
    QStringList firstListing() const
    {
        auto* m = qobject_cast<ListingModel*>(window->registry().widgetAs<ReportList>(id::FirstListing)->model());
        QStringList rows;
        for (int r = 0; r < m->rowCount(); ++r)
            rows << m->cell(r, 0) + m->cell(r, 1) + m->cell(r, 2);
        return rows;
    }
    static QStringList rowsOf(const compare::SideView& side)
    {
        QStringList rows;
        for (const auto& row : side.rows)
            rows << QString::fromStdString(row.vaAddress + row.bytes + row.text);
        return rows;
    }
    // Opens the panel with Ctrl+M and waits for its map, when there is one to make.
    void openPanel(bool expectMap = true)
    {
        QSignalSpy filled(panel(), &compare::DifferencesPanel::filled);
        window->activateWindow();
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_M));
        ASSERT_TRUE(window->differencesDock()->isVisible());
        EXPECT_TRUE(window->registry().action(id::ViewDifferences)->isChecked());
        if (expectMap) {
            ASSERT_TRUE(filled.count() > 0 || filled.wait(10000));
        }
    }
    void clickRow(int row) const
    {
        const QRect cell = list()->visualRect(list()->model()->index(row, 1));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

// Six single-byte differences in .text, far enough apart that each step shows one.
std::vector<Patch> sixPatches()
{
    std::vector<Patch> patches;
    for (std::uint32_t k = 0; k < 6; ++k)
        patches.push_back({0x281 + 0x180 * k, {0xCC}});
    return patches;
}

} // namespace

TEST_F(DifferencesPanelTest, ListsEveryRegionAndJumpsToTheOneChosen)
{
    start();
    const Bytes a = codeFile(false, 0x1000, {});
    Bytes b = codeFile(false, 0x1000, sixPatches());
    b[b.size() - 0x10] ^= 1; // in .data
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", a), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", b), false);
    EXPECT_FALSE(window->differencesDock()->isVisible()); // out of the way until asked for
    openPanel();
    ASSERT_NE(panel()->map(), nullptr);
    ASSERT_EQ(list()->model()->rowCount(), 7);
    EXPECT_EQ(labelText(id::DifferencesSummary).toStdString(), compare::mapSummaryText(*panel()->map()));

    // The fifth region, clicked: what the fifth compare step shows, and the strip marks it.
    compare::CompareSession steps;
    steps.setImage(0, window->session().sharedImage(0));
    steps.setImage(1, window->session().sharedImage(1));
    std::vector<compare::DifferenceView> views;
    for (int k = 0; k < 7; ++k)
        views.push_back(*steps.compareStep(compare::Direction::Forward).view);
    clickRow(4);
    EXPECT_EQ(firstListing(), rowsOf(views[4].first));
    EXPECT_EQ(labelText(id::SecondSectionLabel).toStdString(), views[4].label2);
    ASSERT_TRUE(strip()->isVisible());
    EXPECT_EQ(window->session().state().cursor, [&] {
        compare::CompareSession again;
        again.setImage(0, window->session().sharedImage(0));
        again.setImage(1, window->session().sharedImage(1));
        for (int k = 0; k < 5; ++k)
            again.compareStep(compare::Direction::Forward);
        return again.state().cursor;
    }());

    // Ctrl+D goes on to the sixth, Ctrl+G back to the fifth; the list follows the steps.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(firstListing(), rowsOf(views[5].first));
    EXPECT_EQ(list()->currentIndex().row(), 5);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(firstListing(), rowsOf(views[4].first));

    // Enter on a row, and a click on the strip near a region, go there too.
    list()->setFocus();
    list()->setCurrentIndex(list()->model()->index(1, 0));
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(firstListing(), rowsOf(views[1].first));
    // The list keeps the keys: Down and Enter go to the next region.
    EXPECT_TRUE(list()->hasFocus());
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(firstListing(), rowsOf(views[2].first));
    const int y = strip()->yOf(panel()->map()->regions[6].offset1);
    QTest::mouseClick(strip(), Qt::LeftButton, {}, QPoint(strip()->width() / 2, y));
    EXPECT_EQ(firstListing(), rowsOf(views[6].first));

    // Sorted by offset, last first, and filtered by section: the rows follow.
    list()->sortByColumn(compare::DifferencesModel::Offset1, Qt::DescendingOrder);
    EXPECT_EQ(list()->model()->index(0, 0).data().toString(), QStringLiteral("7"));
    const auto selected = list()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1); // the region on view, wherever the new order puts it
    EXPECT_EQ(selected[0].row(), 0);
    auto* sections = window->registry().widgetAs<QComboBox>(id::DifferencesSectionFilter);
    sections->setCurrentIndex(sections->findText(QStringLiteral(".data")));
    ASSERT_EQ(list()->model()->rowCount(), 1);
    clickRow(0);
    EXPECT_EQ(firstListing(), rowsOf(views[6].first));
}

TEST_F(DifferencesPanelTest, SaysWhyThereIsNoMapAndFollowsNewFiles)
{
    start();
    openPanel(false);
    EXPECT_EQ(labelText(id::DifferencesSummary), QStringLiteral("Open two files to see where they differ."));
    // Images that are not compatible: no map until a range is in force.
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", codeFile(false, 0x1000, {})), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", codeFile(false, 0x1000, {}, 0x10000000)), false);
    EXPECT_TRUE(labelText(id::DifferencesSummary).contains(QStringLiteral("not compatible")));
    EXPECT_EQ(list()->model()->rowCount(), 0);

    QSignalSpy filled(panel(), &compare::DifferencesPanel::filled);
    window->openFileInSlot(pe::Slot::Second, writeFile("c.exe", codeFile(false, 0x1000, sixPatches())), false);
    ASSERT_TRUE(filled.count() > 0 || filled.wait(10000));
    EXPECT_EQ(list()->model()->rowCount(), 6);
    // Build noise only: none here.
    window->registry().widgetAs<QComboBox>(id::DifferencesNoiseFilter)->setCurrentIndex(2);
    EXPECT_EQ(list()->model()->rowCount(), 0);

    // Every column's title is whole beside the sort arrow, sorted by it or not.
    QHeaderView* header = list()->horizontalHeader();
    list()->sortByColumn(compare::DifferencesModel::Length, Qt::DescendingOrder);
    for (int column = 0; column < list()->model()->columnCount() - 1; ++column) // the last one stretches
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
            << list()->model()->headerData(column, Qt::Horizontal).toString().toStdString();

    // Ctrl+M again puts the panel away, and its own close button does too; either way the
    // window gives back the width it took.
    window->activateWindow();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_M));
    EXPECT_FALSE(window->differencesDock()->isVisible());
    EXPECT_FALSE(window->registry().action(id::ViewDifferences)->isChecked());
    const int width = window->width();
    for (int k = 0; k < 2; ++k) {
        // A floating panel that was closed leaves no window active here: the user clicks on it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_M));
        ASSERT_TRUE(window->differencesDock()->isVisible());
        window->differencesDock()->close();
        EXPECT_FALSE(window->registry().action(id::ViewDifferences)->isChecked());
        EXPECT_EQ(window->width(), width);
    }
}

// Bytes the second file has past the first's end are the last region: listed with where they
// would be in each file, and chosen, they are said in a message; the steps go on as before.
TEST_F(DifferencesPanelTest, TheLongerFilesOwnBytesAreTheLastRegion)
{
    start();
    const Bytes a = codeFile(false, 0x1000, {});
    Bytes b = codeFile(false, 0x1000, sixPatches());
    for (std::uint8_t k = 0; k < 19; ++k)
        b.push_back(std::uint8_t(0xA0 + k));
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", a), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", b), false);
    openPanel();
    ASSERT_EQ(list()->model()->rowCount(), 7);
    const auto cell = [&](int row, int column) { return list()->model()->index(row, column).data().toString(); };
    const QString end = QStringLiteral("%1").arg(a.size(), 8, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(cell(6, compare::DifferencesModel::Number), "7");
    EXPECT_EQ(cell(6, compare::DifferencesModel::Offset1), end) << "where the first file ends";
    EXPECT_EQ(cell(6, compare::DifferencesModel::Offset2), end);
    EXPECT_EQ(cell(6, compare::DifferencesModel::Length), "19");
    EXPECT_EQ(cell(6, compare::DifferencesModel::Section), "") << "in no section of either file";
    EXPECT_EQ(cell(6, compare::DifferencesModel::Meaning), "past the end of the file | overlay");
    // Sorted by the second file's offsets, it stays last.
    list()->sortByColumn(compare::DifferencesModel::Offset2, Qt::AscendingOrder);
    EXPECT_EQ(cell(6, compare::DifferencesModel::Number), "7");
    list()->sortByColumn(compare::DifferencesModel::Number, Qt::AscendingOrder);

    // The fifth region, then the last, by click and by Enter: a message each time, and the view
    // of the fifth stands.
    clickRow(4);
    const QStringList fifth = firstListing();
    const compare::DiffCursor cursor = window->session().state().cursor;
    ui.messages.clear();
    clickRow(6);
    list()->setFocus();
    list()->setCurrentIndex(list()->model()->index(6, 0));
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(ui.messages.size(), 2u);
    const QString tail = QStringLiteral("bytes %1 to %2")
                             .arg(end, QStringLiteral("%1").arg(a.size() + 18, 8, 16, QLatin1Char('0')).toUpper());
    for (const UserMessage& m : ui.messages) {
        EXPECT_EQ(m.title, "Comparing...");
        EXPECT_EQ(m.icon, MessageIcon::Information);
        EXPECT_TRUE(QString::fromStdString(m.text).contains(QStringLiteral("19 bytes longer")) &&
                    QString::fromStdString(m.text).contains(tail))
            << m.text;
    }
    EXPECT_EQ(firstListing(), fifth);
    EXPECT_EQ(window->session().state().cursor, cursor);

    // Ctrl+D goes on to the sixth; the pass then ends saying what the second file has more.
    compare::CompareSession steps;
    steps.setImage(0, window->session().sharedImage(0));
    steps.setImage(1, window->session().sharedImage(1));
    std::vector<compare::DifferenceView> views;
    for (int k = 0; k < 6; ++k)
        views.push_back(*steps.compareStep(compare::Direction::Forward).view);
    window->activateWindow();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(firstListing(), rowsOf(views[5].first));
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Difference is not found");
    EXPECT_TRUE(ui.notes[0].contains(tail)) << ui.notes[0].toStdString();
}

// The panel never squeezes the main area: every control of the main layout keeps its place and
// size when it opens, docked beside it where the screen has room (the window growing within the
// screen) or floating over the window where it has not, and a docked panel keeps the window
// from being made narrower than both. CTest runs this on an 800-, a 1366- and a 1920-pixel-wide
// screen (the offscreen platform's screen is set by its configuration file).
TEST_F(DifferencesPanelTest, NeverSqueezesTheMainArea)
{
    start();
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", codeFile(false, 0x1000, {})), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", codeFile(true, 0x1000, sixPatches())), false);
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.topLeft());
    QCoreApplication::processEvents();
    std::vector<int> ids{id::FirstPathField,    id::SecondPathField, id::FirstSectionLabel, id::SecondSectionLabel,
                         id::ArchitectureLabel, id::FirstInfoFrame,  id::SecondInfoFrame,   id::MainPanel,
                         id::FirstListing,      id::SecondListing,   id::FirstDumpHeader,   id::SecondDumpHeader,
                         id::FirstHexPane,      id::SecondHexPane,   id::FirstHeaderList,   id::SecondExportList};
    for (int slot = 0; slot < 2; ++slot)
        for (int v = 0; v < int(pe::kInfoValueCount); ++v)
            ids.insert(ids.end(), {infoCaptionId(v, slot), infoValueId(v, slot)});
    const auto places = [&] {
        std::map<int, QRect> out;
        for (int control : ids) {
            const QWidget* w = widget(control);
            out[control] = QRect(w->mapTo(window->client(), QPoint()), w->size());
        }
        return out;
    };
    const auto before = places();
    const int clientWidth = window->client()->width();
    ASSERT_EQ(clientWidth, 1094);

    openPanel(false);
    QCoreApplication::processEvents();
    QDockWidget* dock = window->differencesDock();
    const int separator = window->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, window.get());
    const bool room = screen.width() >= 1094 + separator + dock->minimumSizeHint().width();
    EXPECT_EQ(dock->isFloating(), !room) << "screen " << screen.width();
    EXPECT_EQ(window->client()->width(), clientWidth);
    const auto after = places();
    for (int control : ids)
        EXPECT_EQ(after.at(control), before.at(control)) << "control " << control << ", screen " << screen.width();
    if (room) {
        EXPECT_GE(dock->geometry().left(), window->client()->geometry().right()) << "beside, not over";
        EXPECT_TRUE(screen.contains(window->frameGeometry())) << "grown within the screen";
        // Made as narrow as it goes, the window still keeps the main area whole.
        window->resize(1, window->height());
        QCoreApplication::processEvents();
        EXPECT_GE(window->client()->width(), 1094);
        EXPECT_GE(dock->width(), dock->minimumSizeHint().width());
    } else {
        EXPECT_TRUE(screen.contains(dock->frameGeometry()));
    }

    // Floated and docked again by hand: it still takes no room from the main area, and where
    // the screen has none beside it, it floats again.
    dock->setFloating(true);
    QCoreApplication::processEvents();
    dock->setFloating(false);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(dock->isFloating(), !room);
    EXPECT_GE(window->client()->width(), 1094);
    EXPECT_EQ(dock->isFloating() ? screen.contains(dock->frameGeometry()) : screen.contains(window->frameGeometry()),
              true);

    // Put away, the panel gives back what the window took.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_M));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isVisible());
    if (room)
        window->resize(1, window->height());
    EXPECT_EQ(window->client()->width(), 1094);
    EXPECT_EQ(window->minimumWidth(), 1094);
}
