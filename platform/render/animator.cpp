/*
 * Loads named tween states from JSON and plays them on an object and its children. The readValue
 * overloads check a track at load time and flatten its values to at most four floats, so playback
 * only has to mix numbers. Play resolves each track of a state into a `running_` entry, update
 * advances those entries by the frame time, and apply writes the mixed value to the target. Each
 * entry keeps a pointer to its track inside `states`, so the tracks of a playing state must stay
 * in place until it ends.
 */
#include "platform/render/animator.h"

#include <algorithm>
#include <cmath>

#include "platform/core/engine.h"
#include "platform/core/json_file.h"
#include "platform/core/log.h"
#include "platform/render/drawable.h"

namespace hv {

namespace {

// 0 marks an unknown property; the track reader relies on that to reject it.
int arity(std::string_view property) {
    if (property == "position" || property == "scale") return 2;
    if (property == "rotation" || property == "active") return 1;
    if (property == "color") return 4;
    return 0;
}

// Reads a value of `property` into floats; throws FieldError on a wrong shape.
void toFloats(const nlohmann::json& v, std::string_view property, float out[4]) {
    if (property == "color") {
        const Color c = parseColor(v);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
        return;
    }
    // Stored as 0 or 1 so that a switch shares the float arrays with the other properties.
    if (property == "active") {
        if (!v.is_boolean()) throw FieldError("expected true or false");
        out[0] = v.get<bool>() ? 1.f : 0.f;
        return;
    }
    if (property == "rotation") {
        const auto deg = finiteFloat(v);
        if (!deg) throw FieldError("expected a number of degrees");
        out[0] = *deg;
        return;
    }
    // Position and scale end up here. The size is tested before indexing, so a short array gives a
    // FieldError.
    const auto x = v.is_array() && v.size() == 2 ? finiteFloat(v[0]) : std::nullopt;
    const auto y = v.is_array() && v.size() == 2 ? finiteFloat(v[1]) : std::nullopt;
    if (!x || !y) throw FieldError("expected [x, y]");
    out[0] = *x;
    out[1] = *y;
}

// Searches depth first and never matches `root` itself. With children A and X, where A also has a
// child X, the X under A is found before its sibling.
GameObject* findChild(Engine& e, GameObject& root, std::string_view name) {
    for (ObjectId id : root.children()) {
        GameObject* c = e.find(id);
        if (!c) continue;
        if (c->name == name) return c;
        if (GameObject* deeper = findChild(e, *c, name)) return deeper;
    }
    return nullptr;
}

void readCurrent(GameObject& o, std::string_view property, float out[4]) {
    if (property == "position") {
        out[0] = o.transform.position.x;
        out[1] = o.transform.position.y;
    } else if (property == "scale") {
        out[0] = o.transform.scale.x;
        out[1] = o.transform.scale.y;
    } else if (property == "rotation") {
        out[0] = o.transform.rotation;
    } else if (property == "active") {
        out[0] = o.activeSelf() ? 1.f : 0.f;
    } else if (property == "color") {
        // The first tinted drawable supplies the start colour for all of them, since apply writes
        // one mixed colour to each.
        for (const auto& b : o.behaviours()) {
            if (Drawable* d = b->asDrawable(); d && d->tint()) {
                const Color c = *d->tint();
                out[0] = c.r;
                out[1] = c.g;
                out[2] = c.b;
                out[3] = c.a;
                return;
            }
        }
        out[0] = out[1] = out[2] = out[3] = 255;
    }
}

// Maps progress to a mix factor; progress past the end is clamped. At t = 0.5 "out" gives 0.75.
// "pingpong" gives 0.5 at t = 0.25, 1 at t = 0.5 and 0 at t = 1, so such a track finishes on its
// start value.
float ease(std::string_view kind, float t) {
    t = std::clamp(t, 0.f, 1.f);
    if (kind == "linear") return t;
    if (kind == "out") return 1 - (1 - t) * (1 - t);
    if (kind == "pingpong") return 1 - std::abs(1 - 2 * t);
    return t * t * (3 - 2 * t);
}

}  // namespace

void readValue(const nlohmann::json& v, AnimTrack& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"target", "property", "from", "to", "duration", "delay", "ease"});
    r.member("target", out.target)
        .member("property", out.property)
        .member("duration", out.duration);
    r.member("delay", out.delay).member("ease", out.ease);
    // Must come before toFloats, which reads any property it doesn't recognise as an [x, y] pair.
    if (arity(out.property) == 0) {
        throw FieldError("'property' must be position, rotation, scale, color or active, got '" +
                         out.property + "'");
    }
    if (!v.contains("to")) throw FieldError("a track needs 'to'");
    try {
        toFloats(v["to"], out.property, out.to);
        out.hasFrom = v.contains("from");
        if (out.hasFrom) toFloats(v["from"], out.property, out.from);
    } catch (const FieldError& e) {
        throw FieldError(out.property + " track: " + e.what());
    }
    // Checked here because ease() treats every unrecognised name as "inOut" without complaint.
    if (out.ease != "linear" && out.ease != "out" && out.ease != "inOut" &&
        out.ease != "pingpong") {
        throw FieldError("'ease' must be linear, out, inOut or pingpong");
    }
}

