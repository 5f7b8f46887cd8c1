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

// Qt's own options (QGuiApplication and QApplication take them, with one dash
// or two), left in argv for QApplication; those in the first list take a value.
bool IsQtOption(std::string_view arg, bool* takesValue)
{
    static const char* const withValue[] = {
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
        "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display", "session",
        "name", "style", "stylesheet", "visual", "ncols", "cmap"};
    static const char* const alone[] = {"reverse", "widgetcount", "testability", "nograb",
                                        "dograb", "sync"};
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    const std::string name(arg.substr(arg[1] == '-' ? 2 : 1));
    *takesValue = false;
    for (const char* known : alone)
        if (name == known)
            return true;
    for (const char* known : withValue) {
        if (name == known)
            return *takesValue = true;
        if (name.rfind(std::string(known) + '=', 0) == 0)
            return true;
    }
    return name.rfind("qmljsdebugger=", 0) == 0;
}

// The value of option name at argv[i] ("name VALUE", taking the next
// argument, or "name=VALUE"); none when argv[i] is another argument.
std::optional<std::string_view> OptionValue(int argc, const char* const argv[], int& i,
                                            std::string_view name)
{
    const std::string_view arg = argv[i];
    if (arg == name)
        return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

// A server's option at argv[i], with its port; false when it is none.
bool ServerOption(int argc, const char* const argv[], int& i, PanelOptions& options)
{
    for (const std::string_view name :
         {std::string_view("--remote"), std::string_view("--metrics")}) {
        const std::optional<std::string_view> value = OptionValue(argc, argv, i, name);
        if (!value)
            continue;
        const std::optional<std::uint16_t> port = Port(*value);
        std::optional<std::uint16_t>& slot = name == "--remote" ? options.remote : options.metrics;
        // A second one would silently win over the first: the user meant one of them.
        if (options.error.empty() && slot)
            options.error = std::string(name) + " is given more than once";
        if (!port && options.error.empty())
            options.error = std::string(name) + " takes a port number from 1 to 65535";
        slot = port;
        return true;
    }
    return false;
}

// --port NAME at argv[i]; false when it is none.
bool PortOption(int argc, const char* const argv[], int& i, PanelOptions& options)
{
    const std::optional<std::string_view> value = OptionValue(argc, argv, i, "--port");
    if (!value)
        return false;
    if (options.error.empty() && options.port)
        options.error = "--port is given more than once";
    if (value->empty() && options.error.empty())
        options.error = "--port takes the name of a serial port";
    options.port = std::string(*value);
    return true;
}
} // namespace

PanelOptions ParseOptions(int argc, const char* const argv[])
{
    PanelOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool takesValue = false;
        if (arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else if (ServerOption(argc, argv, i, options) || PortOption(argc, argv, i, options))
            continue;
        else if (IsQtOption(arg, &takesValue))
            i += takesValue ? 1 : 0;
        else if (options.error.empty())
            options.error = "unknown argument '" + std::string(arg) + "'";
    }
    return options;
}
