// Object lifecycle and the order of one frame, through the real engine loop.
#include <gmock/gmock.h>

#include "tests/support_core.h"

namespace hv::test {
namespace {

using ::testing::ElementsAre;

// Records which stage of the frame it is in, to prove the documented frame order.
class StageProbe : public Behaviour {
  public:
    static inline std::vector<std::string> stages;
    void start() override {
        stages.push_back("start");
        startRoutine(routine());
        // A child destroyed this frame reports at the destroy stage.
        GameObject& child = engine().createObject("doomed");
        addRecorder(child, "doomed");
        engine().destroy(child);
    }
    void fixedUpdate() override { stages.push_back("fixed"); }
    void update() override {
        stages.push_back("update");
        if (++updates_ == 2) engine().loadScene(1);
    }
    Routine routine() {
        co_await nextFrame();
        stages.push_back("routine");
    }
    void onDestroy() override { stages.push_back("probe destroyed by scene load"); }

  private:
    int updates_ = 0;
};

TEST(Lifecycle, FrameRunsStagesInTheDocumentedOrder) {
    auto e = makeCoreEngine();
    StageProbe::stages.clear();
    GameObject& o = e->createObject("probe");
    o.add<StageProbe>();
    // The first frame: 1/60 s feeds the 0.02 s accumulator without a step yet.
    e->frame(kFrame);
    EXPECT_THAT(StageProbe::stages, ElementsAre("start", "update"));
    // An object destroyed in the frame it was made never starts or updates.
    EXPECT_THAT(Recorder::journal,
                ElementsAre("doomed:awake", "doomed:enable", "doomed:disable", "doomed:destroy"));
    StageProbe::stages.clear();
    // Second frame: a fixed step, the update, the routine, and the scene load at the very end.
    e->frame(kFrame);
    EXPECT_THAT(StageProbe::stages,
                ElementsAre("fixed", "update", "routine", "probe destroyed by scene load"));
    EXPECT_EQ(e->activeScene()->name, "Second");
}

// Work held for the first frame on screen runs at the start of the frame after it (a second
// piece a frame later), at shutdown when no frame was shown, and at once where nothing holds it.
TEST(Lifecycle, WorkAfterTheFirstShownFrameRunsOnceWhicheverComesFirst) {
    struct Case {
        bool held;
        int framesBeforeShown;  // -1: never shown
        int ranAtFrame;         // -1: at shutdown
    } cases[] = {{false, -1, 0}, {true, 1, 2}, {true, 3, 4}, {true, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " " + std::to_string(c.framesBeforeShown));
        auto e = makeCoreEngine();
        if (c.held) e->holdUntilShown();
        int runs = 0, seconds = 0;
        uint64_t at = 0, secondAt = 0;
        e->afterFirstShown([&] {
            ++runs;
            at = e->time.frameCount;
        });
        e->afterFirstShown([&] {
            ++seconds;
            secondAt = e->time.frameCount;
        });
        for (int f = 1; f <= 5; ++f) {
            e->frame(kFrame);
            if (f == c.framesBeforeShown) e->firstShown();
        }
        if (c.ranAtFrame >= 0) {
            EXPECT_EQ(runs, 1);
            EXPECT_EQ(seconds, 1);
            EXPECT_EQ(at, static_cast<uint64_t>(c.ranAtFrame));
            EXPECT_EQ(secondAt, c.held ? at + 1 : at);
        } else {
            EXPECT_EQ(runs + seconds, 0);
        }
        e->shutdown();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(seconds, 1);
    }
}

TEST(Lifecycle, AwakeEnableStartOnceAndInOrder) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    addRecorder(o, "o");
    EXPECT_THAT(Recorder::journal, ElementsAre("o:awake", "o:enable"));
    runFrames(*e, 2);
    EXPECT_THAT(Recorder::journal,
                ElementsAre("o:awake", "o:enable", "o:start", "o:update", "o:fixed", "o:update"));

    Recorder::journal.clear();
    o.setActive(false);
    runFrames(*e, 1);
    o.setActive(true);
    runFrames(*e, 1);
    // Reactivation enables again but neither awakes nor starts a second time.
    EXPECT_THAT(Recorder::journal, ElementsAre("o:disable", "o:enable", "o:fixed", "o:update"));
}

TEST(Lifecycle, InactiveObjectsWakeOnFirstActivationAndChildrenFollowParent) {
    auto e = makeCoreEngine();
    GameObject& parent = e->createObject("parent", {}, false);
    parent.setActive(false);
    GameObject& child = e->createObject("child", {}, false);
    child.setParent(&parent);
    addRecorder(child, "c");
    e->loadSceneFromJson({{"objects", nlohmann::json::array()}}, "Empty");  // drops both
    EXPECT_TRUE(Recorder::journal.empty()) << "objects that never lived get no callbacks";

    GameObject& p2 = e->createObject("p2");
    p2.setActive(false);
    GameObject& c2 = e->createObject("c2");
    c2.setParent(&p2);
    Recorder::journal.clear();
    addRecorder(c2, "c2");
    EXPECT_TRUE(Recorder::journal.empty()) << "a child of an inactive parent is not awake";
    EXPECT_FALSE(c2.activeInHierarchy());
    p2.setActive(true);
    EXPECT_THAT(Recorder::journal, ElementsAre("c2:awake", "c2:enable"));
}

TEST(Lifecycle, HandlesKnowWhenTheirObjectIsGone) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    ObjectHandle h = o.handle();
    e->destroy(o);
    EXPECT_TRUE(h.alive()) << "destruction waits for the end of the frame";
    runFrames(*e, 1);
    EXPECT_FALSE(h.alive());
    EXPECT_EQ(h.get(), nullptr);
    // A new object in the same slot does not bring the old handle back.
    GameObject& n = e->createObject("new");
    EXPECT_EQ(n.id().index, h.id.index);
    EXPECT_FALSE(h.alive());
    EXPECT_TRUE(n.handle().alive());
}

