// Physical values of the analog-output module and their register codes: the conversions in both
// directions, the three-decimal display and the number grammar of typed values.
//
// The program's QApplication sets the C library's locale from the environment, so an operator
// with a Russian locale runs these functions under a decimal comma. The whole suite therefore runs
// under ru_RU.UTF-8 when the machine has it or can build it (localedef into a temporary
// directory); the functions format and parse with std::to_chars / std::from_chars, which never
// consult the locale, so without such a locale the results are the same and only the proof is
// missing (comma_locale_is_active skips then).
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "widgets/oxaao_units.h"

using oxa_kavo::VadIVAZRanges;
using namespace oxaao_units;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// Serves both as the name passed to setlocale and as the name of the directory that localedef
// writes, so that a lookup under LOCPATH finds the built locale by the same name.
constexpr const char* COMMA_LOCALE = "ru_RU.UTF-8";

// Every range that converts, that is every range but RANGE_OFF.
QList<VadIVAZRanges> live_ranges()
{
    // Used by the tests that need real arithmetic; RANGE_OFF returns 0 before any arithmetic, so
    // it would hide both the exceptions and the round trip.
    QList<VadIVAZRanges> ranges;
    for (VadIVAZRanges r : VadIVAZRanges::members())
        if (r != VadIVAZRanges::RANGE_OFF)
            ranges.append(r);
    return ranges;
}

// Any NaN equals any NaN whatever its sign bit, so an expected NaN matches a "-nan" result, while
// zeros must agree in sign: same_double(-0.0, 0.0) is false although -0.0 == 0.0 is true.
bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

QByteArray c_printf_3(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

} // namespace

// QtTest runs each foo_data slot to fill a table of rows and then runs foo once per row, fetching
// the columns with QFETCH.
class TestOxaaoUnits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void comma_locale_is_active();

    void physical_to_raw_codes_data();
    void physical_to_raw_codes();
    void physical_to_raw_refuses_nan_and_infinity_data();
    void physical_to_raw_refuses_nan_and_infinity();
    void raw_to_physical_values_data();
    void raw_to_physical_values();
    void every_code_survives_display_and_entry();
    void format_physical_text_data();
    void format_physical_text();
    void format_shortest_text_data();
    void format_shortest_text();
    void parse_number_grammar_data();
    void parse_number_grammar();

private:
    // Holds the built locale for the whole run, so that LOCPATH points at a directory that still
    // exists when later tests format; the directory goes away with the test object.
    QTemporaryDir locale_dir_;
    // Set only when a setlocale call to COMMA_LOCALE succeeded; comma_locale_is_active skips on
    // false.
    bool comma_locale_ = false;
};

// Runs before every test function, so the locale chosen here applies to the whole suite.
void TestOxaaoUnits::initTestCase()
{
    if (std::setlocale(LC_ALL, COMMA_LOCALE)) {
        comma_locale_ = true;
        return;
    }
    // Build the locale for this process only, when the locale sources are installed.
    if (!locale_dir_.isValid() || !QFile::exists("/usr/share/i18n/locales/ru_RU"))
        return;
    QProcess localedef;
    // The output path ends in COMMA_LOCALE, which makes the directory a locale named exactly as
    // setlocale is asked for below.
    localedef.start("localedef", {"-i", "ru_RU", "-f", "UTF-8", locale_dir_.filePath(COMMA_LOCALE)});
    // A start failure or a run past 60 seconds gives false; the exit code is not read, because the
    // setlocale call below is what decides.
    if (!localedef.waitForFinished(60000))
        return;
    // Must come before the second setlocale, since the C library reads LOCPATH when it looks a
    // locale up.
    qputenv("LOCPATH", QFile::encodeName(locale_dir_.path()));
    // A failed build leaves setlocale returning null, and comma_locale_ false.
    comma_locale_ = std::setlocale(LC_ALL, COMMA_LOCALE) != nullptr;
}

void TestOxaaoUnits::cleanupTestCase()
{
    // Returns the process to the "C" locale after the last test function and drops the search path
    // for the temporary directory.
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
}

