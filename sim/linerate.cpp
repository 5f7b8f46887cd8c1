// Kept apart: <asm/termbits.h> (for custom rates) cannot share a file with <termios.h>.
#include "sim/linerate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int LineRate(int masterFd)
{
    struct termios2 tio {};
    if (ioctl(masterFd, TCGETS2, &tio) != 0)
        return 0;
    return int(tio.c_ospeed);
}
