/*
 * Turns SDL keyboard and game controller events into the control states, stick position and back
 * and backspace input held in Input. handle() is the entry point: keys go through key(), pad
 * buttons through padButton() and stick movement through stick(), while added and removed events
 * keep the list of open pads current. Keys and pad buttons end in the same Control roles, so what
 * reads them need not know the device. open() must succeed before controller events can be
 * expected; keys need no such step.
 */
#include "platform/sdl/devices.h"

#include <cmath>
#include <optional>
#include <string>

#include "platform/core/log.h"

namespace hv {

namespace {

// The role of a key, if it has one. While a text field has the keyboard, letters and Space
// are typing and have none.
std::optional<Control> keyRole(SDL_Scancode key, bool shift, bool typing) {
    switch (key) {
        case SDL_SCANCODE_UP:
            return Control::Up;
        case SDL_SCANCODE_DOWN:
            return Control::Down;
        case SDL_SCANCODE_LEFT:
            return Control::Left;
        case SDL_SCANCODE_RIGHT:
            return Control::Right;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            return Control::Confirm;
        case SDL_SCANCODE_TAB:
            return shift ? Control::FocusPrevious : Control::FocusNext;
        case SDL_SCANCODE_PAGEDOWN:
            return Control::PageNext;
        case SDL_SCANCODE_PAGEUP:
            return Control::PagePrevious;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return Control::Fine;
        default:
            break;
    }
    // The keys above insert no letters or spaces, so they keep their roles inside a text field:
    // Tab still moves the focus while W is just a letter.
    if (typing) return std::nullopt;
    // Scancodes name positions on the keyboard, so these four movement keys stay together whatever
    // letters the layout prints on them.
    switch (key) {
        case SDL_SCANCODE_W:
            return Control::Up;
        case SDL_SCANCODE_S:
            return Control::Down;
        case SDL_SCANCODE_A:
            return Control::Left;
        case SDL_SCANCODE_D:
            return Control::Right;
        case SDL_SCANCODE_SPACE:
            return Control::Fire;
        case SDL_SCANCODE_R:
            return Control::Restart;
        default:
            return std::nullopt;
    }
}

// The roles that act again while a key is held. Holding Enter, Space or Page Down counts as a
// single press.
bool repeats(Control c) {
    return c == Control::Up || c == Control::Down || c == Control::Left || c == Control::Right ||
           c == Control::FocusNext || c == Control::FocusPrevious;
}

std::optional<Control> buttonRole(SDL_GameControllerButton b) {
    switch (b) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return Control::Up;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return Control::Down;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return Control::Left;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return Control::Right;
        case SDL_CONTROLLER_BUTTON_A:
        case SDL_CONTROLLER_BUTTON_START:
            return Control::Confirm;
        case SDL_CONTROLLER_BUTTON_Y:
            return Control::Restart;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
            return Control::PageNext;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
            return Control::PagePrevious;
        default:
            return std::nullopt;
    }
}

// Rescales what lies beyond the dead zone so that output starts at 0 at its edge instead of
// jumping, and is capped at 1. Were the zone 0.2, an input of 0.6 would give (0.6 - 0.2) / 0.8 =
// 0.5, and -0.6 would give -0.5.
float deadZone(float v) {
    const float a = std::abs(v);
    if (!(a > Devices::kDeadZone)) return 0;  // also NaN
    return std::copysign(std::min(1.f, (a - Devices::kDeadZone) / (1 - Devices::kDeadZone)), v);
}

// The signed 16-bit range is lopsided, so each side has its own divisor: -32768 gives exactly -1
// and 32767 exactly 1.
float axisValue(Sint16 v) {
    return v < 0 ? static_cast<float>(v) / 32768.f : static_cast<float>(v) / 32767.f;
}

}  // namespace

Devices::~Devices() {
    // Controllers are closed while their subsystem is still running, and the subsystem is quit
    // only if open() started it.
    for (Pad& p : pads_)
        SDL_GameControllerClose(p.controller);
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool Devices::open() {
    // A repeated call must not initialise again, since SDL counts initialisations and the
    // destructor quits once. After a failure started_ stays false, so a later call tries anew.
    if (started_) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        logWarn(std::string("no game controller support: ") + SDL_GetError());
        return false;
    }
    started_ = true;
    // The controllers already plugged in arrive as "added" events too.
    return true;
}

