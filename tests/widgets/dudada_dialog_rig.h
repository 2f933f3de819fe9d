// What the tests of the analog-input module's dialogs share: one simulated module on a simulated
// line, a link and the module's driver, and the module's updater entered in the updater registry
// as a panel enters it. The updater never ticks by itself: tick() runs one refresh and delivers
// its report, so every test decides when a report arrives.
#pragma once

#include "core/console.h"
#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "oxa_modules/oxa_znip.h"
#include "sim/sim_bus.h"
#include "sim/znip_module.h"
#include "widgets/device_updater.h"
#include "widgets/widget_oxaai_control.h"

#include <QtTest>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dialog_rig {

constexpr int ADDR = 9;
constexpr int NEVER = 3600 * 1000; // an updater period that never ends within a test

// A write request as the module saw it.
struct Write {
    int function = 0;
    int address = 0;
    std::vector<uint16_t> values;

    bool operator==(const Write&) const = default;
};

inline QString describe(const std::vector<Write>& writes)
{
    QStringList parts;
    for (const Write& w : writes) {
        QStringList values;
        for (uint16_t v : w.values)
            values << QString::number(v);
        parts << QStringLiteral("f%1@%2[%3]").arg(w.function).arg(w.address).arg(values.join(','));
    }
    return parts.join(QStringLiteral(" "));
}

// Shows `window`, makes it the active window and gives `field` the keyboard focus, as the
// operator's click into the field does.
inline bool focus_field(QWidget& window, QWidget* field)
{
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    field->setFocus();
    return QTest::qWaitFor([field] { return field->hasFocus(); }, 2000);
}

struct Rig {
    sim::SimBus bus;
    std::shared_ptr<sim::ZnipModule> module = std::make_shared<sim::ZnipModule>(ADDR);
    std::shared_ptr<ModbusClient> client = std::make_shared<ModbusClient>();
    std::shared_ptr<oxa_znip::DudADA> driver;
    std::shared_ptr<DeviceUpdater> updater;
    // Every report of the updater, as it reaches this thread.
    std::vector<oxa_znip::DudADA::Report> reports;

    Rig()
    {
        bus.add_slave(ADDR, module);
        // Short, so that an unanswered request ends soon.
        if (!client->connect(bus.device_path(), 115200, "N", 1, 0.3))
            throw std::runtime_error("cannot connect to the simulated line");
        client->client()->set_retries(0);
        driver = std::make_shared<oxa_znip::DudADA>(client, ADDR);
        updater = std::make_shared<DeviceUpdater>(driver, NEVER);
        WidgetDUDADAControl::_updater_registry()[{client.get(), ADDR}] = updater;
        QObject::connect(updater.get(), &DeviceUpdater::data_updated, &context,
                         [this](const oxa_znip::DudADA::Report& r) { reports.push_back(r); });
        // As a panel leaves it after its first data: every group read once, then only the name,
        // the measurements and the counter.
        if (!tick())
            throw std::runtime_error("no first report");
        updater->set_flag("read_comm", false);
        updater->set_flag("read_ai_config", false);
        updater->set_flag("read_calibr", false);
        bus.clear_requests();
    }

    ~Rig()
    {
        WidgetDUDADAControl::_updater_registry().erase({client.get(), ADDR});
        updater->close();
    }

    // One refresh with the current flags. True once its report has reached every receiver on this
    // thread.
    bool tick()
    {
        return tick_around([] {});
    }

    // One refresh whose report is already queued to every receiver when `meanwhile` runs: the
    // report reaches receivers that are gone or disconnected by then as a call already posted.
    // Then the posted calls are delivered. A probe connected after every receiver tells when the
    // emission has posted them all.
    bool tick_around(const std::function<void()>& meanwhile)
    {
        std::atomic<bool> emitted{false};
        const QMetaObject::Connection probe = QObject::connect(
            updater.get(), &DeviceUpdater::data_updated, updater.get(),
            [&emitted](const oxa_znip::DudADA::Report&) { emitted = true; },
            Qt::DirectConnection);
        const std::size_t before = reports.size();
        updater->update_registers_async();
        // The GUI thread must not run its event loop here, or the posted calls would be delivered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!emitted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QObject::disconnect(probe);
        if (!emitted)
            return false;
        meanwhile();
        if (!QTest::qWaitFor([&] { return reports.size() > before; }, 5000))
            return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    const oxa_znip::DudADA::Report& last_report() const { return reports.back(); }

    // The write requests (functions 6 and 16) in the log, in order.
    std::vector<Write> writes() const
    {
        std::vector<Write> list;
        for (const sim::Request& r : bus.requests())
            if (r.function == 6 || r.function == 16)
                list.push_back({r.function, r.address, r.values});
        return list;
    }

    // True when a read of holding registers touched register `reg`.
    bool read_holding(int reg) const
    {
        for (const sim::Request& r : bus.requests())
            if (r.function == 3 && r.address <= reg && reg < r.address + r.count)
                return true;
        return false;
    }

    QObject context;
};

} // namespace dialog_rig

Q_DECLARE_METATYPE(dialog_rig::Write)
Q_DECLARE_METATYPE(std::vector<dialog_rig::Write>)
