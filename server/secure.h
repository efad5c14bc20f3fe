// Random identifiers and one-way hashes for the leaderboard service.
#pragma once

#include <string>
#include <string_view>

namespace hv::server {

// `bytes` bytes from the operating system's secure random source, as lower-case hex.
std::string randomHex(std::size_t bytes);
// SHA-256 of `text` as lower-case hex.
std::string sha256Hex(std::string_view text);

}  // namespace hv::server