void Devices::attach(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    // The device index is only a position in SDL's current list and can shift; the instance id
    // stays with the controller while it is connected, and later events carry it.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // One entry per controller: SDL counts repeated opens, and detach() closes and removes just
    // one entry.
    for (const Pad& p : pads_)
        if (p.id == id) return;
    SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
    if (!c) {
        logWarn(std::string("cannot open a game controller: ") + SDL_GetError());
        return;
    }
    pads_.push_back({c, id});
    const char* name = SDL_GameControllerName(c);
    logInfo(std::string("game controller connected: ") + (name ? name : "unnamed"));
}

void Devices::detach(SDL_JoystickID id, Input& input) {
    for (auto it = pads_.begin(); it != pads_.end(); ++it) {
        if (it->id != id) continue;
        SDL_GameControllerClose(it->controller);
        // Erasing invalidates the iterator, so the loop has to be left by the return below.
        pads_.erase(it);
        logInfo("game controller disconnected");
        // Whatever it held is let go: a shot aimed with it is released, not left hanging.
        input.controls.releaseAll();
        return;
    }
}

bool Devices::handle(const SDL_Event& ev, Input& input, WindowAction* action) {
    switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_Keymod mod = static_cast<SDL_Keymod>(ev.key.keysym.mod);
            const WindowAction a =
                key(ev.key.keysym.scancode, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0,
                    ev.type == SDL_KEYDOWN, ev.key.repeat != 0, input);
            // Written for every key event, None included, so the caller's variable never keeps an
            // earlier action.
            if (action) *action = a;
            return true;
        }
        case SDL_CONTROLLERDEVICEADDED:
            attach(ev.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Here `which` is an instance id, whereas in the added event it is a device index.
            detach(ev.cdevice.which, input);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            padButton(static_cast<SDL_GameControllerButton>(ev.cbutton.button),
                      ev.type == SDL_CONTROLLERBUTTONDOWN, input);
            return true;
        case SDL_CONTROLLERAXISMOTION:
            for (Pad& p : pads_) {
                if (p.id != ev.caxis.which) continue;
                if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) p.x = axisValue(ev.caxis.value);
                if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) p.y = axisValue(ev.caxis.value);
                // An event carries one axis, so the pad remembers the other and both are sent
                // together. With several pads, the one that moved last sets the stick.
                stick(p.x, p.y, input);
            }
            return true;
        default:
            return false;
    }
}

WindowAction Devices::key(SDL_Scancode key, bool shift, bool alt, bool down, bool repeat,
                          Input& input) {
    // Auto-repeat is kept out, so holding F11 toggles once and holding Escape steps back once.
    if (down && !repeat) {
        if (key == SDL_SCANCODE_F11) return WindowAction::ToggleFullscreen;
        if (alt && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER))
            return WindowAction::ToggleFullscreen;
        // Escape on a desktop, the back button on a phone: one step back.
        if (key == SDL_SCANCODE_ESCAPE || key == SDL_SCANCODE_AC_BACK) input.back = true;
    }
    // Repeats count here, so a held Backspace goes on deleting; the count lets several presses
    // between two reads all take effect.
    if (down && key == SDL_SCANCODE_BACKSPACE) ++input.backspaces;
    if (alt) return WindowAction::None;  // Alt+key belongs to the desktop
    // A key let go is let go in every role it may have had (Shift may have changed since).
    if (!down && key == SDL_SCANCODE_TAB) {
        input.controls.set(Control::FocusNext, false);
        input.controls.set(Control::FocusPrevious, false);
        return WindowAction::None;
    }
    // Typing matters only for presses. If W is held when a text field takes the focus, its release
    // still finds the role and ends the movement.
    const std::optional<Control> role = keyRole(key, shift, down && input.textFocused);
    if (!role) return WindowAction::None;
    if (repeat) {
        // A repeat never goes through set(), which is kept for real changes of state.
        if (down && repeats(*role)) input.controls.repeat(*role);
    } else {
        input.controls.set(*role, down);
    }
    return WindowAction::None;
}

void Devices::padButton(SDL_GameControllerButton button, bool down, Input& input) {
    if (button == SDL_CONTROLLER_BUTTON_B || button == SDL_CONTROLLER_BUTTON_BACK) {
        // Back is a one-time signal rather than a held role, so the release does nothing.
        if (down) input.back = true;
        return;
    }
    if (const auto role = buttonRole(button)) input.controls.set(*role, down);
}

void Devices::stick(float x, float y, Input& input) {
    // Each axis has its own dead zone: pushing straight up with a slight sideways drift gives
    // exactly 0 for x.
    input.controls.stick = {deadZone(x), deadZone(y)};
}

}  // namespace hv
