#include "core/rtu_client.h"

#include "core/serial_line_speed.h"

#include <modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// A rate the driver reports may differ from the one asked for by rounding of its divisor.
constexpr double SPEED_TOLERANCE = 0.01;

void check_timeout(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > 86400.0)
        throw std::invalid_argument("Таймаут ответа должен быть положительным числом секунд");
}

// Exception responses: MODBUS_ENOBASE + code for the codes libmodbus knows, EMBBADEXC for the rest.
bool is_exception_errno(int e)
{
    return (e >= MODBUS_ENOBASE && e <= EMBXGTAR) || e == EMBBADEXC;
}

// An attempt that got no usable answer: silence, or bytes that were no valid answer to it.
bool is_unanswered_errno(int e)
{
    return e == ETIMEDOUT || (e > EMBXGTAR && e < MODBUS_ENOBASE + 64 && e != EMBBADEXC);
}

// A timeout in the form libmodbus takes: whole seconds and microseconds below 1 000 000, never 0/0.
std::pair<uint32_t, uint32_t> libmodbus_timeout(double seconds)
{
    auto sec = static_cast<uint32_t>(seconds);
    auto micro = static_cast<uint32_t>(std::lround((seconds - sec) * 1e6));
    if (micro >= 1000000) {
        ++sec;
        micro -= 1000000;
    }
    if (sec == 0 && micro == 0)
        micro = 1;
    return {sec, micro};
}

std::chrono::steady_clock::duration to_duration(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

std::string errno_text(int e)
{
    return modbus_strerror(e);
}

void check_address(int address)
{
    if (address < 0 || address > 65535)
        throw RequestRefusedError("Адрес вне диапазона 0-65535: " + std::to_string(address));
}

void check_word(int value)
{
    if (value < 0 || value > 65535)
        throw RequestRefusedError("Значение регистра вне диапазона 0-65535: "
                                  + std::to_string(value));
}

void check_quantity(int count, int limit)
{
    if (count < 1 || count > limit)
        throw RequestRefusedError("Количество вне диапазона 1-" + std::to_string(limit) + ": "
                                  + std::to_string(count));
}

} // namespace

RtuClient::RtuClient(std::string port, int baudrate, char parity, int stopbits, double timeout,
                     int retries)
    : port_(std::move(port)), baudrate_(baudrate), parity_(parity), stopbits_(stopbits),
      timeout_(timeout), retries_(retries)
{
    if (port_.empty())
        throw std::invalid_argument("Не указан порт");
    if (baudrate_ <= 0)
        throw std::invalid_argument("Недопустимая скорость: " + std::to_string(baudrate_));
    if (parity_ != 'N' && parity_ != 'E' && parity_ != 'O')
        throw std::invalid_argument(std::string("Недопустимая чётность: ") + parity_);
    if (stopbits_ != 1 && stopbits_ != 2)
        throw std::invalid_argument("Недопустимое число стоп-битов: " + std::to_string(stopbits_));
    check_timeout(timeout);
    if (retries < 0)
        throw std::invalid_argument("Число повторов не может быть отрицательным");

    // Rates libmodbus does not know are started at 9600 and set for real in open().
    ctx_ = modbus_new_rtu(port_.c_str(), baudrate_, parity_, 8, stopbits_);
    if (!ctx_)
        throw std::runtime_error("Не удалось создать клиент Modbus RTU: " + errno_text(errno));
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
}

RtuClient::~RtuClient()
{
    close();
    modbus_free(ctx_);
}

bool RtuClient::open()
{
    std::lock_guard lock(mutex_);
    if (open_)
        return true;

    // Lock the device before libmodbus touches its line settings: a port that another process
    // holds is left exactly as it is.
    lock_fd_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lock_fd_ == -1)
        return false;
    auto fail = [this] {
        if (modbus_get_socket(ctx_) != -1) {
            ioctl(modbus_get_socket(ctx_), TIOCNXCL);
            modbus_close(ctx_);
        }
        ::close(lock_fd_);
        lock_fd_ = -1;
        return false;
    };
    if (!isatty(lock_fd_) || flock(lock_fd_, LOCK_EX | LOCK_NB) == -1)
        return fail();
    if (modbus_connect(ctx_) == -1)
        return fail();

    const int fd = modbus_get_socket(ctx_);
    // TIOCEXCL refuses later opens of the device (root excepted, the flock still refuses those).
    if (ioctl(fd, TIOCEXCL) == -1 || !serial::set_line_speed(fd, baudrate_))
        return fail();
    const auto speed = serial::line_speed(fd);
    if (!speed || std::abs(*speed - baudrate_) > baudrate_ * SPEED_TOLERANCE)
        return fail();
    tcflush(fd, TCIFLUSH);
    open_ = true;
    return true;
}

bool RtuClient::is_open() const
{
    return open_;
}

void RtuClient::close() noexcept
{
    // A request in flight sees closers_ between its attempts and gives up the mutex.
    ++closers_;
    {
        std::lock_guard lock(mutex_);
        close_locked();
    }
    --closers_;
}

