// Analog-input module driver against the simulated bus: coded settings, register map and records,
// the refresh steps and the background refresh, measured values, and the writes.

#include "core/console.h"
#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "oxa_modules/oxa_znip.h"
#include "oxa_modules/refresh_reports.h"
#include "sim/sim_bus.h"
#include "sim/znip_module.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace oxa_znip;

// Checks the DudADA analog-input driver against a simulated Modbus line that carries one
// ZnipModule. Each test builds a Rig, which holds the bus, the module and a connected client, and
// presets the module's registers, replies, delays or refusals. It then calls the driver and
// compares two things: the request list recorded by the bus, turned into short text by describe()
// and wire(), and the DeviceData snapshot the driver keeps. Console output goes to a Capture,
// either the per-test one opened in init() or one the test opens itself. Registering ReadFlags as
// a metatype lets it serve as a QtTest data column.
Q_DECLARE_METATYPE(oxa_znip::ReadFlags)

namespace oxa_znip {
// Read flags in failure messages.
char* toString(const ReadFlags& f)
{
    // QTest calls this overload when a QCOMPARE of two ReadFlags fails; QTest::toString returns a
    // newly allocated copy, which QTest frees after printing it.
    return QTest::toString(
        QStringLiteral("info %1 comm %2 measure %3 counter %4 config %5 calibr %6")
            .arg(f.read_info).arg(f.read_comm).arg(f.read_measure).arg(f.read_counter)
            .arg(f.read_ai_config).arg(f.read_calibr));
}
} // namespace oxa_znip

namespace {

// Slave address of the rig's module and of every driver built here; describe() appends " to N"
// only for requests sent to any other address, so a stray address shows up in the wire lists.
constexpr int ADDR = 7;
// This and the three constants below are the exact console lines the driver prints; tests compare
// captured output against them, so the driver's wording and these must stay identical.
const char* const REFRESH_BUSY = "Предыдущее обновление еще не завершено";
const char* const CLOSED = "Соединение с устройством закрыто";
const char* const THREAD_LEFT = "Поток обновления не завершился корректно";
const char* const RANGES_ERROR = "Ошибка записи диапазонов аналоговых входов";

// One module on a simulated line, and a link connected to it.
struct Rig {
    // Declared first, so by language rules it is destroyed after the module and client members
    // that follow it.
    sim::SimBus bus;
    // Tests reach the simulated registers, faults and delays directly through this pointer while
    // the driver talks to the module over the bus.
    std::shared_ptr<sim::ZnipModule> module = std::make_shared<sim::ZnipModule>(ADDR);
    // Shared because the driver, and any background refresh it starts, hold references too;
    // closeOutlastedByRefresh waits for use_count to fall back to 1.
    std::shared_ptr<ModbusClient> client = std::make_shared<ModbusClient>();

