// The polling updater of the analog-input module with its driver, against the simulated bus: the
// first tick, the retries against a busy driver, the read flags, close and destruction while a
// refresh is on the bus. No widgets, so this also runs under ThreadSanitizer.

#include "core/console.h"
#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "oxa_modules/oxa_znip.h"
#include "sim/sim_bus.h"
#include "sim/znip_module.h"
#include "widgets/device_updater.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using oxa_znip::DudADA;
using oxa_znip::ReadFlags;

namespace {

constexpr int ADDR = 9;
constexpr int NEVER = 3600 * 1000; // a period that never ends within a test
const std::string REFUSED = "Предыдущее обновление еще не завершено";

// One module on a simulated line, a link to it and the module's driver.
struct Rig {
    sim::SimBus bus;
    std::shared_ptr<sim::ZnipModule> module = std::make_shared<sim::ZnipModule>(ADDR);
    std::shared_ptr<ModbusClient> client = std::make_shared<ModbusClient>();
    std::shared_ptr<DudADA> driver;

    Rig()
    {
        bus.add_slave(ADDR, module);
        // Long enough for the slow replies some tests ask for.
        if (!client->connect(bus.device_path(), 115200, "N", 1, 3.0))
            throw std::runtime_error("cannot connect to the simulated line");
        client->client()->set_retries(0);
        driver = std::make_shared<DudADA>(client, ADDR);
        bus.clear_requests();
    }
};

// Receives data_updated on the test's (GUI) thread, queued like the panel does.
struct Receiver : QObject {
    explicit Receiver(DeviceUpdater& updater)
    {
        connect(&updater, &DeviceUpdater::data_updated, this,
                [this](const DudADA::Report& report) { reports.push_back(report); });
    }
    std::vector<DudADA::Report> reports;
};

int count_lines(const console::Capture& capture, const std::string& line)
{
    int n = 0;
    for (const std::string& l : capture.lines())
        n += l == line ? 1 : 0;
    return n;
}

// A refresh of the name block alone, started by the test so that the driver is busy until the
// test lets it end: its completion, on the refresh thread, waits (at most 5 s) for `release()`
// or for `until()` to hold.
class Occupier {
public:
    explicit Occupier(DudADA& driver, std::function<bool()> until = {})
        : until_(std::move(until))
    {
        const bool started = driver.update_registers_async(
            DudADA::Completion([this](const DudADA::Report&) { hold(); }),
            ReadFlags{true, false, false, false, false, false});
        if (!started)
            throw std::runtime_error("the driver did not start the occupying refresh");
    }
    ~Occupier()
    {
        release();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 5s, [this] { return ended_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // True once the refresh has done its read and holds the driver in its completion (within 5 s).
    bool wait_holding()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [this] { return holding_; });
    }

private:
    void hold()
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::unique_lock lock(mutex_);
        holding_ = true;
        cv_.notify_all();
        while (!released_ && !(until_ && until_()) && std::chrono::steady_clock::now() < deadline)
            cv_.wait_for(lock, 1ms);
        ended_ = true;
        cv_.notify_all();
    }

    std::function<bool()> until_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    bool holding_ = false;
    bool ended_ = false;
};

// Starts a refresh without completion as soon as the driver takes one; false after 5 s.
bool start_when_free(DudADA& driver)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!driver.update_registers_async(DudADA::Completion{}, ReadFlags{})) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(20);
    }
    return true;
}

const ReadFlags ALL{true, true, true, true, true, true};

} // namespace

Q_DECLARE_METATYPE(std::string)

namespace oxa_znip {
// Read flags in failure messages.
char* toString(const ReadFlags& f)
{
    return QTest::toString(
        QStringLiteral("info %1 comm %2 measure %3 counter %4 config %5 calibr %6")
            .arg(f.read_info).arg(f.read_comm).arg(f.read_measure).arg(f.read_counter)
            .arg(f.read_ai_config).arg(f.read_calibr));
}
} // namespace oxa_znip

class TestDeviceUpdater : public QObject {
    Q_OBJECT

private slots:
    void first_tick_reads_every_group_after_one_period();
    void busy_driver_drops_the_tick_after_ten_attempts();
    void acceptance_ends_the_attempts();
    void flag_change_during_retries_reaches_the_next_attempt_data();
    void flag_change_during_retries_reaches_the_next_attempt();
    void named_flags_set_and_get();
    void unknown_flag_names_data();
    void unknown_flag_names();
    void close_stops_polling_and_lets_the_running_refresh_report();
    void destruction_during_a_refresh_leaves_no_emission();
};

