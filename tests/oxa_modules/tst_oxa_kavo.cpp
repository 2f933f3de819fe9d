// The analog-output module driver: its coded settings, register map and records, and its refresh
// cycle and writes against the simulated module on a real pseudo-terminal line.

#include "oxa_modules/oxa_kavo.h"

#include "core/console.h"
#include "core/rtu_client.h"
#include "oxa_modules/refresh_reports.h"
#include "sim/connected_line.h"
#include "sim/kavo_module.h"
#include "sim/sim_bus.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace oxa_kavo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Words = std::vector<uint16_t>;
using WriteOp = std::function<ModbusStatus(VadIVAZ&)>;
using Expect = std::function<void(DeviceData&)>;
Q_DECLARE_METATYPE(Words)
Q_DECLARE_METATYPE(WriteOp)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(oxa_kavo::ReadFlags)
Q_DECLARE_METATYPE(std::function<void(sim::KavoModule&)>)

namespace oxa_kavo {
// Read flags in failure messages.
char* toString(const ReadFlags& f)
{
    return QTest::toString(QStringLiteral("info %1 settings %2 state %3 values %4 calibr %5")
                               .arg(f.read_info).arg(f.read_settings).arg(f.read_state)
                               .arg(f.read_values).arg(f.read_calibr));
}
} // namespace oxa_kavo

namespace {

// Bus address of the simulated module. Every expected request string and module_defaults() use it,
// and driverKeepsItsAddressAfterCommWrite checks that the driver keeps using it after the module's
// stored address word changes.
constexpr int kAddress = 3;
// The driver prints this line when a refresh cycle ends. The tests expect it even when every read
// failed (silent module), when the callback throws, and when stop_updating skipped the callback.
const std::string kDone = "Обновление регистров завершено.";
// Printed when update_registers_async is called while an earlier refresh is still running. The
// call then returns false, never calls its callback and takes no report number.
const std::string kRefused = "Предыдущее обновление ещё не завершено, пропускаем запуск нового.";
// Printed when stop_updating, or the driver's destruction, gives up waiting for the refresh thread
// after about one second.
const std::string kWarning = "Предупреждение: Поток обновления не завершился корректно";
// Printed by each close() and once more when the driver is destroyed, as closeLines shows.
const std::string kClosed = "Устройство успешно закрыто";

// One simulated line with one analog-output module at kAddress and a link connected to it. The
// link sends every request once (no retries), so the request log shows the driver's requests.
struct Line : sim::ConnectedLine<sim::KavoModule> {
    // The timeout goes to ConnectedLine together with the address. Tests whose module delays
    // replies pass a longer one so each delayed read still succeeds; tests with a silent module
    // pass 0.05 so each of the nine reads fails quickly.
    explicit Line(double timeout = 0.1) : ConnectedLine(kAddress, timeout) {}
};

// Counts callback calls and remembers the thread of the last one. Shared with the refresh thread.
struct Calls {
    // Runs on the driver's refresh thread. The increment, the thread id and the notify all happen
    // under the mutex, so a waiter cannot miss the wake-up between testing count and going to
    // sleep.
    void hit()
    {
        std::lock_guard lock(mutex);
        ++count;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    // Waits for at least n calls, not exactly n, so callers pass the count they saw before
    // starting plus one. It returns false on timeout instead of failing the test itself.
    bool wait(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return count >= n; });
    }
    // The count is read under the lock because the refresh thread may be writing it at the same
    // moment.
    int calls()
    {
        std::lock_guard lock(mutex);
        return count;
    }
    // The lambda captures a raw pointer, so this Calls must outlive every refresh that may still
    // call back. driverDestroyedDuringRefresh, whose refresh can outlive its scope, uses a
    // shared_ptr copy instead.
    VadIVAZ::Callback callback()
    {
        return [self = this] { self->hit(); };
    }

    std::mutex mutex;
    std::condition_variable cv;
    // Number of callback runs so far, guarded by mutex.
    int count = 0;
    // Id of the thread that made the latest call. refreshReadsEveryGroup compares it with the test
    // thread to show the callback runs on the refresh thread.
    std::thread::id thread;
};

// One request of the log as text: "slave:function@address×count", writes with their words.
QString describe(const sim::Request& r)
{
    // Reading 8 registers from address 10 at slave 3 gives "3:3@10x8".
    QString text =
        QStringLiteral("%1:%2@%3x%4").arg(r.slave).arg(r.function).arg(r.address).arg(r.count);
    // Modbus function codes 6 and 16 are the single- and multiple-register writes, so only they
    // carry words. A write of 1234 to register 53 becomes "3:6@53x1 [1234]".
    if (r.function == 6 || r.function == 16) {
        QStringList words;
        for (uint16_t w : r.values)
            words << QString::number(w);
        text += " [" + words.join(',') + "]";
    }
    return text;
}

// Turns the bus's whole request log, in send order, into strings, so a failed QCOMPARE shows which
// request differs.
QStringList log_of(const sim::SimBus& bus)
{
    QStringList out;
    for (const sim::Request& r : bus.requests())
        out << describe(r);
    return out;
}

// Expected text of a holding-register read (function 3) from the module at kAddress; read_of(52,
// 4) gives "3:3@52x4".
QString read_of(int address, int count)
{
    return QStringLiteral("%1:3@%2x%3").arg(kAddress).arg(address).arg(count);
}

// The requests of a refresh with every group, in order.
const QStringList kAllReads = {read_of(10, 8), read_of(20, 6), read_of(31, 16),
                               read_of(27, 1), read_of(30, 1), read_of(28, 1),
                               read_of(56, 1), read_of(52, 4), read_of(47, 3)};

// Converts expected console lines to a QStringList comparable with printed(); lines({}) stands for
// "nothing printed".
QStringList lines(std::initializer_list<std::string> l)
{
    QStringList out;
    for (const std::string& s : l)
        out << QString::fromStdString(s);
    return out;
}

// The lines captured so far.
QStringList printed(const console::Capture& cap)
{
    // Copies what the capture holds at the moment of the call; lines printed later need another
    // call.
    QStringList out;
    for (const std::string& s : cap.lines())
        out << QString::fromStdString(s);
    return out;
}

// Runs one refresh with the given flags and waits until its thread has ended.
bool refresh(VadIVAZ& driver, Calls& calls, bool info = true, bool settings = true,
             bool state = true, bool values = true, bool calibr = true)
{
    // Taking the count before starting lets one Calls serve several refreshes in a row: waiting
    // for before + 1 waits for this refresh's own callback only.
    const int before = calls.calls();
    // A false return means the driver refused the start, for instance while an earlier refresh
    // runs. The helper then returns at once without waiting.
    if (!driver.update_registers_async(calls.callback(), info, settings, state, values, calibr))
        return false;
    // A timeout also yields false, and the refresh thread is then left running, since
    // stop_updating is not called on this path.
    if (!calls.wait(before + 1, 3s))
        return false;
    driver.stop_updating(); // the callback has run: this only waits for the thread's end
    return true;
}

// What a full refresh of a KavoModule (as built, bus address kAddress) puts into the snapshot
// when nothing was planted.
DeviceData module_defaults()
{
    // Fields not set below keep DeviceData's defaults, which the module also reports when nothing
    // is planted: no error bits and a watchdog that has not tripped.
    DeviceData d;
    d.info = {"VADIVAZ", "3.02"};
    d.settings.communication.address = kAddress;
    // On with value 50, which is what the watchdog word 306 decodes to in refreshDecodesWords (256
    // for the enable bit plus 50).
    d.settings.timer = {true, 50};
    d.settings.channels[1] = {VadIVAZRanges::RANGE_0_10V, OxaKASlewRate::SR_14, 0, 1000};
    // Safe values stay as the raw 16-bit words the module holds; dump prints them as unsigned
    // numbers.
    d.settings.channels[2] = {VadIVAZRanges::RANGE_N10_10V, OxaKASlewRate::SR_3, 0xF63C, 0};
    d.settings.channels[3] = {VadIVAZRanges::RANGE_0_20MA, OxaKASlewRate::SR_0, 4000, 0};
    d.settings.channels[4] = {VadIVAZRanges::RANGE_4_20MA, OxaKASlewRate::SR_15, 4000, 12000};
    d.state.request_counter = 5; // the fifth request of the cycle reads it
    // Output values as raw words; getters reads 0xE2B4 back from output 2 and 20000 from output 4.
    d.values.val = {{1, 5000}, {2, 0xE2B4}, {3, 10000}, {4, 20000}};
    // The module's calibration registers read as zeros, unlike DeviceData's default state code
    // 161, so the whole record is set.
    d.calibr = {0, 0, 0};
    return d;
}

// Decodes `code` as the enumeration called `name` and gives the member's text (the code for
// VadIVAZCalibCmnd, which has none).
std::string decode_text(const QString& name, int code)
{
    // Dispatches on the name because each coded type has its own static decode. For a code no
    // member has, decode throws std::invalid_argument reading "<code> is not a valid <name>",
    // which decodeCodes checks.
    if (name == "VadIVAZBaudRate")
        return VadIVAZBaudRate::decode(code).text();
    if (name == "VadIVAZProtocolType")
        return VadIVAZProtocolType::decode(code).text();
    if (name == "VadIVAZParity")
        return VadIVAZParity::decode(code).text();
    if (name == "VadIVAZStopBits")
        return VadIVAZStopBits::decode(code).text();
    if (name == "VadIVAZRanges")
        return VadIVAZRanges::decode(code).text();
    if (name == "OxaKASlewRate")
        return OxaKASlewRate::decode(code).text();
    if (name == "VadIVAZCalibType")
        return VadIVAZCalibType::decode(code).text();
    // VadIVAZCalibCmnd members are compared by code here, so the code itself comes back as digits:
    // a decoded 195 gives "195".
    if (name == "VadIVAZCalibCmnd")
        return std::to_string(VadIVAZCalibCmnd::decode(code).code());
    // std::logic_error is a base of std::invalid_argument, not derived from it, so this escapes
    // decodeCodes' catch. A misspelt name in the data therefore fails its row instead of passing
    // as a decoding failure.
    throw std::logic_error("no enumeration " + name.toStdString());
}

