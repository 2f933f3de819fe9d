/*
 * Simulates a 16-channel analog-input slave on top of Slave. Holding-register writes go through
 * on_write: it counts the request, checks every value against the module's tables before anything
 * is stored, and then handles the calibration stop commands. Reads go through before_read: it
 * counts the request and, for an input-register read that touches registers 0..16, rebuilds the
 * magnitudes and the sign word from the channel model. The channel model (physical values, raw
 * overrides) and the save counter sit behind model_mutex_. That lock is taken only around those
 * fields, while register access goes through Slave's own accessors outside it.
 */
#include "sim/znip_module.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {

constexpr int kRangeCount = 7;      // codes 0..6
// The only five values register 57 accepts; on_write also resets the register after either of the
// two stop commands.
constexpr int kCalOffset = 0xA1;
constexpr int kCalAutoOffset = 0xA2;
constexpr int kCalGain = 0xB2;
constexpr int kCalStopAndSave = 0xC3;
constexpr int kCalStop = 0xD4;

// Raw counts per unit of each range code (0: off).
double scale_of(int range)
{
    switch (range) {
    case 1: return 1000.0;   // -10..10 V
    case 2: return 10000.0;  // -5..5 V
    case 3: return 10000.0;  // -1..1 V
    case 4: return 100000.0; // -300..300 mV, in volts
    case 5: return 100000.0; // -150..150 mV, in volts
    case 6: return 1000.0;   // -20..20 mA
    // Code 0, and any code outside 1..6 (such as one planted by set_raw_range), gives a scale of
    // 0, so refresh_inputs yields a magnitude of 0 with no sign bit.
    default: return 0.0;
    }
}

void check_channel(int channel)
{
    // Only the test knobs call this; register writes from the bus are checked by refusal instead.
    if (channel < 0 || channel >= ZnipModule::CHANNELS)
        throw std::out_of_range("channel outside 0..15");
}

// Exception code for a value written to holding register `reg`, or 0 when the module takes it.
int refusal(int reg, int value)
{
    auto within = [value](int lo, int hi) { return value >= lo && value <= hi; };
    // Registers 10..19 (name and firmware) and 30 (counter) refuse every value with 2, before any
    // value check.
    if ((reg >= ZnipModule::REG_NAME && reg < ZnipModule::REG_COMM) || reg == ZnipModule::REG_COUNTER)
        return 2; // name, firmware and counter are read-only
    switch (reg) {
    case ZnipModule::REG_COMM: return within(1, 247) ? 0 : 3;
    case ZnipModule::REG_COMM + 1: return within(0, 8) ? 0 : 3;
    case ZnipModule::REG_COMM + 2: return within(0, 1) ? 0 : 3;
    // REG_COMM + 3 has no case, so any value is taken, as for every register outside the blocks
    // listed here.
    case ZnipModule::REG_COMM + 4: return within(0, 2) ? 0 : 3;
    case ZnipModule::REG_COMM + 5: return within(0, 1) ? 0 : 3;
    case ZnipModule::REG_MODE: return within(0, 1) ? 0 : 3;
    case ZnipModule::REG_RATE: return within(0, 2) ? 0 : 3;
    case ZnipModule::REG_CAL_COMMAND:
        return (value == kCalOffset || value == kCalAutoOffset || value == kCalGain ||
                value == kCalStopAndSave || value == kCalStop)
                   ? 0
                   : 3;
    default: break;
    }
    // Example: writing 7 to register 31 makes within(0, 6) false, so the write gets 3.
    if (reg >= ZnipModule::REG_RANGES && reg < ZnipModule::REG_RANGES + ZnipModule::CHANNELS)
        return within(0, kRangeCount - 1) ? 0 : 3;
    return 0;
}

// The coded settings: line speed, protocol, parity, stop bits, ranges, mode and rate.
bool is_coded(int reg)
{
    // True for 21, 22, 24, 25, 31..46, 48 and 49. The address at 20 and the calibration registers
    // are not coded, so writing back an unknown command is still refused.
    return (reg > ZnipModule::REG_COMM && reg <= ZnipModule::REG_COMM + 5 &&
            reg != ZnipModule::REG_COMM + 3) ||
           (reg >= ZnipModule::REG_RANGES && reg < ZnipModule::REG_RANGES + ZnipModule::CHANNELS) ||
           reg == ZnipModule::REG_MODE || reg == ZnipModule::REG_RATE;
}

} // namespace

ZnipModule::ZnipModule(int address)
{
    set_holding_text(REG_NAME, "DUDADA", 6);
    set_holding_text(REG_FIRMWARE, "2.13", 4);
    // Six words from REG_COMM: the bus address first, then the coded line settings.
    set_holding(REG_COMM, std::vector<uint16_t>{static_cast<uint16_t>(address), 7, 0, 0, 0, 0});
    set_holding(REG_COUNTER, 0);
    set_holding(REG_RANGES, std::vector<uint16_t>(CHANNELS, 1));
    set_holding(REG_MODE, 1);
    set_holding(REG_RATE, 0);
    set_holding(REG_CAL_COMMAND, std::vector<uint16_t>{0, 0, 0});
    // Example: channel 0 gets 0.25, channel 1 gets -0.75 (i % 3 == 1), channel 2 gets 1.25 and
    // channel 15 gets 7.75, all inside the default -10..10 V range.
    for (int i = 0; i < CHANNELS; ++i)
        physical_[static_cast<size_t>(i)] = (i % 3 == 1 ? -1.0 : 1.0) * (0.25 + 0.5 * i);
    // Fills the input registers at once, so a read needs no prior write.
    refresh_inputs();
}

