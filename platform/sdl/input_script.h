// Scripted input for headless runs (docs/headless.md): press, move and release at given frames
// and design-pixel positions (a move may glide over several frames), the back key, typed text,
// keys and gamepad buttons held for some frames, and the gamepad's aiming stick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/input/input.h"

namespace hv {

class InputScript {
  public:
    enum class Action { Press, Move, Release, Back, Type, Key, Button, Stick };
    struct Event {
        uint64_t frame;
        Action action;
        std::optional<Vec2> at;  // a release without a position happens where the pointer is
        uint64_t over = 0;       // move: glide to `at` over this many frames
        std::string text;        // type: the keyboard text
        int backspaces = 0;      // type: backspaces before the text
        int code = 0;            // key: an SDL scancode; button: an SDL controller button
        uint64_t hold = 1;       // key, button: frames held (let go in frame `frame + hold`)
        bool shift = false, alt = false;  // key: modifiers held with it
    };

    // Returns an error message (naming the file and the event) or empty on success.
    std::string load(const std::filesystem::path& file);
    std::string parse(const nlohmann::json& doc, const std::string& name);

    // Applies this frame's events to `input` (after input.beginFrame()).
    void apply(uint64_t frame, Input& input);
    const std::vector<Event>& events() const { return events_; }

  private:
    std::vector<Event> events_;
    std::size_t next_ = 0;
    struct Glide {
        uint64_t start, over;
        Vec2 from, to;
    };
    void stepGlide(uint64_t frame, Input& input);
    static std::string parseDevice(const nlohmann::json& e, Event& ev);
    static void device(const Event& e, bool down, Input& input);
    std::optional<Glide> glide_;
    std::vector<Event> letGo_;  // keys and buttons held now, each let go at frame + hold
};

}  // namespace hv
