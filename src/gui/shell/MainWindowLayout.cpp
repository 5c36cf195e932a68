/*
 * Builds the fixed layout of the main window in code: path fields, tool bar, two file summary
 * panels, a tab widget with six pages, context menus and the menu bar. Each control is created at
 * pixel coordinates and registered under a numeric id, and the later steps find earlier controls
 * through that registry instead of through members. So the order matters: panels and lists come
 * before the context menus that hang on them, and the shared menu style goes on last, when every
 * menu it covers exists. The resize rules look up the same ids, so they can be registered only
 * after the window has been built. The two files are treated as slots 0 and 1, and many ids of the
 * second file are those of the first plus one.
 */
#include "gui/shell/MainWindowLayout.h"

#include <array>
#include <tuple>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include "core/hexdump/DumpText.h"
#include "core/pe/FileSelection.h"
#include "core/pe/InfoPanel.h"
#include "gui/changes/ChangesView.h"
#include "gui/compare/ListingModel.h"
#include "gui/hexdump/HexDumpCoupling.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/pe/ExportListModel.h"
#include "gui/pe/HeaderTreeList.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shared/ListingDelegate.h"
#include "gui/shared/Pictures.h"
#include "gui/shared/ReportList.h"
#include "gui/shell/MenuStyle.h"
#include "gui/shell/ResizeRules.h"

