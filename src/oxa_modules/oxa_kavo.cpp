#include "oxa_modules/oxa_kavo.h"

#include "core/console.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace oxa_kavo {

// ---------------------------------------------------------------------------------------------
// Register map

namespace {

const ModbusRegisterMap& build_register_map()
{
    struct Entry {
        const char* key;
        int address;
        int count;
        bool writable;
        const char* description;
    };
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
    for (const Entry& e : entries)
        map->add_register(std::make_shared<ModbusRegister>(e.address, e.key, e.description,
                                                           RegisterType::HOLDING, e.count,
                                                           e.writable));
    return *map;
}

const ModbusRegisterMap& register_map()
{
    static const ModbusRegisterMap& map = build_register_map();
    return map;
}

// The descriptor of a key that the driver's operations name; all of them are in the map.
const ModbusRegister* entry(std::string_view key)
{
    auto reg = register_map().get_register(key);
    if (!reg)
        throw std::invalid_argument("Register " + std::string(key) + " not found");
    return reg.get();
}

// Leading and trailing ASCII white space (9..13, 28..31 and the space) removed.
std::string strip(const std::string& text)
{
    auto space = [](unsigned char c) { return (c >= 9 && c <= 13) || (c >= 28 && c <= 32); };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && space(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && space(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

void check_channel(int channel)
{
    if (channel < 1 || channel > 4)
        throw std::invalid_argument("Invalid channel number");
}

struct Flags {
    bool read_info;
    bool read_settings;
    bool read_state;
    bool read_values;
    bool read_calibr;
};

} // namespace

const ModbusRegisterMap& VadIVAZ::registers()
{
    return register_map();
}

// ---------------------------------------------------------------------------------------------
// State shared by the driver and its refresh threads

struct VadIVAZ::State {
    State(std::shared_ptr<ModbusClient> c, int a) : client(std::move(c)), address(a) {}

    const std::string name = "KAVO";
    const std::shared_ptr<ModbusClient> client;
    const int address;

    // Held by a refresh thread for its whole cycle, callback included, so that a refresh started
    // after stop_updating() gave up waiting never interleaves with the one before.
    std::mutex update_lock;

    // Guards `data`; held only to store the values of one read or to copy, never across a request.
    mutable std::mutex data_mutex;
    DeviceData data;

    // The values of one read of `key`, or nothing when the request delivered none (or a reply of
    // another length than the entry's). The status plays no part.
    std::optional<std::vector<int>> read(std::string_view key) const
    {
        const ModbusRegister* reg = entry(key);
        if (!client)
            return std::nullopt;
        ReadResult result = client->read_register_by_obj(reg, address);
        if (!result.values || result.values->size() != static_cast<size_t>(reg->count))
            return std::nullopt;
        return std::move(result.values);
    }

    // The reads. Each stores its words field by field in their order; a code outside its
    // enumeration throws from the decoding and leaves the earlier stores of that read in place.

    void read_device_info()
    {
        auto words = read("device_info");
        if (!words)
            return;
        const std::string device_name =
            strip(client->registers_to_string({words->begin(), words->begin() + 6}));
        const std::string fw_version =
            strip(client->registers_to_string({words->begin() + 6, words->end()}));
        std::lock_guard lock(data_mutex);
        data.info.device_name = device_name;
        data.info.fw_version = fw_version;
    }

    void read_communication_params()
    {
        auto words = read("settings_communication");
        if (!words)
            return;
        const std::vector<int>& w = *words;
        std::lock_guard lock(data_mutex);
        DeviceCommunicationSettings& c = data.settings.communication;
        c.address = w[0];
        c.baud_rate = VadIVAZBaudRate::decode(w[1]);
        c.protocol = VadIVAZProtocolType::decode(w[2]);
        c.parity = VadIVAZParity::decode(w[3]);
        c.stop_bits = VadIVAZStopBits::decode(w[4]);
        // w[5] (register 25) is not used.
    }

    void read_outputs_config()
    {
        auto words = read("settings_outputs");
        if (!words)
            return;
        const std::vector<int>& w = *words;
        std::lock_guard lock(data_mutex);
        for (int n = 1; n <= 4; ++n) {
            ChannelSettings& ch = data.settings.channels[n];
            ch.range = VadIVAZRanges::decode(w[n - 1]);
            ch.slew_rate = OxaKASlewRate::decode(w[n + 3]);
            ch.safe_value = w[n + 7];
            ch.power_on_value = w[n + 11];
        }
    }

    void read_sw_timer_settings()
    {
        auto words = read("sw_timer_settings");
        if (!words)
            return;
        const int word = (*words)[0];
        std::lock_guard lock(data_mutex);
        data.settings.timer.enabled = (word & 256) != 0;
        data.settings.timer.value = word & 255;
    }

    void read_settings()
    {
        read_communication_params();
        read_outputs_config();
        read_sw_timer_settings();
    }

    void read_state()
    {
        if (auto words = read("request_counter")) {
            std::lock_guard lock(data_mutex);
            data.state.request_counter = (*words)[0];
        }
        if (auto words = read("sw_timer_state")) {
            std::lock_guard lock(data_mutex);
            data.state.sw_timer_triggered = (*words)[0] != 0;
        }
        if (auto words = read("error_state")) {
            const int word = (*words)[0];
            std::lock_guard lock(data_mutex);
            for (int n = 1; n <= 4; ++n)
                data.state.channel_errors[n] = (word & (1 << (n - 1))) != 0;
        }
    }

    void read_outputs_values()
    {
        auto words = read("output_values");
        if (!words)
            return;
        std::lock_guard lock(data_mutex);
        for (int n = 1; n <= 4; ++n)
            data.values.val[n] = (*words)[n - 1];
    }

    void read_calibr()
    {
        auto words = read("calibration_full");
        if (!words)
            return;
        const std::vector<int>& w = *words;
        std::lock_guard lock(data_mutex);
        data.calibr.state = w[0];
        data.calibr.channel = w[1];
        data.calibr.value = w[2];
    }

    void update_registers(const Flags& flags)
    {
        try {
            if (flags.read_info)
                read_device_info();
            if (flags.read_settings)
                read_settings();
            if (flags.read_state)
                read_state();
            if (flags.read_values)
                read_outputs_values();
            if (flags.read_calibr)
                read_calibr();
        } catch (const std::exception& e) {
            console::print_line(std::string("Failed to update registers: ") + e.what());
        }
    }

    // Body of one refresh thread.
    void update_registers_worker(ThreadTicket& ticket, const Callback& callback,
                                 const Flags& flags)
    {
        std::lock_guard lock(update_lock);
        try {
            update_registers(flags);
            console::print_line("Обновление регистров завершено.");
            ticket.run_callback(callback); // skipped once stop_updating() cancelled the refresh
        } catch (const std::exception& e) {
            console::print_line(std::string("Ошибка при обновлении регистров: ") + e.what());
        } catch (...) {
            console::print_line("Ошибка при обновлении регистров: unknown error");
        }
    }
};

// ---------------------------------------------------------------------------------------------
// VadIVAZ

VadIVAZ::VadIVAZ(std::shared_ptr<ModbusClient> client, int address)
    : state_(std::make_shared<State>(std::move(client), address))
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

const std::string& VadIVAZ::name() const
{
    return state_->name;
}

const std::shared_ptr<ModbusClient>& VadIVAZ::client() const
{
    return state_->client;
}

int VadIVAZ::address() const
{
    return state_->address;
}

bool VadIVAZ::update_registers_async(Callback callback, bool read_info, bool read_settings,
                                     bool read_state, bool read_values, bool read_calibr)
{
    const Flags flags{read_info, read_settings, read_state, read_values, read_calibr};
    // The body co-owns the state, never the driver: it may outlive both close() and the driver.
    auto body = [state = state_, callback = std::move(callback), flags](ThreadTicket& ticket) {
        state->update_registers_worker(ticket, callback, flags);
    };
    if (!worker_.try_start(std::move(body))) {
        console::print_line("Предыдущее обновление ещё не завершено, пропускаем запуск нового.");
        return false;
    }
    return true;
}

void VadIVAZ::update_registers(bool read_info, bool read_settings, bool read_state,
                               bool read_values, bool read_calibr)
{
    state_->update_registers({read_info, read_settings, read_state, read_values, read_calibr});
}

DeviceData VadIVAZ::get_device_data() const
{
    std::lock_guard lock(state_->data_mutex);
    return state_->data;
}

int VadIVAZ::get_output_value(int channel) const
{
    check_channel(channel);
    std::lock_guard lock(state_->data_mutex);
    return state_->data.values.val.at(channel);
}

VadIVAZRanges VadIVAZ::get_output_range(int channel) const
{
    check_channel(channel);
    std::lock_guard lock(state_->data_mutex);
    return state_->data.settings.channels.at(channel).range;
}

void VadIVAZ::stop_updating()
{
    using namespace std::chrono_literals;
    if (worker_.stop(1000ms) == RefreshWorker::StopResult::StillRunning)
        console::print_line("Предупреждение: Поток обновления не завершился корректно");
}

void VadIVAZ::close()
{
    stop_updating();
    console::print_line("Устройство успешно закрыто");
}

// ---------------------------------------------------------------------------------------------
// Writes

ModbusStatus VadIVAZ::write_one(const char* key, int value)
{
    const ModbusRegister* reg = entry(key);
    if (!state_->client)
        return ModbusStatus::CONNECTION_ERROR;
    return state_->client->write_register_by_obj(reg, value, state_->address);
}

ModbusStatus VadIVAZ::write_many(const char* key, const std::vector<int>& values)
{
    const ModbusRegister* reg = entry(key);
    if (!state_->client)
        return ModbusStatus::CONNECTION_ERROR;
    return state_->client->write_registers_by_obj(reg, values, state_->address);
}

ModbusStatus VadIVAZ::write_communication_params(
    const std::optional<DeviceCommunicationSettings>& comm_settings)
{
    if (!comm_settings)
        return ModbusStatus::SUCCESS;
    const DeviceCommunicationSettings& c = *comm_settings;
    // Five words to registers 20..24; register 25 of the block is never written.
    return write_many("settings_communication", {c.address, c.baud_rate.code(), c.protocol.code(),
                                                 c.parity.code(), c.stop_bits.code()});
}

ModbusStatus VadIVAZ::write_sw_timer_params(const std::optional<SWTimerSettings>& sw_timer)
{
    if (!sw_timer)
        return ModbusStatus::SUCCESS;
    int word = sw_timer->value & 255;
    if (sw_timer->enabled)
        word |= 256;
    return write_one("sw_timer_settings", word);
}

ModbusStatus VadIVAZ::write_sw_timer_reset()
{
    return write_one("sw_timer_state", 0xF1);
}

ModbusStatus VadIVAZ::write_outputs_config(
    const std::optional<std::map<int, ChannelSettings>>& output_settings)
{
    if (!output_settings)
        return ModbusStatus::SUCCESS;
    std::vector<int> words(16, 0);
    for (int n = 1; n <= 4; ++n) {
        auto it = output_settings->find(n);
        if (it == output_settings->end())
            throw std::out_of_range("No settings for output " + std::to_string(n));
        const ChannelSettings& ch = it->second;
        words[n - 1] = ch.range.code();
        words[n + 3] = ch.slew_rate.code();
        words[n + 7] = ch.safe_value;
        words[n + 11] = ch.power_on_value;
    }
    return write_many("settings_outputs", words);
}

ModbusStatus VadIVAZ::send_calibrate_cmnd(std::optional<VadIVAZCalibCmnd> cmnd, int channel)
{
    if (!cmnd)
        return ModbusStatus::SUCCESS;
    return write_many("calibration_full_cmnd", {cmnd->code(), channel});
}

ModbusStatus VadIVAZ::set_output_value(int channel, int raw_value)
{
    check_channel(channel);
    const std::string key = "output" + std::to_string(channel) + "_value";
    return write_one(key.c_str(), raw_value);
}

ModbusStatus VadIVAZ::set_calibr_value(int val)
{
    return write_one("calibration_value", val);
}

} // namespace oxa_kavo
