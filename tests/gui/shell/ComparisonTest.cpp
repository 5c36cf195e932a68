/*
 * Drives the real main window through comparisons of two small PE files built in memory and checks
 * what the window shows. A test starts the window, opens a pair through the fixture, steps with
 * the menu, keys or tool buttons, and then reads back the lists, dump panes, labels and recorded
 * message boxes. Where the exact rows matter, a second session without any window compares the
 * same images and supplies the expected result. Several tests depend on the same geometry: code
 * begins at file offset 0x200 and RVA 0x1000, and the usual difference sits at 0x281. The panes
 * are shared by both parts of a test that opens several pairs, so leftovers of an earlier pair are
 * part of what is checked.
 */
#include <filesystem>
#include <fstream>
#include <optional>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <QWheelEvent>

#include "core/compare/CompareSession.h"
#include "core/hexdump/DumpText.h"
#include "gui/compare/ListingModel.h"
#include "gui/compare/SectionsWindow.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/ListingDelegate.h"
#include "support/CodePair.h"
#include "support/GuiFixture.h"
#include "support/PdbBuilder.h"

namespace twinscope::app {
namespace {

using fixtures::Bytes;
using fixtures::codeFile;
using fixtures::Patch;
using fixtures::PeBuilder;

// 5 + 1 bytes against 2 + 1 + 1 + 1 + 1: the second side catches up in rows opposite blank
// rows of the first.
const Patch kMov5 = {0x281, {0xB8, 0x01, 0x00, 0x00, 0x00, 0x90}};
// Same offset and same six bytes of length as the patch above, so the code after 0x286 lines up
// again. The sixth byte is 0x90 in both, which leaves five differing bytes, 0x281 to 0x285.
const Patch kXorNops = {0x281, {0x31, 0xC0, 0x90, 0x90, 0x90, 0x90}};
// 0x200 bytes before .text plus 0x400 of code gives 0x600. It holds only for files built with
// 0x400 bytes of code.
constexpr std::size_t kDataOffset = 0x600; // raw data of .data after 0x400 bytes of code

// Keeps two views of the same pair: the window under test and a core session that never touches a
// widget. The helpers fetch widgets by id at the moment of the call, so they stay usable after the
// window has been restarted.
class Comparison : public testing::GuiTest {
protected:
    // The names are fixed, so a second call overwrites the files of the first and opens the same
    // paths again. The symbols test relies on that to meet the same file after a restart.
    void openPair(const Bytes& a, const Bytes& b)
    {
        window->openFileInSlot(pe::Slot::First, writeFile("a.exe", a), false);
        window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", b), false);
        // The same comparison, run by the core alone, says what the window must show.
        expected.setImage(0, std::make_shared<const pe::PeImage>(fixtures::mustParse(a)));
        // Slots 0 and 1 of the core session stand for the window's first and second file; the two
        // images must not be swapped, or the expected rows would come out on the wrong sides.
        expected.setImage(1, std::make_shared<const pe::PeImage>(fixtures::mustParse(b)));
    }
    ReportList* list(int listId) const { return window->registry().widgetAs<ReportList>(listId); }
    // The cast gives null if the list carries another model, so a wrong id shows up as a null
    // pointer at the first use.
    ListingModel* rows(int listId) const
    {
        return qobject_cast<ListingModel*>(list(listId)->model());
    }
    // The cast is not checked at run time: the id has to be that of one of the two hex panes.
    hexdump::HexDumpPane* pane(int id) const
    {
        return static_cast<hexdump::HexDumpPane*>(widget(id));
    }
    // Tab 0 holds the listings, 1 the hex dumps and 2 the PE headers.
    int tab() const { return window->registry().widgetAs<QTabWidget>(id::MainPanel)->currentIndex(); }
    // A meaning label's text without its link.
    QString meaningText(int labelId) const
    {
        // The label holds markup for its link; parsing it as HTML and taking the plain text leaves
        // just the words the user reads.
        return QTextDocumentFragment::fromHtml(labelText(labelId)).toPlainText();
    }
    // Compares a list with the core's rows cell by cell, including the highlight. An ASSERT in
    // here ends only this helper, not the test that called it.
    void expectListing(int listId, const std::vector<compare::ListingRow>& core) const
    {
        ListingModel* m = rows(listId);
        // Checked first because the loop uses the model's row numbers as indexes into the core's
        // rows.
        ASSERT_EQ(m->rowCount(), int(core.size())) << listId;
        const QColor highlight(0x90, 0xEE, 0x90);
        for (int r = 0; r < m->rowCount(); ++r) {
            const auto& row = core[std::size_t(r)];
            EXPECT_EQ(m->cell(r, 0).toStdString(), row.vaAddress) << listId << " row " << r;
            EXPECT_EQ(m->cell(r, 1).toStdString(), row.bytes) << listId << " row " << r;
            EXPECT_EQ(m->cell(r, 2).toStdString(), row.text) << listId << " row " << r;
            const QVariant back = m->index(r, 2).data(Qt::BackgroundRole);
            // Compared in both directions: a highlighted row must have this very green, and a row
            // that is not highlighted must not have it, though it may have some other background
            // or none.
            EXPECT_EQ(back.isValid() && back.value<QColor>() == highlight, row.highlight)
                << listId << " row " << r;
        }
    }
    // Has a pane styled to its end, as painting it all would.
    static void styleAll(hexdump::HexDumpPane* pane)
    {
        // Scintilla styles text lazily, as far as it has been needed for painting. Reading the
        // style of a cell further down without this call could give a style not yet worked out.
        // The end of -1 stands for the end of the text.
        pane->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    }

