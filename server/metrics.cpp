/*
 * Builds one metrics page as text from the last readings and the panel's state, keeping nothing
 * between calls. Each family's HELP and TYPE lines are written whether or not it has a sample.
 * Samples taken from the supply also need a connection, so old readings vanish once it is lost;
 * the connected gauge and the two counters have a value on every page.
 */
#include "server/metrics.h"

#include "control/commands.h"
#include "measure/format.h"

#include <algorithm>

namespace {
// help goes out unescaped, so it must hold no backslash or line feed.
void Family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

void Sample(std::string& out, const char* name, const std::string& value)
{
    out += std::string(name) + ' ' + value + '\n';
}
} // namespace

std::string LabelValue(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xB0 could be negative and pass as
        // ASCII.
        const auto b = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else if (b < 0x80)
            out += c;
        else { // Latin-1 to UTF-8
            // The top two bits go in the lead byte, the low six in the second: 0xB0 becomes 0xC2
            // 0xB0.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string MetricsText(const LastReadings& last, const MetricsPanel& panel)
{
    std::string out;
    const bool on = panel.connected;
    Family(out, "ka3005p_connected", "gauge", "Whether the panel is connected to the supply.");
    Sample(out, "ka3005p_connected", on ? "1" : "0");
    Family(out, "ka3005p_info", "gauge", "The supply the panel is connected to.");
    // The labels carry the facts here, and the value is a constant 1.
    if (on)
        out += "ka3005p_info{identity=\"" + LabelValue(panel.identity) + "\",port=\"" +
               LabelValue(panel.port) + "\"} 1\n";
    Family(out, "ka3005p_voltage_volts", "gauge", "Output voltage as the supply measured it.");
    if (on && last.volts)
        Sample(out, "ka3005p_voltage_volts", FormatPlain(*last.volts));
    Family(out, "ka3005p_current_amperes", "gauge", "Output current as the supply measured it.");
    if (on && last.amps)
        Sample(out, "ka3005p_current_amperes", FormatPlain(*last.amps));
    Family(out, "ka3005p_power_watts", "gauge", "Output power: the latest voltage and current.");
    // Needs both factors: with one missing there is no sample rather than a 0.
    if (on && last.volts && last.amps)
        Sample(out, "ka3005p_power_watts", FormatPlain(*last.volts * *last.amps));
    Family(out, "ka3005p_set_voltage_volts", "gauge", "The voltage set-point the supply holds.");
    if (on && !last.setVoltage.empty())
        Sample(out, "ka3005p_set_voltage_volts",
               FormatPlain(DecodeSetVoltage(last.setVoltage).value));
    Family(out, "ka3005p_set_current_amperes", "gauge", "The current limit the supply holds.");
    if (on && !last.setCurrent.empty())
        Sample(out, "ka3005p_set_current_amperes",
               FormatPlain(DecodeSetCurrent(last.setCurrent).value));
    Family(out, "ka3005p_output_on", "gauge", "Whether the supply's output is switched on.");
    if (on && last.status)
        Sample(out, "ka3005p_output_on", *last.status & cmd::OutputBit ? "1" : "0");
    Family(out, "ka3005p_status_age_seconds", "gauge",
           "Seconds since the supply answered the status read that ka3005p_output_on shows.");
    // The floor of 0.0 keeps the age from going negative if statusAt is later than panel.now.
    if (on && last.status && last.statusAt)
        Sample(out, "ka3005p_status_age_seconds",
               FormatFixed(
                   std::max(0.0, std::chrono::duration<double>(panel.now - *last.statusAt).count()),
                   3));
    Family(out, "ka3005p_readings_total", "counter", "Measurements the supply answered.");
    Sample(out, "ka3005p_readings_total", std::to_string(last.answered));
    Family(out, "ka3005p_unanswered_total", "counter",
           "Measurements and status reads the supply did not answer.");
    Sample(out, "ka3005p_unanswered_total", std::to_string(last.unanswered));
    return out;
}