// Members as "code=text" in iteration order.
template <typename E>
QStringList member_list()
{
    // Iterates members() in the order the type yields them, so membersInCodeOrder checks that
    // order as well as the pairs. Code 0 with text "1200" becomes "0=1200".
    QStringList out;
    for (E member : E::members())
        out << QString::number(member.code()) + "=" + QString::fromStdString(member.text());
    return out;
}

// Any name not matched below falls through to VadIVAZCalibCmnd, whose members are listed as bare
// codes.
QStringList members_of(const QString& name)
{
    if (name == "VadIVAZBaudRate")
        return member_list<VadIVAZBaudRate>();
    if (name == "VadIVAZProtocolType")
        return member_list<VadIVAZProtocolType>();
    if (name == "VadIVAZParity")
        return member_list<VadIVAZParity>();
    if (name == "VadIVAZStopBits")
        return member_list<VadIVAZStopBits>();
    if (name == "VadIVAZRanges")
        return member_list<VadIVAZRanges>();
    if (name == "OxaKASlewRate")
        return member_list<OxaKASlewRate>();
    if (name == "VadIVAZCalibType")
        return member_list<VadIVAZCalibType>();
    QStringList out;
    for (VadIVAZCalibCmnd member : VadIVAZCalibCmnd::members())
        out << QString::number(member.code());
    return out;
}

// Converts the slew display tables, vectors of std::string, to QStringList so they can be compared
// with expected lists.
QStringList texts(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out << QString::fromStdString(s);
    return out;
}

// The snapshot as text, for comparisons that show what differs.
QString dump(const DeviceData& d)
{
    // Flattens the snapshot into one part per group joined by "; ". Coded fields appear as numeric
    // codes, so unknown codes kept by from_code show as well. Comparing two dumps makes a failing
    // QCOMPARE print both texts, so the differing field can be seen.
    const DeviceCommunicationSettings& c = d.settings.communication;
    QStringList parts;
    parts << QStringLiteral("info '%1' '%2'")
                 .arg(QString::fromStdString(d.info.device_name),
                      QString::fromStdString(d.info.fw_version));
    parts << QStringLiteral("comm %1 %2 %3 %4 %5")
                 .arg(c.address)
                 .arg(c.baud_rate.code())
                 .arg(c.protocol.code())
                 .arg(c.parity.code())
                 .arg(c.stop_bits.code());
    parts
        << QStringLiteral("timer %1 %2").arg(d.settings.timer.enabled).arg(d.settings.timer.value);
    // The channels map iterates in key order, so outputs appear as out1..out4 whatever order they
    // were set in.
    for (const auto& [n, ch] : d.settings.channels)
        parts << QStringLiteral("out%1 %2 %3 %4 %5")
                     .arg(n)
                     .arg(ch.range.code())
                     .arg(ch.slew_rate.code())
                     .arg(ch.safe_value)
                     .arg(ch.power_on_value);
    QString errors;
    // Each error flag is appended as " n:flag" after the counter and the tripped flag.
    for (const auto& [n, e] : d.state.channel_errors)
        errors += QStringLiteral(" %1:%2").arg(n).arg(e);
    parts << QStringLiteral("state %1 %2%3")
                 .arg(d.state.request_counter)
                 .arg(d.state.sw_timer_triggered)
                 .arg(errors);
    QString values;
    for (const auto& [n, v] : d.values.val)
        values += QStringLiteral(" %1:%2").arg(n).arg(v);
    parts << "values" + values;
    // Calibration as state code, output number and value.
    parts << QStringLiteral("calibr %1 %2 %3")
                 .arg(d.calibr.state)
                 .arg(d.calibr.channel)
                 .arg(d.calibr.value);
    return parts.join("; ");
}

} // namespace

// QtTest runs each private slot as one test. A slot whose name ends in _data fills rows, and the
// slot of the same name without the suffix runs once per row. Refresh and write tests each build
// their own Line, so no module state or request log passes from one test to the next.
class TestOxaKavo : public QObject {
    Q_OBJECT

private slots:
    // Coded settings.
    void decodeCodes_data();
    void decodeCodes();
    void membersInCodeOrder_data();
    void membersInCodeOrder();
    void fallbackTexts();
    void fromSpeed_data();
    void fromSpeed();
    void rangeLimits_data();
    void rangeLimits();
    void rangeContains_data();
    void rangeContains();
    void slewRateValue_data();
    void slewRateValue();
    void slewDisplayValues();
    void slewTablesRefuseRangeOff();

    // Records and register map.
    void newDeviceDataDefaults();
    void registerMapKeysInOrder();
    void registerEntries_data();
    void registerEntries();

    // Refresh cycle.
    void refreshReadsEveryGroup();
    void refreshDecodesWords_data();
    void refreshDecodesWords();
    void flagsChooseGroups_data();
    void flagsChooseGroups();
    void silentModuleStillCallsBack();
    void unknownCodeSpoilsOnlyItsField_data();
    void unknownCodeSpoilsOnlyItsField();
    void decodingLineOncePerWord_data();
    void decodingLineOncePerWord();
    void refusedWhileRunning();
    void readersAndWritesDoNotWaitForRefresh();
    void callbackErrorIsReported();
    void reportTellsWhatWasRead_data();
    void reportTellsWhatWasRead();
    void reportsAreNumberedInStartOrder();
    void getters();
    void stopUpdatingDuringShortRefresh();
    void stopUpdatingGivesUpAfterOneSecond();
    void driverDestroyedDuringRefresh();
    void closeLines();

    // Writes.
    void writeWordsOnTheWire_data();
    void writeWordsOnTheWire();
    void absentArgumentsSendNothing();
    void badArgumentsThrowBeforeSending();
    void writeStatus_data();
    void writeStatus();
    void moduleReactsToWrites();
    void driverKeepsItsAddressAfterCommWrite();
};

// ---------------------------------------------------------------------------------------------
// Coded settings

void TestOxaKavo::decodeCodes_data()
{
    // Each row names a coded type, a code and the text its member shows. An empty text means
    // decode must throw.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // empty: decoding fails

    QTest::newRow("baud 0") << "VadIVAZBaudRate" << 0 << "1200";
    QTest::newRow("baud 7") << "VadIVAZBaudRate" << 7 << "115200";
    QTest::newRow("baud 8") << "VadIVAZBaudRate" << 8 << "230400";
    // Codes 9 and -1 lie outside the nine line-speed members 0..8, so decode throws for both.
    QTest::newRow("baud 9") << "VadIVAZBaudRate" << 9 << "";
    QTest::newRow("baud -1") << "VadIVAZBaudRate" << -1 << "";
    QTest::newRow("protocol 0") << "VadIVAZProtocolType" << 0 << "Modbus RTU";
    QTest::newRow("protocol 1") << "VadIVAZProtocolType" << 1 << "DCON";
    QTest::newRow("protocol 2") << "VadIVAZProtocolType" << 2 << "";
    QTest::newRow("parity 2") << "VadIVAZParity" << 2 << "Odd";
    QTest::newRow("parity 3") << "VadIVAZParity" << 3 << "";
    QTest::newRow("stop bits 1") << "VadIVAZStopBits" << 1 << "2";
    QTest::newRow("stop bits 2") << "VadIVAZStopBits" << 2 << "";
    QTest::newRow("range 0") << "VadIVAZRanges" << 0 << "Выключено";
    QTest::newRow("range 6") << "VadIVAZRanges" << 6 << "4...20мА";
    QTest::newRow("range 7") << "VadIVAZRanges" << 7 << "";
    QTest::newRow("slew 0") << "OxaKASlewRate" << 0 << "SR_0";
    QTest::newRow("slew 15") << "OxaKASlewRate" << 15 << "SR_15";
    QTest::newRow("slew 16") << "OxaKASlewRate" << 16 << "";
    // 161 and 178 are the only calibration types. 195 is a calibration command code but not a
    // type, so it fails to decode here.
    QTest::newRow("calib type 161") << "VadIVAZCalibType" << 161 << "Смещение \"0\"";
    QTest::newRow("calib type 178") << "VadIVAZCalibType" << 178 << "Усиление";
    QTest::newRow("calib type 195") << "VadIVAZCalibType" << 195 << "";
    // All four command codes 161, 178, 195 and 212 decode; 0 does not.
    QTest::newRow("calib cmnd 195") << "VadIVAZCalibCmnd" << 195 << "195";
    QTest::newRow("calib cmnd 212") << "VadIVAZCalibCmnd" << 212 << "212";
    QTest::newRow("calib cmnd 0") << "VadIVAZCalibCmnd" << 0 << "";
}

// Rows with text compare the decoded text. Failing rows expect std::invalid_argument whose message
// is the code, " is not a valid " and the type name, e.g. "9 is not a valid VadIVAZBaudRate".
void TestOxaKavo::decodeCodes()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, text);
    if (!text.isEmpty()) {
        QCOMPARE(QString::fromStdString(decode_text(name, code)), text);
        return;
    }
    try {
        decode_text(name, code);
        // Reached only if decode returned normally; QFAIL records the failure and returns from the
        // slot.
        QFAIL("decoding did not fail");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString(e.what()), QString::number(code) + " is not a valid " + name);
    }
}

void TestOxaKavo::membersInCodeOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("members");

    // Nine speeds with codes 0..8, listed in rising code order.
    QTest::newRow("baud") << "VadIVAZBaudRate"
                          << QStringList{"0=1200",  "1=2400",  "2=4800",   "3=9600",  "4=19200",
                                         "5=38400", "6=57600", "7=115200", "8=230400"};
    QTest::newRow("protocol") << "VadIVAZProtocolType" << QStringList{"0=Modbus RTU", "1=DCON"};
    QTest::newRow("parity") << "VadIVAZParity" << QStringList{"0=None", "1=Even", "2=Odd"};
    QTest::newRow("stop bits") << "VadIVAZStopBits" << QStringList{"0=1", "1=2"};
    QTest::newRow("ranges") << "VadIVAZRanges"
                            << QStringList{"0=Выключено", "1=0...10В",  "2=-10...10В", "3=0...5В",
                                           "4=-5...5В",   "5=0...20мА", "6=4...20мА"};
    // The 16 slew members SR_0..SR_15 have "SR_" and their code as text. They are built in a loop
    // instead of being listed.
    QStringList slew;
    for (int i = 0; i < 16; ++i)
        slew << QStringLiteral("%1=SR_%1").arg(i);
    QTest::newRow("slew rates") << "OxaKASlewRate" << slew;
    QTest::newRow("calib types") << "VadIVAZCalibType"
                                 << QStringList{"161=Смещение \"0\"", "178=Усиление"};
    // Four command codes, two of which (161 and 178) are also calibration type codes.
    QTest::newRow("calib commands")
        << "VadIVAZCalibCmnd" << QStringList{"161", "178", "195", "212"};
}

