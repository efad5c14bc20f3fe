// The two launchers and the camera follower, on the real ball template, Box2D and scripted input.
#include <gmock/gmock.h>

#include "game/audio/audio_manager.h"
#include "game/shooting/ball_control.h"
#include "game/shooting/ball_control_yedek.h"
#include "tests/alloc_counter.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// A camera at the origin (ortho 10), the audio manager, the ball at `ball`, and `extra` objects.
json scene(Vec2 ball, json extra = json::array()) {
    // The camera is needed to turn the world points given to the finger into screen positions and
    // back.
    json objs = json::array({
        json::parse(
            R"({"name":"Main Camera","tag":"MainCamera","components":[{"type":"Camera","orthoSize":10}]})"),
        json::parse(R"({"template":"AudioManager"})"),
        {{"template", "Ball"}, {"position", {ball.x, ball.y}}},
    });
    for (auto& o : extra)
        objs.push_back(o);
    return {{"objects", objs}};
}

struct Launcher : ::testing::Test {
    // The engine must be declared before the finger: members are initialised in this order, and
    // the finger binds a reference to the engine.
    std::unique_ptr<Engine> e = makeGameEngine();
    Finger finger{*e};
    // The switch is static and outlives the engine. PowerGrowsWithDragLengthInTheDragDirection
    // ends with it off, so each test has to start by turning it on.
    void SetUp() override { BallControl::inputen = true; }
    // The one frame lets the scene's objects start before a test touches them. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void load(const json& doc) {
        ASSERT_TRUE(e->loadSceneFromJson(doc, "Test")) << e->lastLoadError();
        runFrames(*e, 1);
    }
    GameObject& ball() { return *e->findWithTag("Player"); }
    Rigidbody& rb() { return *ball().get<Rigidbody>(); }
    LineRenderer& line() { return *ball().get<LineRenderer>(); }
    // Presses at `from`, drags to `to` and releases there; returns the velocity change.
    Vec2 shoot(Vec2 from, Vec2 to) {
        // Taking the difference lets a shot be measured on a ball already in motion. It is the
        // bare impulse only while the time scale is 0, since the three frames below would
        // otherwise add gravity.
        const Vec2 before = rb().velocity();
        finger.press(from);
        finger.hold(to);
        finger.release(to);
        return rb().velocity() - before;
    }
};

TEST_F(Launcher, DragIsCappedLeftAndDownOnlyAndShootsOppositeToIt) {
    load(scene({0, 0}));
    e->setTimeScale(0);  // no physics steps: the velocity change is the impulse alone (mass 1)
    struct Case {
        Vec2 drag;  // pointer movement in world units
        Vec2 impulse;
    };
    // The impulse is -10 times the capped drag. For {8, -4}, x has no limit to the right and gives
    // -80, while y is cut from -4 to -2.3 and gives 23.
    const Case cases[] = {
        {{-1, -1}, {10, 10}},  // inside the caps
        {{-4, -6}, {15, 23}},  // left and down: capped at 1.5 and 2.3
        {{-9, -9}, {15, 23}},  // further changes nothing
        {{3, 0}, {-30, 0}},    // right: no limit
        {{0, 5}, {0, -50}},    // up: no limit
        {{8, -4}, {-80, 23}},  // mixed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.drag.x) + "," + testing::PrintToString(c.drag.y));
        rb().setVelocity({0, 0});
        // The press is at (1, 2) while the ball is at the origin, so the result must come from the
        // drag alone and not from the distance to the ball.
        const Vec2 dv = shoot({1, 2}, Vec2{1, 2} + c.drag);
        EXPECT_NEAR(dv.x, c.impulse.x, 1e-3);
        EXPECT_NEAR(dv.y, c.impulse.y, 1e-3);
        EXPECT_EQ(line().positionCount(), 0u) << "the release hides the path";
    }
}

