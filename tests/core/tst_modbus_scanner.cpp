// Bus scanner against the simulated line: what a sweep finds and reports, its progress, stopping,
// refusal of a second scan, error ends, the probe settings of the link's RTU client, close() and
// the synchronous scan_range().

#include "core/logging.h"
#include "core/modbus_client.h"
#include "core/modbus_scanner.h"
#include "core/rtu_client.h"
#include "sim/sim_bus.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(ScanStatus)

char* toString(ScanStatus status)
{
    return qstrdup(scan_status_name(status));
}

namespace {

// Response timeout and retry count the link is connected with in these tests.
constexpr double LINK_TIMEOUT = 0.5;
constexpr int LINK_RETRIES = 3;
// Short pause between probes, to keep the sweeps fast.
constexpr std::chrono::milliseconds TEST_PAUSE{10};

const std::string SUCCESS_TEXT = "Успех";
const std::string END_TEXT = "Сканирование завершено";
const std::string BUSY_TEXT = "Сканирование уже выполняется";

// One call of the result callback.
struct Event {
    ScanStatus status;
    std::shared_ptr<ModbusClient> client;
    std::optional<int> address;
    std::optional<std::string> name;
    std::string text;
    std::thread::id thread;
    Clock::time_point time;

    bool is_end() const { return !client && !address && !name; }
};

// Collects the callback's calls from the scan thread; optionally runs a hook inside the callback.
class Recorder {
public:
    ModbusScanner::Callback callback()
    {
        return [this](ScanStatus status, std::shared_ptr<ModbusClient> client, std::optional<int> address,
                      std::optional<std::string> name, const std::string& text) {
            Event e{status, std::move(client), address, std::move(name), text, std::this_thread::get_id(),
                    Clock::now()};
            std::function<void(const Event&)> hook;
            {
                std::lock_guard lock(mutex_);
                hook = hook_;
            }
            if (hook)
                hook(e); // may throw: the scanner must handle it
            // Notified under the lock: once a waiter sees the event, this call no longer touches
            // the recorder, which may then go.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
            cv_.notify_all();
        };
    }

    void set_hook(std::function<void(const Event&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits for the end form; false when it did not come in time.
    bool wait_for_end(std::chrono::milliseconds timeout = 5000ms) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] {
            return std::any_of(events_.begin(), events_.end(), [](const Event& e) { return e.is_end(); });
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
    std::function<void(const Event&)> hook_;
};

std::vector<int> probed_addresses(const std::vector<sim::Request>& requests)
{
    std::vector<int> out;
    for (const auto& r : requests)
        if (out.empty() || out.back() != r.slave)
            out.push_back(r.slave);
    return out;
}

std::vector<sim::Request> requests_to(const sim::SimBus& bus, int slave)
{
    std::vector<sim::Request> out;
    for (const auto& r : bus.requests())
        if (r.slave == slave)
            out.push_back(r);
    return out;
}

bool wait_for_request_to(const sim::SimBus& bus, int slave, std::chrono::milliseconds timeout = 3000ms)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (!requests_to(bus, slave).empty())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> out;
    for (int a = first; a <= last; ++a)
        out.push_back(a);
    return out;
}

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

class TestModbusScanner : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<sim::SimBus> bus;
    std::shared_ptr<ModbusClient> link;

    void connect_link() { QVERIFY(link->connect(bus->device_path(), 115200, "N", 1, LINK_TIMEOUT)); }

private slots:
    void init()
    {
        bus = std::make_unique<sim::SimBus>();
        link = std::make_shared<ModbusClient>();
    }

    void cleanup()
    {
        link.reset();
        bus.reset();
    }

    // Modules at 3 and 7 are reported with their names, an exception answer and silence are not;
    // every address is probed once in ascending order, with one retry where nothing answers.
    void reportsAnsweringModules()
    {
        connect_link();
        bus->add_slave(3)->set_holding_text(10, "VADIVAZ", 6);
        bus->add_slave(5)->add_exception({.code = 2, .function = 3, .first = 10, .last = 15});
        bus->add_slave(7); // name registers all zero: reported with an empty name
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);

        // Long enough for an answering module to be answered at the first send on a loaded machine.
        scanner.start_async_scan(1, 8, 0.1, rec.callback());
        QVERIFY(rec.wait_for_end());