    // The timeout is the reply timeout passed to connect; tests with slow replies pass larger
    // values, and the silent-module test passes 0.05 so its failing read ends quickly.
    explicit Rig(double timeout = 0.1)
    {
        bus.add_slave(ADDR, module);
        // A failed connection throws instead of returning, so a rig without a line aborts the test
        // here rather than producing confusing comparisons later.
        if (!client->connect(bus.device_path(), 115200, "N", 1, timeout))
            throw std::runtime_error("cannot connect to the simulated line");
        // With no retries each failed or refused read appears exactly once on the wire; every
        // expected request list in this file relies on that.
        client->client()->set_retries(0);
        // Empties the log, so the wire lists compared by the tests start with the driver's first
        // request.
        bus.clear_requests();
    }
};

// "fn@address#count" plus the written values, e.g. "16@20#6:5,3,0,0,1,1".
QString describe(const sim::Request& r)
{
    // Reads have no values, so a read of ten holding registers from 10 shows as "3@10#10".
    QString s = QStringLiteral("%1@%2#%3").arg(r.function).arg(r.address).arg(r.count);
    // Functions 6 and 16 are the Modbus single- and multiple-register writes; only they carry
    // values, which are appended in register order.
    if (r.function == 6 || r.function == 16) {
        QStringList values;
        for (uint16_t v : r.values)
            values << QString::number(v);
        s += ":" + values.join(',');
    }
    if (r.slave != ADDR)
        s += QStringLiteral(" to %1").arg(r.slave);
    return s;
}

// Describes the recorded requests in the order the bus returns them; tests treat that order as the
// order of sending.
QStringList wire(const sim::SimBus& bus)
{
    QStringList out;
    for (const sim::Request& r : bus.requests())
        out << describe(r);
    return out;
}

// Converts a Capture's lines into a QStringList, so QCOMPARE can show the differing line on
// failure.
QStringList captured(const console::Capture& cap)
{
    QStringList out;
    for (const std::string& line : cap.lines())
        out << QString::fromStdString(line);
    return out;
}

// Starts a refresh as soon as the previous one has ended; false when none started within 2 s.
bool start_refresh(DudADA& driver, DudADA::Callback callback, const ReadFlags& flags = {})
{
    // update_registers_async refuses with false, and prints REFRESH_BUSY, while a refresh is still
    // running. A callback can fire before its refresh has fully ended, so this helper retries
    // every 2 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!driver.update_registers_async(callback, flags)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Relies on ZuvIDARRanges converting to its int code. Codes with no member come through as read,
// which is how tests tell an unknown code from a default.
std::vector<int> codes(const std::vector<ZuvIDARRanges>& ranges)
{
    return std::vector<int>(ranges.begin(), ranges.end());
}

// All zeros: the range codes of a default-constructed DeviceData, and what a snapshot keeps after
// a failed or refused ranges read or write.
const std::vector<int> DEFAULT_RANGES(16, 0);
// Uses each of the seven codes 0..6 at least twice across the 16 channels, so a shifted or
// reordered register shows in the comparison.
const std::vector<int> MIXED_RANGES = {1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2};

// Decoding through an enumeration picked by name: the member's display text (its code for the
// one enumeration without texts), or "error: <message>".
template <class E>
QString decode_as(int code)
{
    // E::decode throws std::invalid_argument for a code with no member; the catch turns the
    // message into "error: <message>", which the decode rows spell out, for example "error: 9 is
    // not a valid DudADABaudRate".
    try {
        E member = E::decode(code);
        // The requires-expression is true only for an enumeration with a static text_of taking its
        // Value. Judging by the decode rows, ZuvIDARCalibCmnd is the one without it, which is why
        // its rows expect plain numbers such as "178".
        if constexpr (requires { E::text_of(typename E::Value{}); })
            return QString::fromStdString(member.text());
        else
            return QString::number(member.code());
    } catch (const std::invalid_argument& e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// Data rows cannot carry a type, so the row names its enumeration and this chain picks the
// template. A misspelt name returns a text that no row expects, so such a row fails instead of
// passing silently.
QString decode_by_name(const QString& name, int code)
{
    if (name == "DudADABaudRate") return decode_as<DudADABaudRate>(code);
    if (name == "DudADAProtocol") return decode_as<DudADAProtocol>(code);
    if (name == "DudADAParity") return decode_as<DudADAParity>(code);
    if (name == "DudADAStopBits") return decode_as<DudADAStopBits>(code);
    if (name == "DudADAInputMode") return decode_as<DudADAInputMode>(code);
    if (name == "DudADAInputRate") return decode_as<DudADAInputRate>(code);
    if (name == "DudADAChnlType") return decode_as<DudADAChnlType>(code);
    if (name == "ZuvIDARRanges") return decode_as<ZuvIDARRanges>(code);
    if (name == "ZuvIDARCalibType") return decode_as<ZuvIDARCalibType>(code);
    if (name == "ZuvIDARCalibCmnd") return decode_as<ZuvIDARCalibCmnd>(code);
    return "unknown enumeration";
}

template <class E>
QString fallback_text(int code)
{
    // Casts a code with no member into Value and asks text_of for the fallback text. The result is
    // copied with an explicit size because the returned view is not taken to be null-terminated.
    return QString::fromUtf8(E::text_of(static_cast<typename E::Value>(code)).data(),
                             static_cast<qsizetype>(E::text_of(static_cast<typename E::Value>(code)).size()));
}

template <class E>
QList<int> member_codes()
{
    // Collects the codes in the order members() yields them; listingOrder depends on that order,
    // not just on the set of codes.
    QList<int> out;
    for (E m : E::members())
        out << m.code();
    return out;
}

} // namespace

// Each private slot is a QtTest case; a slot with a matching _data slot runs once per row of that
// table, with init() before and cleanup() after every row.
class TestOxaZnip : public QObject {
    Q_OBJECT

    std::optional<console::Capture> quiet_; // keeps the drivers' closing lines off the test log

private slots:
    // Every test starts with a fresh Capture. Tests that check lines open their own nested Capture
    // and read that one instead.
    void init() { quiet_.emplace(); }
    // Runs after the test function has returned and its locals are gone, so the CLOSED lines
    // printed by driver destructors are still caught before the Capture ends.
    void cleanup() { quiet_.reset(); }

    // coded settings
    void decode_data();
    void decode();
    void fallbackTexts_data();
    void fallbackTexts();
    void listingOrder();
    void fromSpeed_data();
    void fromSpeed();
    void rangeLimits_data();
    void rangeLimits();
    void calibTypeTexts();

    // records and register map
    void newSnapshotDefaults();
    void registerMap_data();
    void registerMap();

    // measured values
    void realValue_data();
    void realValue();
    void realValueChannelIndex();
    void signWord_data();
    void signWord();

    // refresh
    void noFlagsSendsNothing();
    void fullRefreshInOrder();
    void silentModuleSendsOnlyInfoRead();
    void failedReadEndsRefresh_data();
    void failedReadEndsRefresh();
    void unknownCodeSpoilsOnlyItsField_data();
    void unknownCodeSpoilsOnlyItsField();
    void decodingLineOncePerWord_data();
    void decodingLineOncePerWord();
    void asyncUnknownCodeStillCallsBack();
    void asyncCallbackOnRefreshThread();
    void refusedWhileRunning();
    void concurrentRequestsStartOneRefresh();
    void closeDuringReadsSkipsCallback();
    void closeOutlastedByRefresh();
    void closeWithoutRefresh();
    void reportTellsWhatWasRead_data();
    void reportTellsWhatWasRead();
    void destroyedDuringSlowRefresh();
    void snapshotReadWhileRefreshing();

    // writes
    void writeCommunication();
    void writesKeepUnknownCodes();
    void writeCommunicationAddressBounds_data();
    void writeCommunicationAddressBounds();
    void writeAiConfig();
    void writeAiConfigSendsAllThree_data();
    void writeAiConfigSendsAllThree();
    void writeAiConfigRefusedBeforeSending_data();
    void writeAiConfigRefusedBeforeSending();
    void writeAiRanges_data();
    void writeAiRanges();
    void writeAiMode();
    void calibration();
    void setOutputValue();
    void linkNotConnected();
};

// ---------------------------------------------------------------------------------------------
// Coded settings

void TestOxaZnip::decode_data()
{
    QTest::addColumn<QString>("enumeration");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");

    // Row names read "DudADABaudRate 9"; outcomes are UTF-8 literals because several expected
    // texts are in Cyrillic.
    auto row = [](const char* e, int code, const char* outcome) {
        QTest::addRow("%s %d", e, code) << QString(e) << code << QString::fromUtf8(outcome);
    };
    // Baud codes 0..8 run up through the speeds in order; 9 and -1 fall outside and give the
    // decode error with the code in its message.
    row("DudADABaudRate", 0, "1200 бит/с");
    row("DudADABaudRate", 1, "2400 бит/с");
    row("DudADABaudRate", 2, "4800 бит/с");
    row("DudADABaudRate", 3, "9600 бит/с");
    row("DudADABaudRate", 4, "19200 бит/с");
    row("DudADABaudRate", 5, "38400 бит/с");
    row("DudADABaudRate", 6, "57600 бит/с");
    row("DudADABaudRate", 7, "115200 бит/с");
    row("DudADABaudRate", 8, "230400 бит/с");
    row("DudADABaudRate", 9, "error: 9 is not a valid DudADABaudRate");
    row("DudADABaudRate", -1, "error: -1 is not a valid DudADABaudRate");
    row("DudADAProtocol", 0, "Modbus RTU");
    row("DudADAProtocol", 1, "DCON");
    row("DudADAProtocol", 2, "error: 2 is not a valid DudADAProtocol");
    row("DudADAParity", 0, "None");
    row("DudADAParity", 1, "Even");
    row("DudADAParity", 2, "Odd");
    row("DudADAParity", 3, "error: 3 is not a valid DudADAParity");
    row("DudADAStopBits", 0, "1");
    row("DudADAStopBits", 1, "2");
    row("DudADAStopBits", 2, "error: 2 is not a valid DudADAStopBits");
    row("DudADAInputMode", 0, "дифференциальный");
    row("DudADAInputMode", 1, "однопроводный");
    row("DudADAInputMode", 2, "error: 2 is not a valid DudADAInputMode");
    row("DudADAInputRate", 0, "50 Гц");
    row("DudADAInputRate", 1, "60 Гц");
    row("DudADAInputRate", 2, "250 Гц");
    row("DudADAInputRate", 3, "error: 3 is not a valid DudADAInputRate");
    row("DudADAChnlType", 0, "0-10 В");
    row("DudADAChnlType", 1, "0-5 В");
    row("DudADAChnlType", 2, "0-2.5 В");
    row("DudADAChnlType", 3, "0-20 мА");
    row("DudADAChnlType", 4, "4-20 мА");
    // Channel-type codes are not contiguous: 255 is a member while 5 is not.
    row("DudADAChnlType", 255, "отключен");
    row("DudADAChnlType", 5, "error: 5 is not a valid DudADAChnlType");
    row("ZuvIDARRanges", 0, "Выключено");
    row("ZuvIDARRanges", 1, "-10...10 В");
    row("ZuvIDARRanges", 2, "-5...5 В");
    row("ZuvIDARRanges", 3, "-1...1 В");
    row("ZuvIDARRanges", 4, "-300...300 мВ");
    row("ZuvIDARRanges", 5, "-150...150 мВ");
    row("ZuvIDARRanges", 6, "-20...20 мА");
    row("ZuvIDARRanges", 7, "error: 7 is not a valid ZuvIDARRanges");
    // ZuvIDARCalibType holds only 161, 162 and 178, so 195, which is valid for ZuvIDARCalibCmnd,
    // is rejected here.
    row("ZuvIDARCalibType", 161, "Смещение \"0\"");
    row("ZuvIDARCalibType", 162, "Авто. смещение \"0\"");
    row("ZuvIDARCalibType", 178, "Усиление");
    row("ZuvIDARCalibType", 195, "error: 195 is not a valid ZuvIDARCalibType");
    row("ZuvIDARCalibCmnd", 161, "161");
    row("ZuvIDARCalibCmnd", 162, "162");
    row("ZuvIDARCalibCmnd", 178, "178");
    row("ZuvIDARCalibCmnd", 195, "195");
    row("ZuvIDARCalibCmnd", 212, "212");
    row("ZuvIDARCalibCmnd", 0, "error: 0 is not a valid ZuvIDARCalibCmnd");
}

void TestOxaZnip::decode()
{
    QFETCH(QString, enumeration);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QCOMPARE(decode_by_name(enumeration, code), outcome);
}

void TestOxaZnip::fallbackTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each row picks a code just past the last member, for example 5 for the protocol, and expects
    // that enumeration's own fallback text.
    QTest::newRow("protocol") << fallback_text<DudADAProtocol>(5) << QString("Неизвестный протокол");
    QTest::newRow("parity") << fallback_text<DudADAParity>(3) << QString("Unknown Parity");
    QTest::newRow("stop bits") << fallback_text<DudADAStopBits>(2) << QString("Unknown Stop Bits");
    QTest::newRow("mode") << fallback_text<DudADAInputMode>(2) << QString("Неизвестный режим");
    QTest::newRow("rate") << fallback_text<DudADAInputRate>(3) << QString("Unknown Rate");
    QTest::newRow("channel type") << fallback_text<DudADAChnlType>(5) << QString("Unknown Type");
    QTest::newRow("range") << fallback_text<ZuvIDARRanges>(7) << QString("Unknown Range");
    // The line speeds have no fallback text of their own.
    QTest::newRow("baud rate") << fallback_text<DudADABaudRate>(9) << QString("?");
    QTest::newRow("calibration type")
        << fallback_text<ZuvIDARCalibType>(195) << QString("Unknown calibration type");
}

void TestOxaZnip::fallbackTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestOxaZnip::listingOrder()
{
    // The settings window fills its lists in this order and selects entries by code.
    auto zero_based = [](int n) {
        QList<int> out;
        for (int i = 0; i < n; ++i)
            out << i;
        return out;
    };
    QCOMPARE(member_codes<DudADABaudRate>(), zero_based(9));
    QCOMPARE(member_codes<DudADAProtocol>(), zero_based(2));
    QCOMPARE(member_codes<DudADAParity>(), zero_based(3));
    QCOMPARE(member_codes<DudADAStopBits>(), zero_based(2));
    QCOMPARE(member_codes<DudADAInputMode>(), zero_based(2));
    QCOMPARE(member_codes<DudADAInputRate>(), zero_based(3));
    QCOMPARE(member_codes<ZuvIDARRanges>(), zero_based(7));
    // The list ends with 255, so a window that used list positions as codes would pick the wrong
    // entry for "disabled".
    QCOMPARE(member_codes<DudADAChnlType>(), (QList<int>{0, 1, 2, 3, 4, 255}));
    QCOMPARE(member_codes<ZuvIDARCalibType>(), (QList<int>{161, 162, 178}));
    // The command list contains the three calibration types plus 195 and 212, in ascending order.
    QCOMPARE(member_codes<ZuvIDARCalibCmnd>(), (QList<int>{161, 162, 178, 195, 212}));
}

void TestOxaZnip::fromSpeed_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("code");
    // Every member's speed has to map back to its own code; the speed doubles as the row name.
    for (DudADABaudRate m : DudADABaudRate::members())
        QTest::addRow("%d", m.speed()) << m.speed() << m.code();
    // Any speed that no member has, including 0 and negative ones, maps to code 3, which the
    // decode rows show is 9600 bit/s.
    QTest::newRow("14400 unknown") << 14400 << 3;
    QTest::newRow("0 unknown") << 0 << 3;
    QTest::newRow("negative") << -9600 << 3;
}

void TestOxaZnip::fromSpeed()
{
    QFETCH(int, speed);
    QFETCH(int, code);
    QCOMPARE(DudADABaudRate::from_speed(speed).code(), code);
}

void TestOxaZnip::rangeLimits_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("probe");
    QTest::addColumn<bool>("contains");
    // Both limits count as inside: -10.0 and 10.0 are contained, 10.001 is not.
    QTest::newRow("10V low end") << 1 << -10.0 << 10.0 << -10.0 << true;
    QTest::newRow("10V high end") << 1 << -10.0 << 10.0 << 10.0 << true;
    QTest::newRow("10V above") << 1 << -10.0 << 10.0 << 10.001 << false;
    QTest::newRow("5V") << 2 << -5.0 << 5.0 << -5.1 << false;
    QTest::newRow("1V") << 3 << -1.0 << 1.0 << 0.5 << true;
    // Millivolt ranges keep their limits in volts, so the 300 mV range is (-0.3, 0.3) and a probe
    // of 300.0 lies outside.
    QTest::newRow("300mV in volts") << 4 << -0.3 << 0.3 << 0.3 << true;
    QTest::newRow("300mV not millivolts") << 4 << -0.3 << 0.3 << 300.0 << false;
    QTest::newRow("150mV") << 5 << -0.15 << 0.15 << -0.15 << true;
    QTest::newRow("20mA") << 6 << -20.0 << 20.0 << -20.0 << true;
    // The off range reports limits (0, 0), yet contains(0.0) is false, so containment is not a
    // plain check against those limits.
    QTest::newRow("off holds nothing") << 0 << 0.0 << 0.0 << 0.0 << false;
    // Code 7 has no member; built through the cast below, it also reports (0, 0) and contains
    // nothing.
    QTest::newRow("no member") << 7 << 0.0 << 0.0 << 0.0 << false;
}

