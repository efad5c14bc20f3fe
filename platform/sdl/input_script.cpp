/*
 * Turns a JSON list of timed events into calls on Input, one frame at a time. load() reads the
 * file and hands it to parse(), which checks each event and appends it to events_, stopping at the
 * first error. The run then calls apply() with rising frame numbers, after input.beginFrame(); it
 * walks events_ once through next_. What lasts longer than a frame is kept between calls: a
 * gliding move in glide_, held keys and buttons in letGo_. Both are reset by the next parse().
 */
#include "platform/sdl/input_script.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "platform/core/json_file.h"
#include "platform/sdl/devices.h"

namespace hv {

std::string InputScript::load(const std::filesystem::path& file) {
    nlohmann::json doc;
    std::string error;
    // A missing or bad file returns before parse(), so a script loaded earlier stays as it was.
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            return "cannot read the input script " + file.string();
        case JsonFile::Bad:
            return error;
        case JsonFile::Read:
            break;
    }
    return parse(doc, file.string());
}

std::string InputScript::parse(const nlohmann::json& doc, const std::string& name) {
    // The replay state goes with the old events, so a second parse starts from the beginning.
    // After an error events_ still holds the events before the bad one: check the returned text
    // before calling apply().
    events_.clear();
    next_ = 0;
    glide_.reset();
    letGo_.clear();
    // The order of the tests matters: doc is const, and indexing a const object by a key it lacks
    // is undefined, so contains() comes first.
    if (!doc.is_object() || !doc.contains("events") || !doc["events"].is_array()) {
        return name + ": expected an object with an \"events\" array";
    }
    if (auto k = unknownKey(doc, {"events", "comment"}))
        return name + ": unknown field '" + *k + "'";
    bool held = false;
    uint64_t lastFrame = 0;
    std::size_t i = 0;
    for (const auto& e : doc["events"]) {
        // Events are counted from 0 in messages.
        const std::string where = name + ": event " + std::to_string(i++);
        if (!e.is_object()) return where + ": expected an object";
        if (auto k = unknownKey(e, {"frame", "action", "x", "y", "over", "text", "backspaces",
                                    "key", "button", "hold", "shift", "alt"}))
            return where + ": unknown field '" + *k + "'";
        if (!e.contains("frame") || !e["frame"].is_number_unsigned()) {
            return where + ": \"frame\" must be a frame number (0 or more)";
        }
        Event ev{e["frame"].get<uint64_t>(), Action::Press, std::nullopt, 0, {}, 0};
        // Equal frames are fine. apply() stops at the first event still to come, so with frames
        // 10, 5 the second would wait until frame 10.
        if (ev.frame < lastFrame) return where + ": events must be in frame order";
        const auto a = e.find("action");
        // A missing action, or one that is not text, becomes empty and ends in the error of the
        // last branch.
        const std::string action = a != e.end() && a->is_string() ? a->get<std::string>() : "";
        if (action == "press")
            ev.action = Action::Press;
        else if (action == "move")
            ev.action = Action::Move;
        else if (action == "release")
            ev.action = Action::Release;
        else if (action == "back")
            ev.action = Action::Back;
        else if (action == "type")
            ev.action = Action::Type;
        else if (action == "key")
            ev.action = Action::Key;
        else if (action == "button")
            ev.action = Action::Button;
        else if (action == "stick")
            ev.action = Action::Stick;
        else
            return where +
                   ": \"action\" must be \"press\", \"move\", \"release\", \"back\", "
                   "\"type\", \"key\", \"button\" or \"stick\"";
        // Called for every kind of event, so that key and button fields are refused on the others
        // too.
        if (std::string err = parseDevice(e, ev); !err.empty()) return where + ": " + err;
        if ((e.contains("text") || e.contains("backspaces")) && ev.action != Action::Type)
            return where + ": \"text\" and \"backspaces\" are only for a type event";
        if (ev.action == Action::Type) {
            if (e.contains("text")) {
                if (!e["text"].is_string()) return where + ": \"text\" must be text";
                ev.text = e["text"].get<std::string>();
            }
            if (e.contains("backspaces")) {
                // Compared as 64 bits before it is narrowed to int, so a huge count cannot wrap
                // into the range.
                if (!e["backspaces"].is_number_unsigned() || e["backspaces"].get<uint64_t>() > 1000)
                    return where + ": \"backspaces\" is a count from 0 to 1000";
                ev.backspaces = e["backspaces"].get<int>();
            }
        }
        const bool hasX = e.contains("x"), hasY = e.contains("y");
        if (hasX != hasY) return where + ": give both \"x\" and \"y\"";
        if (ev.action == Action::Stick) {
            if (!hasX) return where + ": a stick needs \"x\" and \"y\"";
            const auto x = finiteFloat(e["x"]), y = finiteFloat(e["y"]);
            if (!x || !y || std::abs(*x) > 1 || std::abs(*y) > 1)
                return where + ": a stick's \"x\" and \"y\" are numbers from -1 to 1";
            ev.at = Vec2{*x, *y};
        } else if (hasX) {
            const auto x = finiteFloat(e["x"]), y = finiteFloat(e["y"]);
            if (!x || !y) return where + ": \"x\" and \"y\" must be finite numbers";
            ev.at = Vec2{*x, *y};
        }
        if (e.contains("over")) {
            if (ev.action != Action::Move || !e["over"].is_number_unsigned()) {
                return where + ": \"over\" is a frame count and only for a move";
            }
            ev.over = e["over"].get<uint64_t>();
        }
        if ((ev.action == Action::Press || ev.action == Action::Move) && !ev.at) {
            return where + ": a " + action + " needs \"x\" and \"y\"";
        }
        if (ev.action == Action::Press && held)
            return where + ": press while the pointer is already down";
        // Only a release may lack a position; apply() then uses the pointer's own.
        if (ev.action == Action::Release && !held)
            return where + ": release while the pointer is up";
        if (ev.action == Action::Press && !events_.empty() && events_.back().frame == ev.frame &&
            events_.back().action == Action::Release) {
            return where + ": a release and a press cannot share a frame";
        }
        if (ev.action == Action::Release && !events_.empty() && events_.back().frame == ev.frame &&
            events_.back().action == Action::Press) {
            return where + ": a press and its release cannot share a frame";
        }
        // Follows the pointer through the list: a press sets it, a release clears it, other events
        // leave it. Nothing requires a script to end with the pointer up.
        held = ev.action == Action::Press ? true : ev.action == Action::Release ? false : held;
        lastFrame = ev.frame;
        events_.push_back(ev);
    }
    return {};
}

