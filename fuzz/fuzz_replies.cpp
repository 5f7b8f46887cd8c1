// Any bytes as a reply from the supply: decoding never reads past the reply,
// never fails, and the status trace shows every byte.
#include "control/commands.h"
#include "measure/format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The panel reads at most 50 characters; take the bytes as they come.
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const double volts = DecodeOutVoltage(reply);
    const double amps = DecodeOutCurrent(reply);
    const SetPointReply v = DecodeSetVoltage(reply);
    const SetPointReply a = DecodeSetCurrent(reply);
    if (!std::isfinite(volts) || !std::isfinite(amps) || !std::isfinite(v.value) ||
        !std::isfinite(a.value))
        std::abort();
    if (v.fine && !v.coarse)
        std::abort(); // the fine slider moves only after the coarse one
    const std::string power = FormatPower(volts * amps);
    if (power.empty() || power.size() > 5 || power.find(',') != std::string::npos)
        std::abort();
    if (StatusTrace(reply).size() != 8 + 3 * size)
        std::abort();
    (void)ParseInt(reply);
    (void)FormatPlain(v.value);
    return 0;
}
