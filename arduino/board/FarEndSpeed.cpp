/*
 * Reads the output bit rate through TCGETS2, or 0 when ioctl fails.
 */
#include "arduino/board/FarEndSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int farEndBaud(int fd) {
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return static_cast<int>(tio.c_ospeed);
}