void readValue(const nlohmann::json& v, AnimState& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"tracks", "loop"});
    r.member("tracks", out.tracks).member("loop", out.loop);
}

void readValue(const nlohmann::json& v, AnimTransition& out, LoadContext& ctx) {
    RecordReader r(v, ctx);
    r.only({"parameter", "value", "state"});
    r.member("parameter", out.parameter).member("value", out.value).member("state", out.state);
}

void Animator::describe(ClassBuilder<Animator>& c) {
    c.fieldFn("parameters",
              [](Animator& a, const nlohmann::json& v, LoadContext&) {
                  if (!v.is_object()) throw FieldError("expected {\"name\": false, ...}");
                  for (auto it = v.begin(); it != v.end(); ++it) {
                      if (!it->is_boolean())
                          throw FieldError("parameter '" + it.key() + "' must be true or false");
                      // Written straight into the map, so a loaded value starts no transition,
                      // unlike one passed to SetBool.
                      a.parameters[it.key()] = it->get<bool>();
                  }
              })
        .fieldFn("states",
                 [](Animator& a, const nlohmann::json& v, LoadContext& ctx) {
                     if (!v.is_object()) throw FieldError("expected {\"State\": {...}, ...}");
                     for (auto it = v.begin(); it != v.end(); ++it) {
                         try {
                             readValue(*it, a.states[it.key()], ctx);
                         } catch (const FieldError& e) {
                             throw FieldError("state '" + it.key() + "': " + e.what());
                         }
                     }
                 })
        .field("transitions", &Animator::transitions)
        .field("initial", &Animator::initial);
}

void Animator::start() {
    if (!initial.empty()) Play(initial);
}

// An unknown parameter reads as false.
bool Animator::GetBool(std::string_view name) const {
    auto it = parameters.find(name);
    return it != parameters.end() && it->second;
}

// An unknown name is added and counts as a change, even when its value is false.
void Animator::SetBool(std::string_view name, bool value) {
    auto it = parameters.find(name);
    if (it == parameters.end()) {
        parameters.emplace(std::string(name), value);
    } else {
        // Setting the same value again must not restart the state, so callers may set it every
        // frame.
        if (it->second == value) return;
        it->second = value;
    }
    for (const AnimTransition& t : transitions) {
        // The first match in list order wins; later transitions on the same parameter and value
        // are not tried.
        if (t.parameter == name && t.value == value) {
            Play(t.state);
            return;
        }
    }
}

