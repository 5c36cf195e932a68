/*
 * Loads built or corpus PE files into the two slots of the main window and checks what the header,
 * import and export lists then show. Each test calls start() before it uses the window, then
 * open() writes a file's contents into one slot's lists. The fixture's helpers read the list
 * models back as plain strings or sets of names, and fold groups by clicking their pictures as a
 * user would. Tree rows are counted in two ways, by shown row and by position among all rows,
 * folded ones included, and the helpers convert where needed. Opening a file in one slot also
 * changes the marks in the other.
 */
#include <algorithm>
#include <filesystem>
#include <set>

#include <QGroupBox>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTabWidget>

#include "gui/pe/ExportListModel.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/pe/TreeImages.h"
#include "gui/shared/ReportList.h"
#include "support/Corpus.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using fixtures::ImportDll;
using pe::HeaderTreeList;
using testing::GuiTest;

class FileTabs : public GuiTest {
  protected:
    // The lookup is by control id, so each helper below serves both slots: the id passed in picks
    // the list.
    HeaderTreeList* tree(int id) const { return window->registry().widgetAs<HeaderTreeList>(id); }
    pe::TreeListModel& treeRows(int id) const { return tree(id)->treeRows(); }
    QAbstractItemModel* exportRows(int id) const
    {
        return window->registry().widgetAs<ReportList>(id)->model();
    }

    void open(pe::Slot slot, const QString& path) { window->openFileInSlot(slot, path, false); }

    // Each shown row as "glyph level cells...", glyph '>' folded, 'v' unfolded, 'm' module.
    QStringList shown(int id) const
    {
        const pe::TreeListModel& m = treeRows(id);
        const pe::TreeImages& images = pe::treeImages();
        QStringList out;
        for (int r = 0; r < m.rowCount(); ++r) {
            // QPixmap has no equality operator. Copies of one pixmap share a cache key, so the key
            // tells which of the shared pictures the row carries.
            const qint64 key = m.index(r, 0).data(Qt::DecorationRole).value<QPixmap>().cacheKey();
            QStringList cells;
            for (int c = 0; c < m.columnCount(); ++c)
                cells << m.index(r, c).data().toString();
            const QString glyph = key == images.collapsed.cacheKey()  ? QStringLiteral(">")
                                  : key == images.expanded.cacheKey() ? QStringLiteral("v")
                                  : key == images.module.cacheKey()   ? QStringLiteral("m")
                                                                      : QStringLiteral(".");
            // A field two levels down in the header list reads ".2 Magic|offset|0B01|010B"; the
            // dot stands for a picture that is none of the three known ones.
            out << glyph +
                       QString::number(m.index(r, 0).data(pe::TreeListModel::LevelRole).toInt()) +
                       QLatin1Char(' ') + cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // Gives the first shown row with this name, or -1 if there is none. A row inside a folded
    // group also gives -1, which the tests use to confirm a fold.
    int shownIndexOf(int id, const QString& name) const
    {
        const pe::TreeListModel& m = treeRows(id);
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.index(r, 0).data().toString() == name)
                return r;
        return -1;
    }
    // The names of the rows drawn in the mark colour, shown or not.
    std::multiset<QString> marked(int id) const
    {
        // A multiset ignores the order of rows but still notices a name marked twice.
        std::multiset<QString> out;
        const pe::TreeListModel& m = treeRows(id);
        // Walks positions, not shown rows, and reads the row's own colour. A folded group that is
        // red only because of what lies beneath it is therefore not in the result.
        for (int p = 0; p < m.allRowCount(); ++p)
            if (m.row(p).textColour)
                out.insert(m.row(p).cells.value(0));
        return out;
    }
    // The name is in column 3 of an export list, and an unmarked row has no foreground of its own.
    std::multiset<QString> markedExports(int id) const
    {
        std::multiset<QString> out;
        QAbstractItemModel* m = exportRows(id);
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 3).data(Qt::ForegroundRole).isValid())
                out.insert(m->index(r, 3).data().toString());
        return out;
    }
    // The row must be shown at the time of the click. A failed ASSERT leaves this helper only, so
    // the test goes on without the fold.
    void clickGlyph(int id, const QString& name)
    {
        const int r = shownIndexOf(id, name);
        ASSERT_GE(r, 0) << name.toStdString();
        // glyphRect() takes a position among all rows, so the shown row is converted first; the
        // two differ as soon as a group above is folded.
        const QRect glyph = tree(id)->glyphRect(treeRows(id).positionOf(r));
        QTest::mouseClick(tree(id)->viewport(), Qt::LeftButton, {}, glyph.center());
    }
};

