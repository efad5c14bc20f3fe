#include "platform/core/project.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/json_file.h"

namespace hv {

std::string loadProjectSettings(const std::filesystem::path& file, EngineConfig& config) {
    nlohmann::json doc;
    std::string error;
    if (readJsonFile(file, doc, error) != JsonFile::Read) return error;
    if (!doc.is_object()) return file.string() + ": expected an object";
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        if (k == "gravity") {
            const auto& g = *it;
            if (!g.is_array() || g.size() != 2 || !g[0].is_number() || !g[1].is_number()) {
                return file.string() + ": \"gravity\" must be [x, y]";
            }
            config.gravity = {g[0].get<float>(), g[1].get<float>()};
        } else if (k == "fixedDeltaTime") {
            if (!it->is_number() || it->get<double>() <= 0 || it->get<double>() > 0.1) {
                return file.string() +
                       ": \"fixedDeltaTime\" must be a number of seconds in (0, 0.1]";
            }
            config.fixedDeltaTime = it->get<double>();
        } else if (k != "comment") {
            return file.string() + ": unknown setting '" + k + "'";
        }
    }
    return {};
}

}  // namespace hv
