/*
 * Pins down how the window looks once built and before a file is opened: positions, fonts,
 * colours, list columns, hex pane settings, and the order and wording of tool bar and menus. Most
 * checks walk a table of expected values and look each control up by its id, printing that id on
 * failure. The window tests begin with start(), as the controls exist only after it; the tool tip
 * test at the end needs no window.
 */
#include <QGroupBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>

#include "gui/hexdump/HexDumpPane.h"
#include "gui/shared/ReportList.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using testing::GuiTest;

// Flattens a menu into one list with "-" for each separator, so a single comparison covers the
// wording, the order and the grouping of its entries.
QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (const QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

TEST_F(GuiTest, ControlsStandWhereTheWindowIsBuilt)
{
    start();
    // Places are x, y, width and height within the parent widget, which is why controls on
    // different tabs can share one rectangle. In the information panels a value starts where its
    // caption ends: caption 1000 at 20 with width 95 puts value 1010 at 115, and 1061 at 750 puts
    // 1111 at 845. Value 911 is 120 wide, twice the others, to hold 16 digits.
    const struct {
        int id;
        QRect place;
    } places[] = {
        {id::FirstPathField, {20, 537, 520, 20}},  {id::SecondPathField, {558, 537, 520, 20}},
        {id::FirstSectionLabel, {400, 70, 75, 20}}, {id::SecondSectionLabel, {950, 70, 75, 20}},
        {id::FirstInfoFrame, {5, 30, 370, 62}},    {id::SecondInfoFrame, {553, 30, 370, 62}},
        {id::ArchitectureLabel, {490, 30, 25, 23}}, {id::MainPanel, {5, 97, 1089, 435}},
        {id::FirstListing, {7, 5, 531, 400}},      {id::SecondListing, {545, 5, 531, 400}},
        {id::FirstDumpHeader, {6, 5, 522, 17}},    {id::SecondDumpHeader, {537, 5, 522, 17}},
        {id::FirstHexPane, {6, 23, 523, 381}},     {id::SecondHexPane, {536, 23, 540, 381}},
        {id::FirstHeaderList, {7, 5, 531, 400}},   {id::SecondExportList, {545, 5, 531, 400}},
        {1000, {20, 43, 95, 18}},                  {1010, {115, 43, 60, 18}},
        {1040, {20, 71, 95, 18}},                  {1110, {295, 71, 60, 18}},
        {1061, {750, 43, 95, 18}},                 {1111, {845, 71, 60, 18}},
        {900, {20, 57, 95, 18}},                   {911, {665, 57, 120, 18}},
    };
    for (const auto& p : places)
        EXPECT_EQ(widget(p.id)->geometry(), p.place) << p.id;

    // family() gives the name that was asked for, even where that font is not installed, so the
    // table holds on any machine. Sizes are in pixels; a font set in points would report -1 here.
    const struct {
        int id;
        const char* family;
        int pixels;
        bool bold;
    } fonts[] = {{id::FirstListing, "Courier New", 11, false},
                 {1010, "Courier New", 11, false},
                 {id::SecondSectionLabel, "Courier New", 12, false},
                 {id::FirstPathField, "Verdana", 11, false},
                 {id::ArchitectureLabel, "Georgia", 12, true}};
    for (const auto& f : fonts) {
        const QFont font = widget(f.id)->font();
        EXPECT_EQ(font.family(), f.family) << f.id;
        EXPECT_EQ(font.pixelSize(), f.pixels) << f.id;
        EXPECT_EQ(font.bold(), f.bold) << f.id;
    }

    EXPECT_EQ(window->registry().widgetAs<QGroupBox>(id::FirstInfoFrame)->title(), " First File Info...");
    EXPECT_EQ(window->registry().widgetAs<QGroupBox>(id::SecondInfoFrame)->title(), " Second File Info...");
    const QPalette dumpHeader = widget(id::SecondDumpHeader)->palette();
    EXPECT_EQ(dumpHeader.color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(dumpHeader.color(QPalette::Window), QColor(0xEC, 0xE9, 0xD8));
    // Hidden widgets keep their geometry, so the places of 900 and 911 could be checked above
    // although neither shows until a file needs it.
    EXPECT_TRUE(widget(900)->isHidden() && widget(911)->isHidden());

    auto* panel = window->registry().widgetAs<QTabWidget>(id::MainPanel);
    QStringList tabs;
    for (int t = 0; t < panel->count(); ++t)
        tabs << panel->tabText(t);
    EXPECT_EQ(tabs, (QStringList{"Disasm", "Hex dump", "PE Header", "Import", "Export", "Changes"}));

    // Each entry of widths belongs to the header at the same index, so the two lists must stay
    // equally long.
    const struct {
        int id;
        QStringList headers;
        std::vector<int> widths;
    } lists[] = {
        {id::SecondListing, {"", "", ""}, {75, 150, 285}},
        {id::FirstHeaderList, {"", "Offset", "Dump", "Data"}, {200, 75, 70, 160}},
        {id::SecondImportList, {" Name/Ordinal", " FirstThunk"}, {250, 200}},
        {id::FirstExportList, {"Ordinal", "Function RVA", "Name RVA", "Name Function"}, {70, 100, 80, 260}},
    };
    for (const auto& l : lists) {
        auto* list = window->registry().widgetAs<ReportList>(l.id);
        // This must stop the test on a mismatch, since the loop below asks the model for as many
        // columns as the table has.
        ASSERT_EQ(list->model()->columnCount(), l.headers.size()) << l.id;
        for (int c = 0; c < l.headers.size(); ++c) {
            EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), l.headers[c]) << l.id;
            // A listing's last column fills the rest of the list, never narrower than given.
            if (l.id == id::SecondListing && c == l.headers.size() - 1) {
                // The first two columns take 75 and 150, so the last one starts at 225 and has to
                // end exactly at the viewport's right edge. Its width therefore depends on the
                // viewport, and only its minimum of 285 is fixed.
                const QHeaderView* header = list->header();
                EXPECT_GE(header->sectionSize(c), l.widths[std::size_t(c)]);
                EXPECT_EQ(header->sectionViewportPosition(c) + header->sectionSize(c),
                          list->viewport()->width());
                continue;
            }
            EXPECT_EQ(list->header()->sectionSize(c), l.widths[std::size_t(c)]) << l.id;
        }
    }
}

