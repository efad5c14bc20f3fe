// The one checked way to read a JSON file: every failure is a message naming the file, never an
// exception or an abort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv {

enum class JsonFile { Read, Missing, Bad };

// Content and input files are small; anything bigger is not one of ours.
constexpr std::uintmax_t kMaxJsonFileBytes = 8u << 20;
// Deeper nesting than any scene needs; bounds the work of everything that walks a document.
constexpr int kMaxJsonDepth = 200;

// Parses `file` into `out`. A missing file is `Missing` (no message). A folder, an unreadable or
// oversized file, a syntax error, a number out of range or too deep a nesting is `Bad`, with
// `error` naming the file and, where there is one, the line and column.
JsonFile readJsonFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error);

// The same checks on text already in memory; `name` stands for the file in messages.
bool parseJsonText(std::string_view text, const std::string& name, nlohmann::json& out,
                   std::string& error);

// A JSON number as a finite float, or nothing (not a number, infinite, or beyond float range).
std::optional<float> finiteFloat(const nlohmann::json& v);

// The first member of the object `v` whose key is not among `known`: the one check of unknown
// keys that every reader of our files shares (each says it in its own words). Nothing for an
// object whose keys are all known, or for a value that is no object.
std::optional<std::string> unknownKey(const nlohmann::json& v,
                                      std::span<const std::string_view> known);
inline std::optional<std::string> unknownKey(const nlohmann::json& v,
                                             std::initializer_list<std::string_view> known) {
    return unknownKey(v, std::span<const std::string_view>(known.begin(), known.size()));
}

}  // namespace hv
