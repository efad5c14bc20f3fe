// A JSON picture of the running game: every object, the time scale, the active scene and the
// engine's log. Written by --dump-state and read by end-to-end tests.
#pragma once

#include <nlohmann/json.hpp>

namespace hv {

class Engine;
nlohmann::json dumpState(const Engine& engine);

}  // namespace hv
