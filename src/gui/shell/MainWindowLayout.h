#pragma once

#include <cstdint>

#include <QString>

#include "core/pe/FileSelection.h"
#include "gui/shared/LayoutFonts.h"

class QMainWindow;
class QWidget;

namespace twinscope::app {

class ControlRegistry;
class ResizeRules;

// What the "Last files" items show when the window is built.
struct LastFiles {
    QString first;  // stored path of the first slot, or empty
    QString second;
};

// Builds every control, the tool bar, the context menus and the menu bar of the main window
// on `client` (the area under the menu bar), registering each under its id.
void buildMainWindow(QMainWindow* window, QWidget* client, ControlRegistry& registry,
                     const LayoutFonts& fonts, const LastFiles& lastFiles,
                     std::uint32_t highlightColour);

// The text of a "Last files" item for the stored path, as the menu shows it.
QString lastFileMenuText(pe::Slot slot, const QString& storedPath);

// How each control follows a resize of the client area.
void registerResizeRules(const ControlRegistry& registry, ResizeRules& rules);

// The value label ids of a file's summary panel, in panel order, and their captions.
int infoCaptionId(int valueIndex, int slot);
int infoValueId(int valueIndex, int slot);
// The note on a file's summary panel that it is cut short, shown only then.
int cutShortNoteId(int slot);

} // namespace twinscope::app
