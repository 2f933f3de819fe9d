#include "core/serial_line_speed.h"

// Only the kernel's termios definitions here: <termios.h> must not be included in this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace serial {

bool set_line_speed(int fd, int baud)
{
    if (baud <= 0) {
        errno = EINVAL;
        return false;
    }
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) == -1)
        return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<int> line_speed(int fd)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) == -1)
        return std::nullopt;
    return static_cast<int>(tio.c_ospeed);
}

} // namespace serial
