#pragma once

// The line rate that the other end of the pseudo-terminal has set (bit/s), or 0
// when it cannot be read. On Linux the master sees the slave's line settings.
int LineRate(int masterFd);