namespace twinscope::app {

namespace {

// Caption and value label ids of the panel values, in the order of pe::InfoValue.
constexpr std::array<std::pair<int, int>, pe::kInfoValueCount> kInfoIds{{
    {1000, 1010}, // Base Of Code
    {1020, 1030}, // Base Of Data
    {900, 910},   // Image Base (16 digits)
    {1040, 1050}, // Entry Point
    {1060, 1070}, // Size Of Code
    {1080, 1090}, // Image Base
    {1100, 1110}, // File Size
}};
// The note of each panel that its file is cut short.
constexpr std::array<int, 2> kCutShortNoteIds{1120, 1121};

// Makes a label without text; the caller, or whoever looks up its id later, fills it in.
QLabel* label(QWidget* parent, ControlRegistry& registry, int id, int x, int y, int w, int h,
              const QFont& font)
{
    auto* l = registry.place(new QLabel(parent), id, x, y, w, h);
    l->setFont(font);
    return l;
}

// Creates an action and registers it, but does not put it on a menu or bar; the caller does that.
// The tool bar and the context menus pass no shortcut, so a key sequence is bound only once, by
// the menu bar item. Two actions with the same sequence in one window would be ambiguous to Qt,
// and neither would be triggered.
QAction* action(QObject* parent, ControlRegistry& registry, int id, const QString& text,
                const QKeySequence& shortcut = {})
{
    auto* a = new QAction(text, parent);
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    registry.addAction(id, a);
    return a;
}

void buildToolBar(QWidget* client, ControlRegistry& registry, std::uint32_t highlightColour)
{
    // The bar is a plain child of the client area, not docked through QMainWindow::addToolBar(),
    // so no main window layout sizes it. It needs this explicit geometry and its own resize rule.
    auto* bar = registry.place(new QToolBar(client), id::ToolBar, 0, 0, kBaseClientWidth, 29);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    struct Button {
        int id;
        const char* tip;
        bool enabled;
    };
    // The order here is the order on the bar. The flag is only the starting state: opening files
    // and choosing a colour are possible at once, the other buttons start disabled.
    const Button buttons[] = {
        {id::ToolOpenFirst, "Open first file", true},
        {id::ToolOpenSecond, "Open second file", true},
        {id::ToolSaveDifferences, "Save differences in file", false},
        {id::ToolPreviousDifferent, "Previous different", false},
        {id::ToolNextDifferent, "Next different", false},
        {id::ToolChooseColour, "\u0421hoose colour", true},
        {id::ToolSectionsInformation, "Sections information", false},
    };
    for (const Button& b : buttons) {
        QAction* a = action(bar, registry, b.id, QString());
        // The tips are decoded as UTF-8 because one of them begins with a Cyrillic letter, which
        // Latin-1 decoding would turn into two wrong characters. A search for that tip typed in
        // Latin letters does not find it.
        a->setToolTip(QString::fromUtf8(b.tip));
        // The colour button's picture is drawn from the current highlight colour, so it has to be
        // made anew when the colour changes, as MainWindow::colourPicked() does; the other icons
        // are fixed by id.
        a->setIcon(b.id == id::ToolChooseColour ? QIcon(colourButtonPicture(highlightColour))
                                                : toolBarIcon(b.id));
        a->setEnabled(b.enabled);
        bar->addAction(a);
        // The bar creates the button for an action only in addAction(), so it can be asked for
        // only after that call.
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        if (b.id == id::ToolChooseColour) {
            // Its arrow opens the colour picker; the picture part issues a command that does
            // nothing.
            button->setMenu(new QMenu(button));
            // MainWindow::onColourButtonArrow() works out the arrow's rectangle from a style
            // option with the same popup mode and a menu. If the mode changes here, that hit test
            // has to change with it.
            button->setPopupMode(QToolButton::MenuButtonPopup);
            // The 12 pixels more than the other buttons have give the arrow its room beside the
            // picture.
            button->setFixedSize(36, 26);
        } else {
            button->setFixedSize(24, 26);
        }
    }
}

// Frames and labels are siblings on the client area; the labels are not children of the frames.
// The frames are made in a loop of their own first, because Qt stacks later siblings above earlier
// ones and because the note below looks its frame up by id.
void buildInfoPanels(QWidget* client, ControlRegistry& registry, const LayoutFonts& fonts)
{
    // The caption sits on the frame's top line, leaving the frame's inside to the labels.
    const QString frameStyle = QStringLiteral(
        "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 7px; padding: 0px 1px; }");
    for (int slot = 0; slot < 2; ++slot) {
        auto* frame = registry.place(
            new QGroupBox(slot == 0 ? QStringLiteral(" First File Info...")
                                    : QStringLiteral(" Second File Info..."),
                          client),
            slot == 0 ? id::FirstInfoFrame : id::SecondInfoFrame, slot == 0 ? 5 : 553, 30, 370, 62);
        frame->setStyleSheet(frameStyle);
    }
    for (int slot = 0; slot < 2; ++slot) {
        // The labels shift by 550 while the frames shift by 548, so the captions start 15 pixels
        // inside the first frame (20 - 5) and 17 inside the second (570 - 553).
        const int dx = slot == 0 ? 0 : 550;
        // The grid, row by row: caption and value on the left, then on the right.
        for (int row = 0; row < 3; ++row) {
            // Rows start at 43, 57 and 71. With a height of 18 and a step of 14, neighbouring
            // labels overlap by 4 pixels, and the last one ends at 89, inside the frame's bottom
            // at 92.
            const int y = 43 + 14 * row;
            // These computed ids must match kInfoIds: the left column gives 1000, 1020 and 1040
            // for the captions and 1010, 1030 and 1050 for the values, plus the slot. A change to
            // the table or to this arithmetic alone would make infoCaptionId() and infoValueId()
            // name labels that do not exist.
            label(client, registry, 1000 + 20 * row + slot, 20 + dx, y, 95, 18, fonts.courier8);
            label(client, registry, 1010 + 20 * row + slot, 115 + dx, y, 60, 18, fonts.courier8);
        }
        for (int row = 0; row < 3; ++row) {
            const int y = 43 + 14 * row;
            // The right column goes on with the same pattern: captions 1060, 1080 and 1100, values
            // 1070, 1090 and 1110, plus the slot.
            label(client, registry, 1060 + 20 * row + slot, 200 + dx, y, 95, 18, fonts.courier8);
            label(client, registry, 1070 + 20 * row + slot, 295 + dx, y, 60, 18, fonts.courier8);
        }
        // The wider image base of 64-bit files lies over the second left row.
        label(client, registry, 900 + slot, 20 + dx, 57, 95, 18, fonts.courier8)->hide();
        // This value runs from 115 to 235, past the start of the right caption at 200 in the same
        // row. Whoever shows it has to hide the ordinary labels of that row on both sides, or the
        // texts are drawn over each other.
        label(client, registry, 910 + slot, 115 + dx, 57, 120, 18, fonts.courier8)->hide();
        // A file cut short says so in red on the frame's top line, from just after its caption
        // (drawn 8 pixels in, in the frame's own font) to the frame's right corner, covering the
        // line as the caption does, above the first row; the whole sentence is its tool tip.
        const auto* frame =
            registry.widgetAs<QGroupBox>(slot == 0 ? id::FirstInfoFrame : id::SecondInfoFrame);
        // With a caption 100 pixels wide, the first note starts at 5 + 8 + 100 + 4 = 117 and is 5
        // + 370 - 7 - 117 = 251 wide, ending at 368, 7 pixels before the frame's right edge. A
        // longer caption moves the start and shortens the note, while the end stays.
        const int noteX =
            frame->x() + 8 + frame->fontMetrics().horizontalAdvance(frame->title()) + 4;
        // Starting at 30 with a height of 13, the note ends at 43, exactly where the first row
        // begins.
        QLabel* note = label(client, registry, kCutShortNoteIds[std::size_t(slot)], noteX, 30,
                             frame->x() + frame->width() - 7 - noteX, 13, fonts.courier8);
        // A label paints no background of its own; without this the frame's line would run through
        // the note's text.
        note->setAutoFillBackground(true);
        QPalette p = note->palette();
        p.setColor(QPalette::WindowText, toQColor(kRed));
        note->setPalette(p);
        note->setContentsMargins(2, 0, 2, 0);
        note->hide();
    }
    QLabel* arch =
        label(client, registry, id::ArchitectureLabel, 490, 30, 25, 23, fonts.georgia9Bold);
    // Disabled only to be drawn in the greyed text colour; a label takes no input in any case.
    arch->setEnabled(false);
}

// The lists of the three file tabs: the first file's (even ids) on the left, the second's on
// the right.
template <class List> List* fileList(ControlRegistry& registry, int id, List* list)
{
    // A row's colours reach the list's right edge; Ctrl+C copies the selected row.
    list->setLastColumnFills(true);
    list->setCopiesRows(true);
    // The side is chosen by the id's parity alone. A pair of ids added for another tab must
    // therefore give the first file the even one, or its lists land on the wrong side or on top of
    // each other. The left list ends at 7 + 531 = 538, which leaves a gap of 7 before 545.
    return registry.place(list, id, id % 2 == 0 ? 7 : 545, 5, 531, 400);
}

// Creates the tab widget and fills its pages. The order of the page() calls fixes the tab indexes,
// from Disasm at 0 to Changes at 5, so a page inserted between them shifts the indexes of those
// after it.
void buildPanel(QWidget* client, ControlRegistry& registry, const LayoutFonts& fonts,
                std::uint32_t highlightColour)
{
    auto* panel = registry.place(new QTabWidget(client), id::MainPanel, 5, 97, 1089, 435);
    // QColor::name() returns the #rrggbb form that a style sheet accepts, so the colours can be
    // put straight into the text.
    panel->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { color: %1; background: %2; "
                                                  "padding: 3px 10px; border: 1px solid #b8b8b8; "
                                                  "border-bottom: none; margin-right: 1px; }"
                                                  "QTabBar::tab:selected { font-weight: bold; }")
                                       .arg(toQColor(0xFF0000).name(), toQColor(0xFFFFFF).name()));
    auto page = [&](const char* title) {
        // Created without a parent because addTab() reparents the page to the tab widget, which
        // then owns it.
        auto* w = new QWidget;
        panel->addTab(w, QString::fromLatin1(title));
        return w;
    };