// Asks the editor component itself for its settings through Scintilla messages, so the test sees
// the state in force and not what the program meant to set.
TEST_F(GuiTest, HexPanesAreSetUpAsViewers)
{
    start();
    using S = QsciScintillaBase;
    for (int id : {id::FirstHexPane, id::SecondHexPane}) {
        auto* pane = static_cast<hexdump::HexDumpPane*>(widget(id));
        // The table is built inside the loop because one row depends on the pane: only the second
        // has a vertical scroll bar. Scintilla writes colours as blue, green, red, so 0xFF0000 is
        // blue; 0xCCCCCC and 0x90EE90 read the same in both orders.
        const struct {
            unsigned message;
            unsigned long argument;
            long expected;
        } settings[] = {
            {S::SCI_GETREADONLY, 0, 1},
            {S::SCI_GETCODEPAGE, 0, 0}, // one byte per cell
            {S::SCI_GETLEXER, 0, 0},    // styled by the program
            {S::SCI_GETHSCROLLBAR, 0, 0},
            {S::SCI_GETVSCROLLBAR, 0, id == id::SecondHexPane ? 1 : 0},
            {S::SCI_GETEDGEMODE, 0, 1},
            {S::SCI_GETEDGECOLUMN, 0, 57},
            {S::SCI_GETEDGECOLOUR, 0, 0xCCCCCC},
            {S::SCI_STYLEGETSIZE, 32, 8},
            {S::SCI_STYLEGETSIZE, 8, 8},
            {S::SCI_STYLEGETFORE, 3, 0xFF0000},
            {S::SCI_STYLEGETBACK, 8, 0x90EE90},
            {S::SCI_GETMARGINWIDTHN, 1, 0},
        };
        for (const auto& s : settings)
            EXPECT_EQ(pane->SendScintilla(s.message, s.argument), s.expected)
                << "pane " << id << " message " << s.message;
        // Scintilla copies the font name into the buffer, so the buffer must be large enough for
        // the name and its closing zero. The unsigned long and the cast to void* pick the
        // SendScintilla overload that takes a pointer to write to.
        char font[64] = {};
        pane->SendScintilla(S::SCI_STYLEGETFONT, 8UL, static_cast<void*>(font));
        EXPECT_STREQ(font, "Courier New");
    }
    // The two captions are not the same text: six spaces stand before ASCII in the first and seven
    // in the second, so one shared string would fail.
    EXPECT_EQ(labelText(id::FirstDumpHeader),
              " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F      ASCII");
    EXPECT_EQ(labelText(id::SecondDumpHeader),
              " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F       ASCII");
}

