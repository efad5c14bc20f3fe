// Stars for a cleared level: one to three by the shots the clear took, against thresholds
// per level (set from the level checker's figures: three for the fewest shots it needs).
// Shown on the cleared panel, popping in one by one; the best result per level is kept in the
// progress record under "StarsLevel" followed by the level's build index, so the level
// select can show it. Coins are not touched: the cleared screen pays as before.
#pragma once

#include <string>
#include <vector>

#include "game/common.h"

namespace hv {

struct StarThreshold {
    int level = 0;
    int three = 1;  // at most this many shots: three stars
    int two = 2;    // at most this many: two; more: one
};

class LevelStars : public Drawable {
  public:
    std::vector<StarThreshold> thresholds;
    float spacing = 150;  // design pixels between star centres
    float radius = 62;
    float seconds = 0.3f;  // between one star's pop and the next
    Color gold{255, 210, 63, 255};
    Color empty{70, 84, 140, 255};

    LevelStars() { screen = true; }
    // 1 to 3; a level without thresholds earns one star per clear.
    static int earned(const std::vector<StarThreshold>& table, int level, int shots);
    static std::string key(int level);
    // "★★☆" for two of three.
    static std::string glyphs(int stars);

    int stars() const { return stars_; }
    // Stars already popped in (the count-up).
    int shown() const;
    void onEnable() override;
    void update() override;
    void draw(Renderer& r) override;
    static void describe(ClassBuilder<LevelStars>& c);

  private:
    int stars_ = 0;
    float t_ = 0;
};

}  // namespace hv