void TestOxaKavo::membersInCodeOrder()
{
    QFETCH(QString, name);
    QFETCH(QStringList, members);
    QCOMPARE(members_of(name), members);
}

// In every call here from_code does not throw for an unknown code. It keeps the code and gives a
// fallback text, unlike decode.
void TestOxaKavo::fallbackTexts()
{
    auto text = [](auto e) { return QString::fromStdString(e.text()); };
    QCOMPARE(text(VadIVAZProtocolType::from_code(5)), "Unknown Protocol");
    QCOMPARE(text(VadIVAZParity::from_code(5)), "Unknown Parity");
    QCOMPARE(text(VadIVAZStopBits::from_code(5)), "Unknown Stop Bits");
    QCOMPARE(text(VadIVAZRanges::from_code(7)), "Unknown Range");
    QCOMPARE(text(VadIVAZCalibType::from_code(0)), "Unknown calibration type");
    // The line speeds and slew rates have no fallback text: an unknown code shows as "?".
    QCOMPARE(text(VadIVAZBaudRate::from_code(9)), "?");
    QCOMPARE(text(OxaKASlewRate::from_code(16)), "?");
    // unknown_text() is the same fallback that an unknown range's text() gives.
    QCOMPARE(QString::fromStdString(VadIVAZRanges::unknown_text()), "Unknown Range");
    // An unknown range keeps its code and reports known() false. Its limits are 0..0, it contains
    // nothing, not even 0.0, and two unknown ranges with different codes compare unequal.
    const VadIVAZRanges unknown = VadIVAZRanges::from_code(7);
    QVERIFY(!unknown.known());
    QCOMPARE(unknown.code(), 7);
    QCOMPARE(unknown.min_value(), 0.0);
    QCOMPARE(unknown.max_value(), 0.0);
    QVERIFY(!unknown.contains(0.0));
    QVERIFY(!(unknown == VadIVAZRanges::from_code(8)));
    // "Смещение" (8 letters), a space and "0" in ASCII double quotes: 12 characters.
    QCOMPARE(QString::fromStdString(VadIVAZCalibType(VadIVAZCalibType::OFFSET).text()).size(), 12);
}

// Rows map bit rates to codes. A rate with no member, such as 12345 or 0, falls back to code 3,
// the 9600 member in membersInCodeOrder.
void TestOxaKavo::fromSpeed_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("code");
    QTest::newRow("1200") << 1200 << 0;
    QTest::newRow("57600") << 57600 << 6;
    QTest::newRow("230400") << 230400 << 8;
    QTest::newRow("12345 falls back") << 12345 << 3;
    QTest::newRow("0 falls back") << 0 << 3;
}

void TestOxaKavo::fromSpeed()
{
    QFETCH(int, speed);
    QFETCH(int, code);
    // from_speed never throws in these rows; its result always has a code between 0 and 8, so
    // speed() and text() are defined.
    const VadIVAZBaudRate rate = VadIVAZBaudRate::from_speed(speed);
    QCOMPARE(rate.code(), code);
    // The display text is the bit rate as digits.
    QCOMPARE(QString::fromStdString(rate.text()), QString::number(rate.speed()));
}

// Limits in the range's own unit, V or mA as the row names say; off has 0..0.
void TestOxaKavo::rangeLimits_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("off") << 0 << 0.0 << 0.0;
    QTest::newRow("0..10 V") << 1 << 0.0 << 10.0;
    QTest::newRow("-10..10 V") << 2 << -10.0 << 10.0;
    QTest::newRow("0..5 V") << 3 << 0.0 << 5.0;
    QTest::newRow("-5..5 V") << 4 << -5.0 << 5.0;
    QTest::newRow("0..20 mA") << 5 << 0.0 << 20.0;
    QTest::newRow("4..20 mA") << 6 << 4.0 << 20.0;
}

void TestOxaKavo::rangeLimits()
{
    QFETCH(int, range);
    QFETCH(double, min);
    QFETCH(double, max);
    // decode, not from_code, so a bad range code in these rows would throw instead of quietly
    // giving 0..0.
    const VadIVAZRanges r = VadIVAZRanges::decode(range);
    QCOMPARE(r.get_limits(), std::make_pair(min, max));
    QCOMPARE(r.min_value(), min);
    QCOMPARE(r.max_value(), max);
}

// Both limits count as inside, e.g. 10.0 for 0..10 V. Just outside fails, e.g. 10.001 or 3.99 for
// 4..20 mA. Off contains nothing, not even 0, although its limits are 0..0.
void TestOxaKavo::rangeContains_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("inside");
    QTest::newRow("0..10 V, 0") << 1 << 0.0 << true;
    QTest::newRow("0..10 V, 10") << 1 << 10.0 << true;
    QTest::newRow("0..10 V, 10.001") << 1 << 10.001 << false;
    QTest::newRow("0..10 V, -0.001") << 1 << -0.001 << false;
    QTest::newRow("-10..10 V, -10") << 2 << -10.0 << true;
    QTest::newRow("4..20 mA, 3.99") << 6 << 3.99 << false;
    QTest::newRow("4..20 mA, 4") << 6 << 4.0 << true;
    QTest::newRow("off, 0") << 0 << 0.0 << false;
}

void TestOxaKavo::rangeContains()
{
    QFETCH(int, range);
    QFETCH(double, value);
    QFETCH(bool, inside);
    QCOMPARE(VadIVAZRanges::decode(range).contains(value), inside);
}

// Expected rates per second by range and code. Code 0 and the codes outside 0..15 (16 and -1) give
// 0.0 instead of throwing. Ranges of the same span share numbers: SR9 gives 122.1 for 0..10 V and
// half that, 61.05, for 0..5 V.
void TestOxaKavo::slewRateValue_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("rate");
    QTest::newRow("14, -5..5 V") << 4 << 14 << 3907.2;
    QTest::newRow("14, 4..20 mA") << 6 << 14 << 7814.41;
    QTest::newRow("1, -10..10 V") << 2 << 1 << 1.01;
    QTest::newRow("9, 0..10 V") << 1 << 9 << 122.1;
    QTest::newRow("9, 0..5 V") << 3 << 9 << 61.05;
    QTest::newRow("15, 0..5 V") << 3 << 15 << 2520.78;
    QTest::newRow("15, 0..20 mA") << 5 << 15 << 10083.13;
    QTest::newRow("0, 0..5 V") << 3 << 0 << 0.0;
    QTest::newRow("16, 0..10 V") << 1 << 16 << 0.0;
    QTest::newRow("-1, 0..10 V") << 1 << -1 << 0.0;
}

void TestOxaKavo::slewRateValue()
{
    QFETCH(int, range);
    QFETCH(int, code);
    QFETCH(double, rate);
    QCOMPARE(OxaKASlewRate::get_slew_rate_value(code, VadIVAZRanges::decode(range)), rate);
    // The per-range table is indexed by code, so its entry must equal the single lookup. Codes
    // outside 0..15 are skipped because at() would throw.
    if (code >= 0 && code < 16)
        QCOMPARE(OxaKASlewRate::get_slew_rates_for_range(VadIVAZRanges::decode(range)).at(code),
                 rate);
}

// A display table has 16 entries indexed by slew code. Entry 0 is the off text, and entry n shows
// SRn with its rate in the range's unit per second. Both current ranges give the identical table.
void TestOxaKavo::slewDisplayValues()
{
    const QStringList current = {
        "Отключено",
        "SR1 (1.01 мА/сек)",
        "SR2 (2.01 мА/сек)",
        "SR3 (4.03 мА/сек)",
        "SR4 (8.06 мА/сек)",
        "SR5 (16.12 мА/сек)",
        "SR6 (32.23 мА/сек)",
        "SR7 (64.47 мА/сек)",
        "SR8 (128.94 мА/сек)",
        "SR9 (244.2 мА/сек)",
        "SR10 (488.4 мА/сек)",
        "SR11 (976.8 мА/сек)",
        "SR12 (1953.6 мА/сек)",
        "SR13 (3907.2 мА/сек)",
        "SR14 (7814.41 мА/сек)",
        "SR15 (10083.13 мА/сек)",
    };
    QCOMPARE(texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_4_20MA)), current);
    QCOMPARE(texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_0_20MA)), current);
    // The same table for -10..10 V, in volts.
    QStringList volts = current;
    volts.replaceInStrings("мА/сек", "В/сек");
    QCOMPARE(texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_N10_10V)), volts);

    // 0..5 V is half the 0..10 V table at each entry checked: 0.25 against 0.5, and 61.05 against
    // 122.1.
    const auto low = texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_0_5V));
    QCOMPARE(low.size(), 16);
    QCOMPARE(low[1], "SR1 (0.25 В/сек)");
    QCOMPARE(low[9], "SR9 (61.05 В/сек)");
    const auto a = texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_0_10V));
    QCOMPARE(a[1], "SR1 (0.5 В/сек)");
    QCOMPARE(a[9], "SR9 (122.1 В/сек)");
    QCOMPARE(a[15], "SR15 (5041.56 В/сек)");
    // -5..5 V shows exactly the 0..10 V table, down to SR15 at 5041.56.
    QCOMPARE(texts(OxaKASlewRate::get_display_values(VadIVAZRanges::RANGE_N5_5V)), a);
}

// RANGE_OFF has no slew table. Every lookup throws std::invalid_argument naming the range by its
// text, and the internal table holds six ranges, one for each range other than off.
void TestOxaKavo::slewTablesRefuseRangeOff()
{
    const QString message = "Unknown range type: Выключено";
    const VadIVAZRanges off = VadIVAZRanges::RANGE_OFF;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, OxaKASlewRate::get_display_values(off));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, OxaKASlewRate::get_slew_rates_for_range(off));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, OxaKASlewRate::get_slew_rate_value(3, off));
    // Checks the message of the throw already verified by the macros above.
    try {
        OxaKASlewRate::get_display_values(off);
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString(e.what()), message);
    }
    QVERIFY(!OxaKASlewRate::_get_range_values().contains(off));
    QCOMPARE(OxaKASlewRate::_get_range_values().size(), size_t(6));
}

