/*
 * Exercises opening files into the window's two slots by every route the tests drive: a direct
 * call, a drop, the last-files menu, the command line and the file dialog. A successful open fills
 * the slot's path field and information panel, and once both slots are loaded the comparison
 * commands are enabled. A failed open shows a message and, where the slot held a file, leaves it
 * empty. Most checks read widgets by numeric id, so they cover what the user sees, while settings
 * and session state are read directly. Each test calls start() before it touches the window.
 */
#include <filesystem>

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "core/pe/InfoPanel.h"
#include "gui/compare/ListingModel.h"
#include "gui/shared/ReportList.h"
#include "gui/shell/MainWindowLayout.h"
#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using testing::GuiTest;

class Opening : public GuiTest {
protected:
    // Goes straight to the window, with no dialog or drop in between, so a test can load a slot in
    // one step.
    void open(pe::Slot slot, const QString& path) { window->openFileInSlot(slot, path, false); }
    QColor valueColour(int id) const
    {
        // The colour is read from the palette's WindowText role, so a label coloured by other
        // means, such as a style sheet, would not be seen here.
        return window->registry().widgetAs<QLabel>(id)->palette().color(QPalette::WindowText);
    }
    // isHidden() is true only for a widget that was itself hidden. A label whose parent or tab is
    // not on screen still counts as shown, which isVisible() would deny.
    bool shown(int id) const { return !widget(id)->isHidden(); }
    QString pathField(int id) const { return window->registry().widgetAs<QLineEdit>(id)->text(); }
    // Plays a drop as Qt delivers it: first the enter event, then the drop itself only if the
    // enter was accepted. The caller keeps ownership of the data.
    void drop(int controlId, QMimeData* data)
    {
        QWidget* target = widget(controlId);
        // A scroll area receives its drag events through its viewport, so events sent to the outer
        // widget would not follow the real path.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(target))
            target = area->viewport();
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // A control that refuses the enter never gets a drop event, so for such a control this
        // helper simply has no effect.
        if (!enter.isAccepted())
            return;
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
    }
};

