// What the supply holds after the commands it received (set-points and
// output), for the tests that check a run passes only through states its
// steps allow.
#pragma once

#include <cmath>
#include <string>

struct Held {
    int cv = 0, ma = 0; // centivolts, milliamperes
    bool out = false;
    bool operator==(const Held&) const = default;
};

inline Held After(Held held, const std::string& command)
{
    if (command.rfind("VSET1:", 0) == 0)
        held.cv = int(std::lround(std::stod(command.substr(6)) * 100));
    else if (command.rfind("ISET1:", 0) == 0)
        held.ma = int(std::lround(std::stod(command.substr(6)) * 1000));
    else if (command == "OUT1" || command == "OUT0")
        held.out = command == "OUT1";
    return held;
}

// No more voltage and no more current than bound's.
inline bool Within(const Held& state, const Held& bound)
{
    return state.cv <= bound.cv && state.ma <= bound.ma;
}

// A state a step allows: the output off, or on within the step's values while
// the step wants it on.
inline bool Allows(const Held& step, const Held& state)
{
    return !state.out || (step.out && Within(state, step));
}
