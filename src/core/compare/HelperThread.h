#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace twinscope::compare {

// A second thread that runs one job at a time while the caller does other work. Dropping
// it waits for the job in hand, if any.
class HelperThread {
public:
    HelperThread(); // throws std::system_error when no thread can be had
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Starts a job; only when the previous one was finished.
    void start(std::function<void()> job);
    // Waits for the job; what it threw is thrown here.
    void finish();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool done_ = true;
    bool quit_ = false;
    std::exception_ptr error_;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace twinscope::compare
