/*
 * Drives the main window's commands as a user would and checks what the window did: its paths,
 * focus, enabled actions, the files it wrote and the boxes it raised. The tests lean on ui, which
 * hands out queued answers to file dialogs, choices and progress dialogs and records the dialogs,
 * messages, notes and labels that came up; with no answer queued, a file dialog counts as
 * cancelled. A test calls start() first, then opens files, then issues commands. Reports named
 * without a folder land in the current folder, so the tests that save one switch that folder and
 * put it back at the end.
 */
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "core/compare/CompareSession.h"
#include "gui/shared/ReportList.h"
#include "gui/shell/AboutBox.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using testing::GuiTest;

// Each command of the window reached the three ways a user reaches it: its menu item, its
// shortcut and its tool bar button.
class Commands : public GuiTest {
protected:
    enum class Way { MenuItem, Shortcut, ToolButton };
    // One command as its three handles. The ids go to the menu and tool bar helpers, and the key
    // sequence is typed as it stands.
    struct Command {
        int item;
        QKeySequence keys;
        int button; // -1: none
    };
    // Hands the command to the helper for the chosen way. The button id is passed on unchecked, so
    // a command whose button is -1 must not be looped over kWays, which includes ToolButton.
    void issue(const Command& c, Way way)
    {
        switch (way) {
        case Way::MenuItem:
            chooseMenuItem(c.item);
            break;
        case Way::Shortcut:
            pressKeys(c.keys);
            break;
        case Way::ToolButton:
            clickToolButton(c.button);
            break;
        }
    }
    static constexpr Way kWays[] = {Way::MenuItem, Way::Shortcut, Way::ToolButton};

    // Two files of one build whose code differs in one byte.
    void openDifferingPair()
    {
        // Builds the same 0x200 bytes of code on each call, with the byte at 0x40 replaced. Called
        // with 0x90 and 0xCC it yields two files that agree in everything but that byte, so a pass
        // finds exactly one difference.
        auto build = [](std::uint8_t patch) {
            fixtures::PeBuilder b(false);
            fixtures::Bytes code = fixtures::codeBytes(0x200);
            code[0x40] = patch;
            b.addSection({.name = ".text", .data = code, .characteristics = 0x60000020});
            return b.build();
        };
        window->openFileInSlot(pe::Slot::First, writeFile("a.exe", build(0x90)), false);
        window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", build(0xCC)), false);
    }
};

// Runs both open commands through each way in turn: a choice of several files, a cancelled dialog,
// then a choice of one.
TEST_F(Commands, OpenCommandsAskForAFileAndOpenTheFirstChosen)
{
    start();
    const Command openFirst{id::OpenFirst, QKeySequence(Qt::CTRL | Qt::Key_Z), id::ToolOpenFirst};
    const Command openSecond{id::OpenSecond, QKeySequence(Qt::CTRL | Qt::Key_X), id::ToolOpenSecond};
    const QString a = pe32File("a.exe"), b = pe64File("b.dll"), c = pe32File("c.exe");
    for (Way way : kWays) {
        SCOPED_TRACE(int(way));
        // Starts the dialog record afresh for this way, so that index 0 is the first file's dialog
        // and index 1 the second's in each round.
        ui.openDialogs.clear();
        ui.openAnswers.push_back({b, a, c}); // several selected: the first one counts
        issue(openFirst, way);
        ASSERT_EQ(ui.openDialogs.size(), 1u);
        EXPECT_EQ(ui.openDialogs[0].title, "Open first file");
        EXPECT_EQ(ui.openDialogs[0].filter,
                  "PE Files (*.exe,*.dll,*.sys,*.drv,*.scr)|*.exe;*.dll;*.sys;*.drv;*.scr|All Files (*.*)|*.*");
        EXPECT_EQ(window->state().paths[0], b);
        EXPECT_EQ(action(id::LastFirstFile)->text(), "1. " + b);

        // Cancelled: nothing changes.
        const QString secondBefore = window->state().paths[1];
        // Differs between rounds: the second slot is empty in the first round and holds c.exe in
        // the later ones, so the check after the cancelled dialog compares with this value rather
        // than with a fixed one.
        const bool loadedBefore = window->slotLoaded(pe::Slot::Second);
        issue(openSecond, way);
        ASSERT_EQ(ui.openDialogs.size(), 2u);
        EXPECT_EQ(ui.openDialogs[1].title, "Open second file");
        EXPECT_EQ(window->state().paths[1], secondBefore);
        EXPECT_EQ(window->slotLoaded(pe::Slot::Second), loadedBefore);

        ui.openAnswers.push_back({a});
        issue(openSecond, way);
        EXPECT_TRUE(window->slotLoaded(pe::Slot::Second));
        EXPECT_EQ(action(id::LastSecondFile)->text(), "2. " + a);
        EXPECT_EQ(action(id::LastFirstFile)->text(), "1. " + b) << "the other item is untouched";
        // Puts a different file in the second slot, so that in the next round choosing a has to
        // change the slot again instead of finding it already there.
        window->openFileInSlot(pe::Slot::Second, c, false);
    }
    // The record is not cleared in the loop, so this covers all three rounds, including the
    // moments when a 32-bit and a 64-bit image are open side by side: opening such a pair raises
    // no box.
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Commands, CompareCommandsAreNotDeliveredWhileDisabled)
{
    start();
    // The spies watch three separate actions. Ctrl+D fires CompareFiles and the tool bar button
    // fires its own action, so one press and one click later each of the two counts 1, not 2.
    QSignalSpy compare(action(id::CompareFiles), &QAction::triggered);
    QSignalSpy next(action(id::ToolNextDifferent), &QAction::triggered);
    QSignalSpy back(action(id::CompareBack), &QAction::triggered);
    // Without any file open there is nothing to compare or go back to, and neither the keys nor
    // the button may get through to an action.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_G));
    clickToolButton(id::ToolNextDifferent);
    EXPECT_EQ(compare.count(), 0);
    EXPECT_EQ(next.count(), 0);
    EXPECT_EQ(back.count(), 0);

    window->openFileInSlot(pe::Slot::First, pe32File("a.exe"), false);
    window->openFileInSlot(pe::Slot::Second, pe32File("b.exe"), false);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    clickToolButton(id::ToolNextDifferent);
    EXPECT_EQ(compare.count(), 1);
    EXPECT_EQ(next.count(), 1);
    // Ctrl+G is not pressed in this half; the zero says that stepping forward by key and by button
    // does not fire the action for going back.
    EXPECT_EQ(back.count(), 0);
}

