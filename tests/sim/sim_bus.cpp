/*
 * Simulates a Modbus RTU line on a pseudo-terminal. The code under test opens the pty's slave side
 * by device_path(), and a bus thread reads the master side, frames the requests by function
 * length, CRC and inter-frame gap, logs each one as a decoded Request, and hands frames with a
 * good CRC to the Slave registered at their address. Slave::respond builds the reply PDU or
 * exception from two 65536-register banks, injected faults and exception rules, under the slave's
 * mutex. The bus writes the reply at once or queues it by due time in outgoing_. SimBus state
 * shared with test threads sits under mutex_ and the file descriptors under io_mutex_, while rx_,
 * last_rx_ and outgoing_ are used only on the bus thread.
 */
#include "sim/sim_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Register addresses are 16 bits wide, so each bank holds registers 0..65535.
constexpr int kRegisterSpace = 65536;
// Only the newest 1024 unframed bytes are kept in rx_, while raw_rx_ keeps every byte received.
constexpr size_t kMaxRxBuffer = 1024;

// Reads big-endian at offset at and at + 1, and callers check that both bytes exist.
uint16_t be16(std::span<const uint8_t> f, size_t at)
{
    return static_cast<uint16_t>((f[at] << 8) | f[at + 1]);
}

void put_be16(std::vector<uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The count is compared with the space left rather than computing address + count. For example,
// 65530 with 6 registers passes, and with 7 it throws.
void check_block(int address, size_t count)
{
    if (address < 0 || address >= kRegisterSpace || count > static_cast<size_t>(kRegisterSpace - address))
        throw std::out_of_range("register block outside 0..65535");
}

// Packs two characters per register, the first in the low byte, so "3.02" in 2 registers puts '3'
// low and '.' high in the first one. A negative nregs means just enough registers, that is (length
// + 1) / 2. Surplus registers stay 0 and text beyond nregs * 2 characters is dropped, so "VADIVAZ"
// in 6 registers fills 4 registers, the fourth holding only 'Z'.
std::vector<uint16_t> text_registers(std::string_view text, int nregs)
{
    if (nregs < 0)
        nregs = static_cast<int>((text.size() + 1) / 2);
    std::vector<uint16_t> regs(static_cast<size_t>(nregs), 0);
    for (size_t i = 0; i < text.size() && i / 2 < regs.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        regs[i / 2] |= static_cast<uint16_t>(i % 2 == 0 ? c : c << 8);
    }
    return regs;
}

// Length of the request frame starting at f, when the function code tells it (0 = unknown
// function, SIZE_MAX = not enough bytes yet to tell).
constexpr size_t kNeedMore = static_cast<size_t>(-1);
// Functions 1..6 have a fixed 8 bytes: address, function, four data bytes and two CRC bytes.
// Functions 15 and 16 have 7 header bytes, the byte count in f[6] and the CRC, so a write of 2
// registers is 9 + 4 = 13 bytes.
size_t request_length(std::span<const uint8_t> f)
{
    if (f.size() < 2)
        return kNeedMore;
    switch (f[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return f.size() < 7 ? kNeedMore : 9 + static_cast<size_t>(f[6]);
    default:
        return 0;
    }
}

// The CRC travels low byte first, and fewer than 4 bytes can't hold an address, a function and a
// CRC.
bool crc_matches(std::span<const uint8_t> f)
{
    if (f.size() < 4)
        return false;
    const uint16_t crc = crc16(f.first(f.size() - 2));
    return f[f.size() - 2] == (crc & 0xFF) && f[f.size() - 1] == (crc >> 8);
}

// A frame of known length with a correct CRC at the start of f: its length, or 0.
size_t good_frame_at(std::span<const uint8_t> f)
{
    const size_t len = request_length(f);
    if (len == 0 || len == kNeedMore || f.size() < len)
        return 0;
    return crc_matches(f.first(len)) ? len : 0;
}

// Also logs broken and truncated frames, so each field is filled only when the frame has the bytes
// for it and otherwise stays at its Request default.
Request decode(std::span<const uint8_t> f, bool crc_ok, Clock::time_point time)
{
    Request r;
    r.slave = f[0];
    r.function = f.size() > 1 ? f[1] : 0;
    r.crc_ok = crc_ok;
    r.time = time;
    switch (r.function) {
    case 1: case 2: case 3: case 4:
        if (f.size() >= 6) {
            r.address = be16(f, 2);
            r.count = be16(f, 4);
        }
        break;
    case 5: case 6:
        if (f.size() >= 6) {
            r.address = be16(f, 2);
            r.count = 1;
            r.values.push_back(be16(f, 4));
        }
        break;
    case 15: case 16:
        if (f.size() >= 7) {
            r.address = be16(f, 2);
            r.count = be16(f, 4);
            // Clips the data to what precedes the CRC, so a byte count larger than the frame
            // neither reads the CRC as data nor reads past the end.
            const size_t data_end = std::min(f.size() - 2, 7 + static_cast<size_t>(f[6]));
            if (r.function == 16) {
                for (size_t i = 7; i + 1 < data_end && r.values.size() < static_cast<size_t>(r.count); i += 2)
                    r.values.push_back(be16(f, i));
            } else {
                // Coil values are unpacked least significant bit first, one value per requested
                // coil, as long as their byte is present.
                for (int bit = 0; bit < r.count && 7 + static_cast<size_t>(bit / 8) < data_end; ++bit)
                    r.values.push_back((f[7 + static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1);
            }
        }
        break;
    default:
        break;
    }
    return r;
}

}  // namespace

// Computes the Modbus CRC-16: start at 0xFFFF, then for each byte XOR it in and shift right eight
// times, applying the reflected polynomial 0xA001 whenever the bit shifted out is 1.
uint16_t crc16(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Appends the CRC low byte first, the order crc_matches checks.
std::vector<uint8_t> with_crc(std::vector<uint8_t> frame)
{
    const uint16_t crc = crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// ---------------------------------------------------------------------------------------------
// Slave

Slave::Slave() : holding_(kRegisterSpace, 0), input_(kRegisterSpace, 0) {}
Slave::~Slave() = default;

void Slave::set_holding(int address, uint16_t value)
{
    set_holding(address, std::vector<uint16_t>{value});
}

// The bounds check runs before the lock and before any copying, so an out-of-range block throws
// with nothing stored.
void Slave::set_holding(int address, const std::vector<uint16_t>& values)
{
    check_block(address, values.size());
    std::lock_guard lock(mutex_);
    std::copy(values.begin(), values.end(), holding_.begin() + address);
}

uint16_t Slave::holding(int address) const
{
    // Goes through the block read, so the same bounds check applies and the 1-element result is
    // never empty.
    return holding(address, 1).front();
}

std::vector<uint16_t> Slave::holding(int address, int count) const
{
    check_block(address, static_cast<size_t>(std::max(count, 0)));
    std::lock_guard lock(mutex_);
    return {holding_.begin() + address, holding_.begin() + address + count};
}

void Slave::set_input(int address, uint16_t value)
{
    set_input(address, std::vector<uint16_t>{value});
}

void Slave::set_input(int address, const std::vector<uint16_t>& values)
{
    check_block(address, values.size());
    std::lock_guard lock(mutex_);
    std::copy(values.begin(), values.end(), input_.begin() + address);
}

uint16_t Slave::input(int address) const
{
    return input(address, 1).front();
}

std::vector<uint16_t> Slave::input(int address, int count) const
{
    check_block(address, static_cast<size_t>(std::max(count, 0)));
    std::lock_guard lock(mutex_);
    return {input_.begin() + address, input_.begin() + address + count};
}

void Slave::set_holding_text(int address, std::string_view text, int nregs)
{
    set_holding(address, text_registers(text, nregs));
}

void Slave::set_input_text(int address, std::string_view text, int nregs)
{
    set_input(address, text_registers(text, nregs));
}

// With strict on, reads and writes succeed only inside blocks declared with define_holding or
// define_input (see defined()). Otherwise every address is accepted.
void Slave::set_strict(bool on)
{
    std::lock_guard lock(mutex_);
    strict_ = on;
}

// Blocks accumulate and may overlap or adjoin, and nothing here removes them.
void Slave::define_holding(int first, int count)
{
    check_block(first, static_cast<size_t>(std::max(count, 0)));
    std::lock_guard lock(mutex_);
    holding_blocks_.emplace_back(first, count);
}

void Slave::define_input(int first, int count)
{
    check_block(first, static_cast<size_t>(std::max(count, 0)));
    std::lock_guard lock(mutex_);
    input_blocks_.emplace_back(first, count);
}

// A negative times is stored as always. take() counts down positive values and fires on negative
// ones without counting down.
void Slave::set_fault(Fault fault, int times)
{
    std::lock_guard lock(mutex_);
    faults_[static_cast<int>(fault)] = times < 0 ? always : times;
}

void Slave::clear_fault(Fault fault)
{
    set_fault(fault, 0);
}

int Slave::fault_remaining(Fault fault) const
{
    std::lock_guard lock(mutex_);
    return faults_[static_cast<int>(fault)];
}

void Slave::set_silent(bool on)
{
    set_fault(Fault::silent, on ? always : 0);
}

void Slave::add_exception(const ExceptionRule& rule)
{
    std::lock_guard lock(mutex_);
    rules_.push_back(rule);
}

void Slave::clear_exceptions()
{
    std::lock_guard lock(mutex_);
    rules_.clear();
}

void Slave::set_reply_delay(std::chrono::microseconds delay)
{
    std::lock_guard lock(mutex_);
    reply_delay_ = delay;
}

void Slave::set_late_delay(std::chrono::microseconds delay)
{
    std::lock_guard lock(mutex_);
    late_delay_ = delay;
}

// Resets every fault count, all exception rules and the reply delay. late_delay_, the strict flag
// and the declared blocks stay as they are.
void Slave::clear_faults()
{
    std::lock_guard lock(mutex_);
    std::fill(std::begin(faults_), std::end(faults_), 0);
    rules_.clear();
    reply_delay_ = std::chrono::microseconds(0);
}

void Slave::before_read(int, int, int) {}

// Returning a code makes build_pdu answer with that exception instead of the echo; the default
// accepts and stores everything.
std::optional<uint8_t> Slave::on_write(int address, const std::vector<uint16_t>& values)
{
    set_holding(address, values);
    return std::nullopt;
}

// Called from respond with mutex_ held. A zero count never fires, a positive count fires and drops
// by one, and a negative count fires every time.
bool Slave::take(Fault fault)
{
    int& left = faults_[static_cast<int>(fault)];
    if (left == 0)
        return false;
    if (left > 0)
        --left;
    return true;
}

// Each address must lie in some declared block, and adjoining blocks combine. For example, blocks
// (0, 10) and (10, 5) accept a read of 5..14 but refuse 5..15.
bool Slave::defined(bool holding_bank, int address, int count) const
{
    if (!strict_)
        return true;
    const auto& blocks = holding_bank ? holding_blocks_ : input_blocks_;
    for (int a = address; a < address + count; ++a) {
        const bool inside = std::any_of(blocks.begin(), blocks.end(), [a](const auto& b) {
            return a >= b.first && a < b.first + b.second;
        });
        if (!inside)
            return false;
    }
    return true;
}

// Rules are tried in the order they were added, and the first one whose function matches and whose
// [first, last] overlaps the request wins. A count of 0 is treated as 1, so such a request still
// matches at its address. A positive times counts down and the rule is removed when it reaches 0;
// a negative one never expires.
std::optional<uint8_t> Slave::rule_exception(int function, int address, int count)
{
    const int last = address + std::max(count, 1) - 1;
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if ((it->function != any_function && it->function != function) || last < it->first
            || address > it->last || it->times == 0)
            continue;
        const uint8_t code = it->code;
        if (it->times > 0 && --it->times == 0)
            rules_.erase(it);
        return code;
    }
    return std::nullopt;
}

// The bus passes only frames with a good CRC, so the frame has at least its address and function
// byte.
std::vector<uint8_t> Slave::build_pdu(std::span<const uint8_t> frame)
{
    const int function = frame[1];
    auto exception = [function](uint8_t code) {
        return std::vector<uint8_t>{static_cast<uint8_t>(function | 0x80), code};
    };
    const bool addressed = (function >= 1 && function <= 6) || function == 15 || function == 16;
    const int address = addressed ? be16(frame, 2) : 0;
    const int count = addressed ? (function == 5 || function == 6 ? 1 : be16(frame, 4)) : 0;

    // Rules are checked before any validation, so they can replace even a valid reply, and a rule
    // exception skips before_read and on_write entirely.
    if (auto code = rule_exception(function, address, count))
        return exception(*code);

    switch (function) {
    case 1: case 2: case 3: case 4: {
        const bool bits = function <= 2;
        const bool holding_bank = function == 1 || function == 3;
        // Limits per request are 2000 bits or 125 registers; a count of 0 is also refused.
        if (count < 1 || count > (bits ? 2000 : 125))
            return exception(3);
        if (address + count > kRegisterSpace || !defined(holding_bank, address, count))
            return exception(2);
        before_read(function, address, count);
        const auto& bank = holding_bank ? holding_ : input_;
        std::vector<uint8_t> pdu{static_cast<uint8_t>(function)};
        // Bit reads come from the register banks: function 1 reads holding registers, function 2
        // reads input registers, and any nonzero register reads as 1. Bits are packed least
        // significant first, so 10 bits take (10 + 7) / 8 = 2 bytes.
        if (bits) {
            const size_t nbytes = static_cast<size_t>((count + 7) / 8);
            pdu.push_back(static_cast<uint8_t>(nbytes));
            pdu.resize(2 + nbytes, 0);
            for (int i = 0; i < count; ++i)
                if (bank[static_cast<size_t>(address + i)] != 0)
                    pdu[2 + static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
        } else {
            pdu.push_back(static_cast<uint8_t>(2 * count));
            for (int i = 0; i < count; ++i)
                put_be16(pdu, bank[static_cast<size_t>(address + i)]);
        }
        return pdu;
    }
    // Functions 5 and 15 have no case here and get exception 1 like unknown functions, although
    // decode still logs their fields.
    case 6:
    case 16: {
        std::vector<uint16_t> values;
        if (function == 6) {
            values.push_back(be16(frame, 4));
        } else {
            // The quantity must be 1..123, the byte count exactly twice the quantity, and the
            // frame exactly that long, so a frame with extra bytes is refused.
            if (count < 1 || count > 123 || frame[6] != 2 * count || frame.size() != 9 + static_cast<size_t>(frame[6]))
                return exception(3);
            for (int i = 0; i < count; ++i)
                values.push_back(be16(frame, 7 + 2 * static_cast<size_t>(i)));
        }
        // Function 6 always has count 1, so only that register has to be in range and declared.
        if (address + count > kRegisterSpace || !defined(true, address, count))
            return exception(2);
        if (auto code = on_write(address, values))
            return exception(*code);
        // Both functions echo the first four data bytes (address and value / quantity).
        return {frame.begin() + 1, frame.begin() + 6};
    }
    default:
        return exception(1);
    }
}

// The silent fault is taken before the PDU is built, so an unanswered request changes no register,
// leaves the counter alone and consumes no other fault.
std::optional<Slave::Reply> Slave::respond(std::span<const uint8_t> frame)
{
    std::lock_guard lock(mutex_);
    if (take(Fault::silent))
        return std::nullopt;

    std::vector<uint8_t> pdu = build_pdu(frame);
    const int function = pdu[0];
    // Exception replies have bit 7 of the function set and so never reach this check; function 6
    // echoes are left alone too.
    if (function <= 4 || function == 16) {
        if (take(Fault::wrong_byte_count)) {
            if (function == 16) {
                // A write reply echoes one more register than was written. A read reply instead
                // raises its byte count by 1 (bits) or 2 (registers) and gains as many zero bytes,
                // so the frame still matches the count it claims.
                const unsigned quantity = static_cast<unsigned>((pdu[3] << 8) | pdu[4]) + 1;
                pdu[3] = static_cast<uint8_t>(quantity >> 8);
                pdu[4] = static_cast<uint8_t>(quantity & 0xFF);
            } else {
                const int extra = function <= 2 ? 1 : 2;
                pdu[1] = static_cast<uint8_t>(pdu[1] + extra);
                pdu.insert(pdu.end(), static_cast<size_t>(extra), 0);
            }
        }
    }

    uint8_t address = frame[0];
    if (take(Fault::wrong_slave_reply))
        address = address >= 247 ? 1 : static_cast<uint8_t>(address + 1);
    std::vector<uint8_t> bytes{address};
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    bytes = with_crc(std::move(bytes));
    // Corrupts the CRC's high byte after it was computed over the final bytes.
    if (take(Fault::bad_crc))
        bytes.back() ^= 0xA5;

    Reply reply{std::move(bytes), reply_delay_};
    // A late reply waits at least late_delay_, and a longer reply delay is kept.
    if (take(Fault::late_reply))
        reply.delay = std::max(reply.delay, late_delay_);
    return reply;
}

// ---------------------------------------------------------------------------------------------
// SimBus

SimBus::SimBus()
{
    // The bus keeps the master side; the slave side is there only to give the client a device path
    // and stays open until unplug.
    if (openpty(&master_fd_, &slave_fd_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    termios tio{};
    tcgetattr(slave_fd_, &tio);
    // Raw mode passes every byte unaltered, with no echo, line editing or character translation.
    cfmakeraw(&tio);
    tcsetattr(slave_fd_, TCSANOW, &tio);
    char name[256] = {};
    // A throwing constructor runs no destructor, so both pty descriptors are closed here before
    // the throw.
    if (ttyname_r(slave_fd_, name, sizeof name) != 0 || pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int err = errno;
        close(master_fd_);
        close(slave_fd_);
        throw std::runtime_error(std::string("pty setup: ") + std::strerror(err));
    }
    path_ = name;
    // A non-blocking master lets run() read until the line is empty, and keeps write_line from
    // stalling on a full client queue.
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
    // The thread starts last, after the descriptors, the pipe and the path are set up.
    thread_ = std::thread([this] { run(); });
}

// The stop flag is set under the lock and the wake byte interrupts ppoll. The join comes before
// the descriptors are closed, so the thread never polls a closed descriptor.
SimBus::~SimBus()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    do_unplug();
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
}

std::string SimBus::device_path() const
{
    return path_;
}

std::shared_ptr<Slave> SimBus::add_slave(int address)
{
    return add_slave(address, std::make_shared<Slave>());
}

std::shared_ptr<Slave> SimBus::add_slave(int address, std::shared_ptr<Slave> slave)
{
    // Only 1..247 can be registered, so a frame addressed to 0 reaches no slave and gets no reply.
    if (address < 1 || address > 247)
        throw std::invalid_argument("slave address must be 1..247");
    if (!slave)
        throw std::invalid_argument("null slave");
    std::lock_guard lock(mutex_);
    // A duplicate address throws and leaves the slave already there in place.
    if (!slaves_.emplace(address, slave).second)
        throw std::invalid_argument("slave address " + std::to_string(address) + " is taken");
    return slave;
}

void SimBus::remove_slave(int address)
{
    std::lock_guard lock(mutex_);
    slaves_.erase(address);
}

std::shared_ptr<Slave> SimBus::slave(int address) const
{
    std::lock_guard lock(mutex_);
    auto it = slaves_.find(address);
    return it == slaves_.end() ? nullptr : it->second;
}

// The bytes go to the client exactly as given, without a CRC or any framing.
void SimBus::send_junk(const std::vector<uint8_t>& bytes)
{
    write_line(bytes);
}

// The bus thread does the closing; this only raises the request, wakes the thread and blocks until
// plugged_ turns false. A second call returns at once.
void SimBus::unplug()
{
    std::unique_lock lock(mutex_);
    if (!plugged_)
        return;
    unplug_requested_ = true;
    wake();
    cv_.wait(lock, [this] { return !plugged_; });
}

bool SimBus::plugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::vector<Request> SimBus::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t SimBus::request_count() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void SimBus::clear_requests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// handle_frame notifies cv_ after each log entry; returns false if the log still has fewer than n
// entries when the timeout ends.
bool SimBus::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<uint8_t> SimBus::received_bytes() const
{
    std::lock_guard lock(mutex_);
    return raw_rx_;
}

void SimBus::clear_received_bytes()
{
    std::lock_guard lock(mutex_);
    raw_rx_.clear();
}

void SimBus::set_frame_gap(std::chrono::microseconds gap)
{
    std::lock_guard lock(mutex_);
    frame_gap_ = gap;
}

// One byte in the pipe is enough to make ppoll in run() return.
void SimBus::wake()
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(wake_pipe_[1], &c, 1);  // a full pipe is awake anyway
}

// io_mutex_ serializes replies with send_junk and do_unplug. After an unplug master_fd_ is -1, so
// nothing is written.
void SimBus::write_line(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(io_mutex_);
    size_t done = 0;
    while (master_fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(master_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the client's receive queue is full: the rest is lost, like on a real line
        }
    }
}

// Setting both descriptors to -1 makes a second call, as from the destructor after unplug, close
// nothing.
void SimBus::do_unplug()
{
    std::lock_guard lock(io_mutex_);
    if (master_fd_ >= 0)
        close(master_fd_);
    if (slave_fd_ >= 0)
        close(slave_fd_);
    master_fd_ = slave_fd_ = -1;
}

// Each pass waits at most 1 s, and less when a partial frame's gap or a queued reply comes due
// earlier. It then drains the wake pipe, reads what arrived, frames it and sends every reply that
// is due.
void SimBus::run()
{
    for (;;) {
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
        {
            std::unique_lock lock(mutex_);
            if (stop_)
                return;
            // The descriptors are closed outside mutex_ and the pending bytes and replies are
            // dropped; only then are plugged_ cleared and the waiter in unplug() woken.
            if (unplug_requested_ && plugged_) {
                lock.unlock();
                do_unplug();
                outgoing_.clear();
                rx_.clear();
                lock.lock();
                plugged_ = false;
                cv_.notify_all();
            }
            // Waking at last_rx_ + frame_gap_ lets an incomplete or unknown frame be closed once
            // the line has been quiet long enough.
            if (!rx_.empty())
                deadline = std::min(deadline, last_rx_ + frame_gap_);
        }
        // The first entry of outgoing_ is the earliest due reply.
        if (!outgoing_.empty())
            deadline = std::min(deadline, outgoing_.begin()->first);

        const auto wait = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int fd = master_fd_;  // only this thread closes it
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // After an unplug fd is -1, so only the wake pipe is polled.
        const int ready = ppoll(fds, fd >= 0 ? 2 : 1, &ts, nullptr);
        // A poll error other than an interrupt waits 1 ms so the loop does not spin.
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready > 0 && fd >= 0 && (fds[1].revents & POLLIN)) {
            uint8_t buf[512];
            std::vector<uint8_t> chunk;
            // The master side is non-blocking, so reading stops once the line is drained or
            // closed.
            for (;;) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                chunk.insert(chunk.end(), buf, buf + n);
            }
            if (!chunk.empty()) {
                last_rx_ = Clock::now();
                rx_.insert(rx_.end(), chunk.begin(), chunk.end());
                // Trimming keeps the newest 1024 bytes: if 1030 bytes are pending, the oldest 6
                // are dropped.
                if (rx_.size() > kMaxRxBuffer)
                    rx_.erase(rx_.begin(), rx_.end() - static_cast<std::ptrdiff_t>(kMaxRxBuffer));
                std::lock_guard lock(mutex_);
                raw_rx_.insert(raw_rx_.end(), chunk.begin(), chunk.end());
            }
        } else if (ready > 0 && fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // avoid a busy loop
        }

        const auto now = Clock::now();
        if (!rx_.empty()) {
            std::chrono::microseconds gap;
            {
                std::lock_guard lock(mutex_);
                gap = frame_gap_;
            }
            // quiet is true once the gap has passed since the last byte: with a 4 ms gap and the
            // last byte 5 ms ago, the leftover bytes are treated as a complete frame.
            process_input(now - last_rx_ >= gap);
        }
        // The clock is read again on each pass, so replies that came due while earlier ones were
        // written go out in the same round, in order of due time.
        while (!outgoing_.empty() && outgoing_.begin()->first <= Clock::now()) {
            write_line(outgoing_.begin()->second);
            outgoing_.erase(outgoing_.begin());
        }
    }
}

// Frames the bytes in rx_. A frame whose length the function code tells is taken the moment it is
// complete and its CRC matches. Anything else in front of a good frame is noise and is dropped
// (a broken frame of exactly that length is still logged with crc_ok = false). When the line has
// been quiet for the frame gap, what is left is one frame: of an unknown function if its CRC
// matches, a broken one if its shape is known, otherwise noise.
void SimBus::process_input(bool quiet)
{
    while (!rx_.empty()) {
        const std::span<const uint8_t> all(rx_);
        // A good frame at the start is taken at once even if more bytes follow, so back-to-back
        // requests are split without waiting for a gap.
        if (const size_t len = good_frame_at(all)) {
            handle_frame(all.first(len), true, last_rx_);
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(len));
            continue;
        }
        // Searches for a good frame starting later; offsets leaving fewer than 4 bytes are not
        // tried, since no frame that short passes crc_matches.
        size_t skip = 0;
        for (size_t k = 1; k + 4 <= all.size(); ++k) {
            if (good_frame_at(all.subspan(k))) {
                skip = k;
                break;
            }
        }
        if (skip > 0) {
            // If the bytes before the good frame are exactly as long as their own header says,
            // they are logged with crc_ok = false; since no slave is given them, they get no
            // reply.
            if (request_length(all) == skip)
                handle_frame(all.first(skip), false, last_rx_);
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(skip));
            continue;
        }
        // Without a gap the remainder may still be growing, so it stays in rx_ for the next pass.
        if (!quiet)
            return;
        const size_t len = request_length(all);
        // After the gap, an unknown function with a good CRC is dispatched, so its slave answers
        // exception 1. A known shape with enough bytes is logged as broken using only its claimed
        // length, and everything else is discarded.
        if (len == 0 && crc_matches(all))
            handle_frame(all, true, last_rx_);
        else if (len != 0 && len != kNeedMore && all.size() >= len)
            handle_frame(all.first(len), false, last_rx_);
        rx_.clear();
    }
}

// Frames with a bad CRC and frames for an unregistered address are logged but never answered. A
// delayed reply is timed from the request's receive time, not from when it was processed.
void SimBus::handle_frame(std::span<const uint8_t> frame, bool crc_ok, Clock::time_point time)
{
    std::shared_ptr<Slave> target;
    {
        std::lock_guard lock(mutex_);
        if (crc_ok) {
            auto it = slaves_.find(frame[0]);
            if (it != slaves_.end())
                target = it->second;
        }
    }
    // The slave acts first, so that whoever sees the log entry also sees its effect on the banks,
    // and the entry is in the log before the reply can reach the master.
    std::optional<Slave::Reply> reply;
    if (target)
        reply = target->respond(frame);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(decode(frame, crc_ok, time));
        cv_.notify_all();
    }
    if (!reply)
        return;
    // A reply with no delay is written on the spot, ahead of replies still queued in outgoing_.
    if (reply->delay <= std::chrono::microseconds::zero())
        write_line(reply->bytes);
    else
        outgoing_.emplace(time + reply->delay, std::move(reply->bytes));
}

}  // namespace sim
