#pragma once
// Polling of one analog-input module: DeviceUpdater asks the module's driver for a refresh once
// per period and hands each refresh's report to the GUI thread.
//
// A tick of the updater's timer (GUI thread) queues one UpdateRunnable on the updater's own thread
// pool. The task asks the driver to start a refresh with the current read flags, up to ten times
// 10 ms apart while the driver is still busy with the previous one. The driver runs the refresh
// on a thread of its own and calls the updater's completion there; the completion emits
// data_updated with the refresh's report (a copy of the snapshot, the groups really read, the
// refresh's number), which Qt delivers queued to receivers on the GUI thread. The GUI thread never
// waits for the bus.
//
// Lifetime. The updater is made, closed and destroyed on the GUI thread. Neither a pool task nor a
// refresh holds a reference to it: the tasks end before close() (and the destructor) return, and a
// refresh reaches the updater only through a gate that the destructor shuts, so a refresh that
// ends after the updater is gone emits nothing. The tasks and the updater co-own the driver; the
// updater keeps it alive as long as it exists.

#include "oxa_modules/oxa_znip.h"

#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

// The six named read flags of an updater, each selecting the register group of the driver's
// refresh parameter of the same name. The set of names is fixed; one lock guards the values, so a
// task reads all six at one moment while the GUI thread changes them.
class ReadFlagSet {
public:
    static constexpr std::array<std::string_view, 6> NAMES = {
        "read_info", "read_comm", "read_ai_config", "read_measure", "read_counter", "read_calibr"};

    // All six raised.
    ReadFlagSet();

    // Stores `value` in the flag named exactly `name`; false (nothing changed) for any other name.
    bool set(std::string_view name, bool value);
    // The flag named exactly `name`, or nothing.
    std::optional<bool> get(std::string_view name) const;
    // All six, read at one moment.
    oxa_znip::ReadFlags values() const;

private:
    mutable std::mutex mutex_;
    oxa_znip::ReadFlags values_; // guarded by mutex_
};

// One refresh request on a pool thread. Every attempt takes the flag values current at that
// attempt (the flag set is the updater's own, not a copy). Deleted by the pool when run() returns.
class UpdateRunnable : public QRunnable {
public:
    static constexpr int ATTEMPTS = 10;
    static constexpr std::chrono::milliseconds PAUSE{10};

    UpdateRunnable(std::shared_ptr<oxa_znip::DudADA> device, oxa_znip::DudADA::Completion callback,
                   std::shared_ptr<const ReadFlagSet> flags);

    // Up to ATTEMPTS calls of the driver's update_registers_async(); returns at the first that is
    // accepted, pauses PAUSE after each refusal (the last included). A driver that cannot start a
    // refresh thread ends the task with a line on standard error.
    void run() override;

    const std::shared_ptr<oxa_znip::DudADA> device;
    const oxa_znip::DudADA::Completion callback;
    const std::shared_ptr<const ReadFlagSet> flags;
};

class DeviceUpdater : public QObject {
    Q_OBJECT
public:
    using Report = oxa_znip::DudADA::Report;

    // Polls `znip` every `interval_ms` from now on: the first tick comes one period after
    // construction. All six read flags start raised. GUI thread only.
    explicit DeviceUpdater(std::shared_ptr<oxa_znip::DudADA> znip, int interval_ms = 1000,
                           QObject* parent = nullptr);
    // Does what close() does, then shuts the gate: a refresh that ends later emits nothing.
    ~DeviceUpdater() override;
    DeviceUpdater(const DeviceUpdater&) = delete;
    DeviceUpdater& operator=(const DeviceUpdater&) = delete;

    // Stores `value` in the named flag; for a name that is not one of ReadFlagSet::NAMES prints
    // "[DeviceUpdater] Предупреждение: флаг '<name>' не существует" and changes nothing.
    void set_flag(std::string_view name, bool value);
    // The named flag's value, or nothing for an unknown name.
    std::optional<bool> get_flag(std::string_view name) const;

    // The timer's slot: queues one UpdateRunnable on the pool and returns.
    void update_registers_async();
    // Stops the timer for good.
    void stop();
    // stop(), then waits until every queued or running task has ended (each after at most ten
    // attempts). Does not close the driver, disconnect receivers or wait for a refresh that a task
    // started: that refresh may still emit data_updated once more.
    void close();

    // The driver polled, kept alive by the updater.
    const std::shared_ptr<oxa_znip::DudADA> device;
    QTimer timer;
    QThreadPool thread_pool;
    const std::shared_ptr<ReadFlagSet> flags;

signals:
    // Emitted on the driver's refresh thread, once per refresh the updater's tasks started;
    // receivers on the GUI thread get it queued, each with its own copy of the report. Connect
    // with a receiver object (a functor without one would run on the refresh thread). The report
    // tells which groups this refresh really read and its number: compare the number with
    // device->last_refresh_started() taken after a write to tell a later read from an earlier one.
    void data_updated(const oxa_znip::DudADA::Report& report);

private:
    // The completion of every refresh the tasks start: emits data_updated unless the updater is
    // gone.
    void _update_data(const Report& report);

    struct Gate;
    const std::shared_ptr<Gate> gate_;
};
