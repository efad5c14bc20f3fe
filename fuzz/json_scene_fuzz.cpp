// Any bytes as a scene file: the checked reader, then the scene builder with its value checks,
// then a few frames of the real engine with its physics. Nothing may crash or assert.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz.h"
#include "game/register.h"
#include "platform/builtin.h"
#include "platform/core/engine.h"
#include "platform/core/json_file.h"
#include "platform/core/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        hv::Log::get().setStderr(false);
        hv::registerPlatformClasses();
        hv::registerGameClasses();
        return true;
    }();
    (void)ready;
    nlohmann::json doc;
    std::string error;
    if (!hv::parseJsonText(hv::fuzz::text(data, size), "fuzz.json", doc, error)) return 0;
    hv::Log::get().clearRecent();
    hv::Engine engine(hv::EngineConfig{HOOPVALE_CONTENT_DIR, {}});
    if (engine.loadSceneFromJson(doc, "Fuzz", 5, "fuzz.json")) {
        for (int i = 0; i < 4; ++i) {
            engine.input.beginFrame();
            engine.frame(1.0 / 30);
        }
    }
    return 0;
}