void TestOxaZnip::rangeLimits()
{
    QFETCH(int, range);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, probe);
    QFETCH(bool, contains);
    // Casting the int to Value lets the test build a range for code 7 as well as for the real
    // members.
    const ZuvIDARRanges r(static_cast<ZuvIDARRanges::Value>(range));
    QCOMPARE(r.get_limits(), std::make_pair(min, max));
    QCOMPARE(r.min_value(), min);
    QCOMPARE(r.max_value(), max);
    QCOMPARE(r.contains(probe), contains);
}

void TestOxaZnip::calibTypeTexts()
{
    // The quotes around the 0 are plain ASCII double quotes.
    const QString offset = QString::fromStdString(ZuvIDARCalibType(ZuvIDARCalibType::OFFSET).text());
    const QString autoOffset =
        QString::fromStdString(ZuvIDARCalibType(ZuvIDARCalibType::AUTO_OFFSET).text());
    // QString::size counts UTF-16 units: "Смещение" is 8 letters, plus a space and three
    // characters for the quoted zero, which makes 12; the auto variant adds "Авто. " (6), which
    // makes 18.
    QCOMPARE(offset.size(), 12);
    QCOMPARE(autoOffset.size(), 18);
    QVERIFY(offset.endsWith(" \"0\""));
    QVERIFY(autoOffset.startsWith("Авто. "));
}

// ---------------------------------------------------------------------------------------------
// Records and register map

void TestOxaZnip::newSnapshotDefaults()
{
    // A default snapshot has address 1 and baud code 7, which is 115200 bit/s per the decode rows;
    // protocol, parity and stop bits are all code 0.
    const DeviceData d;
    QCOMPARE(d.info.device_name, std::string());
    QCOMPARE(d.info.fw_version, std::string());
    QCOMPARE(d.communication.address, 1);
    QCOMPARE(d.communication.baudrate.code(), 7);
    QCOMPARE(d.communication.protocol.code(), 0);
    QCOMPARE(d.communication.parity.code(), 0);
    QCOMPARE(d.communication.stop_bits.code(), 0);
    // The 16 channels are keyed 0..15, and the loop also proves that iterating the map visits them
    // in ascending key order.
    QCOMPARE(d.measurements.size(), size_t(16));
    int key = 0;
    for (const auto& [k, m] : d.measurements) {
        QCOMPARE(k, key++);
        QCOMPARE(m.value, 0);
        QCOMPARE(m.sign, false);
    }
    QCOMPARE(d.request_counter, 0);
    QCOMPARE(codes(d.ai_ranges), DEFAULT_RANGES);
    QVERIFY(d.ai_mode == DudADAInputMode::DIFFERENTIAL);
    QVERIFY(d.ai_rate == DudADAInputRate::RATE_50HZ);
    QCOMPARE(d.calibr_command, 0);
    QCOMPARE(d.calibr_channel, 0);
    QCOMPARE(d.calibr_value, 0);

    // A new driver sends nothing and converts every channel to +0.0.
    const DudADA driver(nullptr, 3);
    QCOMPARE(driver.address(), 3);
    QCOMPARE(DudADA::CHANNEL_COUNT, 16);
    for (int ch = 0; ch < DudADA::CHANNEL_COUNT; ++ch) {
        QCOMPARE(driver.get_real_value(ch), 0.0);
        // QCOMPARE treats -0.0 and 0.0 as equal, so the sign bit is checked separately to make
        // sure defaults convert to +0.0.
        QVERIFY(!std::signbit(driver.get_real_value(ch)));
    }
}

void TestOxaZnip::registerMap_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("holding");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("position");
    // The lambda captures the counter by reference and increments it per row, so each row's
    // position is its index in get_all_registers().
    int position = 0;
    auto row = [&position](const char* key, bool holding, int address, int count, bool writable,
                           const char* description) {
        QTest::newRow(key) << QString(key) << holding << address << count << writable
                           << QString::fromUtf8(description) << position++;
    };
    // In the order of the map.
    row("device_name", true, 10, 6, false, "Имя модуля");
    row("fw_version", true, 16, 4, false, "Версия прошивки");
    // device_info spans 10..19, covering device_name (10..15) and fw_version (16..19); a refresh
    // reads the module info through this one request, "3@10#10".
    row("device_info", true, 10, 10, false, "Имя + версия");
    row("communication", true, 20, 6, true, "Настройки связи");
    row("request_counter", true, 30, 1, false, "Счётчик запросов");
    row("ai_ranges", true, 31, 16, true, "Диапазоны канала");
    row("ai_mode", true, 48, 1, true, "Режим каналов");
    row("ai_rate", true, 49, 1, true, "Частоты обновлений измерений каналов");
    row("calibr_command", true, 57, 1, true, "Команда калибровки");
    row("calibr_channel", true, 58, 1, true, "Канал калибровки");
    // calibration_full covers command, channel and value (57..59) and is read as "3@57#3";
    // calibration_full_cmnd covers only 57..58, which is the span of the command write "16@57#2".
    row("calibration_full", true, 57, 3, true, "Все регистры калибровки");
    row("calibration_full_cmnd", true, 57, 2, true, "Регистры управления калибровкой");
    row("calibr_value", true, 59, 1, true, "Значение калибровки");
    // The only input registers, read with function 4: sixteen magnitudes from 0 and one sign word
    // at 16.
    row("input_values", false, 0, 16, false, "Аналоговые значения входов");
    row("input_signs", false, 16, 1, false, "Знак входных значений");
}

void TestOxaZnip::registerMap()
{
    QFETCH(QString, key);
    QFETCH(bool, holding);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, writable);
    QFETCH(QString, description);
    QFETCH(int, position);

    const auto all = DudADA::registers().get_all_registers();
    // Fifteen entries in the map, which matches the fifteen rows above.
    QCOMPARE(all.size(), size_t(15));
    QCOMPARE(QString::fromStdString(all[position]->name), key);

    // The lookup by name has to agree with the listing, and an unknown key throws
    // std::invalid_argument instead of returning a placeholder.
    const ModbusRegister& reg = DudADA::register_of(key.toStdString());
    QCOMPARE(QString::fromStdString(reg.name), key);
    QVERIFY(reg.type == (holding ? RegisterType::HOLDING : RegisterType::INPUT));
    QCOMPARE(reg.address, address);
    QCOMPARE(reg.count, count);
    QCOMPARE(reg.writable, writable);
    QCOMPARE(QString::fromStdString(reg.description), description);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, DudADA::register_of("no_such_key"));
}

// ---------------------------------------------------------------------------------------------
// Measured values

void TestOxaZnip::realValue_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("raw");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<double>("expected");

    // The range chooses the divisor: raw 12345 gives 12.345 on ±10 V and ±20 mA (divided by 1000),
    // 1.2345 on ±5 V and ±1 V (10000), and 0.12345 on the millivolt ranges (100000); a set sign
    // negates the result.
    QTest::newRow("12345 -10..10 V") << 1 << 12345 << true << -12.345;
    QTest::newRow("12345 -5..5 V") << 2 << 12345 << true << -1.2345;
    QTest::newRow("12345 -1..1 V") << 3 << 12345 << true << -1.2345;
    QTest::newRow("12345 -300..300 mV") << 4 << 12345 << true << -0.12345;
    QTest::newRow("12345 -150..150 mV") << 5 << 12345 << true << -0.12345;
    QTest::newRow("12345 -20..20 mA") << 6 << 12345 << true << -12.345;
    // With the range off the value is zero, but the sign bit still applies, giving -0.0.
    QTest::newRow("12345 off, sign set") << 0 << 12345 << true << -0.0;
    QTest::newRow("12345 off") << 0 << 12345 << false << 0.0;
    QTest::newRow("12345 positive") << 1 << 12345 << false << 12.345;
    QTest::newRow("zero with sign") << 1 << 0 << true << -0.0;
    QTest::newRow("250 on 300 mV") << 4 << 250 << true << -0.0025;
    QTest::newRow("999 on 10 V") << 1 << 999 << false << 0.999;
    QTest::newRow("500 on 20 mA") << 6 << 500 << false << 0.5;
    // Values are not clamped to the range: 12000 on ±10 V gives 12.0.
    QTest::newRow("beyond full scale") << 1 << 12000 << false << 12.0;
    // The magnitude is an unsigned word: 65535 / 100000 gives 0.65535, not a negative number.
    QTest::newRow("largest word, 150 mV") << 5 << 65535 << false << 0.65535;
    QTest::newRow("one count, 150 mV") << 5 << 1 << true << -0.00001;
}

