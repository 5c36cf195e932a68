#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "core/pe/Progress.h"

namespace twinscope::cli {

// While long work runs, one line on standard error says how far it got: "searching... 42%".
// Only on a terminal (a script reading standard error gets nothing), only once the work has
// taken longer than `delay`, redrawn a few times a second and wiped when the work ends.
class ProgressLine {
public:
    ProgressLine(std::string what, const Progress& progress, std::ostream& err, bool terminal,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(300));
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether `err` is the program's standard error and that is a terminal.
    static bool onTerminal(const std::ostream& err);

private:
    void run(std::chrono::milliseconds delay);
    void draw();

    const std::string what_;
    const Progress& progress_;
    std::ostream& err_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    bool shown_ = false;
    std::thread thread_;
};

} // namespace twinscope::cli
