#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QToolBar>

#include "gui/compare/ListingModel.h"
#include "gui/compare/SectionsWindow.h"
#include "gui/hexdump/ColourPicker.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/shared/ReportList.h"
#include "support/CodePair.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using fixtures::Bytes;
using fixtures::codeFile;
using fixtures::PeBuilder;

const QColor kLightGreen(0x90, 0xEE, 0x90);

class SectionsWindowTest : public testing::GuiTest {
  protected:
    void openPair(const Bytes& a, const Bytes& b)
    {
        window->openFileInSlot(pe::Slot::First, writeFile("a.exe", a), false);
        window->openFileInSlot(pe::Slot::Second, writeFile("b.exe", b), false);
    }
    // The window, while it is open (a closed one is deleted once events are processed).
    compare::SectionsWindow* sections() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->sectionsWindow();
    }
    QStandardItemModel* list(int id) const
    {
        return window->registry().widgetAs<ReportList>(id)->rows();
    }
    // Each row's cells as "x" (on the highlight colour) or "." (not), e.g. "..x...".
    QStringList marks(int id, const QColor& colour = kLightGreen) const
    {
        QStringList out;
        QStandardItemModel* m = list(id);
        for (int r = 0; r < m->rowCount(); ++r) {
            QString row;
            for (int c = 0; c < 6; ++c) {
                const QVariant back = m->item(r, c)->data(Qt::BackgroundRole);
                row += back.isValid() && back.value<QBrush>().color() == colour ? 'x' : '.';
            }
            out << row;
        }
        return out;
    }
    QLineEdit* input(int id) const { return window->registry().widgetAs<QLineEdit>(id); }
    void type(int inputId, const QString& keys)
    {
        QLineEdit* in = input(inputId);
        in->setFocus();
        in->selectAll();
        QTest::keyClicks(in, keys);
    }
    void openRangeForm()
    {
        chooseMenuItem(id::CompareRanges);
        ASSERT_NE(sections(), nullptr);
        ASSERT_EQ(sections()->form(), compare::SectionsWindowForm::Range);
        auto* box = window->registry().widgetAs<QCheckBox>(id::RangeEnable);
        if (!box->isChecked())
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    }
    void clickOk() { QTest::mouseClick(widget(id::SectionsOk), Qt::LeftButton); }
};

Bytes sectionsFile(std::uint32_t textVirtualSize, bool extraSection)
{
    PeBuilder b(false);
    b.addSection({.name = ".text",
                  .data = Bytes(0x400, 0x90),
                  .characteristics = 0x60000020,
                  .virtualSize = textVirtualSize});
    b.addSection({.name = ".data", .data = Bytes(0x200, 0x11), .characteristics = 0x20});
    if (extraSection)
        b.addSection({.name = ".rsrc", .data = Bytes(0x200, 0x22), .characteristics = 0x40000040});
    return b.build();
}