void TestOxaZnip::realValue()
{
    QFETCH(int, range);
    QFETCH(int, raw);
    QFETCH(bool, negative);
    QFETCH(double, expected);

    Rig rig;
    // Channel 9 is chosen so a mix-up with channel 0 or with neighbouring registers would show.
    constexpr int ch = 9;
    rig.module->set_raw_range(ch, static_cast<uint16_t>(range));
    rig.module->set_raw_reading(ch, static_cast<uint16_t>(raw), negative);
    DudADA driver(rig.client, ADDR);
    // Positional flags in ReadFlags order (info, comm, measure, counter, config, calibr): only the
    // measurements and the ranges that scale them are read.
    QVERIFY(driver.update_registers(false, false, true, false, true, false));

    const double value = driver.get_real_value(ch);
    // Exact equality, with all 17 digits in the failure text, because QCOMPARE on doubles is a
    // fuzzy compare and would hide a last-bit difference.
    QVERIFY2(value == expected, qPrintable(QString::number(value, 'g', 17)));
    QCOMPARE(std::signbit(value), std::signbit(expected));
}

void TestOxaZnip::realValueChannelIndex()
{
    const DudADA driver(nullptr, ADDR);
    // Each of -1, 16 and 1000 lies outside 0..15 and must throw before any conversion, even
    // without a link.
    for (int ch : {-1, 16, 1000}) {
        try {
            driver.get_real_value(ch);
            QFAIL("no error");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), QString("Invalid channel index"));
        }
    }
}

void TestOxaZnip::signWord_data()
{
    QTest::addColumn<int>("word");
    // Bit n of the sign word belongs to channel n: 0x0001 is channel 0, 0x8000 is channel 15, and
    // 0x0005 is channels 0 and 2.
    QTest::newRow("channel 0") << 0x0001;
    QTest::newRow("channel 15") << 0x8000;
    QTest::newRow("all") << 0xFFFF;
    QTest::newRow("channels 0 and 2") << 0x0005;
    QTest::newRow("none") << 0x0000;
}

void TestOxaZnip::signWord()
{
    QFETCH(int, word);
    Rig rig;
    for (int ch = 0; ch < 16; ++ch)
        rig.module->set_raw_reading(ch, 100, (word >> ch) & 1);
    DudADA driver(rig.client, ADDR);
    QVERIFY(driver.update_measurements());
    // Confirms the module really encoded the sign word, so a mismatch further down points at the
    // driver and not at the setup.
    QCOMPARE(int(rig.module->input(sim::ZnipModule::REG_SIGNS)), word); // the word on the wire

    const DeviceData d = driver.get_device_data();
    for (int ch = 0; ch < 16; ++ch) {
        QCOMPARE(d.measurements.at(ch).value, 100);
        QCOMPARE(d.measurements.at(ch).sign, bool((word >> ch) & 1));
    }
}

// ---------------------------------------------------------------------------------------------
// Refresh

void TestOxaZnip::noFlagsSendsNothing()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // Both call forms, positional and ReadFlags, succeed with all flags false and send nothing.
    QVERIFY(driver.update_registers(false, false, false, false, false, false));
    QVERIFY(driver.update_registers(ReadFlags{false, false, false, false, false, false}));
    // Waiting 20 ms gives any stray request time to show in the count.
    QThread::msleep(20);
    QCOMPARE(rig.bus.request_count(), size_t(0));
}

void TestOxaZnip::fullRefreshInOrder()
{
    Rig rig;
    auto& m = *rig.module;
    // Registers 20..25 hold address 9, baud 5 (38400), protocol 1 (DCON), an unused register 23
    // set to 0, parity 2 (Odd) and stop bits 1 (two).
    m.set_holding(20, std::vector<uint16_t>{9, 5, 1, 0, 2, 1});
    for (int ch = 0; ch < 16; ++ch)
        m.set_raw_range(ch, static_cast<uint16_t>(MIXED_RANGES[ch]));
    m.set_holding(48, 0);
    m.set_holding(49, 2);
    // 0xB2 is 178, the gain command; 65535 in the value register checks that the snapshot keeps
    // the raw word.
    m.set_holding(57, std::vector<uint16_t>{0xB2, 3, 65535});
    // The firmware text is written with a leading blank and a trailing tab, and the driver is
    // expected to drop both and store "v3.0".
    m.set_holding_text(16, " v3.0\t", 4);

    DudADA driver(rig.client, ADDR);
    QVERIFY(driver.update_registers(true, true, true, true, true, true));
    // Step order: info, communication, the magnitudes and the sign word, the counter, then ranges,
    // mode and rate as three separate reads, and calibration last.
    QCOMPARE(wire(rig.bus), (QStringList{"3@10#10", "3@20#6", "4@0#16", "4@16#1", "3@30#1",
                                         "3@31#16", "3@48#1", "3@49#1", "3@57#3"}));

    const DeviceData d = driver.get_device_data();
    // "DUDADA" is the name the simulated module reports unless a test changes it.
    QCOMPARE(d.info.device_name, std::string("DUDADA"));
    QCOMPARE(d.info.fw_version, std::string("v3.0"));
    QCOMPARE(d.communication.address, 9);
    QVERIFY(d.communication.baudrate == DudADABaudRate::BPS_38400);
    QVERIFY(d.communication.protocol == DudADAProtocol::DCON);
    QVERIFY(d.communication.parity == DudADAParity::ODD);
    QVERIFY(d.communication.stop_bits == DudADAStopBits::TWO);
    // Expected measurements come from the module's own input registers rather than fixed numbers,
    // so they follow whatever the module presets.
    const std::vector<uint16_t> magnitudes = m.input(0, 16);
    const int signs = m.input(16);
    for (int ch = 0; ch < 16; ++ch) {
        QCOMPARE(d.measurements.at(ch).value, int(magnitudes[ch]));
        QCOMPARE(d.measurements.at(ch).sign, bool((signs >> ch) & 1));
    }
    // The counter read is the fifth request (info, comm, values, signs, counter), and the module
    // includes it in its count, so the value is 5.
    QCOMPARE(d.request_counter, 5); // the module counts the counter read itself
    QCOMPARE(codes(d.ai_ranges), MIXED_RANGES);
    QVERIFY(d.ai_mode == DudADAInputMode::DIFFERENTIAL);
    QVERIFY(d.ai_rate == DudADAInputRate::RATE_250HZ);
    QCOMPARE(d.calibr_command, 0xB2);
    QCOMPARE(d.calibr_channel, 3);
    QCOMPARE(d.calibr_value, 65535); // a raw word, not a signed number
    // Differential mode: channels 8..15 read nothing on this module.
    QCOMPARE(d.measurements.at(12).value, 0);
}

void TestOxaZnip::silentModuleSendsOnlyInfoRead()
{
    // A 50 ms timeout keeps the unanswered read short.
    Rig rig(0.05);
    rig.module->set_silent(true);
    DudADA driver(rig.client, ADDR);
    // Called without flags; the first read gets no reply, so the call returns false and the
    // refresh sends nothing more.
    QVERIFY(!driver.update_registers());
    QCOMPARE(wire(rig.bus), QStringList{"3@10#10"});

    // In the background the callback still follows, with the snapshot unchanged.
    rig.bus.clear_requests();
    std::atomic<int> calls{0};
    // The background form with default flags is accepted, and its callback still runs once the
    // failed first read has ended the refresh.
    QVERIFY(driver.update_registers_async([&] { ++calls; }));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QCOMPARE(wire(rig.bus), QStringList{"3@10#10"});
    // Nothing was received, so the snapshot has to equal a default DeviceData.
    QVERIFY(driver.get_device_data() == DeviceData{});
}

void TestOxaZnip::failedReadEndsRefresh_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("measurementsStored");

    // Every read of the failing step still goes out; nothing of a later step does.
    QTest::newRow("input values refused")
        << 4 << 0 << 15 << QStringList{"3@10#10", "3@20#6", "4@0#16", "4@16#1"} << false;
    QTest::newRow("sign word refused")
        << 4 << 16 << 16 << QStringList{"3@10#10", "3@20#6", "4@0#16", "4@16#1"} << false;
    QTest::newRow("communication refused") << 3 << 20 << 25 << QStringList{"3@10#10", "3@20#6"}
                                           << false;
    // The ranges read is refused, yet mode and rate are still read because they belong to the same
    // step; calibration is never reached, and the measurements stored earlier stay in place.
    QTest::newRow("ranges refused")
        << 3 << 31 << 46
        << QStringList{"3@10#10", "3@20#6", "4@0#16", "4@16#1", "3@30#1", "3@31#16", "3@48#1",
                       "3@49#1"}
        << true;
}

