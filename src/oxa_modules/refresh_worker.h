#pragma once
// Background refresh threads of the module drivers.
//
// A driver starts each refresh on a thread of its own and refuses a new one while the last is still
// running. The thread may outlive the driver's bounded wait and even the driver itself, so it is
// detached and co-owns everything it touches: the driver's shared state (captured by the body) and
// the ticket below. The owner forgets the thread, never joins it.
//
// Each refresh has a ticket (core/thread_ticket.h): a stop cancels it, so the refresh skips its
// callback, and waits a bounded time for it to end. A stop on the refresh thread itself (a callback
// that closes the driver, or the driver released there together with the body) cancels without
// waiting.

#include "core/thread_ticket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class RefreshWorker {
public:
    using Body = std::function<void(ThreadTicket&)>;

    RefreshWorker() = default;
    RefreshWorker(const RefreshWorker&) = delete;
    RefreshWorker& operator=(const RefreshWorker&) = delete;

    // Starts `body` on a new detached thread unless the last refresh is still running; the test and
    // the start are one atomic step, so concurrent callers start one refresh. True when started;
    // std::system_error when the system cannot create a thread (nothing is remembered then).
    bool try_start(Body body);

    // True while the last started refresh is running.
    bool is_running() const;

    enum class StopResult { NotStarted, Finished, StillRunning };

    // Cancels the callback of the running refresh (if any) and waits at most `timeout` for its
    // thread to end, then forgets the thread. Starts are refused until the wait is over. NotStarted: no thread was remembered; Finished: it has
    // ended (now or before); StillRunning: it outlived the wait and runs on without its callback.
    StopResult stop(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ThreadTicket> current_; // the last started refresh, until stop() forgets it
    int stopping_ = 0;                      // stop() calls that are waiting
};
