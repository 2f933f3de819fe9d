/*
 * Maps result codes and register kinds to texts, checks register descriptors and keeps them in a
 * name-keyed table. It also implements ModbusClient on top of a shared RtuClient. Each request
 * copies the shared pointer under client_mutex_, checks that the port is open and the arguments
 * are valid, then runs the RtuClient call through trap_request, which turns device replies and
 * exceptions into ModbusStatus values. connect() installs a new RtuClient and close() detaches it,
 * so a request that already holds a copy finishes on the old one.
 */
#include "core/modbus_client.h"

#include "core/ascii_text.h"
#include "core/rtu_client.h"

#include <algorithm>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Result codes and register descriptors

std::string modbus_status_text(int status)
{
    switch (status) {
    case static_cast<int>(ModbusStatus::SUCCESS):
        return "Успешное выполнение";
    case static_cast<int>(ModbusStatus::DEVICE_ERROR):
        return "Ошибка устройства Modbus";
    case static_cast<int>(ModbusStatus::CONNECTION_ERROR):
        return "Ошибка связи";
    case static_cast<int>(ModbusStatus::TIMEOUT):
        return "Таймаут операции";
    case static_cast<int>(ModbusStatus::INVALID_PARAMS):
        return "Некорректные параметры";
    default:
        return "Неизвестный статус";
    }
}

std::string_view register_type_value(RegisterType type)
{
    switch (type) {
    case RegisterType::HOLDING:
        return "holding";
    case RegisterType::INPUT:
        return "input";
    case RegisterType::COIL:
        return "coil";
    case RegisterType::DISCRETE:
        return "discrete";
    }
    // Reached only for a value outside the four enumerators, which gives an empty view.
    return {};
}

ModbusRegister::ModbusRegister(int address_, std::string name_, std::string description_,
                               RegisterType type_, int count_, bool writable_)
    : address(address_), name(std::move(name_)), description(std::move(description_)),
      type(type_), count(count_), writable(writable_)
{
    // The check runs after the members are set; the throw means no object is built. Both 0 and
    // 65535 are accepted.
    if (address < 0 || address > 65535)
        throw std::invalid_argument("Адрес регистра должен быть в диапазоне 0-65535");
    if (count < 1)
        throw std::invalid_argument("Количество регистров должно быть >= 1");
}

void ModbusRegisterMap::add_register(RegisterPtr reg)
{
    // A linear search by name, so adding n descriptors costs O(n²) comparisons overall; a name
    // already present throws and leaves the table unchanged.
    if (get_register(reg->name))
        throw std::invalid_argument("Регистр с именем " + reg->name + " уже существует");
    registers.push_back(std::move(reg));
}

ModbusRegisterMap::RegisterPtr ModbusRegisterMap::get_register(std::string_view name) const
{
    auto it = std::find_if(registers.begin(), registers.end(),
                           [name](const RegisterPtr& r) { return r->name == name; });
    // Returns the stored shared descriptor itself, not a copy, so a change made through it is seen
    // by every holder.
    return it == registers.end() ? nullptr : *it;
}

std::vector<ModbusRegisterMap::RegisterPtr> ModbusRegisterMap::get_all_registers() const
{
    return registers;
}

// ---------------------------------------------------------------------------------------------
// ModbusClient

namespace {

bool is_word_address(int address)
{
    return address >= 0 && address <= 65535;
}

// The one place where errors of a request become statuses: the link never throws.
template <class Request>
ModbusStatus trap_request(Request&& send, std::optional<std::vector<int>>* values = nullptr)
{
    // The only place where a request's outcome becomes a status. An exception response or a
    // ModbusError gives DEVICE_ERROR, and any other exception gives CONNECTION_ERROR. TIMEOUT is
    // never produced here. The values are stored only on success, so on failure they stay as the
    // caller left them.
    try {
        RtuResponse response = send();
        if (response.is_error)
            return ModbusStatus::DEVICE_ERROR;
        if (values)
            *values = std::move(response.registers);
        return ModbusStatus::SUCCESS;
    } catch (const ModbusError&) {
        return ModbusStatus::DEVICE_ERROR;
    } catch (...) {
        return ModbusStatus::CONNECTION_ERROR;
    }
}

} // namespace