TEST_F(SectionsWindowTest, DifferingCellsAreMarkedInBothLists)
{
    start();
    openPair(sectionsFile(0x400, false), sectionsFile(0x410, true));
    chooseMenuItem(id::SectionsInformation);
    ASSERT_NE(sections(), nullptr);
    EXPECT_EQ(sections()->form(), compare::SectionsWindowForm::Viewer);
    EXPECT_EQ(sections()->windowTitle(), "Sections Information");
    // Only the VSize of .text differs; the second file's extra section stands unmarked.
    EXPECT_EQ(marks(id::FirstSectionsList), (QStringList{"..x...", "......"}));
    EXPECT_EQ(marks(id::SecondSectionsList), (QStringList{"..x...", "......", "......"}));
    QStandardItemModel* first = list(id::FirstSectionsList);
    EXPECT_EQ(first->item(0, 0)->checkState(), Qt::Checked) << "code";
    EXPECT_EQ(first->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(first->item(1, 5)->text(), "20");
    // The viewer only shows: one button, which reads OK and closes.
    EXPECT_FALSE(widget(id::SectionsOk)->isVisible());
    EXPECT_EQ(window->registry().widgetAs<QPushButton>(id::SectionsCancel)->text(), "OK");
    // Opened again straight away, the window is built anew and its ids name the new controls.
    const QPointer<compare::SectionsWindow> old = window->sectionsWindow();
    chooseMenuItem(id::SectionsInformation);
    ASSERT_NE(window->sectionsWindow(), nullptr);
    EXPECT_TRUE(old.isNull()) << "the old window is gone at once";
    EXPECT_EQ(widget(id::FirstSectionsList)->window(), window->sectionsWindow());
    sections()->close();

    // The other way round, the first file's extra row is marked in every column.
    openPair(sectionsFile(0x400, true), sectionsFile(0x400, false));
    QTest::mouseClick(window->registry()
                          .widgetAs<QToolBar>(id::ToolBar)
                          ->widgetForAction(action(id::ToolSectionsInformation)),
                      Qt::LeftButton);
    ASSERT_NE(sections(), nullptr);
    EXPECT_EQ(marks(id::FirstSectionsList), (QStringList{"......", "......", "xxxxxx"}));
    EXPECT_EQ(marks(id::SecondSectionsList), (QStringList{"......", "......"}));
}

TEST_F(SectionsWindowTest, TheRangeFormFiltersBoundsAndChecksWhatIsTyped)
{
    start();
    openPair(codeFile(false, 0x2000, {}), codeFile(false, 0x2000, {{0x300, {0xCC}}}));
    openRangeForm();
    type(id::RangeStart1, "4g0 0");
    EXPECT_EQ(input(id::RangeStart1)->text(), "400") << "g and the space disappear";
    type(id::RangeStart2, "000006001");
    EXPECT_EQ(input(id::RangeStart2)->text(), "00000600") << "a ninth digit is cut";
    // The size is bounded by what OK accepts for these starts, and typing goes on after it.
    const std::uint64_t room = window->session().image(0)->fileSize() - 0x600 - 1;
    const auto bound = QString::number(room, 16).toUpper().rightJustified(8, '0');
    type(id::RangeSize, "123456");
    EXPECT_EQ(input(id::RangeSize)->text(), bound) << "bounded by the file and the starts";
    EXPECT_TRUE(input(id::RangeSize)->selectedText().isEmpty());
    EXPECT_EQ(input(id::RangeSize)->cursorPosition(), 8);
    QTest::keyClicks(input(id::RangeSize), "7890");
    EXPECT_EQ(input(id::RangeSize)->text(), bound) << "the next keys do not wipe it";
    // A later start leaves less room: the size shrinks with it.
    type(id::RangeStart2, "800");
    EXPECT_EQ(input(id::RangeSize)->text(),
              QString::number(room - 0x200, 16).toUpper().rightJustified(8, '0'));
    clickOk();
    EXPECT_EQ(sections(), nullptr) << "the bound offered is a size OK accepts";
    EXPECT_EQ(window->session().range(), (compare::RangeSettings{0x400, 0x800,
                                                                 std::uint32_t(room - 0x200), true}));
    openRangeForm();
    type(id::RangeStart2, "600");

    // A range reaching the end of a file is refused, never put in force, and the window stays.
    // The bound keeps such a size from being typed; OK checks on its own all the same.
    const std::uint64_t fileSize = window->session().image(0)->fileSize();
    {
        const QSignalBlocker unbounded(input(id::RangeSize));
        input(id::RangeSize)->setText(QString::number(fileSize - 0x400, 16));
    }
    clickOk();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (UserMessage{"Error", "Too much size range", MessageIcon::None}));
    EXPECT_NE(sections(), nullptr);
    EXPECT_EQ(sections()->focusWidget(), input(id::RangeSize));
    EXPECT_EQ(window->session().range().start2, 0x800u) << "the range before OK stays";

    type(id::RangeSize, "1000");
    clickOk();
    EXPECT_EQ(sections(), nullptr) << "a range that fits closes the window";
    EXPECT_EQ(window->session().range(), (compare::RangeSettings{0x400, 0x600, 0x1000, true}));

    // The form shows the range in force; a size of 0 clears it.
    openRangeForm();
    EXPECT_EQ(input(id::RangeStart2)->text(), "00000600");
    type(id::RangeSize, "0");
    clickOk();
    EXPECT_EQ(window->session().range(), compare::RangeSettings{});
    EXPECT_EQ(sections(), nullptr);
    openRangeForm();
    EXPECT_EQ(input(id::RangeSize)->text(), "00000000");

    // Opening another file closes the form: its tables and bounds were the old file's.
    window->openFileInSlot(pe::Slot::Second, writeFile("c.exe", codeFile(false, 0x3000, {})),
                           false);
    EXPECT_EQ(sections(), nullptr);

    // A double click on a section row copies its raw offset into its file's input.
    openRangeForm();
    auto* second = window->registry().widgetAs<ReportList>(id::SecondSectionsList);
    const QRect dataRow = second->visualRect(second->model()->index(1, 2));
    QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, dataRow.center());
    QTest::mouseDClick(second->viewport(), Qt::LeftButton, {}, dataRow.center());
    EXPECT_EQ(input(id::RangeStart2)->text(), list(id::SecondSectionsList)->item(1, 3)->text());
    EXPECT_TRUE(input(id::RangeStart2)->isEnabled());
}