TEST_F(Launcher, DrawnPathMatchesTheRealFlightStepByStep) {
    load(scene({-2, -3}));
    // Time stands still while aiming, so the ball is still at (-2, -3) when it is released and
    // both paths share their start.
    e->setTimeScale(0);
    finger.press({0, 0});
    finger.hold({-1.2f, -1.9f});
    ASSERT_EQ(line().positionCount(), 50u);
    // This has to be a copy: the release empties the line.
    const std::vector<Vec3> path = line().positions();
    finger.release({-1.2f, -1.9f});
    e->setTimeScale(1);
    // The launcher steps the world in its fixedUpdate; read the ball after each step.
    std::vector<Vec2> flight;
    while (flight.size() < 50) {
        // A frame of 1/60 s is shorter than the 0.02 s step, so some frames run no step. Comparing
        // the counter before and after keeps such a frame from recording the same position twice.
        const uint64_t steps = e->time.fixedStepCount;
        runFrames(*e, 1);
        if (e->time.fixedStepCount > steps) flight.push_back(rb().position());
        ASSERT_LE(e->time.fixedStepCount, steps + 1)
            << "one step per frame keeps the bookkeeping simple";
    }
    for (std::size_t i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(path[i].x, flight[i].x, 1e-4);
        EXPECT_NEAR(path[i].y, flight[i].y, 1e-4);
        EXPECT_EQ(path[i].z, 15.f);
    }
    EXPECT_NE(path[0].y, -3.f) << "the first point is after one step, not the start";
}

// The ghost flies in a world of its own made from its template once; its path is, to the last
// bit, the one a ghost object built from the template flies in a scene's private world (the
// templates: the real ghost, one heavier with half gravity, damping and an off-centre collider).
TEST_F(Launcher, PathIsTheOneAGhostObjectFliesInAPrivateWorld) {
    e->addTemplate("Floaty", json::parse(R"({"name":"Floaty","components":[
        {"type":"Rigidbody","mass":2,"gravityScale":0.5,"linearDamping":0.4},
        {"type":"CircleCollider","radius":0.3,"offset":[0.2,0.1]}]})"));
    e->addTemplate("Bodiless", json::parse(R"({"name":"Bodiless","components":[
        {"type":"CircleCollider","radius":0.3}]})"));
    for (const char* ghost : {"BallPrediction", "Floaty", "Bodiless"}) {
        SCOPED_TRACE(ghost);
        // Reloading for each ghost puts the ball back at (-2, -3) and gives the launcher a ghost
        // that has not been built yet, so the template set below is the one it uses.
        load(scene({-2, -3}));
        e->setTimeScale(0);
        ball().get<BallControl>()->ballPrediction = TemplateRef{ghost};
        finger.press({0, 0});
        finger.hold({-1.2f, -1.9f});
        finger.hold({-1.3f, -0.7f});  // a second held frame flies a fresh ghost
        const std::vector<Vec3> path = line().positions();
        const BallControl& launcher = *ball().get<BallControl>();
        // Read while the finger is still down, since it depends on the current pointer position.
        // The drag (-1.3, -0.7) is inside the caps and gives about (13, 7); using the launcher's
        // own value keeps rounding out of the exact comparison below.
        const Vec2 impulse = launcher.dragImpulse(launcher.startPoint, launcher.getMousePosition());
        finger.release({-1.3f, -0.7f});

        // A private world as the launcher's prediction scene has (continuous collision off).
        const SceneId own = e->createScene("Reference", true);
        physics(*e).worldOf(own)->setContinuous(false);
        // The ball has been shot by now, but with the time scale at 0 it has not moved, so the
        // reference starts where the ghost did.
        GameObject* object = e->instantiate(ghost, ball().worldPosition(), own);
        ASSERT_NE(object, nullptr);
        // This is the "Bodiless" case. It must leave before the checks below, which need a body to
        // push and 50 points to compare.
        if (!object->get<Rigidbody>()) {
            EXPECT_TRUE(path.empty()) << "a ghost without a rigid body draws no path";
            continue;
        }
        object->get<Rigidbody>()->addForce(impulse, ForceMode::Impulse);
        ASSERT_EQ(path.size(), 50u);
        ASSERT_NE(launcher.ghost(), nullptr);
        EXPECT_TRUE(launcher.ghost()->integrated())
            << "the ghost's steps are integrated without the world's solver";
        for (std::size_t i = 0; i < 50; ++i) {
            // The private world is stepped by hand, with no engine frame in between, so each pass
            // is exactly one step and matches one point of the path.
            physics(*e).worldOf(own)->step(static_cast<float>(e->time.fixedDeltaTime));
            const Vec2 p = object->get<Rigidbody>()->position();
            EXPECT_EQ(path[i], Vec3(p.x, p.y, 15.f)) << "point " << i;
        }
    }
}

