#pragma once

#include <QString>

#include "pe/FileSelection.h"

namespace twinscope::app {

class MainWindow;
class SettingsStore;
class UserInteraction;

// Every way a file reaches a slot: the open dialog, a drop on a disassembly list, the "Last
// files" items and "Open both"; and the name asked for by "Save differences as".
class FileCommands {
public:
    FileCommands(MainWindow& window, SettingsStore& settings, UserInteraction& interaction);

    void openWithDialog(pe::Slot slot);
    // `paths`: what was dropped, one path per line.
    void dropped(pe::Slot slot, const QString& paths);
    void reopenLast(pe::Slot slot);
    void openBoth();
    // The report file the user names, ending in ".txt"; empty when cancelled.
    QString chooseReportFile();

private:
    MainWindow& window_;
    SettingsStore& settings_;
    UserInteraction& interaction_;
};

} // namespace twinscope::app
