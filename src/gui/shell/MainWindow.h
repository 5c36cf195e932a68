#pragma once

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>

#include <QMainWindow>
#include <QPointer>

class QDockWidget;
class QToolButton;

#include "core/compare/CompareSession.h"
#include "core/pe/FileSelection.h"
#include "core/pe/InfoPanel.h"
#include "gui/shared/ControlRegistry.h"
#include "gui/shell/AppState.h"
#include "gui/shell/MainWindowLayout.h"
#include "gui/shell/ResizeRules.h"

namespace twinscope::hexdump {
class HexDumpPane;
}
namespace twinscope::pe {
class FileViews;
}
namespace twinscope::compare {
class SectionsWindow;
class DifferencesPanel;
}

namespace twinscope::app {

class AboutBox;
class DisassemblyPanes;
class FileCommands;
class ReleaseWindow;
class SettingsStore;
class UserInteraction;

// The main window: builds itself at start-up, turns every command id into its action and
// shows what the core decides. Its work is split by job over MainWindow*.cpp, as the private
// part below is grouped.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(SettingsStore& settings, UserInteraction& interaction);
    ~MainWindow() override;

    // Carries out the command `id`; an id that names no command does nothing.
    void dispatch(int id);

    // Every way of opening a file ends here: the previous comparison is reset, the file is
    // loaded, and unless it came from the settings it becomes the slot's last file.
    void openFileInSlot(pe::Slot slot, const QString& path, bool fromStore);

    // Files named on the command line: the first into the first slot, the second into the
    // second, as if chosen in the open dialog.
    void openFromCommandLine(const QStringList& paths);
    // "Compare folders or packages...": the window of two releases compared file by file,
    // comparing `first` and `second` at once when both are given.
    void openReleaseWindow(const QString& first = {}, const QString& second = {});
    ReleaseWindow* releaseWindow() const;

    ControlRegistry& registry() { return registry_; }
    const AppState& state() const { return state_; }
    AppState& state() { return state_; }
    const compare::CompareSession& session() const { return session_; }
    QWidget* client() const { return client_; }
    bool slotLoaded(pe::Slot slot) const { return session_.image(pe::slotIndex(slot)) != nullptr; }
    AboutBox* aboutBox() const;
    pe::FileViews& fileViews() { return *views_; }
    compare::SectionsWindow* sectionsWindow() const;
    compare::DifferencesPanel* differencesPanel() const { return differences_; }
    QDockWidget* differencesDock() const { return differencesDock_; }

    // Makes `colour` the highlight colour everywhere and stores it.
    void applyHighlightColour(std::uint32_t colour);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // MainWindow.cpp: the frame, the command table, events.
    // Runs long work through the interaction's progress dialog; while it runs the window takes
    // no command, does not close, and leaves its panels as they are until it has ended.
    // False when cancelled.
    bool runWork(const QString& label, const std::function<void(Progress&)>& work);
    void connectCommands();
    void bindCommands();
    void pointerOverPathField(int fieldId);
    bool isPathField(const QObject* object) const;
    void showContextMenu(int listId, const QPoint& at);
    void showAbout();

    // MainWindowFiles.cpp: the two file slots and loading.
    // Shows what loading `path` into the slot gave: the file, or the refusal.
    void showLoaded(pe::Slot slot, const QString& path, pe::LoadResult result);
    void fillInfoPanel(pe::Slot slot);
    void markInfoDifferences();
    void setEnabledById(std::initializer_list<int> ids, bool enabled);
    void setComparisonCommandsEnabled(bool enabled);

    // MainWindowStepping.cpp: stepping, the views of a difference, the report.
    void compareStep(compare::Direction direction, bool fromToolBar);
    void showRegion(std::size_t index);
    // Applies what a compare step or a jump decided, in order.
    void applyStep(const compare::StepOutcome& out);
    void focusOn(compare::FocusTarget target);
    void showDifference(const compare::DifferenceView& view);
    void setAddressMode(compare::AddressMode mode);
    void copyDump(int paneId, bool asText);
    hexdump::HexDumpPane* hexPane(int paneId) const;
    void clearComparisonViews();
    // The hex panes' column headers for the dumps they show, and a pane whose lines are wide
    // (a file past 4 GiB) given the room its lines need: from the other pane's spare room, or
    // by a wider window when both lack it. With the resize rules' places just set (`placed`),
    // they need not be set again.
    void fitHexPanes(bool placed = false);
    void setCompareBackEnabled(bool enabled);
    // With `allBlocks`, past the report's limit too (the user chose so).
    void saveDifferences(const QString& fileName, bool allBlocks = false);

    // MainWindowPanels.cpp: the tabs, the Differences panel, the Changes tab, the sections
    // window.
    void buildDifferencesDock();
    void tabChanged(int index);
    // A click on a meaning label: its tab, with the row of the header field, import or export
    // selected (and unfolded).
    void followMeaning(int slot);
    void toggleDifferences();
    void placeDifferencesPanel();
    // The window's least width while the panel is docked: the main area's and the panel's.
    int dockedMinimumWidth() const;
    void giveBackDifferencesWidth();
    // The Differences panel, when it is on view: the map of the stretch the steps walk now, or
    // why there is none.
    void refreshDifferences();
    // The Changes tab, when it is on view: the changes between the two files, or nothing.
    void refreshChanges();
    void openSectionsWindow(compare::SectionsWindowForm form);
    void closeSectionsWindow();
    void rangeOk(const QString& start1, const QString& start2, const QString& size);

    // MainWindowOptions.cpp: colour, always on top, build noise, the header skip.
    void chooseColourFromMenu();
    void openColourPicker();
    bool onColourButtonArrow(const QPoint& at) const;
    void colourPicked(std::uint32_t colour);
    QToolButton* colourButton() const;
    void toggleAlwaysOnTop();
    void applyAlwaysOnTop();
    void toggleExcludeHeader();
    void toggleIgnoreNoise();

    SettingsStore& settings_;
    UserInteraction& interaction_;
    ControlRegistry registry_;
    ResizeRules resizeRules_;
    AppState state_;
    LayoutFonts fonts_;
    QWidget* client_ = nullptr;
    compare::CompareSession session_;
    std::array<pe::InfoPanel, 2> panels_;
    std::unique_ptr<FileCommands> files_;
    std::unique_ptr<pe::FileViews> views_;
    DisassemblyPanes* panes_ = nullptr;
    QPointer<compare::SectionsWindow> sectionsWindow_;
    QPointer<ReleaseWindow> releaseWindow_;
    compare::DifferencesPanel* differences_ = nullptr;
    QDockWidget* differencesDock_ = nullptr;
    int differencesGrowth_ = 0; // how much the window grew to make room for the panel
    int differencesShift_ = 0;  // and how far it moved left for it
    bool busy_ = false;           // long work runs: see runWork
    bool refreshPending_ = false; // a panel asked to be refreshed meanwhile
    bool hexPanesMoved_ = false;  // the hex panes stand elsewhere than the resize rules put them
    int hexGrowth_ = 0;           // how much the window grew to make room for wide dump lines
    QRect firstDumpHeaderPlace_;  // where the first hex header stood before the panes moved
    std::unordered_map<int, std::function<void()>> commands_;
};

} // namespace twinscope::app
