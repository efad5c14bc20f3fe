// Keyboard and gamepad play through the real runner and the real scenes: input scripts with key,
// button and stick events, a virtual game controller through SDL's controller events, the menu
// focus, the paused window, and the window's remembered place.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "game/contest/contest.h"
#include "game/level/joystick.h"
#include "game/menus/focus.h"
#include "game/rewards/shop.h"
#include "platform/audio/audio.h"
#include "platform/audio/clips.h"
#include "platform/render/ui.h"
#include "platform/sdl/devices.h"
#include "platform/sdl/input_script.h"
#include "platform/sdl/runner.h"
#include "platform/sdl/shots.h"
#include "platform/sdl/window.h"
#include "platform/sdl/window_place.h"
#include "tests/support.h"

namespace hv::test {
namespace {

using json = nlohmann::json;

// An object that is missing counts as not shown, so a renamed panel fails the expectation instead
// of crashing the test.
bool shown(Engine& e, std::string_view name) {
    GameObject* o = e.findByName(name);
    return o && o->activeInHierarchy();
}

// A missing object and an object without a Text both give an empty string, so a comparison with
// the expected label fails cleanly rather than through a null pointer.
std::string text(Engine& e, std::string_view name) {
    GameObject* o = e.findByName(name);
    const Text* t = o ? o->get<Text>() : nullptr;
    return t ? t->text : "";
}

// A headless run of `frames` frames of the scene from `index`, driven by `events`.
struct Played {
    // Declared before the engine on purpose: members are destroyed in reverse order, so the engine
    // that uses prefs.sqlite goes before its directory does.
    TempDir dir;
    std::unique_ptr<Engine> e = makeGameEngine(dir / "prefs.sqlite");
    InputScript script;
    // A script that fails to parse or a scene that fails to load is only recorded as a failure
    // here, because gtest's fatal assertions cannot be used in a constructor. The test body still
    // runs afterwards.
    Played(int index, const json& events) {
        e->prefs().setInt("firstland", 1);
        const std::string err = script.parse(json{{"events", events}}, "script");
        EXPECT_EQ(err, "");
        EXPECT_TRUE(e->loadSceneNow(*e->sceneTable().byIndex(index)));
    }
    // The number of the first frame the next play() will run. Script events are placed on this
    // running count and not on the start of each call: after play(300), a play(20) covers frames
    // 300 to 319, so an event at 310 falls in the second call.
    uint64_t next = 0;
    void play(uint64_t frames) {
        RunOptions o;
        o.frames = frames;
        o.firstFrame = next;
        o.script = &script;
        // Advances by the frames the runner reports, not by the frames asked for, so the count
        // stays in step with the script if a run ends early.
        next += runHeadless(*e, o).frames;
    }
};

// json::parse throws on input that is not JSON, and an unreadable file reads as empty input, so
// both end the test with an exception rather than with an empty level.
json readJsonForTest(const std::filesystem::path& f) {
    std::ifstream in(f);
    return json::parse(in);
}

// The key is down from `frame` for `hold` frames and its release is seen on the frame after. With
// frame 0 and hold 2 it goes down in 0, is still held in 1 and goes up in 2.
json key(uint64_t frame, const char* name, uint64_t hold = 1) {
    return {{"frame", frame}, {"action", "key"}, {"key", name}, {"hold", hold}};
}
json button(uint64_t frame, const char* name, uint64_t hold = 1) {
    return {{"frame", frame}, {"action", "button"}, {"button", name}, {"hold", hold}};
}
// A stick event has no hold: the stick stays where it was put until the next stick event, so a
// push needs a later event at 0, 0 to end it. Positive y is down.
json stick(uint64_t frame, float x, float y) {
    return {{"frame", frame}, {"action", "stick"}, {"x", x}, {"y", y}};
}

// Each event is wrong in one way, and `error` is only a part of the expected message, so the rest
// of the wording may change freely.
TEST(InputScriptDevices, BadDeviceEventsAreRefusedWithTheReason) {
    struct Case {
        json event;
        const char* error;
    } cases[] = {
        {{{"frame", 1u}, {"action", "key"}}, "\"key\" names the key"},
        {{{"frame", 1u}, {"action", "key"}, {"key", "Nokey"}}, "must name a key"},
        {{{"frame", 1u}, {"action", "key"}, {"key", "Space"}, {"hold", 0}}, "frame count from 1"},
        {{{"frame", 1u}, {"action", "key"}, {"key", "R"}, {"shift", 1}}, "true or false"},
        {{{"frame", 1u}, {"action", "button"}, {"button", "z"}}, "must name a gamepad button"},
        {{{"frame", 1u}, {"action", "button"}, {"button", "a"}, {"alt", true}}, "only for a key"},
        {{{"frame", 1u}, {"action", "press"}, {"x", 1}, {"y", 1}, {"hold", 2}}, "only for a key"},
        {{{"frame", 1u}, {"action", "stick"}, {"x", 1.5}, {"y", 0}}, "from -1 to 1"},
        {{{"frame", 1u}, {"action", "stick"}}, "needs \"x\" and \"y\""},
        {{{"frame", 1u}, {"action", "back"}, {"key", "Escape"}}, "only there"},
    };
    for (const Case& c : cases) {
        // A new script for each case, so nothing from an earlier refusal can carry over. The event
        // is the only one in its list, which is why the message must name event 0.
        InputScript s;
        const std::string err = s.parse(json{{"events", json::array({c.event})}}, "s.json");
        EXPECT_NE(err.find(c.error), std::string::npos) << c.event.dump() << " -> " << err;
        EXPECT_NE(err.find("s.json: event 0"), std::string::npos) << err;
    }
}

TEST(InputScriptDevices, KeysAndButtonsTakeTheirRolesForTheirHold) {
    InputScript s;
    // Shares frame 1 with the plain Tab, to show that Shift turns the same key from FocusNext into
    // FocusPrevious and that both can go down in one frame.
    json shiftTab = key(1, "Tab");
    shiftTab["shift"] = true;
    json events = json::array({key(0, "Left", 2), key(1, "Tab"), shiftTab,
                               button(2, "leftshoulder"), button(2, "b"), stick(3, 0.1f, -1)});
    ASSERT_EQ(s.parse(json{{"events", events}}, "s"), "");
    Input in;
    // Steps one frame as the game does: beginFrame() first, to drop the edges of the frame before,
    // then the script's events. It returns a copy of the controls, so `c` keeps its frame's state.
    // Call it with rising frame numbers, since holds and releases run across frames.
    auto frame = [&](uint64_t f) {
        in.beginFrame();
        s.apply(f, in);
        return in.controls;
    };
    Controls c = frame(0);
    EXPECT_TRUE(c.wentDown(Control::Left) && c.isHeld(Control::Left));
    c = frame(1);
    EXPECT_TRUE(c.isHeld(Control::Left) && !c.wentDown(Control::Left));
    EXPECT_TRUE(c.wentDown(Control::FocusNext) && c.wentDown(Control::FocusPrevious));
    c = frame(2);
    EXPECT_TRUE(c.wentUp(Control::Left) && !c.isHeld(Control::Left));
    EXPECT_TRUE(c.wentDown(Control::PagePrevious));
    // Read from `in` and not from `c`, since back is a field of Input and not one of the controls.
    EXPECT_TRUE(in.back) << "the east button is the back key";
    c = frame(3);
    EXPECT_EQ(c.stick.x, 0.f) << "inside the dead zone";
    EXPECT_EQ(c.stick.y, -1.f);
}

// While a text field has the focus, keys that would type a character must not reach the controls,
// but Return and the fullscreen keys must still work.
TEST(TextFields, LettersAndSpaceTypeInsteadOfAiming) {
    Input in;
    in.textFocused = true;
    for (SDL_Scancode k : {SDL_SCANCODE_W, SDL_SCANCODE_SPACE, SDL_SCANCODE_R})
        Devices::key(k, false, false, true, false, in);
    EXPECT_TRUE(in.controls.held.none());
    Devices::key(SDL_SCANCODE_RETURN, false, false, true, false, in);
    EXPECT_TRUE(in.controls.isHeld(Control::Confirm)) << "Enter still confirms";
    // Differs from the Return above only in the third flag, which turns the same key from Confirm
    // into the fullscreen toggle. F11 needs no flag for that.
    EXPECT_EQ(Devices::key(SDL_SCANCODE_RETURN, false, true, true, false, in),
              WindowAction::ToggleFullscreen);
    EXPECT_EQ(Devices::key(SDL_SCANCODE_F11, false, false, true, false, in),
              WindowAction::ToggleFullscreen);
}

// Level 1 aimed and shot from the keyboard alone, and from a gamepad's d-pad; the cleared
// panel's first button is then reached and pressed the same way, and level 2 opens.
TEST(KeysAndPad, ClearLevelOneAndGoOnToTheNext) {
    // Down and Left are held together: 40 frames of Down pull 160 px and 12 of Left pull 48 px,
    // which is 4 px a frame. Both are up by frame 60, so the aim is at rest when Space shoots at
    // 70. The keys from 300 on are for the cleared panel and must come after it has opened.
    const json keyboard = {key(20, "Down", 40), key(20, "Left", 12), key(70, "Space"),
                           key(300, "Down"), key(310, "Return")};
    const json gamepad = {button(20, "dpdown", 40), button(20, "dpleft", 12), button(70, "a"),
                          button(300, "dpdown"), button(310, "a")};
    for (const json& events : {keyboard, gamepad}) {
        Played run(1, events);
        // Runs frames 0 to 299, which ends just before the first menu event, so the panel is
        // checked before anything is pressed on it.
        run.play(300);
        EXPECT_TRUE(shown(*run.e, "Cleared Panel")) << events.dump();
        EXPECT_GE(run.e->prefs().getInt("levelsUnlocked", 0), 2);
        run.play(20);
        // The scene has been replaced by now, so it is fetched again from the engine, and checked
        // for null before its index is read.
        ASSERT_NE(run.e->activeScene(), nullptr);
        EXPECT_EQ(run.e->activeScene()->buildIndex, 2) << events.dump();
        EXPECT_FALSE(run.e->extension<MenuFocus>()->shown()) << "in the new level the keys aim";
    }
}

// A contest round with the left stick and the south button, and one with the keyboard alone
// (Shift for the last few pixels): a basket, the round runs out, and Play Again is reached
// with the d-pad or an arrow and pressed.
TEST(KeysAndPad, TheContestPlaysToItsEndWithAGamepadOrTheKeyboard) {
    // Stick steps are 8 design pixels a frame at full push; partial pushes make the fine rest.
    const json gamepad = {stick(150, 0, 1),       stick(175, 0, 0.36f), stick(176, -1, 0),
                          stick(178, -0.52f, 0),  stick(179, 0, 0),     button(180, "a"),
                          button(5700, "dpdown"), button(5710, "a")};
    // Held for frames 215 to 226, so it covers both the Down at 216 and the Left at 220 and is up
    // again before the shot at 235. If those two move, this hold has to move with them.
    json shift = key(215, "Left Shift", 12);
    // The coarse part matches the stick's: 50 frames at 4 px and 25 frames at 8 px both pull 200
    // px down, and 4 frames at 4 px and 2 frames at 8 px both pull 16 px left.
    const json keyboard = {key(150, "Down", 50), key(205, "Left", 4), shift,
                           key(216, "Down", 2),  key(220, "Left", 3), key(235, "Space"),
                           key(5700, "Down"),    key(5710, "Return")};
    for (const json& events : {gamepad, keyboard}) {
        Played run(47, events);
        run.play(600);
        EXPECT_EQ(text(*run.e, "Score Label"), "Score: 1") << events.dump();
        // Stops after frame 5699, one frame before the first menu event, so the result panel is
        // seen before Play Again is reached.
        run.play(5700 - 600);
        EXPECT_TRUE(shown(*run.e, "Result Panel"));
        // The restarted contest has the same build index, 47, so the index alone could not tell a
        // restart from a press that did nothing. The load count can, and it is taken only once the
        // round is over.
        const uint64_t loads = run.e->sceneLoadCount();
        run.play(20);
        EXPECT_EQ(run.e->sceneLoadCount(), loads + 1) << "Play Again loaded the contest afresh";
        EXPECT_EQ(run.e->activeScene()->buildIndex, 47);
    }
}

// Level mode's on-screen joystick follows keyboard and gamepad aiming as it follows a finger:
// it shows at the ball when the aim starts, points the way of the drag and hides on the shot.
TEST(KeysAndPad, TheOnScreenJoystickFollowsTheAim) {
    TempDir dir;
    auto e = makeGameEngine(dir / "prefs.sqlite");
    json level =
        readJsonForTest(std::filesystem::path(HOOPVALE_CONTENT_DIR) / "scenes/level1.json");
    // Adds a joystick to the real level before it is loaded. Stick finds its knob and ring by the
    // names Knob and Ring, and its PointerArea passes press, drag and release on to the
    // MovementJoystick, so aiming has to arrive as pointer events for the joystick to move.
    for (
        const char* o :
        {R"({"name":"Knob","components":[{"type":"Shape","kind":"circle","screen":true,"radius":40}]})",
         R"({"name":"Ring","components":[{"type":"Shape","kind":"circle","screen":true,"radius":160}]})",
         R"({"name":"Stick","position":[540,960],"components":[
                 {"type":"MovementJoystick","joystick":"Knob","joystickBG":"Ring"},
                 {"type":"PointerArea","onPointerDown":[{"target":"Stick","call":"MovementJoystick.PointerDown"}],
                  "onDrag":[{"target":"Stick","call":"MovementJoystick.Drag"}],
                  "onPointerUp":[{"target":"Stick","call":"MovementJoystick.PointerUp"}]}]})"})
        level["objects"].push_back(json::parse(o));
    ASSERT_TRUE(e->loadSceneFromJson(level, "Level1", 1)) << e->lastLoadError();
    InputScript script;
    ASSERT_EQ(
        script.parse(json{{"events", {stick(20, 0, 1), stick(30, 0, 0), button(40, "a")}}}, "s"),
        "");
    RunOptions o;
    o.script = &script;
    // References into the loaded scene, used across both runs below. They hold only while the
    // scene stays loaded, so the script must not do anything that changes scene.
    auto& j = *e->findByName("Stick")->get<MovementJoystick>();
    GameObject& knob = *e->findByName("Knob");
    // Frames 0 to 34: the stick is pushed from 20 and let go at 30, so the checks also show that
    // letting go of the stick keeps the aim and does not shoot.
    o.frames = 35;
    runHeadless(*e, o);
    EXPECT_TRUE(knob.activeSelf());
    EXPECT_EQ(j.joystickVec, Vec2(0, 1)) << "pulled straight down";
    // The script's frames must go on from where the first run stopped. Starting from 0 again would
    // replay the stick push, and the shot at 40 would not be reached in 10 frames.
    o.firstFrame = 35;
    o.frames = 10;
    runHeadless(*e, o);
    EXPECT_FALSE(knob.activeSelf());
    EXPECT_EQ(j.joystickVec, Vec2(0, 0));
}

// SDL's virtual game controller, through SDL's own controller events and the device layer the
// window uses: plugged in, it aims with the stick and shoots with its south button.
TEST(VirtualController, AimsAndShootsThroughSdlControllerEvents) {
    // Set before SDL starts, because SDL picks its video driver when it initialises video. The
    // dummy driver needs no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    Played run(1, json::array());
    Devices devices;
    ASSERT_TRUE(devices.open());
    // Zeroed first, so that the optional callbacks are null and SDL does not call them.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    // This is a device index, not an instance ID; a negative value means failure. Attaching only
    // queues SDL's events for the new device, so nothing is opened until frame() polls them.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = nullptr;
    // The order matters: beginFrame() clears the last frame's edges, the queue is then emptied
    // into the input, and only after that does the engine read it.
    auto frame = [&] {
        run.e->input.beginFrame();
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            devices.handle(ev, run.e->input);
        run.e->frame(kFrame);
    };
    frame();
    EXPECT_EQ(devices.controllers(), 1) << "opened as it was plugged in";
    // SDL finds a joystick by instance ID only once it is open, so this must come after the frame
    // in which `devices` opened it. The pointer is borrowed and is not closed here.
    pad = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(pad, nullptr);
    // Starts from 1 because one frame has already run. The aim therefore begins after 20 frames,
    // like the scripted shots.
    for (int f = 1; f < 20; ++f)
        frame();
    // Full push down for 20 frames (160 px), then left for 6 (48 px): the keyboard's shot.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    for (int f = 0; f < 20; ++f)
        frame();

    // Both axes change between two frames, so the pull turns from down to left without a frame at
    // rest or a diagonal one.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    for (int f = 0; f < 6; ++f)
        frame();
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    frame();
    // With the stick back at its centre the pull is still held, so it is the button, and not the
    // release of the stick, that shoots.
    EXPECT_TRUE(run.e->input.pointer.held && run.e->input.pointer.aim);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    frame();
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
    for (int f = 0; f < 240; ++f)
        frame();
    EXPECT_TRUE(shown(*run.e, "Cleared Panel"));
    // The removal too reaches `devices` as an event, so it needs the frame below before the
    // controller is counted as gone.
    SDL_JoystickDetachVirtual(index);
    frame();
    EXPECT_EQ(devices.controllers(), 0) << "closed as it went away";
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST(Pause, FadesTheSoundOutHoldsItAndFadesItBackIn) {
    AudioSystem audio;
    // The clips must be ready before find() is asked for one.
    ClipLibrary::get().waitUntilReady();
    const int ch = audio.openChannel();
    audio.play(ch, ClipLibrary::get().find("Bounce"), true);
    // The fade is checked in steps of a tenth of a second: after one step the gain must lie
    // between 0 and 1, and after four it must have arrived. A fade shorter than 0.1 s or longer
    // than 0.4 s would fail here.
    const int tenth = kSampleRate / 10;
    std::vector<float> out(static_cast<std::size_t>(tenth));
    // The peak of the buffer mixed last. Each mix() reuses `out`, so call this before the next
    // one.
    auto loud = [&] {
        float m = 0;
        for (float v : out)
            m = std::max(m, std::abs(v));
        return m;
    };
    audio.mix(out.data(), tenth);
    EXPECT_GT(loud(), 0.f);
    audio.setHeld(true);
    audio.mix(out.data(), tenth);
    EXPECT_GT(audio.outputGain(), 0.f) << "a fade, not a cut";
    EXPECT_LT(audio.outputGain(), 1.f);
    for (int i = 0; i < 3; ++i)
        audio.mix(out.data(), tenth);
    EXPECT_EQ(audio.outputGain(), 0.f);
    // Taken only once the gain has reached 0, since this test asks for a standstill after the fade
    // and not during it. Nothing may move the position then, so the doubles are compared exactly.
    const double at = audio.position(ch);
    audio.mix(out.data(), tenth);
    EXPECT_EQ(loud(), 0.f);
    EXPECT_EQ(audio.position(ch), at) << "held: the sound waits where it was";
    audio.setHeld(false);
    audio.mix(out.data(), tenth);
    EXPECT_GT(loud(), 0.f);
    EXPECT_LT(audio.outputGain(), 1.f) << "it fades back in";
    for (int i = 0; i < 3; ++i)
        audio.mix(out.data(), tenth);
    EXPECT_EQ(audio.outputGain(), 1.f);
}

// A real window (SDL's dummy video driver): leaving it stops the game's time, coming back runs
// it on.
TEST(Pause, LosingTheFocusStopsTimeAndItsReturnResumes) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("HOOPVALE_RENDERER", "software", 1);
    Played run(1, json::array());
    RunOptions o;
    o.fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    RunResult r;
    auto window = GameWindow::open(*run.e, o, r, false);
    ASSERT_NE(window, nullptr) << r.error;
    // Only queues the event; it takes effect in the next step(). The window ID is left at 0, which
    // no SDL window has, so handling that filtered events by window would need it filled in here.
    auto focus = [&](Uint8 what) {
        SDL_Event ev{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.event = what;
        SDL_PushEvent(&ev);
    };
    window->step();
    // Counted after a first step, so that the frames of opening the window are not mixed up with
    // those of the pause.
    const uint64_t frames = run.e->time.frameCount;
    focus(SDL_WINDOWEVENT_FOCUS_LOST);
    for (int i = 0; i < 30; ++i) {
        window->step();
        window->draw();
    }
    EXPECT_TRUE(window->paused());
    EXPECT_EQ(run.e->time.frameCount, frames) << "no frame while the window is left";
    EXPECT_TRUE(audio(*run.e).held());
    focus(SDL_WINDOWEVENT_FOCUS_GAINED);
    window->step();
    EXPECT_FALSE(window->paused());
    // One step after 30 paused ones runs exactly one frame: the time away is dropped and not
    // caught up.
    EXPECT_EQ(run.e->time.frameCount, frames + 1);
    EXPECT_FALSE(audio(*run.e).held());
    // Minimising pauses by its own event, without a loss of focus, and restoring resumes without a
    // gain of focus.
    focus(SDL_WINDOWEVENT_MINIMIZED);
    window->step();
    EXPECT_TRUE(window->paused());
    focus(SDL_WINDOWEVENT_RESTORED);
    window->step();
    EXPECT_FALSE(window->paused());
    window.reset();
}

// SDL's software renderer: a level waiting for its shot is presented until it holds still,
// then not again, until the window is exposed or a frame is to be saved (which is drawn and
// saved as always).
TEST(Window, AStillFrameIsNotPresentedAgainUnlessExposedOrSaved) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("HOOPVALE_RENDERER", "software", 1);
    Played run(2, json::array());  // no tutorial hand moving over it
    TempDir shots;
    RunOptions o;
    o.fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    o.screenshotDir = shots.path();
    o.shots = {80};
    RunResult r;
    auto window = GameWindow::open(*run.e, o, r, false);
    ASSERT_NE(window, nullptr) << r.error;
    // Advances window->frame by hand, as that number decides when the shot in o.shots is due. The
    // calls below add up to 60 + 10 + 5 + 15 = 90 frames, so frame 80 falls in the last one.
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i, ++window->frame) {
            window->step();
            window->draw();
        }
    };
    frames(60);
    const uint64_t settled = window->presents();
    EXPECT_GE(settled, 20u) << "frames are presented while the level settles";
    frames(10);
    EXPECT_EQ(window->presents(), settled) << "a still level is not presented again";
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&ev);
    frames(5);
    EXPECT_EQ(window->presents(), settled + 1) << "an exposed window is shown again, once";
    frames(15);  // through frame 89: frame 80 is saved (from the window's kept pixels)
    // Saving a frame must not count as presenting it, so the total is the same as before frame 80.
    EXPECT_EQ(window->presents(), settled + 1);
    EXPECT_EQ(r.screenshots, 1);
    EXPECT_TRUE(std::filesystem::exists(shotPath(shots.path(), 80)));
    window.reset();
}

