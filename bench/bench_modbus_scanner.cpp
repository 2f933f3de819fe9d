// Sweep of bus addresses 1..247 on an empty simulated line with the main window's probe timeout
// (0.05 s), timed against the cost a silent address should have: two unanswered sends, each
// waiting one probe timeout after its 8-byte frame has gone, plus the 0.1 s pause: 0.2 s plus two
// frame times per address (the frame time at the bench's 115200 bit/s is 0.69 ms). The guard
// after the unanswered sends ends within the pause, so it costs nothing here.
//
//     bench_modbus_scanner [first last]      (default 1 247)

#include "core/modbus_client.h"
#include "core/modbus_scanner.h"
#include "core/rtu_client.h"
#include "sim/sim_bus.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

int main(int argc, char** argv)
{
    const int first = argc > 2 ? std::atoi(argv[1]) : 1;
    const int last = argc > 2 ? std::atoi(argv[2]) : 247;
    const double probe_timeout = 0.05;
    const int baud = 115200;
    // One probe send: function 3, 6 registers at 8N1.
    const double send = RtuClient::response_wait(probe_timeout, 3, 6, baud, 'N', 1);
    const double budget = 2 * send + 0.1;

    sim::SimBus bus;
    auto link = std::make_shared<ModbusClient>();
    if (!link->connect(bus.device_path(), baud, "N", 1)) {
        std::fprintf(stderr, "cannot open %s\n", bus.device_path().c_str());
        return 1;
    }
    ModbusScanner scanner(link);

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    ScanStatus end_status = ScanStatus::IDLE;
    int found = 0;

    const auto t0 = std::chrono::steady_clock::now();
    scanner.start_async_scan(first, last, probe_timeout,
                             [&](ScanStatus status, std::shared_ptr<ModbusClient> client,
                                 std::optional<int>, std::optional<std::string>, const std::string&) {
                                 std::lock_guard lock(m);
                                 if (client) {
                                     ++found;
                                     return;
                                 }
                                 end_status = status;
                                 done = true;
                                 cv.notify_all();
                             });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const int addresses = last - first + 1;
    const double per_address = addresses > 0 ? total / addresses : 0.0;
    std::printf("sweep %d..%d, probe timeout %.3f s, %zu requests sent, %d found, end state %s\n", first,
                last, probe_timeout, bus.request_count(), found, scan_status_name(end_status));
    std::printf("total %.2f s, per address %.4f s, budget %.4f s (0.2 s + 2 x %.2f ms frame time), "
                "over budget %+.2f %%\n",
                total, per_address, budget, (send - probe_timeout) * 1e3,
                (per_address / budget - 1.0) * 100.0);
    return 0;
}
