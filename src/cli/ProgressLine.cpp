/*
 * Shows how far long work has got by drawing from a second thread, while the caller's thread only
 * updates the Progress object, which must outlive this one. The mutex guards the ended flag; the
 * destructor sets it, wakes the thread and joins it before wiping the line.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <iostream>

#include "core/pe/SystemFiles.h"

namespace twinscope::cli {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(200);

} // namespace

ProgressLine::ProgressLine(std::string what, const Progress& progress, std::ostream& err, bool terminal,
                           std::chrono::milliseconds delay)
    : what_(std::move(what)), progress_(progress), err_(err)
{
    // Without a terminal no thread starts, so the destructor finds nothing to join and nothing is
    // ever written.
    if (terminal)
        thread_ = std::thread([this, delay] { run(delay); });
}

ProgressLine::~ProgressLine()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The join has ended the other thread, so shown_ and the stream are read and used here without
    // the lock.
    if (shown_)
        err_ << "\r\033[K" << std::flush; // the line goes, so that what follows starts clean
}

bool ProgressLine::onTerminal(const std::ostream& err)
{
    return &err == &std::cerr && sys::errorIsTerminal();
}

void ProgressLine::draw()
{
    const std::uint64_t total = progress_.total();
    // Capped so that work counted past the total still reads 100%; a total of 0 reads 0% instead
    // of dividing by zero. Fractions are cut off: 2 of 3 gives 66.
    const std::uint64_t done = std::min(progress_.done(), total);
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100.0 / static_cast<double>(total));
    err_ << '\r' << what_ << "... " << percent << "%\033[K" << std::flush;
    shown_ = true;
}

void ProgressLine::run(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, which lets the destructor set the flag. Work that ends within
    // the delay returns here with nothing drawn.
    if (wake_.wait_for(lock, delay, [this] { return ended_; }))
        return;
    while (!ended_) {
        draw();
        wake_.wait_for(lock, kRedraw, [this] { return ended_; });
    }
}

} // namespace twinscope::cli
