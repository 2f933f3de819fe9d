#pragma once
// Modbus RTU master on one serial port, built on libmodbus.
//
// libmodbus gives single attempts on a context that is not thread-safe. This layer adds what the
// link needs around it: an exclusively held port at its real bit rate, one mutex over each whole
// request (requests of several threads go out in arrival order), the received bytes discarded
// before every send (never unsent output), 1 + retries sends for an unanswered request, an answer
// that ends only after one quiet poll interval (four character times, at least 1 ms: the silence
// before the next frame), and two error families (see below). Response timeout and retry count
// are atomics that any thread may change; a request reads them once, when it starts.
//
// Timing on a real line:
// - Frame time. write() returns as soon as the kernel holds the frame, which then takes its own
//   time on the wire (8 bytes: 67 ms at 1200 bit/s, 8 ms at 9600). Each send therefore waits for
//   the first byte of an answer for the response timeout plus the request frame's transmission
//   time (response_wait()), so the module has the whole timeout after the frame has gone. The
//   wait for the rest of a frame begun stays the response timeout.
// - Guard after an unanswered send. A module slower than the timeout answers all the same, later,
//   and that answer must not be taken for the answer to a different request. After a send that
//   went unanswered (silence, or bytes that were no valid answer), a different request (another
//   function, slave, address, count or values) is held back until two response timeouts after
//   that send's wait ended, and whatever arrives meanwhile is discarded; bytes still coming at
//   that moment are waited out (the line quiet for one poll interval). The same request again
//   goes out at once: a late answer to it is an answer to it. One timeout is not enough: when a
//   retry has taken the late answer of the send before it, the retry's own answer follows about
//   one timeout later. A bus scan pays nothing for it, since its pause after each address (0.1 s
//   against a probe timeout of 0.05 s) already outlasts the guard.

#include "core/fifo_mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _modbus modbus_t;

// Errors of the Modbus exchange itself: no valid answer came (silence, garbled or foreign frames).
class ModbusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every send of a request went without a valid answer. The port stays open.
class NoResponseError : public ModbusError {
public:
    using ModbusError::ModbusError;
};

// The port is not open, is being closed, or failed during the request (read, write or flush
// error; the port is closed then). Not a Modbus error.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request cannot be encoded (quantity, value or slave address out of range); nothing was
// sent. Not a Modbus error.
class RequestRefusedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Outcome of an answered request.
struct RtuResponse {
    bool is_error = false;       // the module answered with an exception response
    int exception_code = 0;      // its exception code (0 when the answer carried none we know)
    std::vector<int> registers;  // values of a read in address order; 0/1 per bit for bit reads
};

class RtuClient {
public:
    static constexpr int DEFAULT_RETRIES = 3;

    // Creates the client; opens nothing. Throws std::invalid_argument for an empty port, a baud
    // rate <= 0, a parity other than 'N', 'E', 'O', stop bits other than 1 or 2, a timeout that is
    // not a positive number of seconds or a negative retry count.
    RtuClient(std::string port, int baudrate, char parity, int stopbits, double timeout,
              int retries = DEFAULT_RETRIES);
    ~RtuClient();
    RtuClient(const RtuClient&) = delete;
    RtuClient& operator=(const RtuClient&) = delete;

    // Opens the port for exclusive use, 8 data bits, at exactly the configured bit rate. False when
    // the path cannot be opened, is no terminal, is held by another process (or another client),
    // or the driver does not take the rate. True at once when already open.
    bool open();
    bool is_open() const;
    // Closes the port if open. Waits for the attempt in flight, if any (that request then ends with
    // ConnectionError instead of sending again; so does a request that the guard holds back).
    void close() noexcept;

    const std::string& port() const { return port_; }
    int baudrate() const { return baudrate_; }
    char parity() const { return parity_; }
    int stopbits() const { return stopbits_; }

    // Response timeout in seconds: the wait for the first byte of an answer once the request has
    // left the line, and for the rest of a frame begun. Throws std::invalid_argument unless
    // positive and finite.
    double timeout() const;
    void set_timeout(double seconds);
    // Sends after the first one for an unanswered request. Throws std::invalid_argument if < 0.
    int retries() const;
    void set_retries(int retries);

    // The rate the driver reports for the open port, nothing when closed.
    std::optional<int> line_speed() const;

    // The wait of one send for the first byte of an answer, in seconds: `timeout` plus the time the
    // request frame takes on the line. The frame of function 16 with `count` values is 9 + 2 count
    // bytes, that of functions 1, 2, 3, 4 and 6 is 8 bytes; a character is 1 start bit, 8 data
    // bits, a parity bit unless `parity` is 'N', and the stop bits.
    static double response_wait(double timeout, int function_code, int count, int baudrate,
                                char parity, int stopbits);

    // Requests (functions 3, 4, 1, 2, 6, 16). Each blocks until answered, or until every send went
    // unanswered (NoResponseError). ConnectionError and RequestRefusedError as described above.
    RtuResponse read_holding_registers(int address, int count, int slave);
    RtuResponse read_input_registers(int address, int count, int slave);
    RtuResponse read_coils(int address, int count, int slave);
    RtuResponse read_discrete_inputs(int address, int count, int slave);
    RtuResponse write_register(int address, int value, int slave);
    RtuResponse write_registers(int address, const std::vector<int>& values, int slave);

private:
    enum class Function { read_holding, read_input, read_coils, read_discrete, write_one, write_many };
    static int function_code(Function function);

    RtuResponse request(Function function, int address, int count, const std::vector<int>& values,
                        int slave);
    int attempt(Function function, int address, int count, const std::vector<uint16_t>& words,
                RtuResponse& response);
    void close_locked() noexcept;
    void hold_back(std::chrono::steady_clock::time_point until, double timeout) const;
    void wait_for_quiet_line(double limit_seconds) const;
    long poll_interval_us() const;

    const std::string port_;
    const int baudrate_;
    const char parity_;
    const int stopbits_;
    std::atomic<double> timeout_;
    std::atomic<int> retries_;

    mutable FifoMutex mutex_;      // over whole requests, open and close, taken in arrival order;
                                   // guards ctx_, lock_fd_
    modbus_t* ctx_ = nullptr;
    int lock_fd_ = -1;             // holds the flock on the port while open
    std::atomic<bool> open_{false};
    std::atomic<int> closers_{0};  // close() calls waiting for the mutex
    // The guard (under mutex_): the last request that had a send go unanswered (slave, function
    // code, address, count, values) and the moment until which a different one is held back.
    std::vector<int> unanswered_request_;
    std::chrono::steady_clock::time_point guard_until_{};
};
