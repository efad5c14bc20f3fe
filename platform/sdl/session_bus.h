// The desktop's session message bus at start-up. With none running, libdbus (which SDL's X11
// video and the desktop notifier use) would launch one: dbus-launch, searched for along the
// PATH and forked at every start, slow and not a game's business.
#pragma once

namespace hv {

// When no session bus address is set and the user's runtime folder holds no bus socket, marks
// the bus as absent (an address libdbus refuses at once), so nothing tries to launch one.
// Returns true when it did.
bool refuseSessionBusLaunch();

}  // namespace hv
