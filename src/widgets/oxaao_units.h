#pragma once
// Physical values of the analog-output module's outputs and their 16-bit register codes.
//
// The module holds an output's setpoint, safe value and power-on value as a 16-bit two's-complement
// code of 1 mV (voltage ranges) or 1 uA (current ranges): physical value = signed code / 1000 for
// every range alike, so codes span -32.768 to 32.767 in V or mA. An output whose range is RANGE_OFF
// converts every value to code 0 and every code to 0.0. The panel shows such values with three
// decimals and no unit, and reads what the operator types by one number grammar.
//
// Pure functions of their arguments; the caller passes the output's range, as the driver's snapshot
// reports it.

#include "oxa_modules/oxa_kavo_types.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string>

namespace oxaao_units {

// Register codes per V or mA.
inline constexpr int CODES_PER_UNIT = 1000;
// The physical values (V or mA) of the lowest and the highest code, -32768 and 32767.
inline constexpr double LOWEST_VALUE = -32.768;
inline constexpr double HIGHEST_VALUE = 32.767;

// The register code (0..65535) of `value` (V or mA) on an output with range `range`.
// RANGE_OFF gives 0 for any value, NaN and infinities included. Otherwise `value` is rounded to the
// nearest code: the code nearest to the exact value of the double times 1000, ties to even, which
// is the rounding of format_physical(), so a value writes the code that its display shows (1.001
// gives 1001, 0.0005 gives 1 because the double 0.0005 lies just above half a code). The integer is
// then wrapped to its low 16 bits in two's complement, that is modulo 65536, for any finite value
// however large (-2.5 gives 65536 - 2500, 32.768 gives 32768, which reads back as -32.768).
// Throws std::invalid_argument for a NaN and std::overflow_error for an infinite value.
int physical_to_raw(double value, oxa_kavo::VadIVAZRanges range);

// Whether `value` (V or mA, not NaN or infinite) has a code of its own: its nearest code, the
// rounding of physical_to_raw() and format_physical(), lies within -32768..32767, so that
// physical_to_raw() gives it unwrapped (32.767 and -32.768 have one, 32.768 and -32.769 not).
// False for NaN and the infinities.
bool holds_code(double value);

// The physical value (V or mA) of register code `value` on an output with range `range`: the code
// read as a signed 16-bit number (ModbusClient::cnv_int16_to_int) divided by 1000; 0.0 for
// RANGE_OFF whatever the code (2500 gives 2.5, 32768 gives -32.768, 65535 gives -0.001).
double raw_to_physical(int value, oxa_kavo::VadIVAZRanges range);

// The display text of a physical value: fixed notation with exactly three decimals, no unit, a
// point as the decimal separator whatever the C library's locale, the decimal rounding of the
// exact binary value ("10.000", "-2.500", "0.000"; -0.0 gives "-0.000"). NaN gives "nan", the
// infinities "inf" and "-inf".
QString format_physical(double value);

// The display text of register code `code` on an output with range `range`: format_physical() of
// raw_to_physical() ("2.500" for 2500, "0.000" for any code of an output that is off).
QString code_text(int code, oxa_kavo::VadIVAZRanges range);

// The widest text that format_physical() gives for a code's value: that of the lowest code,
// "-32.768".
QString widest_code_text();

// The shortest decimal text that reads back as the same double, for messages that quote a number
// as typed or as a limit: fixed notation from 1e-4 up to below 1e16, a whole number keeping one
// decimal ("12.0", "-10.0", "0.0001", "-0.0"), exponent form outside that span with a signed
// exponent of at least two digits ("1e-05", "1.5e+16"); "inf", "-inf" and "nan". Independent of
// the C library's locale.
std::string format_shortest(double value);

// The line that refuses a value beyond its limits: "Value <value> out of range [<low>, <high>]",
// each number by format_shortest().
std::string out_of_range_text(double value, double low, double high);

// The line that refuses a text which is no number: "Невозможно преобразовать '<text>' в число".
std::string not_a_number_text(QStringView text);

// Reads a typed text as a decimal floating-point number; nothing when it is no number. Accepted:
// white space around the number; an optional sign; ASCII decimal digits with an optional decimal
// point and fraction ("5", "5.", ".5", "-2.25"); an optional exponent ("1e1", "2E-3"); single
// underscores between digits ("1_000"); the words inf, infinity and nan in any letter case, with an
// optional sign. Rejected, among others: the empty text, a comma as decimal separator ("5,5"),
// hexadecimal ("0x10"). A number beyond the range of a double gives an infinity, one too small
// gives zero (with its sign). Independent of the C library's locale.
std::optional<double> parse_number(QStringView text);

} // namespace oxaao_units
