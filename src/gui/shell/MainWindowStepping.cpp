#include "gui/shell/MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QTabWidget>

#include "core/hexdump/DumpSelection.h"
#include "core/hexdump/DumpText.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/ReportList.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/FileOpening.h"

// Stepping from difference to difference, and the views that show the one found: the two
// listings, the hex dumps, the section and meaning labels; and the report of them all.

namespace twinscope::app {

hexdump::HexDumpPane* MainWindow::hexPane(int paneId) const
{
    return static_cast<hexdump::HexDumpPane*>(registry_.widget(paneId));
}

void MainWindow::compareStep(compare::Direction direction, bool fromToolBar)
{
    compare::StepOutcome out;
    runWork(QStringLiteral("Searching for the next difference..."), [&](Progress& progress) {
        out = session_.compareStep(direction, fromToolBar, &progress);
    });
    // A step that ended before Cancel was heard is shown; a cancelled one changed nothing.
    if (!out.cancelled)
        applyStep(out);
}

void MainWindow::showRegion(std::size_t index)
{
    const compare::DifferenceMap* map = differences_->map();
    if (!map)
        return;
    compare::StepOutcome out = session_.showRegion(*map, index);
    out.focus.reset(); // the list keeps the keys, so that the next region is a key press away
    applyStep(out);
}

void MainWindow::applyStep(const compare::StepOutcome& out)
{
    // In this order: the difference, the column headers, the commands, the message, the focus.
    if (out.view) {
        showDifference(*out.view);
        registry_.widgetAs<QLabel>(id::NoiseHiddenLabel)
            ->setText(out.view->noiseHidden == 0
                          ? QString()
                          : QString::fromStdString(compare::noiseHiddenText(out.view->noiseHidden)));
        if (out.view->found)
            differences_->setCurrent(out.view->first.difference);
    }
    if (out.columnHeader)
        panes_->setAddressHeaders(QString::fromLatin1(out.columnHeader->c_str()));
    if (out.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint(false); // Ctrl+D no longer does anything
    }
    if (out.openSectionsWindow)
        openSectionsWindow(*out.openSectionsWindow);
    if (out.message)
        interaction_.showMessage(this, *out.message);
    if (out.focus)
        focusOn(*out.focus);
}

void MainWindow::focusOn(compare::FocusTarget target)
{
    registry_
        .widget(target == compare::FocusTarget::SecondListing ? id::SecondListing
                                                              : id::SecondHexPane)
        ->setFocus();
}

void MainWindow::showDifference(const compare::DifferenceView& view)
{
    setCompareBackEnabled(view.compareBackEnabled);
    if (!view.found)
        return; // the panes keep what they showed
    const pe::PeImage& first = *session_.image(0);
    const pe::PeImage& second = *session_.image(1);
    panes_->show(view.first, first, view.second, second, session_.addressMode(), view.scrollLines);
    hexPane(id::FirstHexPane)
        ->showDump(hexdump::renderDump(first.file->readable(view.first.dumpStart, view.first.dumpEnd),
                                       view.first.dumpStart, view.first.dumpEnd));
    hexPane(id::SecondHexPane)
        ->showDump(hexdump::renderDump(second.file->readable(view.second.dumpStart, view.second.dumpEnd),
                                       view.second.dumpStart, view.second.dumpEnd));
    for (int slot = 0; slot < 2; ++slot) {
        const auto& side = slot == 0 ? view.first : view.second;
        // Each highlighted row says what its bytes are.
        std::vector<QString> tips(side.rows.size());
        for (std::size_t r = 0; r < side.rows.size(); ++r)
            if (side.rows[r].highlight && !side.rows[r].blank)
                tips[r] = QString::fromStdString(session_.meaning(slot, side.rows[r].offset).text);
        panes_->setRowTips(slot == 0 ? id::FirstListing : id::SecondListing, tips);
        const pe::Meaning found = session_.meaning(slot, side.difference);
        const QString meaning = QString::fromStdString(found.text);
        auto* label = registry_.widgetAs<QLabel>(slot == 0 ? id::FirstMeaningLabel : id::SecondMeaningLabel);
        const pe::MeaningLink link = found.link;
        state_.meaningLinks[std::size_t(slot)] = link;
        const bool linked = link.tab != pe::MeaningTab::None;
        label->setText(linked ? QStringLiteral("<a href=\"#\">%1</a>").arg(meaning.toHtmlEscaped())
                              : meaning.toHtmlEscaped());
        label->setToolTip(plainToolTip(linked ? meaning + QStringLiteral(" (click to show its row)") : meaning));
    }
    registry_.widgetAs<QLabel>(id::FirstSectionLabel)->setText(QString::fromStdString(view.label1));
    registry_.widgetAs<QLabel>(id::SecondSectionLabel)
        ->setText(QString::fromStdString(view.label2));
    if (view.tab)
        registry_.widgetAs<QTabWidget>(id::MainPanel)->setCurrentIndex(static_cast<int>(*view.tab));
}

void MainWindow::setAddressMode(compare::AddressMode mode)
{
    registry_.action(id::ViewVirtualAddress)->setChecked(mode == compare::AddressMode::Va);
    registry_.action(id::ViewFileOffset)->setChecked(mode == compare::AddressMode::Offset);
    panes_->switchBoth(mode);
    session_.setAddressMode(mode);
}

void MainWindow::copyDump(int paneId, bool asText)
{
    const hexdump::HexDumpPane* pane = hexPane(paneId);
    if (!asText) {
        interaction_.setClipboardText(pane->selectedText());
        return;
    }
    const std::string text = hexdump::selectedBytesAsText(pane->dumpText(), pane->selectionStart(),
                                                          pane->selectionEnd());
    interaction_.setClipboardText(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void MainWindow::clearComparisonViews()
{
    panes_->clear();
    for (int paneId : {id::FirstHexPane, id::SecondHexPane})
        hexPane(paneId)->clearDump();
    for (int labelId : {id::FirstSectionLabel, id::SecondSectionLabel, id::FirstMeaningLabel,
                        id::SecondMeaningLabel, id::NoiseHiddenLabel})
        registry_.widgetAs<QLabel>(labelId)->clear();
}

void MainWindow::setCompareBackEnabled(bool enabled)
{
    setEnabledById({id::CompareBack, id::ToolPreviousDifferent}, enabled);
}

void MainWindow::saveDifferences(const QString& fileName)
{
    compare::SaveOutcome outcome;
    const std::string local = localPath(fileName);
    runWork(QStringLiteral("Writing the differences report..."), [&](Progress& progress) {
        outcome = session_.saveDifferences(local, compare::kReportMaxBlocks, false, false,
                                           compare::ReportFormat::Text, &progress);
    });
    if (outcome.cancelled)
        return; // nothing written, nothing changed
    if (outcome.disableCompareCommands) {
        setComparisonCommandsEnabled(false);
        panes_->showStartHint(false);
    }
    if (outcome.clearColumnHeaders)
        panes_->setAddressHeaders(QString());
    if (outcome.message)
        interaction_.showMessage(this, *outcome.message);
    if (outcome.warning) // an earlier report that could not be removed is out of date
        interaction_.showMessage(this, *outcome.warning);
    if (outcome.focus)
        focusOn(*outcome.focus);
}

} // namespace twinscope::app