void TestDeviceUpdater::first_tick_reads_every_group_after_one_period()
{
    Rig rig;
    const auto created = std::chrono::steady_clock::now();
    DeviceUpdater updater(rig.driver, 400);
    Receiver receiver(updater);
    QCOMPARE(updater.flags->values(), ALL);

    QTRY_COMPARE_WITH_TIMEOUT(receiver.reports.size(), size_t(1), 5000);
    const auto requests = rig.bus.requests();
    QVERIFY(!requests.empty());
    // Qt may fire a coarse timer up to 5 % early.
    QVERIFY(requests.front().time - created >= 370ms);

    const DudADA::Report& first = receiver.reports.front();
    QCOMPARE(first.read, ALL);
    QCOMPARE(first.number, std::uint64_t(1));
    QCOMPARE(first.data.info.device_name, std::string("DUDADA"));
    QCOMPARE(first.data.info.fw_version, std::string("2.13"));
    QCOMPARE(first.data.ai_mode, oxa_znip::DudADAInputMode(oxa_znip::DudADAInputMode::SINGLE));
    // The report is a copy: the live snapshot may move on, the report does not.
    QCOMPARE(first.data, rig.driver->get_device_data());
}

void TestDeviceUpdater::busy_driver_drops_the_tick_after_ten_attempts()
{
    Rig rig;
    DeviceUpdater updater(rig.driver, NEVER);
    Receiver receiver(updater);
    console::Capture capture;

    {
        Occupier busy(*rig.driver);
        QVERIFY(busy.wait_holding());
        const auto queued = std::chrono::steady_clock::now();
        updater.update_registers_async();
        updater.close(); // waits for the task
        // Ten pauses of at least 10 ms each, the last one included.
        QVERIFY(std::chrono::steady_clock::now() - queued >= 100ms);
        QVERIFY(!busy.ended());
        QCOMPARE(count_lines(capture, REFUSED), UpdateRunnable::ATTEMPTS);
        QCOMPARE(rig.driver->last_refresh_started(), std::uint64_t(1));
    }
    QTest::qWait(100);
    QCOMPARE(receiver.reports.size(), size_t(0));
    QCOMPARE(rig.driver->last_refresh_started(), std::uint64_t(1));
}

void TestDeviceUpdater::acceptance_ends_the_attempts()
{
    Rig rig;
    // The task's own refresh (six groups) keeps the driver busy far longer than the remaining
    // attempts would take, so an attempt after the accepted one would be refused and printed.
    DeviceUpdater updater(rig.driver, NEVER);
    Receiver receiver(updater);
    console::Capture capture;

    {
        constexpr int refusals = 3;
        Occupier busy(*rig.driver, [&] {
            if (count_lines(capture, REFUSED) < refusals)
                return false;
            rig.module->set_reply_delay(60ms);
            return true;
        });
        QVERIFY(busy.wait_holding());
        updater.update_registers_async();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.reports.size(), size_t(1), 5000);
        updater.close();
        QTest::qWait(50);
        // The attempt after the busy refresh ended is accepted: one more refusal at most, when it
        // came just before the refresh thread had ended.
        const int refused = count_lines(capture, REFUSED);
        QVERIFY2(refused == refusals || refused == refusals + 1,
                 qPrintable(QString::number(refused)));
    }
    QCOMPARE(rig.driver->last_refresh_started(), std::uint64_t(2));
    QCOMPARE(receiver.reports.front().number, std::uint64_t(2));
    QCOMPARE(receiver.reports.front().read, ALL);
}

void TestDeviceUpdater::flag_change_during_retries_reaches_the_next_attempt_data()
{
    QTest::addColumn<std::string>("flag");
    QTest::addColumn<bool>("value");
    QTest::newRow("read_calibr raised") << std::string("read_calibr") << true;
    QTest::newRow("read_ai_config raised") << std::string("read_ai_config") << true;
    QTest::newRow("read_counter lowered") << std::string("read_counter") << false;
}

void TestDeviceUpdater::flag_change_during_retries_reaches_the_next_attempt()
{
    QFETCH(std::string, flag);
    QFETCH(bool, value);
    Rig rig;
    DeviceUpdater updater(rig.driver, NEVER);
    Receiver receiver(updater);
    updater.set_flag(flag, !value);
    console::Capture capture;

    {
        // The change comes between two attempts: after the first refusal, while the driver is
        // still busy. It is made on the refresh thread so that it surely falls within the task's
        // attempts; the flag set takes changes from any thread under its lock.
        Occupier busy(*rig.driver, [&] {
            if (count_lines(capture, REFUSED) < 1)
                return false;
            updater.set_flag(flag, value);
            return true;
        });
        QVERIFY(busy.wait_holding());
        updater.update_registers_async();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.reports.size(), size_t(1), 5000);
        updater.close();
    }
    ReadFlags expected = ALL;
    if (flag == "read_calibr")
        expected.read_calibr = value;
    else if (flag == "read_ai_config")
        expected.read_ai_config = value;
    else
        expected.read_counter = value;
    QCOMPARE(receiver.reports.front().read, expected);
}

