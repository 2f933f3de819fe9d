/*
 * Finds the slaves that answer on a range of addresses by reading the device-name block from each:
 * synchronously in scan_range, or on a detached thread in start_async_scan. The owner and the
 * thread share a State through shared_ptr, whose atomics carry the status, progress, current
 * address and stop flag. Each thread also co-owns its ScanRun, whose ThreadTicket gates callbacks
 * and reports when the thread is done. ProbeSettings shortens the RTU client's timeout and retries
 * while probing. close() stops the scan and waits up to CLOSE_WAIT; if the thread is still
 * running, it cancels the ticket and keeps the run in leftover_thread_.
 */
#include "core/modbus_scanner.h"

#include "core/error_text.h"
#include "core/rtu_client.h"
#include "core/thread_ticket.h"

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

const char* const TEXT_SCAN_DONE = "Сканирование завершено";
const char* const TEXT_ALREADY_SCANNING = "Сканирование уже выполняется";
const char* const TEXT_SCAN_ERROR = "Ошибка сканирования: ";
const char* const TEXT_JOIN_ERROR = "Ошибка при ожидании завершения потока сканирования: ";
const char* const TEXT_NOT_CONNECTED = "Нет активного соединения Modbus";
const char* const TEXT_NO_LINK = "Не задан клиент Modbus";
const char* const TEXT_NO_RTU_CLIENT = "Клиент Modbus RTU отсутствует";

// Lowers the response timeout and the retry count of the link's RTU client for as long as it
// lives, and puts the kept values back on restore() or, at the latest, on destruction (so that an
// exception between lowering and restoring cannot leave the short probe settings in force).
class ProbeSettings {
public:
    ProbeSettings(const ModbusClient& link, double timeout)
    {
        // After the link's close(), client() is null and this throws; both scan loops catch that
        // and set ERROR.
        rtu_ = link.client();
        if (!rtu_)
            throw std::runtime_error(TEXT_NO_RTU_CLIENT);
        kept_timeout_ = rtu_->timeout();
        kept_retries_ = rtu_->retries();
        // The object is armed before the settings change, so a throw from either setter still
        // restores what was kept.
        armed_ = true;
        try {
            rtu_->set_timeout(timeout);
            rtu_->set_retries(1);
        } catch (...) {
            restore_quietly();
            throw;
        }
    }
    ~ProbeSettings() { restore_quietly(); }
    ProbeSettings(const ProbeSettings&) = delete;
    ProbeSettings& operator=(const ProbeSettings&) = delete;

    void restore()
    {
        // Restoring happens at most once, so the destructor after an explicit restore() does
        // nothing.
        if (!armed_)
            return;
        armed_ = false;
        rtu_->set_timeout(kept_timeout_);
        rtu_->set_retries(kept_retries_);
    }

private:
    // Called from the destructor and during unwinding, so any error while restoring is swallowed.
    void restore_quietly() noexcept
    {
        try {
            restore();
        } catch (...) {
        }
    }

    std::shared_ptr<RtuClient> rtu_;
    double kept_timeout_ = 0.0;
    int kept_retries_ = 0;
    bool armed_ = false;
};

} // namespace

const char* scan_status_name(ScanStatus status)
{
    switch (status) {
    case ScanStatus::IDLE:
        return "IDLE";
    case ScanStatus::RUNNING:
        return "RUNNING";
    case ScanStatus::STOPPED:
        return "STOPPED";
    case ScanStatus::COMPLETED:
        return "COMPLETED";
    case ScanStatus::ERROR:
        return "ERROR";
    }
    return "?";
}

// Six holding registers from address 10, which is at most twelve characters of name after
// registers_to_string.
const std::shared_ptr<const ModbusRegister> ModbusScanner::OXA_DEVNAME_REG =
    std::make_shared<const ModbusRegister>(10, "config_range", "Имя модуля", RegisterType::HOLDING, 6);

// Everything the owner and the scan threads share. Scan threads co-own it, so it outlives the
// scanner when a thread is left behind by close().
struct ModbusScanner::State {
    State(std::shared_ptr<ModbusClient> c, std::chrono::milliseconds p)
        : client(std::move(c)), pause(p), probe_register(OXA_DEVNAME_REG)
    {
    }

    const std::shared_ptr<ModbusClient> client;
    const std::chrono::milliseconds pause;
    const std::shared_ptr<const ModbusRegister> probe_register;

    // These are atomics because the owner reads them while the scan thread writes them.
    std::atomic<ScanStatus> scan_status{ScanStatus::IDLE};
    std::atomic<int> current_address{0};
    std::atomic<double> progress{0.0};
    std::atomic<bool> stop_event{false};
};

// One background scan: its callback and the ticket of its thread. close() cancels the ticket of a
// thread it gave up waiting for: that shuts the callbacks and keeps the stop in force for the thread
// even though the scanner's stop event is cleared.
struct ModbusScanner::ScanRun {
    explicit ScanRun(Callback cb) : callback(std::move(cb)) {}

    const Callback callback;
    ThreadTicket ticket;

