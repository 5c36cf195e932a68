#include "gui/shell/FileOpening.h"

#include <QFile>
#include <QFileInfo>

#include "core/compare/DifferencesReport.h"
#include "core/packages/ReleaseSession.h"
#include "core/pe/ProgramDatabase.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"

namespace twinscope::app {

namespace {

bool hasContent(const QString& path) { return pe::fileHasContent(localPath(path)); }

} // namespace

FileCommands::FileCommands(MainWindow& window, SettingsStore& settings, UserInteraction& interaction)
    : window_(window), settings_(settings), interaction_(interaction)
{
}

void FileCommands::openWithDialog(pe::Slot slot)
{
    const QStringList chosen = interaction_.chooseFilesToOpen(
        &window_, QString::fromLatin1(pe::openDialogTitle(slot)), QString::fromLatin1(pe::kOpenFileFilter));
    // Cancelling leaves both the slot and its path in the state untouched.
    if (chosen.isEmpty())
        return;
    // Of several files selected, the first one is opened.
    window_.openFileInSlot(slot, chosen.first(), false);
}

void FileCommands::dropped(pe::Slot slot, const QString& paths)
{
    // Two folders or archives dropped together are two releases, compared file by file.
    if (const auto releases = packages::droppedReleases(localPath(paths))) {
        window_.openReleaseWindow(QFile::decodeName(releases->first.c_str()),
                                  QFile::decodeName(releases->second.c_str()));
        return;
    }
    QString path = paths;
    if (const auto refusal = pe::dropRefusal(paths.toStdString())) {
        interaction_.showMessage(&window_, *refusal);
        path.clear();
    }
    window_.state().path(slot) = path;
    if (path.isEmpty())
        return; // the slot keeps its file
    window_.openFileInSlot(slot, path, false);
}

void FileCommands::reopenLast(pe::Slot slot)
{
    const QString path = settings_.readSetting(lastFileSetting(pe::slotIndex(slot)));
    window_.state().path(slot) = path;
    // No stored file is passed over in silence; a stored one without content gets a message.
    if (path.isEmpty())
        return;
    if (hasContent(path))
        window_.openFileInSlot(slot, path, true);
    else
        interaction_.showMessage(&window_, pe::missingLastFileMessage(path.toStdString()));
}

void FileCommands::openBoth()
{
    const QString first = settings_.readSetting(kFile0Setting);
    const QString second = settings_.readSetting(kFile1Setting);
    window_.state().path(pe::Slot::First) = first;
    window_.state().path(pe::Slot::Second) = second;
    // Both files are checked before either is opened, so if only the second fails, the first is
    // not loaded alone.
    if (!hasContent(first) || !hasContent(second)) {
        interaction_.showMessage(&window_, pe::missingLastFilesMessage());
        return;
    }
    window_.openFileInSlot(pe::Slot::First, first, true);
    window_.openFileInSlot(pe::Slot::Second, second, true);
}

void FileCommands::loadSymbols(pe::Slot slot)
{
    const pe::PeImage* image = window_.session().image(pe::slotIndex(slot));
    const QString file = window_.state().path(slot);
    if (image == nullptr || file.isEmpty())
        return;
    const QStringList chosen = interaction_.chooseFilesToOpen(
        &window_, QString::fromLatin1(pe::symbolsDialogTitle(slot)), QString::fromLatin1(pe::kSymbolsFileFilter));
    if (chosen.isEmpty())
        return;
    // Tried on a copy first: a database that does not match leaves the file's names alone.
    pe::PeImage trial = *image;
    if (const auto refused = pe::useProgramDatabase(trial, localPath(chosen.first()))) {
        interaction_.showMessage(&window_, pe::symbolsRefusedMessage(*refused));
        return;
    }
    settings_.writeSetting(symbolFileSetting(file), chosen.first(), SettingKind::Text);
    window_.openFileInSlot(slot, file, true);
}

QString FileCommands::chooseReportFile()
{
    const QString firstPath = window_.state().path(pe::Slot::First);
    // For "/work/a/app.exe" the dialog gets "/work/a". The empty case is kept apart because
    // QFileInfo would resolve an empty path against the current directory.
    const QString folder = firstPath.isEmpty() ? QString() : QFileInfo(firstPath).absolutePath();
    const QString name =
        interaction_.chooseFileToSave(&window_, QString::fromLatin1(pe::kSaveReportTitle), folder,
                                      QString::fromLatin1(pe::kSaveReportFilter));
    // Returned before the extension is dealt with, as the caller takes an empty name to mean
    // cancelled.
    if (name.isEmpty())
        return {};
    return QString::fromStdString(compare::withTxtExtension(name.toStdString()));
}

} // namespace twinscope::app
