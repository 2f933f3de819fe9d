#pragma once
// The program's one link to the bus: result codes, register descriptors and `ModbusClient`,
// a Modbus RTU master on a serial port.

#include "core/logging.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RtuClient;

// Result code of every Modbus operation. Values are fixed: callers and the status texts go by them.
enum class ModbusStatus : int {
    SUCCESS = 0,
    DEVICE_ERROR = 1,
    CONNECTION_ERROR = 2,
    TIMEOUT = 3,
    INVALID_PARAMS = 4,
};

// Texts of the result codes, by integer value ("Неизвестный статус" for any other value).
std::string modbus_status_text(int status);

// Kind of a register block.
enum class RegisterType {
    HOLDING,  // function 3; the only kind that can be written (functions 6 and 16)
    INPUT,    // function 4
    COIL,     // function 1
    DISCRETE, // function 2
};

// "holding", "input", "coil" or "discrete".
std::string_view register_type_value(RegisterType type);

// Descriptor of one block of consecutive registers. Created once with the register tables and
// shared read-only by every thread afterwards.
struct ModbusRegister {
    // Throws std::invalid_argument for an address outside 0..65535 or a count below 1.
    ModbusRegister(int address, std::string name, std::string description,
                   RegisterType type = RegisterType::HOLDING, int count = 1, bool writable = true);

    int address;
    std::string name;
    std::string description;
    RegisterType type;
    int count;
    bool writable;

    bool operator==(const ModbusRegister&) const = default;
};

// Name-keyed table of descriptors in the order they were added; refuses a second descriptor of a
// name already present. It refers to the descriptors it is given, it does not copy them.
class ModbusRegisterMap {
public:
    using RegisterPtr = std::shared_ptr<ModbusRegister>;

    // Throws std::invalid_argument "Регистр с именем <name> уже существует" for a duplicate name.
    void add_register(RegisterPtr reg);
    // The descriptor filed under `name`, or nullptr.
    RegisterPtr get_register(std::string_view name) const;
    // All descriptors in insertion order (a new list; the same descriptors).
    std::vector<RegisterPtr> get_all_registers() const;

    std::vector<RegisterPtr> registers;
};

// Outcome of a read: the register values (nothing on failure) and the status.
struct ReadResult {
    std::optional<std::vector<int>> values;
    ModbusStatus status;
};

// Modbus RTU master over one serial port. Shared by the GUI thread, the scanner thread and the
// drivers' refresh threads; it never throws to its callers (argument checks aside, every failure is
// a status). Requests of all threads are serialised by the RTU client underneath.
class ModbusClient {
public:
    ModbusClient();
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    bool connect(const std::string& port, int baudrate = 9600, const std::string& parity = "N",
                 int stopbits = 1, double timeout = 1.0);
    void disconnect();
    bool is_connected() const;

    ReadResult read_register(int address, int count = 1, int slave = 1,
                             RegisterType reg_type = RegisterType::HOLDING);
    // Pure arithmetic on 16-bit register codes; static so that code without a link can use them.
    static int cnv_int16_to_int(int raw_value);
    static int cnv_int_to_int16(int value);
    ReadResult read_register_by_obj(const ModbusRegister* reg, int slave = 1);
    std::string get_status_message(int status) const;
    std::string get_status_message(ModbusStatus status) const;
    std::string registers_to_string(const std::vector<int>& registers) const;
    ModbusStatus write_register(int address, int value, int slave = 1);
    ModbusStatus write_registers(int address, const std::vector<int>& values, int slave = 1);
    ModbusStatus write_register_by_obj(const ModbusRegister* reg, int value, int slave = 1);
    ModbusStatus write_registers_by_obj(const ModbusRegister* reg, const std::vector<int>& values,
                                        int slave = 1);
    void close();

    // The RTU client of the current or last connection, or nullptr. The holder keeps it alive; its
    // response timeout and retry count can be read and changed between requests.
    std::shared_ptr<RtuClient> client() const;

    const logging::Logger& logger;

private:
    mutable std::mutex client_mutex_; // guards client_ (the pointer, not the requests)
    std::shared_ptr<RtuClient> client_;
};
