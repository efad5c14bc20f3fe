// Showing a notification through the desktop's notification service (libnotify over the
// session bus). The browser build replaces this file.
//
// libnotify, and the GObject, GIO and image libraries it pulls in, are loaded only when a
// notification is first shown: most runs show none, and each library loaded at start-up costs
// every run time and memory. The few calls it takes are looked up by name in the library.
#include <dlfcn.h>

#include <mutex>

#include "platform/core/log.h"
#include "platform/services/notifications.h"

namespace hv {

namespace {

// libnotify's and GLib's C interface, as far as it is used here (gboolean is an int).
struct Libnotify {
    int (*init)(const char* appName) = nullptr;
    int (*getServerInfo)(char** name, char** vendor, char** version, char** specVersion) = nullptr;
    void* (*notificationNew)(const char* summary, const char* body, const char* icon) = nullptr;
    int (*show)(void* notification, void** error) = nullptr;
    void (*gFree)(void* p) = nullptr;
    void (*gErrorFree)(void* error) = nullptr;
    void (*gObjectUnref)(void* object) = nullptr;

    bool load() {
        void* lib = dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            logInfo(std::string("desktop notifications unavailable: ") + dlerror());
            return false;
        }
        auto find = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        const bool all = find(init, "notify_init") &&
                         find(getServerInfo, "notify_get_server_info") &&
                         find(notificationNew, "notify_notification_new") &&
                         find(show, "notify_notification_show") && find(gFree, "g_free") &&
                         find(gErrorFree, "g_error_free") && find(gObjectUnref, "g_object_unref");
        if (!all) {
            logInfo("desktop notifications unavailable: libnotify lacks a function it should have");
            return false;
        }
        return init("Hoopvale") != 0;
    }
};

}  // namespace

bool showDesktopNotification(const std::string& title, const std::string& text) {
    static std::once_flag once;
    static Libnotify api;
    static bool ready = false;
    std::call_once(once, [] { ready = api.load(); });
    if (!ready) return false;
    // Without a notification daemon on the session bus there is nobody to show it.
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
    if (!api.getServerInfo(&name, &vendor, &version, &specVersion)) return false;
    api.gFree(name);
    api.gFree(vendor);
    api.gFree(version);
    api.gFree(specVersion);
    void* n = api.notificationNew(title.c_str(), text.c_str(), nullptr);
    if (!n) return false;
    void* err = nullptr;
    const bool ok = api.show(n, &err) != 0;
    if (err) api.gErrorFree(err);
    api.gObjectUnref(n);
    return ok;
}

}  // namespace hv
