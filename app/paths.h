// Where the game's content lives, for an installed game and for a developer build alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv {

struct ContentSearch {
    std::filesystem::path found;               // empty when no place holds the content
    std::vector<std::filesystem::path> tried;  // every place looked at, in order
    std::string error() const;                 // one line naming the places tried
};

// The folder of the running executable (empty if it cannot be told).
std::filesystem::path executableDir();

// Looks for the content folder (one holding scenes/scenes.json), first match wins:
//   1. `given` (the --content option), when not empty: the only place looked at;
//   2. the HOOPVALE_CONTENT environment variable, likewise;
//   3. ../share/hoopvale beside the executable (an installed game, wherever its prefix);
//   4. `sourceTree`, the source checkout the binary was built from (a developer build).
ContentSearch findContentDir(const std::filesystem::path& given,
                             const std::filesystem::path& sourceTree);

}  // namespace hv
