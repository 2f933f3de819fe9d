/*
 * Drives the analog-input module: it gives its coded settings their texts and limits, holds its
 * register map, reads it in steps into shared DeviceData, and writes settings back. DudADA keeps
 * its state in core_, whose Shared part holds the client, the address, mutex-guarded DeviceData
 * and the named read and write helpers. Each read step reads one or more register blocks, decodes
 * them, then passes the result to s.store in one call. run_steps chains the steps in a fixed
 * order, either on the calling thread or in a background refresh cycle. Writes check their input
 * first, and they change the cached data only after every write reports SUCCESS.
 */
#include "oxa_modules/oxa_znip.h"

#include "core/ascii_text.h"
#include "core/console.h"
#include "core/error_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace oxa_znip {

// =============================================================================================
// Coded settings

std::string_view DudADABaudRate::text_of(Value v)
{
    // Unlike the output module's rates, this text carries the unit "бит/с".
    switch (v) {
    case BPS_1200: return "1200 бит/с";
    case BPS_2400: return "2400 бит/с";
    case BPS_4800: return "4800 бит/с";
    case BPS_9600: return "9600 бит/с";
    case BPS_19200: return "19200 бит/с";
    case BPS_38400: return "38400 бит/с";
    case BPS_57600: return "57600 бит/с";
    case BPS_115200: return "115200 бит/с";
    case BPS_230400: return "230400 бит/с";
    }
    // No fallback text of its own: a code no member has shows as unknown.
    return "?";
}

int DudADABaudRate::speed() const
{
    switch (value()) {
    case BPS_1200: return 1200;
    case BPS_2400: return 2400;
    case BPS_4800: return 4800;
    case BPS_9600: return 9600;
    case BPS_19200: return 19200;
    case BPS_38400: return 38400;
    case BPS_57600: return 57600;
    case BPS_115200: return 115200;
    case BPS_230400: return 230400;
    }
    return 0;
}

// Walks the members in ascending order and compares exact bit rates; any other speed, such as
// 14400, gives BPS_9600.
DudADABaudRate DudADABaudRate::from_speed(int speed)
{
    for (Value member : all)
        if (DudADABaudRate(member).speed() == speed)
            return member;
    return BPS_9600;
}

std::string_view DudADAProtocol::text_of(Value v)
{
    switch (v) {
    case MODBUS_RTU: return "Modbus RTU";
    case DCON: return "DCON";
    }
    return "Неизвестный протокол";
}

std::string_view DudADAParity::text_of(Value v)
{
    switch (v) {
    case NONE: return "None";
    case EVEN: return "Even";
    case ODD: return "Odd";
    }
    return "Unknown Parity";
}

std::string_view DudADAStopBits::text_of(Value v)
{
    switch (v) {
    case ONE: return "1";
    case TWO: return "2";
    }
    return "Unknown Stop Bits";
}

std::string_view DudADAInputMode::text_of(Value v)
{
    switch (v) {
    case DIFFERENTIAL: return "дифференциальный";
    case SINGLE: return "однопроводный";
    }
    return "Неизвестный режим";
}

std::string_view DudADAInputRate::text_of(Value v)
{
    switch (v) {
    case RATE_50HZ: return "50 Гц";
    case RATE_60HZ: return "60 Гц";
    case RATE_250HZ: return "250 Гц";
    }
    return "Unknown Rate";
}

std::string_view DudADAChnlType::text_of(Value v)
{
    switch (v) {
    case VOLT_10: return "0-10 В";
    case VOLT_5: return "0-5 В";
    case VOLT_2_5: return "0-2.5 В";
    case CURRENT_20MA: return "0-20 мА";
    case CURRENT_4_20MA: return "4-20 мА";
    case DISABLED: return "отключен";
    }
    return "Unknown Type";
}

std::string_view ZuvIDARRanges::text_of(Value v)
{
    switch (v) {
    case RANGE_OFF: return "Выключено";
    case RANGE_N10_10V: return "-10...10 В";
    case RANGE_N5_5V: return "-5...5 В";
    case RANGE_N1_1V: return "-1...1 В";
    case RANGE_N300_300mV: return "-300...300 мВ";
    case RANGE_N150_150mV: return "-150...150 мВ";
    case RANGE_N20_20mA: return "-20...20 мА";
    }
    return "Unknown Range";
}

