#include "app/options.h"

#include <string_view>

namespace {
std::optional<std::uint16_t> Port(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}
} // namespace

ServerOptions ParseServerOptions(int argc, const char* const argv[])
{
    ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view name :
             {std::string_view("--remote"), std::string_view("--metrics")}) {
            std::optional<std::string_view> value;
            if (arg == name)
                value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
            else if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                     arg[name.size()] == '=')
                value = arg.substr(name.size() + 1);
            if (!value)
                continue;
            const std::optional<std::uint16_t> port = Port(*value);
            if (!port && options.error.empty())
                options.error = std::string(name) + " takes a port number from 1 to 65535";
            (name == "--remote" ? options.remote : options.metrics) = port;
        }
    }
    return options;
}
