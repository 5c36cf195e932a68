#pragma once

#include <functional>

#include <QString>

#include "core/pe/Progress.h"

class QProgressDialog;
class QWidget;

namespace twinscope::app {

// How long work may run before its progress dialog shows.
inline constexpr int kProgressDialogDelayMs = 300;

// Runs `work` while the window waits for it. Each time the work says how far it got, the
// window answers its events (repaints, timers) but takes no input; work that runs longer than
// `showAfterMs` shows a modal progress dialog with `label` and Cancel, which tells the work to
// stop. Returns false when cancelled: what the work made is then to be dropped. An exception
// thrown by the work goes through. With `showAfterMs` 0 the dialog shows before the work
// starts, and `onShown` is called then (tests press Cancel there).
bool runWithProgress(QWidget* parent, const QString& label, const std::function<void(Progress&)>& work,
                     int showAfterMs = kProgressDialogDelayMs,
                     const std::function<void(QProgressDialog&)>& onShown = {});

} // namespace twinscope::app
