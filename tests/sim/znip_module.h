// Simulated analog-input module (16 channels) for the simulated bus.
//
// Holding registers: name "DUDADA" at 10..15, firmware at 16..19, the communication block at
// 20..25 (address, baud code, protocol code, unused, parity code, stop-bits code), the request
// counter at 30, the channel ranges at 31..46, the input mode at 48, the measurement rate at 49 and
// the calibration registers at 57..59 (command, channel 1..16, value). Input registers: the
// magnitude of channel i at i (0..15), the sign word at 16 (bit i set: channel i negative).
//
// Measurements follow the channel's physical value (volts, or milliamperes on the current range)
// scaled by the channel's range at every read of the input registers: a channel that is off (or
// beyond channel 8 in differential mode) reads 0. Values beyond the range saturate at 65535.
//
// Writes are checked like the module does: a code outside its table (range, mode, rate, the
// communication words, an unknown calibration command) or a write to a read-only register gets
// exception 3 (illegal data value) or 2 (illegal data address), and nothing of that request is
// stored. A coded setting takes back the code it holds, also one planted outside its table: a
// newer firmware's own code. A calibration command of 161, 162 or 178 stays in register 57 until
// stop (212) or stop-and-save (195) is written, after which it reads 0. The counter counts every
// request that reaches the module.
//
// Test knobs beyond the Slave's own (reply delay, silence, exception rules): raw readings and raw
// range codes that bypass the module's scaling and checks.
#pragma once

#include "sim/sim_bus.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace sim {

class ZnipModule : public Slave {
public:
    static constexpr int CHANNELS = 16;

    // Holding-register layout.
    static constexpr int REG_NAME = 10;
    static constexpr int REG_FIRMWARE = 16;
    static constexpr int REG_COMM = 20;
    static constexpr int REG_COUNTER = 30;
    static constexpr int REG_RANGES = 31;
    static constexpr int REG_MODE = 48;
    static constexpr int REG_RATE = 49;
    static constexpr int REG_CAL_COMMAND = 57;
    static constexpr int REG_CAL_CHANNEL = 58;
    static constexpr int REG_CAL_VALUE = 59;
    // Input-register layout.
    static constexpr int REG_SIGNS = 16;

    // A module named "DUDADA", firmware "2.13", at bus address `address` (written into its
    // communication block; the bus address itself is the one given to SimBus::add_slave),
    // 115200 bit/s, Modbus RTU, no parity, one stop bit, single-ended mode, 50 Hz, every channel in
    // the -10..10 V range, with a different plausible voltage on each channel.
    explicit ZnipModule(int address = 1);

    // The physical value of a channel in its range's unit (V or mA); the input registers follow
    // it from the next read on.
    void set_channel_value(int channel, double value);
    // A raw magnitude and sign for a channel, shown as they are (no scaling), until the next
    // set_channel_value of that channel.
    void set_raw_reading(int channel, uint16_t magnitude, bool negative);
    // Puts a range code into register 31 + channel without the module's check (e.g. 7).
    void set_raw_range(int channel, uint16_t code);

    // Stop-and-save commands received so far.
    int saved_calibrations() const;

protected:
    void before_read(int function, int address, int count) override;
    std::optional<uint8_t> on_write(int address, const std::vector<uint16_t>& values) override;

private:
    void refresh_inputs();
    void count_request();

    mutable std::mutex model_mutex_; // guards the fields below; never held while calling Slave
    std::array<double, CHANNELS> physical_{};
    std::array<bool, CHANNELS> raw_{};
    std::array<uint16_t, CHANNELS> raw_magnitude_{};
    std::array<bool, CHANNELS> raw_negative_{};
    int saved_calibrations_ = 0;
};

} // namespace sim
