// A panel that is killed never closes its port: its exclusive lock (TIOCEXCL)
// stays on the pseudo-terminal, which the simulator keeps open, and every
// later open is refused (EBUSY) until the lock is lifted.
#pragma once

class OrphanLock {
public:
    explicit OrphanLock(int slave); // the simulator's own descriptor of the terminal
    // Lifts the lock when no other process holds the terminal open; true then.
    bool FreeIfOrphaned();

private:
    bool HeldBy(int pid) const;
    int slave_;
    unsigned long device_ = 0;
    int holder_ = -1; // the process last found holding the terminal
};
