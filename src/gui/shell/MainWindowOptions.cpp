#include "gui/shell/MainWindow.h"

#include <QAction>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "gui/changes/ChangesView.h"
#include "gui/compare/DifferencesPanel.h"
#include "gui/compare/DisassemblyPanes.h"
#include "gui/compare/SectionsWindow.h"
#include "gui/hexdump/ColourPicker.h"
#include "gui/hexdump/HexDumpPane.h"
#include "gui/shared/Colour.h"
#include "gui/shared/CommandIds.h"
#include "gui/shared/Pictures.h"
#include "gui/shared/UserInteraction.h"
#include "gui/shell/SettingsStore.h"

// The options that stay with the window: the highlight colour, always on top, build noise and
// the header skip.

namespace twinscope::app {

void MainWindow::applyHighlightColour(std::uint32_t colour)
{
    state_.highlightColour = colour;
    settings_.writeSetting(kColorSetting, QString::number(colour), SettingKind::Number);
    for (int paneId : {id::FirstHexPane, id::SecondHexPane})
        hexPane(paneId)->setHighlightColour(colour);
    panes_->setHighlightColour(toQColor(colour));
    registry_.widgetAs<changes::ChangesView>(id::ChangesView)->setHighlightColour(toQColor(colour));
    differences_->setHighlightColour(toQColor(colour));
    if (sectionsWindow_)
        sectionsWindow_->setHighlightColour(colour);
}

QToolButton* MainWindow::colourButton() const
{
    return qobject_cast<QToolButton*>(
        registry_.widgetAs<QToolBar>(id::ToolBar)
            ->widgetForAction(registry_.action(id::ToolChooseColour)));
}

bool MainWindow::onColourButtonArrow(const QPoint& at) const
{
    QToolButton* button = colourButton();
    QStyleOptionToolButton option;
    option.initFrom(button);
    option.subControls = QStyle::SC_ToolButton | QStyle::SC_ToolButtonMenu;
    option.features = QStyleOptionToolButton::MenuButtonPopup | QStyleOptionToolButton::HasMenu;
    option.iconSize = button->iconSize();
    return button->style()
        ->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, button)
        .contains(at);
}

void MainWindow::openColourPicker()
{
    QToolButton* button = colourButton();
    auto* picker = new hexdump::ColourPicker(this, state_.highlightColour);
    connect(picker, &hexdump::ColourPicker::colourChosen, this, &MainWindow::colourPicked);
    connect(picker, &hexdump::ColourPicker::moreColoursRequested, this, [this] {
        if (const auto chosen = interaction_.chooseColour(this, state_.highlightColour))
            colourPicked(*chosen);
    });
    picker->popUpUnder(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
}

void MainWindow::colourPicked(std::uint32_t colour)
{
    applyHighlightColour(colour);
    registry_.action(id::ToolChooseColour)->setIcon(QIcon(colourButtonPicture(colour)));
}

void MainWindow::chooseColourFromMenu()
{
    const auto chosen = interaction_.chooseColour(this, state_.highlightColour);
    // Cancelled: the colour in use stands. It is the stored one, as every change is stored
    // at once; read back through the start-up rule, a stored black would turn into the default
    // green while the marks stay black.
    if (!chosen)
        return;
    applyHighlightColour(*chosen);
}

void MainWindow::toggleAlwaysOnTop()
{
    state_.onTop = !state_.onTop;
    settings_.writeSetting(kOnTopSetting, QString::number(state_.onTop ? 1 : 0),
                           SettingKind::Number);
    applyAlwaysOnTop();
}

void MainWindow::applyAlwaysOnTop()
{
    registry_.action(id::AlwaysOnTop)->setChecked(state_.onTop);
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, state_.onTop);
    // Set on the window system's window directly: setWindowFlags() would hide the window and
    // show it anew, losing its activation and focus.
    overrideWindowFlags(flags);
    if (QWindow* native = windowHandle())
        native->setFlags(flags);
}

void MainWindow::toggleIgnoreNoise()
{
    const bool on = !session_.ignoreNoise();
    session_.setIgnoreNoise(on);
    registry_.action(id::IgnoreBuildNoise)->setChecked(on);
    settings_.writeSetting(kIgnoreNoiseSetting, QString::number(on ? 1 : 0), SettingKind::Number);
}

void MainWindow::toggleExcludeHeader()
{
    const bool on = !session_.excludeHeader();
    session_.setExcludeHeader(on);
    registry_.action(id::ExcludePeHeader)->setChecked(on);
    refreshDifferences();
}

} // namespace twinscope::app