ModbusClient::ModbusClient() : logger(logging::modbus_client_logger()) {}

ModbusClient::~ModbusClient()
{
    close();
}

bool ModbusClient::connect(const std::string& port, int baudrate, const std::string& parity,
                           int stopbits, double timeout)
{
    try {
        // Reconnecting closes the old port before the new one is tried.
        if (is_connected())
            disconnect();
        // Parity must be exactly one character, such as "N" or "E". A longer text like "None"
        // throws here, gets logged, and connect returns false.
        if (parity.size() != 1)
            throw std::invalid_argument("Недопустимая чётность: " + parity);
        auto fresh = std::make_shared<RtuClient>(port, baudrate, parity.front(), stopbits, timeout,
                                                 RtuClient::DEFAULT_RETRIES);
        {
            // The new client is published before open(), so a failed open still leaves it
            // reachable through client() as the last connection, and the code below closes it.
            std::lock_guard lock(client_mutex_);
            client_ = fresh;
        }
        if (!fresh->open())
            throw ConnectionError("Не удалось открыть порт");
        logger.info("Подключено к " + port + " (" + std::to_string(baudrate) + "/" + parity + "/"
                    + std::to_string(stopbits) + ")");
        return true;
    } catch (const std::exception& e) {
        logger.error(std::string("Ошибка подключения: ") + e.what());
    } catch (...) {
        logger.error("Ошибка подключения: неизвестная ошибка");
    }
    if (auto current = client())
        current->close();
    return false;
}

void ModbusClient::disconnect()
{
    auto current = client();
    // Unlike close(), disconnect keeps client_ set, so client() still returns the closed
    // RtuClient.
    if (!current || !current->is_open())
        return;
    try {
        current->close();
        logger.info("Соединение закрыто");
    } catch (const std::exception& e) {
        logger.error(std::string("Ошибка закрытия соединения: ") + e.what());
    }
}

bool ModbusClient::is_connected() const
{
    auto current = client();
    return current && current->is_open();
}

ReadResult ModbusClient::read_register(int address, int count, int slave, RegisterType reg_type)
{
    // One copy of the client for the whole request: a concurrent connect or close cannot free it.
    auto current = client();
    if (!current || !current->is_open())
        return {std::nullopt, ModbusStatus::CONNECTION_ERROR};
    // For example, address 65536 or count 2001 gives INVALID_PARAMS before anything is sent. Count
    // 2000 is allowed here and left to the RTU client.
    if (!is_word_address(address) || count < 1 || count > 2000)
        return {std::nullopt, ModbusStatus::INVALID_PARAMS};

    // A pointer to member picks the read function for the register kind. It stays null only for a
    // value outside the four enumerators.
    RtuResponse (RtuClient::*read)(int, int, int) = nullptr;
    switch (reg_type) {
    case RegisterType::HOLDING:
        read = &RtuClient::read_holding_registers;
        break;
    case RegisterType::INPUT:
        read = &RtuClient::read_input_registers;
        break;
    case RegisterType::COIL:
        read = &RtuClient::read_coils;
        break;
    case RegisterType::DISCRETE:
        read = &RtuClient::read_discrete_inputs;
        break;
    }
    if (!read)
        return {std::nullopt, ModbusStatus::INVALID_PARAMS};

    ReadResult result{std::nullopt, ModbusStatus::SUCCESS};
    // The values are filled only when the status is SUCCESS; otherwise they stay nullopt.
    result.status = trap_request([&] { return ((*current).*read)(address, count, slave); },
                                 &result.values);
    return result;
}

int ModbusClient::cnv_int16_to_int(int raw_value)
{
    // 64-bit arithmetic: the rule also holds for values far outside 0..65535.
    const long long raw = raw_value;
    // Only bit 15 decides the sign. For example, 65535 gives 65535 - 65536 = -1, 40000 gives
    // -25536, and 32767 stays 32767.
    return static_cast<int>((raw & 0x8000) ? raw - 65536 : raw);
}

