#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace twinscope {

// How far long work got, and whether it is to stop: written by the work, read (and told to
// stop) by whatever shows it, on the work's thread through the tick or from another thread.
class Progress {
public:
    // Records how far the work got; false once it is to stop.
    bool at(std::uint64_t done, std::uint64_t total)
    {
        const std::uint64_t whole = whole_.load(std::memory_order_relaxed);
        done_.store(whole != 0 ? base_.load(std::memory_order_relaxed) + done : done, std::memory_order_relaxed);
        total_.store(whole != 0 ? whole : total, std::memory_order_relaxed);
        if (tick_)
            tick_();
        return !stopRequested();
    }
    // Called each time the work says how far it got, on the work's thread: where the work runs
    // on a window's thread, the window answers its events there.
    void setTick(std::function<void()> tick) { tick_ = std::move(tick); }
    // For work made of many searches (a report): the search starting now begins `base` into
    // the `whole` of the work, and says how far it got within that.
    void within(std::uint64_t base, std::uint64_t whole)
    {
        base_.store(base, std::memory_order_relaxed);
        whole_.store(whole, std::memory_order_relaxed);
        (void)at(0, whole);
    }
    void requestStop() { stop_.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> done_{0}, total_{0}, base_{0}, whole_{0};
    std::function<void()> tick_;
};

} // namespace twinscope
