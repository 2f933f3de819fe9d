/*
 * Implements the read-flag set, the pool task that retries a refresh request, and the updater that
 * turns each timer tick into one such task. A tick builds a completion that holds only the shared
 * Gate; the task passes it, with the flags read at that attempt, to the driver, which calls it on
 * its refresh thread. The completion locks the gate and emits through the updater only while the
 * destructor has not cleared it. So close() waits out the tasks, and the gate covers refreshes
 * still running.
 */
#include "widgets/device_updater.h"

#include "core/console.h"
#include "core/error_text.h"

#include <QMetaType>

#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace {

using oxa_znip::ReadFlags;

// The field of ReadFlags behind a flag name, or nullptr.
bool ReadFlags::*field_of(std::string_view name)
{
    // A fixed name-to-member table searched linearly; a name not in it yields nullptr after six
    // comparisons.
    static constexpr std::pair<std::string_view, bool ReadFlags::*> fields[] = {
        {"read_info", &ReadFlags::read_info},
        {"read_comm", &ReadFlags::read_comm},
        {"read_ai_config", &ReadFlags::read_ai_config},
        {"read_measure", &ReadFlags::read_measure},
        {"read_counter", &ReadFlags::read_counter},
        {"read_calibr", &ReadFlags::read_calibr},
    };
    for (const auto& [flag, field] : fields)
        if (flag == name)
            return field;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ReadFlagSet

ReadFlagSet::ReadFlagSet() : values_{true, true, true, true, true, true} {}

bool ReadFlagSet::set(std::string_view name, bool value)
{
    // The name is resolved before locking, since the table is constant and needs no guard.
    bool ReadFlags::*field = field_of(name);
    if (!field)
        return false;
    std::lock_guard lock(mutex_);
    values_.*field = value;
    return true;
}

std::optional<bool> ReadFlagSet::get(std::string_view name) const
{
    bool ReadFlags::*field = field_of(name);
    if (!field)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return values_.*field;
}

oxa_znip::ReadFlags ReadFlagSet::values() const
{
    // Copied out under the lock, so a task gets all six flags from one moment even while the GUI
    // thread sets one.
    std::lock_guard lock(mutex_);
    return values_;
}

// ---------------------------------------------------------------------------------------------
// UpdateRunnable

UpdateRunnable::UpdateRunnable(std::shared_ptr<oxa_znip::DudADA> device_,
                               oxa_znip::DudADA::Completion callback_,
                               std::shared_ptr<const ReadFlagSet> flags_)
    : device(std::move(device_)), callback(std::move(callback_)), flags(std::move(flags_))
{
}

void UpdateRunnable::run()
{
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        try {
            if (device->update_registers_async(callback, flags->values()))
                return;
        } catch (...) {
            // Any exception ends the task at once, with no further attempts; it is only printed.
            console::print_error_line("[DeviceUpdater] Ошибка запуска обновления: " +
                                      error_text(std::current_exception()));
            return;
        }
        // The pause also follows the tenth refusal, so a task never accepted holds a pool thread
        // for about 10 × 10 ms = 100 ms.
        std::this_thread::sleep_for(PAUSE);
    }
}

// ---------------------------------------------------------------------------------------------
// DeviceUpdater

// What a refresh holds of its updater: the updater while it exists, nothing once it is destroyed.
// A completion runs under the lock, so the destructor waits for one that is emitting.
struct DeviceUpdater::Gate {
    std::mutex mutex;
    DeviceUpdater* updater = nullptr; // guarded by mutex
};

DeviceUpdater::DeviceUpdater(std::shared_ptr<oxa_znip::DudADA> znip, int interval_ms,
                             QObject* parent)
    : QObject(parent), device(std::move(znip)), flags(std::make_shared<ReadFlagSet>()),
      gate_(std::make_shared<Gate>())
{
    // Registered so that Report can be copied through queued connections to receivers on the GUI
    // thread.
    qRegisterMetaType<oxa_znip::DudADA::Report>();
    gate_->updater = this;
    // No poll at construction: the first tick comes one interval after start().
    connect(&timer, &QTimer::timeout, this, &DeviceUpdater::update_registers_async);
    timer.start(interval_ms);
}

DeviceUpdater::~DeviceUpdater()
{
    // close() first, so that no task remains that could start another refresh.
    close();
    // Taking the gate's mutex waits for a completion that is emitting now; after the pointer is
    // cleared, later completions emit nothing.
    std::lock_guard lock(gate_->mutex);
    gate_->updater = nullptr;
}

void DeviceUpdater::set_flag(std::string_view name, bool value)
{
    if (!flags->set(name, value))
        console::print_line("[DeviceUpdater] Предупреждение: флаг '" + std::string(name) +
                            "' не существует");
}

std::optional<bool> DeviceUpdater::get_flag(std::string_view name) const
{
    return flags->get(name);
}

void DeviceUpdater::update_registers_async()
{
    // The completion reaches the updater through the gate only.
    auto completion = [gate = gate_](const Report& report) {
        std::lock_guard lock(gate->mutex);
        if (gate->updater)
            gate->updater->_update_data(report);
    };
    // The pool deletes the runnable once run() returns; each tick queues a new one even if the
    // previous is still retrying.
    thread_pool.start(new UpdateRunnable(device, std::move(completion), flags));
}

void DeviceUpdater::stop()
{
    timer.stop();
}

void DeviceUpdater::close()
{
    stop();
    // Blocks the GUI thread until every queued or running task has ended, at most about 100 ms
    // each.
    thread_pool.waitForDone();
}

void DeviceUpdater::_update_data(const Report& report)
{
    emit data_updated(report);
}
