/*
 * Builds a per-user path without creating or checking it; the uid keeps /tmp names apart.
 */
#include "link/virtualdir.h"

#include <cstdlib>
#include <unistd.h>

std::string VirtualSerialDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/virtual-serial";
    return "/tmp/virtual-serial-" + std::to_string(getuid());
}
