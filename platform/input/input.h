// The primary pointer (left mouse button or first touch), the touch count, the back key
// (Escape, or a phone's back button) and typed text, as seen by one frame. Screen positions are in
// design pixels (1080 x 1920, origin top left).
#pragma once

#include <string>

#include "platform/core/math.h"

namespace hv {

struct Pointer {
    bool down = false;  // went down this frame
    bool held = false;  // is down this frame (also in the frame it went down)
    bool up = false;    // went up this frame
    Vec2 screen;
};

struct Input {
    Pointer pointer;
    int touchCount = 0;
    bool back = false;  // the back key went down this frame
    // Keyboard text for the focused text field: what was typed this frame (UTF-8), and how
    // many times backspace went down (key repeats count).
    std::string text;
    int backspaces = 0;

    // Frame-to-frame bookkeeping: edges last one frame, the position and hold stay.
    void beginFrame() {
        pointer.down = false;
        pointer.up = false;
        back = false;
        text.clear();
        backspaces = 0;
    }
    void press(Vec2 at) {
        pointer.screen = at;
        pointer.down = true;
        pointer.held = true;
    }
    void move(Vec2 to) { pointer.screen = to; }
    void release(Vec2 at) {
        pointer.screen = at;
        pointer.up = true;
        pointer.held = false;
    }
};

}  // namespace hv
