#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <QProgressDialog>
#include <QPushButton>

#include "gui/shared/LongWork.h"
#include "gui/shared/UserInteraction.h"

namespace twinscope::app::testing {

// Answers dialogs from a script and records every message and dialog the window asked for.
class RecordingInteraction : public UserInteraction {
public:
    struct Dialog {
        QString title, folder, filter;
    };

    std::vector<UserMessage> messages;
    std::vector<Dialog> openDialogs, saveDialogs;
    std::deque<QStringList> openAnswers;  // cancelled when none is left
    std::deque<QString> saveAnswers;
    QStringList webAddresses;
    QString clipboard;

    // What stood beneath each message (empty for none): notes[i] belongs to messages[i].
    std::vector<QString> notes;

    using UserInteraction::showMessage;
    void showMessage(QWidget*, const UserMessage& message, const QString& note) override
    {
        messages.push_back(message);
        notes.resize(messages.size() - 1); // kept in step when a test clears `messages`
        notes.push_back(note);
    }
    // A box with a choice is recorded as a message too; choices[i] is what messages[i] offered
    // ("" for none), and the choice is taken when `takeChoices` has a true in front.
    std::vector<QString> choices;
    std::deque<bool> takeChoices;
    bool offerChoice(QWidget* parent, const UserMessage& message, const QString& note, const QString& choice) override
    {
        showMessage(parent, message, note);
        choices.resize(messages.size() - 1);
        choices.push_back(choice);
        if (takeChoices.empty())
            return false;
        const bool take = takeChoices.front();
        takeChoices.pop_front();
        return take;
    }
    QStringList chooseFilesToOpen(QWidget*, const QString& title, const QString& filter) override
    {
        openDialogs.push_back({title, {}, filter});
        if (openAnswers.empty())
            return {};
        QStringList answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    std::deque<QString> folderAnswers; // cancelled when none is left
    std::vector<QString> folderDialogs;
    QString chooseFolder(QWidget*, const QString& title) override
    {
        folderDialogs.push_back(title);
        if (folderAnswers.empty())
            return {};
        QString answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    QString chooseFileToSave(QWidget*, const QString& title, const QString& folder,
                             const QString& filter) override
    {
        saveDialogs.push_back({title, folder, filter});
        if (saveAnswers.empty())
            return {};
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::deque<std::optional<std::uint32_t>> colourAnswers; // cancelled when none is left
    std::vector<std::uint32_t> colourDialogs;               // the colour each one opened with
    std::optional<std::uint32_t> chooseColour(QWidget*, std::uint32_t initial) override
    {
        colourDialogs.push_back(initial);
        if (colourAnswers.empty())
            return std::nullopt;
        const auto answer = colourAnswers.front();
        colourAnswers.pop_front();
        return answer;
    }
    void openWebAddress(const QString& address) override { webAddresses << address; }
    void setClipboardText(const QString& text) override { clipboard = text; }

    // Long work runs as in the program; with `cancelNextWork`, the next one's progress dialog
    // shows at once, before the work begins, and its Cancel is pressed.
    QStringList workLabels;
    bool cancelNextWork = false;
    bool runLongWork(QWidget* parent, const QString& label, const std::function<void(Progress&)>& work) override
    {
        workLabels << label;
        if (!cancelNextWork)
            return runWithProgress(parent, label, work);
        cancelNextWork = false;
        return runWithProgress(parent, label, work, 0, [](QProgressDialog& dialog) {
            if (auto* cancel = dialog.findChild<QPushButton*>())
                cancel->click();
        });
    }
};

} // namespace twinscope::app::testing
