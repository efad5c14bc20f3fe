// Builds object trees from scene and template descriptions (JSON). See docs/scene-format.md.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/ids.h"

namespace hv {

class Engine;
class GameObject;
struct ObjectRef;

// A scene or template that cannot be built; the message names the file, object and field.
struct ContentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct LoadContext {
    LoadContext(Engine& e, std::string f, SceneId s) : engine(e), file(std::move(f)), scene(s) {}
    Engine& engine;
    std::string file;
    SceneId scene;
    std::string where;  // "object 'Hoop/Rim': field 'Shape.radius'" while a field is read
    struct PendingRef {
        ObjectRef* ref;
        std::string where;
    };
    std::vector<PendingRef> refs;
    std::vector<ObjectId> roots;
    std::vector<ObjectId> all;
    int templateDepth = 0;

    [[noreturn]] void fail(const std::string& message) const;
};

// Builds one object (and its children) as described; the objects are not yet live.
GameObject& buildObject(const nlohmann::json& desc, LoadContext& ctx, GameObject* parent,
                        const std::string& parentPath = {});
// Wires object references by name: first among the objects just built, then the whole world.
void resolveRefs(LoadContext& ctx);

}  // namespace hv
