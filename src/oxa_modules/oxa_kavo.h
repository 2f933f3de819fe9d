#pragma once
// Driver of the analog-output module (VADIVAZ / ZUDORA, four outputs) at one bus address.
//
// The driver keeps a snapshot of the module (`DeviceData`) that a background thread refreshes on
// request, and writes the module's outputs, configuration, watchdog timer, line settings and
// calibration commands through the shared link.
//
// Threads: the owner (the panel, on the GUI thread) calls everything here. A refresh runs on a
// detached thread of its own that co-owns the link and the snapshot (oxa_modules/driver_core.h),
// so it may outlive close() and the driver. It stores each read's values under a short data lock
// that is never held across bus traffic; readers get copies (get_device_data() and the getters),
// consistent and never torn. The completion runs on the refresh thread with the refresh's update
// lock held, and gets a copy of the snapshot with the groups that refresh really read: see
// DriverCore::Completion for what it may do.

#include "core/modbus_client.h"
#include "oxa_modules/driver_core.h"
#include "oxa_modules/oxa_kavo_types.h"

#include <QMetaType>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace oxa_kavo {

// The module's outputs, numbered 1 to OUTPUTS.
inline constexpr int OUTPUTS = 4;

// std::invalid_argument "Invalid channel number" for an output number outside 1..OUTPUTS.
void check_output(int channel);

// ---------------------------------------------------------------------------------------------
// Records. Plain values; outputs are keyed 1 to 4.

// Identity of the module.
struct DeviceInfo {
    std::string device_name; // registers 10..15
    std::string fw_version;  // registers 16..17

    bool operator==(const DeviceInfo&) const = default;
};

// The module's own settings of its serial line (registers 20..24).
struct DeviceCommunicationSettings {
    static constexpr int DEFAULT_ADDRESS = 1;
    static constexpr VadIVAZBaudRate DEFAULT_BAUD_RATE = VadIVAZBaudRate::BPS_115200;
    static constexpr VadIVAZProtocolType DEFAULT_PROTOCOL = VadIVAZProtocolType::MODBUS_RTU;
    static constexpr VadIVAZParity DEFAULT_PARITY = VadIVAZParity::NONE;
    static constexpr VadIVAZStopBits DEFAULT_STOP_BITS = VadIVAZStopBits::ONE;

    int address = DEFAULT_ADDRESS;                 // register 20
    VadIVAZBaudRate baud_rate = DEFAULT_BAUD_RATE; // register 21
    VadIVAZProtocolType protocol = DEFAULT_PROTOCOL; // register 22
    VadIVAZParity parity = DEFAULT_PARITY;         // register 23
    VadIVAZStopBits stop_bits = DEFAULT_STOP_BITS; // register 24

    bool operator==(const DeviceCommunicationSettings&) const = default;
};

// The watchdog timer (register 27).
struct SWTimerSettings {
    static constexpr bool DEFAULT_ENABLED = false;
    static constexpr int DEFAULT_VALUE = 0;

    bool enabled = DEFAULT_ENABLED; // bit 8
    int value = DEFAULT_VALUE;      // bits 0..7: timeout in steps of 0.1 s

    bool operator==(const SWTimerSettings&) const = default;
};

// Configuration of one output n (registers 30+n, 34+n, 38+n, 42+n). The safe and power-on values
// are raw register codes (16-bit two's complement of mV or uA), 0..65535 after a read.
struct ChannelSettings {
    static constexpr VadIVAZRanges DEFAULT_RANGE = VadIVAZRanges::RANGE_OFF;
    static constexpr OxaKASlewRate DEFAULT_SLEW_RATE = OxaKASlewRate::SR_14;
    static constexpr int DEFAULT_SAFE_VALUE = 0;
    static constexpr int DEFAULT_POWER_ON_VALUE = 0;

    VadIVAZRanges range = DEFAULT_RANGE;
    OxaKASlewRate slew_rate = DEFAULT_SLEW_RATE;
    int safe_value = DEFAULT_SAFE_VALUE;
    int power_on_value = DEFAULT_POWER_ON_VALUE;

    bool operator==(const ChannelSettings&) const = default;
};

// All configuration that the module keeps.
struct DeviceSettings {
    DeviceCommunicationSettings communication;
    SWTimerSettings timer;
    std::map<int, ChannelSettings> channels{{1, {}}, {2, {}}, {3, {}}, {4, {}}};

    bool operator==(const DeviceSettings&) const = default;
};

// Live state of the module.
struct DeviceState {
    int request_counter = 0;         // register 30
    bool sw_timer_triggered = false; // register 28 != 0
    std::map<int, bool> channel_errors{{1, false}, {2, false}, {3, false}, {4, false}}; // reg. 56

    bool operator==(const DeviceState&) const = default;
};

// Raw value codes of the outputs (registers 52..55).
struct DeviceOutVal {
    std::map<int, int> val{{1, 0}, {2, 0}, {3, 0}, {4, 0}};

    bool operator==(const DeviceOutVal&) const = default;
};

// The calibration registers as read back (47..49). `state` is the raw code, compared with the
// VadIVAZCalibType codes; `value` is unsigned (the panel applies the sign).
struct CalibrRegs {
    int state = VadIVAZCalibType::OFFSET;
    int channel = 0;
    int value = 0;

    bool operator==(const CalibrRegs&) const = default;
};

// The snapshot of one module.
struct DeviceData {
    DeviceInfo info;
    DeviceSettings settings;
    DeviceState state;
    DeviceOutVal values;
    CalibrRegs calibr;

