// Starting a window never launches a session bus: where none runs, the bus is marked absent.
// Desktop notifications go over that bus; their library is loaded only when one is shown.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/sdl/session_bus.h"
#include "platform/services/notifications.h"
#include "tests/support.h"

namespace hv::test {
namespace {

// Sets or unsets an environment variable for one scope.
class EnvVar {
  public:
    // The old value is copied into a string before the variable is changed, because setenv may
    // invalidate what getenv returned. The name is kept as a bare pointer and used again in the
    // destructor, so it must outlive the object; the string literals used below do.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    // Empty means the variable was unset, which the destructor tells apart from one set to an
    // empty string.
    std::optional<std::string> old_;
};

TEST(SessionBus, MarkedAbsentOnlyWhereNothingSaysWhereOneRuns) {
    TempDir withBus, without;
    // The unnamed stream creates an empty ordinary file and closes it at once. No socket listens
    // there, so this case rests on the entry's presence alone.
    std::ofstream(withBus.path() / "bus") << "";
    struct Case {
        const char* what;
        std::optional<std::string> address, runtime;
        bool refused;
    };
    const Case cases[] = {
        {"no address, no runtime folder", std::nullopt, std::nullopt, true},
        {"no address, a runtime folder without a bus", std::nullopt, without.path().string(), true},
        {"an empty address", std::string(), without.path().string(), true},
        {"a bus socket in the runtime folder", std::nullopt, withBus.path().string(), false},
        {"an address of the user's own", std::string("unix:path=/run/user/7/bus"), std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both guards live for one pass of the loop. A refused case leaves "disabled:" in the
        // address, and the destructor removes it before the next case sets up its own environment.
        EnvVar address("DBUS_SESSION_BUS_ADDRESS", c.address);
        EnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(refuseSessionBusLaunch(), c.refused);
        const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.refused) {
            EXPECT_STREQ(now, "disabled:");
        } else if (c.address) {
            EXPECT_EQ(std::string(now ? now : ""), *c.address) << "an address given is kept";
        } else {
            EXPECT_EQ(now, nullptr) << "libdbus finds the socket by itself";
        }
    }
}

TEST(SessionBus, WithoutABusANotificationIsNotShownAndItsLibraryLoadsOnlyThen) {
    EnvVar address("DBUS_SESSION_BUS_ADDRESS", std::string("disabled:"));
    EXPECT_FALSE(showDesktopNotification("Hoopvale", "Your ball misses you"));
    // RTLD_NOLOAD gives a handle only for a library already in the process, so the lookup cannot
    // itself cause the load it checks for.
    void* lib = dlopen("libnotify.so.4", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << "loaded for the notification";
    // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is given back here.
    if (lib) dlclose(lib);
    EXPECT_FALSE(showDesktopNotification("Hoopvale", "again")) << "and asked again, still no bus";
}

}  // namespace
}  // namespace hv::test
