#include "gui/shell/MainWindow.h"

#include "core/packages/ReleaseSession.h"
#include "core/pe/ProgramDatabase.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/packages/ReleaseWindow.h"
#include "gui/pe/FileViews.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/FileOpening.h"
#include "gui/shell/SettingsStore.h"

// The two file slots: loading a file into one, and showing what it gave.

namespace twinscope::app {

namespace {

// The commands that compare the two files, enabled together once both slots hold a file.
constexpr std::initializer_list<int> kComparisonCommands{
    id::SectionsInformation, id::CompareFiles,           id::SaveDifferences,
    id::SaveDifferencesAs,   id::CompareRanges,          id::ToolSaveDifferences,
    id::ToolNextDifferent,   id::ToolSectionsInformation};

} // namespace

void MainWindow::openFileInSlot(pe::Slot slot, const QString& path, bool fromStore)
{
    if (busy_)
        return;
    const int s = pe::slotIndex(slot);
    // The file is read first: a load cancelled by the user leaves the slot as it was.
    std::optional<pe::LoadResult> loaded;
    if (!path.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        const std::string local = localPath(path);
        // The program database the user chose for this file before; one that no longer
        // matches (the file was built again) gives way to the one found beside it.
        const QString chosenPdb = settings_.readSetting(symbolFileSetting(path));
        runWork(QStringLiteral("Opening %1...").arg(name), [&](Progress& progress) {
            if (!progress.at(0, 1))
                return;
            pe::LoadResult result = pe::loadImage(local);
            if (auto* image = std::get_if<pe::PeImage>(&result); image && !chosenPdb.isEmpty())
                (void)pe::useProgramDatabase(*image, localPath(chosenPdb));
            if (progress.at(1, 1))
                loaded = std::move(result);
        });
        if (!loaded)
            return;
    }
    state_.path(slot) = path;
    // Releasing the slot's file also ends the comparison: cursor, history, header skip and
    // range start again, and no pane offers its menu until the next step.
    session_.setImage(s, nullptr);
    clearComparisonViews();
    // Its tables, marks and bounds were those of the file going away.
    closeSectionsWindow();
    if (loaded)
        showLoaded(slot, path, std::move(*loaded));
    panes_->showStartHint(QString::fromLatin1(session_.startHint().c_str()));
    setCompareBackEnabled(false);
    if (fromStore)
        return;
    settings_.writeSetting(lastFileSetting(pe::slotIndex(slot)), path, SettingKind::Text);
    // The item shows what the store holds, read back.
    const QString stored = settings_.readSetting(lastFileSetting(pe::slotIndex(slot)));
    registry_.action(slot == pe::Slot::First ? id::LastFirstFile : id::LastSecondFile)
        ->setText(lastFileMenuText(slot, stored));
}

void MainWindow::openFromCommandLine(const QStringList& paths)
{
    // Two folders or archives are two releases, compared file by file.
    if (paths.size() == 2 && packages::looksLikeRelease(localPath(paths[0])) &&
        packages::looksLikeRelease(localPath(paths[1]))) {
        openReleaseWindow(QDir::current().absoluteFilePath(paths[0]), QDir::current().absoluteFilePath(paths[1]));
        return;
    }
    for (qsizetype i = 0; i < paths.size() && i < 2; ++i)
        openFileInSlot(i == 0 ? pe::Slot::First : pe::Slot::Second,
                       QDir::current().absoluteFilePath(paths[i]), false);
}

ReleaseWindow* MainWindow::releaseWindow() const
{
    return releaseWindow_.data();
}

void MainWindow::openReleaseWindow(const QString& first, const QString& second)
{
    if (!releaseWindow_) {
        releaseWindow_ = new ReleaseWindow(this, registry_, interaction_);
        releaseWindow_->setAttribute(Qt::WA_DeleteOnClose);
        // A pair opens as two files do; they came from the releases, so they are no last files.
        connect(releaseWindow_, &ReleaseWindow::openPairRequested, this, [this](const QString& a, const QString& b) {
            openFileInSlot(pe::Slot::First, a, true);
            openFileInSlot(pe::Slot::Second, b, true);
            raise();
            activateWindow();
        });
    }
    releaseWindow_->show();
    releaseWindow_->raise();
    if (!first.isEmpty() && !second.isEmpty())
        releaseWindow_->compare(first, second);
}

void MainWindow::showLoaded(pe::Slot slot, const QString& path, pe::LoadResult result)
{
    const int s = pe::slotIndex(slot);
    auto* pathField = registry_.widgetAs<QLineEdit>(slot == pe::Slot::First ? id::FirstPathField
                                                                            : id::SecondPathField);
    if (const auto* error = std::get_if<pe::LoadError>(&result)) {
        if (*error == pe::LoadError::NotPe)
            pathField->clear();
        // The lists no longer show what the slot held, nor compare with it.
        views_->clear(s);
        views_->markDifferences();
        if (const auto message = pe::loadErrorMessage(*error))
            interaction_.showMessage(this, *message);
        // Nothing is compared while a slot holds no valid file.
        setComparisonCommandsEnabled(false);
        setEnabledById({slot == pe::Slot::First ? id::LoadFirstSymbols : id::LoadSecondSymbols}, false);
        refreshChanges();
        refreshDifferences();
        return;
    }
    auto image = std::make_shared<const pe::PeImage>(std::move(std::get<pe::PeImage>(result)));
    if (slot == pe::Slot::First)
        registry_.widgetAs<QLabel>(id::ArchitectureLabel)
            ->setText(QString::fromLatin1(pe::archName(image->arch)));
    panels_[std::size_t(s)].fill(*image);
    views_->show(s, *image);
    views_->markDifferences();
    session_.setImage(s, std::move(image));
    setEnabledById({slot == pe::Slot::First ? id::LoadFirstSymbols : id::LoadSecondSymbols}, true);
    fillInfoPanel(slot);
    if (session_.bothLoaded()) {
        setComparisonCommandsEnabled(true);
        setEnabledById({id::LastFirstFile, id::LastSecondFile, id::OpenBoth}, true);
        markInfoDifferences();
    }
    pathField->setText(path);
    pathField->setCursorPosition(0);
    panes_->clear();
    differences_->setCurrent(std::nullopt);
    refreshChanges();
    refreshDifferences();
}

void MainWindow::fillInfoPanel(pe::Slot slot)
{
    const int s = pe::slotIndex(slot);
    const pe::InfoPanel& panel = panels_[std::size_t(s)];
    for (std::size_t v = 0; v < pe::kInfoValueCount; ++v) {
        const auto value = static_cast<pe::InfoValue>(v);
        auto* caption = registry_.widgetAs<QLabel>(infoCaptionId(int(v), s));
        auto* text = registry_.widgetAs<QLabel>(infoValueId(int(v), s));
        caption->setText(QString::fromLatin1(pe::infoCaption(value)));
        text->setText(QString::fromStdString(panel[value].text));
        caption->setVisible(panel[value].visible);
        text->setVisible(panel[value].visible);
    }
    auto* note = registry_.widgetAs<QLabel>(cutShortNoteId(s));
    note->setText(QString::fromStdString(pe::cutShortLabel(panel.cutShortBy())));
    note->setToolTip(QString::fromStdString(pe::cutShortText(panel.cutShortBy())));
    note->setVisible(panel.cutShortBy() != 0);
}

void MainWindow::markInfoDifferences()
{
    const auto differs = pe::markInfoDifferences(panels_[0], panels_[1]);
    for (std::size_t v = 0; v < pe::kInfoValueCount; ++v) {
        if (!pe::isComparedInfoValue(static_cast<pe::InfoValue>(v)))
            continue;
        for (int s = 0; s < 2; ++s) {
            auto* text = registry_.widgetAs<QLabel>(infoValueId(int(v), s));
            QPalette p = text->palette();
            p.setColor(QPalette::WindowText, toQColor(differs[v] ? kRed : kBlack));
            text->setPalette(p);
        }
    }
}

void MainWindow::setEnabledById(std::initializer_list<int> ids, bool enabled)
{
    for (int i : ids)
        registry_.action(i)->setEnabled(enabled);
}

void MainWindow::setComparisonCommandsEnabled(bool enabled)
{
    setEnabledById(kComparisonCommands, enabled);
    // Images that cannot be compared byte for byte can still be compared by range: the way
    // there stays open while both slots hold a file.
    if (!enabled && session_.bothLoaded())
        setEnabledById({id::CompareRanges}, true);
}

} // namespace twinscope::app