    QWidget* disasm = page("Disasm");
    // The untitled columns add up to 510 of the list's 531 pixels.
    const std::vector<ReportList::Column> listing{{{}, 75}, {{}, 150}, {{}, 285}};
    for (int listId : {id::FirstListing, id::SecondListing}) {
        // Each list gets a model of its own, owned by the page. The highlight colour is given here
        // for the start and has to be passed on again at every later change.
        auto* rows = new ListingModel(disasm);
        rows->setHighlightColour(toQColor(highlightColour));
        auto* l = registry.place(new ReportList(disasm, listing, fonts.courier8, rows), listId,
                                 listId == id::FirstListing ? 7 : 545, 5, 531, 400);
        l->setAcceptsFiles(true);
        // An item view does not take ownership of its delegate, so the list is made its parent to
        // have it freed along with the list.
        l->setItemDelegate(new ListingDelegate(l));
    }

    QWidget* hex = page("Hex dump");
    for (int slot = 0; slot < 2; ++slot) {
        QLabel* header =
            label(hex, registry, slot == 0 ? id::FirstDumpHeader : id::SecondDumpHeader,
                  slot == 0 ? 6 : 537, 5, 522, 17, fonts.courier8);
        header->setText(
            QString::fromLatin1(slot == 0 ? hexdump::kLeftDumpHeader : hexdump::kRightDumpHeader));
        // The Window colour set below is painted only when the label fills its own background.
        header->setAutoFillBackground(true);
        QPalette p = header->palette();
        p.setColor(QPalette::WindowText, toQColor(0xFF0000));
        p.setColor(QPalette::Window, toQColor(0xD8E9EC));
        header->setPalette(p);
    }
    // The flag tells the pane whether it is the left one, in step with the ids: true for the first
    // file, false for the second. The right pane is 17 pixels wider than the left, though both
    // headers are 522 wide.
    auto* left = registry.place(new hexdump::HexDumpPane(hex, true, highlightColour),
                                id::FirstHexPane, 6, 23, 523, 381);
    auto* right = registry.place(new hexdump::HexDumpPane(hex, false, highlightColour),
                                 id::SecondHexPane, 536, 23, 540, 381);
    new hexdump::HexDumpCoupling(left, right);