// ---------------------------------------------------------------------------------------------
// Records and register map

void TestOxaKavo::newDeviceDataDefaults()
{
    // A fresh record has empty identity strings and address 1. Its line-speed code is 7 (115200 in
    // the baud list) and its protocol, parity and stop-bit codes are 0. Each of the four outputs
    // is off at slew code 14, and the calibration state is 161, the first calibration type.
    const DeviceData d;
    QCOMPARE(d.info.device_name, "");
    QCOMPARE(d.info.fw_version, "");
    const DeviceCommunicationSettings& c = d.settings.communication;
    QCOMPARE(std::vector<int>({c.address, c.baud_rate.code(), c.protocol.code(), c.parity.code(),
                               c.stop_bits.code()}),
             std::vector<int>({1, 7, 0, 0, 0}));
    QCOMPARE(d.settings.timer.enabled, false);
    QCOMPARE(d.settings.timer.value, 0);
    // Exactly outputs 1..4 exist in each per-output container, so at() would throw for any other
    // number.
    QCOMPARE(d.settings.channels.size(), size_t(4));
    for (int n = 1; n <= 4; ++n) {
        const ChannelSettings& ch = d.settings.channels.at(n);
        QCOMPARE(ch.range, VadIVAZRanges::RANGE_OFF);
        QCOMPARE(ch.slew_rate, OxaKASlewRate::SR_14);
        QCOMPARE(ch.safe_value, 0);
        QCOMPARE(ch.power_on_value, 0);
        QCOMPARE(d.state.channel_errors.at(n), false);
        QCOMPARE(d.values.val.at(n), 0);
    }
    QCOMPARE(d.state.channel_errors.size(), size_t(4));
    QCOMPARE(d.values.val.size(), size_t(4));
    QCOMPARE(d.state.request_counter, 0);
    QCOMPARE(d.state.sw_timer_triggered, false);
    QCOMPARE(d.calibr.state, 161);
    QCOMPARE(d.calibr.channel, 0);
    QCOMPARE(d.calibr.value, 0);
}

// get_all_registers yields the entries in this order. Each group entry, such as device_info,
// settings_communication, settings_outputs or output_values, follows the single entries it covers.
void TestOxaKavo::registerMapKeysInOrder()
{
    const QStringList expected = {
        "device_name",
        "fw_version",
        "device_info",
        "device_address",
        "baud_rate",
        "protocol",
        "parity",
        "stop_bits",
        "settings_communication",
        "sw_timer_settings",
        "sw_timer_state",
        "sw_timer_host_ok",
        "request_counter",
        "output1_range",
        "output2_range",
        "output3_range",
        "output4_range",
        "output1_slew_rate",
        "output2_slew_rate",
        "output3_slew_rate",
        "output4_slew_rate",
        "output1_safe_value",
        "output2_safe_value",
        "output3_safe_value",
        "output4_safe_value",
        "output1_power_on_value",
        "output2_power_on_value",
        "output3_power_on_value",
        "output4_power_on_value",
        "settings_outputs",
        "calibration_cmnd",
        "calibration_channel",
        "calibration_value",
        "calibration_full",
        "calibration_full_cmnd",
        "output1_value",
        "output2_value",
        "output3_value",
        "output4_value",
        "output_values",
        "error_state",
    };
    QStringList keys;
    for (const auto& reg : VadIVAZ::registers().get_all_registers()) {
        keys << QString::fromStdString(reg->name);
        // Every entry of the map is a holding register, so reads use function 3 and writes use 6
        // or 16.
        QCOMPARE(reg->type, RegisterType::HOLDING);
    }
    QCOMPARE(keys, expected);
}

// Looks entries up by key; output n's single entries sit inside the outputs block at 31 + 4k + (n
// - 1).
void TestOxaKavo::registerEntries_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("writable");
    QTest::newRow("device_info") << "device_info" << 10 << 8 << false;
    QTest::newRow("request_counter") << "request_counter" << 30 << 1 << false;
    // The single entries keep their own positions; the communication block is what is used.
    QTest::newRow("parity") << "parity" << 24 << 1 << true;
    QTest::newRow("stop_bits") << "stop_bits" << 25 << 1 << true;
    QTest::newRow("settings_communication") << "settings_communication" << 20 << 6 << true;
    QTest::newRow("settings_outputs") << "settings_outputs" << 31 << 16 << true;
    // Output 4's power-on value is the last word of the 16-word outputs block 31..46.
    QTest::newRow("output4_power_on_value") << "output4_power_on_value" << 46 << 1 << true;
    // The full calibration entry covers state, channel and value at 47..49. The command entry
    // covers only the first two words, command and output.
    QTest::newRow("calibration_full") << "calibration_full" << 47 << 3 << true;
    QTest::newRow("calibration_full_cmnd") << "calibration_full_cmnd" << 47 << 2 << true;
    QTest::newRow("output3_value") << "output3_value" << 54 << 1 << true;
    QTest::newRow("error_state") << "error_state" << 56 << 1 << true;
}

void TestOxaKavo::registerEntries()
{
    QFETCH(QString, key);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, writable);
    // A key missing from the map fails QVERIFY before any field is read.
    const auto reg = VadIVAZ::registers().get_register(key.toStdString());
    QVERIFY(reg);
    QCOMPARE(reg->address, address);
    QCOMPARE(reg->count, count);
    QCOMPARE(reg->writable, writable);
}

// ---------------------------------------------------------------------------------------------
// Refresh cycle

void TestOxaKavo::refreshReadsEveryGroup()
{
    // The module answers at once with the default timeout. Each test's own Line starts with an
    // empty request log and a request counter at zero.
    Line line;
    // Line settings other than the defaults, so that their read shows; a calibration state that
    // is no calibration type; error bits of outputs 1 and 3.
    line.module->set_holding(20, Words{kAddress, 3, 1, 1, 1, 0});
    // 195 is a command code, not a calibration type; the snapshot keeps the raw word as the state
    // anyway.
    line.module->set_holding(47, Words{195, 2, 0xFFF0});
    // Error bits 5 are bits 0 and 2, belonging to outputs 1 and 3.
    line.module->set_error_bits(5);
    DeviceData expected = module_defaults();
    // The planted block 20..25 holds the address, then line speed 3 (9600), protocol 1 (DCON),
    // parity 1 (even), stop bits 1 (two) and a last word of 0.
    expected.settings.communication = {kAddress, VadIVAZBaudRate::BPS_9600,
                                       VadIVAZProtocolType::DCON, VadIVAZParity::EVEN,
                                       VadIVAZStopBits::TWO};
    expected.calibr = {195, 2, 0xFFF0};
    expected.state.channel_errors = {{1, true}, {2, false}, {3, true}, {4, false}};

    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    console::Capture cap;
    QVERIFY(driver.update_registers_async(calls.callback()));
    QVERIFY(calls.wait(1, 3s));
    // The callback has already run, so this only joins the ended thread.
    driver.stop_updating();

    // All five flags default to true, so all nine reads go out in kAllReads order.
    QCOMPARE(log_of(line.bus), kAllReads);
    QCOMPARE(dump(driver.get_device_data()), dump(expected));
    QCOMPARE(driver.get_device_data().info.device_name, "VADIVAZ"); // NUL padding gone
    QCOMPARE(printed(cap), lines({kDone}));
    QCOMPARE(calls.calls(), 1);
    QVERIFY(calls.thread != std::this_thread::get_id());
}

// Each row plants one word and reads back the field decoded from it. The watchdog word holds the
// enable flag in bit 8 and the value in the low byte: 306 = 256 + 50 is on 50, 511 = 256 + 255 is
// on 255, and 0xFE00 has bit 8 clear and a low byte of 0, so it is off 0.
void TestOxaKavo::refreshDecodesWords_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    QTest::newRow("watchdog 306") << 27 << 306 << "timer"
                                  << "on 50";
    QTest::newRow("watchdog 50") << 27 << 50 << "timer"
                                 << "off 50";
    QTest::newRow("watchdog 511") << 27 << 511 << "timer"
                                  << "on 255";
    QTest::newRow("watchdog 0xFE00") << 27 << 0xFE00 << "timer"
                                     << "off 0";
    // Error bits 0..3 belong to outputs 1..4: 5 marks outputs 1 and 3, 8 only output 4, and 16
    // (bit 4) none. 0xFFFF marks all four.
    QTest::newRow("errors 5") << 56 << 5 << "errors"
                              << "1010";
    QTest::newRow("errors 16") << 56 << 16 << "errors"
                               << "0000";
    QTest::newRow("errors 0xFFFF") << 56 << 0xFFFF << "errors"
                                   << "1111";
    QTest::newRow("errors 8") << 56 << 8 << "errors"
                              << "0001";
    // The tripped flag is true for any nonzero word, both 1 and 241.
    QTest::newRow("watchdog state 0") << 28 << 0 << "tripped"
                                      << "false";
    QTest::newRow("watchdog state 1") << 28 << 1 << "tripped"
                                      << "true";
    QTest::newRow("watchdog state 241") << 28 << 241 << "tripped"
                                        << "true";
    QTest::newRow("counter 65535") << 30 << 65535 << "counter"
                                   << "65535";
    // Value and calibration words are read unsigned: 0xFFFF gives 65535 and 0x8000 gives 32768,
    // not negative numbers.
    QTest::newRow("output 4 value 0xFFFF") << 55 << 0xFFFF << "value 4"
                                           << "65535";
    QTest::newRow("calibration value 0x8000") << 49 << 0x8000 << "calibr"
                                              << "0 0 32768";
    // Registers 16 and 17 are the last two words of the identity block 10..17. The expected
    // version text is only "1", so the padding spaces are dropped.
    QTest::newRow("firmware with spaces") << 16 << 0x2031 << "firmware"
                                          << "1";
}