int ModbusClient::cnv_int_to_int16(int value)
{
    // Keeps the low 16 bits. For example, -1 gives 65535 and 70000 gives 70000 - 65536 = 4464.
    return value & 0xFFFF;
}

ReadResult ModbusClient::read_register_by_obj(const ModbusRegister* reg, int slave)
{
    if (!reg)
        return {std::nullopt, ModbusStatus::INVALID_PARAMS};
    return read_register(reg->address, reg->count, slave, reg->type);
}

std::string ModbusClient::get_status_message(int status) const
{
    return modbus_status_text(status);
}

std::string ModbusClient::get_status_message(ModbusStatus status) const
{
    return modbus_status_text(static_cast<int>(status));
}

std::string ModbusClient::registers_to_string(const std::vector<int>& registers) const
{
    std::string text;
    // Each register gives two bytes, low byte first. For example, 0x4241 gives 'A' and then 'B'.
    text.reserve(registers.size() * 2);
    for (int value : registers) {
        for (int byte : {value & 0xFF, (value >> 8) & 0xFF}) {
            if (byte <= 127) // non-ASCII bytes are dropped, not replaced
                text.push_back(static_cast<char>(byte));
        }
    }
    // NULs from both ends first, then whitespace; NULs that the second step uncovers stay.
    const auto first = text.find_first_not_of('\0');
    // An empty list, or one made only of NUL bytes, gives an empty string. A worked trace:
    // {0x2041, 0x0000} gives the bytes 'A', ' ', NUL, NUL; trimming the NULs leaves "A ", and
    // stripping white space leaves "A".
    if (first == std::string::npos)
        return {};
    return strip_ascii_whitespace(
        std::string_view(text).substr(first, text.find_last_not_of('\0') - first + 1));
}

ModbusStatus ModbusClient::write_register(int address, int value, int slave)
{
    auto current = client();
    if (!current || !current->is_open())
        return ModbusStatus::CONNECTION_ERROR;
    // Only the address is checked here; the value is not.
    if (!is_word_address(address))
        return ModbusStatus::INVALID_PARAMS;
    // The value is left to the RTU client, which refuses one outside 0..65535 before sending.
    return trap_request([&] { return current->write_register(address, value, slave); });
}

ModbusStatus ModbusClient::write_registers(int address, const std::vector<int>& values, int slave)
{
    auto current = client();
    if (!current || !current->is_open())
        return ModbusStatus::CONNECTION_ERROR;
    // Unlike the single write, every value must fit in 0..65535 here. For example, {1, -1} or an
    // empty list gives INVALID_PARAMS with nothing sent.
    if (!is_word_address(address) || values.empty()
        || !std::all_of(values.begin(), values.end(), is_word_address))
        return ModbusStatus::INVALID_PARAMS;
    return trap_request([&] { return current->write_registers(address, values, slave); });
}

ModbusStatus ModbusClient::write_register_by_obj(const ModbusRegister* reg, int value, int slave)
{
    // Only writable holding descriptors can be written; a coil descriptor, for example, gives
    // INVALID_PARAMS.
    if (!reg || reg->type != RegisterType::HOLDING || !reg->writable)
        return ModbusStatus::INVALID_PARAMS;
    return write_register(reg->address, value, slave);
}

ModbusStatus ModbusClient::write_registers_by_obj(const ModbusRegister* reg,
                                                  const std::vector<int>& values, int slave)
{
    if (!reg || reg->type != RegisterType::HOLDING || !reg->writable)
        return ModbusStatus::INVALID_PARAMS;
    return write_registers(reg->address, values, slave);
}

void ModbusClient::close()
{
    std::shared_ptr<RtuClient> current;
    {
        std::lock_guard lock(client_mutex_);
        // The pointer is taken out under the lock and the port is closed outside it, so client()
        // callers are not held up by a slow close. After this, client() returns nullptr and
        // is_connected() is false.
        current = std::move(client_);
        client_.reset();
    }
    if (current)
        current->close();
}

std::shared_ptr<RtuClient> ModbusClient::client() const
{
    std::lock_guard lock(client_mutex_);
    // The returned copy keeps the RtuClient alive even if another thread calls close() or
    // connect() meanwhile.
    return client_;
}
