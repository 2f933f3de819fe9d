#pragma once
// The ticket of one detached background thread (a bus scan, a driver refresh).
//
// Such a thread may outlive its owner's bounded wait and even the owner, so it is detached and
// co-owns everything it touches, this ticket included. Through the ticket the owner waits a
// bounded time for the thread to end and cancels it. The thread calls its owner back only through
// the ticket's gate: cancel() takes the gate's lock, so once it has returned no callback of that
// thread runs any more. A thread never waits for itself: the owner tests runs_on_this_thread()
// before waiting.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ThreadTicket {
public:
    // Thread side.

    // The thread's first step: records which thread runs under this ticket.
    void set_runner(std::thread::id id);
    // Runs `callback` unless the ticket was cancelled; true when it ran. The callback runs with the
    // gate's lock held, so a cancel from another thread waits for it to return.
    bool run_callback(const std::function<void()>& callback);
    // The thread's last step.
    void finish();

    // Either side.
    bool cancelled() const;
    bool finished() const;
    bool runs_on_this_thread() const;

    // Owner side.

    // After this returns no callback runs any more, except the one that called it.
    void cancel();
    // True when the thread ended within `timeout`.
    bool wait_finished(std::chrono::milliseconds timeout) const;

private:
    // Recursive: a callback may cancel its own thread.
    mutable std::recursive_mutex gate_;
    bool cancelled_ = false; // guarded by gate_

    mutable std::mutex state_;
    mutable std::condition_variable finished_cv_;
    bool finished_ = false;  // guarded by state_
    std::thread::id runner_; // guarded by state_
};
