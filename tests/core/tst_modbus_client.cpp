// The Modbus link over a real pseudo-terminal with simulated modules: check order and statuses,
// retries and their timing, garbled and late answers, port loss, exclusive use, real bit rates,
// concurrent requests, closing while a request is on the line, and the conversions.

#include "core/logging.h"
#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "sim/sim_bus.h"

#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Short response timeout of most cases.
constexpr double T = 0.05;

const std::string OPEN_FAILED = "Ошибка подключения: Не удалось открыть порт";
const std::string CLOSED = "Соединение закрыто";

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<int> ints(const std::vector<uint16_t>& words)
{
    return {words.begin(), words.end()};
}

// One call of the link, described for the data tables.
struct Call {
    enum Kind { read, write_one, write_many, read_obj, write_one_obj, write_many_obj };
    Kind kind = read;
    int address = 0;
    int count = 1;
    RegisterType type = RegisterType::HOLDING;
    std::vector<int> values;
    int slave = 1;
    // For the descriptor operations: no descriptor, or one that is not writable.
    bool null_descriptor = false;
    bool writable = true;

    ModbusStatus run(ModbusClient& link) const
    {
        if (kind == read || kind == read_obj) {
            ReadResult r{};
            if (kind == read) {
                r = link.read_register(address, count, slave, type);
            } else {
                const ModbusRegister reg(address, "r", "", type, count, writable);
                r = link.read_register_by_obj(null_descriptor ? nullptr : &reg, slave);
            }
            // Values come exactly with SUCCESS, and then as many as asked for.
            if (r.values.has_value() != (r.status == ModbusStatus::SUCCESS))
                return static_cast<ModbusStatus>(-100);
            if (r.values && static_cast<int>(r.values->size()) != count)
                return static_cast<ModbusStatus>(-101);
            return r.status;
        }
        const ModbusRegister reg(address < 0 || address > 65535 ? 0 : address, "w", "", type,
                                 std::max<int>(1, static_cast<int>(values.size())), writable);
        const ModbusRegister* p = null_descriptor ? nullptr : &reg;
        switch (kind) {
        case write_one:
            return link.write_register(address, values.at(0), slave);
        case write_many:
            return link.write_registers(address, values, slave);
        case write_one_obj:
            return link.write_register_by_obj(p, values.at(0), slave);
        case write_many_obj:
            return link.write_registers_by_obj(p, values, slave);
        default:
            return static_cast<ModbusStatus>(-102);
        }
    }
};

Call read_call(int address, int count, RegisterType type = RegisterType::HOLDING, int slave = 1)
{
    Call c;
    c.address = address;
    c.count = count;
    c.type = type;
    c.slave = slave;
    return c;
}

Call write_call(Call::Kind kind, int address, std::vector<int> values, int slave = 1)
{
    Call c;
    c.kind = kind;
    c.address = address;
    c.values = std::move(values);
    c.slave = slave;
    return c;
}

// A line with module 1 on it and a link to it.
struct Line {
    sim::SimBus bus;
    std::shared_ptr<sim::Slave> module = bus.add_slave(1);
    ModbusClient link;

    bool connect(double timeout = T, int baud = 115200)
    {
        return link.connect(bus.device_path(), baud, "N", 1, timeout);
    }
};

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(ModbusStatus)
Q_DECLARE_METATYPE(sim::Fault)

char* toString(const ModbusStatus& status)
{
    return qstrdup(QByteArray::number(static_cast<int>(status)).constData());
}

class TestModbusClient : public QObject {
    Q_OBJECT

private slots:
    void not_connected_data();
    void not_connected();
    void checks_when_connected_data();
    void checks_when_connected();
    void reads_give_values_in_address_order();
    void descriptor_count_is_not_compared_with_values();
    void exception_answers_after_one_send_data();
    void exception_answers_after_one_send();
    void answer_ends_after_quiet_line_data();
    void answer_ends_after_quiet_line();
    void unanswered_sends_data();
    void unanswered_sends();
    void silence_takes_all_sends_with_connect_retries();
    void late_reply_does_not_poison_next_request();
    void response_wait_adds_frame_time_data();
    void response_wait_adds_frame_time();
    void timeout_counts_after_frame_has_gone_data();
    void timeout_counts_after_frame_has_gone();
    void guard_holds_back_only_a_different_request_data();
    void guard_holds_back_only_a_different_request();
    void slow_module_never_answers_another_request_data();
    void slow_module_never_answers_another_request();
    void close_ends_request_held_back_by_guard();
    void junk_before_send_is_discarded();
    void frame_in_two_parts_is_awaited();
    void unplug_gives_connection_error();
    void concurrent_requests_arrive_intact();
    void waiting_request_goes_next();
    void close_during_request_data();
    void close_during_request();
    void line_speed_is_really_set_data();
    void line_speed_is_really_set();
    void port_is_exclusive();
    void connect_failures_data();
    void connect_failures();
    void reconnect_closes_old_port_first();
    void disconnect_and_close_are_harmless();
    void int16_conversions_data();
    void int16_conversions();
    void registers_to_string_data();
    void registers_to_string();
};

// ---------------------------------------------------------------------------------------------
// Check order

void TestModbusClient::not_connected_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<ModbusStatus>("status");
    const auto C = ModbusStatus::CONNECTION_ERROR;
    const auto I = ModbusStatus::INVALID_PARAMS;

    QTest::newRow("read 0") << read_call(0, 1) << C;
    // The connection is tested before the arguments...
    QTest::newRow("read 65536") << read_call(65536, 1) << C;
    QTest::newRow("read count 0") << read_call(0, 0) << C;
    QTest::newRow("write_register") << write_call(Call::write_one, 0, {1}) << C;
    QTest::newRow("write_register -1") << write_call(Call::write_one, -1, {1}) << C;
    QTest::newRow("write_registers") << write_call(Call::write_many, 0, {1, 2}) << C;
    QTest::newRow("write_registers bad value") << write_call(Call::write_many, 0, {70000}) << C;
    Call obj = read_call(0, 2);
    obj.kind = Call::read_obj;
    QTest::newRow("read_by_obj") << obj << C;
    QTest::newRow("write_by_obj") << write_call(Call::write_one_obj, 0, {1}) << C;
    QTest::newRow("write_many_by_obj") << write_call(Call::write_many_obj, 0, {1}) << C;
    // ...but the descriptor before the connection.
    obj.null_descriptor = true;
    QTest::newRow("read_by_obj without descriptor") << obj << I;
    Call w = write_call(Call::write_one_obj, 0, {1});
    w.type = RegisterType::INPUT;
    QTest::newRow("write_by_obj INPUT") << w << I;
    w.kind = Call::write_many_obj;
    QTest::newRow("write_many_by_obj INPUT") << w << I;
    w.type = RegisterType::HOLDING;
    w.writable = false;
    QTest::newRow("write_many_by_obj not writable") << w << I;
    w.kind = Call::write_one_obj;
    QTest::newRow("write_by_obj not writable") << w << I;
    w.writable = true;
    w.null_descriptor = true;
    QTest::newRow("write_by_obj without descriptor") << w << I;
}

