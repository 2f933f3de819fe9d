// Simulated Modbus RTU line for tests.
//
// A SimBus is one RS-485 line: a pseudo-terminal pair whose slave side is the "serial port" that
// the code under test opens by device_path(), exactly like /dev/ttyUSB0. A background thread plays
// every module on the line: it frames the master's requests, logs them, and lets the Slave
// registered at the request's address answer. Addresses without a Slave stay silent, as on a real
// bus. All calls may be made from any thread at any time.
//
//     sim::SimBus bus;
//     auto module = bus.add_slave(3);
//     module->set_holding_text(10, "VADIVAZ", 4);
//     module->set_fault(sim::Fault::silent, 2);      // the next two requests go unanswered
//     ... open bus.device_path() with the code under test ...
//     QVERIFY(bus.wait_for_requests(3, 500ms));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

// Modbus CRC-16 (polynomial 0xA001, initial 0xFFFF). On the wire the low byte goes first.
uint16_t crc16(std::span<const uint8_t> bytes);
// `frame` followed by its CRC, low byte first.
std::vector<uint8_t> with_crc(std::vector<uint8_t> frame);

// Fault counters: a fault set with `times` = N affects the next N replies of the slave and then
// switches itself off; `always` keeps it on until cleared; 0 clears it.
inline constexpr int always = -1;
// ExceptionRule::function value that matches every function code.
inline constexpr int any_function = -1;

enum class Fault {
    silent,             // no reply at all; the request is not processed (writes are not applied)
    bad_crc,            // the reply's CRC is corrupted
    wrong_slave_reply,  // the reply carries another slave address (address + 1, 247 -> 1), valid CRC
    wrong_byte_count,   // a consistent, valid-CRC reply with one data item too many: reads (1-4) get
                        // one register/byte more than asked and a matching byte count, function 16
                        // echoes quantity + 1. Not applicable (counter untouched) to 6 and exceptions.
    late_reply,         // the reply is written the late delay (set_late_delay) after the request,
                        // or the reply delay if that is longer; the bytes really arrive then
};

// An exception answer for requests that touch [first, last] (inclusive) with `function`
// (or any function). Example: `{.code = 2, .function = 3, .first = 10, .last = 15}`.
struct ExceptionRule {
    uint8_t code = 2;
    int function = any_function;
    int first = 0;
    int last = 65535;
    int times = always;  // consumed like a fault counter; the rule is dropped when it runs out
};

// One module on the line. The default is a plain bank of 65536 holding and 65536 input registers,
// all 0, every address valid. Thread-safe: one recursive mutex guards the state, so model hooks may
// call the public accessors.
//
// Functions answered: 3 (holding), 4 (input), 6 and 16 (write holding), 1 (coils) and 2 (discrete
// inputs). Coil n is "holding register n != 0", discrete input n is "input register n != 0".
// Everything else (5, 15, unknown codes) gets exception 1. Quantities outside the protocol limits
// (1..125 registers, 1..2000 bits, 1..123 for function 16, byte count != 2 * quantity) get
// exception 3; a block that runs past 65535 gets exception 2.
//
// Order of evaluation for a request: silent -> exception rules -> protocol checks -> strict
// address check -> before_read / on_write -> reply garbling faults -> delay.
class Slave {
public:
    Slave();
    virtual ~Slave();
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    // Register banks. Addresses 0..65535; a block outside that range throws std::out_of_range.
    void set_holding(int address, uint16_t value);
    void set_holding(int address, const std::vector<uint16_t>& values);
    uint16_t holding(int address) const;
    std::vector<uint16_t> holding(int address, int count) const;
    void set_input(int address, uint16_t value);
    void set_input(int address, const std::vector<uint16_t>& values);
    uint16_t input(int address) const;
    std::vector<uint16_t> input(int address, int count) const;
    // ASCII text, two characters per register, the first one in the LOW byte; padded with 0 and
    // cut to `nregs` registers (nregs < 0: just enough registers for the text).
    void set_holding_text(int address, std::string_view text, int nregs = -1);
    void set_input_text(int address, std::string_view text, int nregs = -1);

    // Strict mode: only the defined blocks exist; any request touching another address gets
    // exception 2 (holding blocks serve functions 1, 3, 6, 16; input blocks 2 and 4).
    void set_strict(bool on);
    void define_holding(int first, int count);
    void define_input(int first, int count);

