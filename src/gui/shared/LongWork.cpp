#include "gui/shared/LongWork.h"

#include <algorithm>
#include <memory>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QWidget>

namespace twinscope::app {

namespace {

constexpr int kSteps = 1000; // the dialog's scale
constexpr int kEventsMs = 30; // how often the window answers its events meanwhile

// The dialog stays up until the work has ended, Cancel or not: the window takes no input
// while the work may still use what it shows.
class WorkDialog : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

protected:
    void reject() override { emit canceled(); }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        emit canceled();
    }
};

int stepOf(const Progress& progress)
{
    const std::uint64_t total = progress.total();
    if (total == 0)
        return 0;
    const std::uint64_t done = std::min(progress.done(), total);
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * kSteps);
}

} // namespace

bool runWithProgress(QWidget* parent, const QString& label, const std::function<void(Progress&)>& work,
                     int showAfterMs, const std::function<void(QProgressDialog&)>& onShown)
{
    // The work runs here, on the window's thread: a step of a few milliseconds costs nothing
    // more, and nothing the window shows is used by two threads at once.
    Progress progress;
    std::unique_ptr<WorkDialog> dialog;
    auto show = [&] {
        dialog = std::make_unique<WorkDialog>(label, QStringLiteral("Cancel"), 0, kSteps, parent);
        dialog->setWindowTitle(QStringLiteral("Twinscope"));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        QObject::disconnect(dialog.get(), &QProgressDialog::canceled, dialog.get(), &QProgressDialog::cancel);
        QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [&] {
            progress.requestStop();
            dialog->setLabelText(QStringLiteral("Stopping..."));
        });
        dialog->setValue(stepOf(progress));
        dialog->show();
        if (onShown)
            onShown(*dialog);
    };
    if (showAfterMs <= 0)
        show();

    QElapsedTimer clock;
    clock.start();
    qint64 answered = 0;
    progress.setTick([&] {
        const qint64 now = clock.elapsed();
        if (now - answered < kEventsMs)
            return;
        answered = now;
        if (!dialog && now >= showAfterMs)
            show();
        if (dialog) {
            dialog->setValue(stepOf(progress));
            QCoreApplication::processEvents();
        } else {
            // What the user does meanwhile waits for the work to end, so that a second key
            // press cannot start a second search inside the first.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    });
    work(progress);
    if (dialog) {
        dialog->hide();
        // The keys go back to the window, with or without a window manager to hand them over.
        if (parent != nullptr)
            parent->window()->activateWindow();
    }
    return !progress.stopRequested();
}

} // namespace twinscope::app