TEST(WindowPlaceTest, TheRememberedPlaceFitsTheDisplaysThereAreNow) {
    // Each area is x, y, width and height. The second display lies to the right of the first, from
    // x 1920 to 3360, so a saved x of 2000 is on it. In the case without it, a height of 1800
    // shrinks to 1080, a factor of 0.6, and the width follows from 600 to 360 to keep the shape.
    const std::vector<DisplayArea> two = {{0, 0, 1920, 1080}, {1920, 0, 1440, 2560}};
    struct Case {
        std::map<std::string, std::string> saved;
        std::vector<DisplayArea> displays;
        WindowPlace want;
    } cases[] = {
        // On the second display: kept as it was.
        {{{"windowX", "2000"},
          {"windowY", "100"},
          {"windowWidth", "600"},
          {"windowHeight", "1000"}},
         two,
         {2000, 100, 600, 1000, false}},
        // The second display is gone: centred on the first, shrunk to fit its height.
        {{{"windowX", "2000"},
          {"windowY", "100"},
          {"windowWidth", "600"},
          {"windowHeight", "1800"}},
         {two[0]},
         {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 360, 1080, false}},
        // Not numbers: the defaults.
        {{{"windowX", "left"}, {"windowY", ""}, {"windowWidth", "-5"}, {"windowHeight", "9x"}},
         two,
         {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 540, 960, false}},
        {{{"fullscreen", "1"}},
         two,
         {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 540, 960, true}},
    };
    for (const Case& c : cases) {
        Settings s;
        for (const auto& [k, v] : c.saved)
            s.set(k, v);
        // The default WindowPlace supplies what the settings lack or hold in a form that cannot be
        // used: 540 by 960, not fullscreen.
        const WindowPlace p = rememberedPlace(s, WindowPlace{}, c.displays);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.fullscreen, c.want.fullscreen);
    }
}

