#pragma once
// The machine's serial ports, by device name, as the main window offers them.

#include <QStringList>

#include <functional>

namespace platform {

// Lists device names; may throw, callers treat that as "no list".
using SerialPortLister = std::function<QStringList()>;

// The platform's enumeration (QSerialPortInfo): each port's device name in the order the platform
// gives, unsorted and unfiltered. Linux: the device path (/dev/ttyUSB0); Windows: the port name
// (COM3).
QStringList system_serial_ports();

// The names through the current lister: system_serial_ports() unless replaced.
QStringList serial_port_names();

// Replaces the lister for the whole process (an empty one restores system_serial_ports) and
// returns the previous one. Pseudo-terminals are never enumerated, so tests put theirs here.
// Call from the GUI thread.
SerialPortLister set_serial_port_lister(SerialPortLister lister);

} // namespace platform
