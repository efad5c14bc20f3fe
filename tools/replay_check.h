// The round checker the leaderboard service runs: plays a contest round's proof again with the
// game's own engine, behaviours and content, headless, and says what score it reaches.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace hv::server {

// One proof in, one verdict out: {"ran": true, "score": N, "recording": key (recordingKey)},
// or {"ran": false, "code": "OtherVersion" | "InvalidProof", "error": text}.
nlohmann::json checkRound(const nlohmann::json& proof, const std::filesystem::path& contentDir);

}  // namespace hv::server
