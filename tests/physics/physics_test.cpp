// The physics layer on real Box2D: events after the step, kinematic bodies, private worlds.
#include <gmock/gmock.h>

#include "platform/physics/components.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

// Notes every contact and trigger entry it hears, with the frame's step count.
class Listener : public Behaviour {
  public:
    // Entries stay in arrival order and are compared as whole lists, so a missing, repeated or
    // misplaced event fails a test.
    std::vector<std::string> heard;
    void onCollisionEnter(const Collision& c) override {
        heard.push_back("hit " + c.other->name);
        // Creating and destroying bodies here is safe: the world is no longer locked.
        engine().instantiate("BallPrediction", Vec3{50, 50, 0});
    }
    void onTriggerEnter(GameObject& other) override { heard.push_back("enter " + other.name); }
};

// Fields are set before the collider is added: adding to a live object wakes it at once.
void addBox(GameObject& o, Vec2 size, bool trigger = false) {
    auto col = std::make_unique<BoxCollider>();
    col->size = size;
    col->isTrigger = trigger;
    o.addBehaviour(std::move(col));
}

TEST(Physics, ContactsAndTriggersReachBothObjectsRightAfterTheStep) {
    auto e = makeGameEngine();
    GameObject& floor = e->createObject("floor");
    floor.addBehaviour(std::make_unique<Listener>());
    addBox(floor, {10, 1});

    GameObject& zone = e->createObject("zone");
    zone.transform.position = {0, 2, 0};
    // This spans y 1.75 to 2.25, between the ball's start at 4 and the floor's top at 0.5, so the
    // falling ball must enter the zone before it hits the floor.
    addBox(zone, {4, 0.5f}, true);
    zone.addBehaviour(std::make_unique<Listener>());

    GameObject* ball = e->instantiate("BallPrediction", Vec3{0, 4, 0});
    ball->name = "ball";
    auto& ballEars = static_cast<Listener&>(ball->addBehaviour(std::make_unique<Listener>()));
    runFrames(*e, 90);
    EXPECT_THAT(ballEars.heard, ::testing::ElementsAre("enter zone", "hit floor"));
    EXPECT_THAT(floor.get<Listener>()->heard, ::testing::ElementsAre("hit ball"));
    EXPECT_THAT(zone.get<Listener>()->heard, ::testing::ElementsAre("enter ball"));
    // The floor is 1 high and centred on 0, so its top is at 0.5; the ball's centre rests 0.45
    // above that, at about 0.95.
    EXPECT_NEAR(ball->transform.position.y, 0.5f + 0.45f, 0.05f) << "resting on the floor";
}

TEST(Physics, KinematicBodiesFollowTheirTransformAndPushWhatTheyMeet) {
    auto e = makeGameEngine();
    GameObject& m = e->createObject("mover");
    auto rb = std::make_unique<Rigidbody>();
    rb->bodyType = "kinematic";
    m.addBehaviour(std::move(rb));
    addBox(m, {1, 3});

    GameObject* ball = e->instantiate("BallPrediction", Vec3{2, 0, 0});
    // Without gravity the ball stays level with the mover, so only the push can change its x.
    ball->get<Rigidbody>()->body().configure(1, 0, 0, 0, false, false);  // no gravity
    // Sixty moves of 0.05 carry the block 3 units, its right face going from 0.5 to 3.5, past the
    // ball's start at 2. A frame after each move lets the body follow in small steps.
    for (int i = 0; i < 60; ++i) {
        m.transform.position.x += 0.05f;  // an animator or mover moving the transform
        runFrames(*e, 1);
    }
    EXPECT_NEAR(m.get<Rigidbody>()->position().x, m.transform.position.x, 1e-4);
    EXPECT_GT(ball->transform.position.x, 2.4f) << "the moving block pushed the ball";
}

// Box2D makes no contact between a static and a kinematic body, so these entries cannot come from
// its contact events, and the physics layer has to find the overlap itself.
TEST(Physics, FixedTriggersHearKinematicBodiesOncePerEntry) {
    auto e = makeGameEngine();
    GameObject& zone = e->createObject("zone");
    addBox(zone, {1, 1}, true);
    auto& ears = static_cast<Listener&>(zone.addBehaviour(std::make_unique<Listener>()));
    GameObject& m = e->createObject("mover");
    m.transform.position = {-3, 0, 0};
    auto rb = std::make_unique<Rigidbody>();
    rb->bodyType = "kinematic";
    m.addBehaviour(std::move(rb));
    addBox(m, {0.5f, 0.5f});
    // Through the zone, out of it, and back in: two entries, however many steps it spends there.
    for (float x : {-3.f, -2.f, -1.f, -0.5f, 0.f, 0.5f, 1.f, 2.f, 3.f, 0.f, 0.f}) {
        // The half widths are 0.5 and 0.25, so the two overlap while x is within 0.75 of 0. The
        // stops at -0.5, 0 and 0.5 are one stay, 1 is outside, and the return to 0 is the second
        // entry; the repeated 0 adds none.
        m.transform.position.x = x;
        runFrames(*e, 3);
    }
    EXPECT_THAT(ears.heard, ::testing::ElementsAre("enter mover", "enter mover"));
    // A dynamic body is still heard through Box2D's own contact, once.
    GameObject* ball = e->instantiate("BallPrediction", Vec3{0, 3, 0});
    ball->name = "ball";
    runFrames(*e, 60);
    // The mover still stands in the zone during these frames, and its stay must not add a third
    // entry.
    EXPECT_THAT(ears.heard, ::testing::ElementsAre("enter mover", "enter mover", "enter ball"));
}

