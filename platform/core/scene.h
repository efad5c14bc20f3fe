// Scenes: the scene table (build index, name, file) and the scenes loaded or created at run time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ids.h"

namespace hv {

struct SceneEntry {
    int index = -1;
    std::string name;
    std::string file;  // relative to content/scenes
};

// The game's scenes by build index and name, read from content/scenes/scenes.json.
class SceneTable {
  public:
    // Returns an error message, or empty on success.
    std::string load(const std::filesystem::path& file);
    void add(SceneEntry e) { entries_.push_back(std::move(e)); }

    const SceneEntry* byIndex(int index) const;
    const SceneEntry* byName(std::string_view name) const;
    const std::vector<SceneEntry>& entries() const { return entries_; }

  private:
    std::vector<SceneEntry> entries_;
};

struct Scene {
    SceneId id;
    std::string name;
    int buildIndex = -1;  // -1 for scenes created at run time
    // Created at run time with a physics world of its own (the physics part keeps it); other
    // scenes use the default world of the running scene.
    bool ownPhysicsWorld = false;
};

}  // namespace hv
