// Project settings (content/project.json): gravity and the fixed physics step.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/engine.h"

namespace hv {

// Fills `config` from the file; a missing file keeps the defaults. Returns an error message,
// or empty on success.
std::string loadProjectSettings(const std::filesystem::path& file, EngineConfig& config);

}  // namespace hv
