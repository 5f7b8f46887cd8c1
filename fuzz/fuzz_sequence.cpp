// Any bytes as a step file: the reader refuses or takes them without crashing
// or hanging, names a line when it refuses, leaves the steps alone then, and
// what it takes is written back to a file that reads back to the same steps.
#include "control/sequence.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<SeqStep> before = {SeqStep{100, 200, true, 30, -1, -1}};
    std::vector<SeqStep> steps = before;
    const auto why = ReadSequence(bytes, steps);
    if (why) {
        if (why->rfind("line ", 0) != 0 || steps != before)
            std::abort();
        return 0;
    }
    if (steps.empty() || steps.size() > std::size_t(MaxSequenceSteps))
        std::abort();
    for (const SeqStep& s : steps)
        if (s.centivolts < 0 || s.centivolts > 3099 || s.milliamps < 0 || s.milliamps > 5099 ||
            s.deciseconds < 10 || s.deciseconds > 864000 || s.untilMilliamps < -1 ||
            s.untilMilliamps > 5099 || s.untilCentivolts < -1 || s.untilCentivolts > 3099)
            std::abort();
    const std::string written = WriteSequence(steps);
    std::vector<SeqStep> again;
    if (ReadSequence(written, again) || again != steps || WriteSequence(again) != written)
        std::abort();
    return 0;
}