std::string InputScript::parseDevice(const nlohmann::json& e, Event& ev) {
    const bool key = ev.action == Action::Key, button = ev.action == Action::Button;
    // Comparing with != does two jobs: the field is required on its own kind of event and refused
    // on the others.
    if (e.contains("key") != key) return "\"key\" names the key of a key event, and only there";
    if (e.contains("button") != button)
        return "\"button\" names the button of a button event, and only there";
    if ((e.contains("hold")) && !key && !button) return "\"hold\" is only for a key or a button";
    if ((e.contains("shift") || e.contains("alt")) && !key)
        return "\"shift\" and \"alt\" are only for a key";
    if (key) {
        const auto& k = e["key"];
        std::string name = k.is_string() ? k.get<std::string>() : "";
        // SDL knows this key as Return, so the common name is changed before the lookup.
        if (name == "Enter" || name == "enter") name = "Return";
        const SDL_Scancode code =
            name.empty() ? SDL_SCANCODE_UNKNOWN : SDL_GetScancodeFromName(name.c_str());
        if (code == SDL_SCANCODE_UNKNOWN)
            return "\"key\" must name a key (\"Space\", \"Return\", \"Tab\", \"Left\", \"W\", "
                   "\"R\", ...)";
        ev.code = code;
        // Checked before the reads below, because value() throws when the field is there with
        // another type.
        for (const char* flag : {"shift", "alt"}) {
            if (e.contains(flag) && !e[flag].is_boolean())
                return std::string("\"") + flag + "\" must be true or false";
        }
        ev.shift = e.value("shift", false);
        ev.alt = e.value("alt", false);
    }
    if (button) {
        const auto& b = e["button"];
        const SDL_GameControllerButton code =
            b.is_string() ? SDL_GameControllerGetButtonFromString(b.get<std::string>().c_str())
                          : SDL_CONTROLLER_BUTTON_INVALID;
        if (code == SDL_CONTROLLER_BUTTON_INVALID)
            return "\"button\" must name a gamepad button (\"a\", \"b\", \"y\", \"dpup\", "
                   "\"leftshoulder\", ...)";
        ev.code = code;
    }
    if (e.contains("hold")) {
        if (!e["hold"].is_number_unsigned() || e["hold"].get<uint64_t>() < 1 ||
            e["hold"].get<uint64_t>() > 1'000'000)
            return "\"hold\" is a frame count from 1";
        ev.hold = e["hold"].get<uint64_t>();
    }
    return {};
}