// Loads a 32-bit and a 64-bit file side by side and checks the panels three ways: fixed labels by
// id, colours of known values, then every label against the panel model. In the ids the last digit
// is the slot, so 1090 is the first file's value and 1091 the second's.
TEST_F(Opening, Pe32AndPe32PlusFillTheirPanelsAndMarkWhatDiffers)
{
    start();
    const QString first = pe32File();
    const QString second = pe64File();
    open(pe::Slot::First, first);
    EXPECT_EQ(labelText(id::ArchitectureLabel), "x32");
    EXPECT_FALSE(widget(id::ArchitectureLabel)->isEnabled()) << "drawn greyed";
    EXPECT_FALSE(action(id::CompareFiles)->isEnabled()) << "one file is not a comparison";

    open(pe::Slot::Second, second);
    EXPECT_EQ(labelText(id::ArchitectureLabel), "x32") << "only the first file sets it";
    EXPECT_EQ(pathField(id::FirstPathField), first);
    EXPECT_EQ(pathField(id::SecondPathField), second);

    // PE32: base of data and the 8-digit image base; PE32+: the 16-digit image base.
    EXPECT_EQ(labelText(1000), "Base Of Code:");
    EXPECT_EQ(labelText(1020), "Base Of Data:");
    // The two kinds of file use different rows for the image base: 1080 and 1090 for the first
    // slot here, 901 and 911 for the second. Each panel must hide the row it does not use, and
    // PE32+ has no base of data, so 1021 and 1031 are hidden too.
    EXPECT_TRUE(shown(1020) && shown(1030) && shown(1080) && shown(1090));
    EXPECT_FALSE(shown(900) || shown(910));
    EXPECT_FALSE(shown(1021) || shown(1031) || shown(1081) || shown(1091));
    EXPECT_TRUE(shown(901) && shown(911));
    EXPECT_EQ(labelText(901), "Image Base:");
    // Leading zeros are kept, so the length of the text shows the width of the field: 16 hex
    // digits for a 64-bit image base, 8 for a 32-bit one.
    EXPECT_EQ(labelText(911).size(), 16);
    EXPECT_EQ(labelText(1090).size(), 8);
    EXPECT_EQ(labelText(1100), "File Size:");
    // The size is shown as eight upper-case hex digits padded with zeros, so a file of 1024 bytes
    // would read 00000400.
    EXPECT_EQ(labelText(1110), QString("%1").arg(QFileInfo(first).size(), 8, 16, QChar('0')).toUpper());

    // Same code base and size: black; entry point (VA against RVA) and sizes differ: red.
    const QColor red(255, 0, 0), black(0, 0, 0);
    EXPECT_EQ(valueColour(1010), black);
    EXPECT_EQ(valueColour(1011), black);
    EXPECT_EQ(valueColour(1050), red);
    EXPECT_EQ(valueColour(1051), red);
    // The expected colour is worked out from the two size labels themselves, so this line holds
    // whatever sizes the fixtures have.
    EXPECT_EQ(labelText(1110) == labelText(1111) ? black : red, valueColour(1110));

    // Every label of both panels: its caption, its value as the panel model has it, shown or
    // hidden, and red exactly where the two panels differ.
    pe::InfoPanel panels[2];
    panels[0].fill(*window->session().image(0));
    panels[1].fill(*window->session().image(1));
    // One flag per value serves both slots, so a difference turns the label red in both panels at
    // once.
    const auto differs = pe::markInfoDifferences(panels[0], panels[1]);
    for (int v = 0; v < int(pe::kInfoValueCount); ++v) {
        const auto value = static_cast<pe::InfoValue>(v);
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(::testing::Message() << "value " << v << " slot " << s);
            EXPECT_EQ(labelText(infoCaptionId(v, s)), pe::infoCaption(value));
            EXPECT_EQ(labelText(infoValueId(v, s)).toStdString(), panels[s][value].text);
            EXPECT_EQ(shown(infoValueId(v, s)), panels[s][value].visible);
            EXPECT_EQ(shown(infoCaptionId(v, s)), panels[s][value].visible);
            // Values outside the comparison have their text and visibility checked but not their
            // colour.
            if (pe::isComparedInfoValue(value)) {
                EXPECT_EQ(valueColour(infoValueId(v, s)), differs[std::size_t(v)] ? red : black);
            }
        }
    }

    for (int item : {id::CompareFiles, id::SaveDifferences, id::SaveDifferencesAs, id::CompareRanges,
                     id::SectionsInformation, id::ToolNextDifferent, id::ToolSaveDifferences,
                     id::ToolSectionsInformation, id::LastFirstFile, id::LastSecondFile, id::OpenBoth})
        EXPECT_TRUE(action(item)->isEnabled()) << item;
    // Going back needs an earlier comparison step, and none has been taken yet.
    EXPECT_FALSE(action(id::CompareBack)->isEnabled());
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Opening, AFileThatIsNotPeIsRefusedAndStopsTheComparison)
{
    start();
    open(pe::Slot::First, pe32File());
    open(pe::Slot::Second, pe32File("same.exe"));
    // The commands must be on at this point, or the checks that they are off further down would
    // prove nothing.
    ASSERT_TRUE(action(id::CompareFiles)->isEnabled());

    // Seven bytes that begin with MZ, so the two-letter signature alone must not be enough to pass
    // as a PE file.
    const QString text = writeFile("notes.txt", fixtures::Bytes{'M', 'Z', 'n', 'o', 't', 'P', 'E'});
    open(pe::Slot::Second, text);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (UserMessage{"Attention", "No valid PE File", MessageIcon::Warning}));
    // The failed open empties the slot: same.exe, loaded there before, is gone as well. A refused
    // drop of two files, by contrast, leaves the slot as it was.
    EXPECT_EQ(pathField(id::SecondPathField), "");
    EXPECT_FALSE(window->slotLoaded(pe::Slot::Second));
    for (int item : {id::CompareFiles, id::SaveDifferences, id::SaveDifferencesAs, id::CompareRanges,
                     id::SectionsInformation, id::ToolNextDifferent, id::ToolSaveDifferences,
                     id::ToolSectionsInformation})
        EXPECT_FALSE(action(item)->isEnabled()) << item;
    // The path is still kept as the slot's last file.
    EXPECT_EQ(settings->readSetting(kFile1Setting), text);
    // Settings count slots from zero and the menu from one, so kFile1Setting goes with the entry
    // that starts with "2. ".
    EXPECT_EQ(action(id::LastSecondFile)->text(), "2. " + text);

    // A file that cannot be read at all: its own message, and the commands stay off.
    open(pe::Slot::Second, QString::fromStdString(files.path()) + QStringLiteral("/missing.exe"));
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1].title, "Attention");
    EXPECT_EQ(ui.messages[1].text, "Can Not open file\nPossible file is occupied other program.");
    open(pe::Slot::Second, pe32File("again.exe"));
    EXPECT_TRUE(action(id::CompareFiles)->isEnabled()) << "both slots hold files again";
}