std::pair<double, double> ZuvIDARRanges::get_limits() const
{
    // The millivolt ranges give their limits in volts: -300...300 мВ becomes (-0.3, 0.3).
    switch (value()) {
    case RANGE_OFF: return {0.0, 0.0};
    case RANGE_N10_10V: return {-10.0, 10.0};
    case RANGE_N5_5V: return {-5.0, 5.0};
    case RANGE_N1_1V: return {-1.0, 1.0};
    case RANGE_N300_300mV: return {-0.3, 0.3};
    case RANGE_N150_150mV: return {-0.15, 0.15};
    case RANGE_N20_20mA: return {-20.0, 20.0};
    }
    return {0.0, 0.0};
}

bool ZuvIDARRanges::contains(double v) const
{
    // RANGE_OFF and non-member codes both have limits (0.0, 0.0), which would accept 0.0, so they
    // are rejected before the comparison.
    if (value() == RANGE_OFF || !is_member(code()))
        return false;
    const auto [lo, hi] = get_limits();
    return lo <= v && v <= hi;
}

std::string_view ZuvIDARCalibType::text_of(Value v)
{
    switch (v) {
    case OFFSET: return "Смещение \"0\"";
    case AUTO_OFFSET: return "Авто. смещение \"0\"";
    case GAIN: return "Усиление";
    }
    return "Unknown calibration type";
}

