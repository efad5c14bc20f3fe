/*
 * Judges one proof in stages, parsing it, comparing versions and then replaying it, and any stage
 * can end the call with a refusal. The engine is built only after the first two pass, so a
 * malformed or mismatched proof costs no simulation.
 */
#include "tools/replay_check.h"

#include "game/contest/round.h"
#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/project.h"

namespace hv::server {

nlohmann::json checkRound(const nlohmann::json& j, const std::filesystem::path& contentDir) {
    auto refuse = [](const char* code, const std::string& why) {
        return nlohmann::json{{"ran", false}, {"code", code}, {"error", why}};
    };
    std::string error;
    const auto proof = RoundProof::fromJson(j, error);
    if (!proof) return refuse("InvalidProof", error);
    const std::string version = gameVersion(contentDir);
    if (proof->version != version)
        return refuse("OtherVersion",
                      "played with " + proof->version + ", checked with " + version);
    registerPlatformClasses();
    registerGameClasses();
    Log::get().setStderr(false);
    EngineConfig cfg{contentDir, {}};
    loadProjectSettings(cfg.contentDir / "project.json", cfg);
    Engine e(cfg);  // a fresh engine and memory store for every round
    const ReplayResult r = replayRound(e, *proof);
    // A replay that cannot run shares its code with a proof that fails to parse; the error text
    // tells them apart.
    if (!r.ran) return refuse("InvalidProof", r.error);
    return {{"ran", true}, {"score", r.score}, {"recording", recordingKey(*proof)}};
}

}  // namespace hv::server