void TestModbusClient::not_connected()
{
    QFETCH(Call, call);
    QFETCH(ModbusStatus, status);

    sim::SimBus bus;
    bus.add_slave(1);
    const std::string path = bus.device_path();

    // Never connected, after disconnect, after close, after a failed connect.
    ModbusClient fresh;
    QCOMPARE(call.run(fresh), status);

    ModbusClient disconnected;
    QVERIFY(disconnected.connect(path, 9600, "N", 1, T));
    disconnected.disconnect();
    QVERIFY(disconnected.client());
    QCOMPARE(call.run(disconnected), status);

    ModbusClient closed;
    QVERIFY(closed.connect(path, 9600, "N", 1, T));
    closed.close();
    QVERIFY(!closed.client());
    QCOMPARE(call.run(closed), status);

    ModbusClient failed;
    {
        logging::Capture quiet;
        QVERIFY(!failed.connect("/dev/does-not-exist-oxa", 9600, "N", 1, T));
    }
    QCOMPARE(call.run(failed), status);

    QCOMPARE(bus.request_count(), size_t(0));
}

void TestModbusClient::checks_when_connected_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<ModbusStatus>("status");
    QTest::addColumn<int>("sent"); // requests that reach the line

    const auto S = ModbusStatus::SUCCESS;
    const auto D = ModbusStatus::DEVICE_ERROR;
    const auto C = ModbusStatus::CONNECTION_ERROR;
    const auto I = ModbusStatus::INVALID_PARAMS;
    const auto H = RegisterType::HOLDING;
    const auto IN = RegisterType::INPUT;
    const auto CO = RegisterType::COIL;
    const auto DI = RegisterType::DISCRETE;

    QTest::newRow("address -1") << read_call(-1, 1) << I << 0;
    QTest::newRow("address 65536") << read_call(65536, 1) << I << 0;
    QTest::newRow("address 0") << read_call(0, 1) << S << 1;
    QTest::newRow("address 65535") << read_call(65535, 1) << S << 1;
    // The end of the block is the module's business: it answers exception 2.
    QTest::newRow("65535 count 6 is sent") << read_call(65535, 6) << D << 1;
    QTest::newRow("count 0") << read_call(0, 0) << I << 0;
    QTest::newRow("count -1 input") << read_call(0, -1, IN) << I << 0;
    for (auto [type, name] : {std::pair{H, "holding"}, {IN, "input"}, {CO, "coil"}, {DI, "discrete"}})
        QTest::addRow("count 2001 %s", name) << read_call(0, 2001, type) << I << 0;
    QTest::newRow("holding 125") << read_call(0, 125, H) << S << 1;
    QTest::newRow("holding 126 refused by the client") << read_call(0, 126, H) << C << 0;
    QTest::newRow("input 2000 refused by the client") << read_call(0, 2000, IN) << C << 0;
    QTest::newRow("coil 2000") << read_call(0, 2000, CO) << S << 1;
    QTest::newRow("discrete 2000") << read_call(0, 2000, DI) << S << 1;
    Call obj = read_call(100, 126);
    obj.kind = Call::read_obj;
    QTest::newRow("by_obj holding 126") << obj << C << 0;
    obj.count = 3;
    obj.type = IN;
    QTest::newRow("by_obj input 3") << obj << S << 1;

    QTest::newRow("write_register 65535") << write_call(Call::write_one, 0, {65535}) << S << 1;
    QTest::newRow("write_register 65536") << write_call(Call::write_one, 0, {65536}) << C << 0;
    QTest::newRow("write_register -1") << write_call(Call::write_one, 0, {-1}) << C << 0;
    QTest::newRow("write_register address 65536")
        << write_call(Call::write_one, 65536, {1}) << I << 0;
    QTest::newRow("write_register address -1") << write_call(Call::write_one, -1, {1}) << I << 0;
    QTest::newRow("write_registers 0 65535")
        << write_call(Call::write_many, 0, {0, 65535}) << S << 1;
    QTest::newRow("write_registers 1 65536")
        << write_call(Call::write_many, 0, {1, 65536}) << I << 0;
    QTest::newRow("write_registers -1") << write_call(Call::write_many, 0, {-1}) << I << 0;
    QTest::newRow("write_registers empty") << write_call(Call::write_many, 0, {}) << I << 0;
    QTest::newRow("write_registers address 65536")
        << write_call(Call::write_many, 65536, {1}) << I << 0;
    QTest::newRow("write_registers 123 values")
        << write_call(Call::write_many, 0, std::vector<int>(123, 7)) << S << 1;
    QTest::newRow("write_registers 124 refused by the client")
        << write_call(Call::write_many, 0, std::vector<int>(124, 7)) << C << 0;
    QTest::newRow("write_register_by_obj 65536")
        << write_call(Call::write_one_obj, 5, {65536}) << C << 0;
    QTest::newRow("write_registers_by_obj -1")
        << write_call(Call::write_many_obj, 5, {3, -1}) << I << 0;

    // libmodbus keeps its previous slave when it refuses one: nothing may go to that slave.
    QTest::newRow("slave 248 refused") << read_call(0, 1, H, 248) << C << 0;
    QTest::newRow("write to slave 300 refused")
        << write_call(Call::write_one, 0, {1}, 300) << C << 0;
    // No module at 5: the request is sent 1 + retries times.
    QTest::newRow("slave 5 silent") << read_call(0, 1, H, 5) << D << 4;
}