    // A session apart from the window's: a step taken in the window does not move this one, so a
    // test that wants its result has to step it too.
    compare::CompareSession expected;
};

// The core's own step is the yardstick here: rows, scroll position and dump range are taken from
// its result, so the test checks how the window presents a result and not the alignment itself.
TEST_F(Comparison, CtrlDShowsTheAlignedListingsOfACodeDifference)
{
    start();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    const auto core = expected.compareStep(compare::Direction::Forward);
    ASSERT_TRUE(core.view && core.view->found);

    expectListing(id::FirstListing, core.view->first.rows);
    expectListing(id::SecondListing, core.view->second.rows);
    // Catch-up rows of the second file stand opposite blank rows of the first.
    int blanks = 0;
    for (int r = 0; r < rows(id::FirstListing)->rowCount(); ++r)
        if (rows(id::FirstListing)->cell(r, 0).isEmpty()) {
            // A blank address marks a filler row. Its opposite row must hold a real instruction
            // and be highlighted, since it belongs to the difference.
            ++blanks;
            EXPECT_FALSE(rows(id::SecondListing)->cell(r, 0).isEmpty());
            EXPECT_TRUE(rows(id::SecondListing)->highlighted(r));
        }
    // Without this the loop would pass on listings with no filler row at all. The first file has
    // two instructions in the patch and the second has five, so filler is needed.
    EXPECT_GT(blanks, 0);

    // 24 leading equal rows, 61 balanced ones: one line and (24 - 61 + 56) / 2 = 9 more.
    ASSERT_EQ(core.view->scrollLines, 10);
    // The scroll bars count in rows, so the core's line count can be compared with their value
    // directly.
    for (int list : {id::FirstListing, id::SecondListing})
        EXPECT_EQ(window->registry().widgetAs<ReportList>(list)->verticalScrollBar()->value(), 10) << list;
    // A difference in code brings the listings forward and puts the focus in the second one; a
    // difference in data, tested below, does the same with the dumps.
    EXPECT_EQ(tab(), 0);
    EXPECT_EQ(rows(id::FirstListing)->headerData(0, Qt::Horizontal, Qt::DisplayRole), "  [VA]");
    EXPECT_EQ(rows(id::SecondListing)->headerData(0, Qt::Horizontal, Qt::DisplayRole), "  [VA]");
    EXPECT_EQ(labelText(id::FirstSectionLabel), ".text");
    EXPECT_EQ(labelText(id::SecondSectionLabel), ".text");
    EXPECT_TRUE(window->session().comparisonActive());
    EXPECT_EQ(QApplication::focusWidget(), widget(id::SecondListing));
    EXPECT_TRUE(ui.messages.empty());
    // The dumps hold the same bytes the core lays out.
    const pe::PeImage& a = *window->session().image(0);
    // Rendered afresh from the window's own image, over the range the core session chose for the
    // first file.
    EXPECT_EQ(pane(id::FirstHexPane)->dumpText(),
              hexdump::renderDump(a.bytes(), core.view->first.dumpStart, core.view->first.dumpEnd));
}

// Walks both dumps cell by cell and works out from their text which cells should be marked, then
// compares that with the styles in the editors.
TEST_F(Comparison, ADataDifferenceShowsTheHexDumpsWithTheDifferingBytesMarked)
{
    start();
    Bytes a = codeFile(false, 0x400, {});
    // Bytes 0x80-0xFF in the data, where one byte in four differs: the dump holds raw bytes
    // of the upper half, and each mark must still fall on its own cell.
    for (std::size_t i = 0; i < 0x80; ++i)
        a[kDataOffset + 0x40 + i] = std::uint8_t(0x80 + i);
    // Copied after the upper-half bytes are in place, so the two files differ in nothing but the
    // bits flipped next.
    Bytes b = a;
    // Every fourth byte of the 0x80 has its lowest bit flipped, which makes 32 single differing
    // bytes with three equal ones between them. A mark that slipped by a cell would land on an
    // equal byte.
    for (std::size_t i = 0; i < 0x80; i += 4)
        b[kDataOffset + 0x40 + i] ^= 0x01;
    openPair(a, b);
    chooseMenuItem(id::CompareFiles);
    EXPECT_EQ(tab(), 1) << "the difference lies in a data section";
    EXPECT_EQ(QApplication::focusWidget(), widget(id::SecondHexPane));
    EXPECT_EQ(labelText(id::FirstSectionLabel), ".data");

    hexdump::HexDumpPane* left = pane(id::FirstHexPane);
    hexdump::HexDumpPane* right = pane(id::SecondHexPane);
    const std::string& l = left->dumpText();
    const std::string& r = right->dumpText();
    ASSERT_FALSE(l.empty());
    // Both texts are read with the same positions below, so they must be of equal length.
    ASSERT_EQ(l.size(), r.size());
    // One byte per cell: the editor holds exactly the dump's bytes.
    EXPECT_EQ(left->SendScintilla(QsciScintillaBase::SCI_GETLENGTH), long(l.size()));
    styleAll(left);
    styleAll(right);
    int marked = 0;
    // A dump line is 75 characters: 8 offset digits, a space, 16 cells of 3, one separator, 16
    // characters and the line end, or 8 + 1 + 48 + 1 + 16 + 1. The condition takes whole lines
    // only.
    for (std::size_t line = 0; line + 75 <= l.size(); line += 75) {
        for (std::size_t p = line; p < line + 8; ++p) {
            EXPECT_EQ(left->style(p), hexdump::kOffsetStyle) << p;
            EXPECT_EQ(right->style(p), hexdump::kOffsetStyle) << p;
        }
        for (std::size_t i = 0; i < 16; ++i) {
            // Byte 0 has its hex cell at column 9 and its character at column 58; byte 15 has them
            // at 54 and 73.
            const std::size_t hex = line + 9 + 3 * i, character = line + 58 + i;
            // The cells are compared as text, so the expected marks come from what is displayed
            // and not from the comparison that set them.
            const bool differs = l.compare(hex, 3, r, hex, 3) != 0;
            marked += differs;
            for (hexdump::HexDumpPane* p : {left, right}) {
                // The mark covers the whole cell of three positions, the two digits and the space
                // after them.
                for (std::size_t c = hex; c < hex + 3; ++c)
                    EXPECT_EQ(p->style(c) == hexdump::kDiffStyle, differs) << "cell at " << c;
                EXPECT_EQ(p->style(character) == hexdump::kDiffStyle, differs) << "character at " << character;
            }
        }
    }
    // 0x80 / 4 = 32. A smaller count would mean that the dump does not reach over the whole
    // changed stretch from 0x640 to 0x6BF.
    EXPECT_EQ(marked, 0x80 / 4);
}

TEST_F(Comparison, SteppingForwardTwiceAndBackOnceShowsTheFirstDifferenceAgain)
{
    start();
    // Three separate differences at 0x281, 0x3A1 and 0x4C1, so that after two steps forward there
    // is still one ahead.
    const std::vector<Patch> three = {{0x281, {0xCC}}, {0x281 + 0x120, {0xCC}}, {0x281 + 0x240, {0xCC}}};
    openPair(codeFile(false, 0x800, {}), codeFile(false, 0x800, three));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // 24 equal rows lead up to a difference, so row 24 is the first differing one and its address
    // tells which difference is on view.
    const QString first = rows(id::SecondListing)->cell(24, 0);
    // After a single step there is no earlier difference to return to, so the way back stays
    // disabled.
    EXPECT_FALSE(action(id::CompareBack)->isEnabled());
    clickToolButton(id::ToolNextDifferent);
    EXPECT_NE(rows(id::SecondListing)->cell(24, 0), first);
    EXPECT_TRUE(action(id::CompareBack)->isEnabled());
    EXPECT_TRUE(action(id::ToolPreviousDifferent)->isEnabled());
    // Ctrl+G steps back. The test goes forward by key and by tool button, and the menu action and
    // its tool button must be enabled and disabled together.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(rows(id::SecondListing)->cell(24, 0), first);
    EXPECT_FALSE(action(id::CompareBack)->isEnabled());
    EXPECT_FALSE(action(id::ToolPreviousDifferent)->isEnabled());
}

// The address form has two controls: the View menu, which acts on both lists and on later steps,
// and a click on a list's own header, which acts on that list until the next step.
TEST_F(Comparison, AddressFormsSwitchForBothListsOrForTheClickedOne)
{
    start();
    // The second file has a further difference at 0x4C1, which gives the last step of this test
    // somewhere to go.
    openPair(codeFile(false, 0x800, {kMov5}), codeFile(false, 0x800, {kXorNops, {0x281 + 0x240, {0xCC}}}));
    // Before any step only the check marks move.
    chooseMenuItem(id::ViewFileOffset);
    EXPECT_TRUE(action(id::ViewFileOffset)->isChecked());
    EXPECT_FALSE(action(id::ViewVirtualAddress)->isChecked());
    // With no rows on view the header has no address form to name, so the choice is merely
    // remembered.
    EXPECT_EQ(rows(id::FirstListing)->addressHeader(), "");
    chooseMenuItem(id::ViewVirtualAddress);

    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // The difference at 0x281 has 24 rows covering 72 bytes before it, so row 0 lies at 0x281 -
    // 0x48 = 0x239. That is RVA 0x1039, and with the image base 0x400000 it is 00401039.
    ASSERT_EQ(rows(id::FirstListing)->cell(0, 0), "00401039:");
    chooseMenuItem(id::ViewFileOffset);
    for (int list : {id::FirstListing, id::SecondListing}) {
        EXPECT_EQ(rows(list)->addressHeader(), "[OFFSET]");
        EXPECT_EQ(rows(list)->cell(0, 0), "00000239:");
    }
    // Row 24 is the five-byte instruction of the first file; row 25 is the filler opposite the
    // second file's next instruction. Converting its missing address would show a made-up number.
    EXPECT_EQ(rows(id::FirstListing)->cell(25, 0), "") << "blank rows stay blank";

    // A click on the right list's address header turns that list alone back.
    auto* header = window->registry().widgetAs<ReportList>(id::SecondListing)->header();
    // The click goes to the header's viewport, which is the widget that receives mouse events, ten
    // pixels into the address column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(rows(id::SecondListing)->addressHeader(), "  [VA]");
    EXPECT_EQ(rows(id::SecondListing)->cell(0, 0), "00401039:");
    EXPECT_EQ(rows(id::FirstListing)->cell(0, 0), "00000239:");
    EXPECT_TRUE(action(id::ViewFileOffset)->isChecked()) << "the View marks stay";

    // The next step follows the View menu again.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(rows(id::SecondListing)->addressHeader(), "[OFFSET]");
    // The second difference is at 0x4C1, and 0x4C1 - 0x48 = 0x479. The clicked list has returned
    // to offsets, so its own choice lasted for one difference only.
    EXPECT_EQ(rows(id::SecondListing)->cell(0, 0), "00000479:");
}

// Covers the copy actions of both listings, with and without a selection, then the context menus
// of the four panes, then copying from a hex pane.
TEST_F(Comparison, CopyCommandsAndMenusOfThePanes)
{
    start();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    const struct {
        int list, command;
        const char* clipboard;
    } copies[] = {
        {id::FirstListing, id::LeftCopyAddress, "00401039"},
        {id::FirstListing, id::LeftCopyLine, "00401039:  8B4508  mov eax, dword ptr [ebp+08h]"},
        {id::FirstListing, id::LeftCopyOpcode, "8B4508"},
        {id::FirstListing, id::LeftCopyInstruction, "mov eax, dword ptr [ebp+08h]"},
        {id::SecondListing, id::RightCopyAddress, "00401039"},
        {id::SecondListing, id::RightCopyLine, "00401039:  8B4508  mov eax, dword ptr [ebp+08h]"},
        {id::SecondListing, id::RightCopyOpcode, "8B4508"},
        {id::SecondListing, id::RightCopyInstruction, "mov eax, dword ptr [ebp+08h]"},
    };
    // Each command runs twice, first with nothing selected and then with row 0 selected.
    for (const auto& c : copies) {
        auto* list = window->registry().widgetAs<ReportList>(c.list);
        list->clearSelection();
        // A text no command can produce, so that an empty clipboard afterwards shows that the
        // command did write to it.
        ui.clipboard = "untouched";
        action(c.command)->trigger();
        // A line is the address, a colon, two spaces, the bytes, two spaces and the instruction.
        // With three empty parts that leaves the colon and four spaces.
        EXPECT_EQ(ui.clipboard, c.command == id::LeftCopyLine || c.command == id::RightCopyLine ? ":    " : "")
            << "no row selected: the cells count as empty (" << c.command << ")";
        // Whole rows are selected, as a click in the list would do, so the commands find their row
        // whichever column they look at.
        list->selectionModel()->select(rows(c.list)->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        action(c.command)->trigger();
        EXPECT_EQ(ui.clipboard, c.clipboard) << c.command;
    }
    // Offsets are copied as they stand.
    chooseMenuItem(id::ViewFileOffset);
    // Row 0 of the second list is still selected from the last round of the table, so its address
    // is copied in the new form.
    action(id::RightCopyAddress)->trigger();
    EXPECT_EQ(ui.clipboard, "00000239");

    // After a step every pane offers its menu.
    const struct {
        int pane, firstItem;
    } menus[] = {{id::FirstListing, id::LeftCopyAddress},
                 {id::SecondListing, id::RightCopyAddress},
                 {id::FirstHexPane, id::LeftCopyAsHex},
                 {id::SecondHexPane, id::RightCopyAsHex}};
    for (const auto& m : menus) {
        auto* area = qobject_cast<QAbstractScrollArea*>(widget(m.pane));
        // A context menu event needs both positions: the one in the viewport and the same point on
        // the screen.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10),
                                area->viewport()->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(area->viewport(), &click);
        // The menu is looked up after the event has returned, which works because the menu is
        // shown without waiting for a choice.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << m.pane;
        // The first entry has to be the very action object of the window, not a copy with the same
        // text.
        EXPECT_EQ(menu->actions().first(), action(m.firstItem)) << m.pane;
        // Closed before the next round; otherwise the lookup there could find this menu again.
        menu->close();
    }

    // The hex panes copy their selection as it shows, or as the bytes' characters.
    hexdump::HexDumpPane* hex = pane(id::SecondHexPane);
    // From column 9 to 14 are five positions: two digits, a space and two digits. The range ends
    // before the space that follows the second byte.
    hex->SendScintilla(QsciScintillaBase::SCI_SETSEL, 75UL + 9, 75L + 14); // the second line's first two bytes
    action(id::RightCopyAsHex)->trigger();
    EXPECT_EQ(ui.clipboard, QString::fromLatin1(hex->dumpText().substr(75 + 9, 5).c_str()));
    EXPECT_EQ(ui.clipboard.size(), 5);
    action(id::RightCopyAsText)->trigger();
    // The two selected cells belong to bytes 0 and 1 of the line, whose characters stand at
    // columns 58 and 59.
    EXPECT_EQ(ui.clipboard, QString::fromLatin1(hex->dumpText().substr(75 + 58, 2).c_str()));
}

// Any file opened makes the result on view stale, so both sides are emptied, including the side
// whose file did not change, and the step history goes with them.
TEST_F(Comparison, OpeningAFileAfterAStepClearsTheComparison)
{
    start();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // Two steps, so that more than the state of a first step has to be cleared.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_TRUE(window->session().comparisonActive());
    window->openFileInSlot(pe::Slot::Second, writeFile("c.exe", codeFile(false, 0x400, {kXorNops})), false);
    EXPECT_EQ(rows(id::FirstListing)->rowCount(), 0);
    EXPECT_EQ(rows(id::SecondListing)->rowCount(), 0);
    EXPECT_TRUE(pane(id::FirstHexPane)->dumpText().empty());
    EXPECT_EQ(pane(id::SecondHexPane)->SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0);
    EXPECT_EQ(labelText(id::FirstSectionLabel), "");
    EXPECT_FALSE(action(id::CompareBack)->isEnabled());
    EXPECT_FALSE(window->session().comparisonActive());
    EXPECT_EQ(window->session().state().history.size(), 0u);
    // The next step starts from the beginning again.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // The same first row as after the very first step: the search did not carry on from where the
    // old pair had stopped.
    EXPECT_EQ(rows(id::FirstListing)->cell(0, 0), "00401039:");
    // Closing the window in this state is clean (the sanitizer build watches).
    window.reset();
}

TEST_F(Comparison, AReportThatFindsNothingEmptiesTheAddressHeaders)
{
    // The current directory belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(files.path())));
    start();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(rows(id::SecondListing)->addressHeader(), "  [VA]");
    // The same files on both sides now: nothing to report.
    window->openFileInSlot(pe::Slot::Second, writeFile("same.exe", codeFile(false, 0x400, {kMov5})), false);
    // Given a text by hand, so that an empty header further down can only be the work of the
    // report, whatever opening the file did to it.
    rows(id::SecondListing)->setAddressHeader("  [VA]");
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_S));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Differences is not found");
    EXPECT_EQ(rows(id::FirstListing)->addressHeader(), "");
    EXPECT_EQ(rows(id::SecondListing)->addressHeader(), "");
    QDir::setCurrent(previous);
}

// The listings follow each other in both directions, but by different rules: down on the right
// brings its last visible row into the left list, and up on the left brings its top row into the
// right one.
TEST_F(Comparison, ListsScrollTogetherAndTheLeftArrowsTakeNoClicks)
{
    start();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    auto* left = window->registry().widgetAs<ReportList>(id::FirstListing);
    auto* right = window->registry().widgetAs<ReportList>(id::SecondListing);
    QScrollBar* leftBar = left->verticalScrollBar();
    QScrollBar* rightBar = right->verticalScrollBar();
    // Without enough rows to scroll, the steps below would change nothing and prove nothing.
    ASSERT_GT(rightBar->maximum(), 5);

    // Down on the right: the left list shows the right one's last visible row.
    rightBar->setValue(0);
    // A scroll bar reports only real changes of its value. Going to 0 first makes sure that the
    // move to the end is one.
    rightBar->setValue(rightBar->maximum());
    // The value is the top row and the page step the number of rows in view: from row 10 with 20
    // rows to a page, the last one shown is 29.
    const int lastShown = rightBar->value() + rightBar->pageStep() - 1;
    const QRect lastRow = left->visualRect(left->model()->index(lastShown, 0));
    // The row must be fully inside the viewport; one cut off at the edge does not count as shown.
    EXPECT_TRUE(left->viewport()->rect().contains(lastRow)) << "row " << lastShown;
    // Up on the left: the right list shows the left one's top row.
    leftBar->setValue(1);
    EXPECT_TRUE(right->viewport()->rect().contains(right->visualRect(right->model()->index(1, 0))));

    // A click on the left list's down arrow does nothing; on the right list's it scrolls.
    leftBar->setValue(0);
    rightBar->setValue(0);
    // Four pixels above the bottom end of the bar, which is within its down arrow.
    QTest::mouseClick(leftBar, Qt::LeftButton, {}, QPoint(leftBar->width() / 2, leftBar->height() - 4));
    EXPECT_EQ(leftBar->value(), 0);
    // The same spot on the other bar does scroll, which also shows that the click above hit the
    // arrow and not an idle part of the bar.
    QTest::mouseClick(rightBar, Qt::LeftButton, {}, QPoint(rightBar->width() / 2, rightBar->height() - 4));
    EXPECT_GT(rightBar->value(), 0);
}

TEST_F(Comparison, HexPanesScrollTogether)
{
    start();
    openPair(codeFile(false, 0x800, {}), codeFile(false, 0x800, {{0x281, {0xCC}}}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(1);
    hexdump::HexDumpPane* left = pane(id::FirstHexPane);
    hexdump::HexDumpPane* right = pane(id::SecondHexPane);
    // A line takes 75 bytes, so this counts lines. The scrolling below needs a dump longer than
    // the pane.
    ASSERT_GT(right->dumpText().size() / 75, 35u) << "more lines than the pane shows";
    right->scrollLines(6);
    // Events are run before the positions are read, so that following which is done by a posted
    // event or a repaint has taken place.
    QCoreApplication::processEvents();
    EXPECT_EQ(right->firstVisibleLine(), 6);
    EXPECT_EQ(left->firstVisibleLine(), 6);
    // Back four lines from 6 gives 2. This time the left pane leads, which shows that the link
    // works both ways.
    left->scrollLines(-4);
    QCoreApplication::processEvents();
    EXPECT_EQ(left->firstVisibleLine(), 2);
    EXPECT_EQ(right->firstVisibleLine(), 2);
    // The scroll bar of the right pane leads as well.
    right->verticalScrollBar()->setValue(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(left->firstVisibleLine(), right->firstVisibleLine());
    // The wheel and the keys on the left pane move the right one.
    QWheelEvent wheel(QPointF(50, 50), left->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(left->viewport(), &wheel);
    QCoreApplication::processEvents();
    EXPECT_GT(left->firstVisibleLine(), 5);
    EXPECT_EQ(right->firstVisibleLine(), left->firstVisibleLine());
    left->setFocus();
    QTest::keyClick(left, Qt::Key_PageDown);
    QCoreApplication::processEvents();
    EXPECT_EQ(right->firstVisibleLine(), left->firstVisibleLine());
}

// "Ignore build noise" is off at the first start, kept between runs, and passes over the link
// time stamp and checksum; each difference says what its bytes are, under each file's path.
TEST_F(Comparison, BuildNoiseAndTheMeaningOfEachDifference)
{
    // Three differences in all: two header fields that change with each build, and the code at
    // 0x281 that is a real change.
    Bytes b = codeFile(false, 0x400, {kMov5});
    // The PE signature is at 0x40 in these files. Four bytes of signature and four more into the
    // file header give 8; the optional header starts at 24 and its checksum lies 64 further in,
    // which gives 88.
    fixtures::put32(b, 0x40 + 8, 0x6B1F43EE); // file header TimeDateStamp
    fixtures::put32(b, 0x40 + 88, 0x1234);    // optional header CheckSum
    start();
    EXPECT_FALSE(action(id::IgnoreBuildNoise)->isChecked());
    // The command is a toggle and the exclusion is on at the start, so choosing it once turns it
    // off. With the headers excluded, neither noise field would ever be reached.
    chooseMenuItem(id::ExcludePeHeader); // off: the headers are compared
    openPair(codeFile(false, 0x400, {}), b);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(meaningText(id::FirstMeaningLabel), "file header TimeDateStamp");
    EXPECT_EQ(meaningText(id::SecondMeaningLabel), "file header TimeDateStamp");
    // Nothing is hidden while the option is off, so the label has nothing to count.
    EXPECT_EQ(labelText(id::NoiseHiddenLabel), "");
    // The field has a row: following the link shows it, selected, on the "PE Header" tab.
    emit window->registry().widgetAs<QLabel>(id::SecondMeaningLabel)->linkActivated(QStringLiteral("#"));
    EXPECT_EQ(tab(), 2);
    auto* headerList = window->registry().widgetAs<pe::HeaderTreeList>(id::SecondHeaderList);
    // The current row of the header list must be the field itself, not just the group it belongs
    // to.
    EXPECT_EQ(headerList->currentIndex().data().toString(), "TimeDateStamp");

    chooseMenuItem(id::IgnoreBuildNoise);
    restart();
    EXPECT_TRUE(action(id::IgnoreBuildNoise)->isChecked()) << "kept in the settings";
    // Needed again because the restarted window excludes the headers once more. The count of two
    // hidden differences below is reached only when they are compared.
    chooseMenuItem(id::ExcludePeHeader);
    openPair(codeFile(false, 0x400, {}), b);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // File offset 0x281 is 0x81 into .text, which starts at RVA 0x1000. The step went past both
    // header fields straight to the code.
    EXPECT_EQ(meaningText(id::FirstMeaningLabel), "section .text at RVA 00001081");
    EXPECT_EQ(labelText(id::NoiseHiddenLabel), "2 differences in build noise hidden");
    // Highlighted rows say what their bytes are; the others say nothing.
    ListingModel* m = rows(id::FirstListing);
    int highlighted = 0;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QString tip = m->data(m->index(r, 2), Qt::ToolTipRole).toString();
        // Tested both ways: a highlighted row must have the tip and an ordinary one must not.
        EXPECT_EQ(tip.startsWith(QStringLiteral("section .text at RVA ")), m->highlighted(r)) << r;
        highlighted += m->highlighted(r) ? 1 : 0;
    }
    // Guards the loop above, which would also pass if no row were highlighted.
    EXPECT_GT(highlighted, 0);
    // So do the marked cells of the dumps: the differing byte 0x281 (.text starts at 0x200).
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(1);
    QCoreApplication::processEvents();
    for (int id : {id::FirstHexPane, id::SecondHexPane}) {
        const std::string& dump = pane(id)->dumpText();
        // The offset with its space is searched as text; the byte cells of the line begin right
        // after it, at 9.
        const std::size_t line = dump.find("00000280 ");
        ASSERT_NE(line, std::string::npos);
        // 9 + 3 is the cell of byte 1 on this line, which is the differing byte 0x281. The byte
        // before it is equal in both files and has no tip.
        EXPECT_EQ(pane(id)->tipAt(line + 9 + 3), QStringLiteral("section .text at RVA 00001081")) << id;
        EXPECT_EQ(pane(id)->tipAt(line + 9), QString()) << "an unmarked byte";
    }

    // Noise shown by a step, then ignored: the end of the pass keeps the panes' content but not
    // their marks, which would show the noise as if it were the difference on view.
    Bytes noiseOnly = codeFile(false, 0x400, {});
    fixtures::put32(noiseOnly, 0x40 + 8, 0x6B1F43EE);
    // The option is still on from the part above, so this turns it off for the moment. The headers
    // are still being compared as well.
    chooseMenuItem(id::IgnoreBuildNoise);
    ASSERT_FALSE(action(id::IgnoreBuildNoise)->isChecked());
    openPair(codeFile(false, 0x400, {}), noiseOnly);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(meaningText(id::FirstMeaningLabel), "file header TimeDateStamp");
    // Counts the highlighted rows of a list; it is used before and after the option changes.
    const auto marked = [&](int listId) {
        int n = 0;
        for (int r = 0; r < rows(listId)->rowCount(); ++r)
            n += rows(listId)->highlighted(r) ? 1 : 0;
        return n;
    };
    ASSERT_GT(marked(id::SecondListing), 0);
    const std::string dump = pane(id::SecondHexPane)->dumpText();
    // The time stamp lies at 0x40 + 8 = 0x48, which is cell 8 on the line of offset 0x40.
    const std::size_t stamp = dump.find("00000040 ") + 9 + 3 * 8; // the time stamp's first byte
    QCoreApplication::processEvents();
    // Makes sure the mark is there before the test claims that it goes away.
    ASSERT_EQ(pane(id::SecondHexPane)->style(stamp), hexdump::kDiffStyle);
    // Taken before the option is switched, to tell content that was kept from content that was
    // cleared.
    const int rowCount = rows(id::SecondListing)->rowCount();
    chooseMenuItem(id::IgnoreBuildNoise);
    ui.messages.clear();
    // With the option on again the time stamp is the only difference and is passed over, so this
    // step reaches the end of the files.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Difference is not found");
    EXPECT_EQ(rows(id::SecondListing)->rowCount(), rowCount) << "the content stays";
    EXPECT_EQ(pane(id::SecondHexPane)->dumpText(), dump);
    EXPECT_EQ(marked(id::FirstListing) + marked(id::SecondListing), 0);
    QCoreApplication::processEvents();
    EXPECT_NE(pane(id::SecondHexPane)->style(stamp), hexdump::kDiffStyle);
    EXPECT_NE(pane(id::FirstHexPane)->style(stamp), hexdump::kDiffStyle);
}

TEST_F(Comparison, ImagesThatCannotBeComparedSayWhy)
{
    start();
    // The last argument gives the second file another image base; the code in the two files is
    // identical.
    openPair(codeFile(false, 0x400, {}), codeFile(false, 0x400, {}, 0x10000000));
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // The sections window says it, in its warning form; no box.
    EXPECT_TRUE(ui.messages.empty());
    ASSERT_NE(window->sectionsWindow(), nullptr);
    EXPECT_EQ(labelText(id::PowerfullyDifferLabel), "The files powerfully differ!  No reason to compare");
    EXPECT_EQ(labelText(id::MismatchLabel), "ImageBase 00400000 against 10000000");
    EXPECT_FALSE(action(id::CompareFiles)->isEnabled());
    EXPECT_FALSE(action(id::ToolSaveDifferences)->isEnabled());
    EXPECT_TRUE(action(id::CompareRanges)->isEnabled()) << "the one way to compare them stays open";
    window->sectionsWindow()->close();
    // The main window has to be active again before it is sent another key press.
    reactivate();

    // Different architectures: only the error.
    openPair(codeFile(false, 0x400, {}), codeFile(true, 0x400, {}));
    // Cleared after the opening, so that the count below covers the step alone.
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    // Compares title, text and icon at once.
    EXPECT_EQ(ui.messages[0], (UserMessage{"Error", "The files of different architecture!", MessageIcon::Error}));
}

// Beneath the warning, every field that differs with both values, whole and clear of the button,
// however many differ and however wide their values.
TEST_F(Comparison, TheWarningNamesTheFieldsThatDifferWithBothValues)
{
    start();
    // Builds an image whose header fields can be set freely. The section always holds the same
    // 0x400 bytes, so two such files differ only in what their headers state.
    const auto withCode = [](bool pe64, std::uint32_t sizeOfCode, std::uint64_t base, std::uint32_t baseOfCode) {
        PeBuilder b(pe64);
        b.imageBase(base).sizeOfCode(sizeOfCode).baseOfCode(baseOfCode);
        b.addSection({.name = ".text", .data = fixtures::fillerCode(0x400), .characteristics = 0x60000020});
        return b.build();
    };
    // The first case has one short field and the second has three, with 16-digit bases, so both a
    // single line and a text that may need to wrap are laid out.
    const struct {
        const char* what;
        Bytes first, second;
        QString fields;
    } cases[] = {
        {"the code size", withCode(false, 0x400, 0x400000, 0x1000), withCode(false, 0x600, 0x400000, 0x1000),
         "SizeOfCode 00000400 against 00000600"},
        {"all three, 64-bit bases",
         withCode(true, 0x400, 0x140000000, 0x1000), withCode(true, 0x600, 0x180000000, 0x2000),
         "ImageBase 0000000140000000 against 0000000180000000, SizeOfCode 00000400 against 00000600, "
         "BaseOfCode 00001000 against 00002000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openPair(c.first, c.second);
        // A step on files that do not match opens the sections window in its warning form instead
        // of showing a difference.
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
        compare::SectionsWindow* warning = window->sectionsWindow();
        ASSERT_NE(warning, nullptr);
        ASSERT_EQ(warning->form(), compare::SectionsWindowForm::Warning);
        auto* fields = window->registry().widgetAs<QLabel>(id::MismatchLabel);
        EXPECT_EQ(fields->text(), c.fields);
        EXPECT_TRUE(fields->isVisible());
        // All of it shows: inside the window, under the fixed text, beside no button.
        EXPECT_LE(fields->heightForWidth(fields->width()), fields->height());
        EXPECT_TRUE(warning->rect().contains(fields->geometry()));
        // The label has to keep clear of both the fixed warning above and the button, however many
        // lines it takes.
        EXPECT_FALSE(fields->geometry().intersects(widget(id::PowerfullyDifferLabel)->geometry()));
        EXPECT_FALSE(fields->geometry().intersects(widget(id::SectionsCancel)->geometry()));
        warning->close();
        // The warning had the focus. The next round opens files and presses keys in the main
        // window again.
        reactivate();
    }
    // The range form, the way to compare these files, says nothing of the kind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Opened only after pending deletions have been carried out, so the labels searched below
    // belong to this window and not to a warning that was closed.
    chooseMenuItem(id::CompareRanges);
    ASSERT_NE(window->sectionsWindow(), nullptr);
    ASSERT_EQ(window->sectionsWindow()->form(), compare::SectionsWindowForm::Range);
    for (const QLabel* l : window->sectionsWindow()->findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains(QStringLiteral("against"))) << l->text().toStdString();
}

// A pass over whole files of different lengths ends with the same message as any other, and
// beneath it which bytes only the longer file has.
TEST_F(Comparison, AtTheEndOfAPassTheLongerFilesOwnBytesAreNamedBeneathTheMessage)
{
    start();
    // Appends bytes to a finished image. They lie past all its sections and leave the headers as
    // they were, so the two files differ in length but not in their common part.
    const auto longer = [](Bytes bytes, std::size_t by) {
        for (std::size_t k = 0; k < by; ++k)
            bytes.push_back(std::uint8_t(0xA0 + k));
        return bytes;
    };
    // Eight hex digits in capitals, the form in which the note writes offsets.
    const auto hex = [](std::uint64_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
    const Bytes plain = codeFile(false, 0x400, {});
    const Bytes changed = codeFile(false, 0x400, {kXorNops});
    // The length of the shorter file is also the offset of the first byte that only the longer one
    // has. With 19 extra bytes the last one is at size + 18.
    const std::uint64_t size = plain.size();
    // The cases cover equal lengths, several extra bytes and exactly one, on either side. One byte
    // gets its own wording, in the singular and with a single offset.
    const struct {
        const char* what;
        Bytes first, second;
        int differences; // steps that find one before the pass ends
        QString note;
    } cases[] = {
        {"same length", plain, changed, 1, {}},
        {"19 bytes appended to the second", plain, longer(plain, 19), 0,
         QStringLiteral("The second file is 19 bytes longer: bytes %1 to %2 are in it only.")
             .arg(hex(size), hex(size + 18))},
        {"one byte more in the first, after a difference", longer(changed, 1), plain, 1,
         QStringLiteral("The first file is 1 byte longer: byte %1 is in it only.").arg(hex(size))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openPair(c.first, c.second);
        ui.messages.clear();
        for (int k = 0; k < c.differences; ++k)
            pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
        // Steps that find a difference bring up no message, even when the lengths differ; the note
        // waits for the end of the pass.
        EXPECT_TRUE(ui.messages.empty());
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0], (UserMessage{"Comparing...", "Difference is not found", MessageIcon::Information}));
        EXPECT_EQ(ui.notes[0], c.note);
    }
}

// A file past 4 GiB has its dump's offsets written whole, in 16 digits, with every column after
// them, the column header and the marks moved right to match, and the pane wide enough for its
// lines; the other file's pane, and the panes of ordinary files, stay as they were.
TEST_F(Comparison, HexPanesOfAFilePast4GiBShowWholeOffsets)
{
    start();
    // The screen has room on the window's right, to grow into.
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.right() - window->frameGeometry().width() - 100, screen.top());
    QCoreApplication::processEvents();
    // Past 4 GiB by 0x1000 bytes, so an offset beyond 8 hex digits exists and there is room after
    // it for the dump's surrounding lines.
    constexpr std::uint64_t kBig = (std::uint64_t{4} << 30) + 0x1000;
    constexpr std::uint64_t kPast = (std::uint64_t{4} << 30) + 0x10; // 0000000100000010
    // The file made `kBig` bytes long by a hole, so that it takes no room on disk.
    const auto big = [&](const std::string& name, const Bytes& pe, std::optional<std::uint8_t> pastFourGiB) {
        const QString path = writeFile(name, pe);
        std::filesystem::resize_file(path.toStdString(), kBig);
        if (pastFourGiB) {
            // Opened for reading as well as writing, because opening for output alone would cut
            // the file to nothing.
            std::fstream f(path.toStdString(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(kPast));
            f.put(static_cast<char>(*pastFourGiB));
        }
        return path;
    };
    // Works on paths rather than bytes: the images are too large to build in memory, and these
    // checks do not use the core session.
    const auto open = [&](const QString& a, const QString& b) {
        window->openFileInSlot(pe::Slot::First, a, false);
        window->openFileInSlot(pe::Slot::Second, b, false);
        ASSERT_TRUE(window->slotLoaded(pe::Slot::First) && window->slotLoaded(pe::Slot::Second));
    };
    // The dump tab is brought forward after each step, because a difference in code shows the
    // listings, and the panes are measured and painted as they stand on screen.
    const auto step = [&] {
        pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
        window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(1);
        QCoreApplication::processEvents();
    };
    // Whether a pane shows its lines whole: the first line's last character ends inside it.
    const auto linesFit = [](hexdump::HexDumpPane* p) {
        // The position of the last character before the first line end. Adding the width of one
        // digit to its left edge gives the place where the line stops.
        const std::size_t last = p->dumpText().find('\n') - 1;
        const long x = p->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(last));
        const long w = p->SendScintilla(QsciScintillaBase::SCI_TEXTWIDTH, 32UL, "0");
        return x + w <= p->viewport()->width();
    };
    // The marked cells of the dump line that starts with `offset`, one letter per byte.
    const auto marks = [](hexdump::HexDumpPane* p, const std::string& offset) {
        const std::size_t line = p->dumpText().find(offset + ' ');
        EXPECT_NE(line, std::string::npos) << offset;
        // The characters begin 16 cells of three and one separator after the first cell, 49
        // positions on. This holds for 8 and for 16 offset digits.
        const std::size_t hex = line + offset.size() + 1, character = hex + 49;
        std::string out;
        for (std::size_t i = 0; i < 16; ++i) {
            // The first digit and the trailing space are tested, which are the two ends of a cell;
            // a mark shifted by one position would miss one of them.
            const bool cell = p->style(hex + 3 * i) == hexdump::kDiffStyle &&
                              p->style(hex + 3 * i + 2) == hexdump::kDiffStyle;
            const bool glyph = p->style(character + i) == hexdump::kDiffStyle;
            out += cell && glyph ? 'x' : !cell && !glyph ? '.' : '?';
        }
        return out;
    };
    // Taken before any large file is opened; the last part compares the window with these sizes
    // and texts again.
    const int ordinaryWidth = window->width();
    const QRect ordinary[2] = {widget(id::FirstHexPane)->geometry(), widget(id::SecondHexPane)->geometry()};
    const QString ordinaryHeaders[2] = {labelText(id::FirstDumpHeader), labelText(id::SecondDumpHeader)};
    const QRect ordinaryHeaderPlaces[2] = {widget(id::FirstDumpHeader)->geometry(),
                                           widget(id::SecondDumpHeader)->geometry()};

    {
        SCOPED_TRACE("both past 4 GiB, a difference there, reached through a range");
        const Bytes pe = codeFile(false, 0x400, {});
        // Equal files except for the one byte at 0x100000010, which is 1 in the first and 2 in the
        // second.
        open(big("a.exe", pe, 1), big("b.exe", pe, 2));
        chooseMenuItem(id::CompareRanges);
        ASSERT_NE(window->sectionsWindow(), nullptr);
        auto* enable = window->registry().widgetAs<QCheckBox>(id::RangeEnable);
        // Clicked only when it is off, since a click on a box already ticked would disable the
        // range.
        if (!enable->isChecked())
            QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(5, enable->height() / 2));
        // From 0xFFFFFF00 for 0x200 bytes the range ends before 0x100000100. It crosses the 4 GiB
        // line and takes in the byte at 0x100000010, though both starts fit in 8 digits.
        for (const auto& [input, text] : {std::pair{id::RangeStart1, "FFFFFF00"}, std::pair{id::RangeStart2, "FFFFFF00"},
                                          std::pair{id::RangeSize, "200"}})
            window->registry().widgetAs<QLineEdit>(input)->setText(QString::fromLatin1(text));
        QTest::mouseClick(widget(id::SectionsOk), Qt::LeftButton);
        ASSERT_TRUE(window->session().range().rangeMode);
        reactivate();
        step();
        for (int id : {id::FirstHexPane, id::SecondHexPane}) {
            SCOPED_TRACE(id);
            hexdump::HexDumpPane* p = pane(id);
            ASSERT_EQ(p->offsetDigits(), 16);
            styleAll(p);
            // The byte's offset ends in 0, so it is the first cell of its line and the only one
            // marked.
            EXPECT_EQ(marks(p, "0000000100000010"), "x...............");
            const std::size_t line = p->dumpText().find("0000000100000010 ");
            // The style for offsets must cover all 16 digits and stop at the space after them.
            for (std::size_t c = line; c < line + 16; ++c)
                EXPECT_EQ(p->style(c), hexdump::kOffsetStyle) << c;
            EXPECT_NE(p->style(line + 16), hexdump::kOffsetStyle);
            // The marked byte still says what it is.
            EXPECT_EQ(p->tipAt(line + 17).toStdString(),
                      window->session().meaning(id == id::FirstHexPane ? 0 : 1, kPast).text);
            EXPECT_TRUE(linesFit(p));
            // The line before the characters moves from column 57 to 65, by the eight digits added
            // to the offset.
            EXPECT_EQ(p->SendScintilla(QsciScintillaBase::SCI_GETEDGECOLUMN), 57 + 8) << "before the characters";
            // The header's column titles stand over their columns.
            const QString header = labelText(id == id::FirstHexPane ? id::FirstDumpHeader : id::SecondDumpHeader);
            // "OFFSET" is centred over 16 digits: (16 - 6) / 2 = 5. The first byte column starts
            // at 17, after the digits and a space, and the last at 17 + 45 = 62.
            EXPECT_EQ(header.indexOf(QStringLiteral("OFFSET")), 5) << header.toStdString();
            EXPECT_EQ(header.indexOf(QStringLiteral(" 00 ")) + 1, 17) << header.toStdString();
            EXPECT_EQ(header.indexOf(QStringLiteral(" 0F ")) + 1, 17 + 3 * 15) << header.toStdString();
            auto* label = window->registry().widgetAs<QLabel>(id == id::FirstHexPane ? id::FirstDumpHeader : id::SecondDumpHeader);
            // The longer header must fit its label without being cut off.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(header), label->contentsRect().width());
        }
        // "Copy as Text" takes the characters of the bytes selected by their hex cells.
        hexdump::HexDumpPane* second = pane(id::SecondHexPane);
        const std::size_t line = second->dumpText().find("0000000100000010 ");
        // Again two cells without the last space, now starting at column 17. Their characters
        // stand at 17 + 49 = 66.
        second->SendScintilla(QsciScintillaBase::SCI_SETSEL, line + 17, long(line + 22));
        action(id::RightCopyAsText)->trigger();
        EXPECT_EQ(ui.clipboard, QString::fromLatin1(second->dumpText().substr(line + 66, 2).c_str()));
        EXPECT_EQ(ui.clipboard.size(), 2);
        EXPECT_GT(window->width(), ordinaryWidth) << "both lacked room: the window grew";
        // The wider left pane must push the right one along and not cover it.
        EXPECT_LT(widget(id::FirstHexPane)->geometry().right(), widget(id::SecondHexPane)->geometry().left());
    }
    {
        SCOPED_TRACE("the first past 4 GiB, the second not");
        // Without a byte written past 4 GiB: the length alone calls for long offsets, while the
        // difference is the usual one near the start of the code.
        open(big("c.exe", codeFile(false, 0x400, {kMov5}), std::nullopt),
             writeFile("d.exe", codeFile(false, 0x400, {kXorNops})));
        step();
        hexdump::HexDumpPane* left = pane(id::FirstHexPane);
        hexdump::HexDumpPane* right = pane(id::SecondHexPane);
        // The number of digits is decided for each pane from its own file, so the two panes differ
        // here.
        ASSERT_EQ(left->offsetDigits(), 16);
        ASSERT_EQ(right->offsetDigits(), 8);
        // The window had grown for the pair before, so this also shows that it shrinks back when
        // the extra width can be taken from the other pane.
        EXPECT_EQ(window->width(), ordinaryWidth) << "the second pane had room to spare";
        styleAll(left);
        styleAll(right);
        // B8 01 00 00 00 90 against 31 C0 90 90 90 90 from 0x281: each pane marks them at its
        // own columns.
        EXPECT_EQ(marks(left, "0000000000000280"), ".xxxxx..........");
        // Five marks for six patched bytes: the last one, at 0x286, is 0x90 in both files.
        EXPECT_EQ(marks(right, "00000280"), ".xxxxx..........");
        EXPECT_TRUE(linesFit(left));
        EXPECT_TRUE(linesFit(right));
        EXPECT_LT(left->geometry().right(), right->geometry().left());
        EXPECT_EQ(labelText(id::SecondDumpHeader), ordinaryHeaders[1]);
        // The headers keep to their panes' edges; each has room for its text.
        const QRect moved[2] = {widget(id::FirstDumpHeader)->geometry(), widget(id::SecondDumpHeader)->geometry()};
        // Compares distances between a header's edge and its pane's edge with those of the
        // ordinary layout, so the panes may move as long as the headers move with them.
        EXPECT_EQ(moved[0].right() - left->geometry().right(), ordinaryHeaderPlaces[0].right() - ordinary[0].right());
        EXPECT_EQ(moved[1].left() - right->geometry().left(), ordinaryHeaderPlaces[1].left() - ordinary[1].left());
        EXPECT_EQ(moved[1].right() - right->geometry().right(), ordinaryHeaderPlaces[1].right() - ordinary[1].right());
        for (int id : {id::FirstDumpHeader, id::SecondDumpHeader}) {
            auto* header = window->registry().widgetAs<QLabel>(id);
            EXPECT_LE(header->fontMetrics().horizontalAdvance(header->text()), header->contentsRect().width()) << id;
        }
    }
    {
        // The wide layout must leave nothing behind: offsets, edge line, window width, panes and
        // headers all have to equal what was recorded at the start.
        SCOPED_TRACE("ordinary files again");
        openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
        step();
        EXPECT_EQ(pane(id::FirstHexPane)->offsetDigits(), 8);
        EXPECT_EQ(pane(id::FirstHexPane)->SendScintilla(QsciScintillaBase::SCI_GETEDGECOLUMN), 57);
        EXPECT_EQ(window->width(), ordinaryWidth);
        EXPECT_EQ(widget(id::FirstHexPane)->geometry(), ordinary[0]);
        EXPECT_EQ(widget(id::SecondHexPane)->geometry(), ordinary[1]);
        EXPECT_EQ(labelText(id::FirstDumpHeader), ordinaryHeaders[0]);
        EXPECT_EQ(labelText(id::SecondDumpHeader), ordinaryHeaders[1]);
        EXPECT_EQ(widget(id::FirstDumpHeader)->geometry(), ordinaryHeaderPlaces[0]);
        EXPECT_EQ(widget(id::SecondDumpHeader)->geometry(), ordinaryHeaderPlaces[1]);
    }
}

TEST_F(Comparison, IdenticalFilesSayNoDifferenceAndKeepWhatWasShown)
{
    start();
    openPair(codeFile(false, 0x400, {}), codeFile(false, 0x400, {}));
    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Comparing...");
    EXPECT_EQ(ui.messages[0].text, "Difference is not found");
    // No step has shown anything yet, so what is kept here is an empty list.
    EXPECT_EQ(rows(id::SecondListing)->rowCount(), 0);
}

TEST_F(Comparison, OnAWiderWindowTheHighlightBandReachesTheListsRightEdge)
{
    start();
    window->resize(window->width() + 400, window->height() + 100);
    QCoreApplication::processEvents();
    openPair(codeFile(false, 0x400, {kMov5}), codeFile(false, 0x400, {kXorNops}));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    // The rows bring in a vertical scroll bar, narrowing the viewport, once the lists lay out.
    QCoreApplication::processEvents();
    const QColor highlight(0x90, 0xEE, 0x90);
    for (int listId : {id::FirstListing, id::SecondListing}) {
        SCOPED_TRACE(listId);
        ReportList* l = list(listId);
        const QHeaderView* header = l->header();
        const int right = l->viewport()->width();
        // 75 + 150 + 285 = 510 is the width of the three columns. Only in a wider viewport does
        // the last column have to stretch, which is what the next checks are about.
        ASSERT_GT(right, 75 + 150 + 285) << "the lists did not grow with the window";
        EXPECT_EQ(header->sectionSize(0), 75);
        EXPECT_EQ(header->sectionSize(1), 150);
        // Together with the fixed widths of the first two columns this means that the instruction
        // column takes up the whole remainder, with nothing left to scroll sideways.
        EXPECT_EQ(header->sectionViewportPosition(2) + header->sectionSize(2), right);
        EXPECT_EQ(l->horizontalScrollBar()->maximum(), 0);

        // What the user sees: every highlighted row in view is coloured up to the right edge.
        const ListingModel* m = rows(listId);
        const QImage picture = l->viewport()->grab().toImage();
        int seen = 0;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QRect cell = l->visualRect(m->index(r, 2));
            // A selected row is painted in the selection's colour, and a row partly out of view
            // may not have its middle in the picture, so both are left out.
            if (!m->highlighted(r) || l->selectionModel()->isRowSelected(r, {}) ||
                !l->viewport()->rect().contains(cell))
                continue;
            ++seen;
            // Sampled two pixels from the right edge, well past the instruction's text, where a
            // band that ended with the text would show the plain background.
            EXPECT_EQ(QColor(picture.pixel(right - 2, cell.center().y())), highlight)
                << "row " << r;
        }
        EXPECT_GT(seen, 0) << "no highlighted row in view";
    }

    // Narrower than its columns, a list scrolls sideways rather than cut the instructions short.
    ReportList* narrow = list(id::SecondListing);
    // 300 is less than the 510 the columns need, so the last column stops shrinking at 285 and the
    // scroll bar takes over.
    narrow->resize(300, narrow->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(narrow->header()->sectionSize(2), 285);
    EXPECT_GT(narrow->horizontalScrollBar()->maximum(), 0);
}

TEST_F(Comparison, EmptyListsTellHowToStartOnlyWhileBothFilesAreLoaded)
{
    const QString hint = QStringLiteral("Press Ctrl+D to find the first difference");
    start();
    // The hint as the lists report it, and whether anything is drawn across their middle.
    auto expectHint = [&](const QString& text, const char* when) {
        SCOPED_TRACE(when);
        for (int listId : {id::FirstListing, id::SecondListing}) {
            ReportList* l = list(listId);
            EXPECT_EQ(l->shownHint(), text) << listId;
            // With rows present the middle of the list shows their text, so pixels there say
            // nothing about the hint.
            if (rows(listId)->rowCount() != 0)
                continue;
            const QImage picture = l->viewport()->grab().toImage();
            // A pixel in the corner serves as the background colour. Any pixel that differs from
            // it in a band of 17 lines about the middle counts as a drawn hint.
            const QRgb background = picture.pixel(1, 1);
            bool drawn = false;
            for (int y = picture.height() / 2 - 8; y <= picture.height() / 2 + 8; ++y)
                for (int x = 0; x < picture.width() && !drawn; ++x)
                    drawn = picture.pixel(x, y) != background;
            EXPECT_EQ(drawn, !text.isEmpty()) << listId;
        }
    };
    const QString a = writeFile("a.exe", codeFile(false, 0x400, {kMov5}));
    window->openFileInSlot(pe::Slot::First, a, false);
    expectHint({}, "one file");
    const QString b = writeFile("b.exe", codeFile(false, 0x400, {kXorNops}));
    window->openFileInSlot(pe::Slot::Second, b, false);
    expectHint(hint, "both files");
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_GT(rows(id::SecondListing)->rowCount(), 0);
    expectHint({}, "a difference shown");
    // The same file once more: opening it clears the rows, and with both slots still filled the
    // hint has to come back.
    window->openFileInSlot(pe::Slot::First, a, false);
    expectHint(hint, "a file opened again");
    ui.messages.clear();
    window->openFileInSlot(pe::Slot::Second, writeFile("notes.exe", Bytes(256, 'x')), false);
    // 256 letters are no PE image, and the file that was in this slot before is gone as well, so
    // the condition for the hint is no longer met.
    ASSERT_FALSE(window->slotLoaded(pe::Slot::Second));
    expectHint({}, "a file that is no PE image");
    // PE32 against PE32+: Ctrl+D could only say the architectures differ, so the hint says it.
    window->openFileInSlot(pe::Slot::Second, writeFile("c.exe", codeFile(true, 0x400, {})), false);
    expectHint(QStringLiteral("Different architectures: Ctrl+D cannot compare these files"), "different architectures");
}

// A code pair whose rows hold a call to RVA 0x1300, and a CodeView record naming "a.pdb":
// "Load symbols..." gives that call the name a matching database has for it, beside the
// instruction, and the window remembers the database for the file.
Bytes callingFile(const Patch& difference, std::uint32_t age)
{
    // The call is at RVA 0x105A and ends at 0x105F; adding the distance 0x2A1 gives 0x1300. It
    // lies between 0x239 and the difference at 0x281, so it is among the rows shown.
    const Patch call{0x25A, {0xE8, 0xA1, 0x02, 0x00, 0x00, 0x90}}; // call 00401300h
    Bytes b = codeFile(false, 0x400, {call, difference});
    const std::uint32_t nt = fixtures::get32(b, 0x3C);
    // In a 32-bit image the data directories start 96 bytes into the optional header, and entry 6
    // is the debug one. RVA 0x1380 is file offset 0x580, in the tail of the code section.
    fixtures::put32(b, nt + 24 + 96 + 6 * 8, 0x1380);                // the debug directory
    fixtures::put32(b, nt + 24 + 96 + 6 * 8 + 4, 28);
    fixtures::put32(b, 0x580 + 12, 2);                                // CodeView
    // The record's size: 4 bytes of signature, 16 of GUID and 4 of age make 24, and the path has
    // 10 characters and its closing zero.
    fixtures::put32(b, 0x580 + 16, 24 + 11);
    fixtures::put32(b, 0x580 + 24, 0x5A0);
    fixtures::put32(b, 0x5A0, 0x53445352);                            // "RSDS", GUID 0, the age
    // Sixteen bytes of 0x11, the same GUID that the built database is given. The two must agree
    // for a match.
    std::fill(b.begin() + 0x5A4, b.begin() + 0x5B4, std::uint8_t{0x11});
    fixtures::put32(b, 0x5B4, age);
    const std::string path = "C:\\b\\a.pdb";
    std::copy(path.begin(), path.end(), b.begin() + 0x5B8);
    // Ends the path, which would otherwise run on into the filler code behind it.
    b[0x5B8 + path.size()] = 0;
    return b;
}

// Builds a database whose GUID always fits the files above, so the age alone decides whether it
// matches.
Bytes databaseFor(std::uint32_t age)
{
    fixtures::PdbPlan plan;
    plan.guid.fill(0x11);
    plan.age = age;
    // Section 1 is .text at RVA 0x1000, and offset 0x300 in it is RVA 0x1300, the target of the
    // call.
    plan.modules.push_back({"a.obj", fixtures::procRecord(fixtures::kS_GPROC32, 1, 0x300, 0x10, "target_fn")});
    return fixtures::buildPdb(plan).bytes;
}

TEST_F(Comparison, LoadSymbolsNamesWhatTheListingsCallAndIsRememberedPerFile)
{
    start();
    EXPECT_FALSE(action(id::LoadFirstSymbols)->isEnabled()) << "no file to give names to";
    openPair(callingFile(kMov5, 3), callingFile(kXorNops, 3));
    ASSERT_TRUE(action(id::LoadFirstSymbols)->isEnabled());
    // Finds the call by its instruction text and returns the comment kept beside it. A missing row
    // is reported as a failure, because an empty answer alone would look like a call without a
    // name.
    const auto callComment = [&](int listId) {
        ListingModel* m = rows(listId);
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->cell(r, 2) == QStringLiteral("call 00401300h"))
                return m->data(m->index(r, 2), kListingCommentRole).toString();
        ADD_FAILURE() << "no call row in list " << listId;
        return QString();
    };
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(callComment(id::FirstListing), QString()) << "no database yet";

    // Another build's database is refused, naming both files; nothing is remembered.
    const QString other = writeFile("other.pdb", databaseFor(4));
    // The answer has to be waiting before the command runs, since the file dialog takes it as soon
    // as it opens.
    ui.openAnswers.push_back({other});
    chooseMenuItem(id::LoadFirstSymbols);
    ASSERT_EQ(ui.openDialogs.size(), 1u);
    EXPECT_EQ(ui.openDialogs.back().title, "Load symbols for first file");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Attention");
    EXPECT_NE(ui.messages[0].text.find(other.toStdString() + " does not match "), std::string::npos);
    EXPECT_NE(ui.messages[0].text.find("age 3, the database is"), std::string::npos);

    const QString good = writeFile("good.pdb", databaseFor(3));
    ui.openAnswers.push_back({good});
    chooseMenuItem(id::LoadFirstSymbols);
    // Still the one message of the refused file, so the matching database was accepted without a
    // word.
    EXPECT_EQ(ui.messages.size(), 1u);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(callComment(id::FirstListing), QStringLiteral("target_fn"));
    EXPECT_EQ(rows(id::FirstListing)->cell(0, 2).contains(';'), false) << "the text stays the instruction's";
    // Both files make the same call, but names were loaded for the first file only and must not
    // spill over to the other.
    EXPECT_EQ(callComment(id::SecondListing), QString()) << "the second file has none";

    restart();
    // Written again under the same names with the same contents, so the window meets the file it
    // remembered the database for. No dialog is answered this time.
    openPair(callingFile(kMov5, 3), callingFile(kXorNops, 3));
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_EQ(callComment(id::FirstListing), QStringLiteral("target_fn")) << "remembered for the file";
}

} // namespace
} // namespace twinscope::app