    // Calls the callback through the ticket's gate; nothing happens once it is cancelled.
    template <typename... Args>
    void invoke(Args&&... args)
    {
        ticket.run_callback([&] { callback(std::forward<Args>(args)...); });
    }
};

void ModbusScanner::scan_task(State& st, ScanRun& run, int start_addr, int end_addr,
                              double timeout_per_device, long long total_devices)
{
    const logging::Logger& log = logging::modbus_scanner_logger();
    ModbusClient& link = *st.client;
    try {
        // i is a long long so start_addr + i cannot overflow even when end_addr is INT_MAX. When
        // start_addr > end_addr the body never runs and the status becomes COMPLETED.
        for (long long i = 0; start_addr + i <= end_addr; ++i) {
            const int addr = static_cast<int>(start_addr + i);
            // The ticket check keeps a left-behind thread stopped after close() has cleared
            // stop_event.
            if (st.stop_event.load() || run.ticket.cancelled()) {
                st.scan_status.store(ScanStatus::STOPPED);
                break;
            }
            st.current_address.store(addr);
            // For example, for addresses 1..10 the first probe sets 0.1 and the last sets 1.0.
            st.progress.store(static_cast<double>(i + 1) / static_cast<double>(total_devices));

            ReadResult result;
            {
                // The short settings apply only around each probe read, and they are restored
                // before the pause.
                ProbeSettings probe_settings(link, timeout_per_device);
                result = link.read_register_by_obj(st.probe_register.get(), addr);
                probe_settings.restore();
            }

            // Only addresses that answer are reported; failed probes produce no callback.
            if (run.callback && result.status == ModbusStatus::SUCCESS) {
                std::string name = link.registers_to_string(result.values.value_or(std::vector<int>{}));
                run.invoke(st.scan_status.load(), st.client, std::optional<int>(addr),
                           std::optional<std::string>(std::move(name)),
                           _status_to_message(result.status));
            }
            // The pause follows every probed address, including the last one.
            std::this_thread::sleep_for(st.pause);
        }
    } catch (...) {
        log.error(TEXT_SCAN_ERROR + error_text(std::current_exception()));
        st.scan_status.store(ScanStatus::ERROR);
    }

    // Only RUNNING becomes COMPLETED. A STOPPED set by stop_async_scan, or an ERROR, stays as it
    // is.
    ScanStatus expected = ScanStatus::RUNNING;
    st.scan_status.compare_exchange_strong(expected, ScanStatus::COMPLETED);

    if (run.callback) {
        // Nothing may escape the thread function; an error of the end call is only logged.
        try {
            // The end call passes an empty client, no address and no name; only the status and the
            // done text tell the callback the sweep is over.
            run.invoke(st.scan_status.load(), std::shared_ptr<ModbusClient>(), std::optional<int>(),
                       std::optional<std::string>(), std::string(TEXT_SCAN_DONE));
        } catch (...) {
            log.error(TEXT_SCAN_ERROR + error_text(std::current_exception()));
        }
    }
}

ModbusScanner::ModbusScanner(std::shared_ptr<ModbusClient> modbus_client, std::chrono::milliseconds pause)
    : logger(logging::modbus_scanner_logger()),
      state_(std::make_shared<State>(std::move(modbus_client), pause))
{
    // A null client is refused here, so the scan code dereferences st.client without checking it.
    if (!state_->client)
        throw std::invalid_argument(TEXT_NO_LINK);
}

ModbusScanner::~ModbusScanner()
{
    // The destructor must not throw, so any failure in close() is dropped.
    try {
        close();
    } catch (...) {
    }
}

void ModbusScanner::start_async_scan(int start_addr, int end_addr, double timeout_per_device,
                                     Callback callback)
{
    // A new scan is refused while either the current or a leftover thread still runs; the callback
    // is dropped with only a warning.
    if (scan_thread_alive()) {
        logger.warning(TEXT_ALREADY_SCANNING);
        return;
    }
    // At this point any leftover thread has finished, so its run can be released.
    leftover_thread_.reset();

    state_->stop_event.store(false);
    state_->scan_status.store(ScanStatus::RUNNING);
    state_->progress.store(0.0);
    // Computed in long long. For example, 1..247 gives 247.
    const long long total_devices = static_cast<long long>(end_addr) - start_addr + 1;

    auto run = std::make_shared<ScanRun>(std::move(callback));
    // Published before the thread starts: its callback may call close(), which reads scan_thread_
    // on the scan thread, before this function has returned.
    scan_thread_ = run;
    try {
        // The thread holds state_ and run by shared_ptr, so both outlive the scanner. Because the
        // thread is detached, its end is seen only through ticket.finish().
        std::thread([st = state_, run, start_addr, end_addr, timeout_per_device, total_devices] {
            // Records the thread id so that close() can tell when it is called from the callback
            // on this very thread.
            run->ticket.set_runner(std::this_thread::get_id());
            scan_task(*st, *run, start_addr, end_addr, timeout_per_device, total_devices);
            run->ticket.finish();
        }).detach();
    } catch (...) {
        // If the thread cannot be created, the published run is withdrawn, the status becomes
        // ERROR, and the exception goes on to the caller.
        scan_thread_.reset();
        state_->scan_status.store(ScanStatus::ERROR);
        throw;
    }
}