void TestModbusClient::checks_when_connected()
{
    QFETCH(Call, call);
    QFETCH(ModbusStatus, status);
    QFETCH(int, sent);

    Line line;
    QVERIFY(line.connect());
    // A request to module 1 first, so that a refused slave address cannot fall back to it.
    QCOMPARE(line.link.read_register(0).status, ModbusStatus::SUCCESS);
    line.bus.clear_requests();

    QCOMPARE(call.run(line.link), status);
    if (sent > 0)
        QVERIFY(line.bus.wait_for_requests(size_t(sent), 500ms));
    QTest::qWait(5);
    QCOMPARE(line.bus.request_count(), size_t(sent));
    QVERIFY(line.link.is_connected());
    // A refused or failed request changes nothing: the next one goes out normally.
    QCOMPARE(line.link.read_register(1).status, ModbusStatus::SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Answers

void TestModbusClient::reads_give_values_in_address_order()
{
    Line line;
    QVERIFY(line.connect());
    const std::vector<uint16_t> words{0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234};
    line.module->set_holding(200, words);
    line.module->set_input(300, std::vector<uint16_t>{9, 0, 65535});
    line.module->set_holding(400, std::vector<uint16_t>{0, 5, 0, 0, 1, 65535, 0, 0, 2});
    line.module->set_input(500, std::vector<uint16_t>{1, 0, 0});

    auto r = line.link.read_register(200, 6);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, ints(words));

    const ModbusRegister inputs(300, "in", "", RegisterType::INPUT, 3, false);
    r = line.link.read_register_by_obj(&inputs, 1);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, (std::vector<int>{9, 0, 65535}));

    // Bit reads give one 0/1 value per bit.
    r = line.link.read_register(400, 9, 1, RegisterType::COIL);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, (std::vector<int>{0, 1, 0, 0, 1, 1, 0, 0, 1}));
    r = line.link.read_register(500, 3, 1, RegisterType::DISCRETE);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, (std::vector<int>{1, 0, 0}));

    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(4));
    QCOMPARE(log[0].function, 3);
    QCOMPARE(log[1].function, 4);
    QCOMPARE(log[2].function, 1);
    QCOMPARE(log[3].function, 2);
}

void TestModbusClient::descriptor_count_is_not_compared_with_values()
{
    Line line;
    QVERIFY(line.connect());
    const ModbusRegister block(20, "block", "", RegisterType::HOLDING, 6, true);
    QCOMPARE(line.link.write_registers_by_obj(&block, {11, 12, 13}, 1), ModbusStatus::SUCCESS);
    QCOMPARE(line.link.write_register_by_obj(&block, 40000, 1), ModbusStatus::SUCCESS);

    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(2));
    QCOMPARE(log[0].function, 16);
    QCOMPARE(log[0].address, 20);
    QCOMPARE(log[0].count, 3);
    QCOMPARE(log[1].function, 6);
    QCOMPARE(line.module->holding(20, 4), (std::vector<uint16_t>{40000, 12, 13, 0}));
}

void TestModbusClient::exception_answers_after_one_send_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("code");
    QTest::newRow("read holding, code 2") << read_call(10, 6) << 2;
    QTest::newRow("read input, code 4") << read_call(10, 1, RegisterType::INPUT) << 4;
    QTest::newRow("read coils, code 1") << read_call(10, 8, RegisterType::COIL) << 1;
    QTest::newRow("write_register, code 3") << write_call(Call::write_one, 10, {5}) << 3;
    QTest::newRow("write_registers, code 6") << write_call(Call::write_many, 10, {5, 6}) << 6;
    // A code libmodbus has no name for is an exception answer all the same.
    QTest::newRow("read holding, code 0x20") << read_call(10, 1) << 0x20;
}

void TestModbusClient::exception_answers_after_one_send()
{
    QFETCH(Call, call);
    QFETCH(int, code);
    Line line;
    QVERIFY(line.connect(0.5));
    line.module->add_exception({.code = static_cast<uint8_t>(code)});

    const auto start = Clock::now();
    QCOMPARE(call.run(line.link), ModbusStatus::DEVICE_ERROR);
    QVERIFY(seconds_since(start) < 0.25); // no wait for a timeout
    QCOMPARE(line.bus.request_count(), size_t(1));
    QVERIFY(line.link.is_connected());

    // And the RTU client reports it as an answer with the error flag, not as an error.
    const auto response = line.link.client()->read_holding_registers(0, 1, 1);
    QVERIFY(response.is_error);
    if (code <= 11)
        QCOMPARE(response.exception_code, code);
    QVERIFY(response.registers.empty());
}

void TestModbusClient::answer_ends_after_quiet_line_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopbits");
    QTest::addColumn<bool>("exception");
    QTest::addColumn<double>("gap"); // seconds: four character times of 1 + 8 + stop bits, >= 1 ms
    QTest::newRow("9600/1") << 9600 << 1 << false << 4 * 10 / 9600.0;
    QTest::newRow("9600/1 exception") << 9600 << 1 << true << 4 * 10 / 9600.0;
    QTest::newRow("4800/2") << 4800 << 2 << false << 4 * 11 / 4800.0;
    QTest::newRow("115200/1, at least 1 ms") << 115200 << 1 << false << 0.001;
}

void TestModbusClient::answer_ends_after_quiet_line()
{
    // An answer is complete only once the line has stayed quiet for one poll interval, so the
    // next frame never follows an answer closer than that, whichever thread sends it.
    QFETCH(int, baud);
    QFETCH(int, stopbits);
    QFETCH(bool, exception);
    QFETCH(double, gap);
    Line line;
    QVERIFY(line.link.connect(line.bus.device_path(), baud, "N", stopbits, 0.5));
    if (exception)
        line.module->add_exception({.code = 2});

    constexpr int requests = 5;
    std::atomic<int> answered{0};
    auto reader = [&] {
        for (int i = 0; i < requests; ++i) {
            const auto status = line.link.read_register(i, 2).status;
            if (status == (exception ? ModbusStatus::DEVICE_ERROR : ModbusStatus::SUCCESS))
                ++answered;
        }
    };
    std::thread other(reader);
    reader();
    other.join();
    QCOMPARE(answered.load(), 2 * requests);

    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(2 * requests));
    for (size_t i = 1; i < log.size(); ++i) {
        const double apart = std::chrono::duration<double>(log[i].time - log[i - 1].time).count();
        QVERIFY2(apart >= gap, qPrintable(QString::number(apart * 1e3) + " ms"));
    }
}