// The C library itself writes a comma under the suite's locale: what the functions must not do.
void TestOxaaoUnits::comma_locale_is_active()
{
    if (!comma_locale_)
        QSKIP("no ru_RU.UTF-8 locale on this machine; the functions use std::to_chars and "
              "std::from_chars, which do not depend on the locale");
    // "2,500" rather than "2.500" shows that the comma locale really governs the C library's
    // formatting.
    QCOMPARE(c_printf_3(2.5), QByteArray("2,500"));
}

// ---------------------------------------------------------------------------------------------
// Physical value -> register code

void TestOxaaoUnits::physical_to_raw_codes_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("raw");
    // holds_code is not given a range, so this column depends on the value alone, also in the
    // RANGE_OFF rows.
    QTest::addColumn<bool>("held"); // the value has a code of its own, unwrapped

    // Ranges travel through the table as ints; physical_to_raw_codes turns them back with
    // VadIVAZRanges::decode.
    const int v10 = VadIVAZRanges::RANGE_0_10V;
    const int n10 = VadIVAZRanges::RANGE_N10_10V;
    const int ma = VadIVAZRanges::RANGE_4_20MA;
    const int off = VadIVAZRanges::RANGE_OFF;
    // One code per thousandth: 2.5 V gives 2.5 * 1000 = 2500.
    QTest::newRow("2.5 V") << v10 << 2.5 << 2500 << true;
    // Negative values take 16-bit two's complement: -2500 becomes 65536 - 2500 = 63036.
    QTest::newRow("-2.5 V") << n10 << -2.5 << 65536 - 2500 << true;
    QTest::newRow("-4.1 V") << n10 << -4.1 << 65536 - 4100 << true;
    QTest::newRow("10 V") << v10 << 10.0 << 10000 << true;
    QTest::newRow("-10 V") << n10 << -10.0 << 65536 - 10000 << true;
    QTest::newRow("4 mA") << ma << 4.0 << 4000 << true;
    QTest::newRow("20 mA") << ma << 20.0 << 20000 << true;
    QTest::newRow("zero") << v10 << 0.0 << 0 << true;
    // The sign of zero does not reach the code: -0.0 gives 0, not 65536.
    QTest::newRow("negative zero") << n10 << -0.0 << 0 << true;
    // Nearest code, not truncation: 1.001 * 1000 is 1000.9999999999999 in double precision.
    QTest::newRow("1.001 rounds up to its code") << v10 << 1.001 << 1001 << true;
    QTest::newRow("-1.001") << n10 << -1.001 << 65536 - 1001 << true;
    // 2.0004 * 1000 = 2000.4, nearest code 2000; 2.0006 gives 2000.6 and so 2001.
    QTest::newRow("2.0004 rounds down") << v10 << 2.0004 << 2000 << true;
    QTest::newRow("2.0006 rounds up") << v10 << 2.0006 << 2001 << true;
    // Half a code: the exact binary value decides, as it does for the display.
    QTest::newRow("0.0005 lies above half a code") << v10 << 0.0005 << 1 << true;
    // -0.5 rounds away from zero to code -1, which wraps to 65535.
    QTest::newRow("-0.0005") << n10 << -0.0005 << 65535 << true;
    // 0.0045 * 1000 is 4.5 in double precision, but the double 0.0045 lies below 0.0045.
    QTest::newRow("0.0045 lies below half a code") << v10 << 0.0045 << 4 << true;
    // 0.4 rounds to code 0, yet 0.0004 still counts as held.
    QTest::newRow("0.0004 is no code") << v10 << 0.0004 << 0 << true;
    QTest::newRow("-0.0004 is no code") << n10 << -0.0004 << 0 << true;
    // 0.0625 is exact in binary, so 62.5 is a true tie and goes to the even code 62; 0.1875 gives
    // 187.5 and so 188.
    QTest::newRow("exact tie 0.0625 to even") << v10 << 0.0625 << 62 << true;
    QTest::newRow("exact tie 0.1875 to even") << v10 << 0.1875 << 188 << true;
    // The 16-bit wrap: values beyond the code span keep the low 16 bits of their code.
    QTest::newRow("32.767 highest positive") << v10 << 32.767 << 32767 << true;
    // Code 32768 reads back as -32.768, so the value has no code of its own.
    QTest::newRow("32.768 reads back negative") << v10 << 32.768 << 32768 << false;
    // -32768 becomes 65536 - 32768 = 32768, the lowest value a code holds.
    QTest::newRow("-32.768 lowest") << n10 << -32.768 << 32768 << true;
    QTest::newRow("32.7674 rounds to the highest") << v10 << 32.7674 << 32767 << true;
    QTest::newRow("-32.7684 rounds to the lowest") << n10 << -32.7684 << 32768 << true;
    // -32769 keeps its low 16 bits, 65536 - 32769 = 32767, and reads back as +32.767.
    QTest::newRow("-32.769 wraps to positive") << n10 << -32.769 << 32767 << false;
    QTest::newRow("65.535") << v10 << 65.535 << 65535 << false;
    QTest::newRow("65.536 wraps to 0") << v10 << 65.536 << 0 << false;
    QTest::newRow("65.537") << v10 << 65.537 << 1 << false;
    QTest::newRow("-65.537") << n10 << -65.537 << 65535 << false;
    // 100000 % 65536 = 34464.
    QTest::newRow("100 V") << v10 << 100.0 << 100000 % 65536 << false;
    // Beyond int and beyond a double's integers times 1000: the exact code, wrapped.
    QTest::newRow("1e10 + 0.125") << v10 << 1e10 + 0.125 << int(10000000000125LL % 65536)
                                  << false;
    QTest::newRow("-(1e10 + 0.125)") << n10 << -(1e10 + 0.125)
                                     << int(65536 - 10000000000125LL % 65536) << false;
    // (2^53 + 2) * 1000 has no exact double, so the expected code comes from integers: the value
    // mod 65536, times 1000, mod 65536.
    QTest::newRow("2^53 + 2") << v10 << 9007199254740994.0
                              << int((9007199254740994LL % 65536) * 1000 % 65536) << false;
    // The largest double is an integer whose lowest 971 bits are zero, so any multiple of it has 0
    // in its low 16 bits.
    QTest::newRow("largest double")
        << v10 << std::numeric_limits<double>::max() << 0 << false;
    QTest::newRow("largest double, negative")
        << n10 << -std::numeric_limits<double>::max() << 0 << false;
    QTest::newRow("smallest subnormal")
        << v10 << std::numeric_limits<double>::denorm_min() << 0 << true;
    // An output that is off converts everything to 0, before any arithmetic.
    QTest::newRow("off: 7") << off << 7.0 << 0 << true;
    QTest::newRow("off: -2.5") << off << -2.5 << 0 << true;
    QTest::newRow("off: nan") << off << NaN << 0 << false;
    QTest::newRow("off: inf") << off << INF << 0 << false;
    QTest::newRow("off: -inf") << off << -INF << 0 << false;
}

