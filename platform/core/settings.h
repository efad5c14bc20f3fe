// Settings that are neither scene content nor player progress (the ad application key, service
// addresses). Later sources override earlier ones: the defaults shipped in content/settings.json,
// the player's <data-dir>/settings.json, HOOPVALE_<KEY> environment variables (the key in upper
// case, e.g. HOOPVALE_ADAPPKEY), and --set KEY=VALUE on the command line.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class Settings {
  public:
    // Merges the shipped defaults, a JSON object of string values; returns an error message or
    // empty. A missing file is no error.
    std::string loadFile(const std::filesystem::path& file);
    // Merges the player's overrides. Only settings the defaults know are taken; every setting
    // left out (unknown, not a string) and a file that cannot be read at all (then nothing of it
    // applies) is one message in the list returned. A missing file is no problem.
    std::vector<std::string> loadOverrides(const std::filesystem::path& file);
    void loadEnvironment();
    // Writes `changes` into the player's file, keeping everything else it holds; the file is
    // replaced whole (a new file renamed over it), so a crash leaves the old one or the new
    // one. A file that cannot be read as settings is left alone: the error is returned.
    static std::string saveOverrides(const std::filesystem::path& file,
                                     const std::map<std::string, std::string>& changes);
    void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
    std::string get(std::string_view key, std::string_view fallback = {}) const;
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace hv