void RtuClient::close_locked() noexcept
{
    if (!open_)
        return;
    open_ = false;
    if (modbus_get_socket(ctx_) != -1) {
        ioctl(modbus_get_socket(ctx_), TIOCNXCL);
        modbus_close(ctx_);
    }
    if (lock_fd_ != -1) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

double RtuClient::timeout() const
{
    return timeout_;
}

void RtuClient::set_timeout(double seconds)
{
    check_timeout(seconds);
    timeout_ = seconds;
}

int RtuClient::retries() const
{
    return retries_;
}

void RtuClient::set_retries(int retries)
{
    if (retries < 0)
        throw std::invalid_argument("Число повторов не может быть отрицательным");
    retries_ = retries;
}

std::optional<int> RtuClient::line_speed() const
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return std::nullopt;
    return serial::line_speed(modbus_get_socket(ctx_));
}

RtuResponse RtuClient::read_holding_registers(int address, int count, int slave)
{
    check_address(address);
    check_quantity(count, MODBUS_MAX_READ_REGISTERS);
    return request(Function::read_holding, address, count, {}, slave);
}

RtuResponse RtuClient::read_input_registers(int address, int count, int slave)
{
    check_address(address);
    check_quantity(count, MODBUS_MAX_READ_REGISTERS);
    return request(Function::read_input, address, count, {}, slave);
}

RtuResponse RtuClient::read_coils(int address, int count, int slave)
{
    check_address(address);
    check_quantity(count, MODBUS_MAX_READ_BITS);
    return request(Function::read_coils, address, count, {}, slave);
}

RtuResponse RtuClient::read_discrete_inputs(int address, int count, int slave)
{
    check_address(address);
    check_quantity(count, MODBUS_MAX_READ_BITS);
    return request(Function::read_discrete, address, count, {}, slave);
}

RtuResponse RtuClient::write_register(int address, int value, int slave)
{
    check_address(address);
    check_word(value);
    return request(Function::write_one, address, 1, {value}, slave);
}

RtuResponse RtuClient::write_registers(int address, const std::vector<int>& values, int slave)
{
    check_address(address);
    check_quantity(static_cast<int>(std::min<size_t>(values.size(), 65536)),
                   MODBUS_MAX_WRITE_REGISTERS);
    std::for_each(values.begin(), values.end(), check_word);
    return request(Function::write_many, address, static_cast<int>(values.size()), values, slave);
}

int RtuClient::function_code(Function function)
{
    switch (function) {
    case Function::read_holding:
        return MODBUS_FC_READ_HOLDING_REGISTERS;
    case Function::read_input:
        return MODBUS_FC_READ_INPUT_REGISTERS;
    case Function::read_coils:
        return MODBUS_FC_READ_COILS;
    case Function::read_discrete:
        return MODBUS_FC_READ_DISCRETE_INPUTS;
    case Function::write_one:
        return MODBUS_FC_WRITE_SINGLE_REGISTER;
    case Function::write_many:
        return MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    }
    return 0;
}

double RtuClient::response_wait(double timeout, int function_code, int count, int baudrate,
                                char parity, int stopbits)
{
    // Address, function, 4 bytes of address and quantity (or value), CRC; function 16 adds the
    // byte count and the values.
    const int bytes = function_code == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ? 9 + 2 * count : 8;
    const int character_bits = 1 + 8 + (parity == 'N' ? 0 : 1) + stopbits;
    return timeout + static_cast<double>(bytes) * character_bits / baudrate;
}

long RtuClient::poll_interval_us() const
{
    // Four character times of 1 start, 8 data and the stop bits, at least 1 ms.
    const double char_us = (1.0 + 8.0 + stopbits_) * 1e6 / baudrate_;
    return std::max(1000L, std::lround(std::ceil(4.0 * char_us)));
}

