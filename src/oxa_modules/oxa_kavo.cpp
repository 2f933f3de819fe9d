/*
 * Drives a four-output analog module over Modbus. It holds a register map built once, read
 * routines that fetch whole blocks through the shared core state, a refresh cycle that runs the
 * requested groups in a fixed order, and write methods that pack words in the same block layouts.
 * Reads get words or nothing from Shared::read, decode them outside any lock, and pass the results
 * to Shared::store. The cycle reports which groups fully delivered. The driver class hands
 * background refreshes to DriverCore, and its writes go straight to write_one or write_many on the
 * caller's thread.
 */
#include "oxa_modules/oxa_kavo.h"

#include "core/ascii_text.h"
#include "core/console.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace oxa_kavo {

// Every per-channel getter and setter calls this first, so channel 0 or 5 throws before any lock
// is taken or request is sent.
void check_output(int channel)
{
    if (channel < 1 || channel > OUTPUTS)
        throw std::invalid_argument("Invalid channel number");
}

// ---------------------------------------------------------------------------------------------
// Register map

namespace {

const ModbusRegisterMap& build_register_map()
{
    // One descriptor, where count is the number of consecutive 16-bit registers starting at
    // address.
    struct Entry {
        const char* key;
        int address;
        int count;
        bool writable;
        const char* description;
    };
    // Block keys overlap their single-register keys on purpose. device_info (10, 8 words) spans
    // device_name and fw_version, settings_communication spans 20..25, settings_outputs spans
    // 31..46 and output_values spans 52..55. The reads use these block keys so that one request
    // fetches a whole group.
    static constexpr Entry entries[] = {
        {"device_name", 10, 6, false, "Имя модуля"},
        {"fw_version", 16, 2, false, "версия прошивки модуля"},
        {"device_info", 10, 8, false, "Имя модуля + fw_version"},
        {"device_address", 20, 1, true, "Адрес модуля"},
        {"baud_rate", 21, 1, true, "Скорость RS485 бит/сек"},
        {"protocol", 22, 1, true, "Протокол обмена"},
        {"parity", 24, 1, true, "Контроль чётности"},
        {"stop_bits", 25, 1, true, "Количество стоп-битов"},
        {"settings_communication", 20, 6, true, "Настройки связи"},
        {"sw_timer_settings", 27, 1, true, "Настройка сторожевого таймера"},
        {"sw_timer_state", 28, 1, true, "Cтатус сторожевого таймера"},
        {"sw_timer_host_ok", 29, 1, true, "Перезагрузка сторожевого таймера по хосту"},
        {"request_counter", 30, 1, false, "Счётчик запросов"},
        {"output1_range", 31, 1, true, "Диапазон выхода 1"},
        {"output2_range", 32, 1, true, "Диапазон выхода 2"},
        {"output3_range", 33, 1, true, "Диапазон выхода 3"},
        {"output4_range", 34, 1, true, "Диапазон выхода 4"},
        {"output1_slew_rate", 35, 1, true, "Скорость изменения выхода 1"},
        {"output2_slew_rate", 36, 1, true, "Скорость изменения выхода 2"},
        {"output3_slew_rate", 37, 1, true, "Скорость изменения выхода 3"},
        {"output4_slew_rate", 38, 1, true, "Скорость изменения выхода 4"},
        {"output1_safe_value", 39, 1, true, "Безопасное значение выхода 1"},
        {"output2_safe_value", 40, 1, true, "Безопасное значение выхода 2"},
        {"output3_safe_value", 41, 1, true, "Безопасное значение выхода 3"},
        {"output4_safe_value", 42, 1, true, "Безопасное значение выхода 4"},
        {"output1_power_on_value", 43, 1, true, "Значение выхода 1 при включении"},
        {"output2_power_on_value", 44, 1, true, "Значение выхода 2 при включении"},
        {"output3_power_on_value", 45, 1, true, "Значение выхода 3 при включении"},
        {"output4_power_on_value", 46, 1, true, "Значение выхода 4 при включении"},
        {"settings_outputs", 31, 16, true, "Настройки выходов"},
        {"calibration_cmnd", 47, 1, true, "Канал калибровки"},
        {"calibration_channel", 48, 1, true, "Канал калибровки"},
        {"calibration_value", 49, 1, true, "Значение калибровки"},
        {"calibration_full", 47, 3, true, "Все регистры калибровки"},
        {"calibration_full_cmnd", 47, 2, true, "Регистры управления калибровкой"},
        {"output1_value", 52, 1, true, "Значение выхода 1"},
        {"output2_value", 53, 1, true, "Значение выхода 2"},
        {"output3_value", 54, 1, true, "Значение выхода 3"},
        {"output4_value", 55, 1, true, "Значение выхода 4"},
        {"output_values", 52, 4, true, "Значение выходов"},
        {"error_state", 56, 1, true, "Состояние ошибки"},
    };
    // Never destroyed: a refresh thread may still read it while the process exits.
    auto* map = new ModbusRegisterMap;
    // Every entry becomes a HOLDING register with its own count and writability.
    for (const Entry& e : entries)
        map->add_register(std::make_shared<ModbusRegister>(e.address, e.key, e.description,
                                                           RegisterType::HOLDING, e.count,
                                                           e.writable));
    // Returning the dereferenced heap object keeps the reference valid until the process ends.
    return *map;
}

const ModbusRegisterMap& register_map()
{
    // Function-local static, so it is initialised exactly once (thread-safe since C++11) on first
    // use, and every caller gets the same map.
    static const ModbusRegisterMap& map = build_register_map();
    return map;
}

using Shared = VadIVAZ::Core::Shared;

// The reads. Each stores the words its request delivered and tells whether it delivered them. A
// coded word that no member of its enumeration has is printed and kept as an unknown value of its
// own field; the rest of the read, its group and the cycle go on.

bool read_device_info(Shared& s)
{
    // The block has 8 words, so words 0..5 (registers 10..15) hold the name and words 6..7
    // (registers 16..17) hold the firmware version.
    auto words = s.read("device_info");
    if (!words)
        return false;
    // Both strings are decoded before store, so the data lock only covers the two assignments.
    const std::string device_name = strip_ascii_whitespace(
        s.client->registers_to_string({words->begin(), words->begin() + 6}));
    const std::string fw_version =
        strip_ascii_whitespace(s.client->registers_to_string({words->begin() + 6, words->end()}));
    s.store([&](DeviceData& d) {
        d.info.device_name = device_name;
        d.info.fw_version = fw_version;
    });
    return true;
}

bool read_communication_params(Shared& s)
{
    auto words = s.read("settings_communication");
    if (!words)
        return false;
    const std::vector<int>& w = *words;
    // Built in a local first so the snapshot gets all five fields in a single store.
    DeviceCommunicationSettings c;
    c.address = w[0];
    c.baud_rate = s.code_of<VadIVAZBaudRate>("baud_rate", w[1]);
    c.protocol = s.code_of<VadIVAZProtocolType>("protocol", w[2]);
    c.parity = s.code_of<VadIVAZParity>("parity", w[3]);
    c.stop_bits = s.code_of<VadIVAZStopBits>("stop_bits", w[4]);
    // w[5] (register 25) is not used.
    s.store([&](DeviceData& d) { d.settings.communication = c; });
    return true;
}

bool read_outputs_config(Shared& s)
{
    auto words = s.read("settings_outputs");
    if (!words)
        return false;
    const std::vector<int>& w = *words;
    std::map<int, ChannelSettings> channels;
    // Word layout for output n: w[n-1] is the range (register 30+n), w[n+3] the slew rate, w[n+7]
    // the safe value and w[n+11] the power-on value. For n=2 that is w[1], w[5], w[9] and w[13],
    // which are registers 32, 36, 40 and 44.
    for (int n = 1; n <= OUTPUTS; ++n) {
        ChannelSettings& ch = channels[n];
        // The label carries the output number, so the message for an unknown word shows which
        // output it came from.
        ch.range = s.code_of<VadIVAZRanges>("range " + std::to_string(n), w[n - 1]);
        ch.slew_rate = s.code_of<OxaKASlewRate>("slew_rate " + std::to_string(n), w[n + 3]);
        ch.safe_value = w[n + 7];
        ch.power_on_value = w[n + 11];
    }
    // All four channels are replaced under one store, so readers never see a mix of old and new
    // channel settings.
    s.store([&](DeviceData& d) {
        for (const auto& [n, ch] : channels)
            d.settings.channels[n] = ch;
    });
    return true;
}

bool read_sw_timer_settings(Shared& s)
{
    auto words = s.read("sw_timer_settings");
    if (!words)
        return false;
    // Bit 8 is the enable flag and the low byte is the value. For example, word 266 (0x10A) gives
    // enabled true and value 10.
    const int word = (*words)[0];
    s.store([&](DeviceData& d) {
        d.settings.timer.enabled = (word & 256) != 0;
        d.settings.timer.value = word & 255;
    });
    return true;
}

// Each read of a group is sent whatever the one before it delivered; the group counts as read
// only when all of them delivered.
bool read_settings(Shared& s)
{
    // Each result goes into its own local instead of being chained with &&, so short-circuiting
    // cannot skip the later reads.
    const bool communication = read_communication_params(s);
    const bool outputs = read_outputs_config(s);
    const bool timer = read_sw_timer_settings(s);
    return communication && outputs && timer;
}

bool read_state(Shared& s)
{
    // Each delivered read is stored even when another one fails; all stays true only if all three
    // delivered.
    bool all = true;
    if (auto words = s.read("request_counter"))
        s.store([&](DeviceData& d) { d.state.request_counter = (*words)[0]; });
    else
        all = false;
    if (auto words = s.read("sw_timer_state"))
        s.store([&](DeviceData& d) { d.state.sw_timer_triggered = (*words)[0] != 0; });
    else
        all = false;
    if (auto words = s.read("error_state")) {
        // Bit n-1 is the error flag of output n. For example, word 5 (binary 101) marks outputs 1
        // and 3 as failed and clears 2 and 4.
        const int word = (*words)[0];
        s.store([&](DeviceData& d) {
            for (int n = 1; n <= OUTPUTS; ++n)
                d.state.channel_errors[n] = (word & (1 << (n - 1))) != 0;
        });
    } else {
        all = false;
    }
    return all;
}

bool read_outputs_values(Shared& s)
{
    // Word n-1 comes from register 51+n, so output 1 maps to register 52 and output 4 to register
    // 55.
    auto words = s.read("output_values");
    if (!words)
        return false;
    s.store([&](DeviceData& d) {
        for (int n = 1; n <= OUTPUTS; ++n)
            d.values.val[n] = (*words)[n - 1];
    });
    return true;
}

bool read_calibr(Shared& s)
{
    auto words = s.read("calibration_full");
    if (!words)
        return false;
    const std::vector<int>& w = *words;
    // The block starts at 47, so w[0], w[1] and w[2] are registers 47, 48 and 49.
    s.store([&](DeviceData& d) {
        d.calibr.state = w[0];
        d.calibr.channel = w[1];
        d.calibr.value = w[2];
    });
    return true;
}

// One cycle: the groups asked for, in their fixed order. A request that delivers nothing is no
// error, the cycle goes on, and so does a word that no member has (see the reads). Any other
// error is printed and ends the cycle. The result holds the groups that were really read.
ReadFlags update_registers(Shared& s, const ReadFlags& flags)
{
    // Everything starts false, so a group that was not requested, or that was cut off by an
    // exception, reports false. Groups finished before the exception keep their result.
    ReadFlags read{false, false, false, false, false};
    try {
        if (flags.read_info)
            read.read_info = read_device_info(s);
        if (flags.read_settings)
            read.read_settings = read_settings(s);
        if (flags.read_state)
            read.read_state = read_state(s);
        if (flags.read_values)
            read.read_values = read_outputs_values(s);
        if (flags.read_calibr)
            read.read_calibr = read_calibr(s);
    } catch (const std::exception& e) {
        // The groups after the one that threw are not attempted in this cycle.
        console::print_line(std::string("Failed to update registers: ") + e.what());
    }
    return read;
}

} // namespace

