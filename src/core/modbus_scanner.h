#pragma once
// Bus scanner: probes a range of bus addresses with one read of the name registers each, in a
// background thread or on the caller's thread, and reports the addresses that answer.

#include "core/logging.h"
#include "core/modbus_client.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// State of the current or the last scan. Compared only with its own members.
enum class ScanStatus {
    IDLE = 1,  // created, not scanned yet
    RUNNING,   // a scan is in progress
    STOPPED,   // a scan was stopped on request
    COMPLETED, // a scan went through its whole range
    ERROR,     // a scan was ended by an error, or the synchronous scan found no connection
};

// "IDLE", "RUNNING", ... (for diagnostics and test output).
const char* scan_status_name(ScanStatus status);

// Scanner over the program's shared link. It never connects or disconnects the link; for the length
// of each probe it lowers the response timeout and the retry count of the link's RTU client and puts
// them back afterwards.
//
// All operations are called from the owner's thread. Only the result callback runs on the scan
// thread. The scan thread is detached and co-owns everything it touches (the link included), so it
// may outlive the scanner: close() waits at most 1.0 s for it, keeps a stop request in force for a
// thread that is still alive, and guarantees that no callback runs once close() has returned.
class ModbusScanner {
public:
    // Result callback of a background scan, called on the scan thread in two forms:
    //  - an answering address: (state at the moment of the call, link, address, name, "Успех");
    //  - end of the scan: (final state, nullptr, nullopt, nullopt, "Сканирование завершено").
    using Callback = std::function<void(ScanStatus status, std::shared_ptr<ModbusClient> client,
                                        std::optional<int> address, std::optional<std::string> name,
                                        const std::string& status_text)>;

    // Pause after every probed address of a background scan.
    static constexpr std::chrono::milliseconds SCAN_PAUSE{100};
    // Longest wait of close() for the scan thread.
    static constexpr std::chrono::milliseconds CLOSE_WAIT{1000};

    // The probe: 6 holding registers from address 10, where a module keeps its name text. Shared
    // by all scanners; each scan thread holds a reference of its own, so the descriptor outlives
    // the static teardown at process exit while a thread is still in a probe.
    static const std::shared_ptr<const ModbusRegister> OXA_DEVNAME_REG;

    // `pause` replaces SCAN_PAUSE; only tests pass another value. Throws std::invalid_argument
    // for a null link.
    explicit ModbusScanner(std::shared_ptr<ModbusClient> modbus_client,
                           std::chrono::milliseconds pause = SCAN_PAUSE);
    ~ModbusScanner();
    ModbusScanner(const ModbusScanner&) = delete;
    ModbusScanner& operator=(const ModbusScanner&) = delete;

    // Starts a background scan of start_addr..end_addr (both included, ascending) with a response
    // timeout of timeout_per_device seconds and one retry per probe. Refused, with a logged
    // warning and no other effect, while the thread of an earlier scan is still alive.
    void start_async_scan(int start_addr = 1, int end_addr = 10, double timeout_per_device = 0.05,
                          Callback callback = {});
    // Asks a running scan to stop and returns at once; the thread stops after the probe in
    // progress, its callback and its pause.
    void stop_async_scan();
    // True while the state is RUNNING (false from the stop request on).
    bool is_scanning() const;
    // True while the thread of an earlier background scan is still alive (also one that close()
    // stopped waiting for); start_async_scan() is refused meanwhile.
    bool scan_thread_alive() const;

    // Lock-free reads of the state, the fraction of the range reached (0.0..1.0) and the address
    // being probed (or the last one probed).
    ScanStatus scan_status() const;
    double progress() const;
    int current_address() const;

    // Stops a running scan and waits at most 1.0 s for its thread. Does not touch the link.
    void close();

    // Scan on the caller's thread, without callback and pause: answering address -> name.
    std::map<int, std::string> scan_range(int start_addr = 1, int end_addr = 10,
                                          double timeout_per_device = 0.1);

    // The scanner's own short text of a status (not the link's texts).
    static std::string _status_to_message(ModbusStatus status);
    static std::string _status_to_message(int status);

    // The link the probes go over.
    std::shared_ptr<ModbusClient> client() const;

    const logging::Logger& logger;

private:
    struct State;
    struct ScanRun;

    // The body of a background scan, on the scan thread; touches only what the thread co-owns.
    static void scan_task(State& st, ScanRun& run, int start_addr, int end_addr,
                          double timeout_per_device, long long total_devices);

    std::shared_ptr<State> state_;
    // The last background scan, alive or ended, until close().
    std::shared_ptr<ScanRun> scan_thread_;
    // A scan whose thread outlived the wait of close(): no new scan starts while it lives.
    std::shared_ptr<ScanRun> leftover_thread_;
};