void TestOxaZnip::failedReadEndsRefresh()
{
    QFETCH(int, function);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QStringList, requests);
    QFETCH(bool, measurementsStored);

    Rig rig;
    // Channel 3 gets a visible reading, so the test can tell whether the measure step's results
    // reached the snapshot.
    rig.module->set_raw_reading(3, 4321, true);
    rig.module->add_exception({.code = 2, .function = function, .first = first, .last = last});
    DudADA driver(rig.client, ADDR);
    // Any refused read makes the whole call return false.
    QVERIFY(!driver.update_registers(true, true, true, true, true, true));
    QCOMPARE(wire(rig.bus), requests);

    const DeviceData d = driver.get_device_data();
    QCOMPARE(d.info.device_name, std::string("DUDADA")); // the first step got through
    QCOMPARE(d.measurements.at(3).value, measurementsStored ? 4321 : 0);
    QCOMPARE(d.measurements.at(3).sign, measurementsStored);
    // The ranges stay at their defaults in every row: before the config step nothing is read, and
    // in the ranges row the refused read stores nothing.
    QCOMPARE(codes(d.ai_ranges), DEFAULT_RANGES);
}

void TestOxaZnip::unknownCodeSpoilsOnlyItsField_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Registers 21, 22, 24 and 25 are baud, protocol, parity and stop bits; 31 and 35 are the
    // ranges of channels 1 and 5; 48 and 49 are mode and rate. Each gets a code that no member
    // has.
    QTest::newRow("baud 9") << 21 << 9 << "9 is not a valid DudADABaudRate";
    QTest::newRow("baud 15") << 21 << 15 << "15 is not a valid DudADABaudRate";
    QTest::newRow("protocol") << 22 << 2 << "2 is not a valid DudADAProtocol";
    QTest::newRow("parity") << 24 << 3 << "3 is not a valid DudADAParity";
    QTest::newRow("stop bits") << 25 << 2 << "2 is not a valid DudADAStopBits";
    QTest::newRow("range of channel 1") << 31 << 99 << "99 is not a valid ZuvIDARRanges";
    QTest::newRow("range of channel 5") << 35 << 7 << "7 is not a valid ZuvIDARRanges";
    QTest::newRow("mode") << 48 << 2 << "2 is not a valid DudADAInputMode";
    QTest::newRow("rate") << 49 << 3 << "3 is not a valid DudADAInputRate";
}

void TestOxaZnip::unknownCodeSpoilsOnlyItsField()
{
    QFETCH(int, reg);
    QFETCH(int, code);
    QFETCH(QString, message);

    Rig rig;
    auto& m = *rig.module;
    // Valid communication codes, so only the injected register carries an unknown code.
    const std::vector<uint16_t> comm = {9, 5, 1, 0, 2, 1};
    m.set_holding(20, comm);
    for (int ch = 0; ch < 16; ++ch)
        m.set_raw_range(ch, static_cast<uint16_t>(MIXED_RANGES[ch]));
    m.set_holding(48, 1);
    m.set_holding(49, 1);
    m.set_holding(reg, static_cast<uint16_t>(code));
    // Expected code per register: the injected code for the target register, otherwise whatever
    // the module holds.
    const auto held = [&](int r) { return r == reg ? code : int(m.holding(r)); };

    DudADA driver(rig.client, ADDR);
    console::Capture cap;
    // Info and calibration are left out. An unknown code makes the driver print one decoding line
    // but does not fail the refresh, so the call still returns true.
    QVERIFY(driver.update_registers(false, true, true, true, true, false));
    QCOMPARE(cap.lines(), (std::vector<std::string>{"Ошибка при обновлении: " +
                                                    message.toStdString()}));
    // Every step ran, and every field holds the module's code: the unknown one as read.
    QCOMPARE(wire(rig.bus), (QStringList{"3@20#6", "4@0#16", "4@16#1", "3@30#1", "3@31#16",
                                         "3@48#1", "3@49#1"}));
    const DeviceData d = driver.get_device_data();
    QCOMPARE(d.communication.address, 9);
    QCOMPARE(d.communication.baudrate.code(), held(21));
    QCOMPARE(d.communication.protocol.code(), held(22));
    QCOMPARE(d.communication.parity.code(), held(24));
    QCOMPARE(d.communication.stop_bits.code(), held(25));
    std::vector<int> ranges;
    for (int ch = 0; ch < 16; ++ch)
        ranges.push_back(held(31 + ch));
    QCOMPARE(codes(d.ai_ranges), ranges);
    QCOMPARE(d.ai_mode.code(), held(48));
    QCOMPARE(d.ai_rate.code(), held(49));
    // Counts every field of the snapshot whose code has no member; exactly one, the injected
    // field, may be unknown.
    const int unknown = static_cast<int>(
        !d.communication.baudrate.known() + !d.communication.protocol.known() +
        !d.communication.parity.known() + !d.communication.stop_bits.known() +
        !d.ai_mode.known() + !d.ai_rate.known() +
        std::count_if(d.ai_ranges.begin(), d.ai_ranges.end(),
                      [](ZuvIDARRanges r) { return !r.known(); }));
    QCOMPARE(unknown, 1);
}

void TestOxaZnip::decodingLineOncePerWord_data()
{
    // Every register in regs is set to the same word before each configuration read; one read runs
    // per entry of words.
    QTest::addColumn<QList<int>>("regs");  // registers that hold the word
    QTest::addColumn<QList<int>>("words"); // the word at each of the configuration reads
    QTest::addColumn<QStringList>("lines");

    const QString range = "Ошибка при обновлении: %1 is not a valid ZuvIDARRanges";
    // Three reads of the same unknown word print one line only.
    QTest::newRow("range stays unknown") << QList<int>{31} << QList<int>{99, 99, 99}
                                         << QStringList{range.arg(99)};
    QTest::newRow("range changes to another unknown word")
        << QList<int>{31} << QList<int>{99, 98} << QStringList{range.arg(99), range.arg(98)};
    // Going through a known code resets the field, so the second 99 prints again.
    QTest::newRow("range known in between")
        << QList<int>{31} << QList<int>{99, 1, 99} << QStringList{range.arg(99), range.arg(99)};
    // Each channel's range is a field of its own.
    QTest::newRow("ranges of channels 1 and 16 stay unknown")
        << QList<int>{31, 46} << QList<int>{7, 7} << QStringList{range.arg(7), range.arg(7)};
    QTest::newRow("mode stays unknown")
        << QList<int>{48} << QList<int>{2, 2}
        << QStringList{"Ошибка при обновлении: 2 is not a valid DudADAInputMode"};
}

// The line for a word that no member has is printed when the field's word becomes unknown or
// changes, not at every read while it stays (the settings window reads the configuration every
// second).
void TestOxaZnip::decodingLineOncePerWord()
{
    QFETCH(QList<int>, regs);
    QFETCH(QList<int>, words);
    QFETCH(QStringList, lines);

    Rig rig;
    DudADA driver(rig.client, ADDR);
    console::Capture cap;
    for (int word : words) {
        for (int reg : regs)
            rig.module->set_holding(reg, static_cast<uint16_t>(word));
        // Runs the configuration step alone; it returns true despite unknown codes.
        QVERIFY(driver._read_ai_config());
    }
    QCOMPARE(captured(cap), lines);
}

void TestOxaZnip::asyncUnknownCodeStillCallsBack()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // Before any change the module reports range code 1 on all sixteen channels.
    QVERIFY(driver._read_ai_config());
    QCOMPARE(codes(driver.get_device_data().ai_ranges), std::vector<int>(16, 1));

    // Channel 5, index 4, gets code 7, which has no member, while channel 0 is set to read 2.5.
    rig.module->set_raw_range(4, 7);
    rig.module->set_channel_value(0, 2.5);
    console::Capture cap;
    std::atomic<int> calls{0};
    // Positional flags (info, comm, measure, counter, config): only measurements and configuration
    // are read in the background.
    QVERIFY(driver.update_registers_async([&] { ++calls; }, false, false, true, false, true));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QVERIFY(cap.contains("Ошибка при обновлении: 7 is not a valid ZuvIDARRanges"));
    std::vector<int> ranges(16, 1);
    ranges[4] = 7;
    QCOMPARE(codes(driver.get_device_data().ai_ranges), ranges);
    // The other channels measure on: only channel 5 has no divisor to scale by.
    QCOMPARE(driver.get_real_value(0), 2.5);
    QCOMPARE(driver.get_real_value(4), 0.0);
    QCOMPARE(QString::fromStdString(driver.get_device_data().ai_ranges[4].text()),
             QStringLiteral("Unknown Range"));
}