// Returns the same static map that the constructor hands to the core.
const ModbusRegisterMap& VadIVAZ::registers()
{
    return register_map();
}

// ---------------------------------------------------------------------------------------------
// VadIVAZ

VadIVAZ::VadIVAZ(std::shared_ptr<ModbusClient> client, int address)
    : core_(std::move(client), address, register_map(), "Ошибка при обновлении регистров: ",
            "Failed to update registers: ")
{
}

VadIVAZ::~VadIVAZ()
{
    try {
        close();
    } catch (...) {
        // Nothing may leave a destructor; close() only prints.
    }
}

// A static local, so the returned reference stays valid after the call.
const std::string& VadIVAZ::name() const
{
    static const std::string kavo = "KAVO";
    return kavo;
}

const std::shared_ptr<ModbusClient>& VadIVAZ::client() const
{
    // Both the link and the address live in the core's shared state, the same state the refresh
    // thread co-owns.
    return core_.shared().client;
}

int VadIVAZ::address() const
{
    return core_.shared().address;
}

bool VadIVAZ::update_registers_async(Completion completion, const ReadFlags& flags)
{
    // flags is captured by value, so the background cycle reads the groups chosen at call time
    // even if the caller's object changes or goes away.
    auto cycle = [flags](Shared& s) -> std::optional<ReadFlags> {
        const ReadFlags read = oxa_kavo::update_registers(s, flags);
        console::print_line("Обновление регистров завершено.");
        return read;
    };
    // A false result means a refresh is still running or stopping; the new cycle and completion
    // are dropped without running.
    if (!core_.start_refresh(std::move(cycle), std::move(completion))) {
        console::print_line("Предыдущее обновление ещё не завершено, пропускаем запуск нового.");
        return false;
    }
    return true;
}