TEST(Physics, PrivateWorldsAreSeparateAndBodiesMoveWithTheirObject) {
    auto e = makeGameEngine();
    physics(*e).setAutoSimulation(false);
    SceneId own = e->createScene("Private", true);
    PhysicsWorld* priv = physics(*e).worldOf(own);
    GameObject* a = e->instantiate("BallPrediction", Vec3{0, 0, 0});
    // Both balls start at the same point, which is harmless only because their worlds never test
    // them against each other.
    GameObject* b = e->instantiate("BallPrediction", Vec3{0, 0, 0}, own);
    EXPECT_EQ(physics(*e).defaultWorld().bodyCount(), 1u);
    EXPECT_EQ(priv->bodyCount(), 1u);
    b->get<Rigidbody>()->setVelocity({3, 0});
    priv->step(0.02f);
    EXPECT_EQ(a->transform.position, Vec3(0, 0, 0)) << "only the stepped world moved";
    // The velocity given was purely horizontal, so a change in y shows that gravity acts in the
    // private world too.
    EXPECT_NE(b->transform.position.y, 0.f);

    // A Box2D body belongs to one world for life, so the move needs a new body, and the velocity
    // set here has to be carried over to it.
    a->get<Rigidbody>()->setVelocity({1, 2});
    e->moveToScene(*a, own);
    EXPECT_EQ(physics(*e).defaultWorld().bodyCount(), 0u);
    EXPECT_EQ(priv->bodyCount(), 2u);
    EXPECT_EQ(a->get<Rigidbody>()->velocity(), Vec2(1, 2)) << "the move keeps the motion";

    e->destroy(*b);
    // The count is read after a frame, so the body need not be gone as soon as destroy() returns.
    runFrames(*e, 1);
    EXPECT_EQ(priv->bodyCount(), 1u) << "a destroyed object's body leaves its world";
}

TEST(Physics, TeleportingAnObjectMovesItsBodyAndKeepsItsVelocity) {
    auto e = makeGameEngine();
    GameObject* ball = e->instantiate("BallPrediction", Vec3{0, 0, 0});
    Rigidbody* rb = ball->get<Rigidbody>();
    rb->setVelocity({4, 0});
    // Only the transform is written; the step has to notice the change and move the body before it
    // integrates. One step then gives 10 + 4 * 0.02 = 10.08.
    ball->transform.position = {10, 10, 0};
    physics(*e).defaultWorld().step(0.02f);
    EXPECT_NEAR(ball->transform.position.x, 10.08f, 1e-4);
    EXPECT_NEAR(rb->velocity().x, 4, 1e-4);
    rb->addForce({0, 5}, ForceMode::Impulse);
    // The earlier step of gravity left 20 * 0.02 = 0.4 of downward speed, and the impulse adds 5 /
    // 1 at once without another step, giving 4.6.
    EXPECT_NEAR(rb->velocity().y, 5 - 20 * 0.02f, 1e-4)
        << "an impulse changes velocity by impulse / mass";
    EXPECT_FLOAT_EQ(rb->getMass(), 1);
}

TEST(Physics, Box2dProfilingTimersAreOff) {
    // They read the wall clock a dozen times a step; the game never looks at the profile.
    auto e = makeGameEngine();
    e->instantiate("BallPrediction", Vec3{0, 0, 0});
    for (int i = 0; i < 10; ++i)
        physics(*e).defaultWorld().step(0.02f);
    // Exactly zero is the point: a running timer would leave some measured time here.
    EXPECT_EQ(physics(*e).defaultWorld().world().GetProfile().step, 0.f);
}

TEST(Physics, CreatedScenesWithAndWithoutAWorldOfTheirOwn) {
    auto e = makeEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
    SceneId shared = e->createScene("Shared", false);
    SceneId own = e->createScene("Own", true);
    EXPECT_EQ(physics(*e).worldOf(shared), &physics(*e).defaultWorld());
    EXPECT_NE(physics(*e).worldOf(own), &physics(*e).defaultWorld());
    GameObject& ghost = e->createObject("ghost");
    e->moveToScene(ghost, own);
    // The object's world follows from its scene, so changing the scene is enough to change the
    // world.
    EXPECT_EQ(physics(*e).worldOf(ghost.scene()), physics(*e).worldOf(own));

    physics(*e).setAutoSimulation(false);
    runFrames(*e, 30);
    EXPECT_EQ(physics(*e).defaultWorld().stepCount(), 0u)
        << "script-driven: no world steps by itself";
    EXPECT_EQ(physics(*e).worldOf(own)->stepCount(), 0u);

    // The load is only requested here; the frame below carries it out.
    ASSERT_TRUE(e->loadScene(1));
    runFrames(*e, 1);
    EXPECT_EQ(e->scene(own), nullptr) << "created scenes end with the next load";
    EXPECT_FALSE(ghost.handle().alive());
}

}  // namespace
}  // namespace hv::test
