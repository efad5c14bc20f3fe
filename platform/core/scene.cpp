/*
 * Fills the scene table from a JSON file and looks scenes up by build index or by name. The loader
 * checks the document's shape, then each entry's field types, index range and uniqueness, and
 * stops at the first problem with a message that names the file. It uses the two lookups itself to
 * find duplicates. Both lookups scan in file order and return pointers into the entry vector, so a
 * later load or add can leave those pointers dangling.
 */
#include "platform/core/scene.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/json_file.h"

namespace hv {

std::string SceneTable::load(const std::filesystem::path& file) {
    nlohmann::json doc;
    std::string error;
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            return "cannot read the scene table " + file.string();
        case JsonFile::Bad:
            return error;
        case JsonFile::Read:
            break;
    }
    if (!doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array()) {
        return file.string() + ": expected an object with a \"scenes\" array";
    }
    // Cleared only once the document has the right shape, so a missing or malformed file leaves
    // the previous table standing.
    entries_.clear();
    for (const auto& s : doc["scenes"]) {
        if (!s.is_object() || !s.contains("index") || !s["index"].is_number_integer() ||
            !s.contains("name") || !s["name"].is_string() || !s.contains("file") ||
            !s["file"].is_string()) {
            return file.string() +
                   ": every scene needs an integer \"index\", a \"name\" and a \"file\"";
        }
        const auto& index = s["index"];
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // branch needs to test one end of the range. 3000000000, for example, is refused here
        // instead of being narrowed by get<int>.
        const bool inRange =
            index.is_number_unsigned()
                ? index.get<uint64_t>() <= uint64_t{std::numeric_limits<int>::max()}
                : index.get<int64_t>() >= std::numeric_limits<int>::min();
        if (!inRange) return file.string() + ": build index " + index.dump() + " is out of range";
        SceneEntry e{s["index"].get<int>(), s["name"].get<std::string>(),
                     s["file"].get<std::string>()};
        // Checked before the entry is added, or it would find itself.
        if (byIndex(e.index))
            return file.string() + ": build index " + std::to_string(e.index) + " appears twice";
        if (byName(e.name)) return file.string() + ": scene name \"" + e.name + "\" appears twice";
        entries_.push_back(std::move(e));
    }
    return {};
}

const SceneEntry* SceneTable::byIndex(int index) const {
    for (const auto& e : entries_) {
        if (e.index == index) return &e;
    }
    return nullptr;
}

const SceneEntry* SceneTable::byName(std::string_view name) const {
    for (const auto& e : entries_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace hv