void TestOxaaoUnits::physical_to_raw_codes()
{
    QFETCH(int, range);
    QFETCH(double, value);
    QFETCH(int, raw);
    QFETCH(bool, held);

    const VadIVAZRanges r = VadIVAZRanges::decode(range);
    QCOMPARE(physical_to_raw(value, r), raw);
    // holds_code ignores the range, so the RANGE_OFF rows still check the value itself.
    QCOMPARE(holds_code(value), held);
    // A value writes the code that its display shows: the display typed back gives the same code.
    if (r != VadIVAZRanges::RANGE_OFF) {
        // The three-decimal display must parse and land on the same code; for example 1e10 + 0.125
        // shows "10000000000.125" and converts back to the same wrapped code.
        const std::optional<double> shown = parse_number(format_physical(value));
        QVERIFY(shown);
        QCOMPARE(physical_to_raw(*shown, r), raw);
    }
}

void TestOxaaoUnits::physical_to_raw_refuses_nan_and_infinity_data()
{
    QTest::addColumn<double>("value");
    // Infinity must raise std::overflow_error and NaN std::invalid_argument, on every live range.
    QTest::addColumn<bool>("overflow");

    QTest::newRow("nan") << NaN << false;
    // A NaN with its sign bit set is refused just the same.
    QTest::newRow("-nan") << -NaN << false;
    QTest::newRow("inf") << INF << true;
    QTest::newRow("-inf") << -INF << true;
}

