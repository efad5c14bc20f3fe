/*
 * Collects the engine's state into one JSON object without changing the engine. It walks the
 * objects with their behaviours, then the loaded scenes, the recent log lines and the played
 * sounds, and joins these lists with the clock values at the end. The key names are what readers
 * of the dump depend on.
 */
#include "platform/dump.h"

#include "platform/audio/audio.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/reflect.h"

namespace hv {

nlohmann::json dumpState(const Engine& engine) {
    nlohmann::json objects = nlohmann::json::array();
    for (const GameObject* o : engine.objects()) {
        const Vec3 p = o->worldPosition();
        nlohmann::json texts = nlohmann::json::array();
        nlohmann::json behaviours = nlohmann::json::array();
        for (const auto& b : o->behaviours()) {
            // Behaviours that show no text are left out, so positions in "texts" do not match
            // those in "behaviours".
            if (!b->shownText().empty()) texts.push_back(std::string(b->shownText()));
            if (b->classInfo()) behaviours.push_back(b->classInfo()->name);
        }
        const Scene* s = engine.scene(o->scene());
        // Nested braces become a JSON object when every item is a pair that starts with a string,
        // otherwise an array. That is why "position" comes out as three plain numbers.
        objects.push_back({{"name", o->name},
                           {"tag", o->tag},
                           {"active", o->activeSelf()},
                           {"activeInHierarchy", o->activeInHierarchy()},
                           {"position", {p.x, p.y, p.z}},
                           {"rotation", o->worldRotation()},
                           {"texts", texts},
                           {"behaviours", behaviours},
                           {"scene", s ? s->name : ""}});
    }
    const Scene* active = engine.activeScene();
    nlohmann::json scenes = nlohmann::json::array();
    for (const auto& s : engine.scenes())
        scenes.push_back(s->name);
    nlohmann::json log = nlohmann::json::array();
    for (const auto& line : Log::get().recent())
        log.push_back(line);
    nlohmann::json sounds = nlohmann::json::array();
    for (const PlayRecord& r : audio(engine).played()) {
        sounds.push_back({{"frame", r.frame},
                          {"source", r.source},
                          {"clip", r.clip},
                          {"oneShot", r.oneShot},
                          {"muted", r.muted}});
    }
    // An active-scene index of -1 means either that no scene is active or that the active one was
    // created at run time; the name helps to tell them apart.
    return {{"frame", engine.time.frameCount},
            {"sounds", sounds},
            {"time", engine.time.time},
            {"timeScale", engine.time.timeScale},
            {"fixedSteps", engine.time.fixedStepCount},
            {"activeScene",
             {{"index", active ? active->buildIndex : -1}, {"name", active ? active->name : ""}}},
            {"scenes", scenes},
            {"objects", objects},
            {"log", log}};
}

}  // namespace hv