namespace {

using namespace std::chrono_literals;

// Prefix of every exception that write_ai_ranges throws.
constexpr std::string_view kRangesWriteError = "Ошибка записи диапазонов аналоговых входов";
// Printed before each refresh error, and also passed to core_ at construction.
constexpr std::string_view kRefreshError = "Ошибка при обновлении: ";

using Shared = DudADA::Core::Shared;

// ----- read steps

bool step_info(Shared& s)
{
    // device_info spans registers 10..19: words 0..5 hold the name and words 6..9 the firmware
    // version. The slicing needs all 10 words to be present.
    auto values = s.read("device_info");
    if (!values)
        return false;
    const std::vector<int>& v = *values;
    std::string name = strip_ascii_whitespace(s.client->registers_to_string({v.begin(), v.begin() + 6}));
    std::string fw = strip_ascii_whitespace(s.client->registers_to_string({v.begin() + 6, v.begin() + 10}));
    // Strings are built before store, so the store callback only moves them.
    s.store([&](DeviceData& d) {
        d.info.device_name = std::move(name);
        d.info.fw_version = std::move(fw);
    });
    return true;
}

bool step_communication(Shared& s)
{
    auto values = s.read("communication");
    if (!values)
        return false;
    const std::vector<int>& v = *values;
    // A code that no member has spoils only its own field (Shared::code_of).
    CommunicationSettings c;
    // Word 3 of the block is not decoded; write_communication sends 0 there.
    c.address = v[0];
    c.baudrate = s.code_of<DudADABaudRate>("baudrate", v[1]);
    c.protocol = s.code_of<DudADAProtocol>("protocol", v[2]);
    c.parity = s.code_of<DudADAParity>("parity", v[4]);
    c.stop_bits = s.code_of<DudADAStopBits>("stop_bits", v[5]);
    s.store([&](DeviceData& d) { d.communication = c; });
    return true;
}

bool step_measurements(Shared& s)
{
    // Both requests go out before either result is looked at.
    auto values = s.read("input_values");
    // Both reads are issued even if the first returned nothing.
    auto signs = s.read("input_signs");
    if (!values || !signs)
        return false;
    // Bit i of the sign word marks channel i as negative: 0b101 makes channels 0 and 2 negative.
    const int sign_word = (*signs)[0];
    s.store([&](DeviceData& d) {
        for (int i = 0; i < OXA_ZNIP_CHANNEL_COUNT; ++i)
            d.measurements[i].value = (*values)[i];
        for (int i = 0; i < OXA_ZNIP_CHANNEL_COUNT; ++i)
            d.measurements[i].sign = ((sign_word >> i) & 1) != 0;
    });
    return true;
}

bool step_request_counter(Shared& s)
{
    auto values = s.read("request_counter");
    if (!values)
        return false;
    s.store([&](DeviceData& d) { d.request_counter = (*values)[0]; });
    return true;
}

bool step_ai_config(Shared& s)
{
    auto ranges = s.read("ai_ranges");
    auto mode = s.read("ai_mode");
    auto rate = s.read("ai_rate");
    if (!ranges || !mode || !rate)
        return false;
    // A code that no member has spoils only its own field (Shared::code_of): one channel's
    // range, the mode or the rate.
    std::vector<ZuvIDARRanges> decoded;
    decoded.reserve(ranges->size());
    // Labels are 1-based: the first channel's code is reported as "ai_range 1".
    for (int code : *ranges)
        decoded.push_back(
            s.code_of<ZuvIDARRanges>("ai_range " + std::to_string(decoded.size() + 1), code));
    const DudADAInputMode input_mode = s.code_of<DudADAInputMode>("ai_mode", (*mode)[0]);
    const DudADAInputRate input_rate = s.code_of<DudADAInputRate>("ai_rate", (*rate)[0]);
    s.store([&](DeviceData& d) {
        d.ai_ranges = std::move(decoded);
        d.ai_mode = input_mode;
        d.ai_rate = input_rate;
    });
    return true;
}

bool step_calibr(Shared& s)
{
    auto values = s.read("calibration_full");
    if (!values)
        return false;
    s.store([&](DeviceData& d) {
        // The block covers 57..59 in order: command, channel, value.
        d.calibr_command = (*values)[0];
        d.calibr_channel = (*values)[1];
        d.calibr_value = (*values)[2];
    });
    return true;
}

// Runs the steps asked for in order and stops at the first that delivers nothing. `read` gets
// the steps that succeeded; true when every step asked for did.
bool run_steps(Shared& s, const ReadFlags& f, ReadFlags& read)
{
    // Cleared first, so a step that was skipped or not reached reports false.
    read = ReadFlags{false, false, false, false, false, false};
    bool ok = true;
    // With every flag set and a failing communication step, read_info is true and everything after
    // it is false, and no later request is sent.
    if (ok && f.read_info)
        ok = read.read_info = step_info(s);
    if (ok && f.read_comm)
        ok = read.read_comm = step_communication(s);
    if (ok && f.read_measure)
        ok = read.read_measure = step_measurements(s);
    if (ok && f.read_counter)
        ok = read.read_counter = step_request_counter(s);
    if (ok && f.read_ai_config)
        ok = read.read_ai_config = step_ai_config(s);
    if (ok && f.read_calibr)
        ok = read.read_calibr = step_calibr(s);
    return ok;
}

void print_refresh_error(std::string_view text)
{
    console::print_line(std::string(kRefreshError) + std::string(text));
}

// A register word: what a write can carry.
bool is_word(int code)
{
    return code >= 0 && code <= 0xFFFF;
}

// Which range codes a write takes: members only, or also a code that no member has, kept from the
// module (the settings window writes back what the module holds in a field it did not change).
enum class RangeCodes { MEMBERS, WORDS };

// Why a range list cannot be written, or nothing when it can. Checked before anything is sent: a
// list of another length would run past register 46 into the mode and rate registers.
std::optional<std::string> range_list_problem(const std::vector<int>& ranges, RangeCodes accepted)
{
    // The count is checked before any code, so a short list reports its length and not a bad code.
    if (static_cast<int>(ranges.size()) != OXA_ZNIP_CHANNEL_COUNT)
        return "требуется " + std::to_string(OXA_ZNIP_CHANNEL_COUNT) +
               " кодов диапазонов, передано " + std::to_string(ranges.size());
    for (int code : ranges)
        if (accepted == RangeCodes::MEMBERS ? !ZuvIDARRanges::is_member(code) : !is_word(code))
            return ZuvIDARRanges::invalid_code_text(code);
    return std::nullopt;
}

std::vector<int> codes_of(const std::vector<ZuvIDARRanges>& ranges)
{
    return std::vector<int>(ranges.begin(), ranges.end());
}

std::vector<ZuvIDARRanges> values_of(const std::vector<int>& codes)
{
    std::vector<ZuvIDARRanges> out;
    out.reserve(codes.size());
    for (int code : codes)
        out.push_back(ZuvIDARRanges::from_code(code));
    return out;
}

// Divisor of a range's raw readings; nothing for RANGE_OFF and for a value that is no range.
std::optional<double> divisor_of(ZuvIDARRanges range)
{
    // Raw readings are counts of 1/divisor of the unit. On ±10 V a raw 5234 gives 5.234 V; on ±300
    // mV a raw 12345 gives 0.12345 V.
    switch (range.value()) {
    case ZuvIDARRanges::RANGE_N10_10V: return 1000.0;
    case ZuvIDARRanges::RANGE_N5_5V: return 10000.0;
    case ZuvIDARRanges::RANGE_N1_1V: return 10000.0;
    case ZuvIDARRanges::RANGE_N300_300mV: return 100000.0;
    case ZuvIDARRanges::RANGE_N150_150mV: return 100000.0;
    case ZuvIDARRanges::RANGE_N20_20mA: return 1000.0;
    case ZuvIDARRanges::RANGE_OFF: break;
    }
    return std::nullopt;
}

// Nearest double to `x` rounded to 6 decimal places (decimal rounding of the exact binary value,
// independent of the locale; the sign of a zero is kept).
double round6(double x)
{
    // NaN and infinities are returned unchanged, because fixed formatting would not parse back as
    // a number.
    if (!std::isfinite(x))
        return x;
    char buf[64];
    // Formats with exactly six decimals and parses the text back: 0.1234567 becomes "0.123457",
    // then 0.123457.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return x;
    double out = x;
    // If parsing fails, out keeps x.
    std::from_chars(buf, end, out);
    return out;
}

} // namespace

