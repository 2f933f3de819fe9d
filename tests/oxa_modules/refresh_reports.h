#pragma once
// Collects the reports that a driver's refresh completions hand over on the refresh thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

template <typename Report>
struct RefreshReports {
    void add(const Report& r)
    {
        std::lock_guard lock(mutex);
        list.push_back(r);
        cv.notify_all();
    }
    // True once `n` reports have come, within 3 s.
    bool wait(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(3), [&] { return list.size() >= n; });
    }
    std::function<void(const Report&)> completion()
    {
        return [this](const Report& r) { add(r); };
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Report> list;
};
