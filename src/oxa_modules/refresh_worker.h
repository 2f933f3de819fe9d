#pragma once
// Background refresh threads of the module drivers.
//
// A driver starts each refresh on a thread of its own and refuses a new one while the last is still
// running. The thread may outlive the driver's bounded wait and even the driver itself, so it is
// detached and co-owns everything it touches: the driver's shared state (captured by the body) and
// the ticket below. The owner forgets the thread, never joins it.
//
// Each refresh has a ticket. The owner can cancel it (the refresh then skips its callback) and wait
// a bounded time for it to end. The callback runs through the ticket's gate: cancelling takes the
// gate's lock, so once cancel() has returned no callback of that refresh runs any more.
//
// A stop on the refresh thread itself (a callback that closes the driver, or the driver released
// there together with the body) cancels without waiting: a thread never waits for itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class RefreshTicket {
public:
    // Runs `callback` unless the refresh was cancelled; true when it ran. The callback runs with the
    // gate's lock held, so a stop from another thread waits for it to return.
    bool run_callback(const std::function<void()>& callback);
    bool cancelled() const;

private:
    friend class RefreshWorker;
    void cancel();
    void finish();
    bool wait_finished(std::chrono::milliseconds timeout);
    bool finished() const;
    void set_runner(std::thread::id id);
    bool runs_on_this_thread() const;

    // Recursive: a callback may stop its own refresh.
    mutable std::recursive_mutex gate_;
    bool cancelled_ = false; // guarded by gate_

    mutable std::mutex state_;
    std::condition_variable finished_cv_;
    bool finished_ = false; // guarded by state_
    std::thread::id runner_; // guarded by state_
};

class RefreshWorker {
public:
    using Body = std::function<void(RefreshTicket&)>;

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
    // thread to end, then forgets the thread. NotStarted: no thread was remembered; Finished: it has
    // ended (now or before); StillRunning: it outlived the wait and runs on without its callback.
    StopResult stop(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RefreshTicket> current_; // the last started refresh, until stop() forgets it
};
