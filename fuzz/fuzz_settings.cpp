// Any bytes as a settings file: every line is taken by the reader's rules
// without a crash, whatever the chunks it arrives in; what was read, written
// again and read back is the same wherever a value can survive the trip; and a
// written file always has its fourteen lines, whatever bytes a value holds.
// Lines longer than InitMaxLine (the bytes repeated into one) come out cut,
// exactly as a plain split of the whole file cut to that length gives them.
#include "settings/initlines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Reads file in chunks of the given size into settings.
void Load(std::string_view file, std::size_t chunk, InitSettings& settings)
{
    std::string partial;
    bool afterCR = false;
    std::size_t seen = 0;
    auto onLine = [&](std::string_view line) {
        seen += line.size();
        Check(line.size() <= InitMaxLine);
        Check(line.find_first_of("\r\n") == std::string_view::npos); // never its own end
        if (const auto entry = ParseInitLine(line))
            Check(entry->key.size() + 1 + entry->value.size() == entry->stripped.size());
        (void)ApplyInitLine(line, settings);
    };
    for (std::size_t at = 0; at < file.size(); at += chunk)
        SplitInitLines(file.substr(at, chunk), false, partial, afterCR, onLine);
    SplitInitLines({}, true, partial, afterCR, onLine);
    Check(seen <= file.size());
}

// Fourteen lines, each ending with CR LF, and no other line end anywhere.
void CheckLines(const std::string& text)
{
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            Check(i + 1 < text.size() && text[i + 1] == '\n');
            ++crlf;
            ++i;
        } else {
            Check(text[i] != '\n');
        }
    }
    Check(crlf == 14 && text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
}

// A value that the writer's quotes carry back unchanged: no '=' (its line would
// hold two) and no double quote (it would shift the reader's toggling).
bool Survives(const std::string& value) { return value.find_first_of("=\"") == std::string::npos; }

// The lines of text by a plain reading of the rules, each cut to InitMaxLine.
std::vector<std::string> PlainLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != '\r' && text[i] != '\n')
            continue;
        if (!end || i > start)
            lines.emplace_back(text.substr(start, std::min(i - start, InitMaxLine)));
        if (!end && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

// The bytes repeated beyond InitMaxLine, split in chunks of the given size.
void CheckLongLines(std::string_view file, std::size_t chunk)
{
    std::string text;
    while (text.size() <= InitMaxLine + file.size())
        text += file;
    std::vector<std::string> lines;
    std::string partial;
    bool afterCR = false;
    auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        SplitInitLines(std::string_view(text).substr(at, chunk), false, partial, afterCR, onLine);
        Check(partial.size() <= InitMaxLine);
    }
    SplitInitLines({}, true, partial, afterCR, onLine);
    Check(lines == PlainLines(text));
}

void CheckSame(const std::string& read, const std::string& readBack)
{
    Check(!Survives(read) || read == readBack);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::size_t chunk = size ? 1 + data[0] % 64 : 1; // reads of any size may come

    InitSettings first;
    first.comPort = "COM1";
    Load(file, chunk, first);
    const std::string written = InitFileText(first, "16.12.26");
    CheckLines(written);

    InitSettings second; // nothing of it may show through where a value survives
    second.formLeft = second.formTop = 12345;
    second.comPort = "unset";
    second.storeVolt.fill("unset");
    second.storeAmpere.fill("unset");
    Load(written, 7, second);
    Check(second.formLeft == first.formLeft && second.formTop == first.formTop);
    CheckSame(first.comPort, second.comPort);
    for (std::size_t n = 1; n <= 4; ++n) {
        CheckSame(first.storeVolt[n], second.storeVolt[n]);
        CheckSame(first.storeAmpere[n], second.storeAmpere[n]);
    }

    // Repeated into long lines where the bytes hold few line ends (at most some
    // 64 lines then: many short ones would only be slow, and are checked above);
    // for one input in four, as the 64 KiB take their time.
    const auto ends =
        std::count_if(file.begin(), file.end(), [](char c) { return c == '\r' || c == '\n'; });
    if (size >= 16 && data[1] % 4 == 0 && std::size_t(ends) * 1024 <= size)
        CheckLongLines(file, 1 + std::size_t(data[size - 1]) * 997);

    // The bytes themselves as a garbled reply stored on a slot, and as a port name.
    InitSettings garbled;
    garbled.storeVolt[2] = std::string(file);
    garbled.comPort = std::string(file);
    CheckLines(InitFileText(garbled, "16.12.26"));
    return 0;
}
