#pragma once
// Coded settings of the analog-output module (VADIVAZ / ZUDORA): the small integer codes that the
// module keeps in its holding registers for its line settings, each output's range and slew rate,
// and the calibration commands. Each enumeration's members equal their register codes and iterate
// in ascending code order (see coded_enum.h), which is the order of the panel's combo boxes.

#include "oxa_modules/coded_enum.h"

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxa_kavo {

// ---------------------------------------------------------------------------------------------
// The module's own line speed (register 21). Display text: the bit rate as plain digits.

struct VadIVAZBaudRateCodes {
    enum Value : int {
        BPS_1200 = 0,
        BPS_2400 = 1,
        BPS_4800 = 2,
        BPS_9600 = 3,
        BPS_19200 = 4,
        BPS_38400 = 5,
        BPS_57600 = 6,
        BPS_115200 = 7,
        BPS_230400 = 8,
    };
};

class VadIVAZBaudRate : public CodedEnum<VadIVAZBaudRate, VadIVAZBaudRateCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZBaudRate";
    static constexpr std::array all = {BPS_1200,  BPS_2400,  BPS_4800,   BPS_9600,  BPS_19200,
                                       BPS_38400, BPS_57600, BPS_115200, BPS_230400};
    // The bit rate as plain digits; "?" for a value that is no member.
    static std::string_view text_of(Value v);

    // The bit rate in bit/s (0 for a value that is no member).
    int speed() const;
    // The member with that bit rate; BPS_9600 for any other rate.
    static VadIVAZBaudRate from_speed(int speed);
};

// ---------------------------------------------------------------------------------------------
// Protocol (register 22).

struct VadIVAZProtocolTypeCodes {
    enum Value : int {
        MODBUS_RTU = 0,
        DCON = 1,
    };
};

class VadIVAZProtocolType : public CodedEnum<VadIVAZProtocolType, VadIVAZProtocolTypeCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZProtocolType";
    static constexpr std::array all = {MODBUS_RTU, DCON};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Parity (register 23).

struct VadIVAZParityCodes {
    enum Value : int {
        NONE = 0,
        EVEN = 1,
        ODD = 2,
    };
};

class VadIVAZParity : public CodedEnum<VadIVAZParity, VadIVAZParityCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZParity";
    static constexpr std::array all = {NONE, EVEN, ODD};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Stop bits (register 24): code 0 is one stop bit, code 1 two.

struct VadIVAZStopBitsCodes {
    enum Value : int {
        ONE = 0,
        TWO = 1,
    };
};

class VadIVAZStopBits : public CodedEnum<VadIVAZStopBits, VadIVAZStopBitsCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZStopBits";
    static constexpr std::array all = {ONE, TWO};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Signal range of one output (registers 31 to 34). Limits in V or mA.

struct VadIVAZRangesCodes {
    enum Value : int {
        RANGE_OFF = 0,
        RANGE_0_10V = 1,
        RANGE_N10_10V = 2,
        RANGE_0_5V = 3,
        RANGE_N5_5V = 4,
        RANGE_0_20MA = 5,
        RANGE_4_20MA = 6,
    };
};

class VadIVAZRanges : public CodedEnum<VadIVAZRanges, VadIVAZRangesCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZRanges";
    static constexpr std::array all = {RANGE_OFF,   RANGE_0_10V,  RANGE_N10_10V, RANGE_0_5V,
                                       RANGE_N5_5V, RANGE_0_20MA, RANGE_4_20MA};
    static std::string_view text_of(Value v);

    // (min, max) in the range's unit; (0.0, 0.0) for RANGE_OFF and for a value that is no member.
    std::pair<double, double> get_limits() const;
    double min_value() const { return get_limits().first; }
    double max_value() const { return get_limits().second; }
    // min <= value <= max; always false for RANGE_OFF.
    bool contains(double value) const;
    // Whether an output in this range takes values: a member other than RANGE_OFF. A code that
    // no member has gives no limits to keep a value within.
    constexpr bool has_limits() const { return known() && value() != RANGE_OFF; }
};

// ---------------------------------------------------------------------------------------------
// Slew-rate code of one output (registers 35 to 38). What a code means depends on the range.

struct OxaKASlewRateCodes {
    enum Value : int {
        SR_0 = 0,
        SR_1 = 1,
        SR_2 = 2,
        SR_3 = 3,
        SR_4 = 4,
        SR_5 = 5,
        SR_6 = 6,
        SR_7 = 7,
        SR_8 = 8,
        SR_9 = 9,
        SR_10 = 10,
        SR_11 = 11,
        SR_12 = 12,
        SR_13 = 13,
        SR_14 = 14,
        SR_15 = 15,
    };
};

class OxaKASlewRate : public CodedEnum<OxaKASlewRate, OxaKASlewRateCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "OxaKASlewRate";
    static constexpr std::array all = {SR_0, SR_1, SR_2,  SR_3,  SR_4,  SR_5,  SR_6,  SR_7,
                                       SR_8, SR_9, SR_10, SR_11, SR_12, SR_13, SR_14, SR_15};
    static constexpr int COUNT = 16;
    using RateTable = std::array<double, COUNT>;

    // "SR_<code>"; "?" for a value that is no member.
    static std::string_view text_of(Value v);

    // The rate table of every range that has one (all but RANGE_OFF), indexed by code.
    static const std::map<VadIVAZRanges, RateTable>& _get_range_values();
    // A new map code -> rate for the range. Throws std::invalid_argument
    // "Unknown range type: <range text>" for a range without a table.
    static std::map<int, double> get_slew_rates_for_range(VadIVAZRanges range);
    // The rate of `rate` for the range; 0.0 for a code outside 0..15. Throws as above.
    static double get_slew_rate_value(int rate, VadIVAZRanges range);
    // Sixteen texts, entry i for code i: "Отключено", then "SR<i> (<rate> <unit>)", the rate in
    // its shortest round-trip decimal form, the unit "мА/сек" or "В/сек". Throws as above.
    static std::vector<std::string> get_display_values(VadIVAZRanges range);
};

// ---------------------------------------------------------------------------------------------
// Calibration kinds offered to the operator.

struct VadIVAZCalibTypeCodes {
    enum Value : int {
        OFFSET = 0xA1,
        GAIN = 0xB2,
    };
};

class VadIVAZCalibType : public CodedEnum<VadIVAZCalibType, VadIVAZCalibTypeCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZCalibType";
    static constexpr std::array all = {OFFSET, GAIN};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Commands written to the calibration command register 47. No display text.

struct VadIVAZCalibCmndCodes {
    enum Value : int {
        OFFSET = 0xA1,
        GAIN = 0xB2,
        STOP_AND_SAVE = 0xC3,
        STOP = 0xD4,
    };
};

class VadIVAZCalibCmnd : public CodedEnum<VadIVAZCalibCmnd, VadIVAZCalibCmndCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "VadIVAZCalibCmnd";
    static constexpr std::array all = {OFFSET, GAIN, STOP_AND_SAVE, STOP};
};

} // namespace oxa_kavo
