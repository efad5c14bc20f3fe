// Waiting routines and repeating timers on scaled time, through the real engine loop.
#include <gmock/gmock.h>

#include "tests/support_core.h"

namespace hv::test {
namespace {

using ::testing::ElementsAre;

// Each log entry marks a point the routine has passed, with the frame number after a wait, so the
// tests can check both that it resumed and in which frame.
class Waiter : public Behaviour {
  public:
    std::vector<std::string> log;
    Routine sequence() {
        log.push_back("begin");
        // 0.41 s is 24.6 frames of 1/60 s, well off a frame boundary, so rounding in the summed
        // time cannot move the resume to another frame.
        co_await wait(0.41);
        log.push_back("after 0.41 at " + std::to_string(engine().time.frameCount));
        co_await nextFrame();
        log.push_back("next frame " + std::to_string(engine().time.frameCount));
    }
};

TEST(Routines, WaitScaledSecondsThenOneFrame) {
    auto e = makeCoreEngine();
    auto& w = e->createObject("w").add<Waiter>();
    // Running a frame first shows that the wait counts from the routine's start: counted from time
    // zero, 0.41 s would be reached at frame 25, not 26.
    runFrames(*e, 1);  // frame 1, t = 1/60
    w.startRoutine(w.sequence());
    EXPECT_THAT(w.log, ElementsAre("begin")) << "a routine runs at once up to its first wait";
    runFrames(*e, 30);
    // Started at t = 1/60 s; due at 0.41 + 1/60 s, first reached by frame 26 (t = 26/60 s).
    EXPECT_THAT(w.log, ElementsAre("begin", "after 0.41 at 26", "next frame 27"));
}

TEST(Routines, EverythingStandsStillAtTimeScaleZero) {
    auto e = makeCoreEngine();
    auto& w = e->createObject("w").add<Waiter>();
    int ticks = 0;
    e->scheduler().every(w.gameObject().id(), 0.13, 0.13, [&] { ++ticks; });
    w.startRoutine(w.sequence());
    e->setTimeScale(0);
    // Ten seconds of unscaled frames, far beyond both the 0.13 s timer and the 0.41 s wait.
    runFrames(*e, 600);
    EXPECT_THAT(w.log, ElementsAre("begin"));
    EXPECT_EQ(ticks, 0);
    e->setTimeScale(1);
    runFrames(*e, 60);
    EXPECT_EQ(w.log.size(), 3u);
    // Due at 0.13, 0.26 and so on up to 0.91 s; the eighth, at 1.04 s, falls outside the 60
    // frames.
    EXPECT_EQ(ticks, 7) << "a timer keeps its rhythm from its due times";
}

TEST(Routines, FrameWaitsResumeOnlyInLaterFramesWithTimeRunning) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    std::vector<uint64_t> frames;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name and
    // must outlive the last resume.
    auto loop = [&]() -> Routine {
        for (int i = 0; i < 3; ++i) {
            co_await nextFrame();
            frames.push_back(e->time.frameCount);
        }
    };
    e->scheduler().start(o.id(), loop());
    runFrames(*e, 1);
    e->setTimeScale(0);
    runFrames(*e, 5);
    e->setTimeScale(1);
    runFrames(*e, 3);
    // Frames 2 to 6 are frozen, so the second resume waits for frame 7.
    EXPECT_THAT(frames, ElementsAre(1u, 7u, 8u));
}

TEST(Routines, ZeroSecondWaitInALoopCannotHangAFrame) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    int spins = 0;
    auto spin = [&]() -> Routine {
        for (;;) {
            ++spins;
            co_await wait(0);
        }
    };
    e->scheduler().start(o.id(), spin());
    runFrames(*e, 10);
    EXPECT_EQ(spins, 11);  // once at start, then once per frame
}

TEST(Routines, EndWithTheirObjectAndScene) {
    auto e = makeCoreEngine();
    ASSERT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(0)));
    GameObject* a = e->findByName("A");
    GameObject* keeper = e->findByName("Keeper");
    int aTicks = 0, keeperTicks = 0;
    e->scheduler().every(a->id(), 0.1, 0.1, [&] { ++aTicks; });
    e->scheduler().every(keeper->id(), 0.1, 0.1, [&] { ++keeperTicks; });
    runFrames(*e, 7);  // 0.117 s: one tick each
    // The load takes effect at the end of the next frame, at about 0.133 s, before A's second tick
    // is due at 0.2 s.
    ASSERT_TRUE(e->loadScene(1));
    runFrames(*e, 1);
    EXPECT_EQ(e->activeScene()->name, "Second");
    EXPECT_EQ(e->scheduler().pending(), 1u) << "only the surviving object's timer is left";
    runFrames(*e, 60);
    EXPECT_EQ(aTicks, 1);
    EXPECT_GT(keeperTicks, 5);
}

TEST(Routines, StoppedTimerNeverFiresAgain) {
    auto e = makeCoreEngine();
    GameObject& o = e->createObject("o");
    int ticks = 0;
    // Declared ahead of the timer because the callback captures it by reference; it is assigned
    // before a frame can fire the callback, which then stops its own timer.
    RoutineId id{};
    id = e->scheduler().every(o.id(), 0.05, 0.05, [&] {
        if (++ticks == 2) e->scheduler().stop(id);
    });
    runFrames(*e, 60);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(e->scheduler().pending(), 0u);
}

}  // namespace
}  // namespace hv::test
