// The primary pointer (left mouse button or first touch), the touch count, the back key
// (Escape, or a phone's back button), typed text and the keyboard and gamepad controls, as seen
// by one frame. Screen positions are in design pixels (1080 x 1920, origin top left).
#pragma once

#include <bitset>
#include <cstddef>
#include <string>

#include "platform/core/math.h"

namespace hv {

struct Pointer {
    bool down = false;  // went down this frame
    bool held = false;  // is down this frame (also in the frame it went down)
    bool up = false;    // went up this frame
    // Held by keyboard or gamepad aiming rather than a finger: buttons under it do not take the
    // press (the drag starts at the ball, wherever the buttons are), everything else reads it.
    bool aim = false;
    Vec2 screen;
};

// What a key or a gamepad button does in the game; several keys and buttons share a role.
enum class Control : std::size_t {
    Up,
    Down,
    Left,
    Right,
    Fire,           // Space: aim and shoot
    Confirm,        // Enter, the gamepad's south button: the focused button, else as Fire
    FocusNext,      // Tab
    FocusPrevious,  // Shift+Tab
    PageNext,       // right shoulder, Page Down
    PagePrevious,   // left shoulder, Page Up
    Restart,        // R, the gamepad's north button
    Fine,           // Shift held: finer aiming steps
    Count
};

struct Controls {
    static constexpr std::size_t kCount = static_cast<std::size_t>(Control::Count);
    std::bitset<kCount> held, pressed, released;  // pressed/released: this frame (repeats press)
    Vec2 stick;  // the aiming stick, each axis -1 .. 1, y down, dead zone already taken out

    bool isHeld(Control c) const { return held[index(c)]; }
    bool wentDown(Control c) const { return pressed[index(c)]; }
    bool wentUp(Control c) const { return released[index(c)]; }
    void set(Control c, bool down) {
        const std::size_t i = index(c);
        if (down && !held[i]) pressed[i] = true;
        if (!down && held[i]) released[i] = true;
        held[i] = down;
    }
    // A key repeat: moves the focus again, but never fires twice.
    void repeat(Control c) { pressed[index(c)] = true; }
    // Everything let go (the window lost the keyboard, a controller went away).
    void releaseAll() {
        released |= held;
        held.reset();
        stick = {};
    }
    static std::size_t index(Control c) { return static_cast<std::size_t>(c); }
};

struct Input {
    Pointer pointer;
    int touchCount = 0;
    bool back = false;  // the back key went down this frame
    // Keyboard text for the focused text field: what was typed this frame (UTF-8), and how
    // many times backspace went down (key repeats count).
    std::string text;
    int backspaces = 0;
    // A text field has the keyboard: letters and Space are typing, not controls.
    bool textFocused = false;
    Controls controls;

    // Frame-to-frame bookkeeping: edges last one frame, the position and hold stay.
    void beginFrame() {
        pointer.down = false;
        pointer.up = false;
        back = false;
        text.clear();
        backspaces = 0;
        controls.pressed.reset();
        controls.released.reset();
    }
    void press(Vec2 at, bool aim = false) {
        pointer.screen = at;
        pointer.down = true;
        pointer.held = true;
        pointer.aim = aim;
    }
    void move(Vec2 to) { pointer.screen = to; }
    void release(Vec2 at) {
        pointer.screen = at;
        pointer.up = true;
        pointer.held = false;
    }
};

}  // namespace hv
