#pragma once

// What the window benchmarks share: dialogs that never wait for anyone; their main() (in
// OffscreenBenchMain.cpp) runs them on Qt's offscreen platform unless another is asked for.
#include "gui/shared/QtUserInteraction.h"

namespace twinscope::bench {

class QuietInteraction : public app::QtUserInteraction {
  public:
    void showMessage(QWidget*, const UserMessage&, const QString&) override {}
};

} // namespace twinscope::bench