void TestDeviceUpdater::named_flags_set_and_get()
{
    auto driver = std::make_shared<DudADA>(std::make_shared<ModbusClient>(), ADDR);
    DeviceUpdater updater(driver, NEVER);
    console::Capture capture;
    for (std::string_view name : ReadFlagSet::NAMES) {
        QCOMPARE(updater.get_flag(name), std::optional<bool>(true));
        updater.set_flag(name, false);
        QCOMPARE(updater.get_flag(name), std::optional<bool>(false));
    }
    QCOMPARE(updater.flags->values(), (ReadFlags{false, false, false, false, false, false}));
    updater.set_flag("read_ai_config", true);
    QCOMPARE(updater.flags->values(), (ReadFlags{false, false, false, false, true, false}));
    QVERIFY(capture.lines().empty());
}

void TestDeviceUpdater::unknown_flag_names_data()
{
    QTest::addColumn<std::string>("name");
    QTest::newRow("capital") << std::string("Read_info");
    QTest::newRow("upper case") << std::string("READ_COMM");
    QTest::newRow("trailing blank") << std::string("read_measure ");
    QTest::newRow("leading blank") << std::string(" read_counter");
    QTest::newRow("other name") << std::string("read_calibration");
    QTest::newRow("prefix") << std::string("read_ai");
    QTest::newRow("hyphen") << std::string("read-info");
    QTest::newRow("empty") << std::string();
}

void TestDeviceUpdater::unknown_flag_names()
{
    QFETCH(std::string, name);
    auto driver = std::make_shared<DudADA>(std::make_shared<ModbusClient>(), ADDR);
    DeviceUpdater updater(driver, NEVER);
    console::Capture capture;

    updater.set_flag(name, false);
    QCOMPARE(capture.lines(),
             std::vector<std::string>{"[DeviceUpdater] Предупреждение: флаг '" + name +
                                      "' не существует"});
    QCOMPARE(updater.flags->values(), ALL);
    QCOMPARE(updater.get_flag(name), std::optional<bool>());
}

void TestDeviceUpdater::close_stops_polling_and_lets_the_running_refresh_report()
{
    Rig rig;
    DeviceUpdater updater(rig.driver, 100);
    Receiver receiver(updater);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.reports.size() >= 2, 5000);

    // Close while a refresh is on the bus: it still reports, then nothing polls any more.
    rig.module->set_reply_delay(80ms);
    rig.bus.clear_requests();
    QTRY_VERIFY_WITH_TIMEOUT(rig.bus.request_count() >= 1, 5000);
    updater.close();
    QVERIFY(!updater.timer.isActive());
    const std::uint64_t last = rig.driver->last_refresh_started();
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.reports.empty() && receiver.reports.back().number == last,
                             5000);

    const size_t requests = rig.bus.request_count();
    QTest::qWait(600);
    QCOMPARE(rig.bus.request_count(), requests);
    QCOMPARE(rig.driver->last_refresh_started(), last);
}

void TestDeviceUpdater::destruction_during_a_refresh_leaves_no_emission()
{
    Rig rig;
    auto updater = std::make_unique<DeviceUpdater>(rig.driver, 100);
    Receiver receiver(*updater);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.reports.size() >= 1, 5000);

    rig.module->set_reply_delay(100ms);
    rig.bus.clear_requests();
    QTRY_VERIFY_WITH_TIMEOUT(rig.bus.request_count() >= 1, 5000);
    const std::uint64_t running = rig.driver->last_refresh_started();
    updater.reset(); // the driver stays: its refresh runs to its completion

    // The refresh ends (six groups at 100 ms a reply) and completes into a shut gate; reports
    // emitted before the destruction may still arrive.
    console::Capture capture; // the refusals while it runs
    QVERIFY(start_when_free(*rig.driver));
    QTest::qWait(100);
    for (const DudADA::Report& report : receiver.reports)
        QVERIFY(report.number < running);
    rig.driver->close();
}

QTEST_GUILESS_MAIN(TestDeviceUpdater)
#include "tst_device_updater.moc"