void TestModbusClient::unanswered_sends_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<int>("times");   // sim::always: every send
    QTest::addColumn<int>("retries");
    QTest::addColumn<ModbusStatus>("status");
    QTest::addColumn<int>("sends");

    const auto D = ModbusStatus::DEVICE_ERROR;
    const auto S = ModbusStatus::SUCCESS;
    const std::pair<sim::Fault, const char*> faults[] = {
        {sim::Fault::silent, "silent"},
        {sim::Fault::bad_crc, "bad crc"},
        {sim::Fault::wrong_slave_reply, "foreign slave"},
        {sim::Fault::wrong_byte_count, "wrong byte count"},
    };
    for (auto [fault, name] : faults) {
        QTest::addRow("%s, 3 retries", name) << fault << sim::always << 3 << D << 4;
        QTest::addRow("%s, 1 retry", name) << fault << sim::always << 1 << D << 2;
        QTest::addRow("%s, no retry", name) << fault << sim::always << 0 << D << 1;
        QTest::addRow("%s twice, then answered", name) << fault << 2 << 3 << S << 3;
        QTest::addRow("%s once, no retry left", name) << fault << 1 << 0 << D << 1;
    }
}

void TestModbusClient::unanswered_sends()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, times);
    QFETCH(int, retries);
    QFETCH(ModbusStatus, status);
    QFETCH(int, sends);

    Line line;
    QVERIFY(line.connect());
    line.module->set_holding(7, std::vector<uint16_t>{0xAAAA, 0x5555});
    line.link.client()->set_retries(retries);
    line.module->set_fault(fault, times);

    const auto r = line.link.read_register(7, 2);
    QCOMPARE(r.status, status);
    QVERIFY(line.bus.wait_for_requests(size_t(sends), 500ms));
    QTest::qWait(20);
    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(sends));
    for (const auto& request : log) {
        QVERIFY(request.crc_ok);
        QCOMPARE(request.function, 3);
        QCOMPARE(request.address, 7);
        QCOMPARE(request.count, 2);
    }
    if (status == ModbusStatus::SUCCESS)
        QCOMPARE(*r.values, (std::vector<int>{0xAAAA, 0x5555}));

    // The port stays open and the next request is answered normally.
    line.module->clear_faults();
    QVERIFY(line.link.is_connected());
    const auto next = line.link.read_register(8, 1);
    QCOMPARE(next.status, ModbusStatus::SUCCESS);
    QCOMPARE(*next.values, std::vector<int>{0x5555});
}

void TestModbusClient::silence_takes_all_sends_with_connect_retries()
{
    Line line;
    {
        // connect() without a timeout gives the client 1.0 s and 3 retries.
        ModbusClient defaults;
        QVERIFY(defaults.connect(line.bus.device_path()));
        QCOMPARE(defaults.client()->timeout(), 1.0);
        QCOMPARE(defaults.client()->retries(), 3);
    }
    constexpr double timeout = 0.15;
    QVERIFY(line.connect(timeout));
    line.module->set_silent(true);

    const auto start = Clock::now();
    QCOMPARE(line.link.read_register(0, 6).status, ModbusStatus::DEVICE_ERROR);
    const double took = seconds_since(start);
    QCOMPARE(line.bus.request_count(), size_t(4));
    QVERIFY2(took >= 4 * timeout * 0.95 && took < 4 * timeout + 0.15,
             qPrintable(QString::number(took)));

    // Timeout and retry count changed between requests apply to the next one.
    line.bus.clear_requests();
    line.link.client()->set_timeout(0.05);
    line.link.client()->set_retries(1);
    const auto again = Clock::now();
    QCOMPARE(line.link.read_register(0, 6).status, ModbusStatus::DEVICE_ERROR);
    const double took_again = seconds_since(again);
    QCOMPARE(line.bus.request_count(), size_t(2));
    QVERIFY2(took_again >= 0.095 && took_again < 0.2, qPrintable(QString::number(took_again)));

    line.module->set_silent(false);
    QCOMPARE(line.link.read_register(0, 6).status, ModbusStatus::SUCCESS);
}

void TestModbusClient::late_reply_does_not_poison_next_request()
{
    Line line;
    QVERIFY(line.connect(0.1));
    line.link.client()->set_retries(0);
    line.module->set_holding(0, std::vector<uint16_t>{1, 1});
    line.module->set_holding(50, std::vector<uint16_t>{2, 2});
    line.module->set_late_delay(150ms);
    line.module->set_fault(sim::Fault::late_reply, 1);

    QCOMPARE(line.link.read_register(0, 2).status, ModbusStatus::DEVICE_ERROR);
    QTest::qWait(120); // the late answer (1, 1) is in the receive buffer by now
    const auto r = line.link.read_register(50, 2);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, (std::vector<int>{2, 2}));
    const auto r2 = line.link.read_register(0, 2);
    QCOMPARE(r2.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r2.values, (std::vector<int>{1, 1}));
}