    QWidget* header = page("PE Header");
    const std::vector<ReportList::Column> fields{{{}, 200},
                                                 {QStringLiteral("Offset"), 75},
                                                 {QStringLiteral("Dump"), 70},
                                                 {QStringLiteral("Data"), 160}};
    for (int listId : {id::FirstHeaderList, id::SecondHeaderList})
        fileList(registry, listId, new pe::HeaderTreeList(header, fields, fonts.courier8));

    QWidget* imports = page("Import");
    const std::vector<ReportList::Column> importColumns{{QStringLiteral(" Name/Ordinal"), 250},
                                                        {QStringLiteral(" FirstThunk"), 200}};
    for (int listId : {id::FirstImportList, id::SecondImportList})
        fileList(registry, listId, new pe::HeaderTreeList(imports, importColumns, fonts.courier8));

    QWidget* exports = page("Export");
    const std::vector<ReportList::Column> exportColumns{{QStringLiteral("Ordinal"), 70},
                                                        {QStringLiteral("Function RVA"), 100},
                                                        {QStringLiteral("Name RVA"), 80},
                                                        {QStringLiteral("Name Function"), 260}};
    // The same column vector supplies the widths to the list and the titles to the model, so the
    // two cannot drift apart.
    for (int listId : {id::FirstExportList, id::SecondExportList})
        fileList(registry, listId,
                 new ReportList(exports, exportColumns, fonts.courier8,
                                new pe::ExportListModel(ReportList::headers(exportColumns), nullptr)));

