/*
 * Keeps settings as a map of strings and merges the sources into it, a later one replacing what an
 * earlier one set. The defaults must be loaded first, because the player's overrides and the
 * environment can change only keys that are already in the map. Reading the defaults stops at the
 * first bad value, while reading overrides skips the bad ones and reports them. Saving works on
 * the player's file alone and does not touch the values in memory.
 */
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
        // Stored as the loop goes, so settings read before a bad one stay in the map when the
        // error is returned.
        values_[it.key()] = it->get<std::string>();
    }
    return {};
}

std::vector<std::string> Settings::loadOverrides(const std::filesystem::path& file) {
    nlohmann::json doc;
    std::string error;
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            return {};
        case JsonFile::Bad:
            return {error + "; the default settings are used"};
        case JsonFile::Read:
            break;
    }
    if (!doc.is_object())
        return {file.string() + ": expected an object of settings; the default settings are used"};
    std::vector<std::string> problems;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "comment") continue;
        // The map itself is the list of known settings. Overrides loaded before the defaults would
        // all be reported as unknown.
        if (values_.find(key) == values_.end()) {
            problems.push_back(file.string() + ": unknown setting '" + key + "' ignored");
        } else if (!it->is_string()) {
            problems.push_back(file.string() + ": setting '" + key +
                               "' must be a string; ignored, the default is used");
        } else {
            values_[key] = it->get<std::string>();
        }
    }
    return problems;
}

std::string Settings::saveOverrides(const std::filesystem::path& file,
                                    const std::map<std::string, std::string>& changes) {
    nlohmann::json doc = nlohmann::json::object();
    std::string error;
    switch (readJsonFile(file, doc, error)) {
        case JsonFile::Missing:
            doc = nlohmann::json::object();
            break;
        case JsonFile::Bad:
            return error + "; not changed";
        case JsonFile::Read:
            if (!doc.is_object()) return file.string() + ": not an object of settings; not changed";
            break;
    }
    // A changed key replaces the file's value, and keys not in `changes` stay as they were read,
    // even ones that the loader would ignore.
    for (const auto& [k, v] : changes)
        doc[k] = v;
    // The temporary file sits beside the target, which keeps the rename within one directory.
    std::filesystem::path temp = file;
    temp += ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << doc.dump(2) << '\n';
        // Buffered text may fail only when it reaches the disk, so it is flushed before the stream
        // is tested. The enclosing block then closes the file before the rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return "cannot write " + temp.string();
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) return "cannot replace " + file.string() + ": " + ec.message();
    return {};
}

void Settings::loadEnvironment() {
    // Walks the known keys rather than the environment, so a variable for an unknown setting has
    // no effect. A variable that is set but empty counts as not set.
    for (auto& [key, value] : values_) {
        std::string name = "HOOPVALE_";
        // The cast to unsigned char matters: toupper is undefined for negative values, which a
        // plain char can hold.
        for (char c : key)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (const char* v = std::getenv(name.c_str()); v && *v) value = v;
    }
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    // The fallback serves only an absent key; a setting stored as an empty string comes back
    // empty.
    return it == values_.end() ? std::string(fallback) : it->second;
}

}  // namespace hv