TEST_F(FileTabs, TheHeaderListOfAPe32FileShowsEveryFieldInItsGroups)
{
    start();
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(2);
    open(pe::Slot::First, pe32File());
    const QStringList rows = shown(id::FirstHeaderList);
    // Five group rows, 8 fields under "File Header" and 30 under "Optional Header" make 43. The
    // fields of the two folded groups are not counted.
    ASSERT_EQ(rows.size(), 43);
    EXPECT_EQ(rows[0], QStringLiteral(">0 DOS Header|||"));
    EXPECT_EQ(rows[1], QStringLiteral("v0 Nt Header|||"));
    EXPECT_EQ(rows[2], QStringLiteral("v1 File Header|||"));
    // The offset in the second column is left out of the check. The last two cells are the bytes
    // in file order and the same bytes read as a little-endian number: 50 45 00 00 is 00004550.
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral(".2 Signature|"))) << rows[3].toStdString();
    EXPECT_TRUE(rows[3].endsWith(QStringLiteral("|50450000|00004550")));
    EXPECT_EQ(rows[11], QStringLiteral("v1 Optional Header|||"));
    EXPECT_TRUE(rows[12].startsWith(QStringLiteral(".2 Magic|"))) << rows[12].toStdString();
    EXPECT_TRUE(rows[12].endsWith(QStringLiteral("|0B01|010B")));
    // BaseOfData exists in PE32 only. It is the ninth optional header field, so it falls on row 12
    // + 8 = 20.
    EXPECT_TRUE(rows[20].startsWith(QStringLiteral(".2 BaseOfData|")));
    EXPECT_EQ(rows[42], QStringLiteral(">2 Data Directories|||"));
    // Every other shown row is a field two steps in, with the blank picture.
    EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("^\\.2 \\S+"))).size(), 8 + 30);

    // Folding "Nt Header" hides everything in it; unfolding brings the same rows back, with
    // "Data Directories" still folded.
    clickGlyph(id::FirstHeaderList, QStringLiteral("Nt Header"));
    EXPECT_EQ(shown(id::FirstHeaderList),
              (QStringList{QStringLiteral(">0 DOS Header|||"), QStringLiteral(">0 Nt Header|||")}));
    clickGlyph(id::FirstHeaderList, QStringLiteral("Nt Header"));
    EXPECT_EQ(shown(id::FirstHeaderList), rows);
    clickGlyph(id::FirstHeaderList, QStringLiteral("DOS Header"));
    const QStringList withDos = shown(id::FirstHeaderList);
    // The DOS header adds 31 rows because its reserved arrays take one row per element: 14 + 4 + 2
    // + 10 + 1.
    ASSERT_EQ(withDos.size(), 43 + 31);
    EXPECT_EQ(withDos[1], QStringLiteral(".1 e_magic|00000000|4D5A|5A4D"));

    // A new load starts again from the initial flags.
    open(pe::Slot::First, pe32File("again.exe"));
    EXPECT_EQ(shown(id::FirstHeaderList), rows);
}