    QWidget* changes = page("Changes");
    // The view takes the whole page from its corner, without the inset the other lists have, and
    // is handed the registry along with its colours.
    registry.place(new changes::ChangesView(changes, registry, fonts.courier8, toQColor(highlightColour)),
                   id::ChangesView, 0, 0, 1083, 410);
}

// Needs the lists and hex panes to be registered already, since each menu becomes a child of the
// control it belongs to.
void buildContextMenus(QWidget* client, ControlRegistry& registry)
{
    struct Item {
        int id;
        const char* text;
    };
    auto menu = [&](int listId, std::initializer_list<Item> items, Item save) {
        // The list must be the direct parent: buildMainWindow() later finds this menu by searching
        // the list's direct children to give it the program's menu style.
        auto* m = new QMenu(registry.widget(listId));
        for (const Item& i : items)
            m->addAction(action(m, registry, i.id, QString::fromLatin1(i.text)));
        m->addSeparator();
        m->addAction(action(m, registry, save.id, QString::fromLatin1(save.text)));
        return m;
    };
    menu(id::FirstListing,
         {{id::LeftCopyAddress, "Copy address to clipboard"},
          {id::LeftCopyLine, "Copy line to clipboard"},
          {id::LeftCopyOpcode, "Copy opcode to clipboard"},
          {id::LeftCopyInstruction, "Copy Instruction to clipboard"}},
         {id::LeftSaveDifferences, "Save differences in file"});
    menu(id::SecondListing,
         {{id::RightCopyAddress, "Copy address to clipboard"},
          {id::RightCopyLine, "Copy line to clipboard"},
          {id::RightCopyOpcode, "Copy opcode to clipboard"},
          {id::RightCopyInstruction, "Copy Instruction to clipboard"}},
         {id::RightSaveDifferences, "Save differences in file"});
    // The panes' two copy commands have separate ids for each side, so a handler can tell from the
    // id alone which file is meant.
    for (const auto& [pane, asHex, asText] :
         {std::tuple{id::FirstHexPane, id::LeftCopyAsHex, id::LeftCopyAsText},
          std::tuple{id::SecondHexPane, id::RightCopyAsHex, id::RightCopyAsText}}) {
        auto* m = new QMenu(registry.widget(pane));
        m->addAction(action(m, registry, asHex, QStringLiteral("Copy as Hex")));
        m->addAction(action(m, registry, asText, QStringLiteral("Copy as Text")));
    }
    Q_UNUSED(client);
}

// Fills the window's menu bar. Items passed false start disabled, and the registry id is the way
// to reach them when that changes.
void buildMenuBar(QMainWindow* window, ControlRegistry& registry, const LastFiles& lastFiles)
{
    QMenuBar* bar = window->menuBar();
    // Qt shows whatever follows a tab in the text as the item's shortcut, in place of the real
    // sequence. The text and the QKeySequence therefore have to be changed together, or the menu
    // would advertise a key that does something else.
    auto add = [&](QMenu* menu, int id, const char* text, QKeySequence shortcut = {},
                   bool enabled = true) {
        QAction* a = action(menu, registry, id, QString::fromLatin1(text), shortcut);
        a->setEnabled(enabled);
        menu->addAction(a);
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    add(file, id::OpenFirst, "Open first file\tCtrl+Z", QKeySequence(Qt::CTRL | Qt::Key_Z));
    add(file, id::OpenSecond, "Open second file\tCtrl+X", QKeySequence(Qt::CTRL | Qt::Key_X));
    file->addSeparator();
    add(file, id::CompareBack, "Compare back\tCtrl+G", QKeySequence(Qt::CTRL | Qt::Key_G), false);
    add(file, id::CompareFiles, "Compare files\tCtrl+D", QKeySequence(Qt::CTRL | Qt::Key_D), false);
    add(file, id::CompareRanges, "Compare ranges\t", {}, false);
    add(file, id::SaveDifferences, "Save differences in file\tCtrl+S",
        QKeySequence(Qt::CTRL | Qt::Key_S), false);
    add(file, id::SaveDifferencesAs, "Save differences as", {}, false);
    file->addSeparator();
    add(file, id::SectionsInformation, "Sections Information\tCtrl+Q",
        QKeySequence(Qt::CTRL | Qt::Key_Q), false);
    file->addSeparator();
    // Names for each file's functions from a program database of the user's choosing.
    add(file, id::LoadFirstSymbols, "Load symbols for first file...", {}, false);
    add(file, id::LoadSecondSymbols, "Load symbols for second file...", {}, false);
    // Two releases, folders or archives, compared file by file in a list of their own.
    add(file, id::CompareReleases, "Compare folders or packages...");
    file->addSeparator();
    QMenu* last = file->addMenu(QStringLiteral("Last files"));
    // The path is set afterwards as a QString, because the text parameter is decoded as Latin-1
    // and could not carry every file name. The item is enabled only if a path is stored.
    add(last, id::LastFirstFile, "", {}, !lastFiles.first.isEmpty())
        ->setText(lastFileMenuText(pe::Slot::First, lastFiles.first));
    add(last, id::LastSecondFile, "", {}, !lastFiles.second.isEmpty())
        ->setText(lastFileMenuText(pe::Slot::Second, lastFiles.second));
    last->addSeparator();
    // With only one path stored, that file's own item is enabled and this one stays disabled.
    add(last, id::OpenBoth, "Open both", {},
        !lastFiles.first.isEmpty() && !lastFiles.second.isEmpty());
    file->addSeparator();
    add(file, id::Exit, "Exit");

    QMenu* view = bar->addMenu(QStringLiteral("View"));
    // The two address views are not put in a QActionGroup here, so Qt does not clear one mark when
    // the other is set; that is left to whoever handles the commands. Virtual Address is the one
    // marked at the start.
    add(view, id::ViewVirtualAddress, "Virtual Address")->setCheckable(true);
    add(view, id::ViewFileOffset, "File offset")->setCheckable(true);
    registry.action(id::ViewVirtualAddress)->setChecked(true);
    view->addSeparator();
    add(view, id::ViewDifferences, "Differences\tCtrl+M", QKeySequence(Qt::CTRL | Qt::Key_M))->setCheckable(true);

    QMenu* option = bar->addMenu(QStringLiteral("Option"));
    // Qt flips the mark of a checkable item before the command runs. The toggles in MainWindow
    // flip their own state and then set the mark from it, so that state decides what the menu
    // shows, however the command was issued.
    add(option, id::AlwaysOnTop, "Always on top\tCtrl+A", QKeySequence(Qt::CTRL | Qt::Key_A))
        ->setCheckable(true);
    add(option, id::ColorScheme, "Color scheme");
    add(option, id::ExcludePeHeader, "Exclude PE Header")->setCheckable(true);
    add(option, id::IgnoreBuildNoise, "Ignore build noise")->setCheckable(true);

    QMenu* help = bar->addMenu(QStringLiteral("?"));
    add(help, id::About, "About");
}

} // namespace

// The conversions to and from std::string both use UTF-8, so a path with non-Latin letters comes
// through unchanged. A folder "R&D" becomes "R&&D" in the text, which the menu draws as "R&D"; the
// text is therefore for display and must not be read back as a path.
QString lastFileMenuText(pe::Slot slot, const QString& storedPath)
{
    // A menu takes "&" for the mark of a keyboard accelerator; a path shows it as it is.
    QString text = QString::fromStdString(pe::lastFileItemText(slot, storedPath.toStdString()));
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The index must be below pe::kInfoValueCount and the slot 0 or 1; neither is checked. Index 3 in
// slot 1 gives 1040 + 1 = 1041, the label that buildInfoPanels() places in the third left row of
// the second panel.
int infoCaptionId(int valueIndex, int slot)
{
    return kInfoIds[std::size_t(valueIndex)].first + slot;
}
int infoValueId(int valueIndex, int slot)
{
    return kInfoIds[std::size_t(valueIndex)].second + slot;
}
// Here the slot picks the table entry instead of being added to an id, so a value other than 0 or
// 1 reads outside the array.
int cutShortNoteId(int slot)
{
    return kCutShortNoteIds[std::size_t(slot)];
}

void buildMainWindow(QMainWindow* window, QWidget* client, ControlRegistry& registry,
                     const LayoutFonts& fonts, const LastFiles& lastFiles,
                     std::uint32_t highlightColour)
{
    window->setWindowTitle(QStringLiteral("Twinscope"));
    for (int slot = 0; slot < 2; ++slot) {
        auto* path = registry.place(new QLineEdit(client),
                                    slot == 0 ? id::FirstPathField : id::SecondPathField,
                                    slot == 0 ? 20 : 558, 537, 520, 20);
        path->setReadOnly(true);
        path->setFrame(false);
        path->setFont(fonts.verdana8);
        // Lets the field receive mouse moves while no button is pressed.
        path->setMouseTracking(true);
        // Read-only text on the window's own background, as a label would show it.
        QPalette p = path->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Window));
        path->setPalette(p);
    }
    for (int slot = 0; slot < 2; ++slot) {
        QLabel* meaning = label(client, registry, slot == 0 ? id::FirstMeaningLabel : id::SecondMeaningLabel,
                                slot == 0 ? 20 : 558, 556, 520, 14, fonts.verdana8);
        // The format is forced instead of detected, so whoever sets the text has to escape "<" and
        // "&" that are meant literally.
        meaning->setTextFormat(Qt::RichText); // a meaning with a row is a link to it
        meaning->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    }
    label(client, registry, id::NoiseHiddenLabel, 360, 8, 330, 18, fonts.verdana8);
    buildToolBar(client, registry, highlightColour);
    label(client, registry, id::FirstSectionLabel, 400, 70, 75, 20, fonts.courier9);
    label(client, registry, id::SecondSectionLabel, 950, 70, 75, 20, fonts.courier9);
    buildInfoPanels(client, registry, fonts);
    buildPanel(client, registry, fonts, highlightColour);
    // Must follow buildPanel(), which registers the lists and panes these menus are attached to.
    buildContextMenus(client, registry);
    buildMenuBar(window, registry, lastFiles);