TEST_F(Launcher, PathIgnoresWallsAndStartsFromRestWhileTheBallMoves) {
    json wall =
        json::parse(R"({"template":"Wall","name":"Wall","position":[1.5, 0],"scale":[0.5, 20]})");
    load(scene({0, 0}, json::array({wall})));
    e->setTimeScale(0);
    rb().setVelocity({0, 8});  // the ball is on its way up
    finger.press({0, 0});
    finger.hold({-2, -1});  // a shot to the right, through the wall
    // The drag (-2, -1) is capped to (-1.5, -1), an impulse of (15, 10). The first point is then
    // at y = (10 - 0.4) * 0.02 = 0.192; had the ghost inherited the ball's 8 upwards, it would be
    // 0.352.
    const std::vector<Vec3> path = line().positions();
    EXPECT_GT(path.back().x, 1.5f) << "the wall neither cuts nor bends the path";
    // From rest: after one step the ghost has its impulse alone, not the ball's 8 upwards.
    EXPECT_NEAR(path[0].y, (10 - 20 * 0.02f) * 0.02f, 1e-3);
    finger.release({-2, -1});
    EXPECT_NEAR(rb().velocity().y, 8 + 10, 1e-3) << "the impulse adds to the moving ball";
}

TEST_F(Launcher, TapDrawsAStraightFallAndFiresAZeroImpulse) {
    load(scene({0, 0}));
    e->setTimeScale(0);
    // The press alone already draws the path. With no drag the ghost gets no impulse, so gravity
    // is all that moves it and x stays 0.
    finger.press({3, 3});
    for (const Vec3& p : line().positions())
        EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_LT(line().positions().back().y, line().positions().front().y);
    finger.release({3, 3});
    EXPECT_EQ(rb().velocity(), Vec2(0, 0));
}

TEST_F(Launcher, InputSwitchedOffIgnoresPressDragAndRelease) {
    load(scene({0, 0}));
    e->setTimeScale(0);
    finger.press({0, 0});
    finger.hold({-1, -1});
    const std::vector<Vec3> drawn = line().positions();
    BallControl::inputen = false;
    finger.hold({-1.5f, -2});
    EXPECT_EQ(line().positions(), drawn) << "the old path stays as it was";
    finger.release({-1.5f, -2});
    EXPECT_EQ(rb().velocity(), Vec2(0, 0));
    EXPECT_EQ(line().positions(), drawn);
    finger.press({5, 5});  // ignored: the last handled press stays the start point
    BallControl::inputen = true;
    finger.release({4, 4});
    // The start point is still (0, 0), so the drag is (4, 4), uncapped to the right and up, and
    // gives -40 on both axes. Had the press at (5, 5) counted, the drag would be (-1, -1) and the
    // result +10.
    EXPECT_NEAR(rb().velocity().x, -40, 1e-3);  // from (0,0) to (4,4)
    EXPECT_NEAR(rb().velocity().y, -40, 1e-3);
}