TEST_F(Commands, SaveDifferencesWritesTheReportInTheCurrentFolder)
{
    // The report's name has no folder, so it goes to the current folder. That folder belongs to
    // the whole process, hence it is remembered here and set back at the end for the tests that
    // follow.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(files.path())));
    start();
    openDifferingPair();
    const Command save{id::SaveDifferences, QKeySequence(Qt::CTRL | Qt::Key_S), id::ToolSaveDifferences};
    for (Way way : kWays) {
        SCOPED_TRACE(int(way));
        // Removes the report of the round before, so that finding the file afterwards proves this
        // way of issuing the command wrote it.
        QFile::remove("Twinscope.txt");
        ui.messages.clear();
        issue(save, way);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].title, "Comparing...");
        EXPECT_EQ(ui.messages[0].text, "Differences are successfully saved in file 'Twinscope.txt'");
        EXPECT_TRUE(QFile::exists("Twinscope.txt"));
    }
    QDir::setCurrent(previous);
}

// Two builds with more blocks than the report takes: the box says so with the count and the
// limit beneath it, and offers to save them all; taken, the report is written in full.
TEST_F(Commands, AReportPastTheBlockLimitSaysWhyAndOffersAll)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(files.path())));
    start();
    auto build = [](std::uint8_t patch) {
        fixtures::PeBuilder b(false);
        // The patches go in at 0x100, 0x130, 0x160 and so on. For the first file the patch is 0x90
        // like the filler, so it changes nothing; for the second it is 0xCC, which leaves 0x2F
        // equal bytes between one difference and the next and keeps the blocks apart.
        fixtures::Bytes code(0x10000, 0x90); // one-byte rows, so that every patch is a block
        for (std::size_t at = 0x100; at < code.size(); at += 0x30)
            code[at] = patch;
        b.addSection({.name = ".text", .data = code, .characteristics = 0x60000020});
        return b.build();
    };
    window->openFileInSlot(pe::Slot::First, writeFile("a.exe", build(0x90)), false);
    window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", build(0xCC)), false);
    // Counts the patches as the loop above places them, rounding up: 0x10000 - 0x100 is 65280
    // bytes, and in steps of 48 that makes 1360 blocks.
    const std::uint64_t blocks = (0x10000 - 0x100 + 0x2F) / 0x30;
    // The premise of the test. If the limit is ever raised past 1360, the code above has to grow,
    // and so does the 1024 written out in the note below.
    ASSERT_GT(blocks, compare::kReportMaxBlocks);

    // Declines the box's offer to save all blocks, so no report may appear.
    ui.takeChoices = {false};
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_S));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (UserMessage{"Attention", "The Files powerfully differ! No reason to compare",
                                           MessageIcon::Warning}));
    EXPECT_EQ(ui.notes[0], QString("They differ in %1 blocks, more than the report's limit of 1024.").arg(blocks));
    EXPECT_EQ(ui.choices[0], QString("Save all %1 blocks").arg(blocks));
    EXPECT_FALSE(QFile::exists("Twinscope.txt"));
    EXPECT_TRUE(action(id::CompareFiles)->isEnabled()) << "the files are compatible";

    ui.takeChoices = {true};
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_S));
    // The messages were not cleared: one from the declined try, the same warning again, and now
    // the success message, which is why it is looked up at index 2.
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[2].text, "Differences are successfully saved in file 'Twinscope.txt'");
    QFile report("Twinscope.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The file is opened without text translation, so the line ends are read back as the two bytes
    // written. Since the line end is part of the pattern, a row of dashes matches once, at its
    // end, and the matches count the blocks.
    const QByteArray separator = QByteArray(138, '-') + "\r\n";
    EXPECT_EQ(std::uint64_t(report.readAll().count(separator)), blocks) << "every block written";
    QDir::setCurrent(previous);
}

