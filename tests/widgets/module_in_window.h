// The program's main window over a simulated line with one module: what the tests of the module
// panels share when they open a panel as the operator does (connect, scan, click the list item).
#pragma once

#include "core/settings_manager.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"
#include "ui/port_list.h"

#include <QtTest>

#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <memory>
#include <string>

// A module model of class Module at bus address `address` (named `name` when one is given) on a
// simulated line that is the machine's only port, and the main window, not yet shown, at the
// form's size, with the standard panels registered and the scan narrowed to the addresses next
// to the module's.
template <typename Module>
struct ModuleInWindow {
    explicit ModuleInWindow(int address, const std::string& name = {})
        : module(std::make_shared<Module>(address))
    {
        panel_factory::register_standard_panels();
        if (!name.empty())
            module->set_holding_text(Module::REG_NAME, name, 6);
        bus.add_slave(address, module);
        window->scan_range.start_addr = std::max(1, address - 1);
        window->scan_range.end_addr = address + 1;
    }
    // Shows the window and connects; false when the link does not come up.
    bool connect()
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        QTest::mouseClick(button("connectButton"), Qt::LeftButton);
        return window->modbus_client->is_connected();
    }
    // Scans and waits until the scan is over with the module in the list.
    bool scan()
    {
        QTest::mouseClick(button("scanButton"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !window->modbus_scanner->is_scanning() &&
                                            list()->count() == 1 &&
                                            !window->progress_timer.isActive(); },
                               10000);
    }
    // Clicks the module's list item, as the operator opens its panel.
    void click()
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(list()->item(0)).center());
    }
    // The page that the window shows, as a panel of class P (null for another page).
    template <typename P>
    P* shown_panel() const
    {
        return qobject_cast<P*>(stack()->currentWidget());
    }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    QListWidget* list() const { return window->findChild<QListWidget*>("listDevice"); }
    QStackedWidget* stack() const { return window->findChild<QStackedWidget*>("stackedWidget"); }

    sim::SimBus bus;
    std::shared_ptr<Module> module;
    PortList ports{{QString::fromStdString(bus.device_path())}};
    Settings settings = DEFAULT_SETTINGS;
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(settings);
};