void TestModbusClient::response_wait_adds_frame_time_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("stopbits");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("frame_ms"); // bytes x bits per character / rate

    // Functions 1 to 6: 8 bytes whatever the quantity.
    QTest::newRow("1200 N 1, read 6") << 1200 << "N" << 1 << 3 << 6 << 66.6667;   // 8 x 10
    QTest::newRow("1200 E 1, write one") << 1200 << "E" << 1 << 6 << 1 << 73.3333; // 8 x 11
    QTest::newRow("1200 N 2, write 2") << 1200 << "N" << 2 << 16 << 2 << 119.1667; // 13 x 11
    QTest::newRow("2400 N 1, read 6") << 2400 << "N" << 1 << 3 << 6 << 33.3333;   // 8 x 10
    QTest::newRow("2400 E 2, write one") << 2400 << "E" << 2 << 6 << 1 << 40.0;    // 8 x 12
    QTest::newRow("2400 E 2, write 1") << 2400 << "E" << 2 << 16 << 1 << 55.0;     // 11 x 12
    QTest::newRow("9600 N 1, write one") << 9600 << "N" << 1 << 6 << 1 << 8.3333;  // 8 x 10
    QTest::newRow("9600 N 1, 2000 coils") << 9600 << "N" << 1 << 1 << 2000 << 8.3333;
    QTest::newRow("9600 N 2, write 6") << 9600 << "N" << 2 << 16 << 6 << 24.0625;  // 21 x 11
    QTest::newRow("9600 E 1, write 123") << 9600 << "E" << 1 << 16 << 123 << 292.1875; // 255 x 11
    QTest::newRow("19200 O 1, read input") << 19200 << "O" << 1 << 4 << 1 << 4.5833; // 8 x 11
    QTest::newRow("115200 N 1, read 6") << 115200 << "N" << 1 << 3 << 6 << 0.6944; // 8 x 10
    QTest::newRow("115200 E 2, write 16") << 115200 << "E" << 2 << 16 << 16 << 4.2708; // 41 x 12
}

void TestModbusClient::response_wait_adds_frame_time()
{
    QFETCH(int, baud);
    QFETCH(QString, parity);
    QFETCH(int, stopbits);
    QFETCH(int, function);
    QFETCH(int, count);
    QFETCH(double, frame_ms);
    const char p = parity.at(0).toLatin1();
    for (double timeout : {0.05, 1.0}) {
        const double wait = RtuClient::response_wait(timeout, function, count, baud, p, stopbits);
        QVERIFY2(std::abs((wait - timeout) * 1e3 - frame_ms) < 1e-3,
                 qPrintable(QString::number((wait - timeout) * 1e3, 'f', 4)));
    }
}

void TestModbusClient::timeout_counts_after_frame_has_gone_data()
{
    // The pty delivers a frame at once; the module's reply delay here stands for the time the
    // 8-byte request takes on a real line at that rate plus the module's turnaround.
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<ModbusStatus>("status");
    // Probe timeout 0.05 s: the frame alone takes 67 ms at 1200 and 33 ms at 2400.
    QTest::newRow("1200, answer 75 ms after the send") << 1200 << 75 << ModbusStatus::SUCCESS;
    QTest::newRow("2400, answer 55 ms after the send") << 2400 << 55 << ModbusStatus::SUCCESS;
    QTest::newRow("1200, no answer") << 1200 << -1 << ModbusStatus::DEVICE_ERROR;
    QTest::newRow("2400, no answer") << 2400 << -1 << ModbusStatus::DEVICE_ERROR;
}

void TestModbusClient::timeout_counts_after_frame_has_gone()
{
    QFETCH(int, baud);
    QFETCH(int, delay_ms);
    QFETCH(ModbusStatus, status);
    Line line;
    QVERIFY(line.connect(T, baud));
    line.link.client()->set_retries(0);
    line.module->set_holding(10, 4321);
    if (delay_ms < 0)
        line.module->set_silent(true);
    else
        line.module->set_reply_delay(std::chrono::milliseconds(delay_ms));

    const auto start = Clock::now();
    const auto r = line.link.read_register(10, 1);
    const double took = seconds_since(start);
    QCOMPARE(r.status, status);
    if (status == ModbusStatus::SUCCESS) {
        QCOMPARE(*r.values, std::vector<int>{4321});
    } else {
        // Unanswered: the response timeout after the 8 bytes of 10 bits have gone.
        const double wait = T + 80.0 / baud;
        QVERIFY2(took >= 0.95 * wait && took < wait + 0.15, qPrintable(QString::number(took)));
    }
}

void TestModbusClient::guard_holds_back_only_a_different_request_data()
{
    QTest::addColumn<Call>("first");  // goes unanswered
    QTest::addColumn<Call>("second"); // sent right after it
    QTest::addColumn<bool>("held");

    const Call read30 = read_call(30, 1);
    QTest::newRow("same read") << read30 << read30 << false;
    QTest::newRow("other address") << read30 << read_call(28, 1) << true;
    QTest::newRow("other count") << read30 << read_call(30, 2) << true;
    QTest::newRow("other slave") << read30 << read_call(30, 1, RegisterType::HOLDING, 2) << true;
    QTest::newRow("other function") << read30 << read_call(30, 1, RegisterType::INPUT) << true;
    const Call write5 = write_call(Call::write_one, 30, {5});
    QTest::newRow("same write") << write5 << write5 << false;
    QTest::newRow("write of another value")
        << write5 << write_call(Call::write_one, 30, {6}) << true;
    QTest::newRow("read after write") << write5 << read30 << true;
    const Call block = write_call(Call::write_many, 30, {1, 2});
    QTest::newRow("same block write") << block << block << false;
    QTest::newRow("block of other values")
        << block << write_call(Call::write_many, 30, {1, 3}) << true;
}

void TestModbusClient::guard_holds_back_only_a_different_request()
{
    // After an unanswered send a different request waits two response timeouts past the end of
    // that send's wait (a late answer would be taken for its own); the same request goes at once.
    QFETCH(Call, first);
    QFETCH(Call, second);
    QFETCH(bool, held);
    constexpr double timeout = 0.1;
    Line line;
    QVERIFY(line.connect(timeout));
    line.link.client()->set_retries(0);
    line.module->set_silent(true);

    QCOMPARE(first.run(line.link), ModbusStatus::DEVICE_ERROR);
    QCOMPARE(second.run(line.link), ModbusStatus::DEVICE_ERROR);
    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(2));
    const double gap = std::chrono::duration<double>(log[1].time - log[0].time).count();
    if (held)
        QVERIFY2(gap >= 3 * timeout - 0.01, qPrintable(QString::number(gap)));
    else
        QVERIFY2(gap < 2 * timeout, qPrintable(QString::number(gap)));
}

