// Every level can be cleared within its shot budget, proved by the solver with real physics.
#include <gtest/gtest.h>

#include "game/level/shots.h"
#include "tests/support.h"
#include "tools/solver.h"

namespace hv::test {
namespace {

TEST(LevelSolver, EveryLevelClearsWithinItsShotBudget) {
    auto e = makeGameEngine();
    SolverOptions o;
    o.contentDir = HOOPVALE_CONTENT_DIR;
    for (const SceneEntry& s : e->sceneTable().entries()) {
        // The built levels: "Level" and a number, with a scene file.
        if (s.name.rfind("Level", 0) != 0 ||
            s.name.find_first_not_of("0123456789", 5) != std::string::npos)
            continue;
        if (!std::filesystem::exists(std::filesystem::path(HOOPVALE_CONTENT_DIR) / "scenes" /
                                     s.file))
            continue;
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(e->loadSceneNow(s));
        const Right3* budget = nullptr;
        for (GameObject* obj : e->objects()) {
            if (auto* r = obj->get<Right3>()) budget = r;
        }
        ASSERT_NE(budget, nullptr);
        const Solution sol = solveLevel(s.index, o);
        ASSERT_TRUE(sol.found) << sol.message;
        EXPECT_LE(static_cast<int>(sol.shots.size()), budget->touchLimiter);
        // The script it writes replays the same clear.
        EXPECT_TRUE(playLevel(s.index, sol.shots, o).cleared);
    }
}

}  // namespace
}  // namespace hv::test
