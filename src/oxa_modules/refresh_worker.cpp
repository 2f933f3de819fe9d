#include "oxa_modules/refresh_worker.h"

#include <thread>

bool RefreshWorker::try_start(Body body)
{
    std::lock_guard lock(mutex_);
    // While a stop is waiting, nothing new may start: its callback could run after the stop.
    if (stopping_ > 0 || (current_ && !current_->finished()))
        return false;
    auto ticket = std::make_shared<ThreadTicket>();
    // Remember the ticket only once the thread exists: a failed start must not leave a refresh
    // behind that never finishes.
    std::thread thread([ticket, body = std::move(body)]() mutable {
        ticket->set_runner(std::this_thread::get_id());
        struct Finish {
            ThreadTicket& t;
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
    std::shared_ptr<ThreadTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        if (!current_)
            return StopResult::NotStarted;
        // The refresh stays remembered until the wait is over, so that a start meanwhile is
        // refused instead of slipping past this stop.
        ticket = current_;
        ++stopping_;
    }
    StopResult result = StopResult::Finished;
    if (!ticket->finished()) {
        ticket->cancel();
        // On the refresh thread itself the refresh is ending right here.
        if (!ticket->runs_on_this_thread() && !ticket->wait_finished(timeout))
            result = StopResult::StillRunning;
    }
    std::lock_guard lock(mutex_);
    --stopping_;
    if (current_ == ticket)
        current_.reset();
    return result;
}