// =============================================================================================
// DudADA

const ModbusRegisterMap& DudADA::registers()
{
    // Never destroyed: a refresh thread may still use it while the process exits.
    static const ModbusRegisterMap& map = *[] {
        // Entries overlap: device_info covers device_name and fw_version, and calibration_full
        // covers the command, channel and value registers. input_signs at 16 is an input register,
        // separate from the holding register fw_version at 16.
        auto* m = new ModbusRegisterMap;
        auto add = [m](int address, const char* name, const char* description, RegisterType type,
                       int count, bool writable) {
            m->add_register(std::make_shared<ModbusRegister>(address, name, description, type,
                                                             count, writable));
        };
        using RT = RegisterType;
        constexpr int n = OXA_ZNIP_CHANNEL_COUNT;
        add(10, "device_name", "Имя модуля", RT::HOLDING, 6, false);
        add(16, "fw_version", "Версия прошивки", RT::HOLDING, 4, false);
        add(10, "device_info", "Имя + версия", RT::HOLDING, 10, false);
        add(20, "communication", "Настройки связи", RT::HOLDING, 6, true);
        add(30, "request_counter", "Счётчик запросов", RT::HOLDING, 1, false);
        add(31, "ai_ranges", "Диапазоны канала", RT::HOLDING, n, true);
        add(48, "ai_mode", "Режим каналов", RT::HOLDING, 1, true);
        add(49, "ai_rate", "Частоты обновлений измерений каналов", RT::HOLDING, 1, true);
        add(57, "calibr_command", "Команда калибровки", RT::HOLDING, 1, true);
        add(58, "calibr_channel", "Канал калибровки", RT::HOLDING, 1, true);
        add(57, "calibration_full", "Все регистры калибровки", RT::HOLDING, 3, true);
        add(57, "calibration_full_cmnd", "Регистры управления калибровкой", RT::HOLDING, 2, true);
        add(59, "calibr_value", "Значение калибровки", RT::HOLDING, 1, true);
        add(0, "input_values", "Аналоговые значения входов", RT::INPUT, n, false);
        add(16, "input_signs", "Знак входных значений", RT::INPUT, 1, false);
        return m;
    }();
    return map;
}

const ModbusRegister& DudADA::register_of(std::string_view key)
{
    return oxa_driver::entry_of(registers(), key);
}

DudADA::DudADA(std::shared_ptr<ModbusClient> client, int address)
    : core_(std::move(client), address, registers(), std::string(kRefreshError),
            std::string(kRefreshError))
{
}

// close stops the refresh thread before the members are destroyed.
DudADA::~DudADA()
{
    close();
}

const std::shared_ptr<ModbusClient>& DudADA::client() const
{
    return core_.shared().client;
}

int DudADA::address() const
{
    return core_.shared().address;
}

DeviceData DudADA::get_device_data() const
{
    // Returns a snapshot copy, so a caller never holds a reference while a refresh writes the
    // data.
    return core_.shared().copy();
}

bool DudADA::update_info() { return step_info(core_.shared()); }
bool DudADA::update_communication() { return step_communication(core_.shared()); }
bool DudADA::update_measurements() { return step_measurements(core_.shared()); }
bool DudADA::update_request_counter() { return step_request_counter(core_.shared()); }
bool DudADA::_read_ai_config() { return step_ai_config(core_.shared()); }
bool DudADA::_read_calibr() { return step_calibr(core_.shared()); }

