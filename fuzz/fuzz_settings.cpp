// Any bytes as a settings file: every line is taken by the reader's rules
// without a crash, whatever the chunks it arrives in.
#include "settings/initlines.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::string partial;
    bool afterCR = false;
    std::size_t seen = 0;
    auto onLine = [&](std::string_view line) {
        seen += line.size();
        if (line.find_first_of("\r\n") != std::string_view::npos)
            std::abort(); // a line never holds its own end
        const auto entry = ParseInitLine(line);
        if (!entry)
            return;
        if (entry->key.size() + 1 + entry->value.size() != entry->stripped.size())
            std::abort();
        (void)UnquoteInitValue(entry->value);
        (void)ParseDecimal(entry->value);
    };
    // Chunks of a size taken from the data itself, as reads of any size may come.
    const std::size_t chunk = size ? 1 + data[0] % 64 : 1;
    for (std::size_t at = 0; at < size; at += chunk)
        SplitInitLines(file.substr(at, chunk), false, partial, afterCR, onLine);
    SplitInitLines({}, true, partial, afterCR, onLine);
    if (seen > size)
        std::abort();
    return 0;
}
