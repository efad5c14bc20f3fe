/*
 * Spreads a level's settings over its header as it awakes. One walk through the header's subtree
 * sets the shot budget, counter and label; the title is then filled from the scene's name, and a
 * depth-first search finds the next-level button that receives the target.
 */
#include "game/level/level_header.h"

#include <cstdio>
#include <functional>
#include <string>

#include "game/level/navigation.h"
#include "game/level/shots.h"
#include "platform/core/engine.h"
#include "platform/render/components.h"

namespace hv {

namespace {

// A scene of the campaign: "Level" and a number.
bool isLevel(const std::string& name) {
    // "Level12" passes; "Level" alone is too short, and "LevelSelect" fails on its letters.
    return name.size() > 5 && name.rfind("Level", 0) == 0 &&
           name.find_first_not_of("0123456789", 5) == std::string::npos;
}

}  // namespace

void LevelHeader::awake() {
    Engine& e = engine();
    // The widest int fits: the x, a sign, ten digits and the terminator take 13 characters.
    char label[16];
    std::snprintf(label, sizeof label, "x%d", shots);
    std::function<void(GameObject&)> visit = [&](GameObject& o) {
        if (auto* budget = o.get<Right3>()) budget->touchLimiter = shots;
        if (auto* counter = o.get<Counter>()) counter->count = shots;
        if (o.name == "Shots Label") {
            if (auto* t = o.get<Text>()) t->text = label;
        }
        for (ObjectId id : o.children()) {
            if (GameObject* c = e.find(id)) visit(*c);
        }
    };
    visit(gameObject());

    const Scene* scene = e.scene(gameObject().scene());
    if (!scene) return;
    if (GameObject* title = e.findByName("Level Title"); title && isLevel(scene->name)) {
        if (auto* t = title->get<Text>()) {
            t->text = "Level ";
            t->text += scene->name.substr(5);
        }
    }
    int to = next;
    if (to < 0) {
        for (const SceneEntry& s : e.sceneTable().entries()) {
            // The table need not be sorted: from index 3, a level at 7 is taken first, then
            // replaced by one at 5.
            if (s.index > scene->buildIndex && isLevel(s.name) && (to < 0 || s.index < to))
                to = s.index;
        }
    }
    // After the last level `to` stays -1, so the button keeps the target it already had.
    const SceneEntry* entry = to >= 0 ? e.sceneTable().byIndex(to) : nullptr;
    if (!entry) return;
    std::function<NextLevel*(GameObject&)> find = [&](GameObject& o) -> NextLevel* {
        if (auto* n = o.get<NextLevel>()) return n;
        for (ObjectId id : o.children()) {
            if (GameObject* c = e.find(id); c && find(*c)) return find(*c);
        }
        return nullptr;
    };
    if (NextLevel* n = find(gameObject())) {
        n->index = entry->index;
        n->levelName = entry->name;
    }
}

}  // namespace hv