TEST_F(Opening, OpeningAFileClearsThePreviousComparisonViews)
{
    start();
    open(pe::Slot::First, pe32File());
    auto* list = window->registry().widgetAs<ReportList>(id::SecondListing);
    auto* rows = qobject_cast<ListingModel*>(list->model());
    // The row is put into the model by hand, so there is something to clear without running a
    // comparison.
    rows->setListing({compare::ListingRow{false, false, "00401000:", "00000400:", "90", "nop", {}}},
                     compare::AddressMode::Va, {});
    window->registry().widgetAs<QLabel>(id::FirstSectionLabel)->setText(".text");
    // Opening into the second slot must also clear the first side's section label, because the old
    // results belonged to the pair and not to one file.
    open(pe::Slot::Second, pe32File("second.exe"));
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_EQ(labelText(id::FirstSectionLabel), "");
    EXPECT_FALSE(action(id::CompareBack)->isEnabled());
    EXPECT_FALSE(action(id::ToolPreviousDifferent)->isEnabled());
    EXPECT_FALSE(window->session().comparisonActive());
}

TEST_F(Opening, DropsOpenOneFileIntoTheListsSlot)
{
    start();
    const QString first = pe32File();
    const QString second = pe64File();

    // A file manager's drop: a URI list with one local file.
    auto* uris = new QMimeData;
    uris->setUrls({QUrl::fromLocalFile(first)});
    drop(id::FirstListing, uris);
    EXPECT_TRUE(window->slotLoaded(pe::Slot::First));
    EXPECT_EQ(pathField(id::FirstPathField), first);
    EXPECT_EQ(settings->readSetting(kFile0Setting), first);

    // A plain-text path on the right list.
    auto* plain = new QMimeData;
    plain->setText(second);
    drop(id::SecondListing, plain);
    EXPECT_TRUE(window->slotLoaded(pe::Slot::Second));

    // Two files: refused, and the slot keeps its file.
    auto* two = new QMimeData;
    two->setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    drop(id::SecondListing, two);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (UserMessage{"Error", "Drag & Drop. Only one file!", MessageIcon::None}));
    EXPECT_TRUE(window->slotLoaded(pe::Slot::Second));
    EXPECT_EQ(pathField(id::SecondPathField), second);
    // The refusal leaves the window state's second path empty, although the field and the loaded
    // file stay.
    EXPECT_EQ(window->state().paths[1], "");

    // Other controls take no drops.
    auto* elsewhere = new QMimeData;
    elsewhere->setUrls({QUrl::fromLocalFile(second)});
    // drop() stops if the enter is refused, so the unchanged path field covers both a refused
    // enter and a drop without effect.
    drop(id::FirstHexPane, elsewhere);
    drop(id::FirstHeaderList, elsewhere);
    EXPECT_EQ(pathField(id::FirstPathField), first);
    // Drag events only point at their data, so the test frees all four objects itself, after the
    // last event that uses them.
    for (QMimeData* d : {uris, plain, two, elsewhere})
        delete d;
}

