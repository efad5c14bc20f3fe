// The browser build shows no desktop notification: reminders stay in the page's store.
#include "platform/services/notifications.h"

namespace hv {

bool showDesktopNotification(const std::string&, const std::string&) {
    return false;
}

}  // namespace hv