TEST_F(Commands, SavingOnAnotherTabLeavesTheFocusAlone)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(files.path())));
    start();
    openDifferingPair();
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(2);
    // Taken after the tab has changed, because changing tabs may itself move the focus. On this
    // tab, which shows neither listings nor dumps, saving must leave it there; on the dumps' tab
    // below it goes to the second pane.
    QWidget* focus = QApplication::focusWidget();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_S));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), focus);
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(1);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(QApplication::focusWidget(), widget(id::SecondHexPane));
    QDir::setCurrent(previous);
}

TEST_F(Commands, SaveDifferencesAsAsksForATextFileBesideTheFirstFile)
{
    start();
    openDifferingPair();
    const QString folder = QString::fromStdString(files.path());
    // Recorded for comparison, not for restoring: this test never changes the current folder, and
    // the save dialogs must not either.
    const QString previous = QDir::currentPath();

    struct Case {
        QString answer, written;
    };
    // The suffix is added unless the answer already ends in exactly ".txt". The test is case
    // sensitive, so "upper.TXT" becomes "upper.TXT.txt" while "kept.txt" stays as it is.
    const Case cases[] = {{folder + "/report", folder + "/report.txt"},
                          {folder + "/upper.TXT", folder + "/upper.TXT.txt"},
                          {folder + "/kept.txt", folder + "/kept.txt"}};
    for (const Case& c : cases) {
        ui.saveAnswers.push_back(c.answer);
        chooseMenuItem(id::SaveDifferencesAs);
        EXPECT_TRUE(QFile::exists(c.written)) << c.written.toStdString();
    }
    ASSERT_EQ(ui.saveDialogs.size(), 3u);
    EXPECT_EQ(ui.saveDialogs[0].title, "Please choose file to save");
    EXPECT_EQ(ui.saveDialogs[0].folder, folder);
    EXPECT_EQ(ui.saveDialogs[0].filter, "Text (*.txt)|*.txt;");
    EXPECT_EQ(QDir::currentPath(), previous) << "no dialog moves the current folder";

    // Cancelled: nothing is written, nothing is said.
    ui.messages.clear();
    chooseMenuItem(id::SaveDifferencesAs);
    EXPECT_TRUE(ui.messages.empty());
}

