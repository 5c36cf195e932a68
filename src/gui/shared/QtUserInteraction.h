/*
 * Implements the program's user interaction on real Qt dialogs, and declares the filter conversion
 * its two file dialogs share. The class adds no state of its own, so calls need no particular
 * order.
 */
#pragma once

#include "gui/shared/UserInteraction.h"

namespace twinscope::app {

class QtUserInteraction : public UserInteraction {
public:
    using UserInteraction::showMessage;
    // Overriding this overload alone would hide the base's two-argument showMessage, which
    // forwards here with an empty note; the using declaration above keeps it callable through this
    // class.
    void showMessage(QWidget* parent, const UserMessage& message, const QString& note) override;
    bool offerChoice(QWidget* parent, const UserMessage& message, const QString& note,
                     const QString& choice) override;
    QString chooseFolder(QWidget* parent, const QString& title) override;
    QStringList chooseFilesToOpen(QWidget* parent, const QString& title,
                                  const QString& filter) override;
    QString chooseFileToSave(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter) override;
    std::optional<std::uint32_t> chooseColour(QWidget* parent, std::uint32_t initial) override;
    void openWebAddress(const QString& address) override;
    void setClipboardText(const QString& text) override;
    bool runLongWork(QWidget* parent, const QString& label,
                     const std::function<void(Progress&)>& work) override;
};

// "Label|*.a;*.b|Label2|*.*" as Qt's name filters: "Label (*.a *.b)", "Label2 (*)".
QStringList qtNameFilters(const QString& filter);

} // namespace twinscope::app