        const auto events = rec.events();
        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[0].status, ScanStatus::RUNNING);
        QCOMPARE(events[0].client, link);
        QCOMPARE(events[0].address, std::optional<int>(3));
        QCOMPARE(events[0].name, std::optional<std::string>("VADIVAZ"));
        QCOMPARE(events[0].text, SUCCESS_TEXT);
        QCOMPARE(events[1].status, ScanStatus::RUNNING);
        QCOMPARE(events[1].address, std::optional<int>(7));
        QCOMPARE(events[1].name, std::optional<std::string>(""));
        QCOMPARE(events[1].text, SUCCESS_TEXT);
        QVERIFY(events[2].is_end());
        QCOMPARE(events[2].status, ScanStatus::COMPLETED);
        QCOMPARE(events[2].text, END_TEXT);
        for (const auto& e : events)
            QVERIFY(e.thread != std::this_thread::get_id());

        QCOMPARE(scanner.scan_status(), ScanStatus::COMPLETED);
        QCOMPARE(scanner.progress(), 1.0);
        QCOMPARE(scanner.current_address(), 8);

        const auto requests = bus->requests();
        QCOMPARE(probed_addresses(requests), range(1, 8));
        for (const auto& r : requests) {
            QCOMPARE(r.function, 3);
            QCOMPARE(r.address, 10);
            QCOMPARE(r.count, 6);
        }
        QCOMPARE(requests_to(*bus, 1).size(), size_t(2)); // silent: 1 + 1 retry
        QCOMPARE(requests_to(*bus, 3).size(), size_t(1));
        QCOMPARE(requests_to(*bus, 5).size(), size_t(1)); // exception: no retry
    }

    // While an address is probed, progress is (position + 1) / range size and current_address is
    // that address.
    void progressWhileProbing_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("slow");
        QTest::addColumn<double>("expected");
        QTest::newRow("first of 1..247") << 1 << 247 << 1 << 1.0 / 247.0;
        QTest::newRow("last of 1..4") << 1 << 4 << 4 << 1.0;
        QTest::newRow("third of 10..14") << 10 << 14 << 12 << 3.0 / 5.0;
        QTest::newRow("one-address range") << 9 << 9 << 9 << 1.0;
    }
    void progressWhileProbing()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, slow);
        QFETCH(double, expected);
        connect_link();
        for (int a = first; a < slow; ++a)
            bus->add_slave(a); // answer at once, so the long probe timeout costs nothing there
        bus->add_slave(slow)->set_reply_delay(200ms);
        ModbusScanner scanner(link, TEST_PAUSE);

        scanner.start_async_scan(first, last, 0.4);
        QVERIFY(wait_for_request_to(*bus, slow));
        QCOMPARE(scanner.progress(), expected);
        QCOMPARE(scanner.current_address(), slow);
        QVERIFY(scanner.is_scanning());
        scanner.close();
    }

    // State after a sweep: an empty range probes nothing and completes at once, a new start
    // resets progress but not current_address; a scan without callback still sweeps.
    void stateAfterSweep_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<bool>("withCallback");
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("current");
        QTest::newRow("range 1..3") << 1 << 3 << true << 1.0 << 3;
        QTest::newRow("one address") << 9 << 9 << true << 1.0 << 9;
        QTest::newRow("empty range 5..4") << 5 << 4 << true << 0.0 << 2;
        QTest::newRow("no callback") << 4 << 6 << false << 1.0 << 6;
    }
    void stateAfterSweep()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(bool, withCallback);
        QFETCH(double, progress);
        QFETCH(int, current);
        connect_link();
        Recorder before, rec;
        ModbusScanner scanner(link, TEST_PAUSE);
        QCOMPARE(scanner.scan_status(), ScanStatus::IDLE);

        scanner.start_async_scan(2, 2, 0.02, before.callback());
        QVERIFY(before.wait_for_end());
        QTRY_VERIFY(!scanner.scan_thread_alive());
        bus->clear_requests();

        scanner.start_async_scan(first, last, 0.02, withCallback ? rec.callback() : ModbusScanner::Callback());
        if (withCallback)
            QVERIFY(rec.wait_for_end());
        QTRY_COMPARE(scanner.scan_status(), ScanStatus::COMPLETED);
        QTRY_VERIFY(!scanner.scan_thread_alive());

        QCOMPARE(scanner.progress(), progress);
        QCOMPARE(scanner.current_address(), current);
        QCOMPARE(probed_addresses(bus->requests()), first <= last ? range(first, last) : std::vector<int>{});
        const auto events = rec.events();
        QCOMPARE(events.size(), size_t(withCallback ? 1 : 0));
        if (withCallback) {
            QVERIFY(events[0].is_end());
            QCOMPARE(events[0].status, ScanStatus::COMPLETED);
        }
    }

    // A stop during a probe: the probe completes, its module is reported with STOPPED, then the
    // pause, then the end form with STOPPED; nothing further is probed.
    void stopDuringProbe()
    {
        connect_link();
        auto module = bus->add_slave(3);
        module->set_holding_text(10, "ZUVIDAR", 6);
        module->set_reply_delay(200ms);
        bus->add_slave(4)->set_holding_text(10, "DUDADA", 6);
        Recorder rec;
        const auto pause = 60ms;
        ModbusScanner scanner(link, pause);

        scanner.start_async_scan(3, 10, 0.4, rec.callback());
        QVERIFY(wait_for_request_to(*bus, 3));
        scanner.stop_async_scan();
        QVERIFY(!scanner.is_scanning());
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QVERIFY(rec.wait_for_end());

        const auto events = rec.events();
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[0].status, ScanStatus::STOPPED);
        QCOMPARE(events[0].address, std::optional<int>(3));
        QCOMPARE(events[0].name, std::optional<std::string>("ZUVIDAR"));
        QVERIFY(events[1].is_end());
        QCOMPARE(events[1].status, ScanStatus::STOPPED);
        QCOMPARE(events[1].text, END_TEXT);
        QVERIFY(ms_between(events[0].time, events[1].time) >= 0.9 * pause.count());
        QCOMPARE(probed_addresses(bus->requests()), std::vector<int>{3});
        QCOMPARE(scanner.current_address(), 3);
    }

    // A start while the stopped thread still finishes is refused and changes nothing (the old
    // thread still stops); once that thread has ended, a start is accepted.
    void restartRefusedWhileThreadLives()
    {
        connect_link();
        bus->add_slave(2)->set_reply_delay(200ms);
        bus->add_slave(6)->set_holding_text(10, "ZUDORA", 6);
        Recorder first, second;
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;

        scanner.start_async_scan(2, 10, 0.4, first.callback());
        QVERIFY(wait_for_request_to(*bus, 2));
        scanner.stop_async_scan();
        scanner.start_async_scan(5, 7, 0.02, second.callback());
        QCOMPARE(log.texts(logging::Level::Warning, "core.modbus_scanner"), std::vector<std::string>{BUSY_TEXT});
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QVERIFY(scanner.scan_thread_alive());

        QVERIFY(first.wait_for_end());
        QTRY_VERIFY(!scanner.scan_thread_alive());
        QCOMPARE(probed_addresses(bus->requests()), std::vector<int>{2}); // the stop stayed in force
        QVERIFY(second.events().empty());

        scanner.start_async_scan(5, 7, 0.02, second.callback());
        QCOMPARE(scanner.scan_status(), ScanStatus::RUNNING);
        QVERIFY(second.wait_for_end());
        const auto events = second.events();
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[0].address, std::optional<int>(6));
        QCOMPARE(events[0].name, std::optional<std::string>("ZUDORA"));
        QCOMPARE(events[1].status, ScanStatus::COMPLETED);
        QCOMPARE(log.texts(logging::Level::Warning).size(), size_t(1));
    }

    // A callback that throws ends the sweep at that address with ERROR, logs the error and still
    // gets the end form; the link keeps its own timeout and retries.
    void throwingCallbackEndsWithError()
    {
        connect_link();
        bus->add_slave(2)->set_holding_text(10, "VADIVAZ", 6);
        bus->add_slave(4)->set_holding_text(10, "DUDADA", 6);
        Recorder rec;
        rec.set_hook([](const Event& e) {
            if (!e.is_end())
                throw std::runtime_error("сбой обработчика");
        });
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;

        scanner.start_async_scan(1, 6, 0.02, rec.callback());
        QVERIFY(rec.wait_for_end());

        const auto events = rec.events();
        QCOMPARE(events.size(), size_t(1)); // the throwing call is not recorded
        QCOMPARE(events[0].status, ScanStatus::ERROR);
        QCOMPARE(events[0].text, END_TEXT);
        QCOMPARE(scanner.scan_status(), ScanStatus::ERROR);
        QCOMPARE(log.texts(logging::Level::Error, "core.modbus_scanner"),
                 std::vector<std::string>{"Ошибка сканирования: сбой обработчика"});
        QCOMPARE(probed_addresses(bus->requests()), range(1, 2));
        QCOMPARE(link->client()->timeout(), LINK_TIMEOUT);
        QCOMPARE(link->client()->retries(), LINK_RETRIES);
    }

    // Each probe runs with the scan's timeout and one retry, and the link's own settings are back
    // after every probe, failed ones included: a probe that left them lowered would hand the
    // lowered values on to the later probes, which keep and restore whatever they find.
    void probeSettingsRestoredAfterEveryProbe()
    {
        connect_link();
        bus->add_slave(2)->add_exception({.code = 4});
        bus->add_slave(4)->set_holding_text(10, "VADIVAZ", 6);
        Recorder rec, after;
        std::vector<std::pair<double, int>> seen; // (timeout, retries) inside each callback
        std::mutex seen_mutex;
        rec.set_hook([&](const Event&) {
            auto rtu = link->client();
            std::lock_guard lock(seen_mutex);
            seen.emplace_back(rtu->timeout(), rtu->retries());
        });
        ModbusScanner scanner(link, TEST_PAUSE);
        const double probe_timeout = 0.05;

        scanner.start_async_scan(1, 4, probe_timeout, rec.callback());
        QVERIFY(rec.wait_for_end());

        {
            std::lock_guard lock(seen_mutex);
            QCOMPARE(seen.size(), size_t(2)); // address 4 and the end form
            for (const auto& [timeout, retries] : seen) {
                QCOMPARE(timeout, LINK_TIMEOUT);
                QCOMPARE(retries, LINK_RETRIES);
            }
        }
        // Address 1 and 3 are silent: two sends each, one probe timeout apart. With the link's
        // own timeout they would be at least LINK_TIMEOUT apart. The bounds leave room for a
        // loaded machine: the bus stamps a frame when its thread gets to read it, so a first
        // frame read late shortens the gap.
        for (int silent : {1, 3}) {
            const auto sends = requests_to(*bus, silent);
            QCOMPARE(sends.size(), size_t(2));
            const double gap = ms_between(sends[0].time, sends[1].time);
            QVERIFY2(gap >= 0.5 * probe_timeout * 1000 && gap < 0.9 * LINK_TIMEOUT * 1000,
                     qPrintable(QString::number(gap)));
        }

        // A disconnected link fails every probe at once; the settings are still put back.
        link->disconnect();
        after.set_hook([&](const Event&) {
            auto rtu = link->client();
            std::lock_guard lock(seen_mutex);
            seen.emplace_back(rtu->timeout(), rtu->retries());
        });
        QTRY_VERIFY(!scanner.scan_thread_alive());
        scanner.start_async_scan(1, 3, probe_timeout, after.callback());
        QVERIFY(after.wait_for_end());
        std::lock_guard lock(seen_mutex);
        QCOMPARE(seen.size(), size_t(3));
        QCOMPARE(seen.back(), std::make_pair(LINK_TIMEOUT, LINK_RETRIES));
    }

    // The production pause of 0.1 s follows every probed address.
    void defaultPauseBetweenAddresses()
    {
        connect_link();
        Recorder rec;
        ModbusScanner scanner(link);
        const double probe_timeout = 0.02;

        scanner.start_async_scan(1, 3, probe_timeout, rec.callback());
        QVERIFY(rec.wait_for_end());

        const auto requests = bus->requests();
        QCOMPARE(requests.size(), size_t(6));
        for (size_t i = 1; i + 1 < requests.size(); i += 2) {
            // Last send to one address, then its probe timeout and the pause before the next. The
            // bound takes the pause alone: the probe timeout is the room for a frame that the bus
            // stamped late.
            const double gap = ms_between(requests[i].time, requests[i + 1].time);
            QVERIFY2(gap >= 100, qPrintable(QString::number(gap)));
        }
    }

    // A link without RTU client ends the scan at the first address with ERROR; a disconnected link
    // (which keeps its RTU client) sweeps the whole range and finds nothing.
    void scanOverUnusableLink_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<ScanStatus>("status");
        QTest::newRow("never connected") << "never" << ScanStatus::ERROR;
        QTest::newRow("closed") << "closed" << ScanStatus::ERROR;
        QTest::newRow("disconnected") << "disconnected" << ScanStatus::COMPLETED;
    }
    void scanOverUnusableLink()
    {
        QFETCH(QString, how);
        QFETCH(ScanStatus, status);
        bus->add_slave(1)->set_holding_text(10, "VADIVAZ", 6);
        if (how != "never") {
            connect_link();
            if (how == "closed")
                link->close();
            else
                link->disconnect();
        }
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;

        scanner.start_async_scan(1, 5, 0.02, rec.callback());
        QVERIFY(rec.wait_for_end());

        const auto events = rec.events();
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].status, status);
        QCOMPARE(scanner.scan_status(), status);
        const auto errors = log.texts(logging::Level::Error, "core.modbus_scanner");
        if (status == ScanStatus::ERROR) {
            QCOMPARE(errors.size(), size_t(1));
            QVERIFY(QString::fromStdString(errors[0]).startsWith("Ошибка сканирования: "));
            QCOMPARE(scanner.current_address(), 1);
        } else {
            QVERIFY(errors.empty());
            QCOMPARE(scanner.current_address(), 5);
        }
        QCOMPARE(bus->request_count(), size_t(0));
    }

    // close() during a scan stops it and returns once the thread has ended, its end form included.
    void closeWaitsForThread()
    {
        connect_link();
        bus->add_slave(2)->set_reply_delay(300ms);
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);

        scanner.start_async_scan(2, 10, 0.5, rec.callback());
        QVERIFY(wait_for_request_to(*bus, 2));
        const auto t0 = Clock::now();
        scanner.close();
        QVERIFY(ms_between(t0, Clock::now()) < 900);
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QVERIFY(!scanner.scan_thread_alive());
        const auto events = rec.events();
        QVERIFY(!events.empty());
        QVERIFY(events.back().is_end());
        QCOMPARE(events.back().status, ScanStatus::STOPPED);
        QCOMPARE(probed_addresses(bus->requests()), std::vector<int>{2});
    }

    // close() gives up after 1.0 s. The thread left behind makes no callback, does not resume the
    // sweep although the stop event is cleared, and blocks new scans until it has ended.
    void closeGivesUpAfterOneSecond()
    {
        connect_link();
        bus->add_slave(2)->set_reply_delay(1500ms);
        bus->add_slave(3)->set_holding_text(10, "VADIVAZ", 6);
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;

        scanner.start_async_scan(2, 5, 3.0, rec.callback());
        QVERIFY(wait_for_request_to(*bus, 2));
        const auto t0 = Clock::now();
        scanner.close();
        const double waited = ms_between(t0, Clock::now());
        QVERIFY2(waited >= 950 && waited < 1400, qPrintable(QString::number(waited)));
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QVERIFY(scanner.scan_thread_alive());

        scanner.start_async_scan(3, 3, 0.02, rec.callback());
        QVERIFY(log.contains(logging::Level::Warning, BUSY_TEXT));

        QTRY_VERIFY_WITH_TIMEOUT(!scanner.scan_thread_alive(), 3000);
        QVERIFY(rec.events().empty());
        QCOMPARE(probed_addresses(bus->requests()), std::vector<int>{2});

        scanner.start_async_scan(3, 3, 0.02, rec.callback());
        QVERIFY(rec.wait_for_end());
        QCOMPARE(rec.events().size(), size_t(2));
        QCOMPARE(rec.events()[0].address, std::optional<int>(3));
    }

    // The scanner and the last outside reference to the link go while the thread is still in a
    // probe; the thread finishes on what it co-owns and then lets go of the link.
    void destroyedWhileThreadInProbe()
    {
        connect_link();
        bus->add_slave(1)->set_reply_delay(1300ms);
        Recorder rec;
        std::weak_ptr<ModbusClient> watch = link;
        {
            ModbusScanner scanner(link, TEST_PAUSE);
            scanner.start_async_scan(1, 5, 3.0, rec.callback());
            QVERIFY(wait_for_request_to(*bus, 1));
            link.reset();
        }
        QVERIFY(!watch.expired());
        QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 3000);
        QVERIFY(rec.events().empty());
        QCOMPARE(probed_addresses(bus->requests()), std::vector<int>{1});
    }

    // close() called from the callback, on the scan thread itself: no deadlock, the failed wait is
    // logged, and the thread stops without further calls.
    void closeFromCallback()
    {
        connect_link();
        bus->add_slave(2)->set_holding_text(10, "VADIVAZ", 6);
        bus->add_slave(3)->set_holding_text(10, "ZUDORA", 6);
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;
        rec.set_hook([&](const Event& e) {
            if (!e.is_end())
                scanner.close();
        });

        scanner.start_async_scan(1, 5, 0.02, rec.callback());
        // The owner touches nothing shared with the scan thread until the callback has closed the
        // scanner, so a start that published its thread only after launching it shows up as a race
        // under ThreadSanitizer.
        std::this_thread::sleep_for(150ms);
        QTRY_COMPARE(rec.events().size(), size_t(1)); // recorded after close() returned
        QTRY_VERIFY(!scanner.scan_thread_alive());
        QCOMPARE(rec.events().size(), size_t(1));
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QCOMPARE(probed_addresses(bus->requests()), range(1, 2));
        const auto warnings = log.texts(logging::Level::Warning, "core.modbus_scanner");
        QCOMPARE(warnings.size(), size_t(1));
        QVERIFY(QString::fromStdString(warnings[0]).startsWith("Ошибка при ожидании завершения потока сканирования: "));
    }

    // The synchronous scan: answering addresses with their names, no connection, a stop event
    // left set by an earlier background scan.
    void scanRange()
    {
        connect_link();
        bus->add_slave(3)->set_holding_text(10, "VADIVAZ", 6);
        bus->add_slave(5)->add_exception({.code = 1});
        bus->add_slave(7)->set_holding_text(10, "ZUVIDAR", 6);
        ModbusScanner scanner(link, TEST_PAUSE);

        const auto found = scanner.scan_range(1, 8, 0.02);
        QCOMPARE(found, (std::map<int, std::string>{{3, "VADIVAZ"}, {7, "ZUVIDAR"}}));
        QCOMPARE(scanner.scan_status(), ScanStatus::COMPLETED);
        QCOMPARE(scanner.current_address(), 8);
        QCOMPARE(scanner.progress(), 1.0);
        QCOMPARE(probed_addresses(bus->requests()), range(1, 8));
        QCOMPARE(requests_to(*bus, 1).size(), size_t(2));
        QCOMPARE(link->client()->timeout(), LINK_TIMEOUT);
        QCOMPARE(link->client()->retries(), LINK_RETRIES);
    }

    void scanRangeWithoutConnection()
    {
        connect_link();
        link->disconnect();
        ModbusScanner scanner(link, TEST_PAUSE);
        logging::Capture log;

        QVERIFY(scanner.scan_range(1, 5, 0.02).empty());
        QCOMPARE(scanner.scan_status(), ScanStatus::ERROR);
        QCOMPARE(log.texts(logging::Level::Warning, "core.modbus_scanner"),
                 std::vector<std::string>{"Нет активного соединения Modbus"});
        QCOMPARE(scanner.current_address(), 0);
        QCOMPARE(bus->request_count(), size_t(0));
    }

    void scanRangeWithStopLeftSet()
    {
        connect_link();
        bus->add_slave(1)->set_reply_delay(100ms);
        bus->add_slave(2)->set_holding_text(10, "VADIVAZ", 6);
        Recorder rec;
        ModbusScanner scanner(link, TEST_PAUSE);
        scanner.start_async_scan(1, 5, 0.4, rec.callback());
        QVERIFY(wait_for_request_to(*bus, 1));
        scanner.stop_async_scan();
        QVERIFY(rec.wait_for_end());
        bus->clear_requests();

        QVERIFY(scanner.scan_range(1, 5, 0.02).empty());
        QCOMPARE(scanner.scan_status(), ScanStatus::STOPPED);
        QCOMPARE(bus->request_count(), size_t(0));

        // close() clears the stop event: the next synchronous scan runs. Module 1 keeps quiet
        // there: answers 5 probe timeouts late would meet the probe of 2 on a loaded machine.
        scanner.close();
        bus->slave(1)->set_silent(true);
        QCOMPARE(scanner.scan_range(1, 3, 0.02), (std::map<int, std::string>{{2, "VADIVAZ"}}));
    }
};

QTEST_GUILESS_MAIN(TestModbusScanner)
#include "tst_modbus_scanner.moc"