    bool operator==(const DeviceData&) const = default;
};

// Which register groups a refresh reads, in this order; in a refresh report, which groups it
// really read (every request of the group delivered its values).
struct ReadFlags {
    bool read_info = true;     // name and firmware, registers 10..17
    bool read_settings = true; // communication 20..25, outputs 31..46, watchdog 27
    bool read_state = true;    // request counter 30, watchdog state 28, error bits 56
    bool read_values = true;   // output values 52..55
    bool read_calibr = true;   // calibration registers 47..49

    bool operator==(const ReadFlags&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The driver.

class VadIVAZ {
public:
    using Core = oxa_driver::DriverCore<DeviceData, ReadFlags>;
    using Report = Core::Report;
    using Completion = Core::Completion;
    using Callback = Core::Callback;

    // The module's register map: 41 holding-register descriptors keyed by name, in map order.
    // Built once, never destroyed, read by any thread without a lock.
    static const ModbusRegisterMap& registers();

    // Keeps the link and the module's bus address; sends nothing and checks neither.
    VadIVAZ(std::shared_ptr<ModbusClient> client, int address);
    // Runs close().
    ~VadIVAZ();
    VadIVAZ(const VadIVAZ&) = delete;
    VadIVAZ& operator=(const VadIVAZ&) = delete;

    const std::string& name() const; // "KAVO"
    const std::shared_ptr<ModbusClient>& client() const;
    int address() const;

    // Starts one refresh on a background thread and returns at once: true when started. While
    // the previous refresh still runs (or is being stopped) it prints "Предыдущее обновление ещё
    // не завершено, пропускаем запуск нового." and returns false. The refresh reads the groups
    // whose flags are set (information, settings, state, output values, calibration registers,
    // in this order), prints "Обновление регистров завершено." and then calls `completion` (may
    // be empty) on its own thread with its report, unless stop_updating() was called meanwhile.
    bool update_registers_async(Completion completion, const ReadFlags& flags = {});
    // The same with a callback that takes no report.
    bool update_registers_async(Callback callback = {}, bool read_info = true,
                                bool read_settings = true, bool read_state = true,
                                bool read_values = true, bool read_calibr = true);

    // One refresh cycle on the caller's thread (no completion line, no callback). A coded word
    // that no member of its enumeration has is stored as an unknown value of its own field (shown
    // by the fallback text, written back as read) and the cycle goes on; "Failed to update
    // registers: <code> is not a valid <Name>" is printed when the field's word becomes unknown
    // or changes to another unknown word, not again while it stays. Never throws; gives the
    // groups really read.
    ReadFlags update_registers(const ReadFlags& flags);
    void update_registers(bool read_info = true, bool read_settings = true, bool read_state = true,
                          bool read_values = true, bool read_calibr = true);

    // The number of the last refresh started (0 before the first); reports carry their own.
    std::uint64_t last_refresh_started() const;

    // A consistent copy of the snapshot.
    DeviceData get_device_data() const;
    // Raw value code / range of output `channel` (1..4) in the snapshot; another channel throws
    // std::invalid_argument "Invalid channel number".
    int get_output_value(int channel) const;
    VadIVAZRanges get_output_range(int channel) const;

    // Cancels the callback of a running refresh and waits at most 1.0 s for it; prints
    // "Предупреждение: Поток обновления не завершился корректно" when it runs on. Forgets the
    // refresh either way; later refreshes can be started again.
    void stop_updating();
    // stop_updating(), then "Устройство успешно закрыто". Leaves the link alone.
    void close();

    // Writes. Each sends one request to the driver's bus address on the caller's thread, takes
    // no lock of the refresh and leaves the snapshot alone; the result is the link's status of
    // that request. An absent argument sends nothing and gives SUCCESS.

    // Registers 20..24: address, line-speed, protocol, parity and stop-bits codes (function 16).
    // The driver keeps addressing the module at its own address.
    ModbusStatus write_communication_params(
        const std::optional<DeviceCommunicationSettings>& comm_settings);
    // Register 27: (value & 255) | 256 when enabled (function 6).
    ModbusStatus write_sw_timer_params(const std::optional<SWTimerSettings>& sw_timer);
    // Register 28: 241, which resets a tripped watchdog (function 6).
    ModbusStatus write_sw_timer_reset();
    // Registers 31..46 in one request: ranges, slew rates, safe values, power-on values of
    // outputs 1..4 (function 16). Entries other than 1..4 are ignored; a missing entry 1..4 throws
    // std::out_of_range before anything is sent.
    ModbusStatus write_outputs_config(
        const std::optional<std::map<int, ChannelSettings>>& output_settings);
    // Registers 47, 48: the command's code and `channel`, unchecked, in one request (function 16).
    ModbusStatus send_calibrate_cmnd(std::optional<VadIVAZCalibCmnd> cmnd, int channel);
    // Register 51 + channel: the raw output code (function 6). A channel outside 1..4 throws
    // std::invalid_argument "Invalid channel number" before anything is sent.
    ModbusStatus set_output_value(int channel, int raw_value);
    // Register 49: the raw calibration value (function 6).
    ModbusStatus set_calibr_value(int val);

private:
    Core core_;
};

} // namespace oxa_kavo

Q_DECLARE_METATYPE(oxa_kavo::DeviceData)
Q_DECLARE_METATYPE(oxa_kavo::VadIVAZ::Report)
