/*
 * Reads the settings object key by key into the engine's config and stops at the first key or
 * value it refuses, returning a message that names the file.
 */
#include "platform/core/project.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/core/json_file.h"
#include "platform/core/limits.h"

namespace hv {

std::string loadProjectSettings(const std::filesystem::path& file, EngineConfig& config) {
    nlohmann::json doc;
    std::string error;
    // Any outcome but a completed read ends here with whatever text the reader left in error, and
    // config is still untouched.
    if (readJsonFile(file, doc, error) != JsonFile::Read) return error;
    if (!doc.is_object()) return file.string() + ": expected an object";
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        if (k == "gravity") {
            const auto& g = *it;
            std::optional<float> x, y;
            if (g.is_array() && g.size() == 2) {
                x = finiteFloat(g[0]);
                y = finiteFloat(g[1]);
            }
            // A wrong shape, or a part that finiteFloat refuses, leaves x or y empty. The
            // emptiness tests come first so that neither is dereferenced unset.
            if (!x || !y || std::fabs(*x) > kMaxGravity || std::fabs(*y) > kMaxGravity) {
                return file.string() + ": \"gravity\" must be [x, y], each within " +
                       std::to_string(static_cast<int>(kMaxGravity)) + " m/s²";
            }
            config.gravity = {*x, *y};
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