void ZnipModule::set_channel_value(int channel, double value)
{
    check_channel(channel);
    std::lock_guard lock(model_mutex_);
    physical_[static_cast<size_t>(channel)] = value;
    // Dropping the raw flag puts the channel back on scaled readings.
    raw_[static_cast<size_t>(channel)] = false;
}

void ZnipModule::set_raw_reading(int channel, uint16_t magnitude, bool negative)
{
    check_channel(channel);
    std::lock_guard lock(model_mutex_);
    raw_[static_cast<size_t>(channel)] = true;
    raw_magnitude_[static_cast<size_t>(channel)] = magnitude;
    raw_negative_[static_cast<size_t>(channel)] = negative;
}

void ZnipModule::set_raw_range(int channel, uint16_t code)
{
    check_channel(channel);
    set_holding(REG_RANGES + channel, code);
}

int ZnipModule::saved_calibrations() const
{
    std::lock_guard lock(model_mutex_);
    return saved_calibrations_;
}

void ZnipModule::count_request()
{
    // The cast keeps the counter in 16 bits, so it wraps from 65535 to 0.
    set_holding(REG_COUNTER, static_cast<uint16_t>(holding(REG_COUNTER) + 1));
}

void ZnipModule::refresh_inputs()
{
    // Ranges and mode are read through Slave before the lock is taken, which keeps model_mutex_
    // free during Slave calls.
    const std::vector<uint16_t> ranges = holding(REG_RANGES, CHANNELS);
    const bool differential = holding(REG_MODE) == 0;
    std::vector<uint16_t> magnitudes(CHANNELS, 0);
    uint16_t signs = 0;
    {
        std::lock_guard lock(model_mutex_);
        for (size_t i = 0; i < CHANNELS; ++i) {
            uint16_t magnitude = 0;
            bool negative = false;
            if (raw_[i]) {
                magnitude = raw_magnitude_[i];
                negative = raw_negative_[i];
            } else if (!(differential && i >= 8)) {
                const double scale = scale_of(ranges[i]);
                const double counts = std::round(std::fabs(physical_[i]) * scale);
                // Example: 0.25 V on range 1 gives round(0.25 * 1000) = 250. 1 V on range 4 gives
                // 100000, clamped to 65535.
                magnitude = static_cast<uint16_t>(std::min(counts, 65535.0));
                // A small negative value that rounds to 0 (for example -0.0004 V on range 1) sets
                // no sign bit.
                negative = physical_[i] < 0 && magnitude != 0;
            }
            magnitudes[i] = magnitude;
            if (negative)
                signs = static_cast<uint16_t>(signs | (1u << i));
        }
    }
    set_input(0, magnitudes);
    set_input(REG_SIGNS, signs);
}

void ZnipModule::before_read(int function, int address, int count)
{
    count_request();
    // Function 4 reads input registers. Example: address 0 with count 17 refreshes; address 17
    // does not, since only 0..16 are model-backed.
    if (function == 4 && address <= REG_SIGNS && address + count > 0)
        refresh_inputs();
}

std::optional<uint8_t> ZnipModule::on_write(int address, const std::vector<uint16_t>& values)
{
    // Counted before validation, so refused writes also count.
    count_request();
    // Every value is checked before Slave stores any of them, so one refused value leaves the
    // whole request unstored.
    for (size_t i = 0; i < values.size(); ++i) {
        const int reg = address + static_cast<int>(i);
        // A coded setting takes back the code it holds, also one planted outside its table (a
        // newer firmware's code).
        if (is_coded(reg) && values[i] == holding(reg))
            continue;
        if (int code = refusal(reg, values[i]))
            return static_cast<uint8_t>(code);
    }

    const int last = address + static_cast<int>(values.size()) - 1;
    std::optional<int> command;
    // The command is taken from the request itself, only when its span covers register 57.
    if (address <= REG_CAL_COMMAND && last >= REG_CAL_COMMAND)
        command = values[static_cast<size_t>(REG_CAL_COMMAND - address)];

    // Stores the whole block first, so the reset that follows overrides the stop code just stored.
    Slave::on_write(address, values);

    if (command && (*command == kCalStop || *command == kCalStopAndSave)) {
        set_holding(REG_CAL_COMMAND, 0); // idle again: no calibration in progress
        if (*command == kCalStopAndSave) {
            std::lock_guard lock(model_mutex_);
            ++saved_calibrations_;
        }
    }
    return std::nullopt;
}

} // namespace sim
