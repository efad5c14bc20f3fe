// A level's header (the LevelHeader template): the shot count, given once in the level's file,
// goes to the shot budget, the shots-left display and its label; the title names the level; the
// next-level button points at the following level of the scene table.
#pragma once

#include <vector>

#include "platform/core/reflect.h"

namespace hv {

class LevelHeader : public Behaviour {
  public:
    int shots = 3;
    int next = -1;  // build index the next-level button loads; -1: the following level
    // The shots the level is designed around, each [drag x, drag y, frames waited before it]
    // (the drag in world units from the press point): the level checker measures a player's
    // aim on them. The game itself does not use them.
    std::vector<Vec3> plan;

    void awake() override;
    static void describe(ClassBuilder<LevelHeader>& c) {
        c.field("shots", &LevelHeader::shots)
            .field("next", &LevelHeader::next)
            .field("plan", &LevelHeader::plan);
    }
};

}  // namespace hv