TEST_F(Opening, LastFilesReopenAndReportWhatIsMissing)
{
    {
        // The settings are written before start() and the store is closed by the end of this
        // block, so the window finds both paths when it is built.
        SettingsStore store(settingsPath());
        store.writeSetting(kFile0Setting, pe32File(), SettingKind::Text);
        store.writeSetting(kFile1Setting, files.path().c_str() + QStringLiteral("/gone.exe"),
                           SettingKind::Text);
    }
    start();
    ASSERT_TRUE(action(id::LastFirstFile)->isEnabled());
    chooseMenuItem(id::LastFirstFile);
    EXPECT_TRUE(window->slotLoaded(pe::Slot::First));
    EXPECT_TRUE(ui.messages.empty());

    chooseMenuItem(id::LastSecondFile);
    const QString gone = QString::fromStdString(files.path()) + "/gone.exe";
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], (UserMessage{"Error", "File '" + gone.toStdString() + "'\ndoes not exist",
                                           MessageIcon::Warning}));
    // The missing path still becomes the second path of the window state, though nothing was
    // loaded from it.
    EXPECT_EQ(window->state().paths[1], gone);

    chooseMenuItem(id::OpenBoth);
    // Opening both reports the missing file once, in a shorter text that does not name it.
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1], (UserMessage{"Error", "File does not exist", MessageIcon::Warning}));
    EXPECT_FALSE(window->slotLoaded(pe::Slot::Second));

    // An empty file and a folder do not count as last files either.
    settings->writeSetting(kFile1Setting, writeFile("empty.exe", {}), SettingKind::Text);
    chooseMenuItem(id::LastSecondFile);
    settings->writeSetting(kFile1Setting, QString::fromStdString(files.path()), SettingKind::Text);
    chooseMenuItem(id::LastSecondFile);
    // Two messages came before, and the empty file and the folder bring the count to four.
    EXPECT_EQ(ui.messages.size(), 4u);
    EXPECT_FALSE(window->slotLoaded(pe::Slot::Second));
}

TEST_F(Opening, FilesNamedOnTheCommandLineOpenIntoBothSlots)
{
    const QString first = pe32File("first.exe");
    const QString second = pe64File("second.dll");
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the open,
    // before the checks and any later test.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(files.path())));
    start();
    window->openFromCommandLine({"first.exe", "second.dll"}); // relative to the current folder
    QDir::setCurrent(previous);
    EXPECT_EQ(pathField(id::FirstPathField), first);
    EXPECT_EQ(pathField(id::SecondPathField), second);
    EXPECT_TRUE(action(id::CompareFiles)->isEnabled());
    EXPECT_EQ(settings->readSetting(kFile1Setting), second);
}

TEST_F(Opening, ALongPathIsKeptWholeInLastFiles)
{
    // A path of 300 characters, folders included.
    std::string folder = files.path();
    // Each pass adds 41 characters, so the folder ends between 200 and 240 unless it started
    // longer. From 30 it grows to 71, 112, 153, 194 and then 235. Several short folder names keep
    // each one within the file system's limit for a single name.
    while (folder.size() < 200)
        folder += "/" + std::string(40, 'd');
    std::filesystem::create_directories(folder);
    std::string path = folder + "/";
    // Fills the name up to exactly 300 with ".exe" counted in: a folder part of 236 characters,
    // slash included, gets 60 letters and the 4 of the extension.
    path += std::string(300 - path.size() - 4, 'f') + ".exe";
    ASSERT_EQ(path.size(), 300u);
    const auto bytes = fixtures::simplePe(false).build();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const QString longPath = QString::fromStdString(path);

    start();
    // The dialog's answer has to be queued before the menu item that asks for it is chosen.
    ui.openAnswers.push_back({longPath});
    chooseMenuItem(id::OpenFirst);
    EXPECT_EQ(action(id::LastFirstFile)->text(), "1. " + longPath);

    // After a restart the label can only come from the stored settings, so a path cut short on
    // saving or loading would show here.
    restart();
    EXPECT_EQ(action(id::LastFirstFile)->text(), "1. " + longPath);
    ASSERT_TRUE(action(id::LastFirstFile)->isEnabled());
    chooseMenuItem(id::LastFirstFile);
    EXPECT_TRUE(window->slotLoaded(pe::Slot::First));
    EXPECT_EQ(pathField(id::FirstPathField), longPath);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace twinscope::app