TEST_F(SectionsWindowTest, IncompatibleImagesAreComparedThroughARange)
{
    start();
    const Bytes a = codeFile(false, 0x800, {});
    const Bytes b = codeFile(false, 0x800, {{0x300, {0xCC}}}, 0x10000000);
    openPair(a, b);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_NE(sections(), nullptr);
    EXPECT_EQ(sections()->form(), compare::SectionsWindowForm::Warning);
    EXPECT_TRUE(widget(id::PowerfullyDifferLabel)->isVisible());
    sections()->close();

    openRangeForm();
    type(id::RangeStart1, "200");
    type(id::RangeStart2, "200");
    type(id::RangeSize, "164");
    clickOk();
    ASSERT_EQ(sections(), nullptr);
    EXPECT_TRUE(action(id::CompareFiles)->isEnabled());
    reactivate();

    ui.messages.clear();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_GT(window->registry().widgetAs<ReportList>(id::SecondListing)->model()->rowCount(), 0);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "  End range         ");

    // Save writes the range's differences: the one block at 0x300.
    ui.messages.clear();
    const QString report = QString::fromStdString(files.path()) + "/range.txt";
    ui.saveAnswers.push_back(report);
    chooseMenuItem(id::SaveDifferencesAs);
    QFile written(report);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << ui.messages.size();
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("8BCC")) << text.toStdString();
}

TEST_F(SectionsWindowTest, ANewHighlightColourRecoloursEveryMarkAtOnce)
{
    start();
    // Code that differs, and a data section that grew: one marked cell.
    const auto build = [](std::uint8_t opcode, std::uint32_t dataSize) {
        Bytes code = fixtures::fillerCode(0x400);
        code[0x81] = opcode;
        PeBuilder b(false);
        b.addSection({.name = ".text", .data = std::move(code), .characteristics = 0x60000020});
        b.addSection({.name = ".data",
                      .data = Bytes(0x200, 0x11),
                      .characteristics = 0xC0000040,
                      .virtualSize = dataSize});
        return b.build();
    };
    openPair(build(0xB8, 0x200), build(0x31, 0x280));
    // A step first, with marked and unmarked rows; then the sections window with a marked cell.
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_D));
    auto* rows = qobject_cast<ListingModel*>(
        window->registry().widgetAs<ReportList>(id::SecondListing)->model());
    ASSERT_GT(rows->rowCount(), 0);
    chooseMenuItem(id::SectionsInformation);
    ASSERT_EQ(marks(id::FirstSectionsList), (QStringList{"......", "..x..."}));

    ui.colourAnswers.push_back(0x000000);
    chooseMenuItem(id::ColorScheme);
    EXPECT_EQ(ui.colourDialogs, std::vector<std::uint32_t>{0x90EE90});
    const QColor black(0, 0, 0);
    int marked = 0, plain = 0;
    for (int r = 0; r < rows->rowCount(); ++r) {
        const QVariant back = rows->index(r, 2).data(Qt::BackgroundRole);
        if (rows->highlighted(r)) {
            ++marked;
            EXPECT_EQ(back.value<QColor>(), black) << r;
            EXPECT_EQ(rows->index(r, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white))
                << "readable on black";
        } else {
            ++plain;
            EXPECT_FALSE(back.isValid()) << r;
        }
    }
    EXPECT_GT(marked, 0);
    EXPECT_GT(plain, 0);
    // And the marked rows are painted so: white text on black.
    auto* listing = window->registry().widgetAs<ReportList>(id::SecondListing);
    int shownMarked = 0;
    while (!rows->highlighted(shownMarked) ||
           !listing->viewport()->rect().contains(listing->visualRect(rows->index(shownMarked, 2))))
        ++shownMarked;
    const QImage painted = listing->viewport()->grab().toImage();
    const QRect band = listing->visualRect(rows->index(shownMarked, 2));
    int white = 0, dark = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) {
            const int grey = qGray(painted.pixel(x, y));
            white += grey > 200 ? 1 : 0;
            dark += grey < 30 ? 1 : 0;
        }
    EXPECT_GT(dark, band.width() * band.height() / 2) << "the band is black";
    EXPECT_GT(white, 0) << "text on the black band";
    EXPECT_EQ(marks(id::FirstSectionsList, black), (QStringList{"......", "..x..."}));
    auto* pane = static_cast<hexdump::HexDumpPane*>(widget(id::SecondHexPane));
    EXPECT_EQ(pane->SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, 8UL), 0);
    EXPECT_EQ(pane->SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, 8UL), 0xFFFFFF);
    EXPECT_EQ(settings->readSetting(kColorSetting), "0");

    // Cancelled: the stored colour stands.
    chooseMenuItem(id::ColorScheme);
    EXPECT_EQ(window->state().highlightColour, 0u);
}

} // namespace
} // namespace twinscope::app