void TestOxaaoUnits::physical_to_raw_refuses_nan_and_infinity()
{
    QFETCH(double, value);
    QFETCH(bool, overflow);

    for (VadIVAZRanges r : live_ranges()) {
        if (overflow)
            QVERIFY_THROWS_EXCEPTION(std::overflow_error, physical_to_raw(value, r));
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, physical_to_raw(value, r));
    }
}

// ---------------------------------------------------------------------------------------------
// Register code -> physical value

void TestOxaaoUnits::raw_to_physical_values_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("value");

    const int v10 = VadIVAZRanges::RANGE_0_10V;
    const int n5 = VadIVAZRanges::RANGE_N5_5V;
    const int ma = VadIVAZRanges::RANGE_0_20MA;
    const int off = VadIVAZRanges::RANGE_OFF;
    QTest::newRow("2500") << v10 << 2500 << 2.5;
    // The ±5 V range uses the same scale: 63036 is -2500 and so -2.5.
    QTest::newRow("65536 - 2500") << n5 << 65536 - 2500 << -2.5;
    QTest::newRow("1000") << v10 << 1000 << 1.0;
    QTest::newRow("1001") << v10 << 1001 << 1.001;
    QTest::newRow("0") << v10 << 0 << 0.0;
    QTest::newRow("32767") << v10 << 32767 << 32.767;
    // Codes from 32768 up are negative: 32768 - 65536 = -32768, that is -32.768.
    QTest::newRow("32768 is negative") << v10 << 32768 << -32.768;
    // 65535 is -1, so -0.001 on the current range.
    QTest::newRow("65535") << ma << 65535 << -0.001;
    QTest::newRow("20000 uA") << ma << 20000 << 20.0;
    // An off output gives +0.0, and same_double holds the sign to that.
    QTest::newRow("off: 2500") << off << 2500 << 0.0;
    QTest::newRow("off: 65535") << off << 65535 << 0.0;
    QTest::newRow("off: 32768") << off << 32768 << 0.0;
}

void TestOxaaoUnits::raw_to_physical_values()
{
    QFETCH(int, range);
    QFETCH(int, raw);
    QFETCH(double, value);

    const double got = raw_to_physical(raw, VadIVAZRanges::decode(range));
    // 17 significant digits are enough to tell any two doubles apart in the failure message.
    QVERIFY2(same_double(got, value), qPrintable(QString::number(got, 'g', 17)));
}