// "Save differences as" never writes over one of the files being compared, whatever its
// name; the window says why and the file stays as it was.
TEST_F(Commands, SaveDifferencesAsRefusesTheComparedFiles)
{
    start();
    openDifferingPair();
    const QString renamed = QString::fromStdString(files.path()) + "/build.txt";
    // The window still knows the second file as b.exe, so comparing the chosen path with the
    // stored one would not reveal that they are the same file. The new name ends in .txt so that
    // no suffix is added; otherwise the report would go to another file and there would be nothing
    // to refuse.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(files.path()) + "/b.exe", renamed));
    QFile before(renamed);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();

    ui.saveAnswers.push_back(renamed);
    chooseMenuItem(id::SaveDifferencesAs);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Error");
    EXPECT_EQ(ui.messages[0].text, "Can not write file '" + renamed.toStdString() +
                                       "': it is one of the two files being compared");
    QFile after(renamed);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(Commands, AboutBoxHoldsTheWindowUntilOk)
{
    start();
    chooseMenuItem(id::About);
    AboutBox* box = window->aboutBox();
    ASSERT_NE(box, nullptr);
    // The box's place and size are read below, so it has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(QApplication::activeModalWidget(), box) << "the main window takes no input";
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(box->size(), QSize(300, 173));
    EXPECT_EQ(labelText(id::AboutTitle), "Twinscope v 0.83");
    EXPECT_TRUE(labelText(id::AboutLibrary).startsWith("         Zydis 4."));
    EXPECT_TRUE(labelText(id::AboutLibrary).endsWith("\n Disassembler Library  x86 x86-64"));

    // The banner moves the box like a title bar.
    QWidget* banner = widget(id::AboutBanner);
    const QPoint before = box->pos();
    QTest::mousePress(banner, Qt::LeftButton, {}, QPoint(10, 10));
    // Built by hand so that it carries the held left button along with the position. From the
    // press at (10, 10) to (40, 30) the pointer travels (30, 20), and the box must move by just
    // that much.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), banner->mapToGlobal(QPointF(40, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(banner, &move);
    QTest::mouseRelease(banner, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(box->pos(), before + QPoint(30, 20));

    // The link is what a click at its place reaches.
    QWidget* link = widget(id::AboutLink);
    // childAt returns the topmost child at a point, so this fails if another widget covers the
    // link and would take the click in its stead.
    EXPECT_EQ(box->childAt(link->geometry().center()), link);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(ui.webAddresses, QStringList{"https://zydis.re"});

    // Escape dismisses an ordinary QDialog, so staying open is something this box has to see to.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(box->isVisible()) << "only OK closes it";
    // A QPointer turns null once its object is destroyed, which makes the deletion visible without
    // touching a dead pointer.
    QPointer<AboutBox> watch(box);
    QTest::mouseClick(widget(id::AboutOk), Qt::LeftButton);
    // Deletion asked for with deleteLater waits for its event; this delivers it at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Commands, ExitClosesTheWindow)
{
    start();
    chooseMenuItem(id::Exit);
    EXPECT_FALSE(window->isVisible());
}

// Cancel on the progress dialog of a search, a report and a load: the window stands as it
// stood, and says nothing.
TEST_F(Commands, CancelledSearchReportAndLoadLeaveTheWindowAsItWas)
{
    start();
    openDifferingPair();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    auto* listing = window->registry().widgetAs<ReportList>(id::SecondListing)->model();
    ASSERT_GT(listing->rowCount(), 0);
    const QString shownRow = listing->index(0, 0).data().toString();
    // A copy, so that the cancelled search cannot change it along with the session. Cursor and
    // history are compared below.
    const compare::CompareState before = window->session().state();
    // Compared by address: a load that replaced the image would show even if the new one had equal
    // content.
    const pe::PeImage* firstImage = window->session().image(0);
    const QString firstPath = window->registry().widgetAs<QLineEdit>(id::FirstPathField)->text();
    ui.messages.clear();

    // Applies to one piece of work. It is set anew before the search, the report and the load, and
    // the last search runs through without it being reset.
    ui.cancelNextWork = true;
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(ui.workLabels.back(), "Searching for the next difference...");
    EXPECT_EQ(window->session().state().cursor, before.cursor);
    EXPECT_EQ(window->session().state().history, before.history);
    EXPECT_EQ(listing->index(0, 0).data().toString(), shownRow);

    const QString report = QString::fromStdString(files.path()) + "/report.txt";
    ui.saveAnswers.push_back(report);
    ui.cancelNextWork = true;
    chooseMenuItem(id::SaveDifferencesAs);
    EXPECT_EQ(ui.workLabels.back(), "Writing the differences report...");
    EXPECT_FALSE(QFile::exists(report));
    // The two are the compared files. Hidden files are listed too, so that a leftover with a dot
    // name would be counted.
    EXPECT_EQ(QDir(QString::fromStdString(files.path())).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file either";

    ui.cancelNextWork = true;
    window->openFileInSlot(pe::Slot::First, pe32File("other.exe"), false);
    EXPECT_EQ(ui.workLabels.back(), "Opening other.exe...");
    EXPECT_EQ(window->session().image(0), firstImage);
    EXPECT_EQ(window->registry().widgetAs<QLineEdit>(id::FirstPathField)->text(), firstPath);
    EXPECT_EQ(listing->index(0, 0).data().toString(), shownRow);
    EXPECT_TRUE(window->session().comparisonActive());
    EXPECT_TRUE(ui.messages.empty());

    // Not cancelled, the same search goes on: past the one difference, to the end.
    reactivate();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Difference is not found");
}

} // namespace
} // namespace twinscope::app