void TestOxaZnip::asyncCallbackOnRefreshThread()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    std::atomic<bool> done{false};
    std::thread::id thread;
    DeviceData seen;
    // Per the wire list below, a default ReadFlags reads info, comm, measurements and counter;
    // this test adds calibration.
    ReadFlags flags;
    flags.read_calibr = true;
    // The callback reads the snapshot through the driver on the refresh thread; the test expects
    // that call to return rather than block.
    QVERIFY(driver.update_registers_async(
        [&] {
            thread = std::this_thread::get_id();
            seen = driver.get_device_data();
            done = true;
        },
        flags));
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 2000);
    // The callback must run on a thread other than the one that started the refresh.
    QVERIFY(thread != std::this_thread::get_id());
    QCOMPARE(seen.info.device_name, std::string("DUDADA")); // the reads come before the callback
    QCOMPARE(wire(rig.bus), (QStringList{"3@10#10", "3@20#6", "4@0#16", "4@16#1", "3@30#1",
                                         "3@57#3"}));
}

void TestOxaZnip::refusedWhileRunning()
{
    // A 150 ms reply delay keeps the first refresh on the bus while the second request arrives;
    // the 0.5 s timeout keeps that delay from failing the read.
    Rig rig(0.5);
    rig.module->set_reply_delay(150ms);
    DudADA driver(rig.client, ADDR);
    console::Capture cap;
    std::atomic<int> first{0}, second{0};
    QVERIFY(driver.update_registers_async([&] { ++first; }, true, false, false, false));
    // The second request is refused at once: it returns false, prints REFRESH_BUSY, and its
    // callback is not queued.
    QVERIFY(!driver.update_registers_async([&] { ++second; }, true, false, false, false));
    QCOMPARE(captured(cap), QStringList{REFRESH_BUSY});
    QTRY_COMPARE_WITH_TIMEOUT(first.load(), 1, 2000);
    // Only the accepted refresh reached the bus.
    QCOMPARE(rig.bus.request_count(), size_t(1));

    // Once the refresh has ended a new one is accepted.
    rig.module->set_reply_delay(0us);
    // start_refresh retries, because the first refresh may still be ending when its callback has
    // already fired.
    QVERIFY(start_refresh(driver, [&] { ++second; }, {true, false, false, false}));
    QTRY_COMPARE_WITH_TIMEOUT(second.load(), 1, 2000);
    QCOMPARE(first.load(), 1);
}

void TestOxaZnip::concurrentRequestsStartOneRefresh()
{
    Rig rig(1.0);
    // The 400 ms delay with a 1 s timeout keeps the one accepted refresh in flight while all eight
    // callers ask.
    rig.module->set_reply_delay(400ms); // every caller asks while the one refresh is on the bus
    DudADA driver(rig.client, ADDR);
    console::Capture cap;
    constexpr int callers = 8;
    // The latch releases all callers together, so their requests overlap as closely as the threads
    // allow.
    std::latch go(callers);
    std::atomic<int> accepted{0}, calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&] {
            go.arrive_and_wait();
            if (driver.update_registers_async([&] { ++calls; }, true, false, false, false))
                ++accepted;
        });
    for (auto& t : threads)
        t.join();
    // Exactly one caller starts a refresh; the other seven each get REFRESH_BUSY.
    QCOMPARE(accepted.load(), 1);
    QCOMPARE(int(captured(cap).count(REFRESH_BUSY)), callers - 1);
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QCOMPARE(rig.bus.request_count(), size_t(1));
}

void TestOxaZnip::closeDuringReadsSkipsCallback()
{
    Rig rig(0.5);
    // A 200 ms delay keeps the read in flight when close() is called.
    rig.module->set_reply_delay(200ms);
    DudADA driver(rig.client, ADDR);
    std::atomic<int> calls{0};
    QVERIFY(driver.update_registers_async([&] { ++calls; }, true, false, false, false));
    // Waiting until the first request is on the bus makes sure close() lands mid-read.
    QVERIFY(rig.bus.wait_for_requests(1, 1000ms));
    {
        console::Capture cap;
        driver.close(); // waits for the read to finish, well within its 1 s
        QCOMPARE(captured(cap), QStringList{CLOSED});
    }
    // close() suppresses the callback even though the read finished and its data was stored.
    QCOMPARE(calls.load(), 0);
    QCOMPARE(driver.get_device_data().info.device_name, std::string("DUDADA")); // reads finished

    // Closing does not disable the driver.
    rig.module->set_reply_delay(0us);
    // After close() the same driver accepts a new refresh and calls back normally.
    QVERIFY(driver.update_registers_async([&] { ++calls; }, true, false, false, false));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
}

void TestOxaZnip::closeOutlastedByRefresh()
{
    Rig rig(1.0);
    // The 1 s timeout keeps each delayed read from failing, so the refresh outlasts close().
    rig.module->set_reply_delay(800ms); // two reads: 1.6 s, well past the 1 s wait of close()
    auto driver = std::make_unique<DudADA>(rig.client, ADDR);
    std::atomic<int> calls{0};
    // Positional flags for info and communication give the two reads.
    QVERIFY(driver->update_registers_async([&] { ++calls; }, true, true, false, false));
    QVERIFY(rig.bus.wait_for_requests(1, 1000ms));
    console::Capture cap;
    driver->close();
    // close() gives up waiting, prints THREAD_LEFT, then CLOSED.
    QCOMPARE(captured(cap), (QStringList{THREAD_LEFT, CLOSED}));
    // Destruction calls close() again, which prints CLOSED but no second THREAD_LEFT.
    driver.reset(); // closes again; nothing left to wait for
    QCOMPARE(captured(cap), (QStringList{THREAD_LEFT, CLOSED, CLOSED}));

    // The refresh still runs to its end, keeping the link alive, and never calls back.
    QTRY_COMPARE_WITH_TIMEOUT(rig.client.use_count(), 1L, 3000);
    // Both reads still went out after the driver was destroyed.
    QCOMPARE(wire(rig.bus), (QStringList{"3@10#10", "3@20#6"}));
    QCOMPARE(calls.load(), 0);
}

void TestOxaZnip::reportTellsWhatWasRead_data()
{
    QTest::addColumn<ReadFlags>("asked");
    QTest::addColumn<int>("function");
    // The refused register gets exception code 2 for the given function; -1 refuses nothing.
    QTest::addColumn<int>("refused"); // register refused with an exception, -1 for none
    QTest::addColumn<ReadFlags>("read");

    const ReadFlags all{true, true, true, true, true, true};
    // Per asyncCallbackOnRefreshThread, the default flags read info, comm, measurements and
    // counter, and the report echoes exactly those.
    QTest::newRow("panel's steady groups") << ReadFlags{} << 3 << -1 << ReadFlags{};
    QTest::newRow("every group") << all << 3 << -1 << all;
    QTest::newRow("dialog groups only")
        << ReadFlags{false, false, false, false, true, true} << 3 << -1
        << ReadFlags{false, false, false, false, true, true};
    // The refresh stops at the first step that delivers nothing: nothing after it is read.
    QTest::newRow("communication refused")
        << all << 3 << int(sim::ZnipModule::REG_COMM)
        << ReadFlags{true, false, false, false, false, false};
    // A refused sign word clears measure even though the magnitudes arrived; a group counts as
    // read only when all its reads succeed.
    QTest::newRow("sign word refused")
        << all << 4 << int(sim::ZnipModule::REG_SIGNS)
        << ReadFlags{true, true, false, false, false, false};
    // A refused rate clears config even though ranges and mode were read.
    QTest::newRow("input rate refused")
        << all << 3 << int(sim::ZnipModule::REG_RATE)
        << ReadFlags{true, true, true, true, false, false};
    QTest::newRow("calibration refused")
        << all << 3 << int(sim::ZnipModule::REG_CAL_COMMAND)
        << ReadFlags{true, true, true, true, true, false};
}

void TestOxaZnip::reportTellsWhatWasRead()
{
    QFETCH(ReadFlags, asked);
    QFETCH(int, function);
    QFETCH(int, refused);
    QFETCH(ReadFlags, read);

    Rig rig;
    if (refused >= 0)
        rig.module->add_exception({.code = 2, .function = function, .first = refused, .last = refused});
    console::Capture cap;
    DudADA driver(rig.client, ADDR);
    // completion() yields a callback that stores each report, and wait(1) blocks until one has
    // arrived.
    RefreshReports<DudADA::Report> reports;
    QVERIFY(driver.update_registers_async(reports.completion(), asked));
    QVERIFY(reports.wait(1));
    // Closing before inspecting ensures no refresh thread still touches the driver.
    driver.close();
    const DudADA::Report& report = reports.list.front();
    QCOMPARE(report.read, read);
    // The first refresh of a driver is numbered 1, and last_refresh_started agrees with the
    // report's number.
    QCOMPARE(report.number, std::uint64_t{1});
    QCOMPARE(driver.last_refresh_started(), std::uint64_t{1});
    // The report carries the snapshot as the refresh left it, identical to what get_device_data
    // returns.
    QVERIFY(report.data == driver.get_device_data());
}

void TestOxaZnip::closeWithoutRefresh()
{
    console::Capture cap;
    {
        DudADA driver(nullptr, ADDR);
        driver.close();
        driver.close();
    }
    // Two explicit closes plus the destructor's make three CLOSED lines; each close prints even
    // with no refresh running and no client.
    QCOMPARE(captured(cap), (QStringList{CLOSED, CLOSED, CLOSED}));
}

