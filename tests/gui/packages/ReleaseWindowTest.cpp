// The window of two releases compared file by file: opened from the File menu or with two
// folders, its list of pairs with their verdicts, filtered and sorted, and a double click that
// opens a pair in the main window while the list stays open.
#include <filesystem>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "core/packages/ReleaseCompare.h"
#include "gui/packages/ReleasePairsModel.h"
#include "gui/packages/ReleaseWindow.h"
#include "gui/shared/ReportList.h"
#include "support/CodePair.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using testing::GuiTest;
using fixtures::Bytes;

class Releases : public GuiTest {
protected:
    // Two folders: a.exe whose code changed, the same notes, b.dll only in the first, c.dll only
    // in the second, a folder of its own in both.
    void makeReleases()
    {
        for (const char* side : {"first", "second"})
            std::filesystem::create_directories(files.path() + "/" + side + "/bin");
        files.write("first/bin/a.exe", fixtures::codeFile(false, 0x400, {}));
        files.write("second/bin/a.exe", fixtures::codeFile(false, 0x400, {{0x281, {0xB8, 0x01, 0x00, 0x00, 0x00, 0x90}}}));
        const std::string notes = "release notes\n";
        files.write("first/notes.txt", Bytes(notes.begin(), notes.end()));
        files.write("second/notes.txt", Bytes(notes.begin(), notes.end()));
        files.write("first/b.dll", fixtures::codeFile(false, 0x200, {}));
        files.write("second/c.dll", fixtures::codeFile(false, 0x200, {}));
    }
    QString release(const char* side) const { return QString::fromStdString(files.path() + "/" + side); }
    QAbstractItemModel* rows() const { return window->registry().widgetAs<QTableView>(id::ReleaseList)->model(); }
    QString cell(int row, int column) const { return rows()->index(row, column).data().toString(); }
};

TEST_F(Releases, ListsEachPairWithItsVerdictAndOpensOneInTheMainWindow)
{
    start();
    makeReleases();
    ASSERT_TRUE(action(id::CompareReleases)->isEnabled());
    chooseMenuItem(id::CompareReleases);
    ASSERT_NE(window->releaseWindow(), nullptr);
    // Nothing chosen yet: Compare says what it needs.
    qobject_cast<QPushButton*>(widget(id::ReleaseCompareButton))->click();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Choose two releases: each a folder or an archive.");

    // The fields are filled by the folder choosers.
    ui.folderAnswers = {release("first"), release("second")};
    qobject_cast<QPushButton*>(widget(id::FirstReleaseFolder))->click();
    qobject_cast<QPushButton*>(widget(id::SecondReleaseFolder))->click();
    EXPECT_EQ(window->registry().widgetAs<QLineEdit>(id::SecondReleaseField)->text(), release("second"));
    qobject_cast<QPushButton*>(widget(id::ReleaseCompareButton))->click();

    // Most important first: the changed PE file with its counts, then the lone files.
    ASSERT_EQ(rows()->rowCount(), 4);
    EXPECT_EQ(cell(0, 0), "changed");
    EXPECT_EQ(cell(0, 1), "bin/a.exe");
    EXPECT_EQ(cell(0, 2), "1"); // functions changed
    EXPECT_EQ(cell(1, 0), "only in first");
    EXPECT_EQ(cell(1, 1), "b.dll");
    EXPECT_EQ(cell(2, 0), "only in second");
    EXPECT_EQ(cell(3, 0), "identical");
    EXPECT_EQ(labelText(id::ReleaseSummary), "4 files: 1 changed, 1 only in first, 1 only in second, 1 identical");

    // Filtered by verdict and by path; sorted by a column.
    auto* verdicts = window->registry().widgetAs<QComboBox>(id::ReleaseVerdictFilter);
    verdicts->setCurrentIndex(verdicts->findText("identical"));
    ASSERT_EQ(rows()->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), "notes.txt");
    verdicts->setCurrentIndex(verdicts->findText("All but the same"));
    EXPECT_EQ(rows()->rowCount(), 3);
    window->registry().widgetAs<QLineEdit>(id::ReleaseFilter)->setText("DLL");
    EXPECT_EQ(rows()->rowCount(), 2) << "the path filter ignores case";
    window->registry().widgetAs<QLineEdit>(id::ReleaseFilter)->clear();
    verdicts->setCurrentIndex(0);
    auto* list = window->registry().widgetAs<QTableView>(id::ReleaseList);
    list->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(cell(0, 1), "notes.txt");
    list->sortByColumn(0, Qt::AscendingOrder);

    // A row of one file has no pair to open; the changed pair opens in the main window.
    emit list->doubleClicked(rows()->index(1, 0));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].text, "This file is not in both releases, or cannot be read: there is no pair to open.");
    emit list->doubleClicked(rows()->index(0, 0));
    EXPECT_EQ(window->state().path(pe::Slot::First), release("first") + "/bin/a.exe");
    EXPECT_EQ(window->state().path(pe::Slot::Second), release("second") + "/bin/a.exe");
    EXPECT_TRUE(window->slotLoaded(pe::Slot::First) && window->slotLoaded(pe::Slot::Second));
    EXPECT_TRUE(window->releaseWindow()->isVisible()) << "the list stays open";
    EXPECT_TRUE(settings->readSetting(kFile0Setting).isEmpty()) << "a pair of a release is no last file";
}

TEST_F(Releases, TwoFoldersOnTheCommandLineOrDroppedAreCompared)
{
    start();
    makeReleases();
    window->openFromCommandLine({release("first"), release("second")});
    ASSERT_NE(window->releaseWindow(), nullptr);
    EXPECT_EQ(rows()->rowCount(), 4);
    EXPECT_FALSE(window->slotLoaded(pe::Slot::First)) << "no file is opened until a pair is chosen";
    window->releaseWindow()->close();
    QCoreApplication::processEvents();

    // Dropped on a listing together: the same, where two files dropped are refused.
    auto* list = window->registry().widgetAs<ReportList>(id::FirstListing);
    emit list->filesDropped(release("first") + "\n" + release("second"));
    ASSERT_NE(window->releaseWindow(), nullptr);
    EXPECT_EQ(rows()->rowCount(), 4);
    EXPECT_TRUE(ui.messages.empty());
    emit list->filesDropped(release("first") + "/bin/a.exe\n" + release("second") + "/bin/a.exe");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Drag & Drop. Only one file!");
}

} // namespace
} // namespace twinscope::app
