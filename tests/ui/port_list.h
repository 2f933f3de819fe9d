// The machine's serial ports as the tests choose them: a port lister put in place for the
// lifetime of the object.
#pragma once

#include "platform/serial_ports.h"

#include <QStringList>

#include <functional>
#include <stdexcept>
#include <utility>

class PortList {
public:
    explicit PortList(QStringList names) : names_(std::move(names))
    {
        previous_ = platform::set_serial_port_lister([this] {
            ++calls;
            if (during_call)
                during_call();
            if (fail)
                throw std::runtime_error("enumeration failed");
            return names_;
        });
    }
    ~PortList() { platform::set_serial_port_lister(previous_); }
    PortList(const PortList&) = delete;
    PortList& operator=(const PortList&) = delete;

    void set(QStringList names) { names_ = std::move(names); }

    // Enumerations so far; `during_call` runs inside each, and `fail` makes them throw.
    int calls = 0;
    bool fail = false;
    std::function<void()> during_call;

private:
    QStringList names_;
    platform::SerialPortLister previous_;
};