TEST_F(Launcher, ContactsPlayBounceAndOnJumpPadsBoingToo) {
    json floor =
        json::parse(R"({"template":"Wall","name":"Floor","position":[0,-3],"scale":[4,1]})");
    json pad = json::parse(R"({"template":"JumpPad","name":"Pad","position":[6,-3]})");
    load(scene({0, 0}, json::array({floor, pad})));
    // Forty frames are about 0.67 s, long enough to fall to the floor. The exact list below also
    // requires that no second contact sounds in that time.
    runFrames(*e, 40);
    std::vector<std::string> clips;
    for (const auto& r : audio(*e).played())
        clips.push_back(r.clip);
    EXPECT_THAT(clips, ElementsAre("Music", "Bounce"));

    rb().setPosition({6, 0});
    rb().setVelocity({0, 0});
    // Drops the music and the first bounce, so the indexes below count from the landing on the
    // pad.
    audio(*e).clearPlayed();
    runFrames(*e, 40);
    clips.clear();
    for (const auto& r : audio(*e).played())
        clips.push_back(r.clip);
    // Further contacts may add clips within the 40 frames, so only the first two are pinned down.
    ASSERT_GE(clips.size(), 2u);
    EXPECT_EQ(clips[0], "Bounce");
    EXPECT_EQ(clips[1], "Boing");
}

TEST_F(Launcher, NoWorldAdvancesInASceneWithoutALauncherOnceScriptDriven) {
    // A scene with a launcher has to come first: it is what leaves automatic simulation off, and
    // the test is about that state lasting into the next scene.
    load(scene({0, 0}));
    EXPECT_FALSE(physics(*e).autoSimulation());
    ASSERT_TRUE(e->loadSceneFromJson(
        json::parse(R"({"objects":[{"template":"BallPrediction","name":"Loose"}]})"), "Menu"));
    runFrames(*e, 60);
    // The loose ghost has a rigid body that would fall in a world that steps, so an unchanged
    // position after 60 frames shows that none did.
    EXPECT_EQ(e->findByName("Loose")->transform.position, Vec3(0, 0, 0));
    EXPECT_EQ(e->activeScene()->name, "Menu");
}

TEST_F(Launcher, HeldFrameAllocatesNothingOnceWarm) {
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byName("Sandbox")));
    runFrames(*e, 30);  // the ball settles on the floor
    const std::size_t start = allocationCount();
    finger.press({0, -5});
    for (int i = 0; i < 30; ++i)
        finger.hold({-0.02f * i, -5 - 0.03f * i});  // warm up
    const std::size_t before = allocationCount();
    // Without this check a counter that never counts would pass the comparison below.
    ASSERT_GT(before, start) << "the counter sees the first ghost's set-up";
    // The drag goes on from where the warm-up ended and changes every frame, so the path is worked
    // out anew each time. It ends near (-1.19, -2.08), still inside the caps.
    for (int i = 0; i < 60; ++i)
        finger.hold({-0.6f - 0.01f * i, -5.9f - 0.02f * i});
    EXPECT_EQ(allocationCount(), before);
    EXPECT_EQ(line().positionCount(), 50u);
    EXPECT_EQ(physics(*e).worldOf(e->findWithTag("Player")->scene()), &physics(*e).defaultWorld());
}

TEST_F(Launcher, FollowerKeepsFourAboveTheBallAndItsOwnX) {
    // The start values matter: z begins at -10 and must become 0, while x begins at 2.5, away from
    // the ball's 0, and must stay.
    json cam = json::parse(
        R"({"name":"Follower","position":[2.5,0,-10],"components":[{"type":"CamFollow"}]})");
    load(scene({0, 5}, json::array({cam})));
    GameObject& f = *e->findByName("Follower");
    for (int i = 0; i < 30; ++i) {
        runFrames(*e, 1);
        // Both positions are read after the same frame, so a follower lagging one frame behind the
        // falling ball would fail here.
        EXPECT_FLOAT_EQ(f.transform.position.y, ball().transform.position.y + 4);
        EXPECT_EQ(f.transform.position.x, 2.5f);
        EXPECT_EQ(f.transform.position.z, 0.f);
    }
    EXPECT_TRUE(CamFollow::oneTime);
    const float y = f.transform.position.y;
    // From here on ball() must not be called, as it dereferences the result of a lookup that no
    // longer finds the ball.
    e->destroy(ball());
    runFrames(*e, 5);
    EXPECT_EQ(f.transform.position.y, y) << "a destroyed ball leaves the follower where it was";
}

