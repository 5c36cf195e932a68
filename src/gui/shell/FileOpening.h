#pragma once

#include <string>

#include <QFile>
#include <QString>

#include "core/pe/FileSelection.h"

namespace twinscope::app {

// A path as the file system takes it (the local 8-bit encoding of the name).
inline std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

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
    // "Load symbols...": a program database for the slot's file, checked against it, then
    // remembered for that file and the file opened again with its names.
    void loadSymbols(pe::Slot slot);
    // The report file the user names, ending in ".txt"; empty when cancelled.
    QString chooseReportFile();

private:
    MainWindow& window_;
    SettingsStore& settings_;
    UserInteraction& interaction_;
};

} // namespace twinscope::app
