#include "platform/core/json_file.h"

#include <fstream>

namespace hv {

JsonFile readJsonFile(const std::filesystem::path& file, nlohmann::json& out, std::string& error) {
    std::ifstream in(file);
    if (!in) return JsonFile::Missing;
    try {
        out = nlohmann::json::parse(in);
        return JsonFile::Read;
    } catch (const nlohmann::json::parse_error& e) {
        error = file.string() + ": " + e.what();
        return JsonFile::Bad;
    }
}

}  // namespace hv
