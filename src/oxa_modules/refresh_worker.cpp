#include "oxa_modules/refresh_worker.h"

#include <thread>

bool RefreshTicket::run_callback(const std::function<void()>& callback)
{
    std::lock_guard lock(gate_);
    if (cancelled_ || !callback)
        return false;
    callback();
    return true;
}

bool RefreshTicket::cancelled() const
{
    std::lock_guard lock(gate_);
    return cancelled_;
}

void RefreshTicket::cancel()
{
    std::lock_guard lock(gate_);
    cancelled_ = true;
}

void RefreshTicket::finish()
{
    std::lock_guard lock(state_);
    finished_ = true;
    finished_cv_.notify_all();
}

bool RefreshTicket::wait_finished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state_);
    return finished_cv_.wait_for(lock, timeout, [this] { return finished_; });
}

bool RefreshTicket::finished() const
{
    std::lock_guard lock(state_);
    return finished_;
}

void RefreshTicket::set_runner(std::thread::id id)
{
    std::lock_guard lock(state_);
    runner_ = id;
}

bool RefreshTicket::runs_on_this_thread() const
{
    std::lock_guard lock(state_);
    return runner_ == std::this_thread::get_id();
}

bool RefreshWorker::try_start(Body body)
{
    std::lock_guard lock(mutex_);
    if (current_ && !current_->finished())
        return false;
    auto ticket = std::make_shared<RefreshTicket>();
    // Remember the ticket only once the thread exists: a failed start must not leave a refresh
    // behind that never finishes.
    std::thread thread([ticket, body = std::move(body)]() mutable {
        ticket->set_runner(std::this_thread::get_id());
        struct Finish {
            RefreshTicket& t;
            ~Finish() { t.finish(); }
        } finish{*ticket};
        try {
            body(*ticket);
        } catch (...) {
            // The body reports its own errors; nothing may escape a thread.
        }
        body = nullptr; // release what the body co-owns before the ticket says "finished"
    });
    thread.detach();
    current_ = std::move(ticket);
    return true;
}

bool RefreshWorker::is_running() const
{
    std::lock_guard lock(mutex_);
    return current_ && !current_->finished();
}

RefreshWorker::StopResult RefreshWorker::stop(std::chrono::milliseconds timeout)
{
    std::shared_ptr<RefreshTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = std::move(current_);
        current_.reset();
    }
    if (!ticket)
        return StopResult::NotStarted;
    StopResult result = StopResult::Finished;
    if (!ticket->finished()) {
        ticket->cancel();
        // On the refresh thread itself the refresh is ending right here.
        if (!ticket->runs_on_this_thread() && !ticket->wait_finished(timeout))
            result = StopResult::StillRunning;
    }
    return result;
}
