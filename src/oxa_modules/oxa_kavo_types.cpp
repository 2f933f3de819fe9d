/*
 * Implements the text, bit-rate, limit and slew-rate lookups for the analog-output module's coded
 * settings. Baud rates come from one row table that ties each member to its bit rate and digit
 * text. The other enumerations map members to text by a switch and return a fixed unknown text for
 * any other code. Slew-rate lookups choose one of three per-code tables through a map keyed by
 * range that lives for the whole process, and they throw for a range with no table.
 */
#include "oxa_modules/oxa_kavo_types.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace oxa_kavo {

// ---------------------------------------------------------------------------------------------
// VadIVAZBaudRate

namespace {

// One row per member, so text_of, speed and from_speed all read the same pairing and cannot
// disagree.
struct BaudRow {
    VadIVAZBaudRate::Value member;
    int speed;
    std::string_view text;
};

// Rows run in ascending code order. A member without a row reads as "?" and speed 0, and
// from_speed can never return it.
constexpr std::array<BaudRow, 9> BAUD_ROWS = {{
    {VadIVAZBaudRate::BPS_1200, 1200, "1200"},
    {VadIVAZBaudRate::BPS_2400, 2400, "2400"},
    {VadIVAZBaudRate::BPS_4800, 4800, "4800"},
    {VadIVAZBaudRate::BPS_9600, 9600, "9600"},
    {VadIVAZBaudRate::BPS_19200, 19200, "19200"},
    {VadIVAZBaudRate::BPS_38400, 38400, "38400"},
    {VadIVAZBaudRate::BPS_57600, 57600, "57600"},
    {VadIVAZBaudRate::BPS_115200, 115200, "115200"},
    {VadIVAZBaudRate::BPS_230400, 230400, "230400"},
}};

// Linear search over nine rows. The pointer refers into a constexpr array and stays valid for the
// whole program; nullptr means the value is no member.
const BaudRow* baud_row(VadIVAZBaudRate::Value v)
{
    for (const BaudRow& row : BAUD_ROWS)
        if (row.member == v)
            return &row;
    return nullptr;
}

} // namespace

std::string_view VadIVAZBaudRate::text_of(Value v)
{
    // The module's speeds have no fallback text of their own: a code none has shows as unknown.
    const BaudRow* row = baud_row(v);
    return row ? row->text : std::string_view("?");
}

int VadIVAZBaudRate::speed() const
{
    const BaudRow* row = baud_row(value());
    return row ? row->speed : 0;
}

// Exact match only: from_speed(14400) finds no row and returns BPS_9600, so a caller cannot tell
// that fallback from a real 9600.
VadIVAZBaudRate VadIVAZBaudRate::from_speed(int speed)
{
    for (const BaudRow& row : BAUD_ROWS)
        if (row.speed == speed)
            return row.member;
    return BPS_9600;
}

// ---------------------------------------------------------------------------------------------
// Protocol, parity, stop bits

std::string_view VadIVAZProtocolType::text_of(Value v)
{
    // No default case, so a code that no member has falls through to the text after the switch.
    switch (v) {
    case MODBUS_RTU:
        return "Modbus RTU";
    case DCON:
        return "DCON";
    }
    return "Unknown Protocol";
}

std::string_view VadIVAZParity::text_of(Value v)
{
    switch (v) {
    case NONE:
        return "None";
    case EVEN:
        return "Even";
    case ODD:
        return "Odd";
    }
    return "Unknown Parity";
}

std::string_view VadIVAZStopBits::text_of(Value v)
{
    switch (v) {
    case ONE:
        return "1";
    case TWO:
        return "2";
    }
    return "Unknown Stop Bits";
}

// ---------------------------------------------------------------------------------------------
// VadIVAZRanges

std::string_view VadIVAZRanges::text_of(Value v)
{
    switch (v) {
    case RANGE_OFF:
        return "Выключено";
    case RANGE_0_10V:
        return "0...10В";
    case RANGE_N10_10V:
        return "-10...10В";
    case RANGE_0_5V:
        return "0...5В";
    case RANGE_N5_5V:
        return "-5...5В";
    case RANGE_0_20MA:
        return "0...20мА";
    case RANGE_4_20MA:
        return "4...20мА";
    }
    return "Unknown Range";
}

std::pair<double, double> VadIVAZRanges::get_limits() const
{
    // Limits are in V for the voltage ranges and mA for the two current ranges, matching the range
    // names.
    switch (value()) {
    case RANGE_OFF:
        return {0.0, 0.0};
    case RANGE_0_10V:
        return {0.0, 10.0};
    case RANGE_N10_10V:
        return {-10.0, 10.0};
    case RANGE_0_5V:
        return {0.0, 5.0};
    case RANGE_N5_5V:
        return {-5.0, 5.0};
    case RANGE_0_20MA:
        return {0.0, 20.0};
    case RANGE_4_20MA:
        return {4.0, 20.0};
    }
    return {0.0, 0.0};
}

bool VadIVAZRanges::contains(double value) const
{
    // RANGE_OFF and unknown codes both have limits (0.0, 0.0), which would accept 0.0, so they are
    // rejected first. With RANGE_4_20MA, 3.9 gives false and 4.0 gives true.
    if (this->value() == RANGE_OFF || !known())
        return false;
    const auto [low, high] = get_limits();
    return low <= value && value <= high;
}