// Sends both halves of a key or button, so the let-go carries the same code and modifiers as the
// press. Whatever is not a key is taken for a button: callers pass only those two kinds.
void InputScript::device(const Event& e, bool down, Input& input) {
    if (e.action == Action::Key)
        Devices::key(static_cast<SDL_Scancode>(e.code), e.shift, e.alt, down, false, input);
    else
        Devices::padButton(static_cast<SDL_GameControllerButton>(e.code), down, input);
}

// Needs a glide that is set, with over above 0 and start no later than frame. The share travelled
// counts the current frame: start 10 and over 4 give 0.25, 0.5, 0.75 and 1 in frames 10 to 13. If
// frames were skipped, the share stops at 1.
void InputScript::stepGlide(uint64_t frame, Input& input) {
    const float t = std::min(
        1.f, static_cast<float>(frame - glide_->start + 1) / static_cast<float>(glide_->over));
    input.move(glide_->from + (glide_->to - glide_->from) * t);
    if (t >= 1.f) glide_.reset();
}

void InputScript::apply(uint64_t frame, Input& input) {
    // A glide moves before this frame's events, so a release or a new move starts from where it
    // has got to. Its first step is made below, where the move event is handled.
    if (glide_ && frame > glide_->start) stepGlide(frame, input);
    // Keys and buttons whose hold is over are let go first, so one can go down again at once.
    std::erase_if(letGo_, [&](const Event& e) {
        // Down in frame 20 with hold 3: held in frames 20, 21 and 22, let go in 23.
        if (e.frame + e.hold > frame) return false;
        device(e, false, input);
        return true;
    });
    // Events of frames already past are delivered too, all in this call, as when a run starts at a
    // later frame.
    while (next_ < events_.size() && events_[next_].frame <= frame) {
        const Event& e = events_[next_++];
        switch (e.action) {
            case Action::Press:
                // parse() guarantees a position for press, move and stick, so it is read
                // unchecked.
                input.press(*e.at);
                break;
            case Action::Move:
                if (e.over > 0) {
                    // Glides over frames frame .. frame + over - 1, arriving on the last one.
                    glide_ = Glide{e.frame, e.over, input.pointer.screen, *e.at};
                    stepGlide(frame, input);
                } else {
                    // Without this a glide still under way would pull the pointer back in the next
                    // frame.
                    glide_.reset();
                    input.move(*e.at);
                }
                break;
            case Action::Release:
                glide_.reset();
                input.release(e.at.value_or(input.pointer.screen));
                break;
            case Action::Back:
                input.back = true;
                break;
            case Action::Type:
                // Added, not assigned: several type events may share a frame, and a window adds
                // typed text of its own.
                input.backspaces += e.backspaces;
                input.text += e.text;
                break;
            case Action::Key:
            case Action::Button:
                device(e, true, input);
                // The copy keeps the frame, hold and modifiers needed for the let-go.
                letGo_.push_back(e);
                break;
            case Action::Stick:
                // Nothing in the replay centres the stick later; a script does so with x and y 0.
                Devices::stick(e.at->x, e.at->y, input);
                break;
        }
    }
    // Counted after the events, so a press shows in its own frame. In a window, countTouches()
    // sets it again afterwards.
    input.touchCount = input.pointer.held ? 1 : 0;
}

}  // namespace hv
