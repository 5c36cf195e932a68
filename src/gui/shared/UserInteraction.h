#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "core/pe/Progress.h"
#include "core/pe/UserMessage.h"

class QWidget;

namespace twinscope::app {

// Everything that waits for the user or reaches outside the window: message boxes, file
// dialogs, the colour dialog, web addresses and the clipboard. The program uses the Qt one;
// tests put a recorder in its place that answers from a script.
class UserInteraction {
public:
    virtual ~UserInteraction() = default;

    // `note`, when there is one, stands beneath the message's text in the same box, as a
    // paragraph of its own; the text itself is shown as it is.
    virtual void showMessage(QWidget* parent, const UserMessage& message, const QString& note) = 0;
    void showMessage(QWidget* parent, const UserMessage& message) { showMessage(parent, message, {}); }
    // The same box with a second button, `choice`, beside OK: true when it was pressed.
    virtual bool offerChoice(QWidget* parent, const UserMessage& message, const QString& note,
                             const QString& choice) = 0;

    // `filter` is written "Label|patterns|Label|patterns", patterns separated by ";".
    // Returns the chosen files, or nothing when cancelled.
    virtual QStringList chooseFilesToOpen(QWidget* parent, const QString& title,
                                          const QString& filter) = 0;
    // A folder that exists, or an empty text when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title) = 0;
    // Returns the chosen name, or an empty text when cancelled. Never asks before replacing.
    virtual QString chooseFileToSave(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter) = 0;
    // A colour written 0x00BBGGRR, or nothing when cancelled.
    virtual std::optional<std::uint32_t> chooseColour(QWidget* parent, std::uint32_t initial) = 0;

    virtual void openWebAddress(const QString& address) = 0;
    virtual void setClipboardText(const QString& text) = 0;

    // Runs long work (a load, a search, a report) while the window waits; work that takes
    // long shows `label` in a progress dialog with Cancel, which tells the work to stop.
    // False when the user cancelled.
    virtual bool runLongWork(QWidget* parent, const QString& label,
                             const std::function<void(Progress&)>& work) = 0;
};

} // namespace twinscope::app
