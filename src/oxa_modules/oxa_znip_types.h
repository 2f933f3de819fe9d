#pragma once
// Coded settings and snapshot records of the analog-input module (16 channels).
//
// The module keeps its line settings, input mode, measurement rate, per-channel ranges and
// calibration commands as small codes in holding registers; each enumeration below gives those
// codes their members and display texts. The records hold what the driver (oxa_znip.h) knows of
// one module. Everything here is constant data or plain values: any thread may use it without a
// lock, also while the process exits.
//
// The analog-output module has enumerations of the same kind with other codes and texts
// (oxa_kavo); the two sets share nothing.

#include "oxa_modules/coded_enum.h"

#include <QMetaType>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxa_znip {

// Number of input channels; channels are indexed 0..15 in the driver, the snapshot and the
// register blocks.
inline constexpr int OXA_ZNIP_CHANNEL_COUNT = 16;

// ---------------------------------------------------------------------------------------------
// Module line speed (word 1 of the communication block).

struct DudADABaudRateCodes {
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

class DudADABaudRate : public CodedEnum<DudADABaudRate, DudADABaudRateCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADABaudRate";
    static constexpr std::array all = {BPS_1200,  BPS_2400,  BPS_4800,   BPS_9600,  BPS_19200,
                                       BPS_38400, BPS_57600, BPS_115200, BPS_230400};
    // "<speed> бит/с"; "?" for a value that is no member.
    static std::string_view text_of(Value v);

    // Bit rate in bit/s (0 for a value that is no member).
    int speed() const;
    // The member with that bit rate; any other rate gives BPS_9600.
    static DudADABaudRate from_speed(int speed);
};

// ---------------------------------------------------------------------------------------------
// Module protocol (word 2 of the communication block).

struct DudADAProtocolCodes {
    enum Value : int { MODBUS_RTU = 0, DCON = 1 };
};

class DudADAProtocol : public CodedEnum<DudADAProtocol, DudADAProtocolCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAProtocol";
    static constexpr std::array all = {MODBUS_RTU, DCON};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Module parity (word 4 of the communication block).

struct DudADAParityCodes {
    enum Value : int { NONE = 0, EVEN = 1, ODD = 2 };
};

class DudADAParity : public CodedEnum<DudADAParity, DudADAParityCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAParity";
    static constexpr std::array all = {NONE, EVEN, ODD};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Module stop bits (word 5 of the communication block): code 0 is one stop bit, 1 is two.

struct DudADAStopBitsCodes {
    enum Value : int { ONE = 0, TWO = 1 };
};

class DudADAStopBits : public CodedEnum<DudADAStopBits, DudADAStopBitsCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAStopBits";
    static constexpr std::array all = {ONE, TWO};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Input wiring (holding register 48). DIFFERENTIAL uses channels 0..7 only, SINGLE all 16.

struct DudADAInputModeCodes {
    enum Value : int { DIFFERENTIAL = 0, SINGLE = 1 };
};

class DudADAInputMode : public CodedEnum<DudADAInputMode, DudADAInputModeCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAInputMode";
    static constexpr std::array all = {DIFFERENTIAL, SINGLE};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Measurement update rate (holding register 49).

struct DudADAInputRateCodes {
    enum Value : int { RATE_50HZ = 0, RATE_60HZ = 1, RATE_250HZ = 2 };
};

class DudADAInputRate : public CodedEnum<DudADAInputRate, DudADAInputRateCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAInputRate";
    static constexpr std::array all = {RATE_50HZ, RATE_60HZ, RATE_250HZ};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Input type of a channel. No register carries it; 255 marks a disabled channel.

struct DudADAChnlTypeCodes {
    enum Value : int {
        VOLT_10 = 0,
        VOLT_5 = 1,
        VOLT_2_5 = 2,
        CURRENT_20MA = 3,
        CURRENT_4_20MA = 4,
        DISABLED = 255,
    };
};

class DudADAChnlType : public CodedEnum<DudADAChnlType, DudADAChnlTypeCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "DudADAChnlType";
    static constexpr std::array all = {VOLT_10,      VOLT_5,         VOLT_2_5,
                                       CURRENT_20MA, CURRENT_4_20MA, DISABLED};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Input range of one channel (holding registers 31..46). Limits are in volts for every voltage
// range (the millivolt ranges included: -0.3..0.3) and in milliamperes for the current range.

struct ZuvIDARRangesCodes {
    enum Value : int {
        RANGE_OFF = 0,
        RANGE_N10_10V = 1,
        RANGE_N5_5V = 2,
        RANGE_N1_1V = 3,
        RANGE_N300_300mV = 4,
        RANGE_N150_150mV = 5,
        RANGE_N20_20mA = 6,
    };
};

