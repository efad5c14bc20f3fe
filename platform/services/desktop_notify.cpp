// Showing a notification through the desktop's notification service (libnotify over the
// session bus). The browser build replaces this file.
#include <libnotify/notify.h>

#include <mutex>

#include "platform/services/notifications.h"

namespace hv {

bool showDesktopNotification(const std::string& title, const std::string& text) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Hoopvale"); });
    if (!ready) return false;
    // Without a notification daemon on the session bus there is nobody to show it.
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *specVersion = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &specVersion)) return false;
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(specVersion);
    NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    GError* err = nullptr;
    const bool ok = notify_notification_show(n, &err);
    if (err) g_error_free(err);
    g_object_unref(G_OBJECT(n));
    return ok;
}

}  // namespace hv