TEST(WindowPlaceTest, SavingKeepsThePlayersOtherSettingsAndLeavesABadFileAlone) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // The stream is a temporary, so it is closed and its text written out at the end of this
    // statement, before saveWindowPlace() opens the file.
    std::ofstream(file) << R"({"leaderboardUrl": "http://127.0.0.1:1"})";
    ASSERT_EQ(saveWindowPlace(file, {10, 20, 600, 1000, true}), "");
    Settings s;
    // The shipped settings are loaded first and the player's file is laid over them, so the URL
    // read below shows that the player's value survived the save.
    s.loadFile(HOOPVALE_CONTENT_DIR "/settings.json");
    EXPECT_TRUE(s.loadOverrides(file).empty());
    EXPECT_EQ(s.get("leaderboardUrl"), "http://127.0.0.1:1");
    // A window at y 20 with height 1000 ends at 1020, inside the 1080 of this display, so the
    // place must come back without being centred or shrunk.
    const WindowPlace p = rememberedPlace(s, WindowPlace{}, {{0, 0, 1920, 1080}});
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.height, 1000);
    EXPECT_TRUE(p.fullscreen);
    std::ofstream(file) << "{ not json";
    // A file that cannot be parsed may still hold settings the player wants, so the save must
    // report an error and leave the text exactly as it was.
    EXPECT_NE(saveWindowPlace(file, {}), "");
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

}  // namespace
}  // namespace hv::test