namespace twinscope::app {
namespace {

// The colour button's arrow opens the picker; a colour chosen there is applied and shown on
// the button, and "More colors..." goes through the colour dialog.
TEST_F(SectionsWindowTest, TheColourButtonsArrowOpensThePicker)
{
    start();
    auto* bar = window->registry().widgetAs<QToolBar>(id::ToolBar);
    QWidget* button = bar->widgetForAction(action(id::ToolChooseColour));
    const auto picker = [&] { return window->findChild<hexdump::ColourPicker*>(); };

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    EXPECT_EQ(picker(), nullptr) << "the face does nothing";
    QTest::mousePress(button, Qt::LeftButton, {},
                      QPoint(button->width() - 4, button->height() / 2));
    ASSERT_NE(picker(), nullptr);
    EXPECT_TRUE(picker()->isVisible());
    const QImage before = action(id::ToolChooseColour)->icon().pixmap(16, 16).toImage();
    QTest::mouseClick(picker(), Qt::LeftButton, {}, picker()->cellRect(0).center()); // Black
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->state().highlightColour, 0u);
    EXPECT_EQ(settings->readSetting(kColorSetting), "0");
    const QImage after = action(id::ToolChooseColour)->icon().pixmap(16, 16).toImage();
    EXPECT_NE(before, after);
    EXPECT_EQ(after.pixelColor(7, 7), QColor(0, 0, 0));

    ui.colourAnswers.push_back(0x0000FF);
    QTest::mousePress(button, Qt::LeftButton, {},
                      QPoint(button->width() - 4, button->height() / 2));
    ASSERT_NE(picker(), nullptr);
    QTest::mouseClick(picker(), Qt::LeftButton, {}, picker()->moreColoursRect().center());
    EXPECT_EQ(ui.colourDialogs, std::vector<std::uint32_t>{0});
    EXPECT_EQ(window->state().highlightColour, 0x0000FFu);
}

} // namespace
} // namespace twinscope::app

namespace twinscope::app {
namespace {

// Section tables as hostile files have them are shown as far as they go, never broken.
TEST_F(SectionsWindowTest, HostileSectionTablesAreShownWithoutBreaking)
{
    start();
    const auto withSections = [](int count, bool hostile) {
        PeBuilder b(false);
        for (int i = 0; i < count; ++i)
            b.addSection({.name = hostile && i == 0 ? std::string("\x01\x02\x1b[31m\xff", 8)
                                                    : ".s" + std::to_string(i),
                          .data = Bytes(0x200, 0x90),
                          .characteristics = 0x60000020});
        Bytes bytes = b.build();
        if (hostile) // the second section's raw data said to lie far past the end of the file
            fixtures::put32(bytes, b.layout().sectionHeaders[1] + 20, 0x7FFFFE00);
        return bytes;
    };
    const struct {
        const char* what;
        Bytes first, second;
    } cases[] = {
        {"96 sections against 1", withSections(96, false), withSections(1, false)},
        {"names of control bytes, raw data past the end", withSections(3, true),
         withSections(3, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openPair(c.first, c.second);
        ASSERT_TRUE(window->slotLoaded(pe::Slot::First) && window->slotLoaded(pe::Slot::Second));
        chooseMenuItem(id::CompareRanges);
        ASSERT_NE(sections(), nullptr);
        QStandardItemModel* first = list(id::FirstSectionsList);
        const auto table = window->session().image(0)->sections.count();
        EXPECT_EQ(first->rowCount(), int(table));
        for (int r = 0; r < first->rowCount(); ++r)
            EXPECT_FALSE(first->item(r, 0)->text().contains(QChar('\n')));
        sections()->close();
    }
    // The escaped name of the hostile section, as the lists show names.
    openPair(withSections(3, true), withSections(3, false));
    chooseMenuItem(id::SectionsInformation);
    ASSERT_NE(sections(), nullptr);
    EXPECT_EQ(list(id::FirstSectionsList)->item(0, 0)->text(), "\\x01\\x02\\x1B[31m\u00FF");
    EXPECT_EQ(list(id::FirstSectionsList)->item(1, 3)->text(), "7FFFFE00");
}

} // namespace
} // namespace twinscope::app