    // Fault knobs.
    void set_fault(Fault fault, int times = always);
    void clear_fault(Fault fault);
    int fault_remaining(Fault fault) const;  // always, 0 (off) or the replies left
    void set_silent(bool on);                // set_fault(Fault::silent, on ? always : 0)
    void add_exception(const ExceptionRule& rule);
    void clear_exceptions();
    void set_reply_delay(std::chrono::microseconds delay);  // before every reply (default 0)
    void set_late_delay(std::chrono::microseconds delay);   // used by Fault::late_reply (default 1500 ms)
    void clear_faults();  // all faults, exception rules and the reply delay

protected:
    // Model hooks. Both run on the bus thread with this slave's lock held, only for requests that
    // passed the checks above (a silent slave or a matching exception rule skips them). Keep them
    // short and do not wait on the SimBus from inside.
    //
    // before_read: called before the reply of a read (function 1, 2, 3 or 4) is built from the
    // banks; a model can update registers here, e.g. bump a request counter.
    virtual void before_read(int function, int address, int count);
    // on_write: called for function 6 (one value) and 16. The default stores the values in the
    // holding bank and returns nothing. A model may react (and usually calls Slave::on_write to
    // store), or return an exception code to answer with instead of the normal echo.
    virtual std::optional<uint8_t> on_write(int address, const std::vector<uint16_t>& values);

private:
    friend class SimBus;
    struct Reply {
        std::vector<uint8_t> bytes;
        std::chrono::microseconds delay{0};
    };
    // Builds the answer to a CRC-checked request frame (address byte, PDU, CRC), or nothing.
    std::optional<Reply> respond(std::span<const uint8_t> frame);
    std::vector<uint8_t> build_pdu(std::span<const uint8_t> frame);
    std::optional<uint8_t> rule_exception(int function, int address, int count);
    bool defined(bool holding_bank, int address, int count) const;
    bool take(Fault fault);

    mutable std::recursive_mutex mutex_;
    std::vector<uint16_t> holding_;
    std::vector<uint16_t> input_;
    bool strict_ = false;
    std::vector<std::pair<int, int>> holding_blocks_;
    std::vector<std::pair<int, int>> input_blocks_;
    int faults_[5] = {};
    std::vector<ExceptionRule> rules_;
    std::chrono::microseconds reply_delay_{0};
    std::chrono::microseconds late_delay_{std::chrono::milliseconds(1500)};
};

// One complete frame seen on the line (requests for addresses without a slave and frames with a
// bad CRC included). Functions 1-4: address and count; 5 and 6: address, count 1 and the value;
// 15 and 16: address, quantity and the values (coil states as 0/1 for 15); other functions:
// address 0, count 0.
struct Request {
    int slave = 0;
    int function = 0;
    int address = 0;
    int count = 0;
    std::vector<uint16_t> values;
    bool crc_ok = false;
    std::chrono::steady_clock::time_point time;  // when the last byte of the frame arrived
};

class SimBus {
public:
    // Opens the pty pair and starts the bus thread; throws std::runtime_error when no pty is left.
    SimBus();
    ~SimBus();  // stops and joins the thread (promptly; pending late replies are dropped)
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // The serial device for the code under test, e.g. "/dev/pts/5".
    std::string device_path() const;

    // Slaves by bus address 1..247 (std::invalid_argument for another address, a taken address or
    // a null slave). A slave may be added or removed while the bus runs.
    std::shared_ptr<Slave> add_slave(int address);
    std::shared_ptr<Slave> add_slave(int address, std::shared_ptr<Slave> slave);
    void remove_slave(int address);
    std::shared_ptr<Slave> slave(int address) const;  // nullptr when there is none

    // Writes bytes to the master's receive side at once, as if noise arrived on the line (returns
    // after the write). The code under test must discard them before it sends (flush).
    void send_junk(const std::vector<uint8_t>& bytes);

    // Pulls the USB adapter: closes both pty ends and stops answering. The device node disappears
    // (opening device_path() fails with ENOENT); a client that still holds the port gets EIO from
    // write() and tcflush(), and read() reports end of file (0). Irreversible for this bus.
    void unplug();
    bool plugged() const;

    // Request log.
    std::vector<Request> requests() const;
    size_t request_count() const;
    void clear_requests();
    // True as soon as at least n requests are in the log (counted since the last clear).
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

    // Raw log of every byte that arrived from the master.
    std::vector<uint8_t> received_bytes() const;
    void clear_received_bytes();

    // Silence after which an unfinished or broken frame is given up and the receiver starts
    // afresh; also ends frames of functions whose length is not known (default 4 ms). Frames of
    // functions 1-6, 15 and 16 are handled the moment their last byte arrives.
    void set_frame_gap(std::chrono::microseconds gap);

private:
    void run();
    void process_input(bool quiet);
    void handle_frame(std::span<const uint8_t> frame, bool crc_ok,
                      std::chrono::steady_clock::time_point time);
    void write_line(const std::vector<uint8_t>& bytes);
    void do_unplug();
    void wake();

    int master_fd_ = -1;
    int slave_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::string path_;

    mutable std::mutex io_mutex_;  // guards the fds against unplug while send_junk writes

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::map<int, std::shared_ptr<Slave>> slaves_;
    std::vector<Request> requests_;
    std::vector<uint8_t> raw_rx_;
    std::chrono::microseconds frame_gap_{4000};
    bool stop_ = false;
    bool unplug_requested_ = false;
    bool plugged_ = true;

    // Bus thread only.
    std::vector<uint8_t> rx_;
    std::chrono::steady_clock::time_point last_rx_;
    std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> outgoing_;

    std::thread thread_;
};

}  // namespace sim
