/*
 * Keeps one thread alive to run jobs handed over one at a time, with a single mutex and condition
 * variable serving both directions. Call finish() after each start() and before the next: a job
 * ending late would mark its successor done.
 */
#include "core/compare/HelperThread.h"

#include <utility>

namespace twinscope::compare {

HelperThread::HelperThread() : thread_([this] { run(); }) {}

HelperThread::~HelperThread()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HelperThread::start(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        done_ = false;
    }
    wake_.notify_all();
}

void HelperThread::finish()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
    // Clearing the stored exception keeps it from being thrown again by a later finish().
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}

void HelperThread::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || job_; });
        // Quitting wins over a job not yet taken, which is then dropped.
        if (quit_)
            return;
        auto job = std::exchange(job_, nullptr);
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        done_ = true;
        wake_.notify_all();
    }
}

} // namespace twinscope::compare
