// Animator: boolean parameters and named states; a state is a short set of property tweens
// (position, rotation, scale, colour, active) on the animator's object or its children.
// Transitions start a state when a parameter takes a value. Runs on scaled game time, so a
// frozen game freezes its animations. A kinematic body moved by a tween takes its collider along.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/reflect.h"

namespace hv {

struct AnimTrack {
    std::string target;    // a child's name (searched through the tree); empty: the object itself
    std::string property;  // "position", "rotation", "scale", "color", "active"
    bool hasFrom = false;  // without "from" a track starts from the current value
    float from[4] = {};    // the values as numbers: x, y / degrees / r, g, b, a / 0 or 1
    float to[4] = {};
    float duration = 0.3f;
    float delay = 0;
    std::string ease = "inOut";  // "linear", "out", "inOut", "pingpong" (there and back)
};
void readValue(const nlohmann::json& v, AnimTrack& out, LoadContext& ctx);

struct AnimState {
    std::vector<AnimTrack> tracks;
    bool loop = false;
};
void readValue(const nlohmann::json& v, AnimState& out, LoadContext& ctx);

struct AnimTransition {
    std::string parameter;
    bool value = true;
    std::string state;
};
void readValue(const nlohmann::json& v, AnimTransition& out, LoadContext& ctx);

class Animator : public Behaviour {
  public:
    std::map<std::string, bool, std::less<>> parameters;
    std::map<std::string, AnimState, std::less<>> states;
    std::vector<AnimTransition> transitions;
    std::string initial;

    void start() override;
    void update() override;

    void SetBool(std::string_view name, bool value);
    bool GetBool(std::string_view name) const;
    // Starts a state by name from its beginning; false when there is no such state.
    bool Play(std::string_view state);
    const std::string& current() const { return current_; }
    bool playing() const { return !running_.empty(); }

    static void describe(ClassBuilder<Animator>& c);

  private:
    struct Running {
        const AnimTrack* track;
        ObjectHandle target;
        float fromF[4];
        float toF[4];
        float elapsed;
        bool applied;  // "active" tracks switch once
    };
    void apply(Running& r, float t);
    std::string current_;
    std::vector<Running> running_;
    bool loop_ = false;
};

}  // namespace hv
