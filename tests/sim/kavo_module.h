// Simulated analog-output module (four outputs, device name "VADIVAZ") for the simulated bus.
//
// Holding registers: name "VADIVAZ" at 10..15, firmware "3.02" at 16..17, the communication block
// at 20..25 (address, baud code, protocol code, parity code, stop-bits code, unused), the watchdog
// setting at 27 (bit 8 on, bits 0..7 timeout in 0.1 s), the watchdog state at 28 (0: not tripped),
// the request counter at 30, the output configuration at 31..46 (ranges, slew rates, safe values,
// power-on values, four of each), the calibration registers at 47..49 (command or state, output,
// value), the output values at 52..55 and the error bits at 56 (bit n-1 for output n).
//
// Reactions: writing 241 to register 28 clears a tripped watchdog; output writes show in 52..55;
// an offset (161) or gain (178) command with output 1..4 reads back in 47 and 48 while the
// calibration runs; stop-and-save (195) and stop (212) end it, after which 47 and 48 read 0. The
// counter counts every request that reaches the module (reads and writes).
//
// Writes are checked like the module does: a code outside its table (range, slew rate, the
// communication words, watchdog bits 9..15, an unknown calibration command or an output outside
// 1..4 with a start command, anything but 241 to the watchdog state) gets exception 3 (illegal
// data value), a write to the name, firmware or counter exception 2; nothing of a refused request
// is stored. A coded setting takes back the code it holds, also one planted outside its table: a
// newer firmware's own code.
//
// Test knobs beyond the Slave's own (reply delay, silence, exception rules): planting raw codes
// that the module itself would never hold (set_holding, or the helpers below), tripping the
// watchdog, setting error bits.
#pragma once

#include "sim/sim_bus.h"

#include <atomic>
#include <cstdint>

namespace sim {

class KavoModule : public Slave {
public:
    static constexpr int OUTPUTS = 4;

    // Holding-register layout.
    static constexpr int REG_NAME = 10;
    static constexpr int REG_FIRMWARE = 16;
    static constexpr int REG_COMM = 20;           // 20..25
    static constexpr int REG_WATCHDOG = 27;
    static constexpr int REG_WATCHDOG_STATE = 28;
    static constexpr int REG_COUNTER = 30;
    static constexpr int REG_RANGES = 31;         // 31..34
    static constexpr int REG_SLEW_RATES = 35;     // 35..38
    static constexpr int REG_SAFE_VALUES = 39;    // 39..42
    static constexpr int REG_POWER_ON_VALUES = 43; // 43..46
    static constexpr int REG_CAL_COMMAND = 47;
    static constexpr int REG_CAL_CHANNEL = 48;
    static constexpr int REG_CAL_VALUE = 49;
    static constexpr int REG_OUTPUTS = 52;        // 52..55
    static constexpr int REG_ERRORS = 56;

    static constexpr uint16_t WATCHDOG_RESET = 0xF1;

    // A module named "VADIVAZ", firmware "3.02", with `address` in its communication block (the
    // bus address itself is the one given to SimBus::add_slave), 115200 bit/s, Modbus RTU, no
    // parity, one stop bit; watchdog on with 5.0 s, not tripped; outputs 1..4 in the ranges
    // 0..10 V, -10..10 V, 0..20 mA and 4..20 mA with slew-rate codes 14, 3, 0 and 15, plausible
    // safe, power-on and output values; no error bits; calibration idle.
    explicit KavoModule(int address = 1);

    // Knobs for codes the module would refuse on a write (e.g. line-speed code 9, range 7).
    void set_line_speed_code(uint16_t code);
    void set_range_code(int output, uint16_t code);      // output 1..4
    void set_slew_rate_code(int output, uint16_t code);  // output 1..4
    void trip_watchdog(uint16_t state = 1);
    void set_error_bits(uint16_t bits);

    bool watchdog_tripped() const;
    uint16_t output_value(int output) const;             // output 1..4
    // Stop-and-save commands received so far.
    int saved_calibrations() const;

protected:
    void before_read(int function, int address, int count) override;
    std::optional<uint8_t> on_write(int address, const std::vector<uint16_t>& values) override;

private:
    void count_request();
    std::atomic<int> saved_calibrations_{0};
};

} // namespace sim
