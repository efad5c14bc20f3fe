#include "platform/sdl/session_bus.h"

#include <cstdlib>
#include <filesystem>

namespace hv {

bool refuseSessionBusLaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return false;
    // Where a systemd user session keeps the bus; libdbus finds it there by itself.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))
        return false;
    return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0;
}

}  // namespace hv