bool Animator::Play(std::string_view name) {
    auto it = states.find(name);
    // An unknown name leaves the state that is playing untouched.
    if (it == states.end()) return false;
    current_ = it->first;
    loop_ = it->second.loop;
    // Tweens cut short leave their values where they were, so a new track without "from" carries
    // on smoothly from there.
    running_.clear();
    for (const AnimTrack& t : it->second.tracks) {
        GameObject* target =
            t.target.empty() ? &gameObject() : findChild(engine(), gameObject(), t.target);
        // Only this track is dropped; the rest of the state still plays.
        if (!target) {
            logWarn("animator on '" + gameObject().name + "': no child named '" + t.target + "'");
            continue;
        }
        Running r{&t, target->handle(), {}, {}, 0, false};
        if (t.hasFrom) {
            std::copy(std::begin(t.from), std::end(t.from), r.fromF);
        } else {
            // Sampled now, not when the delay ends, and kept for every loop: a target moved during
            // the delay still starts from this value.
            readCurrent(*target, t.property, r.fromF);
        }
        std::copy(std::begin(t.to), std::end(t.to), r.toF);
        running_.push_back(r);
    }
    return true;
}

void Animator::apply(Running& r, float k) {
    // The target is held by handle, so one that has gone is skipped.
    GameObject* o = r.target.get();
    if (!o) return;
    auto mix = [&](int i) { return r.fromF[i] + (r.toF[i] - r.fromF[i]) * k; };
    const std::string& p = r.track->property;
    // Only x and y are written, which leaves the object's z depth alone.
    if (p == "position") {
        o->transform.position.x = mix(0);
        o->transform.position.y = mix(1);
    } else if (p == "scale") {
        o->transform.scale = {mix(0), mix(1)};
    } else if (p == "rotation") {
        o->transform.rotation = mix(0);
    } else if (p == "active") {
        // Switches at the end of the track and once per pass, so later frames don't override a
        // change made elsewhere. "from" plays no part.
        if (!r.applied && k >= 1) {
            o->setActive(r.toF[0] != 0);
            r.applied = true;
        }
    } else if (p == "color") {
        for (const auto& b : o->behaviours()) {
            // Rounds to the nearest channel value: halfway from 0 to 255 is 127.5, stored as 128.
            if (Drawable* d = b->asDrawable(); d && d->tint()) {
                *d->tint() = {static_cast<uint8_t>(std::lround(mix(0))),
                              static_cast<uint8_t>(std::lround(mix(1))),
                              static_cast<uint8_t>(std::lround(mix(2))),
                              static_cast<uint8_t>(std::lround(mix(3)))};
            }
        }
    }
}

void Animator::update() {
    if (running_.empty()) return;
    const float dt = static_cast<float>(engine().time.deltaTime);
    bool allDone = true;
    for (Running& r : running_) {
        r.elapsed += dt;
        const AnimTrack& t = *r.track;
        const float local = r.elapsed - t.delay;
        // Nothing is written during the delay, not even "from", but a waiting track keeps the
        // state alive.
        if (local < 0) {
            allDone = false;
            continue;
        }
        // With delay 0.2 and duration 0.3, an elapsed time of 0.35 gives local 0.15 and u = 0.5. A
        // duration of 0 completes at once and avoids the division.
        const float u = t.duration > 0 ? local / t.duration : 1.f;
        if (t.property == "active") {
            if (u >= 1) apply(r, 1);
        } else {
            // A finished track is still written each frame until the slowest one ends, holding its
            // final value.
            apply(r, ease(t.ease, u));
        }
        if (u < 1) allDone = false;
    }
    if (allDone) {
        if (loop_) {
            // All tracks restart together once the slowest is done, so tracks of 0.3 and 1 second
            // both repeat after about 1 second. Clearing `applied` lets "active" tracks switch
            // again.
            for (Running& r : running_) {
                r.elapsed = 0;
                r.applied = false;
            }
        } else {
            // Ends playing(), while current() keeps the state's name.
            running_.clear();
        }
    }
}

}  // namespace hv
