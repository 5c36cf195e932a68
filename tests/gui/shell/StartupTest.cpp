/*
 * Starts a real main window on a settings file in a temporary folder and checks what it shows,
 * stores and does with keys, pointer and tabs. The window and its settings store exist only after
 * start(), so a test that needs stored values writes them to the same file first. After that the
 * tests act through actions, key presses or mouse moves and read the result from the widgets, the
 * window state and the store. Dialogs asked for through the recorder are answered from its script,
 * so none of them waits for a user.
 */
#include <QFile>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>

#include "support/GuiFixture.h"

namespace twinscope::app {
namespace {

using testing::GuiTest;

// Reads the settings file past SettingsStore, to see how a value is written and not only what it
// reads back as. A file that can't be opened gives an empty string, so a contains() check on it
// fails.
QString rawSettings(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST_F(GuiTest, FirstStartStoresColourAndOnTopAsNumbersAndDisablesLastFiles)
{
    start();
    // 9498256 is 0x90EE90 in decimal, the default highlight colour that the next test compares in
    // hex.
    EXPECT_EQ(settings->readSetting(kColorSetting), "9498256");
    EXPECT_EQ(settings->readSetting(kOnTopSetting), "0");
    const QString raw = rawSettings(settingsPath());
    // readSetting gives text for either kind of value; only the dword: prefix in the file shows
    // that a number was stored.
    EXPECT_TRUE(raw.contains("Color=dword:9498256")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("onTop=dword:0")) << raw.toStdString();
    EXPECT_EQ(settings->readSetting(kFile0Setting), "");

    EXPECT_EQ(action(id::LastFirstFile)->text(), "1. ");
    EXPECT_EQ(action(id::LastSecondFile)->text(), "2. ");
    EXPECT_EQ(action(id::OpenBoth)->text(), "Open both");
    for (int item : {id::LastFirstFile, id::LastSecondFile, id::OpenBoth})
        EXPECT_FALSE(action(item)->isEnabled()) << item;
    for (int item : {id::CompareBack, id::CompareFiles, id::CompareRanges, id::SaveDifferences,
                     id::SaveDifferencesAs, id::SectionsInformation, id::ToolSaveDifferences,
                     id::ToolPreviousDifferent, id::ToolNextDifferent, id::ToolSectionsInformation})
        EXPECT_FALSE(action(item)->isEnabled()) << item;
    EXPECT_TRUE(action(id::ExcludePeHeader)->isChecked());
    EXPECT_TRUE(action(id::ViewVirtualAddress)->isChecked());
    EXPECT_FALSE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_EQ(window->windowTitle(), "Twinscope");
    EXPECT_EQ(window->client()->size(), QSize(1094, 580));
}

TEST_F(GuiTest, StoredValuesAreReadBackByTheRules)
{
    {
        // The block destroys this store before start() opens another one on the same file.
        SettingsStore store(settingsPath());
        store.writeSetting(kColorSetting, "0", SettingKind::Number);    // black means none
        store.writeSetting(kOnTopSetting, "1", SettingKind::Text);      // text "1" still counts
        // The path has a non-ASCII letter and an ampersand to test the menu text. Only the first
        // file is stored, so the second entry and "Open both" must stay disabled.
        store.writeSetting(kFile0Setting, "/only/the/f\u00EFrst R&D.exe", SettingKind::Text);
    }
    start();
    EXPECT_EQ(window->state().highlightColour, 0x90EE90u);
    // The default is also written back over the stored 0, not just used in memory.
    EXPECT_EQ(settings->readSetting(kColorSetting), "9498256");
    EXPECT_TRUE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(rawSettings(settingsPath()).contains("onTop=dword:1")) << "rewritten as a number";

    // Shown as stored: not mangled, "&" not taken for an accelerator mark.
    EXPECT_EQ(action(id::LastFirstFile)->text(), "1. /only/the/f\u00EFrst R&&D.exe");
    EXPECT_TRUE(action(id::LastFirstFile)->isEnabled());
    EXPECT_EQ(action(id::LastSecondFile)->text(), "2. ");
    EXPECT_FALSE(action(id::LastSecondFile)->isEnabled());
    EXPECT_FALSE(action(id::OpenBoth)->isEnabled());
}

TEST_F(GuiTest, AlwaysOnTopAndExcludeHeaderAcrossARestart)
{
    start();
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_TRUE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The native window is checked as well as the widget, since the flag has to reach the platform
    // window to have an effect.
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a widget when its window flags change, so the window has to be shown again after
    // the switch.
    EXPECT_TRUE(window->isVisible() && window->isActiveWindow()) << "the window stays as it was";
    EXPECT_EQ(settings->readSetting(kOnTopSetting), "1");
    chooseMenuItem(id::ExcludePeHeader);
    EXPECT_FALSE(action(id::ExcludePeHeader)->isChecked());
    EXPECT_FALSE(window->session().excludeHeader());

    // restart() destroys the window before the store it refers to, then builds both again from the
    // same file. Only what was saved there can survive.
    restart();
    EXPECT_TRUE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(action(id::ExcludePeHeader)->isChecked()) << "not kept between runs";
    EXPECT_TRUE(window->session().excludeHeader());

    chooseMenuItem(id::AlwaysOnTop);
    EXPECT_FALSE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(settings->readSetting(kOnTopSetting), "0");
}

TEST_F(GuiTest, PathTooltipsAreMadeWhenThePointerComesOntoTheOtherField)
{
    start();
    auto* first = window->registry().widgetAs<QLineEdit>(id::FirstPathField);
    auto* second = window->registry().widgetAs<QLineEdit>(id::SecondPathField);
    // The slash counts too: 1 + 48 gives 49 characters and 1 + 49 gives 50, the two sides of the
    // limit.
    const QString path49 = "/" + QString(48, 'a');
    const QString path50 = "/" + QString(49, 'b');
    first->setText(path49);
    second->setText(path50);

    QTest::mouseMove(first);
    EXPECT_EQ(first->toolTip(), "") << "49 characters fit";
    QTest::mouseMove(second);
    EXPECT_EQ(second->toolTip(), path50) << "50 characters are shown whole";

    // Back on the first field: it is made again from its new text.
    first->setText(path50);
    QTest::mouseMove(first);
    EXPECT_EQ(first->toolTip(), path50);
    // While the pointer stays on it, a change of text keeps the old tooltip.
    first->setText(path49);
    // The pointer moves within the same field, so the field is not entered again and its tooltip
    // is not remade.
    QTest::mouseMove(first, QPoint(3, 3));
    EXPECT_EQ(first->toolTip(), path50);
}

// Switches tabs from code rather than by a click, so a focus change comes from the window's
// handling of the new tab and not from the mouse.
TEST_F(GuiTest, TabChangeMovesTheFocusOnlyForTheComparisonViews)
{
    start();
    auto* panel = window->registry().widgetAs<QTabWidget>(id::MainPanel);
    panel->setCurrentIndex(1);
    EXPECT_EQ(window->state().activeTab, 1);
    EXPECT_EQ(QApplication::focusWidget(), widget(id::SecondHexPane));
    // The other tabs leave the focus to the toolkit: it is not sent to either pane.
    for (int tab : {2, 3, 4}) {
        panel->setCurrentIndex(tab);
        EXPECT_EQ(window->state().activeTab, tab);
        EXPECT_NE(QApplication::focusWidget(), widget(id::SecondListing));
        EXPECT_NE(QApplication::focusWidget(), widget(id::SecondHexPane));
    }
    // Tab 0 is chosen last, because a window starting on it would see no change of tab.
    panel->setCurrentIndex(0);
    EXPECT_EQ(QApplication::focusWidget(), widget(id::SecondListing));
}

TEST_F(GuiTest, ShortcutsWinOverTheFocusedControl)
{
    start();
    // The hex pane (an editor with its own key map) has the focus after "Hex dump".
    window->registry().widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(1);
    // Without this the keys could go to another widget and the test would pass without trying the
    // editor's own undo key.
    ASSERT_EQ(QApplication::focusWidget(), widget(id::SecondHexPane));
    // The spy counts the action itself. No open answers are scripted, so a file dialog asked for
    // through the recorder comes back cancelled.
    QSignalSpy openFirst(action(id::OpenFirst), &QAction::triggered);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(openFirst.count(), 1) << "Ctrl+Z opens the first file, not the editor's undo";

    // A read-only path field would take Ctrl+A as "select all".
    auto* field = window->registry().widgetAs<QLineEdit>(id::FirstPathField);
    // The field needs some text, or "select all" would leave nothing selected and the last check
    // would prove nothing.
    field->setText("/some/file.exe");
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    pressKeys(QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_TRUE(action(id::AlwaysOnTop)->isChecked());
    EXPECT_FALSE(field->hasSelectedText());
}

TEST_F(GuiTest, NoPaneOffersItsMenuBeforeAComparison)
{
    start();
    for (int pane : {id::FirstListing, id::SecondListing, id::FirstHexPane, id::SecondHexPane}) {
        auto* area = qobject_cast<QAbstractScrollArea*>(widget(pane));
        ASSERT_NE(area, nullptr);
        // The event carries the position twice, in viewport and in screen coordinates. It goes to
        // the viewport because that is the widget under the pointer in a scroll area.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10),
                                area->viewport()->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(area->viewport(), &click);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << pane;
    }
}

TEST_F(GuiTest, UnknownCommandIdsDoNothing)
{
    start();
    // The ids go straight to dispatch(), as no action is needed for them. Doing nothing means no
    // message, no open dialog and a window that is still there.
    for (int unknown : {11, 99, 508, 999, -1})
        window->dispatch(unknown);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.openDialogs.empty());
    EXPECT_TRUE(window->isVisible());
}

} // namespace
} // namespace twinscope::app