void TestModbusClient::slow_module_never_answers_another_request_data()
{
    QTest::addColumn<double>("timeout");
    QTest::addColumn<int>("delay_ms"); // the module's answer follows each request this late
    QTest::addColumn<int>("retries");
    for (int retries : {0, 1, 3}) {
        QTest::addRow("130 ms against 0.1 s, %d retries", retries) << 0.1 << 130 << retries;
        QTest::addRow("just after 0.05 s, %d retries", retries) << 0.05 << 60 << retries;
    }
}

void TestModbusClient::slow_module_never_answers_another_request()
{
    // Back-to-back reads of different registers of a module that answers only after the timeout:
    // libmodbus cannot tell the late answer to one from the answer to the next (same slave,
    // function and count), so each read must get its own value or fail.
    QFETCH(double, timeout);
    QFETCH(int, delay_ms);
    QFETCH(int, retries);
    Line line;
    QVERIFY(line.connect(timeout));
    line.link.client()->set_retries(retries);
    for (int a = 28; a <= 31; ++a)
        line.module->set_holding(a, static_cast<uint16_t>(1000 + a));
    line.module->set_reply_delay(std::chrono::milliseconds(delay_ms));

    int answered = 0;
    for (int address : {30, 28, 31, 29, 30, 28}) {
        const auto r = line.link.read_register(address, 1);
        if (r.status == ModbusStatus::SUCCESS) {
            QCOMPARE(*r.values, std::vector<int>{1000 + address});
            ++answered;
        } else {
            QCOMPARE(r.status, ModbusStatus::DEVICE_ERROR);
        }
    }
    // With a retry, the late answer to the first send of a read is the answer to its second.
    if (retries > 0)
        QVERIFY(answered > 0);
}

void TestModbusClient::close_ends_request_held_back_by_guard()
{
    constexpr double timeout = 0.5; // a different request is held back for 1 s
    Line line;
    QVERIFY(line.connect(timeout));
    line.link.client()->set_retries(0);
    line.module->set_silent(true);
    QCOMPARE(line.link.read_register(0).status, ModbusStatus::DEVICE_ERROR);

    auto held = std::async(std::launch::async, [&] { return line.link.read_register(1); });
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    line.link.close();
    QCOMPARE(held.get().status, ModbusStatus::CONNECTION_ERROR);
    const double took = seconds_since(start);
    QVERIFY2(took < 0.4, qPrintable(QString::number(took)));
    QCOMPARE(line.bus.request_count(), size_t(1));
}

void TestModbusClient::junk_before_send_is_discarded()
{
    Line line;
    QVERIFY(line.connect());
    line.module->set_holding(3, 77);
    // Noise that looks exactly like a valid answer of module 1 with another value.
    line.bus.send_junk(sim::with_crc({1, 3, 2, 0, 99}));
    QTest::qWait(10);
    const auto r = line.link.read_register(3, 1);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, std::vector<int>{77});
}

void TestModbusClient::frame_in_two_parts_is_awaited()
{
    // An answer that stops after its first bytes is waited for, up to the response timeout, for
    // the rest; the pause inside it is far longer than four character times.
    constexpr double timeout = 0.3;
    sim::SimBus bus; // no module at 9: the test answers by hand
    ModbusClient link;
    QVERIFY(link.connect(bus.device_path(), 115200, "N", 1, timeout));
    link.client()->set_retries(0);

    const auto answer = sim::with_crc({9, 3, 4, 0x12, 0x34, 0x56, 0x78});
    auto result = std::async(std::launch::async, [&] { return link.read_register(0, 2, 9); });
    QVERIFY(bus.wait_for_requests(1, 1000ms));
    // The first bytes half a timeout after the request, the rest 2/3 of a timeout later: the
    // whole answer takes longer than one response timeout, but no single wait does.
    std::this_thread::sleep_for(150ms);
    bus.send_junk({answer.begin(), answer.begin() + 3});
    std::this_thread::sleep_for(200ms);
    bus.send_junk({answer.begin() + 3, answer.end()});
    const auto r = result.get();
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, (std::vector<int>{0x1234, 0x5678}));
}

void TestModbusClient::unplug_gives_connection_error()
{
    Line line;
    QVERIFY(line.connect());
    QCOMPARE(line.link.read_register(0).status, ModbusStatus::SUCCESS);
    line.bus.unplug();
    QTRY_VERIFY(!line.bus.plugged());

    QCOMPARE(line.link.read_register(0).status, ModbusStatus::CONNECTION_ERROR);
    // The dead port is not reported as open, and nothing is left to close.
    QVERIFY(!line.link.is_connected());
    QCOMPARE(line.link.write_register(0, 1), ModbusStatus::CONNECTION_ERROR);
    logging::Capture log;
    line.link.disconnect();
    QVERIFY(log.records().empty());
}

// ---------------------------------------------------------------------------------------------
// Threads

