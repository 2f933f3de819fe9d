#pragma once
// A mutex that admits its waiters in the order they arrived.
//
// The link serialises requests of several threads on one port. With a plain mutex a refresh
// thread that sends read after read can take the port again before a waiting write from the GUI
// thread even wakes up, and the write waits through the whole refresh. Taken in arrival order, a
// waiting request goes out right after the one on the line.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class FifoMutex {
public:
    void lock()
    {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return now_serving_ == ticket; });
    }

    void unlock()
    {
        {
            std::lock_guard guard(mutex_);
            ++now_serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0; // guarded by mutex_
    std::uint64_t now_serving_ = 0; // guarded by mutex_
};
