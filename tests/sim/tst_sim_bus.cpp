// The simulated line against a plain libmodbus RTU master: every knob as a master sees it.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/sim_bus.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Registers = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Registering the vector aliases as metatypes is what lets them serve as QTest data columns and be
// read back with QFETCH.
Q_DECLARE_METATYPE(Registers)
Q_DECLARE_METATYPE(Bytes)

namespace {

// Function 17 is not among the functions a Slave answers, so a module replies with exception 1,
// which libmodbus reports as EMBXILFUN; the "unknown function" row depends on that.
constexpr int kReportSlaveId = 17;  // a function the modules do not know

// A libmodbus RTU master on the simulated port.
class Master {
public:
    // Each failure path ends in the single throw below, and the unplug test relies on that throw
    // when the device node is gone. The default response timeout is 100 ms.
    explicit Master(const std::string& device, int slave = 1, int timeout_ms = 100)
        : ctx_(modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1))
    {
        // A context whose connect failed is freed here, because a constructor that throws never
        // reaches the destructor.
        if (ctx_ && modbus_connect(ctx_) != 0) {
            modbus_free(ctx_);
            ctx_ = nullptr;
        }
        if (!ctx_)
            throw std::runtime_error("cannot open " + device);
        set_slave(slave);
        set_timeout(timeout_ms);
    }
    // ctx_ is never null here, since the constructor throws instead of leaving a null context.
    ~Master()
    {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    modbus_t* ctx() const { return ctx_; }
    // For an RTU context this is the serial file descriptor; raw writes, poll() and FIONREAD all
    // use it directly.
    int fd() const { return modbus_get_socket(ctx_); }
    void set_slave(int slave) { modbus_set_slave(ctx_, slave); }
    // The timeout is given as seconds plus microseconds, so 50 ms becomes 0 s and 50000 µs. Only
    // the response timeout is changed.
    void set_timeout(int ms) { modbus_set_response_timeout(ctx_, 0, static_cast<uint32_t>(ms) * 1000); }

    // One request of `function` (1-4: read into `values`, 6/16: write `values`, 17: report slave
    // id). Flushes first unless told not to. Gives 0 or the libmodbus errno.
    int request(int function, int address, int count, Registers* values = nullptr, bool flush = true)
    {
        // Flushing drops whatever waits in the receive buffer, such as a late reply or line junk.
        // The stale-answer tests pass flush = false to keep those bytes in front of the next
        // reply.
        if (flush)
            modbus_flush(ctx_);
        // Both buffers hold at least one element, so data() stays usable for a count of 0, as in
        // the report-slave-id row.
        Registers regs(static_cast<size_t>(std::max(count, 1)));
        Bytes bits(static_cast<size_t>(std::max(count, 1)));
        uint8_t id[MODBUS_MAX_PDU_LENGTH];
        errno = 0;
        int rc = -1;
        switch (function) {
        case 1: rc = modbus_read_bits(ctx_, address, count, bits.data()); break;
        case 2: rc = modbus_read_input_bits(ctx_, address, count, bits.data()); break;
        case 3: rc = modbus_read_registers(ctx_, address, count, regs.data()); break;
        case 4: rc = modbus_read_input_registers(ctx_, address, count, regs.data()); break;
        // Function 6 needs a non-null `values` with at least one element; at() throws on an empty
        // vector.
        case 6: rc = modbus_write_register(ctx_, address, values->at(0)); break;
        case 16: rc = modbus_write_registers(ctx_, address, count, values->data()); break;
        case kReportSlaveId: rc = modbus_report_slave_id(ctx_, sizeof id, id); break;
        // An unsupported function returns EINVAL without putting anything on the line.
        default: return EINVAL;
        }
        // On failure libmodbus leaves its reason in errno, for example ETIMEDOUT when nothing
        // answers or EMBXILADD for exception 2, and that value becomes the result.
        if (rc == -1)
            return errno;
        // Bit reads arrive as one 0/1 byte per bit and are widened to uint16; only the first
        // `count` are kept. Writes and function 17 leave `values` as it was.
        if (values && function <= 2)
            values->assign(bits.begin(), bits.begin() + count);
        else if (values && function <= 4)
            *values = regs;
        return 0;
    }

    // Writes raw bytes to the line, bypassing libmodbus.
    void write_raw(const Bytes& bytes) const
    {
        // On a short write QCOMPARE records the failure and returns from write_raw only, so the
        // caller keeps running.
        QCOMPARE(write(fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Bytes waiting in the receive buffer.
    int pending() const
    {
        // n starts at 0, so a failing ioctl reports nothing pending.
        int n = 0;
        ioctl(fd(), FIONREAD, &n);
        return n;
    }

private:
    modbus_t* ctx_;
};

// Consecutive values from `first` on: iota_regs(3, 100) gives {100, 101, 102}. The uint16_t cast
// wraps past 65535.
Registers iota_regs(int count, uint16_t first)
{
    Registers r(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        r[static_cast<size_t>(i)] = static_cast<uint16_t>(first + i);
    return r;
}

// The frame is slave, function, address high and low, count high and low, then the CRC low byte
// first. For example, read_request(1, 3, 0, 1) is 01 03 00 00 00 01 84 0A, matching the CRC 0x0A84
// in the crc16 data.
Bytes read_request(int slave, int function, int address, int count)
{
    return sim::with_crc({static_cast<uint8_t>(slave), static_cast<uint8_t>(function),
                          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}

// A small module model: a request counter in input register 0, a watchdog flag in holding 6 that
// the magic value 241 written to holding 5 clears, and holding 7 accepting at most 1000.
class WatchdogModel : public sim::Slave {
public:
    // The counter is atomic because the bus thread increments it while the test thread reads it.
    std::atomic<int> reads{0};

protected:
    // The hook runs with the slave's lock held, and set_input takes that same recursive lock
    // again. Incrementing before storing makes the first read return 1 and the second return 2.
    void before_read(int, int, int) override { set_input(0, static_cast<uint16_t>(++reads)); }
    // A value above 1000 at address 7 returns exception 3 before Slave::on_write runs, so no value
    // of that block reaches the holding bank.
    std::optional<uint8_t> on_write(int address, const Registers& values) override
    {
        for (size_t i = 0; i < values.size(); ++i) {
            const int a = address + static_cast<int>(i);
            if (a == 7 && values[i] > 1000)
                return uint8_t{3};
            // Clearing holding 6 does not replace the write: the loop goes on, and 241 is still
            // stored at 5 by the base call.
            if (a == 5 && values[i] == 241)
                set_holding(6, 0);
        }
        // The base implementation stores the values and returns no exception, so the normal echo
        // is sent.
        return Slave::on_write(address, values);
    }
};

}  // namespace

// init and cleanup run around every test function and every data row. Each row therefore gets a
// fresh pty pair, empty logs, no slaves and no faults.
class TstSimBus : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<sim::SimBus> bus_;
    std::unique_ptr<Master> master_;

private slots:
    void init()
    {
        bus_ = std::make_unique<sim::SimBus>();
        // The master opens the pty's slave side by its path, as it would open a real serial
        // device. It talks to address 1 with a 100 ms timeout.
        master_ = std::make_unique<Master>(bus_->device_path());
    }
    // The master is closed first, so its port is released before the bus closes the pty pair and
    // joins its thread.
    void cleanup()
    {
        master_.reset();
        bus_.reset();
    }

    void crc16_data()
    {
        QTest::addColumn<Bytes>("frame");
        QTest::addColumn<int>("crc");
        QTest::newRow("read 1 holding of slave 1") << Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01} << 0x0A84;
        QTest::newRow("read 3 holding of slave 17") << Bytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03} << 0x8776;
    }
    void crc16()
    {
        QFETCH(Bytes, frame);
        QFETCH(int, crc);
        // Both rows are checked against known CRC values for the same six-byte frames that
        // read_request builds.
        QCOMPARE(int(sim::crc16(frame)), crc);
        const Bytes framed = sim::with_crc(frame);
        // For 0x0A84 the frame ends in 0x84, then 0x0A.
        QCOMPARE(int(framed[framed.size() - 2]), crc & 0xFF);  // low byte first
        QCOMPARE(int(framed.back()), crc >> 8);
    }

    void slaveRegistry()
    {
        auto one = bus_->add_slave(1);
        QCOMPARE(bus_->slave(1), one);
        QVERIFY(!bus_->slave(2));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bus_->add_slave(1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bus_->add_slave(0));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bus_->add_slave(248));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, bus_->add_slave(2, nullptr));
        // A two-register block starting at 65535 would need address 65536, so it throws. A single
        // register at 65535 is accepted.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, one->set_holding(65535, Registers{1, 2}));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, one->input(-1));
        one->set_holding(65535, 9);
        QCOMPARE(one->holding(65535), uint16_t{9});

        QCOMPARE(master_->request(3, 0, 1), 0);
        // Without a slave, address 1 stays silent, so the next request runs into the 100 ms
        // timeout.
        bus_->remove_slave(1);
        QCOMPARE(master_->request(3, 0, 1), ETIMEDOUT);
    }

    // Two modules on one line, all four read functions; bits come from the register banks.
    void reads_data()
    {
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<Registers>("expected");
        QTest::newRow("slave 1 holding") << 1 << 3 << 10 << 3 << Registers{110, 111, 112};
        QTest::newRow("slave 1 input") << 1 << 4 << 0 << 2 << Registers{200, 201};
        QTest::newRow("slave 7 holding") << 7 << 3 << 10 << 3 << Registers{710, 711, 712};
        QTest::newRow("slave 7 input") << 7 << 4 << 1 << 1 << Registers{701};
        // 125 is the largest register count function 3 allows. Holding 0..199 holds 100..299, so
        // the answer starts at 100.
        QTest::newRow("125 registers") << 1 << 3 << 0 << 125 << iota_regs(125, 100);
        QTest::newRow("last address") << 7 << 3 << 65535 << 1 << Registers{0xBEEF};
        // Coil n reads as holding n != 0, so {5, 0, 1, 0xFFFF, 0, 0, 0, 0, 2, 0} at 300 becomes
        // {1, 0, 1, 1, 0, 0, 0, 0, 1, 0}.
        QTest::newRow("coils") << 1 << 1 << 300 << 10 << Registers{1, 0, 1, 1, 0, 0, 0, 0, 1, 0};
        // Discrete inputs come from the input bank: {0, 3, 0} at 300 becomes {0, 1, 0}.
        QTest::newRow("discrete inputs") << 7 << 2 << 300 << 3 << Registers{0, 1, 0};
    }
    void reads()
    {
        QFETCH(int, slave);
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(Registers, expected);
        // Both modules hold different values (100.. and 700..), so an answer from the wrong
        // address would show up as wrong data.
        auto one = bus_->add_slave(1);
        auto seven = bus_->add_slave(7);
        one->set_holding(0, iota_regs(200, 100));
        one->set_input(0, iota_regs(10, 200));
        one->set_holding(300, Registers{5, 0, 1, 0xFFFF, 0, 0, 0, 0, 2, 0});
        seven->set_holding(0, iota_regs(20, 700));
        seven->set_input(0, iota_regs(10, 700));
        seven->set_holding(65535, 0xBEEF);
        seven->set_input(300, Registers{0, 3, 0});

        master_->set_slave(slave);
        Registers got;
        QCOMPARE(master_->request(function, address, count, &got), 0);
        QCOMPARE(got, expected);

        const auto log = bus_->requests();
        // Exactly one request is logged: libmodbus sends one frame, and it is answered without a
        // retry.
        QCOMPARE(log.size(), size_t{1});
        QCOMPARE(log[0].slave, slave);
        QCOMPARE(log[0].function, function);
        QCOMPARE(log[0].address, address);
        QCOMPARE(log[0].count, count);
        QVERIFY(log[0].crc_ok);
    }

    void writes_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<Registers>("values");
        QTest::newRow("single") << 6 << 40 << Registers{0x1234};
        QTest::newRow("single at the last address") << 6 << 65535 << Registers{7};
        QTest::newRow("multiple") << 16 << 100 << Registers{1, 0xFFFF, 3};
        // 123 is the largest quantity function 16 accepts.
        QTest::newRow("123 registers") << 16 << 1000 << iota_regs(123, 5000);
    }
    void writes()
    {
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(Registers, values);
        auto one = bus_->add_slave(1);
        auto two = bus_->add_slave(2);
        const int count = static_cast<int>(values.size());
        QCOMPARE(master_->request(function, address, count, &values), 0);
        QCOMPARE(one->holding(address, count), values);
        // The neighbour below is checked only when it exists, since holding(-1) would throw
        // out_of_range.
        if (address > 0)
            QCOMPARE(one->holding(address - 1), uint16_t{0});
        // Module 2 must stay all zero: only the addressed module applies a write.
        QCOMPARE(two->holding(address, count), Registers(values.size(), 0));  // not the other module

        const auto log = bus_->requests();
        QCOMPARE(log.size(), size_t{1});
        QCOMPARE(log[0].function, function);
        QCOMPARE(log[0].address, address);
        QCOMPARE(log[0].count, count);
        // For writes the log keeps the values that were written, as well as the address and count.
        QCOMPARE(log[0].values, values);
    }

