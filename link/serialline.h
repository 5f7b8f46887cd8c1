// The line to the supply as the session uses it: one exchange at a time, each
// call blocking until it is done. The serial port (link/comport.h) is the line
// of the panel; a test may lay another under the session.
#pragma once

#include <string>

class TSerialLine {
public:
    virtual bool Connected() const = 0;
    // Discards what was received and not read (and what could not be sent).
    virtual void ClearBuffer() = 0;
    virtual void Write(const std::string& bytes) = 0;
    // Up to count bytes: what has come when they are all there, or when the
    // read's time-out has passed.
    virtual std::string Read(int count) = 0;
    // Keeps the line quiet for ms: the supply knows where a command ends only
    // by the quiet time before the next one.
    virtual void Pause(int ms) = 0;

protected:
    ~TSerialLine() = default;
};