void TestOxaKavo::refreshDecodesWords()
{
    QFETCH(int, reg);
    QFETCH(int, word);
    QFETCH(QString, field);
    QFETCH(QString, value);

    Line line;
    // A full cycle reads the counter with its fifth request, and that request is counted too.
    // Planting 65530 therefore reads back as 65535.
    if (reg == 30) {
        // The counter counts every request: plant it where the cycle's own reads bring it.
        line.module->set_holding(30, static_cast<uint16_t>(word - 5));
    } else if (reg == 16) {
        // The second word fills register 17 with padding only, so just the planted word carries a
        // character.
        line.module->set_holding(16, Words{static_cast<uint16_t>(word), 0x2020});
    } else {
        line.module->set_holding(reg, static_cast<uint16_t>(word));
    }
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    QVERIFY(refresh(driver, calls));
    const DeviceData d = driver.get_device_data();

    // Only the field the row names is converted; an unmatched field name leaves got empty and the
    // compare fails.
    QString got;
    if (field == "timer")
        got = QStringLiteral("%1 %2")
                  .arg(d.settings.timer.enabled ? "on" : "off")
                  .arg(d.settings.timer.value);
    else if (field == "errors")
        for (int n = 1; n <= 4; ++n)
            got += d.state.channel_errors.at(n) ? '1' : '0';
    else if (field == "tripped")
        got = d.state.sw_timer_triggered ? "true" : "false";
    else if (field == "counter")
        got = QString::number(d.state.request_counter);
    else if (field == "value 4")
        got = QString::number(d.values.val.at(4));
    else if (field == "calibr")
        got = QStringLiteral("%1 %2 %3")
                  .arg(d.calibr.state)
                  .arg(d.calibr.channel)
                  .arg(d.calibr.value);
    else if (field == "firmware")
        got = QString::fromStdString(d.info.fw_version);
    QCOMPARE(got, value);
}

// Reads per group, by position in kAllReads: info 0 (10x8); settings 1..3 (communication 20x6,
// outputs 31x16, watchdog 27x1); state 4..6 (counter 30, watchdog state 28, error bits 56); values
// 7 (52x4); calibration 8 (47x3). A cycle sends the groups it is asked for in this order.
void TestOxaKavo::flagsChooseGroups_data()
{
    QTest::addColumn<QList<bool>>("flags"); // info, settings, state, values, calibr
    QTest::addColumn<QStringList>("reads");

    // With no group asked, nothing goes on the line, yet the cycle still prints its end line and
    // calls back once.
    QTest::newRow("none") << QList<bool>{false, false, false, false, false} << QStringList{};
    QTest::newRow("steady state") << QList<bool>{false, false, true, true, false}
                                  << kAllReads.mid(4, 4);
    QTest::newRow("after a save") << QList<bool>{true, true, true, true, false}
                                  << kAllReads.mid(0, 8);
    QTest::newRow("calibration") << QList<bool>{false, false, true, true, true}
                                 << kAllReads.mid(4, 5);
    QTest::newRow("info only") << QList<bool>{true, false, false, false, false}
                               << kAllReads.mid(0, 1);
    QTest::newRow("settings only")
        << QList<bool>{false, true, false, false, false} << kAllReads.mid(1, 3);
}

void TestOxaKavo::flagsChooseGroups()
{
    QFETCH(QList<bool>, flags);
    QFETCH(QStringList, reads);
    Line line;
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    console::Capture cap;
    // Flags in the driver's order: info, settings, state, values, calibration.
    QVERIFY(refresh(driver, calls, flags[0], flags[1], flags[2], flags[3], flags[4]));
    QCOMPARE(log_of(line.bus), reads);
    QCOMPARE(printed(cap), lines({kDone}));
    QCOMPARE(calls.calls(), 1);

    // Groups not read keep their defaults.
    const DeviceData d = driver.get_device_data();
    // The module's values (module_defaults) differ from DeviceData's in each of these groups, so a
    // group equals the fresh record exactly when it was not read.
    const DeviceData fresh;
    QCOMPARE(d.info == fresh.info, !flags[0]);
    QCOMPARE(d.settings == fresh.settings, !flags[1]);
    QCOMPARE(d.values == fresh.values, !flags[3]);
}

void TestOxaKavo::silentModuleStillCallsBack()
{
    // Nine unanswered reads at 0.05 each take about 0.45 s, well inside refresh()'s 3 s wait.
    Line line(0.05);
    line.module->set_silent(true);
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    console::Capture cap;
    QVERIFY(refresh(driver, calls));
    QCOMPARE(log_of(line.bus), kAllReads);
    // Failed reads leave each field at its DeviceData default; the cycle neither stops nor clears
    // anything.
    QCOMPARE(dump(driver.get_device_data()), dump(DeviceData{}));
    QCOMPARE(printed(cap), lines({kDone}));
    QCOMPARE(calls.calls(), 1);
}

// Each row plants a code no member has in one settings word: 21 line speed, 23 parity, 31 and 33
// the ranges of outputs 1 and 3, 36 the slew rate of output 2 (ranges are 31..34, slew rates
// 35..38). expect puts that code, through from_code, into the record the test expects.
void TestOxaKavo::unknownCodeSpoilsOnlyItsField_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<Expect>("expect"); // the unknown field in what the module holds

    QTest::newRow("line speed 9") << 21 << 9 << "9 is not a valid VadIVAZBaudRate"
                                  << Expect([](DeviceData& d) {
                                         d.settings.communication.baud_rate =
                                             VadIVAZBaudRate::from_code(9);
                                     });
    QTest::newRow("line speed 15") << 21 << 15 << "15 is not a valid VadIVAZBaudRate"
                                   << Expect([](DeviceData& d) {
                                          d.settings.communication.baud_rate =
                                              VadIVAZBaudRate::from_code(15);
                                      });
    QTest::newRow("parity 3") << 23 << 3 << "3 is not a valid VadIVAZParity"
                              << Expect([](DeviceData& d) {
                                     d.settings.communication.parity = VadIVAZParity::from_code(3);
                                 });
    QTest::newRow("range 99 at output 1")
        << 31 << 99 << "99 is not a valid VadIVAZRanges" << Expect([](DeviceData& d) {
               d.settings.channels[1].range = VadIVAZRanges::from_code(99);
           });
    QTest::newRow("range 7 at output 3")
        << 33 << 7 << "7 is not a valid VadIVAZRanges" << Expect([](DeviceData& d) {
               d.settings.channels[3].range = VadIVAZRanges::from_code(7);
           });
    QTest::newRow("slew rate 16 at output 2")
        << 36 << 16 << "16 is not a valid OxaKASlewRate" << Expect([](DeviceData& d) {
               d.settings.channels[2].slew_rate = OxaKASlewRate::from_code(16);
           });
}

void TestOxaKavo::unknownCodeSpoilsOnlyItsField()
{
    QFETCH(int, reg);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(Expect, expect);

    Line line;
    // 9600 bit/s, DCON, even parity and two stop bits, all unlike the defaults.
    line.module->set_holding(20, Words{kAddress, 3, 1, 1, 1, 0});
    // Planted after the communication block, so for registers 21 and 23 it replaces one word of
    // it.
    line.module->set_holding(reg, static_cast<uint16_t>(code));
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    console::Capture cap;
    QVERIFY(refresh(driver, calls));

    // The cycle goes on past the word: every read is sent and every other field is the module's.
    QCOMPARE(log_of(line.bus), kAllReads);
    // The decode message is printed once, with a fixed prefix, before the end line; the cycle then
    // carries on.
    QCOMPARE(printed(cap), lines({"Failed to update registers: " + error.toStdString(), kDone}));
    QCOMPARE(calls.calls(), 1);
    DeviceData expected = module_defaults();
    expected.settings.communication = {kAddress, VadIVAZBaudRate::BPS_9600,
                                       VadIVAZProtocolType::DCON, VadIVAZParity::EVEN,
                                       VadIVAZStopBits::TWO};
    // Only the planted field differs from the module's other values.
    expect(expected);
    const DeviceData read = driver.get_device_data();
    QCOMPARE(dump(read), dump(expected));
    // The field keeps the word as read, unknown: a write of the record sends it back unchanged.
    QVERIFY(read == expected);
}

// words holds the word planted before each synchronous settings read; lines holds the decoding
// lines expected over all of them.
void TestOxaKavo::decodingLineOncePerWord_data()
{
    QTest::addColumn<QList<int>>("regs");  // registers that hold the word
    QTest::addColumn<QList<int>>("words"); // the word at each of the settings reads, in turn
    QTest::addColumn<QStringList>("lines");

    // %1 takes the unknown range word of each expected line.
    const QString range = "Failed to update registers: %1 is not a valid VadIVAZRanges";
    QTest::newRow("range stays unknown") << QList<int>{31} << QList<int>{99, 99, 99}
                                         << QStringList{range.arg(99)};
    QTest::newRow("range changes to another unknown word")
        << QList<int>{31} << QList<int>{99, 98, 98} << QStringList{range.arg(99), range.arg(98)};
    // A known word in between clears the field's unknown state, so the second 99 counts as a
    // change and is printed again.
    QTest::newRow("range known in between")
        << QList<int>{31} << QList<int>{99, 1, 99} << QStringList{range.arg(99), range.arg(99)};
    QTest::newRow("range known throughout") << QList<int>{31} << QList<int>{1, 2, 6}
                                            << QStringList();
    // Each output's range is a field of its own.
    QTest::newRow("ranges of outputs 1 and 3 stay unknown")
        << QList<int>{31, 33} << QList<int>{99, 99} << QStringList{range.arg(99), range.arg(99)};
    QTest::newRow("line speed stays unknown")
        << QList<int>{21} << QList<int>{9, 9, 9}
        << QStringList{"Failed to update registers: 9 is not a valid VadIVAZBaudRate"};
    // 16 is printed at the first read and 17 at the change; the repeated 16 prints nothing.
    QTest::newRow("slew rate of output 2 changes")
        << QList<int>{36} << QList<int>{16, 16, 17}
        << QStringList{"Failed to update registers: 16 is not a valid OxaKASlewRate",
                       "Failed to update registers: 17 is not a valid OxaKASlewRate"};
}

