/*
 * Keeps one process-wide lister in a function-local static that starts as the platform
 * enumeration. serial_port_names calls through it, and set_serial_port_lister swaps it, turning an
 * empty replacement back into the platform one.
 */
#include "platform/serial_ports.h"

#include <QSerialPortInfo>

#include <utility>

namespace platform {

namespace {

SerialPortLister& current_lister()
{
    // Initialized once on the first call; every later call returns this same object.
    static SerialPortLister lister = system_serial_ports;
    return lister;
}

} // namespace

QStringList system_serial_ports()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    names.reserve(ports.size());
    for (const QSerialPortInfo& port : ports) {
#ifdef _WIN32
        names.append(port.portName());
#else
        names.append(port.systemLocation());
#endif
    }
    return names;
}

QStringList serial_port_names()
{
    return current_lister()();
}

SerialPortLister set_serial_port_lister(SerialPortLister lister)
{
    if (!lister)
        lister = system_serial_ports;
    return std::exchange(current_lister(), std::move(lister));
}

} // namespace platform