RtuResponse RtuClient::request(Function function, int address, int count,
                               const std::vector<int>& values, int slave)
{
    std::vector<uint16_t> words(values.begin(), values.end());

    std::lock_guard lock(mutex_);
    if (!open_)
        throw ConnectionError("Порт не открыт");
    // libmodbus keeps the previous slave when it refuses an address: never send to that one.
    if (modbus_set_slave(ctx_, slave) == -1)
        throw RequestRefusedError("Недопустимый адрес устройства: " + std::to_string(slave));

    const double timeout = timeout_;
    const int sends = 1 + retries_;
    // The first byte may take the whole response timeout after the request has left the line; the
    // rest of a frame begun may take the response timeout too (the byte timeout).
    const auto [wait_sec, wait_us] = libmodbus_timeout(
        response_wait(timeout, function_code(function), count, baudrate_, parity_, stopbits_));
    modbus_set_response_timeout(ctx_, wait_sec, wait_us);
    const auto [byte_sec, byte_us] = libmodbus_timeout(timeout);
    modbus_set_byte_timeout(ctx_, byte_sec, byte_us);

    // A different request than the one that last went unanswered waits until that one's late
    // answer, if any, has come and gone; the same request again may take it as its own.
    std::vector<int> key{slave, function_code(function), address, count};
    key.insert(key.end(), values.begin(), values.end());
    if (key != unanswered_request_)
        hold_back(guard_until_, timeout);

    int last_error = ETIMEDOUT;
    for (int send = 0; send < sends; ++send) {
        if (closers_ > 0)
            throw ConnectionError("Порт закрывается");
        // A late answer to an earlier request may still sit in the buffer. Only received bytes
        // go: modbus_flush() would drop unsent output as well.
        if (tcflush(modbus_get_socket(ctx_), TCIFLUSH) == -1) {
            const int e = errno;
            close_locked();
            throw ConnectionError("Ошибка порта: " + errno_text(e));
        }
        RtuResponse response;
        const bool answered = attempt(function, address, count, words, response) != -1;
        const int e = answered ? 0 : errno;
        if (answered || is_exception_errno(e)) {
            if (!answered) {
                response.is_error = true;
                response.exception_code = e == EMBBADEXC ? 0 : e - MODBUS_ENOBASE;
            }
            // libmodbus returns as soon as the frame is in; the answer only counts as complete
            // once the line has been quiet for one poll interval. That wait is also the silence
            // between this answer and the next request of any thread.
            wait_for_quiet_line(timeout);
            return response;
        }
        if (!is_unanswered_errno(e)) {
            close_locked();
            throw ConnectionError("Ошибка порта: " + errno_text(e));
        }
        last_error = e;
        if (e != ETIMEDOUT)
            wait_for_quiet_line(timeout); // do not talk into the rest of a garbled answer
        // The module may still answer this send; a different request keeps off until then.
        guard_until_ = std::max(guard_until_,
                                std::chrono::steady_clock::now() + to_duration(2 * timeout));
        unanswered_request_ = key;
    }
    throw NoResponseError("Нет ответа от устройства " + std::to_string(slave) + " после "
                          + std::to_string(sends) + " отправок: " + errno_text(last_error));
}

int RtuClient::attempt(Function function, int address, int count,
                       const std::vector<uint16_t>& words, RtuResponse& response)
{
    switch (function) {
    case Function::read_holding:
    case Function::read_input: {
        std::vector<uint16_t> regs(static_cast<size_t>(count));
        const int rc = function == Function::read_holding
            ? modbus_read_registers(ctx_, address, count, regs.data())
            : modbus_read_input_registers(ctx_, address, count, regs.data());
        if (rc != -1)
            response.registers.assign(regs.begin(), regs.end());
        return rc;
    }
    case Function::read_coils:
    case Function::read_discrete: {
        std::vector<uint8_t> bits(static_cast<size_t>(count));
        const int rc = function == Function::read_coils
            ? modbus_read_bits(ctx_, address, count, bits.data())
            : modbus_read_input_bits(ctx_, address, count, bits.data());
        if (rc != -1)
            response.registers.assign(bits.begin(), bits.end());
        return rc;
    }
    case Function::write_one:
        return modbus_write_register(ctx_, address, words.front());
    case Function::write_many:
        return modbus_write_registers(ctx_, address, count, words.data());
    }
    errno = EINVAL;
    return -1;
}

void RtuClient::hold_back(std::chrono::steady_clock::time_point until, double timeout) const
{
    // Read and drop what arrives until `until`, and past it while bytes still come (until the line
    // has been quiet for one poll interval, at most one more timeout). A close() meanwhile ends
    // the request.
    using Clock = std::chrono::steady_clock;
    const int fd = modbus_get_socket(ctx_);
    const auto interval = std::chrono::microseconds(poll_interval_us());
    const auto limit = until + to_duration(timeout);
    auto last_byte = Clock::now() - interval;
    uint8_t sink[256];
    for (;;) {
        if (closers_ > 0)
            throw ConnectionError("Порт закрывается");
        const auto now = Clock::now();
        const auto end = std::min(limit, std::max(until, last_byte + interval));
        if (now >= end)
            return;
        const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<Clock::duration>(end - now, std::chrono::milliseconds(10)));
        const timespec ts{0, static_cast<long>(slice.count())};
        pollfd pfd{fd, POLLIN, 0};
        const int rc = ppoll(&pfd, 1, &ts, nullptr);
        if (rc == -1 && errno == EINTR)
            continue;
        if (rc == -1)
            return; // the flush before the send reports a failing port
        if (rc == 1) {
            if (::read(fd, sink, sizeof sink) <= 0)
                return;
            last_byte = Clock::now();
        }
    }
}

void RtuClient::wait_for_quiet_line(double limit_seconds) const
{
    // Wait until no byte has come for one poll interval, at most the response timeout; what came
    // (the rest of a garbled answer, or noise after a valid one) is discarded.
    const int fd = modbus_get_socket(ctx_);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::microseconds(std::lround(limit_seconds * 1e6));
    const long interval = poll_interval_us();
    uint8_t sink[256];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        const timespec ts{interval / 1000000, (interval % 1000000) * 1000};
        const int rc = ppoll(&pfd, 1, &ts, nullptr);
        if (rc == 0)
            return;
        if (rc == -1) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (::read(fd, sink, sizeof sink) <= 0)
            return;
    }
}