void ModbusScanner::stop_async_scan()
{
    // The status reads STOPPED at once, although the thread may still be finishing the probe in
    // progress.
    if (state_->scan_status.load() == ScanStatus::RUNNING) {
        state_->stop_event.store(true);
        state_->scan_status.store(ScanStatus::STOPPED);
    }
}

bool ModbusScanner::is_scanning() const
{
    return state_->scan_status.load() == ScanStatus::RUNNING;
}

bool ModbusScanner::scan_thread_alive() const
{
    return (scan_thread_ && !scan_thread_->ticket.finished()) ||
           (leftover_thread_ && !leftover_thread_->ticket.finished());
}

ScanStatus ModbusScanner::scan_status() const
{
    return state_->scan_status.load();
}

double ModbusScanner::progress() const
{
    return state_->progress.load();
}

int ModbusScanner::current_address() const
{
    return state_->current_address.load();
}

void ModbusScanner::close()
{
    stop_async_scan();
    if (scan_thread_ && !scan_thread_->ticket.finished()) {
        ThreadTicket& ticket = scan_thread_->ticket;
        bool ended = false;
        try {
            // Waiting here would mean the scan thread waiting for itself. The thrown error is
            // caught just below, ended stays false, and the thread is cancelled and kept as
            // leftover.
            if (ticket.runs_on_this_thread())
                throw std::system_error(
                    std::make_error_code(std::errc::resource_deadlock_would_occur));
            ended = ticket.wait_finished(CLOSE_WAIT);
        } catch (...) {
            logger.warning(TEXT_JOIN_ERROR + error_text(std::current_exception()));
        }
        if (!ended) {
            // The thread is not waited for any longer. It must neither resume its sweep once the
            // stop event is cleared below nor call back into an owner that may be going away.
            ticket.cancel();
            // Keeping the run lets scan_thread_alive() refuse a new scan until the abandoned
            // thread has really finished.
            leftover_thread_ = scan_thread_;
        }
    }
    scan_thread_.reset();
    // Clearing the stop flag lets the next scan start; a thread left behind still stops because
    // its ticket is cancelled.
    state_->stop_event.store(false);
}

std::map<int, std::string> ModbusScanner::scan_range(int start_addr, int end_addr,
                                                     double timeout_per_device)
{
    // Runs on the caller's thread and blocks until the sweep ends.
    State& st = *state_;
    ModbusClient& link = *st.client;
    st.scan_status.store(ScanStatus::RUNNING);
    std::map<int, std::string> found;
    const long long total_devices = static_cast<long long>(end_addr) - start_addr + 1;

    // Without a connection the result is ERROR straight away and an empty map.
    if (!link.is_connected()) {
        logger.warning(TEXT_NOT_CONNECTED);
        st.scan_status.store(ScanStatus::ERROR);
        return found;
    }

    try {
        // Here one ProbeSettings covers the whole sweep, so the short timeout stays in force from
        // the first probe to the last.
        ProbeSettings probe_settings(link, timeout_per_device);
        for (long long i = 0; start_addr + i <= end_addr; ++i) {
            const int addr = static_cast<int>(start_addr + i);
            // Only stop_event can end this loop early; there is no ticket here.
            if (st.stop_event.load()) {
                st.scan_status.store(ScanStatus::STOPPED);
                break;
            }
            st.current_address.store(addr);
            st.progress.store(static_cast<double>(i + 1) / static_cast<double>(total_devices));
            ReadResult result = link.read_register_by_obj(st.probe_register.get(), addr);
            if (result.status == ModbusStatus::SUCCESS)
                found[addr] = link.registers_to_string(result.values.value_or(std::vector<int>{}));
        }
        // This restores on the normal path; on an exception the destructor restores during
        // unwinding.
        probe_settings.restore();
    } catch (...) {
        logger.error(TEXT_SCAN_ERROR + error_text(std::current_exception()));
        st.scan_status.store(ScanStatus::ERROR);
    }

    ScanStatus expected = ScanStatus::RUNNING;
    st.scan_status.compare_exchange_strong(expected, ScanStatus::COMPLETED);
    return found;
}

std::string ModbusScanner::_status_to_message(ModbusStatus status)
{
    switch (status) {
    case ModbusStatus::SUCCESS:
        return "Успех";
    case ModbusStatus::DEVICE_ERROR:
        return "Ошибка устройства";
    case ModbusStatus::CONNECTION_ERROR:
        return "Ошибка связи";
    case ModbusStatus::TIMEOUT:
        return "Таймаут";
    case ModbusStatus::INVALID_PARAMS:
        return "Некорректные параметры";
    }
    // Reached only for a value outside the enumerators.
    return "Неизвестная ошибка";
}

std::string ModbusScanner::_status_to_message(int status)
{
    // An integer with no enumerator, such as 7, gives "Неизвестная ошибка".
    return _status_to_message(static_cast<ModbusStatus>(status));
}

std::shared_ptr<ModbusClient> ModbusScanner::client() const
{
    // The same client the scanner was built with, never null.
    return state_->client;
}