TEST_F(FileTabs, EveryHeaderCellIsReadWhole)
{
    start();
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(2);
    open(pe::Slot::Second, pe64File());
    HeaderTreeList* list = tree(id::SecondHeaderList);
    // Both groups that start folded are opened, so that the loop below measures their rows too.
    clickGlyph(id::SecondHeaderList, QStringLiteral("DOS Header"));
    clickGlyph(id::SecondHeaderList, QStringLiteral("Data Directories"));
    const pe::TreeListModel& m = treeRows(id::SecondHeaderList);
    // A PE32+ file shows 42 rows at first, one fewer than PE32 for want of BaseOfData; the two
    // groups add 31 and 30.
    ASSERT_EQ(m.rowCount(), 42 + 31 + 30);
    const QFontMetrics metrics(list->font());
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c) {
            const QString text = m.index(r, c).data().toString();
            // In the first column the text starts after the picture, whose place depends on the
            // row's level. right() is the last pixel of the picture, so + 1 gives the width used
            // up to there.
            const int room = list->header()->sectionSize(c) -
                             (c == 0 ? list->glyphRect(m.positionOf(r)).right() + 1 : 0);
            // Six pixels beyond the bare text are demanded, so a column that fits its text exactly
            // still fails.
            EXPECT_GE(room, metrics.horizontalAdvance(text) + 6) << text.toStdString();
        }
    // The columns keep the widths they were given where those suffice.
    EXPECT_EQ(list->header()->sectionSize(1), 75);
}