// The line for a word that no member has is printed when the field's word becomes unknown or
// changes, not at every read while it stays (a panel reads the settings every second while its
// settings are shown).
void TestOxaKavo::decodingLineOncePerWord()
{
    QFETCH(QList<int>, regs);
    QFETCH(QList<int>, words);
    QFETCH(QStringList, lines);

    Line line;
    VadIVAZ driver(line.client, kAddress);
    console::Capture cap;
    for (int word : words) {
        // Every listed register gets the same word. With outputs 1 and 3 both holding 99, the
        // first round prints two lines and the second none, because each output remembers its own
        // unknown word.
        for (int reg : regs)
            line.module->set_holding(reg, static_cast<uint16_t>(word));
        // update_registers runs the cycle on the calling thread and returns the groups that
        // delivered. The settings group still counts as read when one of its words is unknown.
        const ReadFlags read = driver.update_registers(ReadFlags{false, true, false, false, false});
        QVERIFY(read.read_settings);
    }
    // Only the first read of an unknown word, or a change to another unknown word, printed a line.
    QCOMPARE(printed(cap), lines);
}

void TestOxaKavo::refusedWhileRunning()
{
    // Replies take 80 ms against a 0.3 timeout. Info plus state is four reads, about 0.32 s, long
    // enough for the second start to meet a running refresh.
    Line line(0.3);
    line.module->set_reply_delay(80ms);
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    Calls other;
    console::Capture cap;
    QVERIFY(driver.update_registers_async(calls.callback(), true, false, true, false, false));
    // Waiting for the first request makes sure the refresh thread is running before the second
    // start.
    QVERIFY(line.bus.wait_for_requests(1, 1s));
    // The refused start prints kRefused at once and does not call its callback.
    QVERIFY(!driver.update_registers_async(other.callback()));
    QCOMPARE(printed(cap), lines({kRefused}));

    // The running refresh goes on undisturbed.
    QVERIFY(calls.wait(1, 3s));
    driver.stop_updating();
    // Info, then the three state reads, untouched by the refused start.
    QCOMPARE(log_of(line.bus),
             QStringList({kAllReads[0], kAllReads[4], kAllReads[5], kAllReads[6]}));
    QCOMPARE(printed(cap), lines({kRefused, kDone}));
    QCOMPARE(other.calls(), 0);
    QCOMPARE(driver.get_device_data().info.device_name, "VADIVAZ");

    // Once it has ended, a new refresh is accepted.
    line.module->set_reply_delay(0us);
    // With no reply delay, a values-only refresh through the same other counts its first call.
    QVERIFY(refresh(driver, other, false, false, false, true, false));
    QCOMPARE(other.calls(), 1);
}

void TestOxaKavo::readersAndWritesDoNotWaitForRefresh()
{
    // A 0.5 timeout is longer than the 150 ms reply delay, so every read succeeds.
    Line line(0.5);
    line.module->set_reply_delay(150ms);
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    // Eight requests of 150 ms: the refresh holds its update lock for about 1.2 s.
    QVERIFY(driver.update_registers_async(calls.callback(), true, true, true, true, false));
    // The refresh is on the line before the readers and the write run.
    QVERIFY(line.bus.wait_for_requests(1, 1s));

    // The readers take only the short data lock.
    const auto start = Clock::now();
    (void)driver.get_device_data();
    (void)driver.get_output_range(1);
    (void)driver.get_output_value(1);
    const auto waited = Clock::now() - start;
    // Under 100 ms means none of the three getters waited even for one 150 ms read, let alone the
    // whole refresh. The failure message shows the seconds measured.
    QVERIFY2(waited < 100ms,
             qPrintable(QString::number(std::chrono::duration<double>(waited).count())));

    // A write waits only for the read on the line and goes out between two reads of the refresh.
    QCOMPARE(driver.set_output_value(2, 1234), ModbusStatus::SUCCESS);
    // The write returned SUCCESS while the refresh was still running; now wait for the refresh's
    // own callback.
    QVERIFY(calls.wait(1, 3s));
    driver.stop_updating();
    const QStringList log = log_of(line.bus);
    // Eight reads of the refresh plus the one write.
    QCOMPARE(log.size(), 9);
    const int write = log.indexOf(QStringLiteral("%1:6@53x1 [1234]").arg(kAddress));
    // Index 0 is the refresh's first read and index 8 its last, so an index between them shows the
    // write went out between two reads, not after the cycle.
    QVERIFY2(write > 0 && write < 8, qPrintable(log.join(' ')));
}

void TestOxaKavo::callbackErrorIsReported()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    console::Capture cap;
    // Atomic because it is set on the refresh thread and read on this one.
    std::atomic<bool> called{false};
    QVERIFY(driver.update_registers_async(
        [&] {
            called = true;
            // The refresh thread catches this and prints its what() text with a fixed prefix; the
            // exception does not reach this thread.
            throw std::runtime_error("boom");
        },
        false, false, false, true, false));
    // The end line comes first and the callback's error second, so the end line is printed before
    // the callback runs.
    QTRY_VERIFY_WITH_TIMEOUT(cap.lines().size() == 2, 3000);
    QVERIFY(called);
    QCOMPARE(printed(cap), lines({kDone, "Ошибка при обновлении регистров: boom"}));
    // The thread has ended by now; this only joins it.
    driver.stop_updating();
    // The lock was released: the next refresh runs.
    Calls calls;
    // A new refresh is accepted, so the update lock taken for the cycle was released despite the
    // throw.
    QVERIFY(refresh(driver, calls, false, false, false, true, false));
}

void TestOxaKavo::getters()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    // Before any refresh the getters return DeviceData defaults: range off and value 0.
    QCOMPARE(driver.get_output_range(4), VadIVAZRanges::RANGE_OFF);
    QCOMPARE(driver.get_output_value(2), 0);
    Calls calls;
    QVERIFY(refresh(driver, calls));
    // After one full refresh they return what the module holds, as in module_defaults.
    QCOMPARE(driver.get_output_range(1), VadIVAZRanges::RANGE_0_10V);
    QCOMPARE(driver.get_output_range(4), VadIVAZRanges::RANGE_4_20MA);
    QCOMPARE(driver.get_output_value(2), 0xE2B4);
    QCOMPARE(driver.get_output_value(4), 20000);
    // Channel numbers outside 1..4 throw std::invalid_argument from both getters.
    for (int channel : {0, 5, -1}) {
        try {
            driver.get_output_value(channel);
            QFAIL("get_output_value accepted a bad channel");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), "Invalid channel number");
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, driver.get_output_range(channel));
    }
}

void TestOxaKavo::stopUpdatingDuringShortRefresh()
{
    // Three state reads of 100 ms each under a 0.3 timeout take about 0.3 s, well within
    // stop_updating's one-second wait.
    Line line(0.3);
    line.module->set_reply_delay(100ms);
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    console::Capture cap;
    QVERIFY(driver.update_registers_async(calls.callback(), false, false, true, false, false));
    QVERIFY(line.bus.wait_for_requests(1, 1s));
    const auto start = Clock::now();
    // Called while the first read is on the line; it lets the cycle finish its reads and then
    // joins the thread.
    driver.stop_updating();
    const auto waited = Clock::now() - start;

    // It waited for the refresh's end, which finished its reads and skipped the callback.
    QVERIFY(waited < 900ms);
    // All three state reads went out, so stopping does not cut a running cycle short.
    QCOMPARE(line.bus.request_count(), size_t(3));
    QCOMPARE(printed(cap), lines({kDone}));
    // The counter read is the first of the state group and counts itself, so it reads 1.
    QCOMPARE(driver.get_device_data().state.request_counter, 1);
    // A refresh stopped before its end runs no callback, although its data lands in the snapshot.
    QCOMPARE(calls.calls(), 0);
}

void TestOxaKavo::stopUpdatingGivesUpAfterOneSecond()
{
    // The 0.5 timeout is above the 200 ms delay, so the slow cycle's reads succeed.
    Line line(0.5);
    line.module->set_reply_delay(200ms);
    VadIVAZ driver(line.client, kAddress);
    Calls slow;
    Calls next;
    console::Capture cap;
    // Seven requests of 200 ms: about 1.4 s.
    QVERIFY(driver.update_registers_async(slow.callback(), true, true, true, false, false));
    // The refresh is under way before stop_updating starts its timed wait.
    QVERIFY(line.bus.wait_for_requests(1, 1s));
    const auto start = Clock::now();
    driver.stop_updating();
    const auto waited = Clock::now() - start;
    // At least 950 ms shows the full second was waited; under 1.5 s shows it did not wait for the
    // cycle, which ends after about 1.4 s.
    QVERIFY2(waited >= 950ms && waited < 1500ms,
             qPrintable(QString::number(std::chrono::duration<double>(waited).count())));
    // Giving up prints only the warning; the abandoned cycle has not printed its end yet.
    QCOMPARE(printed(cap), lines({kWarning}));

    // The driver has forgotten the thread: a new refresh starts, but its cycle waits for the
    // abandoned one, so the two never interleave on the line.
    QVERIFY(driver.update_registers_async(next.callback(), false, false, false, true, false));
    QVERIFY(next.wait(1, 3s));
    driver.stop_updating();
    // The abandoned cycle's seven reads, then the new cycle's 52x4: kAllReads' first eight
    // entries, with no interleaving.
    QCOMPARE(log_of(line.bus), kAllReads.mid(0, 8));
    // Both cycles print the end line, the abandoned one first.
    QCOMPARE(printed(cap), lines({kWarning, kDone, kDone}));
    // The abandoned cycle never runs its callback.
    QCOMPARE(slow.calls(), 0);
    // Its reads still fill the snapshot: the identity it read is there.
    QCOMPARE(driver.get_device_data().info.device_name, "VADIVAZ");
}