TEST_F(GuiTest, ToolBarAndMenusReadAsBuilt)
{
    start();
    auto* bar = window->registry().widgetAs<QToolBar>(id::ToolBar);
    QList<int> order;
    QStringList tips;
    for (QAction* a : bar->actions()) {
        // Actions are matched by identity, so the ids come out in the order of the bar. An action
        // outside this set adds nothing to the order but still adds its tip, so the list of tips
        // would reveal it.
        for (int id : {501, 502, 503, 504, 505, 506, 507})
            if (action(id) == a)
                order << id;
        tips << a->toolTip();
    }
    // The order on the bar is not numeric: 505, saving the differences, stands third, and 503
    // comes after 504.
    EXPECT_EQ(order, (QList<int>{501, 502, 505, 504, 503, 506, 507}));
    // The sixth tip begins with a Cyrillic letter that looks like a Latin C. Typing an ordinary C
    // in its place makes the comparison fail.
    EXPECT_EQ(tips, (QStringList{"Open first file", "Open second file", "Save differences in file",
                                 "Previous different", "Next different",
                                 QString::fromUtf8("\u0421hoose colour"), "Sections information"}));
    EXPECT_EQ(bar->widgetForAction(action(id::ToolOpenFirst))->size(), QSize(24, 26));
    auto* colour = qobject_cast<QToolButton*>(bar->widgetForAction(action(id::ToolChooseColour)));
    ASSERT_NE(colour, nullptr);
    // In this mode the arrow beside the button opens the menu, while the button itself still
    // triggers its action.
    EXPECT_EQ(colour->popupMode(), QToolButton::MenuButtonPopup);
    // Its picture is a square of the highlight colour.
    const QImage picture = action(id::ToolChooseColour)->icon().pixmap(16, 16).toImage();
    // The point is taken from the middle of the 16 by 16 picture, away from any border.
    EXPECT_EQ(QColor(picture.pixel(8, 8)), QColor(0x90, 0xEE, 0x90));

    QStringList menus;
    for (QAction* m : window->menuBar()->actions())
        menus << m->text();
    EXPECT_EQ(menus, (QStringList{"File", "View", "Option", "?"}));
    const QList<QAction*> top = window->menuBar()->actions();
    // The shortcut shown to the user is part of the text, after a tab. "Compare ranges" carries
    // the tab with nothing behind it, and the comparison includes that tab.
    EXPECT_EQ(texts(top[0]->menu()->actions()),
              (QStringList{"Open first file\tCtrl+Z", "Open second file\tCtrl+X", "-",
                           "Compare back\tCtrl+G", "Compare files\tCtrl+D", "Compare ranges\t",
                           "Save differences in file\tCtrl+S", "Save differences as", "-",
                           "Sections Information\tCtrl+Q", "-", "Load symbols for first file...",
                           "Load symbols for second file...", "Compare folders or packages...", "-", "Last files",
                           "-", "Exit"}));
    // The last-files entry is found by its position, counted from zero with separators included,
    // so adding or removing an entry above it means changing this index and the list above
    // together.
    QMenu* lastFiles = top[0]->menu()->actions()[15]->menu();
    ASSERT_NE(lastFiles, nullptr);
    // With no files remembered, the first two entries are just their numbers.
    EXPECT_EQ(texts(lastFiles->actions()), (QStringList{"1. ", "2. ", "-", "Open both"}));
    EXPECT_EQ(texts(top[1]->menu()->actions()), (QStringList{"Virtual Address", "File offset", "-", "Differences\tCtrl+M"}));
    EXPECT_EQ(texts(top[2]->menu()->actions()),
              (QStringList{"Always on top\tCtrl+A", "Color scheme", "Exclude PE Header", "Ignore build noise"}));
    EXPECT_EQ(texts(top[3]->menu()->actions()), (QStringList{"About"}));

    // The context menus of the two disassembly lists.
    for (const auto& [list, ids] : {std::pair{id::FirstListing, QList<int>{29, 20, 21, 22, 27}},
                                    std::pair{id::SecondListing, QList<int>{28, 23, 24, 25, 26}}}) {
        // Only direct children are searched, so a menu belonging to some inner widget of the list
        // is not picked up; the empty name matches a menu of any name.
        auto* menu = widget(list)->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(texts(menu->actions()),
                  (QStringList{"Copy address to clipboard", "Copy line to clipboard",
                               "Copy opcode to clipboard", "Copy Instruction to clipboard", "-",
                               "Save differences in file"}));
        QList<int> found;
        for (QAction* a : menu->actions())
            for (int i : ids)
                if (action(i) == a)
                    found << i;
        EXPECT_EQ(found, ids);
    }
}

TEST_F(GuiTest, ClosingTheWindowExits)
{
    start();
    // close() returns true only if the window accepted the close event, so a handler that refused
    // to close would fail here.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

// Names and paths come from files: one that looks like markup shows as its characters.
TEST(ToolTips, MarkupFromFilesShowsAsText)
{
    // Text without markup comes back unchanged, so ordinary paths are not altered.
    EXPECT_EQ(plainToolTip(QStringLiteral("/tmp/a.exe")), QStringLiteral("/tmp/a.exe"));
    const QString tip = plainToolTip(QStringLiteral("export name <b>x</b><img src=\"/etc/x.png\">"));
    QTextDocument shown;
    // Qt guesses whether a tool tip is rich text, so the tags could vanish and the image could be
    // looked up. Rendering the result as HTML and reading back the plain text shows that each
    // character survives.
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("export name <b>x</b><img src=\"/etc/x.png\">"));
}

} // namespace
} // namespace twinscope::app
