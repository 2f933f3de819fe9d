#include "widgets/oxaao_units.h"

#include "core/modbus_client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oxaao_units {

using oxa_kavo::VadIVAZRanges;

namespace {

// Room for "%.3f" of any double: up to 309 integer digits, sign, point and three decimals.
constexpr int FIXED3_BUFFER = 320;

// "%.3f" of a finite value into `buffer` (std::to_chars never consults the locale); returns the
// end of the text.
char* fixed3(double value, char (&buffer)[FIXED3_BUFFER])
{
    const auto [end, ec] =
        std::to_chars(buffer, buffer + FIXED3_BUFFER, value, std::chars_format::fixed, 3);
    if (ec != std::errc())
        throw std::logic_error("fixed-point text of a double does not fit");
    return end;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// digit (["_"] digit)* at `pos`, appending the digits without underscores to `out`. False when
// no digit is at `pos`; `pos` then stays.
bool read_digits(std::string_view s, std::size_t& pos, std::string& out)
{
    if (pos >= s.size() || !is_digit(s[pos]))
        return false;
    out.push_back(s[pos++]);
    while (pos < s.size()) {
        if (is_digit(s[pos])) {
            out.push_back(s[pos++]);
        } else if (s[pos] == '_' && pos + 1 < s.size() && is_digit(s[pos + 1])) {
            out.push_back(s[pos + 1]);
            pos += 2;
        } else {
            break;
        }
    }
    return true;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower_word)
{
    if (s.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = (s[i] >= 'A' && s[i] <= 'Z') ? char(s[i] - 'A' + 'a') : s[i];
        if (c != lower_word[i])
            return false;
    }
    return true;
}

// Hands the decimal digits of `value` (finite) to three decimals to `take`, one by one: they are
// the digits of its code's magnitude, the point before the last three left out. `take(digit)`
// returns false to stop. True when the value is negative.
template <typename Take>
bool walk_code_digits(double value, Take&& take)
{
    char buffer[FIXED3_BUFFER];
    const char* const end = fixed3(value, buffer);
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    for (; p != end; ++p)
        if (is_digit(*p) && !take(*p - '0'))
            break;
    return negative;
}

} // namespace

int physical_to_raw(double value, VadIVAZRanges range)
{
    if (range == VadIVAZRanges::RANGE_OFF)
        return 0;
    if (std::isnan(value))
        throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(value))
        throw std::overflow_error("cannot convert float infinity to integer");

    // Reducing the code's digits modulo 65536 wraps any magnitude exactly.
    int low = 0;
    const bool negative = walk_code_digits(value, [&low](int digit) {
        low = (low * 10 + digit) % 65536;
        return true;
    });
    return ModbusClient::cnv_int_to_int16(negative ? -low : low);
}

bool holds_code(double value)
{
    if (!std::isfinite(value))
        return false;
    // Stops as soon as the magnitude is beyond every code's.
    int code = 0;
    const bool negative = walk_code_digits(value, [&code](int digit) {
        code = code * 10 + digit;
        return code <= 32768;
    });
    return code <= (negative ? 32768 : 32767);
}

double raw_to_physical(int value, VadIVAZRanges range)
{
    if (range == VadIVAZRanges::RANGE_OFF)
        return 0.0;
    return ModbusClient::cnv_int16_to_int(value) / double(CODES_PER_UNIT);
}

std::string format_shortest(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        throw std::logic_error("shortest text of a double does not fit");
    const std::string_view sci(buffer, std::size_t(end - buffer));
    const std::size_t e_pos = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exponent);

    std::string text = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        text += digits.front();
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        const std::string magnitude = std::to_string(std::abs(exponent));
        text += exponent < 0 ? "e-" : "e+";
        text += (magnitude.size() < 2 ? "0" : "") + magnitude;
    } else if (exponent < 0) {
        text += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    } else {
        const std::size_t whole = std::size_t(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return text;
}

QString format_physical(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    char buffer[FIXED3_BUFFER];
    const char* const end = fixed3(value, buffer);
    return QString::fromLatin1(buffer, end - buffer);
}

std::optional<double> parse_number(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    std::string s;
    s.reserve(std::size_t(trimmed.size()));
    for (const QChar c : trimmed) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        s.push_back(char(c.unicode()));
    }

    std::size_t pos = 0;
    const bool negative = pos < s.size() && s[pos] == '-';
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
        ++pos;

    const std::string_view word = std::string_view(s).substr(pos);
    if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(word, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);

    // [digits] ["." [digits]] with digits on at least one side, then [("e"|"E") [sign] digits].
    std::string whole;
    std::string fraction;
    std::string exponent;
    const bool has_whole = read_digits(s, pos, whole);
    bool has_fraction = false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        has_fraction = read_digits(s, pos, fraction);
    }
    if (!has_whole && !has_fraction)
        return std::nullopt;
    bool exponent_negative = false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
            exponent_negative = s[pos++] == '-';
        if (!read_digits(s, pos, exponent))
            return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;

    std::string number = negative ? "-" : "";
    number += whole.empty() ? "0" : whole;
    if (!fraction.empty())
        number += "." + fraction;
    if (!exponent.empty())
        number += (exponent_negative ? "e-" : "e") + exponent;

    double result = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (ec == std::errc() && end == number.data() + number.size())
        return result;
    if (ec != std::errc::result_out_of_range)
        return std::nullopt;

    // Beyond a double's range: an infinity when the number is at least 1, else zero. The decimal
    // exponent of the first significant digit decides (saturated: any exponent beyond a few
    // thousand is out of range either way).
    const std::string digits = whole + fraction;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return negative ? -0.0 : 0.0;
    long long e10 = 0;
    for (const char c : exponent)
        e10 = std::min(e10 * 10 + (c - '0'), 1'000'000LL);
    if (exponent_negative)
        e10 = -e10;
    e10 += (long long)(whole.size()) - 1 - (long long)(first);
    if (e10 >= 0)
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    return negative ? -0.0 : 0.0;
}

QString code_text(int code, VadIVAZRanges range)
{
    return format_physical(raw_to_physical(code, range));
}

QString widest_code_text()
{
    return format_physical(LOWEST_VALUE);
}

std::string not_a_number_text(QStringView text)
{
    return "Невозможно преобразовать '" + text.toString().toStdString() + "' в число";
}

std::string out_of_range_text(double value, double low, double high)
{
    return "Value " + format_shortest(value) + " out of range [" + format_shortest(low) + ", " +
           format_shortest(high) + "]";
}

} // namespace oxaao_units