// ---- the drag-power launcher --------------------------------------------------------------

json powerScene() {
    // The ball here has no "Player" tag, so the fixture's ball(), rb(), line() and shoot() do not
    // work on this scene; the tests look it up by name.
    return json::parse(R"({"objects":[
      {"name":"Main Camera","tag":"MainCamera","components":[{"type":"Camera","orthoSize":10}]},
      {"name":"Power Ball","components":[
        {"type":"Rigidbody","mass":1},
        {"type":"CircleCollider","radius":0.45},
        {"type":"LineRenderer"},
        {"type":"TrajectoryLine"},
        {"type":"BallControlYedek"}]}]})");
}

TEST_F(Launcher, PowerGrowsWithDragLengthInTheDragDirection) {
    ASSERT_TRUE(e->loadSceneFromJson(powerScene(), "Power"));
    runFrames(*e, 1);
    e->setTimeScale(0);
    Rigidbody& b = *e->findByName("Power Ball")->get<Rigidbody>();
    struct Case {
        float length;
        float power;
    };
    // Power is 1 + 1.8 times the drag length, at most 10: a length of 2.5 gives 5.5, 5 gives
    // exactly 10, and 7 would give 13.6 but is cut to 10.
    for (const Case& c : {Case{2.5f, 5.5f}, Case{5, 10}, Case{7, 10}, Case{0.5f, 1.9f}}) {
        SCOPED_TRACE(c.length);
        b.setVelocity({0, 0});
        finger.press({1, 1});
        // (0.6, 0.8) has length 1, so the drag is exactly as long as the case says. For 2.5 the
        // drag is (1.5, 2) and the velocity (3.3, 4.4).
        finger.hold({1 + c.length * 0.6f, 1 + c.length * 0.8f});
        finger.release({1 + c.length * 0.6f, 1 + c.length * 0.8f});
        EXPECT_NEAR(b.velocity().x, 0.6f * c.power, 1e-3);  // along the drag, not opposite
        EXPECT_NEAR(b.velocity().y, 0.8f * c.power, 1e-3);
    }
    b.setVelocity({0, 0});
    finger.press({2, 2});
    finger.release({2, 2});
    EXPECT_EQ(b.velocity(), Vec2(0, 0)) << "no drag, no direction";
    BallControl::inputen = false;
    finger.press({0, 0});
    finger.hold({0, 3});
    finger.release({0, 3});
    EXPECT_GT(b.velocity().y, 0) << "this launcher has no input switch";
}

TEST_F(Launcher, AimLineEndsBelowTheHeightLimitAndFollowsThePointerX) {
    ASSERT_TRUE(e->loadSceneFromJson(powerScene(), "Power"));
    runFrames(*e, 1);
    LineRenderer& l = *e->findByName("Power Ball")->get<LineRenderer>();
    finger.press({0, -5});
    // The line's end is the pointer scaled by 1.16, which also takes z from 15 to 17.4. Here y
    // would be 8 * 1.16 = 9.28, above the limit of -5 + 9 = 4, so it ends at 4, while x keeps its
    // scaled 2.32.
    finger.hold({2, 8});
    ASSERT_EQ(l.positionCount(), 2u);
    EXPECT_EQ(l.position(0), Vec3(0, -5, 15));
    EXPECT_NEAR(l.position(1).x, 2 * 1.16f, 1e-4);
    EXPECT_NEAR(l.position(1).y, -5 + 1.8f * 10 * 0.5f, 1e-4);  // capped: press height + 9
    EXPECT_FLOAT_EQ(l.position(1).z, 17.4f);
    finger.hold({1, -3});
    EXPECT_NEAR(l.position(1).y, -3 * 1.16f, 1e-4) << "below the limit it is the scaled pointer";
    finger.release({1, -3});
    EXPECT_EQ(l.positionCount(), 0u);
}

}  // namespace
}  // namespace hv::test