void TestOxaKavo::driverDestroyedDuringRefresh()
{
    Line line(0.5);
    line.module->set_reply_delay(200ms);
    // The callback below holds its own shared_ptr copy, so the counter lives as long as the
    // driver's stored callback.
    auto calls = std::make_shared<Calls>();
    // Observes the client without owning it, to see when the refresh thread lets go of its
    // reference.
    std::weak_ptr<ModbusClient> link = line.client;
    console::Capture cap;
    {
        auto driver = std::make_unique<VadIVAZ>(line.client, kAddress);
        QVERIFY(driver->update_registers_async([calls] { calls->hit(); }));
        QVERIFY(line.bus.wait_for_requests(1, 1s));
        line.client.reset(); // the refresh alone keeps the link now
        // Destroying the driver mid-refresh waits a second for the thread, prints kWarning, then
        // closes and prints kClosed.
        driver.reset();
    }
    QCOMPARE(printed(cap), lines({kWarning, kClosed}));
    // The refresh thread still holds the link after the driver is gone.
    QVERIFY(!link.expired());

    // The refresh runs to its end on its own and lets go of the link; no callback.
    QTRY_VERIFY_WITH_TIMEOUT(link.expired(), 4000);
    // The abandoned refresh sent all nine reads, about 1.8 s at 200 ms each.
    QCOMPARE(log_of(line.bus), kAllReads);
    QCOMPARE(printed(cap), lines({kWarning, kClosed, kDone}));
    // No callback runs once the driver has been destroyed.
    QCOMPARE(calls->calls(), 0);
}

using Reports = RefreshReports<VadIVAZ::Report>;
using Plant = std::function<void(sim::KavoModule&)>;

void TestOxaKavo::reportTellsWhatWasRead_data()
{
    QTest::addColumn<ReadFlags>("asked");
    QTest::addColumn<Plant>("plant");
    QTest::addColumn<ReadFlags>("read");

    const ReadFlags all;
    const ReadFlags none{false, false, false, false, false};
    // The module answers function-3 reads for addresses first..last with Modbus exception code 2
    // instead of data.
    auto refuse = [](int first, int last) {
        return Plant([=](sim::KavoModule& m) {
            m.add_exception({.code = 2, .function = 3, .first = first, .last = last});
        });
    };
    QTest::newRow("every group answered") << all << Plant([](sim::KavoModule&) {}) << all;
    QTest::newRow("only what was asked")
        << ReadFlags{false, false, true, true, false} << Plant([](sim::KavoModule&) {})
        << ReadFlags{false, false, true, true, false};
    // Refusing register 10 fails only the identity read; every other group still counts as read.
    QTest::newRow("identity refused") << all << refuse(10, 10) << ReadFlags{false, true, true, true, true};
    // A group counts only when every one of its reads delivered.
    QTest::newRow("watchdog settings refused")
        << all << refuse(27, 27) << ReadFlags{true, false, true, true, true};
    // The error bits are the last of the three state reads; the counter and watchdog state reads
    // succeed, yet the group does not count.
    QTest::newRow("error bits refused")
        << all << refuse(56, 56) << ReadFlags{true, true, false, true, true};
    QTest::newRow("calibration refused")
        << all << refuse(47, 47) << ReadFlags{true, true, true, true, false};
    // Every read times out, so no group counts.
    QTest::newRow("silent module") << all << Plant([](sim::KavoModule& m) { m.set_silent(true); })
                                   << none;
    // A code that no member has spoils its field, not its group or the cycle.
    QTest::newRow("unknown line-speed code")
        << all << Plant([](sim::KavoModule& m) { m.set_line_speed_code(9); }) << all;
}

void TestOxaKavo::reportTellsWhatWasRead()
{
    QFETCH(ReadFlags, asked);
    QFETCH(Plant, plant);
    QFETCH(ReadFlags, read);

    // Short timeout so the silent row ends quickly.
    Line line(0.05);
    plant(*line.module);
    console::Capture cap;
    VadIVAZ driver(line.client, kAddress);
    Reports reports;
    // This overload takes ReadFlags and hands a Report to the completion; reports.completion()
    // forwards each Report to RefreshReports::add on the refresh thread.
    QVERIFY(driver.update_registers_async(reports.completion(), asked));
    QVERIFY(reports.wait(1));
    driver.stop_updating();
    // Only one refresh ran, so the list holds exactly one report.
    const VadIVAZ::Report& report = reports.list.front();
    QCOMPARE(report.read, read);
    // A driver's first refresh has number 1.
    QCOMPARE(report.number, std::uint64_t{1});
    // The report carries the snapshot as the refresh left it.
    QVERIFY(report.data == driver.get_device_data());
}

void TestOxaKavo::reportsAreNumberedInStartOrder()
{
    Line line;
    console::Capture cap;
    VadIVAZ driver(line.client, kAddress);
    Reports reports;
    // No refresh has started yet.
    QCOMPARE(driver.last_refresh_started(), std::uint64_t{0});
    for (size_t n = 1; n <= 3; ++n) {
        QVERIFY(driver.update_registers_async(reports.completion(),
                                              ReadFlags{false, false, true, false, false}));
        // The number is taken when the start is accepted, before the refresh ends.
        QCOMPARE(driver.last_refresh_started(), std::uint64_t{n});
        QVERIFY(reports.wait(n));
        driver.stop_updating();
    }
    // A refused start takes no number.
    line.module->set_reply_delay(100ms);
    // With 100 ms replies the full fourth cycle is still running when the next start is tried.
    QVERIFY(driver.update_registers_async(reports.completion()));
    QVERIFY(!driver.update_registers_async(reports.completion()));
    // The refused start left the number at 4.
    QCOMPARE(driver.last_refresh_started(), std::uint64_t{4});
    QVERIFY(reports.wait(4));
    driver.stop_updating();
    QList<quint64> numbers;
    for (const VadIVAZ::Report& r : reports.list)
        numbers << r.number;
    // Numbers follow start order with no gap for the refused start. The counter word shows each
    // report's own snapshot: the first state-only cycle reads it at request 1, the third at
    // request 7.
    QCOMPARE(numbers, (QList<quint64>{1, 2, 3, 4}));
    // Each report has its own copy: the counter went up between them.
    QVERIFY(reports.list[0].data.state.request_counter
            < reports.list[2].data.state.request_counter);
}

void TestOxaKavo::closeLines()
{
    Line line;
    console::Capture cap;
    {
        VadIVAZ driver(line.client, kAddress);
        // With no refresh running, stop_updating waits for nothing and prints nothing.
        driver.stop_updating();
        QCOMPARE(printed(cap), lines({}));
        driver.close();
        QCOMPARE(printed(cap), lines({kClosed}));
        // A second close prints kClosed again, as the final list shows.
        driver.close();
        // Closing does not disable the driver.
        Calls calls;
        QVERIFY(refresh(driver, calls, false, false, false, true, false));
    }
    // Destruction at the end of the scope closes once more and prints kClosed a third time.
    QCOMPARE(printed(cap), lines({kClosed, kClosed, kDone, kClosed}));
    // Only the one values read reached the bus; closing sends no request.
    QCOMPARE(line.bus.request_count(), size_t(1));
    QVERIFY(line.client->is_connected()); // the driver leaves the link alone
}

// ---------------------------------------------------------------------------------------------
// Writes

void TestOxaKavo::writeWordsOnTheWire_data()
{
    QTest::addColumn<WriteOp>("op");
    QTest::addColumn<QString>("request");

    // Formats an expected write to the module at kAddress with its words.
    auto req = [](int function, int address, int count, QString words) {
        return QStringLiteral("%1:%2@%3x%4 [%5]")
            .arg(kAddress)
            .arg(function)
            .arg(address)
            .arg(count)
            .arg(words);
    };

    // Default communication settings go out as one 5-word block at 20: address 1, then codes 7, 0,
    // 0, 0.
    QTest::newRow("communication defaults") << WriteOp([](VadIVAZ& d) {
        return d.write_communication_params(DeviceCommunicationSettings{});
    }) << req(16, 20, 5, "1,7,0,0,0");
    QTest::newRow("communication 5, 9600, DCON, odd, two") << WriteOp([](VadIVAZ& d) {
        return d.write_communication_params(
            DeviceCommunicationSettings{5, VadIVAZBaudRate::BPS_9600, VadIVAZProtocolType::DCON,
                                        VadIVAZParity::ODD, VadIVAZStopBits::TWO});
    }) << req(16, 20, 5, "5,3,1,2,1");
    // Watchdog word: 256 when enabled plus the value's low byte. On 50 gives 306, off 50 gives 50,
    // on 255 gives 511.
    QTest::newRow("watchdog on 50") << WriteOp([](VadIVAZ& d) {
        return d.write_sw_timer_params(SWTimerSettings{true, 50});
    }) << req(6, 27, 1, "306");
    QTest::newRow("watchdog off 50") << WriteOp([](VadIVAZ& d) {
        return d.write_sw_timer_params(SWTimerSettings{false, 50});
    }) << req(6, 27, 1, "50");
    QTest::newRow("watchdog on 255") << WriteOp([](VadIVAZ& d) {
        return d.write_sw_timer_params(SWTimerSettings{true, 255});
    }) << req(6, 27, 1, "511");
    // 256 leaves nothing in the low byte and the enable bit is clear, so the word is 0.
    QTest::newRow("watchdog off 256") << WriteOp([](VadIVAZ& d) {
        return d.write_sw_timer_params(SWTimerSettings{false, 256});
    }) << req(6, 27, 1, "0");
    // The reset writes 241 to register 28, the watchdog state word.
    QTest::newRow("watchdog reset")
        << WriteOp([](VadIVAZ& d) { return d.write_sw_timer_reset(); }) << req(6, 28, 1, "241");
    // The 16-word block at 31 holds the four range codes, the four slew codes, the four safe
    // values and the four power-on values, each for outputs 1..4 in turn.
    QTest::newRow("outputs defaults")
        << WriteOp([](VadIVAZ& d) { return d.write_outputs_config(DeviceSettings{}.channels); })
        << req(16, 31, 16, "0,0,0,0,14,14,14,14,0,0,0,0,0,0,0,0");
    // Output 2's range 6 lands at word 2 and its slew 3 at word 6; output 4's safe value 0xD8F0
    // goes out as 55536.
    QTest::newRow("outputs, output 2 at 4..20 mA") << WriteOp([](VadIVAZ& d) {
        std::map<int, ChannelSettings> channels = DeviceSettings{}.channels;
        channels[2] = {VadIVAZRanges::RANGE_4_20MA, OxaKASlewRate::SR_3, 4000, 65535};
        channels[4].safe_value = 0xD8F0;
        channels[9] = {VadIVAZRanges::RANGE_0_5V, OxaKASlewRate::SR_1, 1, 1}; // ignored
        return d.write_outputs_config(channels);
    }) << req(16, 31, 16, "0,6,0,0,14,3,14,14,0,4000,0,55536,0,65535,0,0");
    // Calibration commands write the command code and the output number to 47 and 48.
    QTest::newRow("calibration stop, output 2")
        << WriteOp([](VadIVAZ& d) { return d.send_calibrate_cmnd(VadIVAZCalibCmnd::STOP, 2); })
        << req(16, 47, 2, "212,2");
    QTest::newRow("calibration offset, output 4")
        << WriteOp([](VadIVAZ& d) { return d.send_calibrate_cmnd(VadIVAZCalibCmnd::OFFSET, 4); })
        << req(16, 47, 2, "161,4");
    // Output n's value goes to register 51 + n as a single-register write.
    QTest::newRow("output 4 value 65535")
        << WriteOp([](VadIVAZ& d) { return d.set_output_value(4, 65535); })
        << req(6, 55, 1, "65535");
    QTest::newRow("output 1 value 5000")
        << WriteOp([](VadIVAZ& d) { return d.set_output_value(1, 5000); }) << req(6, 52, 1, "5000");
    // The calibration value has its own register, 49.
    QTest::newRow("calibration value 1000")
        << WriteOp([](VadIVAZ& d) { return d.set_calibr_value(1000); }) << req(6, 49, 1, "1000");
}