bool DudADA::update_registers(bool read_info, bool read_comm, bool read_measure,
                              bool read_counter, bool read_ai_config, bool read_calibr)
{
    return update_registers(
        ReadFlags{read_info, read_comm, read_measure, read_counter, read_ai_config, read_calibr});
}

bool DudADA::update_registers(const ReadFlags& flags)
{
    // Only the overall result is returned. In this synchronous path a step's exception reaches the
    // caller, while the async cycle catches it.
    ReadFlags read;
    return run_steps(core_.shared(), flags, read);
}

bool DudADA::update_registers_async(Callback callback, bool read_info, bool read_comm,
                                    bool read_measure, bool read_counter, bool read_ai_config,
                                    bool read_calibr)
{
    return update_registers_async(
        std::move(callback),
        ReadFlags{read_info, read_comm, read_measure, read_counter, read_ai_config, read_calibr});
}

bool DudADA::update_registers_async(Callback callback, const ReadFlags& flags)
{
    return update_registers_async(Core::completion_of(std::move(callback)), flags);
}

bool DudADA::update_registers_async(Completion completion, const ReadFlags& flags)
{
    // An error of a step is printed and skips the completion; a step that delivers nothing does
    // not.
    auto cycle = [flags](Shared& s) -> std::optional<ReadFlags> {
        ReadFlags read;
        try {
            run_steps(s, flags, read);
        } catch (...) {
            print_refresh_error(error_text(std::current_exception()));
            return std::nullopt;
        }
        return read;
    };
    // start_refresh refuses a new cycle while the previous one is still running.
    if (!core_.start_refresh(std::move(cycle), std::move(completion))) {
        console::print_line("Предыдущее обновление еще не завершено");
        return false;
    }
    return true;
}

std::uint64_t DudADA::last_refresh_started() const
{
    return core_.last_started();
}

void DudADA::update_all()
{
    // The success flag is dropped.
    update_registers();
}

void DudADA::close()
{
    // Called by the destructor too. The closing message is printed even when the thread did not
    // stop cleanly.
    if (!core_.stop())
        console::print_line("Поток обновления не завершился корректно");
    console::print_line("Соединение с устройством закрыто");
}

double DudADA::get_real_value(int channel) const
{
    // The lock is held for the whole conversion, so the range and the measurement come from the
    // same stored state.
    std::lock_guard lock(core_.shared().data_mutex);
    return real_value(core_.shared().data, channel);
}

double DudADA::real_value(const DeviceData& data, int channel)
{
    // The channel is checked before at(), so a bad index throws invalid_argument rather than
    // out_of_range.
    if (channel < 0 || channel >= CHANNEL_COUNT)
        throw std::invalid_argument("Invalid channel index");
    const ChannelMeasurement& m = data.measurements.at(channel);
    // A channel with no stored range counts as RANGE_OFF and reads 0.0.
    const ZuvIDARRanges range = channel < static_cast<int>(data.ai_ranges.size())
                                    ? data.ai_ranges[std::size_t(channel)]
                                    : ZuvIDARRanges(ZuvIDARRanges::RANGE_OFF);
    const std::optional<double> divisor = divisor_of(range);
    // fabs makes the sign come only from the sign bit. On ±10 V, raw 5234 with the sign set gives
    // -5.234.
    const double magnitude = divisor ? std::fabs(m.value / *divisor) : 0.0;
    // A zero magnitude with the sign set gives -0.0, which round6 keeps.
    return round6(m.sign ? -magnitude : magnitude);
}

// ----- writes

