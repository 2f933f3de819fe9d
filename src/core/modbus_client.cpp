#include "core/modbus_client.h"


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
    return {};
}

ModbusRegister::ModbusRegister(int address_, std::string name_, std::string description_,
                               RegisterType type_, int count_, bool writable_)
    : address(address_), name(std::move(name_)), description(std::move(description_)),
      type(type_), count(count_), writable(writable_)
{
    if (address < 0 || address > 65535)
        throw std::invalid_argument("Адрес регистра должен быть в диапазоне 0-65535");
    if (count < 1)
        throw std::invalid_argument("Количество регистров должно быть >= 1");
}

void ModbusRegisterMap::add_register(RegisterPtr reg)
{
    if (get_register(reg->name))
        throw std::invalid_argument("Регистр с именем " + reg->name + " уже существует");
    registers.push_back(std::move(reg));
}

ModbusRegisterMap::RegisterPtr ModbusRegisterMap::get_register(std::string_view name) const
{
    auto it = std::find_if(registers.begin(), registers.end(),
                           [name](const RegisterPtr& r) { return r->name == name; });
    return it == registers.end() ? nullptr : *it;
}

std::vector<ModbusRegisterMap::RegisterPtr> ModbusRegisterMap::get_all_registers() const
{
    return registers;
}

// ---------------------------------------------------------------------------------------------
// ModbusClient

