// Reading a JSON file with a message that names it on failure.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hv {

enum class JsonFile { Read, Missing, Bad };

// Parses `file` into `out`. A missing file is `Missing` (no message); a syntax error is `Bad`
// with `error` naming the file and the place.
JsonFile readJsonFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error);

}  // namespace hv