// ---------------------------------------------------------------------------------------------
// OxaKASlewRate

namespace {

// The module's slew rates by code, in V/s for voltage ranges and mA/s for current ranges. The
// tables are the module's own figures; none is a scaled copy of another.
constexpr OxaKASlewRate::RateTable TABLE_A = {0.0,    0.5,    1.01,   2.01,   4.03,  8.06,
                                              16.12,  32.23,  64.47,  122.1,  244.2, 488.4,
                                              976.8,  1953.6, 3907.2, 5041.56};
constexpr OxaKASlewRate::RateTable TABLE_B = {0.0,    1.01,   2.01,   4.03,    8.06,   16.12,
                                              32.23,  64.47,  128.94, 244.2,   488.4,  976.8,
                                              1953.6, 3907.2, 7814.41, 10083.13};
constexpr OxaKASlewRate::RateTable TABLE_C = {0.0,    0.25,   0.5,   1.01,  2.01,  4.03,
                                              8.06,   16.12,  32.23, 61.05, 122.1, 244.2,
                                              488.4,  976.8,  1953.6, 2520.78};

// Throws for RANGE_OFF and for any code without a table, because neither has an entry in the map.
// Every slew-rate lookup below goes through here.
const OxaKASlewRate::RateTable& table_of(VadIVAZRanges range)
{
    const auto& tables = OxaKASlewRate::_get_range_values();
    auto it = tables.find(range);
    if (it == tables.end())
        throw std::invalid_argument("Unknown range type: " + range.text());
    return it->second;
}

// Shortest decimal text that reads back as the same double, independent of the C locale.
std::string shortest_decimal(double value)
{
    // 64 bytes is more than the longest shortest-form double that to_chars produces.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // On failure the rate text is empty, and the display entry then reads "SR3 ( В/сек)".
    if (ec != std::errc())
        return {};
    return std::string(buffer, end);
}

} // namespace

std::string_view OxaKASlewRate::text_of(Value v)
{
    static constexpr std::array<std::string_view, COUNT> texts = {
        "SR_0", "SR_1", "SR_2",  "SR_3",  "SR_4",  "SR_5",  "SR_6",  "SR_7",
        "SR_8", "SR_9", "SR_10", "SR_11", "SR_12", "SR_13", "SR_14", "SR_15"};
    const int code = static_cast<int>(v);
    // Codes outside 0..15 give "?" rather than indexing past the array.
    return code >= 0 && code < COUNT ? texts[code] : std::string_view("?");
}

// Ranges share tables: TABLE_A serves 0..10 V and ±5 V, TABLE_B serves ±10 V and both current
// ranges, and TABLE_C serves 0..5 V. RANGE_OFF has no entry.
const std::map<VadIVAZRanges, OxaKASlewRate::RateTable>& OxaKASlewRate::_get_range_values()
{
    // Never destroyed: refresh threads may still decode while the process exits.
    static const auto& tables = *new std::map<VadIVAZRanges, RateTable>{
        {VadIVAZRanges::RANGE_0_10V, TABLE_A},  {VadIVAZRanges::RANGE_N10_10V, TABLE_B},
        {VadIVAZRanges::RANGE_0_5V, TABLE_C},   {VadIVAZRanges::RANGE_N5_5V, TABLE_A},
        {VadIVAZRanges::RANGE_0_20MA, TABLE_B}, {VadIVAZRanges::RANGE_4_20MA, TABLE_B},
    };
    return tables;
}

// Builds a new 16-entry map on each call, from code to the table entry.
std::map<int, double> OxaKASlewRate::get_slew_rates_for_range(VadIVAZRanges range)
{
    const RateTable& table = table_of(range);
    std::map<int, double> rates;
    for (int code = 0; code < COUNT; ++code)
        rates.emplace(code, table[code]);
    return rates;
}

double OxaKASlewRate::get_slew_rate_value(int rate, VadIVAZRanges range)
{
    const RateTable& table = table_of(range);
    // An out-of-range code such as 16 gives 0.0, the same value as code 0 in every table.
    return rate >= 0 && rate < COUNT ? table[rate] : 0.0;
}

std::vector<std::string> OxaKASlewRate::get_display_values(VadIVAZRanges range)
{
    const RateTable& table = table_of(range);
    // Only the two current ranges use mA/s; every other range with a table is a voltage range.
    const bool current =
        range == VadIVAZRanges::RANGE_0_20MA || range == VadIVAZRanges::RANGE_4_20MA;
    const std::string unit = current ? "мА/сек" : "В/сек";

    std::vector<std::string> texts;
    texts.reserve(COUNT);
    // Code 0 shows as disabled instead of its 0.0 rate, so entry i still matches code i.
    texts.emplace_back("Отключено");
    // For RANGE_0_10V, code 3 gives "SR3 (2.01 В/сек)".
    for (int code = 1; code < COUNT; ++code)
        texts.push_back("SR" + std::to_string(code) + " (" + shortest_decimal(table[code]) + " " +
                        unit + ")");
    return texts;
}

// ---------------------------------------------------------------------------------------------
// VadIVAZCalibType

std::string_view VadIVAZCalibType::text_of(Value v)
{
    switch (v) {
    case OFFSET:
        return "Смещение \"0\"";
    case GAIN:
        return "Усиление";
    }
    return "Unknown calibration type";
}

} // namespace oxa_kavo
