#pragma once
// Driver of one analog-input module (16 channels) at one bus address.
//
// The driver keeps a snapshot of the module (DeviceData), refreshes it from the module's registers
// through the shared link, converts each channel's raw magnitude and sign bit to its physical
// value, and writes the module's configuration, communication settings and calibration commands.
//
// Threads. A refresh started by update_registers_async() runs on a detached thread of its own and
// calls back on that thread. The thread co-owns the driver's shared state (link, address, locks,
// snapshot), never the driver object, so the driver may be closed or destroyed while a refresh is
// still on the bus: close() waits at most 1 s, and a refresh that outlives the wait runs to its end
// without calling back.
//
// The snapshot is guarded by a short data lock that is never held across bus traffic: a refresh
// stores the values of each read under it, writes store accepted settings under it, and readers
// (get_device_data, get_real_value) take it briefly. Callers therefore never wait for the bus to
// read the snapshot. get_device_data() gives a consistent copy: the magnitudes and sign bits of a
// channel always come from the same refresh.

#include "core/modbus_client.h"
#include "oxa_modules/driver_core.h"
#include "oxa_modules/oxa_znip_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace oxa_znip {

// Which register groups a refresh reads, in this order; in a refresh report, which groups it
// really read.
struct ReadFlags {
    bool read_info = true;       // name and firmware, holding 10..19
    bool read_comm = true;       // communication block, holding 20..25
    bool read_measure = true;    // input values 0..15 and the sign word 16
    bool read_counter = true;    // request counter, holding 30
    bool read_ai_config = false; // ranges 31..46, mode 48, rate 49
    bool read_calibr = false;    // calibration registers 57..59

    bool operator==(const ReadFlags&) const = default;
};

class DudADA {
public:
    static constexpr int CHANNEL_COUNT = OXA_ZNIP_CHANNEL_COUNT;

    using Core = oxa_driver::DriverCore<DeviceData, ReadFlags>;
    using Report = Core::Report;
    using Completion = Core::Completion;
    using Callback = Core::Callback;

    // Stores both arguments unchecked; sends nothing.
    DudADA(std::shared_ptr<ModbusClient> client, int address);
    // Runs close().
    ~DudADA();
    DudADA(const DudADA&) = delete;
    DudADA& operator=(const DudADA&) = delete;

    // The register map: 15 descriptors by name, in a fixed order, shared by every driver and
    // never destroyed.
    static const ModbusRegisterMap& registers();
    // The descriptor filed under `key`; std::invalid_argument for a key that is not in the map.
    static const ModbusRegister& register_of(std::string_view key);

    // The link and the bus address given to the constructor; neither ever changes (not even
    // after write_communication).
    const std::shared_ptr<ModbusClient>& client() const;
    int address() const;

    // A consistent copy of the snapshot.
    DeviceData get_device_data() const;

    // ----- Read steps. Each sends all of its reads, then stores their values; false (nothing
    // stored) when a read delivered no values. A coded word that no member of its enumeration has
    // is stored as an unknown value of its own field (shown by the fallback text, written back as
    // read) and the step and the refresh go on; "Ошибка при обновлении: <code> is not a valid
    // <Name>" is printed when the field's word becomes unknown or changes to another unknown
    // word, not again while it stays.
    bool update_info();
    bool update_communication();
    bool update_measurements();
    bool update_request_counter();
    bool _read_ai_config();
    bool _read_calibr();

    // Runs the enabled steps in order and stops at the first that returns false; true when every
    // enabled step succeeded (and when none is enabled).
    bool update_registers(bool read_info = true, bool read_comm = true, bool read_measure = true,
                          bool read_counter = true, bool read_ai_config = false,
                          bool read_calibr = false);
    bool update_registers(const ReadFlags& flags);

