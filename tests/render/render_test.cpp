// Drawing: bodies drawn between physics poses, anti-aliased edges and the reference screenshots
// of the start scene and the levels, through the real engine and the software renderer.
#include <gmock/gmock.h>

#include "platform/core/dump.h"
#include "platform/physics/components.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using nlohmann::json;

// Steps the scene's world from a fixed update, as the launcher does in script-driven mode.
class WorldStepper : public Behaviour {
  public:
    void fixedUpdate() override {
        engine().defaultWorld().step(static_cast<float>(engine().time.fixedDeltaTime));
    }
};

TEST(Interpolation, ABodyAtConstantVelocityIsDrawnFurtherOnEveryFrame) {
    for (const bool scriptDriven : {false, true}) {
        SCOPED_TRACE(scriptDriven ? "script-driven physics" : "automatic physics");
        auto e = makeEngine();
        ASSERT_TRUE(e->loadSceneFromJson(json::parse(R"({"objects":[
            {"name":"Puck","components":[
                {"type":"Rigidbody","gravityScale":0,"angularDamping":0},
                {"type":"CircleCollider","radius":0.5},
                {"type":"Shape","kind":"circle","radius":0.5}]}]})"),
                                         "Flight"));
        if (scriptDriven) {
            e->setAutoSimulation(false);
            e->createObject("Stepper").add<WorldStepper>();
        }
        runFrames(*e, 1);
        GameObject* puck = e->findByName("Puck");
        ASSERT_NE(puck, nullptr);
        puck->get<Rigidbody>()->setVelocity({3, 0});
        puck->body()->setAngularVelocity(90);
        const Drawable* shape = puck->get<Shape>();
        runFrames(*e, 2);
        float lastDrawn = shape->drawPosition().x, lastTurn = shape->drawRotation();
        float lastBody = puck->worldPosition().x;
        int stills = 0;
        for (int f = 0; f < 60; ++f) {
            runFrames(*e, 1);
            const float drawn = shape->drawPosition().x, body = puck->worldPosition().x;
            EXPECT_GT(drawn, lastDrawn + 0.03f) << "frame " << f;  // 3 units/s is 0.05 a frame
            EXPECT_GT(shape->drawRotation(), lastTurn) << "frame " << f;
            EXPECT_LE(drawn, body + 1e-4f) << "drawn between the last two poses";
            if (body == lastBody) ++stills;
            lastDrawn = drawn;
            lastTurn = shape->drawRotation();
            lastBody = body;
        }
        EXPECT_EQ(stills, 10) << "50 steps a second under 60 frames: one frame in six has none";
        // The simulation is untouched: the dump shows the body's own position.
        const json dump = dumpState(*e);
        for (const json& o : dump["objects"]) {
            if (o["name"] == "Puck") {
                EXPECT_FLOAT_EQ(o["position"][0].get<float>(), lastBody);
            }
        }
        EXPECT_NEAR(lastBody, 3.f * static_cast<float>(e->time.fixedStepCount) * 0.02f, 1e-3f);

        // Moved by game code after its step, an object is drawn where it was put.
        puck->setWorldPosition({-4, 2, 0});
        EXPECT_FLOAT_EQ(shape->drawPosition().x, -4);
    }
}

}  // namespace
}  // namespace hv::test
