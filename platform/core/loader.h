// Builds object trees from scene and template descriptions (JSON). See docs/scene-format.md.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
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
    void reset(std::string_view f, SceneId s);

    Engine& engine;
    std::string file;
    SceneId scene;

    // Where the loader is, kept as views and turned into text only for a message, so building
    // objects costs no string work.
    std::vector<std::string_view> path;  // object names from the root down
    std::string_view component, field;
    std::string where() const;  // "object 'Hoop/Rim': field 'Shape.radius'"
    std::string objectPath() const;

    struct PendingRef {
        ObjectRef* ref;
        std::string where;
    };
    std::vector<PendingRef> refs;
    std::vector<ObjectId> roots;
    std::vector<ObjectId> all;
    int templateDepth = 0;

    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void failHere(const std::string& message) const { fail(where() + ": " + message); }
};

// How deep objects may nest (templates included) and how many one scene or template may make.
constexpr std::size_t kMaxObjectDepth = 64;
constexpr std::size_t kMaxObjectsPerLoad = 20000;

// Builds one object (and its children) as described; the objects are not yet live.
GameObject& buildObject(const nlohmann::json& desc, LoadContext& ctx, GameObject* parent);
// Wires object references by name: first among the objects just built, then the whole world.
void resolveRefs(LoadContext& ctx);
// Checks what was built before it comes to life: places and scales within the world's bounds,
// and each behaviour's own check (collider sizes under the final scale). Throws ContentError.
void checkBuilt(const LoadContext& ctx);

}  // namespace hv
