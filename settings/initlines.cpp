/*
 * Turns an InitSettings into the text of the settings file and applies such text back to one,
 * without touching a file itself. For writing, InitFileText puts the whole text together from
 * padded key lines. For reading, SplitInitLines cuts incoming chunks into lines, and its callback
 * can pass each to ApplyInitLine, which parses it and stores the value of a known key. Nothing is
 * kept here between calls: partial and afterCR belong to the caller, and one pair must follow a
 * stream from its first chunk to its last.
 */
#include "settings/initlines.h"

#include <algorithm>

namespace {
std::string PaddedKey(const std::string& key)
{
    std::string line = key;
    if (line.size() < std::size_t(InitKeyWidth))
        line.append(std::size_t(InitKeyWidth) - line.size(), ' ');
    return line;
}
} // namespace

std::string InitIntLine(const std::string& key, int value)
{
    return PaddedKey(key) + "= " + std::to_string(value);
}

std::string InitQuotedLine(const std::string& key, const std::string& value)
{
    return PaddedKey(key) + "= \"" + value + "\"";
}

std::optional<InitEntry> ParseInitLine(std::string_view line)
{
    // The padded key and "= " fill 32 columns, so a line with nothing after them is ignored and "=
    // 5" makes 33. Testing the size first also keeps line[0] valid for an empty line.
    if (line.size() <= 32 || line[0] == '#' || line[0] == ' ')
        return std::nullopt;
    InitEntry entry;
    entry.stripped.reserve(line.size());
    bool quoted = false;
    int equals = 0;
    std::size_t split = 0;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ' ' || c == '\t'))
            continue;
        // split is taken before the '=' is appended, so it is that sign's index: "FormLeft = 12",
        // suitably padded, becomes "FormLeft=12" with split 8. An '=' between quotes counts too.
        if (c == '=' && ++equals == 1)
            split = entry.stripped.size();
        entry.stripped += c;
    }
    if (equals != 1)
        return std::nullopt;
    entry.key = entry.stripped.substr(0, split);
    entry.value = entry.stripped.substr(split + 1);
    return entry;
}

std::optional<int> ParseDecimal(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    // Refuses empty text and a lone sign, which the loop would let through as 0.
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value cannot overflow however long the text is.
        // "-2147483648" passes, "2147483648" does not.
        if (value > (negative ? 2147483648LL : 2147483647LL))
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

std::string UnquoteInitValue(const std::string& value)
{
    return value.size() < 2 ? std::string() : value.substr(1, value.size() - 2);
}

void SplitInitLines(std::string_view chunk, bool last, std::string& partial, bool& afterCR,
                    const std::function<void(std::string_view)>& onLine)
{
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        // The flag outlives the chunk: a CR ending one and an LF starting the next are still one
        // line end, not an extra empty line.
        if (afterCR) {
            afterCR = false;
            if (chunk[pos] == '\n') {
                ++pos; // the LF of a CR LF
                continue;
            }
        }
        const std::size_t end = chunk.find_first_of("\r\n", pos);
        // Once a line has filled partial, room is 0 and the rest is scanned but dropped up to its
        // line end.
        const std::size_t room = InitMaxLine - partial.size(); // partial never grows beyond it
        if (end == std::string_view::npos) {
            partial.append(chunk.substr(pos, room));
            break;
        }
        partial.append(chunk.substr(pos, std::min(end - pos, room)));
        onLine(partial);
        partial.clear();
        afterCR = chunk[end] == '\r';
        pos = end + 1;
    }
    // Hands over a final line that has no line end.
    if (last && !partial.empty()) {
        onLine(partial);
        partial.clear();
    }
}

namespace {
std::string Safe(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos ? value : std::string();
}
} // namespace

std::string InitFileText(const InitSettings& settings, const std::string& date)
{
    std::string text;
    auto line = [&text](const std::string& l) { text += l + "\r\n"; };
    line(InitHeader + Safe(date));
    line(InitComment);
    line(InitIntLine("FormLeft", settings.formLeft));
    line(InitIntLine("FormTop", settings.formTop));
    line(InitQuotedLine("ComPort", Safe(settings.comPort)));
    for (std::size_t n = 1; n <= 4; ++n) {
        line(InitQuotedLine("StoreVolt_" + std::to_string(n), Safe(settings.storeVolt[n])));
        line(InitQuotedLine("StoreAmpere_" + std::to_string(n), Safe(settings.storeAmpere[n])));
    }
    line(InitEnd);
    return text;
}

std::optional<std::string> ApplyInitLine(std::string_view line, InitSettings& settings)
{
    const std::optional<InitEntry> entry = ParseInitLine(line);
    if (!entry)
        return std::nullopt;
    const std::string& key = entry->key;
    if (key == "FormLeft" || key == "FormTop") {
        const std::optional<int> value = ParseDecimal(entry->value);
        if (!value)
            return "##error init file:" + entry->stripped;
        (key == "FormLeft" ? settings.formLeft : settings.formTop) = *value;
    } else if (key == "ComPort") {
        settings.comPort = UnquoteInitValue(entry->value);
    } else {
        // A key matching no slot, such as StoreVolt_5, changes nothing and gives no diagnostic.
        for (std::size_t n = 1; n <= 4; ++n) {
            if (key == "StoreVolt_" + std::to_string(n))
                settings.storeVolt[n] = UnquoteInitValue(entry->value);
            else if (key == "StoreAmpere_" + std::to_string(n))
                settings.storeAmpere[n] = UnquoteInitValue(entry->value);
        }
    }
    return std::nullopt;
}
