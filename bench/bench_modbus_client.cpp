// Cost of the link against the simulated line.
//
// 1. Round trip of ModbusClient::read_register_by_obj against a bare libmodbus read of the same
//    registers on the same pty, request by request in turn; prints the times and their ratio.
//    The link ends every answer with the end-of-answer wait (the line quiet for one poll
//    interval); the bare side spends the same wait after each of its answers, so the ratio
//    holds only what the link adds around the line time.
// 2. An unanswered request with response timeout T and 3 retries against the ideal 4 (T + F),
//    F the time the 8-byte request frame takes on the line (each send waits T after its frame
//    has gone). The same request is repeated, so the guard after unanswered sends (which holds
//    back only a different request) does not enter; part 3 times that: an unanswered request
//    followed by a different one, whose first send goes 2 T after the last send's wait ended.
//
//     bench_modbus_client [request pairs per block, default 200]

#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "sim/sim_bus.h"

#include <modbus.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int BAUD = 115200;
constexpr int STOP_BITS = 1;
constexpr int BLOCKS = 15;
constexpr double BARE_TIMEOUT_S = 1.0;

// Four character times of 1 start, 8 data and the stop bits, at least 1 ms.
long poll_interval_us(int baud, int stop_bits)
{
    const double char_us = (1.0 + 8.0 + stop_bits) * 1e6 / baud;
    return std::max(1000L, std::lround(std::ceil(4.0 * char_us)));
}

// End of an answer on the bare side: poll the port until no byte has come for one poll
// interval (at most the response timeout), discarding what arrives.
void wait_for_quiet_line(int fd, long interval_us, double limit_seconds)
{
    const auto deadline = Clock::now() + std::chrono::microseconds(std::lround(limit_seconds * 1e6));
    const timespec ts{interval_us / 1000000, (interval_us % 1000000) * 1000};
    uint8_t sink[256];
    while (Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        const int rc = ppoll(&pfd, 1, &ts, nullptr);
        if (rc == 0)
            return;
        if (rc == -1) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (::read(fd, sink, sizeof sink) <= 0)
            return;
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double us_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int per_block = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    sim::SimBus bus;
    auto module = bus.add_slave(1);
    module->set_holding_text(10, "ZUVIDAR", 6);
    const ModbusRegister name(10, "device_name", "Имя устройства", RegisterType::HOLDING, 6);

    // Both masters on the same pty at once: the bare context is opened first (the link takes the
    // port exclusively), then single requests alternate, so that load from other processes and
    // the simulator's scheduling hit both sides alike.
    modbus_t* ctx = modbus_new_rtu(bus.device_path().c_str(), BAUD, 'N', 8, STOP_BITS);
    if (!ctx || modbus_connect(ctx) == -1) {
        std::fprintf(stderr, "bare libmodbus cannot open %s\n", bus.device_path().c_str());
        return 1;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    const int bare_fd = modbus_get_socket(ctx);
    const long interval_us = poll_interval_us(BAUD, STOP_BITS);
    ModbusClient link;
    if (!link.connect(bus.device_path(), BAUD, "N", STOP_BITS, BARE_TIMEOUT_S)) {
        std::fprintf(stderr, "the link cannot open %s\n", bus.device_path().c_str());
        return 1;
    }

    std::vector<uint16_t> regs(static_cast<size_t>(name.count));
    std::vector<double> ours, bare, ratios;
    for (int block = -1; block < BLOCKS; ++block) { // block -1 warms up
        double o = 0;
        double b = 0;
        for (int i = 0; i < per_block; ++i) {
            auto start = Clock::now();
            if (modbus_read_registers(ctx, name.address, name.count, regs.data()) != name.count) {
                std::fprintf(stderr, "bare read failed\n");
                return 1;
            }
            wait_for_quiet_line(bare_fd, interval_us, BARE_TIMEOUT_S);
            b += us_since(start);
            start = Clock::now();
            if (link.read_register_by_obj(&name, 1).status != ModbusStatus::SUCCESS) {
                std::fprintf(stderr, "link read failed\n");
                return 1;
            }
            o += us_since(start);
        }
        if (block < 0)
            continue;
        ours.push_back(o / per_block);
        bare.push_back(b / per_block);
        ratios.push_back(o / b);
    }
    link.disconnect();
    modbus_close(ctx);
    modbus_free(ctx);

    const double o = median(ours);
    const double b = median(bare);
    const double ratio = median(ratios);
    std::printf("round trip, 6 holding registers, %d blocks of %d alternating requests (medians):\n",
                BLOCKS, per_block);
    std::printf("  end-of-answer wait on both sides: line quiet for %ld us (%d baud, 8N%d)\n",
                interval_us, BAUD, STOP_BITS);
    std::printf("  read_register_by_obj  %8.1f us\n", o);
    std::printf("  bare libmodbus        %8.1f us\n", b);
    std::printf("  ratio                 %8.3f  (target <= 1.10)\n", ratio);

    std::printf("unanswered request, 3 retries (4 sends):\n");
    bool timing_ok = true;
    for (double t : {0.05, 0.1, 0.25}) {
        ModbusClient link;
        if (!link.connect(bus.device_path(), BAUD, "N", 1, t))
            return 1;
        const double send = RtuClient::response_wait(t, 3, 6, BAUD, 'N', 1);
        std::vector<double> took;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            if (link.read_register(10, 6, 9).status != ModbusStatus::DEVICE_ERROR)
                return 1;
            took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double m = median(took);
        const double deviation = (m / (4 * send) - 1) * 100;
        timing_ok = timing_ok && std::abs(deviation) <= 5;
        std::printf("  T = %.3f s: %.4f s, 4 (T + F) = %.4f s, %+.2f %%  (target within 5 %%)\n", t,
                    m, 4 * send, deviation);
    }

    std::printf("guard: unanswered request (no retry), then a different one to a live module:\n");
    for (double t : {0.05, 0.1, 0.25}) {
        ModbusClient link;
        if (!link.connect(bus.device_path(), BAUD, "N", 1, t))
            return 1;
        link.client()->set_retries(0);
        const double send = RtuClient::response_wait(t, 3, 6, BAUD, 'N', 1);
        std::vector<double> took;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            if (link.read_register(10, 6, 9).status != ModbusStatus::DEVICE_ERROR
                || link.read_register(10, 6, 1).status != ModbusStatus::SUCCESS)
                return 1;
            took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double m = median(took);
        const double ideal = send + 2 * t;
        const double deviation = (m / ideal - 1) * 100;
        timing_ok = timing_ok && std::abs(deviation) <= 5;
        std::printf("  T = %.3f s: %.4f s, (T + F) + 2 T + answer = %.4f s + answer, %+.2f %%  "
                    "(target within 5 %%)\n",
                    t, m, ideal, deviation);
    }
    return ratio <= 1.10 && timing_ok ? 0 : 2;
}