    // The program's own menu look: the menu bar, its menus and the disassembly lists' context
    // menus. The hex panes' menus keep the platform's.
    auto* menuStyle = new MenuStyle;
    // QWidget::setStyle() does not take ownership, so the window is made the parent; the style
    // then lives as long as the menus that use it.
    menuStyle->setParent(window);
    window->menuBar()->setStyle(menuStyle);
    // A style set on a widget does not pass to its children, so each menu needs its own call. The
    // search is recursive and so reaches the "Last files" submenu inside File as well.
    for (QMenu* m : window->menuBar()->findChildren<QMenu*>())
        m->setStyle(menuStyle);
    // Relies on buildContextMenus() having made a menu directly under each list; the search result
    // is used without a check. Searching direct children only keeps menus of nested widgets out.
    for (int listId : {id::FirstListing, id::SecondListing})
        registry.widget(listId)
            ->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly)
            ->setStyle(menuStyle);
}

// Call it after buildMainWindow(), as every control is looked up by id. The rule's flags are
// positional, so their order has to follow the declaration of ResizeRule.
void registerResizeRules(const ControlRegistry& registry, ResizeRules& rules)
{
    const ResizeRule all{true, true, true, true, false};
    // Differs from the rule above only in the last flag. It goes to the controls that stand in
    // pairs side by side, while the tab widget and the changes view, which span the width alone,
    // take the other.
    const ResizeRule allScaled{true, true, true, true, true};
    rules.add(registry.widget(id::ToolBar), {true, true, true, false, false});
    rules.add(registry.widget(id::MainPanel), all);
    for (int list : {id::FirstListing, id::SecondListing, id::FirstHexPane, id::SecondHexPane,
                     id::FirstHeaderList, id::SecondHeaderList, id::FirstImportList,
                     id::SecondImportList, id::FirstExportList, id::SecondExportList})
        rules.add(registry.widget(list), allScaled);
    rules.add(registry.widget(id::SecondDumpHeader), {false, true, true, false, true});
    rules.add(registry.widget(id::ChangesView), all); // its own layout shares the room out
    for (int field : {id::FirstPathField, id::SecondPathField, id::FirstMeaningLabel, id::SecondMeaningLabel})
        rules.add(registry.widget(field), {true, false, false, false, true});
    rules.add(registry.widget(id::FirstSectionLabel), {true, true, true, false, true});
    rules.add(registry.widget(id::SecondSectionLabel), {false, true, true, false, false});
    rules.add(registry.widget(id::ArchitectureLabel), {true, true, true, false, true});
    const ResizeRule scaledPlace{true, true, false, false, true};
    rules.add(registry.widget(id::FirstInfoFrame), scaledPlace);
    rules.add(registry.widget(id::SecondInfoFrame), scaledPlace);
    // The labels are not children of the frame, so a moving frame would not carry them along, and
    // each needs the same rule as its frame. Only slot 1 is walked; the first panel's labels get
    // no rule. Going through the id functions also covers the hidden wide image base: v = 2 gives
    // 901 and 911.
    for (int v = 0; v < int(pe::kInfoValueCount); ++v) {
        rules.add(registry.widget(infoCaptionId(v, 1)), scaledPlace);
        rules.add(registry.widget(infoValueId(v, 1)), scaledPlace);
    }
    // The second panel's note moves with its frame for the same reason.
    rules.add(registry.widget(cutShortNoteId(1)), scaledPlace);
}

} // namespace twinscope::app
