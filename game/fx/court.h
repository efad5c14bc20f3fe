// The court's looks: a themed backdrop per group of scenes, patterns that mark the mechanisms
// by shape as well as colour, the ball's trail and a net that answers every ball it meets.
//
// A scene picks its look from a small table keyed by its build index (CourtTheme, placed
// once by the HUD template and the contest), so level files stay free of decoration. The
// backdrop is one drawable at the bottom of the scene that holds still from its first frame:
// it is painted straight into the cached background and costs nothing per frame.
#pragma once

#include <string>
#include <vector>

#include "game/common.h"

namespace hv {

// One look of the court.
struct CourtLook {
    std::string name;
    std::string scenery = "gym";  // "gym", "park", "beach", "arena"
    Color skyTop{20, 28, 60, 255};
    Color skyBottom{44, 60, 110, 255};
    Color band{12, 16, 36, 255};  // the letterbox bands and the camera's clear colour
    Color far{30, 40, 80, 255};   // the scenery behind the court
    Color light{255, 233, 176, 255};
    Color floor{201, 139, 79, 255};
    Color floorLine{255, 255, 255, 200};
    Color wall{123, 132, 150, 255};
    Color hazard{255, 90, 31, 255};
};

// Which scenes show a look: build indices from..to, both included.
struct CourtRange {
    int from = 0, to = -1;
    std::string look;
};

// Chooses the running scene's look, paints it (world space, at the bottom of the scene) and
// dresses the scene when it starts: walls and lava take the look's colours, Arena's plain
// backdrop gives way, hazards and switches get their patterns, magnets their horseshoe.
class CourtTheme : public Drawable {
  public:
    std::vector<CourtLook> looks;
    std::vector<CourtRange> scenes;
    // Colours the scene files use for plain walls and lava; they take the look's colours.
    Color plainWall{123, 132, 150, 255};
    Color plainLava{255, 90, 31, 255};

    CourtTheme() { layer = -100; }
    // The look for a build index, or null when the table has none.
    const CourtLook* lookFor(int buildIndex) const;
    const CourtLook* current() const { return current_; }

    void start() override;
    void draw(Renderer& r) override;
    uint64_t look() const override;
    bool stillFromStart() const override { return true; }
    static void describe(ClassBuilder<CourtTheme>& c);

  private:
    void dress(const CourtLook& look);
    const CourtLook* current_ = nullptr;
    float floorTop_ = -9.1f;  // world y of the court's surface
    float edge_ = 5.6f;       // world x of the right wall's inner face
};

// A pattern over its object's shape: "hatch" (diagonal warning stripes), "grip" (the ribs of
// a push button), "horseshoe" (a magnet's mark). Sized like a Shape box, following the
// object's scale and rotation.
class Pattern : public Drawable {
  public:
    std::string kind = "hatch";
    Vec2 size{1, 1};
    Color color{20, 12, 8, 110};

    void draw(Renderer& r) override;
    uint64_t look() const override;
    static void describe(ClassBuilder<Pattern>& c);
};

// A fading trail behind the ball (the object tagged "Player") while it flies, in the ball's
// own colour.
class BallTrail : public Drawable {
  public:
    float minSpeed = 2.5f;  // world units per second below which no new point is laid
    float life = 0.28f;     // seconds a point lasts

    BallTrail() { layer = 9; }
    void update() override;
    void draw(Renderer& r) override;
    // With no points it draws nothing, which never changes; with some, it cannot tell.
    uint64_t look() const override { return points_.empty() ? 1 : 0; }
    std::size_t points() const { return points_.size(); }
    static void describe(ClassBuilder<BallTrail>& c);

  private:
    struct Point {
        Vec2 p;
        float age;
    };
    std::vector<Point> points_;
    ObjectHandle ball_;
    float radius_ = 0.45f;
    Color color_{242, 140, 40, 255};
};

// Sways the basket's net whenever the ball is in it or brushes it, by how fast the ball
// moves: a damped spring on the net's angle about its top.
class NetSway : public Behaviour {
  public:
    std::string netName = "Net";  // the child that swings, found among the object's own
    Vec2 half{0.85f, 0.7f};       // the net's half size around its centre, world units
    Vec2 centre{0.07f, -0.65f};
    float kick = 5.f;  // degrees per world unit per second of the ball's speed
    float maxAngle = 16.f;

    void start() override;
    void update() override;
    float angle() const { return angle_; }
    int touches() const { return touches_; }
    static void describe(ClassBuilder<NetSway>& c);

  private:
    ObjectHandle ball_, net_;
    float angle_ = 0, speed_ = 0;
    bool inside_ = false;
    int touches_ = 0;
};

}  // namespace hv