    void text()
    {
        auto one = bus_->add_slave(1);
        // Seven characters fill four registers, two per register with the first in the low byte.
        // The last character sits alone in the low byte of the fourth, and registers five and six
        // are padded with 0.
        one->set_holding_text(10, "VADIVAZ", 6);
        one->set_input_text(0, "ABCDEF", 2);  // cut to two registers
        Registers got;
        QCOMPARE(master_->request(3, 10, 6, &got), 0);
        QCOMPARE(got, (Registers{'A' << 8 | 'V', 'I' << 8 | 'D', 'A' << 8 | 'V', 'Z', 0, 0}));
        // "ABCDEF" is cut after two registers, so register 2 is never written and reads 0.
        QCOMPARE(one->input(0, 3), (Registers{'B' << 8 | 'A', 'D' << 8 | 'C', 0}));
    }

    // Exception answers: rules set by a test, strict address maps, protocol checks.
    void exceptions_data()
    {
        QTest::addColumn<int>("ruleCode");  // 0: no rule
        QTest::addColumn<int>("ruleFunction");
        QTest::addColumn<int>("ruleFirst");
        QTest::addColumn<int>("ruleLast");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        // Expected results are libmodbus errnos for Modbus exceptions: EMBXILFUN for 1, EMBXILADD
        // for 2, EMBXILVAL for 3, EMBXSFAIL for 4 and EMBXSBUSY for 6.
        const int any = sim::any_function;
        QTest::newRow("rule: block inside") << 2 << 3 << 10 << 15 << false << 3 << 10 << 6 << EMBXILADD;
        // Registers 8..10 share address 10 with the rule's range [10, 15], and that overlap is
        // enough. The next row's 15..19 overlaps at 15, while 16..19 in the row after it touches
        // nothing.
        QTest::newRow("rule: block overlaps start") << 2 << 3 << 10 << 15 << false << 3 << 8 << 3 << EMBXILADD;
        QTest::newRow("rule: block overlaps end") << 2 << 3 << 10 << 15 << false << 3 << 15 << 5 << EMBXILADD;
        QTest::newRow("rule: block next to it") << 2 << 3 << 10 << 15 << false << 3 << 16 << 4 << 0;
        QTest::newRow("rule: other function") << 2 << 3 << 10 << 15 << false << 4 << 10 << 6 << 0;
        QTest::newRow("rule: any function") << 4 << any << 0 << 65535 << false << 4 << 0 << 1 << EMBXSFAIL;
        QTest::newRow("rule: single write") << 3 << 6 << 12 << 12 << false << 6 << 12 << 1 << EMBXILVAL;
        QTest::newRow("rule: multiple write") << 6 << 16 << 0 << 65535 << false << 16 << 0 << 2 << EMBXSBUSY;
        // In strict mode only the blocks defined in exceptions() exist: holding 0..15 and
        // 100..103, and input 0..7.
        QTest::newRow("strict: read inside") << 0 << 0 << 0 << 0 << true << 3 << 0 << 16 << 0;
        // Registers 10..16 go one past holding 15. A block must lie wholly inside one defined
        // block, which is also why 14..17 in the gap row fails.
        QTest::newRow("strict: read past the map") << 0 << 0 << 0 << 0 << true << 3 << 10 << 7 << EMBXILADD;
        // Coils use the holding map, so coils 2..5 lie inside holding 0..15.
        QTest::newRow("strict: coils inside") << 0 << 0 << 0 << 0 << true << 1 << 2 << 4 << 0;
        QTest::newRow("strict: input outside") << 0 << 0 << 0 << 0 << true << 4 << 8 << 1 << EMBXILADD;
        // Discrete inputs use the input map; 7..8 runs past input 7.
        QTest::newRow("strict: discrete outside") << 0 << 0 << 0 << 0 << true << 2 << 7 << 2 << EMBXILADD;
        QTest::newRow("strict: write outside") << 0 << 0 << 0 << 0 << true << 6 << 20 << 1 << EMBXILADD;
        QTest::newRow("strict: write across the gap") << 0 << 0 << 0 << 0 << true << 16 << 14 << 4 << EMBXILADD;
        QTest::newRow("strict: second block") << 0 << 0 << 0 << 0 << true << 16 << 100 << 2 << 0;
        // 65535 plus one more register passes the end of the address space, which gives exception
        // 2 even without strict mode.
        QTest::newRow("block past 65535") << 0 << 0 << 0 << 0 << false << 3 << 65535 << 2 << EMBXILADD;
        // Count 0 suits function 17, which takes no address block.
        QTest::newRow("unknown function") << 0 << 0 << 0 << 0 << false << kReportSlaveId << 0 << 0 << EMBXILFUN;
    }
    void exceptions()
    {
        QFETCH(int, ruleCode);
        QFETCH(int, ruleFunction);
        QFETCH(int, ruleFirst);
        QFETCH(int, ruleLast);
        QFETCH(bool, strict);
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(int, expected);
        auto one = bus_->add_slave(1);
        if (ruleCode)
            one->add_exception({.code = static_cast<uint8_t>(ruleCode), .function = ruleFunction,
                                .first = ruleFirst, .last = ruleLast});
        // The blocks below are always defined but only take effect when strict is on.
        one->set_strict(strict);
        one->define_holding(0, 16);
        one->define_holding(100, 4);
        one->define_input(0, 8);

        // Writes use the value 77, so any register a rejected write did store would show up as
        // non-zero.
        Registers values(static_cast<size_t>(std::max(count, 1)), 77);
        QCOMPARE(master_->request(function, address, count, &values), expected);
        if (expected != 0 && (function == 6 || function == 16))
            QCOMPARE(one->holding(address, count), Registers(values.size(), 0));  // nothing stored
        // Exception answers are logged like any other request, so each row leaves exactly one
        // entry.
        QCOMPARE(bus_->request_count(), size_t{1});
    }

