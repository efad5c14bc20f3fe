// Menus without a mouse: the keyboard and gamepad focus moves between the buttons (and text
// fields) the player can reach, Tab in reading order and the arrows, d-pad or stick to the
// nearest one that way, and Enter or the gamepad's south button presses the focused one
// through the primary pointer, as a click would. The focus shows once a key or button moves
// it and hides again when the mouse or a finger presses.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/extension.h"
#include "platform/core/object.h"
#include "platform/render/drawable.h"

namespace hv {

class MenuFocus : public EngineExtension {
  public:
    // A stick pushed this far moves the focus, like a d-pad press.
    static constexpr float kStickStep = 0.5f;

    void frameBegun(Engine& e) override;
    bool shown() const { return shown_; }
    void hide() { shown_ = false; }
    // The drawable that has the focus (shown or not), if it is still there.
    Drawable* focused() const;
    // What the focus can move to now, in reading order (rows top to bottom, left to right).
    static void targets(Engine& e, std::vector<Drawable*>& out);
    static bool anyTarget(Engine& e);

  private:
    void move(Engine& e, const std::vector<Drawable*>& all, Vec2 dir, int step);
    void mark(Drawable* d);
    std::vector<Drawable*> all_;  // kept, so a frame with the focus shown allocates nothing
    ObjectHandle focus_, marked_;
    bool shown_ = false;
    bool releaseNext_ = false;
    uint64_t loads_ = 0;  // the engine's scene loads when last seen
    Vec2 lastStick_;
};

}  // namespace hv
