#include "app/LongWork.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCloseEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

namespace twinscope::app {

namespace {

constexpr int kSteps = 1000;    // the dialog's scale
constexpr int kPollMs = 40;     // how often the dialog follows the work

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
    Progress progress;
    std::exception_ptr error;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work(progress);
        } catch (...) {
            error = std::current_exception();
        }
        finished.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    // First the quiet wait: what the user does meanwhile waits for the work to end, so that a
    // second key press cannot start a second search over the first.
    if (showAfterMs > 0) {
        QTimer::singleShot(showAfterMs, &loop, &QEventLoop::quit);
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) != 0)
            progress.requestStop(); // the program is quitting: no loop runs any more
    }
    if (!finished.load() && !progress.stopRequested()) {
        WorkDialog dialog(label, QStringLiteral("Cancel"), 0, kSteps, parent);
        QObject::disconnect(&dialog, &QProgressDialog::canceled, &dialog, &QProgressDialog::cancel);
        dialog.setWindowTitle(QStringLiteral("Twinscope"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setMinimumDuration(0);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
            progress.requestStop();
            dialog.setLabelText(QStringLiteral("Stopping..."));
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (finished.load())
                loop.quit();
            else
                dialog.setValue(stepOf(progress));
        });
        poll.start(kPollMs);
        dialog.setValue(stepOf(progress));
        dialog.show();
        if (onShown)
            onShown(dialog);
        while (!finished.load()) {
            if (loop.exec() != 0) {
                progress.requestStop();
                break;
            }
        }
        dialog.hide();
        // The keys go back to the window, with or without a window manager to hand them over.
        if (parent != nullptr)
            parent->window()->activateWindow();
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return !progress.stopRequested();
}

} // namespace twinscope::app