void TestOxaZnip::destroyedDuringSlowRefresh()
{
    // A 2 s timeout keeps the 1.4 s reply from failing, so the destructor's 1 s wait runs out
    // first.
    Rig rig(2.0);
    rig.module->set_reply_delay(1400ms); // the first read alone outlasts the 1 s wait
    std::weak_ptr<ModbusClient> link = rig.client;
    // The counter lives on the heap and is captured by value, so the callback never touches a
    // destroyed local, even if the refresh outlives this scope.
    auto calls = std::make_shared<std::atomic<int>>(0);
    console::Capture cap;
    {
        DudADA driver(rig.client, ADDR);
        QVERIFY(driver.update_registers_async([calls] { ++*calls; }, true, true, true, true, true,
                                              true));
        QVERIFY(rig.bus.wait_for_requests(1, 1000ms));
    }
    // The destructor printed THREAD_LEFT, then CLOSED.
    QCOMPARE(captured(cap), (QStringList{THREAD_LEFT, CLOSED}));

    // The refresh thread now holds the last reference to the link; it ends the refresh at its
    // first failed read or its last step and releases the link on its own.
    rig.module->set_reply_delay(0us);
    // Drops the test's own reference; once the refresh thread ends, nothing holds the link.
    rig.client.reset();
    QTRY_VERIFY_WITH_TIMEOUT(link.expired(), 5000);
    // A destroyed driver never calls back.
    QCOMPARE(calls->load(), 0);
}

void TestOxaZnip::snapshotReadWhileRefreshing()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    console::Capture cap; // refusals while the last refresh winds down
    // Reads the snapshot and all sixteen converted values in a tight loop on another thread,
    // overlapping every refresh and write below.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const DeviceData d = driver.get_device_data();
            (void)d;
            for (int ch = 0; ch < DudADA::CHANNEL_COUNT; ++ch)
                (void)driver.get_real_value(ch);
        }
    });
    std::atomic<int> done{0};
    ReadFlags all{true, true, true, true, true, true};
    for (int i = 0; i < 10; ++i) {
        // Alternates 2.5 and -1.5; the last pass, i = 9, is odd and leaves -1.5.
        rig.module->set_channel_value(0, i % 2 ? -1.5 : 2.5);
        QVERIFY(start_refresh(driver, [&] { ++done; }, all));
        // On passes 0, 3, 6 and 9 a write runs on the test thread while the refresh is still
        // going.
        if (i % 3 == 0)
            QVERIFY(driver.write_ai_mode(DudADAInputMode::SINGLE));
        // Each pass waits for its own callback before the next refresh starts.
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), i + 1, 2000);
    }
    // The reader is stopped and joined before the final check, so no concurrent read overlaps it.
    reader.request_stop();
    reader.join();
    QCOMPARE(driver.get_real_value(0), -1.5); // the value of the last refresh, sign included
}

// ---------------------------------------------------------------------------------------------
// Writes

void TestOxaZnip::writeCommunication()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // One function-16 write of 20..25: address 5, baud 3 (9600), protocol 0, register 23 as 0,
    // parity 1 (Even), stop bits 1 (two), giving "5,3,0,0,1,1".
    QVERIFY(driver.write_communication(5, DudADABaudRate::BPS_9600, DudADAProtocol::MODBUS_RTU,
                                       DudADAParity::EVEN, DudADAStopBits::TWO));
    QCOMPARE(wire(rig.bus), QStringList{"16@20#6:5,3,0,0,1,1"});
    // The snapshot takes the written settings at once, without a read.
    const CommunicationSettings c = driver.get_device_data().communication;
    QCOMPARE(c.address, 5);
    QVERIFY(c.baudrate == DudADABaudRate::BPS_9600);
    QVERIFY(c.protocol == DudADAProtocol::MODBUS_RTU);
    QVERIFY(c.parity == DudADAParity::EVEN);
    QVERIFY(c.stop_bits == DudADAStopBits::TWO);

    // The driver keeps addressing the module where it was created.
    QCOMPARE(driver.address(), ADDR);
    rig.bus.clear_requests();
    QVERIFY(driver.update_request_counter());
    // The counter read goes to ADDR (describe adds no " to" suffix), even though address 5 was
    // written.
    QCOMPARE(wire(rig.bus), QStringList{"3@30#1"});

    // A refused write stores nothing.
    rig.module->add_exception({.code = 4, .function = 16, .first = 20, .last = 25});
    // A refused write returns false, and the snapshot keeps address 5 and 9600.
    QVERIFY(!driver.write_communication(9, DudADABaudRate::BPS_1200, DudADAProtocol::DCON,
                                        DudADAParity::ODD, DudADAStopBits::ONE));
    QCOMPARE(driver.get_device_data().communication.address, 5);
    QVERIFY(driver.get_device_data().communication.baudrate == DudADABaudRate::BPS_9600);
}

void TestOxaZnip::writesKeepUnknownCodes()
{
    // A module of a newer firmware: line speed 9 and range 7 on channel 6 are its own codes.
    Rig rig;
    // Holding 21 gets baud code 9, and channel 5 gets range 7, which lands in holding 36 (31 + 5).
    rig.module->set_holding(21, 9);
    rig.module->set_raw_range(5, 7);
    DudADA driver(rig.client, ADDR);
    console::Capture cap;
    // Only communication and configuration are read; the Capture keeps the two decoding lines off
    // the log.
    QVERIFY(driver.update_registers(false, true, false, false, true, false));
    const DeviceData read = driver.get_device_data();
    rig.bus.clear_requests();

    // Writing back the record as read sends the unknown codes unchanged and stores them so.
    QVERIFY(driver.write_communication(ADDR, read.communication.baudrate, DudADAProtocol::DCON,
                                       read.communication.parity, read.communication.stop_bits));
    std::vector<int> ranges = codes(read.ai_ranges);
    ranges[0] = 2;
    // write_ai_config accepts code 7 where write_ai_ranges rejects unknown codes; mode goes out as
    // read, and 60 Hz as code 1.
    QVERIFY(driver.write_ai_config(ranges, read.ai_mode, DudADAInputRate::RATE_60HZ));
    QCOMPARE(wire(rig.bus), (QStringList{"16@20#6:" + QString::number(ADDR) + ",9,1,0,0,0",
                                         "16@31#16:2,1,1,1,1,7,1,1,1,1,1,1,1,1,1,1", "6@48#1:1",
                                         "6@49#1:1"}));
    const DeviceData written = driver.get_device_data();
    // from_code builds a value for a code with no member, where decode would throw.
    QVERIFY(written.communication.baudrate == DudADABaudRate::from_code(9));
    QCOMPARE(codes(written.ai_ranges), ranges);
    QVERIFY(!written.ai_ranges[5].known());
    QCOMPARE(rig.module->holding(21), uint16_t{9});
    QCOMPARE(rig.module->holding(36), uint16_t{7});
}

void TestOxaZnip::writeCommunicationAddressBounds_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("sent");
    // Only 1..247 are sent; 0, 248 and -1 are refused before any request, and the snapshot keeps
    // its default address 1.
    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("247") << 247 << true;
    QTest::newRow("248") << 248 << false;
    QTest::newRow("-1") << -1 << false;
}

void TestOxaZnip::writeCommunicationAddressBounds()
{
    QFETCH(int, address);
    QFETCH(bool, sent);
    Rig rig;
    DudADA driver(rig.client, ADDR);
    QCOMPARE(driver.write_communication(address, DudADABaudRate::BPS_115200,
                                        DudADAProtocol::MODBUS_RTU, DudADAParity::NONE,
                                        DudADAStopBits::ONE),
             sent);
    // Waits only when nothing should be sent, so a stray request has time to show.
    QThread::msleep(sent ? 0 : 20);
    QCOMPARE(wire(rig.bus),
             sent ? QStringList{QStringLiteral("16@20#6:%1,7,0,0,0,0").arg(address)} : QStringList{});
    QCOMPARE(driver.get_device_data().communication.address, sent ? address : 1);
}

void TestOxaZnip::writeAiConfig()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // One function-16 write of 31..46 for the ranges, then separate function-6 writes of mode (1,
    // single) and rate (2, 250 Hz).
    QVERIFY(driver.write_ai_config(MIXED_RANGES, DudADAInputMode::SINGLE,
                                   DudADAInputRate::RATE_250HZ));
    QCOMPARE(wire(rig.bus), (QStringList{"16@31#16:1,2,3,4,5,6,0,1,2,3,4,5,6,0,1,2", "6@48#1:1",
                                         "6@49#1:2"}));
    DeviceData d = driver.get_device_data();
    QCOMPARE(codes(d.ai_ranges), MIXED_RANGES);
    QVERIFY(d.ai_mode == DudADAInputMode::SINGLE);
    QVERIFY(d.ai_rate == DudADAInputRate::RATE_250HZ);

    // Members work as well as codes, e.g. the list from the snapshot itself.
    std::vector<ZuvIDARRanges> members(16, ZuvIDARRanges::RANGE_N1_1V);
    rig.bus.clear_requests();
    QVERIFY(driver.write_ai_config(members, DudADAInputMode::DIFFERENTIAL,
                                   DudADAInputRate::RATE_60HZ));
    QCOMPARE(wire(rig.bus), (QStringList{"16@31#16:3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3", "6@48#1:0",
                                         "6@49#1:1"}));
    QCOMPARE(codes(driver.get_device_data().ai_ranges), std::vector<int>(16, 3));
}

void TestOxaZnip::writeAiConfigSendsAllThree_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::newRow("ranges refused") << 16 << 31;
    QTest::newRow("mode refused") << 6 << 48;
    QTest::newRow("rate refused") << 6 << 49;
}