    // Faults that spoil a reply, for the next N replies and then for good.
    void garbling_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("expected");
        // A silent module gives a timeout. The garbled replies map to libmodbus errnos: a
        // corrupted CRC to EMBBADCRC, a foreign address to EMBBADSLAVE, and one item too many to
        // EMBBADDATA.
        QTest::newRow("silent read") << int(sim::Fault::silent) << 3 << ETIMEDOUT;
        QTest::newRow("silent write") << int(sim::Fault::silent) << 16 << ETIMEDOUT;
        QTest::newRow("bad crc") << int(sim::Fault::bad_crc) << 3 << EMBBADCRC;
        QTest::newRow("bad crc on a write") << int(sim::Fault::bad_crc) << 6 << EMBBADCRC;
        QTest::newRow("wrong slave") << int(sim::Fault::wrong_slave_reply) << 4 << EMBBADSLAVE;
        QTest::newRow("wrong byte count, registers") << int(sim::Fault::wrong_byte_count) << 3 << EMBBADDATA;
        QTest::newRow("wrong byte count, bits") << int(sim::Fault::wrong_byte_count) << 1 << EMBBADDATA;
        QTest::newRow("wrong quantity echo") << int(sim::Fault::wrong_byte_count) << 16 << EMBBADDATA;
        // The default late delay of 1500 ms is far beyond the 50 ms timeout used here, so the
        // reply counts as missing.
        QTest::newRow("late reply") << int(sim::Fault::late_reply) << 3 << ETIMEDOUT;
    }
    void garbling()
    {
        QFETCH(int, fault);
        QFETCH(int, function);
        QFETCH(int, expected);
        const auto f = static_cast<sim::Fault>(fault);
        auto one = bus_->add_slave(1);
        one->set_holding(0, Registers{11, 12});
        one->set_input(0, Registers{21, 22});
        // A 50 ms timeout keeps the timed-out attempts short; each attempt still flushes before
        // sending.
        master_->set_timeout(50);
        // Coils from holding {11, 12} are both non-zero, so function 1 expects {1, 1}. Function 4
        // expects the input bank and the other reads expect the holding bank.
        const Registers answer = function == 1 ? Registers{1, 1} : function == 4 ? Registers{21, 22} : Registers{11, 12};
        bool wrong_answer = false;
        auto attempt = [&] {
            Registers values{31, 32};
            const int rc = master_->request(function, 0, 2, &values);
            // wrong_answer catches a read that reported success but returned data other than the
            // banks'. Writes are excluded because they echo instead of returning data.
            wrong_answer |= rc == 0 && function <= 4 && values != answer;
            return rc;
        };

        one->set_fault(f, 2);
        QCOMPARE(attempt(), expected);
        // The counter of 2 drops by one per affected reply, so after the first garbled reply one
        // remains.
        QCOMPARE(one->fault_remaining(f), 1);
        QCOMPARE(attempt(), expected);
        if (f == sim::Fault::silent)
            QCOMPARE(one->holding(0, 2), (Registers{11, 12}));  // a silent module applies nothing
        // With the counter used up the third attempt succeeds. All three frames, garbled or not,
        // are in the log.
        QCOMPARE(attempt(), 0);  // a master that retries gets through
        QCOMPARE(one->fault_remaining(f), 0);
        QCOMPARE(bus_->request_count(), size_t{3});

        // Without a count the fault stays on, reported as sim::always (-1), until clear_faults.
        one->set_fault(f);
        QCOMPARE(attempt(), expected);
        QCOMPARE(attempt(), expected);
        QCOMPARE(one->fault_remaining(f), sim::always);
        one->clear_faults();
        QCOMPARE(attempt(), 0);
        QVERIFY(!wrong_answer);
    }

    void exceptionRuleForNextReplies()
    {
        auto one = bus_->add_slave(1);
        // The rule's range defaults to every address and its count is 2. Only requests matching
        // function 3 consume it.
        one->add_exception({.code = 6, .function = 3, .times = 2});
        QCOMPARE(master_->request(3, 0, 1), EMBXSBUSY);
        QCOMPARE(master_->request(4, 0, 1), 0);  // not counted: another function
        QCOMPARE(master_->request(3, 0, 1), EMBXSBUSY);
        QCOMPARE(master_->request(3, 0, 1), 0);
    }

    // The measured time must include the 30 ms delay yet stay below the 200 ms timeout, so the
    // delay postpones the reply without losing it.
    void replyDelay()
    {
        auto one = bus_->add_slave(1);
        one->set_reply_delay(30ms);
        master_->set_timeout(200);
        const auto start = Clock::now();
        QCOMPARE(master_->request(3, 0, 1), 0);
        const auto took = Clock::now() - start;
        QVERIFY(took >= 30ms);
        QVERIFY(took < 200ms);
    }

    // The late answer lands after the master gave up, sits in its buffer, and is taken for the
    // answer to the next request unless the master flushes before sending.
    void lateReplyArrivesAfterTimeout()
    {
        auto one = bus_->add_slave(1);
        one->set_holding(0, 111);
        // A late delay of 150 ms with a 50 ms timeout means the reply lands about 100 ms after the
        // master has given up.
        one->set_late_delay(150ms);
        one->set_fault(sim::Fault::late_reply, 1);
        master_->set_timeout(50);

        QCOMPARE(master_->request(3, 0, 1), ETIMEDOUT);
        QCOMPARE(master_->pending(), 0);
        pollfd p{master_->fd(), POLLIN, 0};
        QCOMPARE(poll(&p, 1, 1000), 1);
        const auto arrived = Clock::now();
        // The gap is measured from the log's time of the request's last byte, not from when
        // request() was called.
        QVERIFY(arrived - bus_->requests().at(0).time >= 150ms);
        // Seven bytes make one register reply: address, function, byte count 2, two data bytes and
        // two CRC bytes.
        QTRY_COMPARE_WITH_TIMEOUT(master_->pending(), 7, 200);  // 01 03 02 00 6F crc

        // Changing the register to 222 separates the stale answer from a fresh one.
        one->set_holding(0, 222);
        Registers got;
        // Without a flush, libmodbus reads the buffered reply as if it answered this request.
        QCOMPARE(master_->request(3, 0, 1, &got, /*flush=*/false), 0);
        QCOMPARE(got, Registers{111});  // the stale answer
        QTRY_COMPARE_WITH_TIMEOUT(master_->pending(), 7, 200);  // the real one, now stale too
        // The flush drops the leftover reply, so this request gets the current value 222 and
        // nothing is left behind.
        QCOMPARE(master_->request(3, 0, 1, &got), 0);
        QCOMPARE(got, Registers{222});
        QCOMPARE(master_->pending(), 0);
    }

    // Noise in front of a request, glued to it or with a pause, must not cost the answer.
    void junkBeforeRequest_data()
    {
        QTest::addColumn<Bytes>("junk");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("brokenFrameLogged");
        const Bytes broken = [] {
            Bytes b = read_request(1, 3, 0, 1);
            // Flipping one bit of the CRC's high byte keeps the frame complete but invalid. Of the
            // shapes, only this one is logged, with crc_ok false.
            b.back() ^= 1;
            return b;
        }();
        const std::pair<const char*, Bytes> shapes[] = {
            {"noise", Bytes{0xFF, 0x00, 0x13}},
            {"one address byte", Bytes{0x01}},
            {"start of a request", Bytes{0x01, 0x03, 0x00}},
            {"header promising 254 data bytes", Bytes{0x01, 0x10, 0x00, 0x00, 0x00, 0x7F, 0xFE}},
            {"request with a bad crc", broken},
        };
        for (const auto& [name, bytes] : shapes) {
            const bool logged = bytes == broken;
            QTest::addRow("%s, glued", name) << bytes << false << logged;
            // The 20 ms pause used by those rows is longer than the default 4 ms frame gap, so the
            // junk ends as a frame of its own. The glued rows leave no gap at all.
            QTest::addRow("%s, after a pause", name) << bytes << true << logged;
        }
    }
    void junkBeforeRequest()
    {
        QFETCH(Bytes, junk);
        QFETCH(bool, pause);
        QFETCH(bool, brokenFrameLogged);
        bus_->add_slave(1)->set_holding(0, 0x2A);
        const Bytes request = read_request(1, 3, 0, 1);
        if (pause) {
            master_->write_raw(junk);
            QTest::qWait(20);
            master_->write_raw(request);
        } else {
            Bytes both = junk;
            both.insert(both.end(), request.begin(), request.end());
            master_->write_raw(both);
        }
        uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
        // The request went out raw, so only the reply is read here: seven bytes, with rsp[3] and
        // rsp[4] holding the register's high and low bytes.
        QCOMPARE(modbus_receive_confirmation(master_->ctx(), rsp), 7);
        QCOMPARE(int(rsp[4]), 0x2A);

        const auto log = bus_->requests();
        QVERIFY(!log.empty());
        QVERIFY(log.back().crc_ok);
        QCOMPARE(log.back().function, 3);
        const auto broken = std::count_if(log.begin(), log.end(), [](const auto& r) { return !r.crc_ok; });
        QCOMPARE(broken, brokenFrameLogged ? 1 : 0);
        // The raw log keeps every byte the master sent, junk included.
        QCOMPARE(bus_->received_bytes().size(), junk.size() + request.size());
    }

    void junkFromTheLine()
    {
        bus_->add_slave(1)->set_holding(0, 5);
        // These bytes look like the start of a register reply but stop before the data and CRC.
        bus_->send_junk({0x01, 0x03, 0x02, 0x00});
        QTRY_COMPARE_WITH_TIMEOUT(master_->pending(), 4, 200);
        // Without a flush, libmodbus takes the four junk bytes as the start of its reply, and the
        // request fails.
        QVERIFY(master_->request(3, 0, 1, nullptr, /*flush=*/false) != 0);
        Registers got;
        // A flushing master drops the junk and gets the real value.
        QCOMPARE(master_->request(3, 0, 1, &got), 0);
        QCOMPARE(got, Registers{5});
    }

    // Requests nobody answers still show in the log: how often a master tried an empty address.
    void unansweredFramesAreLogged()
    {
        bus_->add_slave(1);
        master_->set_timeout(50);
        // No module is at address 9, so both requests time out and are still logged.
        master_->set_slave(9);
        QCOMPARE(master_->request(3, 10, 6), ETIMEDOUT);
        QCOMPARE(master_->request(3, 10, 6), ETIMEDOUT);
        Bytes broken = read_request(1, 4, 0, 1);
        // Flipping a bit in the address high byte breaks the CRC while byte 0 still says slave 1.
        broken[2] ^= 0x40;
        master_->write_raw(broken);
        QVERIFY(bus_->wait_for_requests(3, 500ms));
        // Waiting 60 ms with no fourth entry shows that the timed-out requests were logged once
        // each, not again.
        QVERIFY(!bus_->wait_for_requests(4, 60ms));
        // Slave 1 exists, yet a frame with a bad CRC is never answered.
        QCOMPARE(master_->pending(), 0);  // the broken frame got no answer

        const auto log = bus_->requests();
        QCOMPARE(log[0].slave, 9);
        QCOMPARE(log[1].slave, 9);
        QVERIFY(log[0].crc_ok && log[1].crc_ok);
        QCOMPARE(log[2].slave, 1);
        QVERIFY(!log[2].crc_ok);
        bus_->clear_requests();
        QCOMPARE(bus_->request_count(), size_t{0});
    }

    void unplug()
    {
        bus_->add_slave(1);
        QCOMPARE(master_->request(3, 0, 1), 0);
        bus_->unplug();
        QVERIFY(!bus_->plugged());
        // After unplug, write() fails with EIO whether or not the master flushes first.
        QCOMPARE(master_->request(3, 0, 1, nullptr, /*flush=*/false), EIO);
        QCOMPARE(master_->request(3, 0, 1), EIO);
        QCOMPARE(modbus_flush(master_->ctx()), -1);
        QVERIFY(access(bus_->device_path().c_str(), F_OK) != 0);
        // The device node is gone, so connecting fails and the Master constructor throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Master(bus_->device_path()));
        bus_->send_junk({1, 2, 3});  // harmless now
        // A second unplug on the same bus is accepted as well.
        bus_->unplug();
    }

    void modelHooks()
    {
        auto model = std::make_shared<WatchdogModel>();
        bus_->add_slave(4, model);
        master_->set_slave(4);
        // Holding 6 is set to 1 so the magic write below has something to clear.
        model->set_holding(6, 1);  // tripped

        Registers got;
        QCOMPARE(master_->request(4, 0, 1, &got), 0);
        QCOMPARE(got, Registers{1});
        QCOMPARE(master_->request(4, 0, 1, &got), 0);
        QCOMPARE(got, Registers{2});

        Registers magic{241};
        QCOMPARE(master_->request(6, 5, 1, &magic), 0);
        // 241 is stored at 5 and holding 6 is back to 0.
        QCOMPARE(model->holding(5, 2), (Registers{241, 0}));

        Registers too_big{5, 1001};
        // The block writes 5 to 6 and 1001 to 7. The over-limit value makes the model answer
        // exception 3 (EMBXILVAL), so neither register is stored.
        QCOMPARE(master_->request(16, 6, 2, &too_big), EMBXILVAL);
        QCOMPARE(model->holding(7), uint16_t{0});
        // Only the two input reads called before_read; writes never do.
        QCOMPARE(model->reads, 2);
    }

    // A frame of known length is answered at once, not after a silence.
    void roundTripIsFast()
    {
        bus_->add_slave(1);
        std::vector<Clock::duration> times;
        for (int i = 0; i < 50; ++i) {
            const auto start = Clock::now();
            // Four registers at address 0 of a default module are plain zeros, so each round trip
            // only measures latency.
            QCOMPARE(master_->request(3, 0, 4), 0);
            times.push_back(Clock::now() - start);
        }
        // nth_element moves the median of the 50 times to index 25 without sorting the rest.
        std::nth_element(times.begin(), times.begin() + 25, times.end());
        // A reply that waited for the 4 ms frame gap could not meet a 2 ms median.
        QVERIFY2(times[25] < 2ms, "median round trip of 2 ms or more");
    }

    // Knobs and banks change from another thread while the line is busy.
    void concurrentUse()
    {
        auto one = bus_->add_slave(1);
        one->set_holding(0, Registers{1, 1});
        std::atomic<bool> done{false};
        // The other thread keeps rewriting both registers as one block and adds and removes slave
        // 2 while requests are running.
        std::thread other([&] {
            for (uint16_t v = 0; !done; v ^= 1) {
                one->set_holding(0, Registers{v, v});
                one->set_reply_delay(0us);
                one->clear_fault(sim::Fault::bad_crc);
                bus_->add_slave(2);
                bus_->remove_slave(2);
                (void)bus_->requests();
            }
        });
        int failures = 0;
        for (int i = 0; i < 200; ++i) {
            Registers got;
            failures += master_->request(3, 0, 2, &got) != 0;
            // A read that saw only half of a block update would return unequal registers. A failed
            // request leaves got empty and so counts twice.
            failures += got.size() != 2 || got[0] != got[1];  // a block is set at once
        }
        done = true;
        other.join();
        QCOMPARE(failures, 0);
        // Exactly 200 frames are logged: the churn on address 2 and the calls to requests() add no
        // entries.
        QCOMPARE(bus_->request_count(), size_t{200});
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstSimBus)
#include "tst_sim_bus.moc"