    // Starts one refresh on a background thread and returns at once; true when it was started.
    // While the previous refresh still runs, prints "Предыдущее обновление еще не завершено" and
    // returns false; of concurrent callers at most one starts a refresh. The refresh calls
    // `callback` (may be empty) on its thread after its reads, also when a read delivered nothing,
    // unless close() came first. An error of a step or of the callback is printed as
    // "Ошибка при обновлении: <text>"; an error of a step skips the callback. The callback must
    // not close or destroy this driver. Throws std::system_error when no thread can be started.
    bool update_registers_async(Callback callback, bool read_info = true, bool read_comm = true,
                                bool read_measure = true, bool read_counter = true,
                                bool read_ai_config = false, bool read_calibr = false);
    bool update_registers_async(Callback callback, const ReadFlags& flags);
    // The same with a completion that gets the refresh's report (see DriverCore::Completion):
    // a copy of the snapshot, the groups really read (up to the first step that delivered
    // nothing) and the refresh's number.
    bool update_registers_async(Completion completion, const ReadFlags& flags = {});

    // The number of the last refresh started (0 before the first); reports carry their own.
    std::uint64_t last_refresh_started() const;

    // update_registers() with the default flags, result dropped.
    void update_all();

    // Stops waiting for the running refresh: its callback is skipped; waits at most 1 s for it and
    // prints "Поток обновления не завершился корректно" when it runs on. Always prints
    // "Соединение с устройством закрыто". Never touches the link; a later refresh is accepted.
    void close();

    // Physical value of `channel` (0..15): the raw magnitude divided by its range's divisor
    // (volts for voltage ranges, milliamperes for the current range; 0 for RANGE_OFF), negated
    // when the sign bit is set (so RANGE_OFF with the sign set gives -0.0), rounded to 6 decimal
    // places. std::invalid_argument "Invalid channel index" for any other channel.
    double get_real_value(int channel) const;
    // The same physical value from `data`, a snapshot the caller holds (a refresh report's), so
    // that a reading and the range it is shown with come from one read.
    static double real_value(const DeviceData& data, int channel);

    // ----- Writes. They run on the caller's thread, take no refresh lock, and a boolean result is
    // true only when every request of the write succeeded. Accepted settings are stored in the
    // snapshot. Nothing is printed.

    // Holding 20..25: address, baud code, protocol code, 0, parity code, stop-bits code. An
    // address outside 1..247 gives false without a request. A code that no member has (kept from
    // the module) goes as it is; one that is no register word gives false without a request.
    // The driver keeps its own address.
    bool write_communication(int address, DudADABaudRate baudrate, DudADAProtocol protocol,
                             DudADAParity parity, DudADAStopBits stop_bits);

    // Ranges to 31..46 (function 16), then mode to 48 and rate to 49 (function 6 each); all three
    // are sent whatever the earlier ones gave. A code that no member has (kept from the module)
    // goes as it is and is stored as an unknown value. A list that is not exactly 16 codes, or a
    // code that is no register word, gives false before anything is sent.
    bool write_ai_config(const std::vector<int>& ranges, DudADAInputMode mode,
                         DudADAInputRate rate);
    bool write_ai_config(const std::vector<ZuvIDARRanges>& ranges, DudADAInputMode mode,
                         DudADAInputRate rate);

    // Mode to holding 48.
    bool write_ai_mode(DudADAInputMode mode);

    // Ranges to 31..46. True, or std::invalid_argument: "Ошибка записи диапазонов аналоговых
    // входов" when the module or the link refused the write, and "Ошибка записи диапазонов
    // аналоговых входов: <reason>" for a list that is refused before sending (not exactly 16
    // codes, or a code that is no range).
    bool write_ai_ranges(const std::vector<int>& ranges);
    bool write_ai_ranges(const std::vector<ZuvIDARRanges>& ranges);

    // Command code and channel (sent unchanged, 1..16 by convention) to holding 57 and 58 in one
    // request. No command gives false without a request.
    bool send_calibrate_cmnd(std::optional<ZuvIDARCalibCmnd> cmnd, int channel);

    // The 16-bit word `value` to holding 59; the outcome is dropped.
    void set_calibr_value(int value);

    // `raw_value` to holding 100 + channel; the outcome is dropped. std::invalid_argument
    // "Invalid channel number" for a channel outside 0..15, before any request.
    void set_output_value(int channel, int raw_value);

private:
    Core core_;
};

} // namespace oxa_znip

Q_DECLARE_METATYPE(oxa_znip::DudADA::Report)
