#include "platform/core/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/json_file.h"

namespace hv {

std::string Settings::loadFile(const std::filesystem::path& file) {
    nlohmann::json doc;
    std::string error;
    if (readJsonFile(file, doc, error) != JsonFile::Read) return error;
    if (!doc.is_object()) return file.string() + ": expected an object of settings";
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.key() == "comment") continue;
        if (!it->is_string())
            return file.string() + ": setting '" + it.key() + "' must be a string";
        values_[it.key()] = it->get<std::string>();
    }
    return {};
}

void Settings::loadEnvironment() {
    for (auto& [key, value] : values_) {
        std::string name = "HOOPVALE_";
        for (char c : key)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (const char* v = std::getenv(name.c_str()); v && *v) value = v;
    }
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string(fallback) : it->second;
}

}  // namespace hv
