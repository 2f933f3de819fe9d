#pragma once
// Bit rate of an open serial device, set and read through the kernel's termios2 interface.
//
// cfsetospeed() only knows the Bxxx constants; rates such as 14400 or 128000 need BOTHER with the
// rate in c_ispeed/c_ospeed. The kernel header that declares termios2 clashes with <termios.h>, so
// everything that touches it stays in serial_line_speed.cpp.

#include <optional>

namespace serial {

// Sets input and output rate of the terminal `fd` to `baud` bits per second, keeping every other
// setting. False (errno set) when the driver refuses the rate or fd is no terminal.
bool set_line_speed(int fd, int baud);

// The output rate the driver reports for `fd`, or nothing when it cannot be read.
std::optional<int> line_speed(int fd);

} // namespace serial
