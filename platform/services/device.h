// The device's unique identifier, as the game reports it to the game-backend service. On the
// desktop it is a random secret made once per installation and kept in the data directory: it
// is not derived from the hardware, so it can neither be guessed nor tie the player to a machine.
#pragma once

#include <filesystem>
#include <string>

namespace hv {

// The identifier the game logs in with. The app sets it from installSecret(); until then it is
// a random value made for this process.
const std::string& deviceUniqueIdentifier();
void setDeviceUniqueIdentifier(std::string id);

// The secret kept in `file`, made (48 hex digits from the system's secure random source, the
// file readable by its owner only) when the file is absent or unusable. Empty, with `error`
// set, when it cannot be kept.
std::string installSecret(const std::filesystem::path& file, std::string& error);

}  // namespace hv