bool VadIVAZ::update_registers_async(Callback callback, bool read_info, bool read_settings,
                                     bool read_state, bool read_values, bool read_calibr)
{
    // completion_of adapts the report-less callback to the Completion signature.
    return update_registers_async(Core::completion_of(std::move(callback)),
                                  ReadFlags{read_info, read_settings, read_state, read_values,
                                            read_calibr});
}

ReadFlags VadIVAZ::update_registers(const ReadFlags& flags)
{
    // The same cycle as the background one, but run synchronously with no completion line or
    // callback.
    return oxa_kavo::update_registers(core_.shared(), flags);
}

void VadIVAZ::update_registers(bool read_info, bool read_settings, bool read_state,
                               bool read_values, bool read_calibr)
{
    update_registers(ReadFlags{read_info, read_settings, read_state, read_values, read_calibr});
}

std::uint64_t VadIVAZ::last_refresh_started() const
{
    return core_.last_started();
}

DeviceData VadIVAZ::get_device_data() const
{
    return core_.shared().copy();
}

int VadIVAZ::get_output_value(int channel) const
{
    check_output(channel);
    // The lock keeps a concurrent store from changing the map during the lookup. at() finds keys
    // 1..4 because the map's defaults hold them, and the reads only assign those keys.
    std::lock_guard lock(core_.shared().data_mutex);
    return core_.shared().data.values.val.at(channel);
}