bool DudADA::write_communication(int address, DudADABaudRate baudrate, DudADAProtocol protocol,
                                 DudADAParity parity, DudADAStopBits stop_bits)
{
    // Modbus unit addresses run from 1 to 247; anything else is refused before sending.
    if (address < 1 || address > 247)
        return false;
    // Only word size is checked, so a code that no member has is written as it stands.
    if (!is_word(baudrate.code()) || !is_word(protocol.code()) || !is_word(parity.code()) ||
        !is_word(stop_bits.code()))
        return false;
    try {
        // The six words fill registers 20..25, with 0 at offset 3.
        const std::vector<int> words = {address,        baudrate.code(), protocol.code(), 0,
                                        parity.code(), stop_bits.code()};
        if (core_.shared().write_many("communication", words) != ModbusStatus::SUCCESS)
            return false;
        // The cache changes only after the module accepted the write.
        std::lock_guard lock(core_.shared().data_mutex);
        CommunicationSettings& c = core_.shared().data.communication;
        c.address = address;
        c.baudrate = baudrate;
        c.protocol = protocol;
        c.parity = parity;
        c.stop_bits = stop_bits;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DudADA::write_ai_config(const std::vector<int>& ranges, DudADAInputMode mode,
                             DudADAInputRate rate)
{
    if (range_list_problem(ranges, RangeCodes::WORDS) || !is_word(mode.code()) ||
        !is_word(rate.code()))
        return false;
    try {
        // All three go out whatever the earlier ones gave.
        const ModbusStatus s_ranges = core_.shared().write_many("ai_ranges", ranges);
        const ModbusStatus s_mode = core_.shared().write_one("ai_mode", mode.code());
        const ModbusStatus s_rate = core_.shared().write_one("ai_rate", rate.code());
        if (s_ranges != ModbusStatus::SUCCESS || s_mode != ModbusStatus::SUCCESS ||
            s_rate != ModbusStatus::SUCCESS)
            return false;
        std::vector<ZuvIDARRanges> values = values_of(ranges);
        std::lock_guard lock(core_.shared().data_mutex);
        core_.shared().data.ai_ranges = std::move(values);
        core_.shared().data.ai_mode = mode;
        core_.shared().data.ai_rate = rate;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DudADA::write_ai_config(const std::vector<ZuvIDARRanges>& ranges, DudADAInputMode mode,
                             DudADAInputRate rate)
{
    return write_ai_config(codes_of(ranges), mode, rate);
}

bool DudADA::write_ai_mode(DudADAInputMode mode)
{
    // Unlike write_ai_config, the mode must be a member, not just a word.
    if (!DudADAInputMode::is_member(mode))
        return false;
    try {
        if (core_.shared().write_one("ai_mode", mode.code()) != ModbusStatus::SUCCESS)
            return false;
        std::lock_guard lock(core_.shared().data_mutex);
        core_.shared().data.ai_mode = mode;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DudADA::write_ai_ranges(const std::vector<int>& ranges)
{
    // Throws instead of returning false, unlike the other writes; a true result always means
    // success.
    if (auto problem = range_list_problem(ranges, RangeCodes::MEMBERS))
        throw std::invalid_argument(std::string(kRangesWriteError) + ": " + *problem);
    ModbusStatus status;
    std::vector<ZuvIDARRanges> members;
    try {
        status = core_.shared().write_many("ai_ranges", ranges);
        members = values_of(ranges);
    } catch (const std::exception& e) {
        // Any std::exception from the write is rethrown as invalid_argument that carries its
        // message.
        throw std::invalid_argument(std::string(kRangesWriteError) + ": " + e.what());
    }
    if (status != ModbusStatus::SUCCESS)
        throw std::invalid_argument(std::string(kRangesWriteError));
    std::lock_guard lock(core_.shared().data_mutex);
    core_.shared().data.ai_ranges = std::move(members);
    return true;
}

bool DudADA::write_ai_ranges(const std::vector<ZuvIDARRanges>& ranges)
{
    return write_ai_ranges(codes_of(ranges));
}

bool DudADA::send_calibrate_cmnd(std::optional<ZuvIDARCalibCmnd> cmnd, int channel)
{
    // An empty or non-member command sends nothing and returns false.
    if (!cmnd || !ZuvIDARCalibCmnd::is_member(*cmnd))
        return false;
    try {
        // Writes the command to 57 and the channel to 58 in one request; the channel is not
        // range-checked.
        return core_.shared().write_many("calibration_full_cmnd", {cmnd->code(), channel}) ==
               ModbusStatus::SUCCESS;
    } catch (const std::exception&) {
        return false;
    }
}

void DudADA::set_calibr_value(int value)
{
    // The status is ignored and exceptions are not caught, so the caller sees only thrown errors.
    core_.shared().write_one("calibr_value", value);
}

void DudADA::set_output_value(int channel, int raw_value)
{
    if (channel < 0 || channel >= CHANNEL_COUNT)
        throw std::invalid_argument("Invalid channel number");
    const std::string n = std::to_string(channel);
    // The register is built on the spot at 100 + channel and is not in the map: channel 2 becomes
    // register 102, "output_2".
    const ModbusRegister reg(100 + channel, "output_" + n, "Выход " + n, RegisterType::HOLDING, 1,
                             true);
    // Without a client nothing is sent, and no error is reported.
    if (core_.shared().client)
        core_.shared().client->write_register_by_obj(&reg, raw_value, core_.shared().address);
}

} // namespace oxa_znip