void TestModbusClient::concurrent_requests_arrive_intact()
{
    sim::SimBus bus;
    constexpr int modules = 4;
    constexpr int rounds = 25;
    for (int m = 1; m <= modules; ++m) {
        auto slave = bus.add_slave(m);
        for (int a = 0; a < 10; ++a)
            slave->set_holding(a, static_cast<uint16_t>(m * 1000 + a));
    }
    ModbusClient link;
    QVERIFY(link.connect(bus.device_path(), 115200, "N", 1, 0.5));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int m = 1; m <= modules; ++m) {
        threads.emplace_back([&, m] {
            for (int i = 0; i < rounds; ++i) {
                const int address = i % 5;
                if (i % 5 == 4) {
                    if (link.write_register(20 + m, i, m) != ModbusStatus::SUCCESS)
                        ++wrong;
                    continue;
                }
                const auto r = link.read_register(address, 5, m);
                if (r.status != ModbusStatus::SUCCESS || r.values->size() != 5
                    || (*r.values)[0] != m * 1000 + address)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
    const auto log = bus.requests();
    QCOMPARE(log.size(), size_t(modules * rounds));
    for (const auto& request : log)
        QVERIFY(request.crc_ok);
}

void TestModbusClient::waiting_request_goes_next()
{
    // A refresh sends read after read; a write from another thread that arrives while one read is
    // on the line must go out right after it, not after the whole series.
    Line line;
    line.module->set_reply_delay(std::chrono::milliseconds(100));
    QVERIFY(line.connect(0.5));
    constexpr int reads = 6;
    std::thread refresh([&] {
        for (int i = 0; i < reads; ++i)
            line.link.read_register(i, 1, 1);
    });
    QVERIFY(line.bus.wait_for_requests(2, std::chrono::seconds(2)));
    QCOMPARE(line.link.write_register(100, 7, 1), ModbusStatus::SUCCESS);
    refresh.join();

    const auto log = line.bus.requests();
    QCOMPARE(log.size(), size_t(reads + 1));
    const auto write = std::find_if(log.begin(), log.end(),
                                    [](const sim::Request& r) { return r.function == 6; });
    QVERIFY(write != log.end());
    // Sent while the second read was on the line: third on the wire (one more for slack).
    QVERIFY2(write - log.begin() <= 3, qPrintable(QString::number(write - log.begin())));
}

void TestModbusClient::close_during_request_data()
{
    QTest::addColumn<int>("how"); // 0 close, 1 disconnect, 2 connect to another line
    QTest::newRow("close") << 0;
    QTest::newRow("disconnect") << 1;
    QTest::newRow("connect elsewhere") << 2;
}

void TestModbusClient::close_during_request()
{
    QFETCH(int, how);
    constexpr double timeout = 0.3;
    Line line;
    sim::SimBus other;
    QVERIFY(line.connect(timeout));
    line.module->set_silent(true);

    // A reader of its own client copy, as the scanner holds one.
    auto held = line.link.client();
    auto in_flight = std::async(std::launch::async, [&] { return line.link.read_register(0, 6); });
    QVERIFY(line.bus.wait_for_requests(1, 1000ms));

    const auto start = Clock::now();
    {
        logging::Capture log;
        if (how == 0)
            line.link.close();
        else if (how == 1)
            line.link.disconnect();
        else
            QVERIFY(line.link.connect(other.device_path(), 9600, "N", 1, timeout));
        if (how != 0)
            QCOMPARE(log.texts(logging::Level::Info).front(), CLOSED);
    }
    // The close waits for the attempt on the line, not for all four.
    const double took = seconds_since(start);
    QVERIFY2(took < timeout + 0.15, qPrintable(QString::number(took)));
    QCOMPARE(in_flight.get().status, ModbusStatus::CONNECTION_ERROR);
    QCOMPARE(line.bus.request_count(), size_t(1));
    QVERIFY(!held->is_open());
    QVERIFY_THROWS_EXCEPTION(ConnectionError, held->read_holding_registers(0, 1, 1));

    // Many requests racing with a close never crash and all end with a status.
    line.module->set_silent(false);
    ModbusClient racy;
    QVERIFY(racy.connect(line.bus.device_path(), 115200, "N", 1, 0.05));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop)
                racy.read_register(0, 2);
        });
    std::this_thread::sleep_for(20ms);
    racy.close();
    QVERIFY(racy.connect(line.bus.device_path(), 115200, "N", 1, 0.05));
    std::this_thread::sleep_for(20ms);
    racy.disconnect();
    stop = true;
    for (auto& t : readers)
        t.join();
    QVERIFY(!racy.is_connected());
}

// ---------------------------------------------------------------------------------------------
// Opening the port

void TestModbusClient::line_speed_is_really_set_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("stopbits");
    QTest::newRow("9600 N 1") << 9600 << "N" << 1;
    QTest::newRow("14400 E 1") << 14400 << "E" << 1;
    QTest::newRow("115200 O 2") << 115200 << "O" << 2;
    QTest::newRow("128000 N 2") << 128000 << "N" << 2;
    QTest::newRow("256000 E 1") << 256000 << "E" << 1;
}

void TestModbusClient::line_speed_is_really_set()
{
    QFETCH(int, baud);
    QFETCH(QString, parity);
    QFETCH(int, stopbits);
    Line line;
    logging::Capture log;
    QVERIFY(line.link.connect(line.bus.device_path(), baud, parity.toStdString(), stopbits, T));
    QCOMPARE(log.texts(logging::Level::Info),
             std::vector<std::string>{"Подключено к " + line.bus.device_path() + " ("
                                      + std::to_string(baud) + "/" + parity.toStdString() + "/"
                                      + std::to_string(stopbits) + ")"});
    QCOMPARE(line.link.client()->line_speed(), std::optional<int>(baud));
    QCOMPARE(line.link.read_register(0).status, ModbusStatus::SUCCESS);
}

void TestModbusClient::port_is_exclusive()
{
    Line line;
    QVERIFY(line.connect());
    ModbusClient second;
    logging::Capture log;
    QVERIFY(!second.connect(line.bus.device_path(), 9600, "N", 1, T));
    QCOMPARE(log.texts(logging::Level::Error), std::vector<std::string>{OPEN_FAILED});
    QVERIFY(!second.is_connected());
    // The refused open left the holder's line alone.
    QCOMPARE(line.link.client()->line_speed(), std::optional<int>(115200));
    QCOMPARE(line.link.read_register(0).status, ModbusStatus::SUCCESS);

    line.link.disconnect();
    QVERIFY(second.connect(line.bus.device_path(), 9600, "N", 1, T));
    QCOMPARE(second.read_register(0).status, ModbusStatus::SUCCESS);
}

void TestModbusClient::connect_failures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<bool>("client_kept"); // the new client was created and stays in `client`
    QTest::addColumn<QString>("error");    // empty: "Не удалось открыть порт"

    QTest::newRow("no such port") << "/dev/ttyOXA-none" << "N" << true << QString();
    QTest::newRow("not a terminal") << "/dev/null" << "N" << true << QString();
    QTest::newRow("regular file") << "FILE" << "N" << true << QString();
    QTest::newRow("bad parity") << "PTY" << "X" << false
                                << QStringLiteral("Ошибка подключения: Недопустимая чётность: X");
    QTest::newRow("parity as word") << "PTY" << "None" << false
                                    << QStringLiteral("Ошибка подключения: Недопустимая чётность: None");
}