VadIVAZRanges VadIVAZ::get_output_range(int channel) const
{
    check_output(channel);
    std::lock_guard lock(core_.shared().data_mutex);
    return core_.shared().data.settings.channels.at(channel).range;
}

void VadIVAZ::stop_updating()
{
    // false means the refresh thread did not finish within the core's wait; the refresh is
    // forgotten anyway.
    if (!core_.stop())
        console::print_line("Предупреждение: Поток обновления не завершился корректно");
}

void VadIVAZ::close()
{
    stop_updating();
    console::print_line("Устройство успешно закрыто");
}

// ---------------------------------------------------------------------------------------------
// Writes

ModbusStatus VadIVAZ::write_communication_params(
    const std::optional<DeviceCommunicationSettings>& comm_settings)
{
    // nullopt sends no request and still returns SUCCESS.
    if (!comm_settings)
        return ModbusStatus::SUCCESS;
    const DeviceCommunicationSettings& c = *comm_settings;
    // Five words to registers 20..24; register 25 of the block is never written.
    return core_.shared().write_many("settings_communication",
                                     {c.address, c.baud_rate.code(), c.protocol.code(),
                                      c.parity.code(), c.stop_bits.code()});
}

ModbusStatus VadIVAZ::write_sw_timer_params(const std::optional<SWTimerSettings>& sw_timer)
{
    if (!sw_timer)
        return ModbusStatus::SUCCESS;
    // The value is masked to its low byte, so out-of-range values wrap. For example, 10 with
    // enabled gives 266, while 300 with enabled becomes 44 | 256 = 300.
    int word = sw_timer->value & 255;
    if (sw_timer->enabled)
        word |= 256;
    return core_.shared().write_one("sw_timer_settings", word);
}

ModbusStatus VadIVAZ::write_sw_timer_reset()
{
    return core_.shared().write_one("sw_timer_state", 0xF1);
}

ModbusStatus VadIVAZ::write_outputs_config(
    const std::optional<std::map<int, ChannelSettings>>& output_settings)
{
    if (!output_settings)
        return ModbusStatus::SUCCESS;
    // Sixteen words, one per register 31..46. The loop fills every slot, because indices n-1, n+3,
    // n+7 and n+11 for n=1..4 cover 0..15.
    std::vector<int> words(16, 0);
    for (int n = 1; n <= OUTPUTS; ++n) {
        auto it = output_settings->find(n);
        // Thrown before write_many, so a map missing any of outputs 1..4 sends nothing.
        if (it == output_settings->end())
            throw std::out_of_range("No settings for output " + std::to_string(n));
        const ChannelSettings& ch = it->second;
        words[n - 1] = ch.range.code();
        words[n + 3] = ch.slew_rate.code();
        words[n + 7] = ch.safe_value;
        words[n + 11] = ch.power_on_value;
    }
    return core_.shared().write_many("settings_outputs", words);
}

ModbusStatus VadIVAZ::send_calibrate_cmnd(std::optional<VadIVAZCalibCmnd> cmnd, int channel)
{
    if (!cmnd)
        return ModbusStatus::SUCCESS;
    // Sends two words to registers 47 and 48 in one request.
    return core_.shared().write_many("calibration_full_cmnd", {cmnd->code(), channel});
}

ModbusStatus VadIVAZ::set_output_value(int channel, int raw_value)
{
    check_output(channel);
    // Channel 3 gives "output3_value", which is register 54. check_output guarantees the key
    // exists in the map.
    const std::string key = "output" + std::to_string(channel) + "_value";
    return core_.shared().write_one(key, raw_value);
}

ModbusStatus VadIVAZ::set_calibr_value(int val)
{
    // A single register write to 49, with no range check on val.
    return core_.shared().write_one("calibration_value", val);
}

} // namespace oxa_kavo