void TestOxaZnip::writeAiConfigSendsAllThree()
{
    QFETCH(int, function);
    QFETCH(int, reg);
    Rig rig;
    // Exception code 4 on just the one register, for the given function.
    rig.module->add_exception({.code = 4, .function = function, .first = reg, .last = reg});
    DudADA driver(rig.client, ADDR);
    // All three writes go out even when an earlier one is refused; the call returns false and the
    // snapshot stays default, so even the accepted parts are not stored.
    QVERIFY(!driver.write_ai_config(MIXED_RANGES, DudADAInputMode::SINGLE,
                                    DudADAInputRate::RATE_60HZ));
    QCOMPARE(wire(rig.bus), (QStringList{"16@31#16:1,2,3,4,5,6,0,1,2,3,4,5,6,0,1,2", "6@48#1:1",
                                         "6@49#1:1"}));
    QVERIFY(driver.get_device_data() == DeviceData{});
}

void TestOxaZnip::writeAiConfigRefusedBeforeSending_data()
{
    QTest::addColumn<std::vector<int>>("ranges");
    std::vector<int> shorter(MIXED_RANGES.begin(), MIXED_RANGES.end() - 1);
    std::vector<int> longer = MIXED_RANGES;
    longer.push_back(1);
    std::vector<int> beyond_word = MIXED_RANGES;
    beyond_word[5] = 65536;
    std::vector<int> negative = MIXED_RANGES;
    negative[0] = -1;
    // Lists of any length other than 16, and codes outside 0..65535, are refused before anything
    // is sent.
    QTest::newRow("15 codes") << shorter;
    QTest::newRow("17 codes") << longer;
    QTest::newRow("code 65536") << beyond_word;
    QTest::newRow("code -1") << negative;
    QTest::newRow("empty") << std::vector<int>{};
}

void TestOxaZnip::writeAiConfigRefusedBeforeSending()
{
    QFETCH(std::vector<int>, ranges);
    Rig rig;
    // Captures holding registers 31..49, which cover the ranges, mode and rate.
    const std::vector<uint16_t> before = rig.module->holding(31, 19);
    DudADA driver(rig.client, ADDR);
    QVERIFY(!driver.write_ai_config(ranges, DudADAInputMode::SINGLE, DudADAInputRate::RATE_60HZ));
    QThread::msleep(20);
    QCOMPARE(rig.bus.request_count(), size_t(0));
    QCOMPARE(rig.module->holding(31, 19), before); // mode and rate untouched as well
    QVERIFY(driver.get_device_data() == DeviceData{});
}

void TestOxaZnip::writeAiRanges_data()
{
    QTest::addColumn<std::vector<int>>("ranges");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("sent");

    std::vector<int> bad_code = MIXED_RANGES;
    bad_code[2] = 9;
    QTest::newRow("accepted") << MIXED_RANGES << false << QString() << true;
    QTest::newRow("refused by the module") << MIXED_RANGES << true << QString(RANGES_ERROR) << true;
    // write_ai_ranges validates codes: 9 has no member and throws with the decode message
    // appended, sending nothing.
    QTest::newRow("code 9") << bad_code << false
                            << QString(RANGES_ERROR) + ": 9 is not a valid ZuvIDARRanges" << false;
    // Fifteen codes throw with a count message and send nothing.
    QTest::newRow("15 codes") << std::vector<int>(15, 1) << false
                              << QString(RANGES_ERROR) + ": требуется 16 кодов диапазонов, передано 15"
                              << false;
}

void TestOxaZnip::writeAiRanges()
{
    QFETCH(std::vector<int>, ranges);
    QFETCH(bool, refuse);
    QFETCH(QString, error);
    QFETCH(bool, sent);

    Rig rig;
    if (refuse)
        rig.module->add_exception({.code = 4, .function = 16, .first = 31, .last = 46});
    DudADA driver(rig.client, ADDR);
    QString thrown;
    try {
        // Failure comes as std::invalid_argument rather than false; a module refusal throws the
        // bare RANGES_ERROR after the one request.
        QVERIFY(driver.write_ai_ranges(ranges));
    } catch (const std::invalid_argument& e) {
        thrown = QString::fromUtf8(e.what());
    }
    QCOMPARE(thrown, error);
    QThread::msleep(sent ? 0 : 20);
    QCOMPARE(rig.bus.request_count(), size_t(sent ? 1 : 0));
    // Only an accepted write updates the snapshot; every failure leaves the default ranges.
    QCOMPARE(codes(driver.get_device_data().ai_ranges), error.isEmpty() ? ranges : DEFAULT_RANGES);
}

void TestOxaZnip::writeAiMode()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // One function-6 write of register 48 with code 1, and the snapshot follows it.
    QVERIFY(driver.write_ai_mode(DudADAInputMode::SINGLE));
    QCOMPARE(wire(rig.bus), QStringList{"6@48#1:1"});
    QVERIFY(driver.get_device_data().ai_mode == DudADAInputMode::SINGLE);

    rig.module->add_exception({.code = 4, .function = 6, .first = 48, .last = 48});
    // A refused write returns false and leaves the stored mode as it was.
    QVERIFY(!driver.write_ai_mode(DudADAInputMode::DIFFERENTIAL));
    QVERIFY(driver.get_device_data().ai_mode == DudADAInputMode::SINGLE);
}

void TestOxaZnip::calibration()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // With no command nothing is sent and the call returns false.
    QVERIFY(!driver.send_calibrate_cmnd(std::nullopt, 3));
    QThread::msleep(20);
    QCOMPARE(rig.bus.request_count(), size_t(0));

    // Command 178 and channel 3 go out together as a function-16 write of 57..58; the value then
    // goes alone as a function-6 write of 59.
    QVERIFY(driver.send_calibrate_cmnd(ZuvIDARCalibCmnd::GAIN, 3));
    driver.set_calibr_value(65535); // the word of -1
    QCOMPARE(wire(rig.bus), (QStringList{"16@57#2:178,3", "6@59#1:65535"}));
    const DeviceData unchanged = driver.get_device_data();
    QCOMPARE(unchanged.calibr_command, 0); // a command reaches the snapshot only through a read

    // The module holds the command until it is stopped.
    QVERIFY(driver._read_calibr());
    // The read returns what the module holds: gain 178, channel 3 and the raw value word.
    DeviceData d = driver.get_device_data();
    QCOMPARE(d.calibr_command, 178);
    QCOMPARE(d.calibr_channel, 3);
    QCOMPARE(d.calibr_value, 65535);

    // Stop-and-save makes the module clear its command register to 0 and count one saved
    // calibration.
    QVERIFY(driver.send_calibrate_cmnd(ZuvIDARCalibCmnd::STOP_AND_SAVE, 3));
    QVERIFY(driver._read_calibr());
    QCOMPARE(driver.get_device_data().calibr_command, 0);
    QCOMPARE(rig.module->saved_calibrations(), 1);

    rig.module->add_exception({.code = 4, .function = 16, .first = 57, .last = 58});
    // A refused command write returns false.
    QVERIFY(!driver.send_calibrate_cmnd(ZuvIDARCalibCmnd::OFFSET, 1));
}

void TestOxaZnip::setOutputValue()
{
    Rig rig;
    DudADA driver(rig.client, ADDR);
    // Channels outside 0..15 throw; the message differs from get_real_value's "Invalid channel
    // index".
    for (int ch : {16, -1}) {
        try {
            driver.set_output_value(ch, 1);
            QFAIL("no error");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), QString("Invalid channel number"));
        }
    }
    // A valid channel writes its value with function 6; channel 2 lands at register 102.
    driver.set_output_value(2, 500);
    QCOMPARE(wire(rig.bus), QStringList{"6@102#1:500"});
}

void TestOxaZnip::linkNotConnected()
{
    // A client that never connected.
    auto client = std::make_shared<ModbusClient>();
    DudADA driver(client, ADDR);
    // Every synchronous read and write returns false instead of throwing.
    QVERIFY(!driver.update_registers());
    QVERIFY(!driver.write_ai_config(MIXED_RANGES, DudADAInputMode::SINGLE,
                                    DudADAInputRate::RATE_50HZ));
    QVERIFY(!driver.write_communication(1, DudADABaudRate::BPS_9600, DudADAProtocol::MODBUS_RTU,
                                        DudADAParity::NONE, DudADAStopBits::ONE));
    QVERIFY(!driver.write_ai_mode(DudADAInputMode::SINGLE));
    QVERIFY(!driver.send_calibrate_cmnd(ZuvIDARCalibCmnd::STOP, 1));
    // set_calibr_value returns nothing and must not throw without a link.
    driver.set_calibr_value(1);
    try {
        // write_ai_ranges reports the failed send by throwing the bare RANGES_ERROR.
        driver.write_ai_ranges(MIXED_RANGES);
        QFAIL("no error");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString(e.what()), QString(RANGES_ERROR));
    }
    std::atomic<int> calls{0};
    // The background refresh is still accepted and calls back once, and the snapshot stays
    // default.
    QVERIFY(driver.update_registers_async([&] { ++calls; }));
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 2000);
    QVERIFY(driver.get_device_data() == DeviceData{});
}

// Generates a main without a GUI application; the .moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestOxaZnip)
#include "tst_oxa_znip.moc"