void TestOxaKavo::writeWordsOnTheWire()
{
    QFETCH(WriteOp, op);
    QFETCH(QString, request);
    Line line;
    VadIVAZ driver(line.client, kAddress);
    console::Capture cap;
    // Each write runs on the calling thread and returns the link's status.
    QCOMPARE(op(driver), ModbusStatus::SUCCESS);
    QCOMPARE(log_of(line.bus), QStringList{request});
    QCOMPARE(printed(cap), lines({}));                            // writes print nothing
    QCOMPARE(dump(driver.get_device_data()), dump(DeviceData{})); // nor touch the snapshot
}

void TestOxaKavo::absentArgumentsSendNothing()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    // std::nullopt for any of these writes sends nothing and still reports SUCCESS.
    QCOMPARE(driver.write_communication_params(std::nullopt), ModbusStatus::SUCCESS);
    QCOMPARE(driver.write_sw_timer_params(std::nullopt), ModbusStatus::SUCCESS);
    QCOMPARE(driver.write_outputs_config(std::nullopt), ModbusStatus::SUCCESS);
    QCOMPARE(driver.send_calibrate_cmnd(std::nullopt, 1), ModbusStatus::SUCCESS);
    QCOMPARE(line.bus.request_count(), size_t(0));
}

void TestOxaKavo::badArgumentsThrowBeforeSending()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    for (int channel : {0, 5}) {
        try {
            driver.set_output_value(channel, 1);
            QFAIL("set_output_value accepted a bad channel");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), "Invalid channel number");
        }
    }
    // With output 3 missing, write_outputs_config throws std::out_of_range before any word goes
    // out.
    std::map<int, ChannelSettings> channels = DeviceSettings{}.channels;
    channels.erase(3);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, driver.write_outputs_config(channels));
    QCOMPARE(line.bus.request_count(), size_t(0));
}

void TestOxaKavo::writeStatus_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<WriteOp>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests");

    const WriteOp timer = [](VadIVAZ& d) {
        return d.write_sw_timer_params(SWTimerSettings{true, 10});
    };
    const WriteOp outputs = [](VadIVAZ& d) {
        return d.write_outputs_config(DeviceSettings{}.channels);
    };
    // Modbus exception code 4 makes both write kinds return DEVICE_ERROR after one request.
    QTest::newRow("exception, single write")
        << "exception" << timer << int(ModbusStatus::DEVICE_ERROR) << 1;
    QTest::newRow("exception, block write")
        << "exception" << outputs << int(ModbusStatus::DEVICE_ERROR) << 1;
    // A silent module times out the single request, which also gives DEVICE_ERROR.
    QTest::newRow("silent module") << "silent" << timer << int(ModbusStatus::DEVICE_ERROR) << 1;
    // A disconnected link sends nothing and gives CONNECTION_ERROR.
    QTest::newRow("disconnected") << "disconnected" << outputs
                                  << int(ModbusStatus::CONNECTION_ERROR) << 0;
    // The driver sends range code 7 as it stands; the simulated module refuses it, so the status
    // comes from the module.
    QTest::newRow("module refuses range 7") << "" << WriteOp([](VadIVAZ& d) {
        auto channels = DeviceSettings{}.channels;
        channels[1].range = VadIVAZRanges(VadIVAZRanges::Value(7));
        return d.write_outputs_config(channels);
    }) << int(ModbusStatus::DEVICE_ERROR) << 1;
    // 70000 does not fit in a 16-bit word, so the driver returns INVALID_PARAMS without sending.
    QTest::newRow("word beyond 16 bits") << "" << WriteOp([](VadIVAZ& d) {
        auto channels = DeviceSettings{}.channels;
        channels[1].safe_value = 70000;
        return d.write_outputs_config(channels);
    }) << int(ModbusStatus::INVALID_PARAMS)
                                         << 0;
}

void TestOxaKavo::writeStatus()
{
    QFETCH(QString, fault);
    QFETCH(WriteOp, op);
    QFETCH(int, status);
    QFETCH(int, requests);
    // The short timeout keeps the silent case brief.
    Line line(0.05);
    if (fault == "exception")
        line.module->add_exception({.code = 4});
    else if (fault == "silent")
        line.module->set_silent(true);
    else if (fault == "disconnected")
        line.client->disconnect();
    VadIVAZ driver(line.client, kAddress);
    console::Capture cap;
    // Statuses are compared as ints because the data column holds ints.
    QCOMPARE(int(op(driver)), status);
    QCOMPARE(line.bus.request_count(), size_t(requests));
    QCOMPARE(printed(cap), lines({}));
}

void TestOxaKavo::moduleReactsToWrites()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    Calls calls;
    // Refreshes state, values and calibration, then returns the snapshot.
    auto state = [&] {
        refresh(driver, calls, false, false, true, true, true);
        return driver.get_device_data();
    };

    // A tripped watchdog is cleared by the reset word.
    line.module->trip_watchdog();
    QVERIFY(state().state.sw_timer_triggered);
    // The reset word clears the trip, so the next state read shows it cleared.
    QCOMPARE(driver.write_sw_timer_reset(), ModbusStatus::SUCCESS);
    QVERIFY(!state().state.sw_timer_triggered);

    // An output write shows in the output values.
    QCOMPARE(driver.set_output_value(3, 12345), ModbusStatus::SUCCESS);
    // The value written to output 3 is read back from register 54.
    QCOMPARE(state().values.val.at(3), 12345);

    // A calibration runs from its start command to stop-and-save.
    QCOMPARE(driver.send_calibrate_cmnd(VadIVAZCalibCmnd::GAIN, 2), ModbusStatus::SUCCESS);
    // After a GAIN start on output 2 and a value of 40000, the calibration registers show code
    // 178, output 2 and 40000.
    QCOMPARE(driver.set_calibr_value(40000), ModbusStatus::SUCCESS);
    CalibrRegs c = state().calibr;
    QCOMPARE(c.state, int(VadIVAZCalibType::GAIN));
    QCOMPARE(c.channel, 2);
    QCOMPARE(c.value, 40000);
    // STOP_AND_SAVE followed by STOP leaves the module out of the gain state with output 0 and one
    // saved calibration.
    QCOMPARE(driver.send_calibrate_cmnd(VadIVAZCalibCmnd::STOP_AND_SAVE, 2), ModbusStatus::SUCCESS);
    QCOMPARE(driver.send_calibrate_cmnd(VadIVAZCalibCmnd::STOP, 2), ModbusStatus::SUCCESS);
    c = state().calibr;
    QVERIFY(c.state != int(VadIVAZCalibType::GAIN));
    QCOMPARE(c.channel, 0);
    QCOMPARE(line.module->saved_calibrations(), 1);

    // Settings written are read back as written.
    DeviceSettings settings;
    // Communication settings keep kAddress so the module stays reachable at the address the driver
    // uses.
    settings.communication = {kAddress, VadIVAZBaudRate::BPS_57600, VadIVAZProtocolType::MODBUS_RTU,
                              VadIVAZParity::ODD, VadIVAZStopBits::TWO};
    settings.timer = {true, 120};
    settings.channels[1] = {VadIVAZRanges::RANGE_0_5V, OxaKASlewRate::SR_9, 2500, 0};
    settings.channels[4] = {VadIVAZRanges::RANGE_N5_5V, OxaKASlewRate::SR_0, 0xEC78, 0x1388};
    // Settings are written in three separate requests: the outputs block, the watchdog word and
    // the communication block.
    QCOMPARE(driver.write_outputs_config(settings.channels), ModbusStatus::SUCCESS);
    QCOMPARE(driver.write_sw_timer_params(settings.timer), ModbusStatus::SUCCESS);
    QCOMPARE(driver.write_communication_params(settings.communication), ModbusStatus::SUCCESS);
    // A settings-only refresh runs the three settings reads.
    QVERIFY(refresh(driver, calls, false, true, false, false, false));
    const DeviceData read_back = driver.get_device_data();
    // Copying read_back and replacing only settings limits the comparison to the settings group.
    DeviceData expected = read_back;
    expected.settings = settings;
    QCOMPARE(dump(read_back), dump(expected));
}

void TestOxaKavo::driverKeepsItsAddressAfterCommWrite()
{
    Line line;
    VadIVAZ driver(line.client, kAddress);
    DeviceCommunicationSettings comm;
    comm.address = 5;
    // The module stores 5 as its address word.
    QCOMPARE(driver.write_communication_params(comm), ModbusStatus::SUCCESS);
    // Drops the write from the log so only the refresh's reads remain.
    line.bus.clear_requests();
    Calls calls;
    // The refresh still goes to kAddress and the module still answers there, reporting the stored
    // 5.
    QVERIFY(refresh(driver, calls, false, true, false, false, false));
    QCOMPARE(log_of(line.bus), kAllReads.mid(1, 3)); // still slave kAddress
    QCOMPARE(driver.get_device_data().settings.communication.address, 5);
    // The driver's own address is unchanged by the write.
    QCOMPARE(driver.address(), kAddress);
}

QTEST_GUILESS_MAIN(TestOxaKavo)
#include "tst_oxa_kavo.moc"
