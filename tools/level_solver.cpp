// level_solver: proves levels clearable with the real physics and writes input scripts.
//   level_solver [--content DIR] [--out DIR] LEVEL...
// Exit code 0 when every level was cleared, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/solver.h"

int main(int argc, char** argv) {
    hv::SolverOptions o;
    o.contentDir = HOOPVALE_CONTENT_DIR;
    std::filesystem::path out;
    std::vector<int> levels;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, with no value after it, fails this test and the next ones and so
        // ends in the usage message.
        if (a == "--content" && i + 1 < argc) {
            o.contentDir = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
            // Only plain digits get here; a sign, as in "-3", or an empty argument leads to the
            // usage message.
            levels.push_back(std::stoi(a));
        } else {
            std::fprintf(stderr, "usage: level_solver [--content DIR] [--out DIR] LEVEL...\n");
            return 2;
        }
    }
    if (levels.empty()) {
        std::fprintf(stderr, "usage: level_solver [--content DIR] [--out DIR] LEVEL...\n");
        return 2;
    }
    int failed = 0;
    for (int level : levels) {
        const hv::Solution s = hv::solveLevel(level, o);
        std::printf("level %d: %s\n", level, s.message.c_str());
        if (!s.found) {
            ++failed;
            // A failed level writes no script and does not stop the run, so the remaining levels
            // are still tried.
            continue;
        }
        if (!out.empty()) {
            // Does nothing when the folder already exists, so repeating it for each solved level
            // is harmless.
            std::filesystem::create_directories(out);
            std::ofstream(out / ("level" + std::to_string(level) + ".json"))
                << s.script.dump(2) << '\n';
        }
    }
    // The number of failures is folded into 1, which keeps it apart from the 2 returned for wrong
    // arguments.
    return failed ? 1 : 0;
}