TEST(Lifecycle, BehaviourHandlesGoNullWithTheirObjectEvenWhenItsStorageIsReused) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    Recorder& r = addRecorder(o, "first");
    BehaviourHandle<Recorder> h = &r;
    EXPECT_EQ(h.get(), &r);
    EXPECT_EQ(h->label, "first");
    EXPECT_FALSE(BehaviourHandle<Recorder>{});
    e->destroy(o);
    runFrames(*e, 1);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.operator->(), nullptr);
    // The engine recycles objects and their behaviours: the next one may sit where the old one
    // was, and the handle still reads as gone.
    GameObject& n = e->createObject("new");
    Recorder& again = addRecorder(n, "second");
    EXPECT_EQ(h.get(), nullptr) << (&again == &r ? "same storage" : "other storage");
    h = &again;
    EXPECT_EQ(h->label, "second");
    h = nullptr;
    EXPECT_FALSE(h);
}

TEST(Lifecycle, DelayedDestructionUsesScaledTimeAndTheFirstRequestStands) {
    auto e = makeCoreEngine();
    GameObject& a = e->createObject("a");
    GameObject& b = e->createObject("b");
    ObjectHandle ha = a.handle(), hb = b.handle();
    e->destroy(a, 0.5);
    e->destroy(a);  // ignored: the delayed request came first
    e->destroy(b);
    e->destroy(b, 10);  // ignored
    runFrames(*e, 1);
    EXPECT_TRUE(ha.alive());
    EXPECT_FALSE(hb.alive());

    runFrames(*e, 20);  // 1/3 s
    EXPECT_TRUE(ha.alive());
    e->setTimeScale(0);
    runFrames(*e, 120);  // frozen time: the delay does not run out
    EXPECT_TRUE(ha.alive());
    e->setTimeScale(1);
    runFrames(*e, 11);  // 0.35 s + 0.18 s > 0.5 s
    EXPECT_FALSE(ha.alive());
}

TEST(Lifecycle, DestroyingAParentTakesItsChildren) {
    auto e = makeCoreEngine();
    GameObject& p = e->createObject("p");
    GameObject& c = e->createObject("c");
    c.setParent(&p);
    addRecorder(c, "c");
    ObjectHandle hc = c.handle();
    e->destroy(p);
    runFrames(*e, 1);
    EXPECT_FALSE(hc.alive());
    EXPECT_EQ(Recorder::journal.back(), "c:destroy");
}

TEST(Lifecycle, TimeScaleZeroStopsFixedStepsButNotUpdates) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    addRecorder(o, "o");
    runFrames(*e, 60);
    EXPECT_EQ(e->time.fixedStepCount, 50u) << "60 frames of 1/60 s are 50 steps of 0.02 s";
    e->setTimeScale(0);
    Recorder::journal.clear();
    runFrames(*e, 30);
    EXPECT_EQ(e->time.fixedStepCount, 50u);
    EXPECT_EQ(e->time.deltaTime, 0.0);
    EXPECT_EQ(std::count(Recorder::journal.begin(), Recorder::journal.end(), "o:update"), 30);
    e->setTimeScale(0.5f);
    runFrames(*e, 60);  // half a second of game time: 25 steps
    EXPECT_NEAR(static_cast<double>(e->time.fixedStepCount), 75.0, 1.0);
}

TEST(Lifecycle, PauseReachesBehaviours) {
    auto e = makeCoreEngine();
    addRecorder(e->createObject("o"), "o");
    e->setPaused(true);
    e->setPaused(false);
    EXPECT_THAT(Recorder::journal, ElementsAre("o:awake", "o:enable", "o:pause", "o:resume"));
}

TEST(Lifecycle, FindByTagSeesOnlyActiveObjects) {
    auto e = makeCoreEngine();
    GameObject& a = e->createObject("a");
    a.tag = "Player";
    GameObject& b = e->createObject("b");
    b.tag = "Player";
    EXPECT_EQ(e->findWithTag("Player"), &a);
    EXPECT_EQ(e->findAllWithTag("Player").size(), 2u);
    a.setActive(false);
    EXPECT_EQ(e->findWithTag("Player"), &b);
    EXPECT_EQ(e->findWithTag("Nobody"), nullptr);
}

}  // namespace
}  // namespace hv::test
