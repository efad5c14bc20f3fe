// The device's unique identifier, as the game reports it to the game-backend service. On the
// desktop it is a random secret made once per installation and kept in the data directory: it
// is not derived from the hardware, so it can neither be guessed nor tie the player to a machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv {

// The identifier the game logs in with. The app sets it from loadInstallSecret(); until then it is
// a random value made for this process.
const std::string& deviceUniqueIdentifier();
void setDeviceUniqueIdentifier(std::string id);

// The player's identity on the leaderboard, kept in `file`: 48 hex digits from the system's
// secure random source, readable by its owner only, one line. It is never replaced without a
// word, since a new secret is a new account and the old one is lost:
//   - absent: a new one is made;
//   - there but unreadable (no permission, a folder): kept as it is; no identity this run;
//   - damaged (empty, not hex digits, the wrong length): moved aside, then a new one is made;
//   - readable by others: made owner-only.
// A trailing LF or CRLF is part of a healthy file.
struct InstallSecret {
    std::string secret;                 // empty: the game plays without an online identity
    std::vector<std::string> problems;  // one line for the log per thing found and what was done
};
InstallSecret loadInstallSecret(const std::filesystem::path& file);

}  // namespace hv