void TestModbusClient::connect_failures()
{
    QFETCH(QString, port);
    QFETCH(QString, parity);
    QFETCH(bool, client_kept);
    QFETCH(QString, error);

    sim::SimBus bus;
    QTemporaryFile file;
    QVERIFY(file.open());
    std::string path = port.toStdString();
    if (port == "FILE")
        path = file.fileName().toStdString();
    else if (port == "PTY")
        path = bus.device_path();

    ModbusClient link;
    QVERIFY(link.connect(bus.device_path(), 9600, "N", 1, T));
    const auto previous = link.client();

    logging::Capture log;
    QVERIFY(!link.connect(path, 9600, parity.toStdString(), 1, T));
    QCOMPARE(log.texts(logging::Level::Info), std::vector<std::string>{CLOSED});
    QCOMPARE(log.texts(logging::Level::Error),
             std::vector<std::string>{error.isEmpty() ? OPEN_FAILED : error.toStdString()});
    QVERIFY(!link.is_connected());
    QVERIFY(!previous->is_open());
    QVERIFY(link.client());
    QCOMPARE(link.client() != previous, client_kept);
    QCOMPARE(link.read_register(0).status, ModbusStatus::CONNECTION_ERROR);
}

void TestModbusClient::reconnect_closes_old_port_first()
{
    Line line;
    sim::SimBus other;
    other.add_slave(1)->set_holding(0, 42);
    QVERIFY(line.connect());
    const auto old = line.link.client();

    logging::Capture log;
    QVERIFY(line.link.connect(other.device_path(), 19200, "E", 2, T));
    const auto records = log.records();
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(records[0].text, CLOSED);
    QCOMPARE(records[1].text, "Подключено к " + other.device_path() + " (19200/E/2)");
    QCOMPARE(records[1].logger, std::string("core.modbus_client"));
    QVERIFY(!old->is_open());
    QVERIFY(line.link.client() != old);
    const auto r = line.link.read_register(0);
    QCOMPARE(r.status, ModbusStatus::SUCCESS);
    QCOMPARE(*r.values, std::vector<int>{42});

    // A present but closed client is replaced without a message.
    line.link.disconnect();
    log.clear();
    QVERIFY(line.link.connect(line.bus.device_path(), 9600, "N", 1, T));
    QCOMPARE(log.texts(logging::Level::Info).size(), size_t(1));
}

void TestModbusClient::disconnect_and_close_are_harmless()
{
    Line line;
    logging::Capture log;
    line.link.disconnect();
    line.link.close();
    line.link.close();
    QVERIFY(log.records().empty());

    QVERIFY(line.connect());
    log.clear();
    line.link.disconnect();
    QCOMPARE(log.texts(logging::Level::Info), std::vector<std::string>{CLOSED});
    line.link.disconnect();
    QCOMPARE(log.records().size(), size_t(1));
    QVERIFY(line.link.client()); // kept, closed
    QVERIFY(!line.link.client()->is_open());
    line.link.close();
    line.link.close();
    QVERIFY(!line.link.client());
    QCOMPARE(log.records().size(), size_t(1));
}

// ---------------------------------------------------------------------------------------------
// Conversions

void TestModbusClient::int16_conversions_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("32767") << 32767 << 32767;
    QTest::newRow("32768") << 32768 << -32768;
    QTest::newRow("65535") << 65535 << -1;
    QTest::newRow("1000") << 1000 << 1000;
    QTest::newRow("64536") << 64536 << -1000;
}

void TestModbusClient::int16_conversions()
{
    QFETCH(int, word);
    QFETCH(int, value);
    const ModbusClient link;
    QCOMPARE(link.cnv_int16_to_int(word), value);
    QCOMPARE(link.cnv_int_to_int16(value), word);
    // Outside the 16-bit range: bit 15 of the two's-complement form decides, AND 0xFFFF cuts.
    QCOMPARE(link.cnv_int_to_int16(value + 65536), word);
    QCOMPARE(link.cnv_int_to_int16(value - 131072), word);
    QCOMPARE(link.cnv_int16_to_int(65536 + word), (word & 0x8000) ? 65536 + word - 65536 : 65536 + word);
    QCOMPARE(link.cnv_int16_to_int(-65536 + word), (word & 0x8000) ? word - 131072 : word - 65536);
}

void TestModbusClient::registers_to_string_data()
{
    QTest::addColumn<std::vector<int>>("registers");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << std::vector<int>{} << QByteArray();
    QTest::newRow("ABC") << std::vector<int>{0x4241, 0x0043, 0} << QByteArray("ABC");
    QTest::newRow("trailing space") << std::vector<int>{0x4241, 0x0020} << QByteArray("AB");
    QTest::newRow("NUL uncovered by the space stays")
        << std::vector<int>{0x4241, 0x2000} << QByteArray("AB\0", 3);
    QTest::newRow("byte above 127 dropped") << std::vector<int>{0x41C1} << QByteArray("A");
    QTest::newRow("leading NUL and space")
        << std::vector<int>{0x2000, 0x0058} << QByteArray("X");
    QTest::newRow("inner NUL stays") << std::vector<int>{0x0041, 0x0042} << QByteArray("A\0B", 3);
    QTest::newRow("ASCII whitespace 9-13 28-31")
        << std::vector<int>{0x0A09, 0x0B0D, 0x1C0C, 0x5A1F, 0x1D1E} << QByteArray("Z");
    QTest::newRow("DEL and 0x1B kept") << std::vector<int>{0x1B7F} << QByteArray("\x7F\x1B");
    QTest::newRow("only NULs") << std::vector<int>{0, 0, 0} << QByteArray();
    QTest::newRow("bits above 15 ignored") << std::vector<int>{0x14F4B} << QByteArray("KO");
    QTest::newRow("device name") << std::vector<int>{0x4156, 0x4944, 0x4156, 0x005A, 0, 0}
                                 << QByteArray("VADIVAZ");
}

void TestModbusClient::registers_to_string()
{
    QFETCH(std::vector<int>, registers);
    QFETCH(QByteArray, text);
    const ModbusClient link;
    logging::Capture log;
    QCOMPARE(QByteArray::fromStdString(link.registers_to_string(registers)), text);
    QVERIFY(log.records().empty());
}

QTEST_GUILESS_MAIN(TestModbusClient)
#include "tst_modbus_client.moc"