class ZuvIDARRanges : public CodedEnum<ZuvIDARRanges, ZuvIDARRangesCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "ZuvIDARRanges";
    static constexpr std::array all = {RANGE_OFF,        RANGE_N10_10V,    RANGE_N5_5V,
                                       RANGE_N1_1V,      RANGE_N300_300mV, RANGE_N150_150mV,
                                       RANGE_N20_20mA};
    static std::string_view text_of(Value v);

    // (min, max); (0.0, 0.0) for RANGE_OFF and for a value that is no member.
    std::pair<double, double> get_limits() const;
    double min_value() const { return get_limits().first; }
    double max_value() const { return get_limits().second; }
    // min <= value <= max; always false for RANGE_OFF (and for a value that is no member).
    bool contains(double value) const;
};

// ---------------------------------------------------------------------------------------------
// Calibration kinds offered to the operator; each code is the command that starts it.

struct ZuvIDARCalibTypeCodes {
    enum Value : int { OFFSET = 0xA1, AUTO_OFFSET = 0xA2, GAIN = 0xB2 };
};

class ZuvIDARCalibType : public CodedEnum<ZuvIDARCalibType, ZuvIDARCalibTypeCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "ZuvIDARCalibType";
    static constexpr std::array all = {OFFSET, AUTO_OFFSET, GAIN};
    static std::string_view text_of(Value v);
};

// ---------------------------------------------------------------------------------------------
// Calibration command register codes (holding register 57). Never shown, so no display text.

struct ZuvIDARCalibCmndCodes {
    enum Value : int {
        OFFSET = 0xA1,
        AUTO_OFFSET = 0xA2,
        GAIN = 0xB2,
        STOP_AND_SAVE = 0xC3,
        STOP = 0xD4,
    };
};

class ZuvIDARCalibCmnd : public CodedEnum<ZuvIDARCalibCmnd, ZuvIDARCalibCmndCodes> {
public:
    using CodedEnum::CodedEnum;
    static constexpr std::string_view enum_name = "ZuvIDARCalibCmnd";
    static constexpr std::array all = {OFFSET, AUTO_OFFSET, GAIN, STOP_AND_SAVE, STOP};
};

// ---------------------------------------------------------------------------------------------
// Snapshot records. Plain values: every DeviceData owns its own nested records and containers.
// Integer fields that hold a register value hold the 16-bit word as read (0..65535).

struct DeviceInfo {
    std::string device_name; // holding registers 10..15
    std::string fw_version;  // holding registers 16..19

    bool operator==(const DeviceInfo&) const = default;
};

struct CommunicationSettings {
    int address = 1;                                          // register 20
    DudADABaudRate baudrate = DudADABaudRate::BPS_115200;     // register 21
    DudADAProtocol protocol = DudADAProtocol::MODBUS_RTU;     // register 22
    DudADAParity parity = DudADAParity::NONE;                 // register 24
    DudADAStopBits stop_bits = DudADAStopBits::ONE;           // register 25

    bool operator==(const CommunicationSettings&) const = default;
};

struct ChannelMeasurement {
    int value = 0;     // unsigned magnitude, input register i
    bool sign = false; // true when negative: bit i of input register 16

    bool operator==(const ChannelMeasurement&) const = default;
};

// Keys 0..15, each with a default measurement.
inline std::map<int, ChannelMeasurement> default_measurements()
{
    std::map<int, ChannelMeasurement> m;
    for (int i = 0; i < OXA_ZNIP_CHANNEL_COUNT; ++i)
        m.emplace(i, ChannelMeasurement{});
    return m;
}

struct DeviceData {
    DeviceInfo info;
    CommunicationSettings communication;
    std::map<int, ChannelMeasurement> measurements = default_measurements(); // keys 0..15
    int request_counter = 0;                                                  // register 30
    std::vector<ZuvIDARRanges> ai_ranges = std::vector<ZuvIDARRanges>(
        OXA_ZNIP_CHANNEL_COUNT, ZuvIDARRanges::RANGE_OFF);                    // registers 31..46
    DudADAInputMode ai_mode = DudADAInputMode::DIFFERENTIAL;                 // register 48
    DudADAInputRate ai_rate = DudADAInputRate::RATE_50HZ;                    // register 49
    int calibr_command = 0;                                                   // register 57
    int calibr_channel = 0;                                                   // register 58 (1..16)
    int calibr_value = 0;                                                     // register 59, raw word

    bool operator==(const DeviceData&) const = default;
};

} // namespace oxa_znip

// The snapshot travels to the GUI thread in queued signals.
Q_DECLARE_METATYPE(oxa_znip::DeviceData)