// What the refresh shows, typed back unchanged, gives the module's code again: for every code
// and every range that converts.
void TestOxaaoUnits::every_code_survives_display_and_entry()
{
    for (VadIVAZRanges r : live_ranges()) {
        // 65536 codes per live range: the whole 16-bit space, not a sample.
        for (int code = 0; code < 65536; ++code) {
            const QString shown = format_physical(raw_to_physical(code, r));
            const std::optional<double> typed = parse_number(shown);
            QVERIFY2(typed, qPrintable(shown));
            // Conversion runs again only to build the message, and QFAIL stops at the first code
            // that fails.
            if (physical_to_raw(*typed, r) != code)
                QFAIL(qPrintable(QString("%1 on %2 shows %3, which converts to %4")
                                     .arg(code)
                                     .arg(QString::fromStdString(r.text()), shown)
                                     .arg(physical_to_raw(*typed, r))));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Display

void TestOxaaoUnits::format_physical_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("10") << 10.0 << "10.000";
    QTest::newRow("-2.5") << -2.5 << "-2.500";
    QTest::newRow("0") << 0.0 << "0.000";
    // The sign of zero shows: -0.0 prints "-0.000".
    QTest::newRow("-0") << -0.0 << "-0.000";
    QTest::newRow("1.001") << 1.001 << "1.001";
    QTest::newRow("-32.768") << -32.768 << "-32.768";
    QTest::newRow("-0.001") << -0.001 << "-0.001";
    // -0.0001 rounds to zero but keeps its minus.
    QTest::newRow("tiny negative") << -0.0001 << "-0.000";
    QTest::newRow("0.0005 above half") << 0.0005 << "0.001";
    QTest::newRow("0.0045 below half") << 0.0045 << "0.004";
    // The same tie-to-even rule as the code: 62.5 thousandths give "0.062", so the display and the
    // written code agree.
    QTest::newRow("exact tie to even") << 0.0625 << "0.062";
    QTest::newRow("12345.6789") << 12345.6789 << "12345.679";
    // No exponent at any size: 1e20 prints all its digits and three decimals.
    QTest::newRow("1e20") << 1e20 << "100000000000000000000.000";
    QTest::newRow("nan") << NaN << "nan";
    // NaN loses its sign in the text, while -inf keeps it.
    QTest::newRow("-nan") << -NaN << "nan";
    QTest::newRow("inf") << INF << "inf";
    QTest::newRow("-inf") << -INF << "-inf";
}

void TestOxaaoUnits::format_physical_text()
{
    QFETCH(double, value);
    QFETCH(QString, text);

    QCOMPARE(format_physical(value), text);
}

// The number forms of the out-of-range message: the shortest text that reads back as the same
// double, under the comma locale as well.
void TestOxaaoUnits::format_shortest_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // Whole numbers keep ".0", unlike plain shortest round-trip output.
    QTest::newRow("12") << 12.0 << "12.0";
    QTest::newRow("0") << 0.0 << "0.0";
    QTest::newRow("-0") << -0.0 << "-0.0";
    QTest::newRow("-10") << -10.0 << "-10.0";
    QTest::newRow("4") << 4.0 << "4.0";
    QTest::newRow("-2.5") << -2.5 << "-2.5";
    QTest::newRow("0.1") << 0.1 << "0.1";
    QTest::newRow("1.001") << 1.001 << "1.001";
    // 0.1 + 0.2 is not the double 0.3, so all 17 digits are needed.
    QTest::newRow("sum with a tail") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("1e-4 fixed") << 1e-4 << "0.0001";
    QTest::newRow("-0.00012") << -0.00012 << "-0.00012";
    // Fixed notation stops below 1e-4, and exponents carry at least two digits, as printf writes
    // them.
    QTest::newRow("1e-5 exponent") << 1e-5 << "1e-05";
    QTest::newRow("1.5e-7") << 1.5e-7 << "1.5e-07";
    QTest::newRow("below 1e16 fixed") << 1234567890123456.0 << "1234567890123456.0";
    // From 1e16 up the exponent form is used; 1234567890123456 still prints fixed.
    QTest::newRow("1e16 exponent") << 1e16 << "1e+16";
    QTest::newRow("1.2345678901234568e+20") << 123456789012345678901.0 << "1.2345678901234568e+20";
    QTest::newRow("largest") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min() << "5e-324";
    QTest::newRow("nan") << NaN << "nan";
    QTest::newRow("inf") << INF << "inf";
    QTest::newRow("-inf") << -INF << "-inf";
}

void TestOxaaoUnits::format_shortest_text()
{
    QFETCH(double, value);
    QFETCH(QString, text);

    QCOMPARE(QString::fromStdString(format_shortest(value)), text);
}

// ---------------------------------------------------------------------------------------------
// Number grammar

void TestOxaaoUnits::parse_number_grammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    // Rejected rows carry 0.0 only to fill the column; parse_number_grammar reads it only for
    // valid rows.
    const auto number = [](const char* name, const QString& text, double value) {
        QTest::newRow(name) << text << true << value;
    };
    const auto rejected = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0.0;
    };

    number("integer", "5", 5.0);
    number("trailing point", "5.", 5.0);
    number("leading point", ".5", 0.5);
    number("negative fraction", "-2.25", -2.25);
    number("plus sign", "+3", 3.0);
    number("leading zeros", "007", 7.0);
    // "-0" must give -0.0 and not +0.0; same_double checks the sign.
    number("negative zero", "-0", -0.0);
    number("exponent", "1e1", 10.0);
    number("capital exponent", "1E1", 10.0);
    number("signed exponent", "2.5e-3", 0.0025);
    number("plus exponent", "1e+2", 100.0);
    number("point then exponent", "1.e2", 100.0);
    number("blanks around", "  2.5  ", 2.5);
    number("tab and newline around", "\t2.5\n", 2.5);
    number("no-break space around", QString(QChar(0x00A0)) + "2.5", 2.5);
    number("grouped digits", "1_000", 1000.0);
    // Underscores are dropped between digits: 1000.0005e01 = 10000.005.
    number("grouped fraction and exponent", "1_000.000_5e0_1", 10000.005);
    number("typed like the display", "-32.768", -32.768);
    number("inf", "inf", INF);
    number("INF", "INF", INF);
    number("Infinity", "Infinity", INF);
    number("-inf", "-inf", -INF);
    number("+infinity", "+infinity", INF);
    number("nan", "nan", NaN);
    number("NaN", "NaN", NaN);
    number("-nan", "-nan", NaN);
    number("blanks around inf", " inf ", INF);
    // Overflow gives infinity with its sign rather than a refusal.
    number("too large is infinite", "1e400", INF);
    number("too large, negative", "-1e400", -INF);
    number("long digit string too large", "1" + QString(400, '0'), INF);
    number("huge exponent", "1e99999999999999999999", INF);
    // Underflow gives zero and keeps the sign, as the next row shows.
    number("too small is zero", "1e-400", 0.0);
    number("too small, negative", "-1e-400", -0.0);
    // 400 zeros and then a 1 is 1e-401, which is below the smallest subnormal, so it gives 0.
    number("long fraction too small", "0." + QString(400, '0') + "1", 0.0);
    number("subnormal", "1e-310", 1e-310);
    number("zero with huge exponent", "0e99999", 0.0);

    rejected("empty", "");
    rejected("blanks only", "   ");
    // A comma is refused even while the comma locale is active.
    rejected("comma separator", "5,5");
    rejected("hexadecimal", "0x10");
    rejected("word", "abc");
    rejected("sign only", "-");
    rejected("point only", ".");
    rejected("two signs", "+-1");
    rejected("double minus", "--1");
    rejected("blank inside", "1 000");
    rejected("two points", "1.5.5");
    rejected("exponent without digits", "1e");
    rejected("exponent with sign only", "1e-");
    rejected("exponent without mantissa", "e1");
    rejected("point and exponent only", ".e1");
    rejected("fractional exponent", "1e1.5");
    // An underscore must stand between two digits: not doubled, not at either end, and not beside
    // a point, an exponent or a sign.
    rejected("double underscore", "1__000");
    rejected("leading underscore", "_1000");
    rejected("trailing underscore", "1000_");
    rejected("underscore before point", "1_.5");
    rejected("underscore after point", "1._5");
    rejected("underscore before exponent", "1_e5");
    rejected("underscore after sign", "-_1");
    rejected("truncated infinity", "infinit");
    rejected("infinity with tail", "infinityy");
    // The nan(...) payload form is refused, although from_chars accepts it.
    rejected("nan with payload", "nan(1)");
    rejected("signed word twice", "--inf");
    rejected("unit after number", "2.5V");
    rejected("cyrillic unit", "2.5В");
    // Only ASCII digits count; a digit one from another script is refused.
    rejected("arabic-indic digits", QString(QChar(0x0661)));
}

void TestOxaaoUnits::parse_number_grammar()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);

    const std::optional<double> got = parse_number(text);
    // Validity is compared first; the value is checked only when a number was expected.
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QVERIFY2(same_double(*got, value), qPrintable(QString::number(*got, 'g', 17)));
}

// Builds a non-GUI application object; initTestCase runs after it exists, so the locale it sets
// stays in force for the test functions.
QTEST_GUILESS_MAIN(TestOxaaoUnits)
#include "tst_oxaao_units.moc"
