// Keyboard and game controllers into the frame's input: keys and buttons by their role
// (platform/input/input.h), the left stick as the aiming stick, Escape and the controller's east
// button as the back key. Controllers are opened as they are plugged in and closed as they go.
// The window's own keys (F11, Alt+Enter) come back to the runner as an action.
#pragma once

#include <SDL.h>

#include <vector>

#include "platform/input/input.h"

namespace hv {

enum class WindowAction { None, ToggleFullscreen };

class Devices {
  public:
    // The stick's dead zone, as a share of its travel: a resting stick never aims.
    static constexpr float kDeadZone = 0.2f;

    Devices() = default;
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // Starts SDL's game controller support and opens the controllers already there. False
    // (with the reason logged) when the system has none: the keyboard works alone.
    bool open();
    int controllers() const { return static_cast<int>(pads_.size()); }

    // Takes keyboard and controller events (true when the event was one of them).
    bool handle(const SDL_Event& ev, Input& input, WindowAction* action = nullptr);

    // One key or button, as the events above and input scripts give them.
    static WindowAction key(SDL_Scancode key, bool shift, bool alt, bool down, bool repeat,
                            Input& input);
    static void padButton(SDL_GameControllerButton button, bool down, Input& input);
    // The aiming stick at (x, y), each -1 .. 1 and y down, before the dead zone.
    static void stick(float x, float y, Input& input);

  private:
    void attach(int deviceIndex);
    void detach(SDL_JoystickID id, Input& input);
    struct Pad {
        SDL_GameController* controller;
        SDL_JoystickID id;
        float x = 0, y = 0;
    };
    std::vector<Pad> pads_;
    bool started_ = false;
};

}  // namespace hv