TEST_F(FileTabs, ImportsAndExportsAsEachLayoutShowsThem)
{
    start();
    auto first = fixtures::simplePe(false);
    // An import without a name is one by ordinal: 0x10 is listed as "Ordinal 16", in decimal.
    first.imports({{"kernel32.dll", {{"ExitProcess"}, {"", 0, 0x10}}}});
    // The names are deliberately out of alphabetical order, so a list that sorted them would fail
    // below.
    first.exports(
        {.base = 1, .functions = {{"Zeta", 0x1010}, {"Alpha", 0x1020, 0x1F}, {"Mid", 0x1030, 2}}});
    auto second = fixtures::simplePe(true);
    second.imports({{"user32.dll", {{"MessageBoxA"}, {"", 0, 9}}}, {"gdi32.dll", {}}});
    open(pe::Slot::First, writeFile("a.exe", first.build()));
    open(pe::Slot::Second, writeFile("b.exe", second.build()));

    const QStringList pe32 = shown(id::FirstImportList);
    ASSERT_EQ(pe32.size(), 3);
    EXPECT_EQ(pe32[0], QStringLiteral("v0 KERNEL32.DLL|"));
    EXPECT_TRUE(pe32[1].startsWith(QStringLiteral(".1 ExitProcess|:")));
    EXPECT_EQ(pe32[2], QStringLiteral(".1 Ordinal 16|    -"));
    EXPECT_FALSE(treeRows(id::FirstImportList).index(0, 0).data(Qt::BackgroundRole).isValid());

    // PE32+: DLL rows on light grey; a DLL without functions keeps the module picture.
    const QStringList pe64 = shown(id::SecondImportList);
    ASSERT_EQ(pe64.size(), 4);
    EXPECT_EQ(pe64[0], QStringLiteral("v0 USER32.DLL|"));
    EXPECT_TRUE(pe64[1].startsWith(QStringLiteral(".1 MessageBoxA|:00000000")));
    EXPECT_EQ(pe64[2], QStringLiteral(".1 Ordinal 9|:0000000000000009"));
    EXPECT_EQ(pe64[3], QStringLiteral("m0 GDI32.DLL|"));
    // Column 1 is asked for the grey on DLL rows, which shows that the colour covers more than the
    // name's cell.
    const pe::TreeListModel& grey = treeRows(id::SecondImportList);
    for (int r : {0, 3})
        EXPECT_EQ(grey.index(r, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
                  QColor(0xEF, 0xEF, 0xEF));
    EXPECT_FALSE(grey.index(1, 0).data(Qt::BackgroundRole).isValid());

    // Exports in the order of the name table, ordinals Base + index.
    QAbstractItemModel* exports = exportRows(id::FirstExportList);
    ASSERT_EQ(exports->rowCount(), 3);
    // Ordinals are in hexadecimal: Alpha has index 0x1F, and with base 1 that is 0x20. Zeta gives
    // no index and takes 0, so its ordinal is 1.
    const QStringList want[] = {
        {"0001", "00001010", "Zeta"}, {"0020", "00001020", "Alpha"}, {"0003", "00001030", "Mid"}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(exports->index(r, 0).data().toString(), want[r][0]);
        EXPECT_EQ(exports->index(r, 1).data().toString(), want[r][1]);
        EXPECT_EQ(exports->index(r, 2).data().toString().size(), 8);
        EXPECT_EQ(exports->index(r, 3).data().toString(), want[r][2]);
    }
    EXPECT_EQ(exportRows(id::SecondExportList)->rowCount(), 0);
    // A loaded file without exports gets this hint, unlike a slot with nothing loaded, which is
    // checked further down.
    EXPECT_EQ(window->registry().widgetAs<ReportList>(id::SecondExportList)->shownHint(),
              QStringLiteral("No named exports"));
    EXPECT_EQ(tree(id::SecondImportList)->shownHint(), QString());

    // Ctrl+C on a list hands its row, cells separated by tabs, to the clipboard.
    auto* list = window->registry().widgetAs<ReportList>(id::FirstExportList);
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(4);
    list->setFocus();
    list->setCurrentIndex(exports->index(1, 0));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // The third cell comes from the model, as only its length of eight characters was pinned
    // above.
    EXPECT_EQ(ui.clipboard, QStringLiteral("0020\t00001020\t") +
                                exports->index(1, 2).data().toString() + QStringLiteral("\tAlpha"));

    // Loading another file replaces every row; a failed load empties the slot's lists.
    open(pe::Slot::First, writeFile("c.exe", second.build()));
    // The PE32+ file now sits in the first slot and must look as it did in the second: the layout
    // follows the file's format, not the slot.
    EXPECT_EQ(shown(id::FirstImportList), pe64);
    EXPECT_EQ(exportRows(id::FirstExportList)->rowCount(), 0);
    // 300 bytes of the letter A have no "MZ" signature, so the load is refused.
    open(pe::Slot::First, writeFile("notpe.exe", fixtures::Bytes(300, 0x41)));
    EXPECT_EQ(treeRows(id::FirstHeaderList).allRowCount(), 0);
    EXPECT_EQ(treeRows(id::FirstImportList).allRowCount(), 0);
    EXPECT_EQ(window->registry().widgetAs<ReportList>(id::FirstExportList)->shownHint(), QString())
        << "nothing loaded: no hint of an empty export table";
    EXPECT_EQ(shown(id::SecondImportList), pe64) << "the other slot keeps its rows";
}

// A file whose sections' raw data runs past its end says so, and by how much, in red on its
// summary panel's top line, clear of the caption and the values; a whole file says nothing.
TEST_F(FileTabs, AFileCutShortSaysSoOnItsSummaryPanel)
{
    start();
    auto builder = fixtures::simplePe(false);
    const fixtures::Bytes whole = builder.build();
    // The whole file is 0x800 bytes; without its last 0x123 it has 0x6DD, the size the panel must
    // show below.
    const fixtures::Bytes cut(whole.begin(), whole.end() - 0x123);
    fixtures::Bytes claiming = whole; // its last section claims 100,000 bytes more than there are
    // Offset 16 in a section header is SizeOfRawData. The true size is 0x200, so the excess is
    // exactly the added 100,000 bytes, 0x186A0 in hexadecimal.
    fixtures::put32(claiming, builder.layout().sectionHeaders[1] + 16, 0x200 + 100000);
    auto note = [&](int slot) { return window->registry().widgetAs<QLabel>(cutShortNoteId(slot)); };

    open(pe::Slot::First, writeFile("whole.exe", whole));
    open(pe::Slot::Second, writeFile("cut.exe", cut));
    EXPECT_FALSE(note(0)->isVisible());
    ASSERT_TRUE(note(1)->isVisible());
    EXPECT_EQ(note(1)->text(), QStringLiteral("Cut short by 0x123 (291) bytes"));
    EXPECT_EQ(note(1)->toolTip(), QStringLiteral("Cut short: the sections' raw data runs 0x123 "
                                                 "(291) bytes past the end of the file"));
    EXPECT_EQ(note(1)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(labelText(1101), QStringLiteral("File Size:"));
    EXPECT_EQ(labelText(1111), QStringLiteral("000006DD"));

    open(pe::Slot::First, writeFile("claiming.exe", claiming));
    ASSERT_TRUE(note(0)->isVisible());
    EXPECT_EQ(note(0)->text(), QStringLiteral("Cut short by 0x186A0 (100000) bytes"));

    // Run at two window widths, since the labels and the note may move when the panel is laid out
    // again.
    const auto placedWell = [&] {
        for (int slot : {0, 1}) {
            SCOPED_TRACE(slot);
            auto* frame = window->registry().widgetAs<QGroupBox>(slot == 0 ? id::FirstInfoFrame
                                                                            : id::SecondInfoFrame);
            const QRect place = note(slot)->geometry();
            EXPECT_TRUE(frame->geometry().contains(place));
            // Right of the frame's caption (drawn 8 pixels in), over no label of the panel.
            EXPECT_GT(place.left(),
                      frame->x() + 8 + frame->fontMetrics().horizontalAdvance(frame->title()));
            for (int v = 0; v < int(pe::kInfoValueCount); ++v)
                for (int id : {infoCaptionId(v, slot), infoValueId(v, slot)})
                    EXPECT_FALSE(place.intersects(widget(id)->geometry())) << id;
            // The whole text shows.
            EXPECT_LE(note(slot)->fontMetrics().horizontalAdvance(note(slot)->text()),
                      note(slot)->contentsRect().width());
        }
    };
    placedWell();
    window->resize(window->width() + 500, window->height());
    // Lets the pending resize and layout events run; the geometry read next could otherwise still
    // be the old one.
    QCoreApplication::processEvents();
    placedWell();

    // The next file's panel says it afresh.
    open(pe::Slot::Second, writeFile("whole again.exe", whole));
    EXPECT_FALSE(note(1)->isVisible());
    // The first slot still holds its own cut-short file, so a load in the second must leave this
    // note alone.
    EXPECT_TRUE(note(0)->isVisible());
}

TEST_F(FileTabs, NamesFromTheFileCannotBreakARow)
{
    start();
    auto b = fixtures::simplePe(false);
    // 65,536 characters, far beyond what a row shows.
    const std::string longName(64 * 1024, 'n');
    b.exports({.functions = {{std::string("two\nlines\x1b[31m"), 0x1000},
                             {"caf\xE9", 0x1004},
                             {longName, 0x1008}}});
    open(pe::Slot::First, writeFile("names.dll", b.build()));
    QAbstractItemModel* exports = exportRows(id::FirstExportList);
    ASSERT_EQ(exports->rowCount(), 3);
    // Control characters appear as a backslash, x and two hexadecimal digits, so a line break or
    // an escape sequence becomes plain text in a single row.
    EXPECT_EQ(exports->index(0, 3).data().toString(), QStringLiteral("two\\x0Alines\\x1B[31m"));
    // The single byte E9 must come out as the letter U+00E9, not as a replacement sign for bad
    // UTF-8.
    EXPECT_EQ(exports->index(1, 3).data().toString(), QStringLiteral("caf\u00E9"));
    const QString shownLong = exports->index(2, 3).data().toString();
    // The first 1024 characters stay and an ellipsis takes one more place.
    EXPECT_EQ(shownLong.size(), 1025);
    EXPECT_TRUE(shownLong.endsWith(QChar(0x2026)));
}

TEST_F(FileTabs, RowsThatDifferFromTheOtherFileAreMarkedInBoth)
{
    start();
    // The changed build has one more function, one more DLL, another entry point and another
    // address for "Second"; everything else is the same in both, so the marks expected below are
    // the full list.
    const auto build = [](bool changed) {
        auto b = fixtures::simplePe(false);
        std::vector<ImportDll> dlls{{"kernel32.dll", {{"ExitProcess"}, {"GetTickCount"}}}};
        if (changed) {
            dlls[0].functions.push_back({"Sleep"});
            dlls.push_back({"user32.dll", {{"MessageBoxA"}}});
            b.entryPoint(0x1010);
        }
        b.imports(dlls);
        // "Second" keeps its name and place and differs in its address only, which is why it must
        // be marked in both files, not in just one.
        b.exports({.functions = {{"First", 0x1000}, {"Second", changed ? 0x1020u : 0x1010u}}});
        return b.build();
    };
    const QString original = writeFile("a.exe", build(false));
    open(pe::Slot::First, original);
    EXPECT_TRUE(marked(id::FirstHeaderList).empty()) << "nothing is marked with one file";
    open(pe::Slot::Second, writeFile("b.exe", build(true)));

    // The header fields that really differ: the entry point, and the size of the import
    // directory, which grew by a DLL.
    const std::multiset<QString> fields{QStringLiteral("AddressOfEntryPoint"),
                                        QStringLiteral("ImportSize")};
    // ImportSize lies inside the folded "Data Directories". That group's own name is missing from
    // the set because marked() reads a row's own colour, not the one it takes on while folded.
    EXPECT_EQ(marked(id::FirstHeaderList), fields);
    EXPECT_EQ(marked(id::SecondHeaderList), fields);
    // Rows found only in the second file have no counterpart to mark here.
    EXPECT_TRUE(marked(id::FirstImportList).empty());
    EXPECT_EQ(marked(id::SecondImportList),
              (std::multiset<QString>{QStringLiteral("Sleep"), QStringLiteral("USER32.DLL"),
                                      QStringLiteral("MessageBoxA")}));
    EXPECT_EQ(markedExports(id::FirstExportList), std::multiset<QString>{QStringLiteral("Second")});
    EXPECT_EQ(markedExports(id::SecondExportList),
              std::multiset<QString>{QStringLiteral("Second")});
    // Marked rows are drawn in the panel's red.
    const int sleep = shownIndexOf(id::SecondImportList, QStringLiteral("Sleep"));
    EXPECT_EQ(treeRows(id::SecondImportList)
                  .index(sleep, 1)
                  .data(Qt::ForegroundRole)
                  .value<QBrush>()
                  .color(),
              QColor(Qt::red));

    // A folded group with a differing row beneath it is marked until it is unfolded.
    const int kernel = shownIndexOf(id::SecondImportList, QStringLiteral("KERNEL32.DLL"));
    // An unmarked row yields an empty value, which converts to a default brush with a black
    // colour, so the comparison with red works for it too.
    const auto foreground = [&](int list, int row) {
        return treeRows(list).index(row, 0).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    EXPECT_NE(foreground(id::SecondImportList, kernel), QColor(Qt::red)) << "unfolded, Sleep shows for itself";
    clickGlyph(id::SecondImportList, QStringLiteral("KERNEL32.DLL"));
    // Confirms that the click really folded the group before its colour is judged.
    ASSERT_EQ(shownIndexOf(id::SecondImportList, QStringLiteral("Sleep")), -1);
    EXPECT_EQ(foreground(id::SecondImportList, kernel), QColor(Qt::red));
    EXPECT_NE(foreground(id::FirstImportList, shownIndexOf(id::FirstImportList, QStringLiteral("KERNEL32.DLL"))),
              QColor(Qt::red)) << "nothing differs beneath it in the first file";

    // Choosing a row in one file's list chooses the row of the same name in the other's,
    // unfolding its group and scrolling to it; a row the other file lacks leaves nothing chosen.
    const auto choose = [&](QAbstractItemView* list, int row) {
        list->setFocus();
        list->setCurrentIndex(list->model()->index(row, 0));
    };
    // Gives the name in the first column of the current row, or an empty string when nothing is
    // current. It does not suit export lists, whose first column is the ordinal.
    const auto current = [&](int list) {
        const QModelIndex i = window->registry().widgetAs<QAbstractItemView>(list)->currentIndex();
        return i.isValid() ? i.siblingAtColumn(0).data().toString() : QString();
    };
    // "KERNEL32.DLL" is still folded in the second list after the click above, so the match can be
    // current and visible only if its group was opened.
    choose(tree(id::FirstImportList), shownIndexOf(id::FirstImportList, QStringLiteral("GetTickCount")));
    EXPECT_EQ(current(id::SecondImportList), "GetTickCount") << "unfolded to show it";
    choose(tree(id::SecondImportList), shownIndexOf(id::SecondImportList, QStringLiteral("MessageBoxA")));
    EXPECT_EQ(current(id::FirstImportList), QString());
    // Qt keeps the current row and the selection apart, so both are checked. The first list had
    // GetTickCount chosen, and that must be gone.
    EXPECT_TRUE(tree(id::FirstImportList)->selectionModel()->selectedIndexes().isEmpty());
    choose(tree(id::SecondHeaderList), shownIndexOf(id::SecondHeaderList, QStringLiteral("AddressOfEntryPoint")));
    EXPECT_EQ(current(id::FirstHeaderList), "AddressOfEntryPoint");
    auto* firstExports = window->registry().widgetAs<ReportList>(id::FirstExportList);
    choose(firstExports, 1);
    // With nothing current the row is -1, the index is invalid and the text is empty, so the check
    // fails instead of reading a wrong row.
    EXPECT_EQ(exportRows(id::SecondExportList)
                  ->index(window->registry().widgetAs<ReportList>(id::SecondExportList)->currentIndex().row(), 3)
                  .data()
                  .toString(),
              "Second");

    // A failed load leaves nothing to compare with: the other file's marks go.
    open(pe::Slot::Second, writeFile("notpe.exe", fixtures::Bytes(300, 0x41)));
    // The first slot was not reloaded; its marks have to go because of what happened in the
    // second.
    EXPECT_TRUE(marked(id::FirstHeaderList).empty());
    EXPECT_TRUE(markedExports(id::FirstExportList).empty());

    // The same file in both slots: nothing differs any more.
    open(pe::Slot::Second, original);
    for (int list :
         {id::FirstHeaderList, id::SecondHeaderList, id::FirstImportList, id::SecondImportList})
        EXPECT_TRUE(marked(list).empty()) << list;
    EXPECT_TRUE(markedExports(id::FirstExportList).empty());
    EXPECT_TRUE(markedExports(id::SecondExportList).empty());
}

// Every file of the unusual-PE corpus fills the lists as far as it is sound, or leaves them
// empty when refused, and is compared with the file before it (run under the sanitizers in CI).
TEST_F(FileTabs, EveryCorpusFileFillsTheListsOrEmptiesThem)
{
    const auto corpus = fixtures::corpusFolderOrSkip();
    // The helper can only mark the test as skipped; leaving it is up to the test itself.
    if (!corpus)
        return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(*corpus))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // The order of a directory listing is unspecified. Sorting keeps the pairs of compared files
    // the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    start();
    int loaded = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Slots alternate, so from the second file on, each one is loaded opposite its
        // predecessor.
        const auto slot = i % 2 == 0 ? pe::Slot::First : pe::Slot::Second;
        open(slot, QString::fromStdString(files[i].string()));
        const int header = slot == pe::Slot::First ? id::FirstHeaderList : id::SecondHeaderList;
        if (window->slotLoaded(slot)) {
            ++loaded;
            // Folded rows count here as well, so 42 is a loose lower limit, not an exact number: a
            // PE32+ file already shows that many with two groups folded.
            EXPECT_GE(treeRows(header).allRowCount(), 42) << files[i];
        } else {
            // The slot may have held a sound file two rounds earlier; a refusal must clear those
            // rows too.
            EXPECT_EQ(treeRows(header).allRowCount(), 0) << files[i];
        }
    }
    // Refusing every file would satisfy the loop, so more than half must load. The division rounds
    // down: of 7 files at least 4 have to load.
    EXPECT_GT(loaded, int(files.size()) / 2);
}

} // namespace
} // namespace twinscope::app
