/*
 * Implements the ticket with two locks: gate_ guards the cancel flag and stays held while a
 * callback runs, so cancel() waits for a running callback, while state_ guards the runner id and
 * the finished flag, whose change finish() signals to wait_finished().
 */
#include "core/thread_ticket.h"

void ThreadTicket::set_runner(std::thread::id id)
{
    std::lock_guard lock(state_);
    runner_ = id;
}

bool ThreadTicket::run_callback(const std::function<void()>& callback)
{
    std::lock_guard lock(gate_);
    if (cancelled_ || !callback)
        return false;
    callback();
    return true;
}

void ThreadTicket::finish()
{
    {
        std::lock_guard lock(state_);
        finished_ = true;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    finished_cv_.notify_all();
}

bool ThreadTicket::cancelled() const
{
    std::lock_guard lock(gate_);
    return cancelled_;
}

bool ThreadTicket::finished() const
{
    std::lock_guard lock(state_);
    return finished_;
}

bool ThreadTicket::runs_on_this_thread() const
{
    std::lock_guard lock(state_);
    return runner_ == std::this_thread::get_id();
}

void ThreadTicket::cancel()
{
    std::lock_guard lock(gate_);
    cancelled_ = true;
}

bool ThreadTicket::wait_finished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_);
    // The predicate covers a finish before the wait began and spurious wakeups.
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}
