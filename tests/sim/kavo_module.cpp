/*
 * Simulates the analog-output module as a Slave whose holding registers follow the layout in the
 * header. Every request that reaches it bumps the counter at 30: reads through before_read, and
 * writes through on_write. on_write checks each written value with refusal() before storing
 * anything, so a refused request leaves every register as it was. It then stores the values
 * through Slave::on_write and applies the side effects of the calibration command and the watchdog
 * reset. The knob methods call set_holding directly, so they bypass these checks and can plant
 * codes the module would refuse.
 */
#include "sim/kavo_module.h"

#include <stdexcept>

namespace sim {

namespace {

// The only words register 47 takes; refusal() answers any other value with exception 3.
constexpr int kCalOffset = 0xA1;
constexpr int kCalGain = 0xB2;
constexpr int kCalStopAndSave = 0xC3;
constexpr int kCalStop = 0xD4;

// Maps output 1..4 to its register in a four-register block, for example output 3 of REG_RANGES
// (31) gives 33; any other output throws before a register is touched.
int register_of(int first, int output)
{
    if (output < 1 || output > KavoModule::OUTPUTS)
        throw std::out_of_range("output outside 1..4");
    return first + output - 1;
}

// Exception code for `value` written to holding register `reg`, or 0 when the module takes it.
int refusal(int reg, int value)
{
    // The range check is inclusive at both ends, so within(0, 6) accepts 0 and 6 and refuses 7.
    auto within = [value](int lo, int hi) { return value >= lo && value <= hi; };
    // REG_FIRMWARE + 2 is exclusive, so the read-only span is 10..17; with the counter at 30, a
    // write there gets exception 2 whatever its value.
    if ((reg >= KavoModule::REG_NAME && reg < KavoModule::REG_FIRMWARE + 2) ||
        reg == KavoModule::REG_COUNTER)
        return 2;
    switch (reg) {
    // The station address in the communication block must be 1..247, the same range
    // SimBus::add_slave takes.
    case KavoModule::REG_COMM: return within(1, 247) ? 0 : 3;
    case KavoModule::REG_COMM + 1: return within(0, 8) ? 0 : 3;
    case KavoModule::REG_COMM + 2: return within(0, 1) ? 0 : 3;
    case KavoModule::REG_COMM + 3: return within(0, 2) ? 0 : 3;
    case KavoModule::REG_COMM + 4: return within(0, 1) ? 0 : 3;
    // 511 allows bit 8 plus the timeout byte in bits 0..7, so any value with a bit from 9..15 set
    // is refused.
    case KavoModule::REG_WATCHDOG: return within(0, 511) ? 0 : 3;
    case KavoModule::REG_WATCHDOG_STATE: return value == KavoModule::WATCHDOG_RESET ? 0 : 3;
    case KavoModule::REG_CAL_COMMAND:
        return (value == kCalOffset || value == kCalGain || value == kCalStopAndSave ||
                value == kCalStop)
                   ? 0
                   : 3;
    default: break;
    }
    // Ranges occupy 31..34 and slew rates 35..38; safe, power-on and output values, the
    // calibration output and value, and the error word fall through to 0 and take any value.
    if (reg >= KavoModule::REG_RANGES && reg < KavoModule::REG_SLEW_RATES)
        return within(0, 6) ? 0 : 3;
    if (reg >= KavoModule::REG_SLEW_RATES && reg < KavoModule::REG_SAFE_VALUES)
        return within(0, 15) ? 0 : 3;
    return 0;
}

// The coded settings: line speed, protocol, parity, stop bits, ranges and slew rates.
bool is_coded(int reg)
{
    // Covers 21..24 and 31..38. The address at 20 is left out, so an out-of-table address is
    // refused even when it equals the stored one.
    return (reg > KavoModule::REG_COMM && reg <= KavoModule::REG_COMM + 4) ||
           (reg >= KavoModule::REG_RANGES && reg < KavoModule::REG_SAFE_VALUES);
}

} // namespace

KavoModule::KavoModule(int address)
{
    set_holding_text(REG_NAME, "VADIVAZ", 6);
    set_holding_text(REG_FIRMWARE, "3.02", 2);
    set_holding(REG_COMM, std::vector<uint16_t>{static_cast<uint16_t>(address), 7, 0, 0, 0, 0});
    // 0x0132 has bit 8 set and 0x32 = 50 in the low byte, which is 50 tenths, the 5.0 s named in
    // the header.
    set_holding(REG_WATCHDOG, 0x0132);
    set_holding(REG_WATCHDOG_STATE, 0);
    set_holding(REG_COUNTER, 0);
    set_holding(REG_RANGES, std::vector<uint16_t>{1, 2, 5, 6});
    set_holding(REG_SLEW_RATES, std::vector<uint16_t>{14, 3, 0, 15});
    // 0 V, -2.5 V, 4 mA, 4 mA as safe values; 1 V, 0 V, 0 mA, 12 mA at power-on.
    set_holding(REG_SAFE_VALUES, std::vector<uint16_t>{0, 0xF63C, 4000, 4000});
    set_holding(REG_POWER_ON_VALUES, std::vector<uint16_t>{1000, 0, 0, 12000});
    // Zeros in 47..49 mean no calibration command, output or value, which is the idle state.
    set_holding(REG_CAL_COMMAND, std::vector<uint16_t>{0, 0, 0});
    // 5 V, -7.5 V, 10 mA, 20 mA.
    set_holding(REG_OUTPUTS, std::vector<uint16_t>{5000, 0xE2B4, 10000, 20000});
    set_holding(REG_ERRORS, 0);
}

// Writes through set_holding and not on_write, so the code is stored unchecked and the request
// counter does not move.
void KavoModule::set_line_speed_code(uint16_t code)
{
    set_holding(REG_COMM + 1, code);
}

void KavoModule::set_range_code(int output, uint16_t code)
{
    set_holding(register_of(REG_RANGES, output), code);
}

void KavoModule::set_slew_rate_code(int output, uint16_t code)
{
    set_holding(register_of(REG_SLEW_RATES, output), code);
}

// watchdog_tripped() treats any nonzero state as tripped, so any state value passed here counts.
void KavoModule::trip_watchdog(uint16_t state)
{
    set_holding(REG_WATCHDOG_STATE, state);
}

void KavoModule::set_error_bits(uint16_t bits)
{
    set_holding(REG_ERRORS, bits);
}

bool KavoModule::watchdog_tripped() const
{
    return holding(REG_WATCHDOG_STATE) != 0;
}

uint16_t KavoModule::output_value(int output) const
{
    return holding(register_of(REG_OUTPUTS, output));
}

int KavoModule::saved_calibrations() const
{
    return saved_calibrations_.load();
}

// The uint16_t cast wraps the counter from 65535 back to 0.
void KavoModule::count_request()
{
    set_holding(REG_COUNTER, static_cast<uint16_t>(holding(REG_COUNTER) + 1));
}

// Slave::build_pdu calls this only after a read has passed its count and address checks, so
// refused reads are not counted, while on_write counts refused writes too.
void KavoModule::before_read(int, int, int)
{
    count_request();
}

std::optional<uint8_t> KavoModule::on_write(int address, const std::vector<uint16_t>& values)
{
    count_request();
    // All values are checked before anything is stored. For example, a write of {3, 9} at 31 is
    // refused as a whole because 9 is outside the slew-rate table at 32... (that is, at register
    // 32, a range register, where 9 exceeds 6), and register 31 keeps its old code.
    for (size_t i = 0; i < values.size(); ++i) {
        const int reg = address + static_cast<int>(i);
        // A coded setting takes back the code it holds, also one planted outside its table (a
        // newer firmware's code).
        if (is_coded(reg) && values[i] == holding(reg))
            continue;
        if (int code = refusal(reg, values[i]))
            return static_cast<uint8_t>(code);
    }

    // The calibration command travels with its output number (47, 48 in one request).
    const int cal_index = REG_CAL_COMMAND - address;
    if (cal_index >= 0 && cal_index < static_cast<int>(values.size())) {
        const int command = values[static_cast<size_t>(cal_index)];
        const bool has_channel = cal_index + 1 < static_cast<int>(values.size());
        const int channel = has_channel ? values[static_cast<size_t>(cal_index) + 1]
                                        : holding(REG_CAL_CHANNEL);
        if (command == kCalOffset || command == kCalGain) {
            // Only the two start commands need a valid output; the stop commands are taken
            // whatever 48 holds.
            if (channel < 1 || channel > OUTPUTS)
                return 3;
        }
        Slave::on_write(address, values);
        // The command is stored first, and only then are 47 and 48 reset to 0, leaving the value
        // in 49 in place. This is why a stop reads back as idle.
        if (command == kCalStopAndSave || command == kCalStop) {
            if (command == kCalStopAndSave)
                ++saved_calibrations_;
            set_holding(REG_CAL_COMMAND, std::vector<uint16_t>{0, 0});
        }
        return std::nullopt;
    }

    Slave::on_write(address, values);
    // The watchdog state register only takes the reset word, which clears a trip.
    const int state_index = REG_WATCHDOG_STATE - address;
    // refusal() has already let through only WATCHDOG_RESET at 28, so the stored reset word is
    // replaced by 0, which clears any trip.
    if (state_index >= 0 && state_index < static_cast<int>(values.size()))
        set_holding(REG_WATCHDOG_STATE, 0);
    return std::nullopt;
}

} // namespace sim
